// vcard.h: vCard text: a reader for versions 2.1, 3.0 and 4.0 (folded lines, parameters,
// quoted-printable, charsets, escapes) and the pieces a writer of 3.0 and 4.0 needs.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace addressbook {

// ---- Cards as read --------------------------------------------------------------------------
// A card's text is views: into the bytes given to ReadVcards where a line is used as it is
// written (the common case), else into the card's own VcardText (an unfolded line, a decoded
// value, a name put in capitals). A card is valid while those bytes are; a copy of it keeps its
// own VcardText.

// A parameter: its name in capitals (a bare 2.1 parameter such as HOME is a TYPE, and a bare
// encoding an ENCODING) and its value, commas and quotes as written.
struct VcardParameter {
    std::string_view name;
    std::string_view value;
};

// A property line, unfolded. name is in capitals, without its group. value is UTF-8, with
// quoted-printable and the charset already decoded, and its escapes still in it (they are
// taken out per component: see SplitValue and UnescapeText). A BASE64 value stays as written.
struct VcardProperty {
    std::string_view name;
    std::vector<VcardParameter> params;
    std::string_view value;
    int line = 0;        // where the property starts
    bool binary = false; // an ENCODING=B or BASE64 value

    // True when a TYPE parameter lists type (case-insensitive), as TYPE=home,voice or a bare
    // HOME of version 2.1 do; "pref" also matches a PREF parameter.
    bool HasType(std::string_view type) const;
    // The value of the parameter named name (capitals), or empty.
    std::string_view Param(std::string_view paramName) const;
};

// Text of a card that is not the input's bytes as they are. Each piece kept stays where it is
// until Clear, which lets the pieces' memory serve the next card.
class VcardText {
  public:
    std::string_view Keep(std::string_view text);
    void Clear() { used_ = 0; }
    // True when text lies in a piece kept since the last Clear.
    bool Holds(std::string_view text) const;

  private:
    std::deque<std::string> pieces_; // a deque: pieces never move as it grows
    std::size_t used_ = 0;
};

struct Vcard {
    std::string version; // "2.1", "3.0" or "4.0"
    int line = 0;        // of its BEGIN:VCARD
    // The properties are the first count slots; the reader keeps the rest for their memory.
    std::vector<VcardProperty> slots;
    std::size_t count = 0;
    VcardText text;

    Vcard() = default;
    Vcard(const Vcard& other) { *this = other; }
    // A copy of the properties, whose views into other's VcardText now point into its own.
    Vcard& operator=(const Vcard& other);

    const VcardProperty* begin() const { return slots.data(); }
    const VcardProperty* end() const { return slots.data() + count; }
};

struct VcardError {
    int line = 0;
    std::string what;
};

// A card larger than this many bytes is refused: no contact needs it, and reading one would
// hold that much in memory.
constexpr std::size_t kMaxCardBytes = std::size_t{16} << 20;

// Reads every card of data in turn and hands each to take (the card is reused for the next
// one). False with error set on the first fault: no END:VCARD, a line without its colon
// (broken folding), a text outside a card, an unknown version, encoding or charset, text that
// is not UTF-8, a card over kMaxCardBytes. Cards before the fault have been handed over.
bool ReadVcards(std::string_view data, const std::function<void(const Vcard&)>& take,
                VcardError& error);

// What ReadVcards carries from one piece of a file to the next: the number of the piece's
// first line (left at the line after the piece once it has been read: a line ends at a line
// feed), and the charset seen so far. A value without a CHARSET that is not UTF-8 is
// read as Windows-1252 (every byte is a character there), unless the file has had UTF-8
// beyond ASCII before it: such a mix is refused.
struct VcardReadState {
    int firstLine = 1;
    bool sawUtf8 = false; // a value of UTF-8 beyond ASCII has been read
    int fallbackLine = 0; // the first line read as Windows-1252, 0 for none
};
// Reads a piece of a file that begins where a card may begin (the start, or after an
// END:VCARD line).
bool ReadVcards(std::string_view data, const std::function<void(const Vcard&)>& take,
                VcardError& error, VcardReadState& state);

// ---- Values ---------------------------------------------------------------------------------
// Splits value at each separator that no backslash escapes; the parts keep their escapes.
std::vector<std::string_view> SplitValue(std::string_view value, char separator);
// A text value without its escapes: \n and \N are a line feed; \\, \, \; and \: the character.
std::string UnescapeText(std::string_view value);

// ---- Writing --------------------------------------------------------------------------------
enum class VcardVersion { V3, V4 };

// Appends text with backslash, comma, semicolon and line feed escaped.
void AppendEscapedText(std::string& out, std::string_view text);
// Appends one content line with its CR LF, folded so that no line is longer than 75 octets:
// each continuation starts with a blank, and no UTF-8 character is split.
void AppendFoldedLine(std::string& out, std::string_view line);

} // namespace addressbook
