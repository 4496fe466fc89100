// vcard.cpp: the vCard reader (logical lines from folded ones, the property line grammar,
// value decoding, cards) and the writer's escaping and folding.
#include "exchange/vcard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "contacts/words.h"
#include "exchange/cp437.h"
#include "exchange/unicode.h"

namespace addressbook {

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Upper(c);
    return out;
}

// Gives out the text in capitals, reusing its memory.
void AssignUpper(std::string& out, std::string_view text) {
    out.assign(text.data(), text.size());
    for (char& c : out)
        c = Upper(c);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A short, printable quote of a line for a message.
std::string Excerpt(std::string_view line) {
    std::string out;
    for (const char c : line.substr(0, 30)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b >= 32 && b < 127 ? c : '.');
    }
    if (line.size() > 30) out += "...";
    return out;
}

bool Fail(VcardError& error, int line, std::string what) {
    error.line = line;
    error.what = std::move(what);
    return false;
}

// True when the part of a line before its first colon names quoted-printable, whose soft
// line breaks (a final '=') join the next line as it is.
bool NamesQuotedPrintable(std::string_view line) {
    const std::string_view head = line.substr(0, line.find(':'));
    constexpr std::string_view kName = "QUOTED-PRINTABLE";
    if (head.find(';') == std::string_view::npos || head.size() < kName.size()) return false;
    for (std::size_t at = 0; at + kName.size() <= head.size(); ++at)
        if (Upper(head[at]) == 'Q' && EqualsNoCase(head.substr(at, kName.size()), kName))
            return true;
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool DecodeQuotedPrintable(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 == in.size()) break; // a soft break with no line after it
        const int hi = HexDigit(in[i + 1]);
        const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// text in capitals: text itself when it has no small letter, else a copy kept in store.
std::string_view InCapitals(std::string_view text, VcardText& store, std::string& scratch) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return text;
    AssignUpper(scratch, text);
    return store.Keep(scratch);
}

// The end of the head's segment (name or parameter) that starts at from: the next semicolon,
// outside double quotes when the head has any.
std::size_t SegmentEnd(std::string_view head, std::size_t from, bool quotes) {
    const std::size_t n = head.size();
    if (!quotes) return std::min(head.find(';', from), n);
    bool quoted = false;
    for (std::size_t k = from; k < n; ++k) {
        if (head[k] == '"') quoted = !quoted;
        if (head[k] == ';' && !quoted) return k;
    }
    return n;
}

// Reads the parameters of head from i (the semicolon after the name) into property.
void ParseParams(std::string_view head, std::size_t i, bool quotes, VcardProperty& property,
                 VcardText& store, std::string& scratch) {
    const std::size_t n = head.size();
    property.params.clear();
    while (i < n) {
        ++i; // the semicolon
        const std::size_t end = SegmentEnd(head, i, quotes);
        const std::string_view segment = Trim(head.substr(i, end - i));
        i = end;
        if (segment.empty()) continue;
        VcardParameter& param = property.params.emplace_back();
        const std::size_t eq = segment.find('=');
        if (eq == std::string_view::npos) {
            // Version 2.1 names types and encodings bare.
            param.value = segment;
            const bool isEncoding = EqualsNoCase(segment, "QUOTED-PRINTABLE") ||
                                    EqualsNoCase(segment, "BASE64") ||
                                    EqualsNoCase(segment, "8BIT") ||
                                    EqualsNoCase(segment, "7BIT") || EqualsNoCase(segment, "B");
            param.name = isEncoding ? "ENCODING" : "TYPE";
        } else {
            param.name = InCapitals(Trim(segment.substr(0, eq)), store, scratch);
            std::string_view value = Trim(segment.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
                value.find('"', 1) == value.size() - 1)
                value = value.substr(1, value.size() - 2);
            param.value = value;
        }
    }
}

// Splits the part before the colon into the name and the parameters. False on a bad name.
// quotes tells whether the head has a double quote, within which a semicolon is no separator.
bool ParseHead(std::string_view head, bool quotes, VcardProperty& property, VcardText& store,
               std::string& scratch) {
    const std::size_t end = SegmentEnd(head, 0, quotes);
    std::string_view name = head.substr(0, end);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1); // the group
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar)) return false;
    property.name = InCapitals(name, store, scratch);
    ParseParams(head, end, quotes, property, store, scratch);
    return true;
}

// What one pass over a line up to its colon finds, for a line without double quotes before
// it (the common case): where the colon is, where the name ends (its first semicolon, or the
// colon) and begins (after the group's dot), and whether the name has a small letter or a
// byte no name may hold.
struct LineHead {
    std::size_t colon = std::string_view::npos;
    std::size_t nameStart = 0, nameEnd = 0;
    bool quotes = false; // a double quote before the colon: this scan does not do
    bool small = false, bad = false;
};

// The byte classes of the scan.
enum : unsigned char { kOther, kNameChar, kSmall, kColon, kSemicolon, kDot, kQuote };
constexpr auto kHeadClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        unsigned char k = kOther;
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') k = kNameChar;
        if (c >= 'a' && c <= 'z') k = kSmall;
        if (c == ':') k = kColon;
        if (c == ';') k = kSemicolon;
        if (c == '.') k = kDot;
        if (c == '"') k = kQuote;
        classes[static_cast<std::size_t>(c)] = k;
    }
    return classes;
}();

LineHead ScanLineHead(std::string_view line) {
    LineHead head;
    const std::size_t n = line.size();
    const auto classOf = [&](std::size_t at) {
        return kHeadClasses[static_cast<unsigned char>(line[at])];
    };
    std::size_t i = 0;
    // The name, with its group: capitals and digits run on until another byte.
    for (;; ++i) {
        while (i < n && classOf(i) == kNameChar)
            ++i;
        if (i == n) return head;
        const unsigned char k = classOf(i);
        if (k == kColon || k == kSemicolon) break;
        if (k == kQuote) {
            head.quotes = true;
            return head;
        }
        if (k == kDot) { // the group ends: the name is what follows
            head.nameStart = i + 1;
            head.small = head.bad = false;
        } else if (k == kSmall) {
            head.small = true;
        } else {
            head.bad = true;
        }
    }
    head.nameEnd = i;
    // The parameters: only a colon or a double quote ends the scan.
    for (; i < n; ++i) {
        const unsigned char k = classOf(i);
        if (k == kColon) {
            head.colon = i;
            return head;
        }
        if (k == kQuote) {
            head.quotes = true;
            return head;
        }
    }
    return head;
}

// Decodes the value by its ENCODING and CHARSET into UTF-8. False with a message on an
// unknown encoding or charset, bad quoted-printable, or text that is not UTF-8. Text as
// written stays a view of raw; decoded text is kept in store.
bool DecodeValue(std::string_view raw, VcardProperty& property, VcardText& store,
                 std::string& scratch, std::string& problem, VcardReadState& state, int line) {
    const std::string_view encoding =
        property.params.empty() ? std::string_view() : property.Param("ENCODING");
    property.binary = false;
    std::string_view bytes = raw;
    bool decoded = false;
    if (encoding.empty() || EqualsNoCase(encoding, "8BIT") || EqualsNoCase(encoding, "7BIT")) {
    } else if (EqualsNoCase(encoding, "QUOTED-PRINTABLE")) {
        if (!DecodeQuotedPrintable(raw, scratch)) {
            problem = "bad quoted-printable text";
            return false;
        }
        bytes = scratch;
        decoded = true;
    } else if (EqualsNoCase(encoding, "B") || EqualsNoCase(encoding, "BASE64")) {
        property.binary = true;
        property.value = raw;
        return true;
    } else {
        problem = "unknown encoding \"" + Excerpt(ToUpper(encoding)) + "\"";
        return false;
    }
    const std::string_view charset =
        property.params.empty() ? std::string_view() : property.Param("CHARSET");
    if (charset.empty() || EqualsNoCase(charset, "UTF-8") || EqualsNoCase(charset, "US-ASCII") ||
        EqualsNoCase(charset, "ASCII")) {
        // Plain ASCII, the common case, needs no other look.
        const bool ascii = !HasHighByte(bytes);
        if (ascii || IsValidUtf8(bytes)) {
            property.value = decoded ? store.Keep(bytes) : bytes;
            if (!ascii) state.sawUtf8 = true;
        } else if (charset.empty() && !state.sawUtf8) {
            property.value = store.Keep(Latin1ToUtf8(bytes, true));
            if (state.fallbackLine == 0) state.fallbackLine = line;
        } else {
            problem = charset.empty() ? "the text is not UTF-8, and lines before it were"
                                      : "the text is not UTF-8 (a CHARSET parameter names any "
                                        "other)";
            return false;
        }
        return true;
    }
    const std::string upper = ToUpper(charset);
    std::string utf8;
    if (!CharsetToUtf8(upper, bytes, utf8)) {
        problem = "unknown charset \"" + Excerpt(upper) + "\"";
        return false;
    }
    property.value = store.Keep(utf8);
    return true;
}

} // namespace

std::string_view VcardText::Keep(std::string_view text) {
    if (used_ == pieces_.size()) pieces_.emplace_back();
    std::string& piece = pieces_[used_++];
    piece.assign(text.data(), text.size());
    return piece;
}

bool VcardText::Holds(std::string_view text) const {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < used_; ++i) {
        const std::string& piece = pieces_[i];
        if (text.data() >= piece.data() && text.data() + text.size() <= piece.data() + piece.size())
            return true;
    }
    return false;
}

Vcard& Vcard::operator=(const Vcard& other) {
    if (this == &other) return *this;
    version = other.version;
    line = other.line;
    count = other.count;
    slots.assign(other.slots.begin(), other.slots.begin() + static_cast<std::ptrdiff_t>(count));
    text.Clear();
    auto own = [&](std::string_view& view) {
        if (other.text.Holds(view)) view = text.Keep(view);
    };
    for (VcardProperty& p : slots) {
        own(p.name);
        own(p.value);
        for (VcardParameter& param : p.params) {
            own(param.name);
            own(param.value);
        }
    }
    return *this;
}

bool VcardProperty::HasType(std::string_view type) const {
    for (const VcardParameter& p : params) {
        const std::string_view paramName = p.name;
        if (paramName == "PREF" && EqualsNoCase(type, "pref")) return true;
        if (paramName != "TYPE") continue;
        std::string_view rest = p.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            std::string_view item = Trim(rest.substr(0, comma));
            if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
                item = item.substr(1, item.size() - 2);
            if (EqualsNoCase(item, type)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::string_view VcardProperty::Param(std::string_view paramName) const {
    for (const VcardParameter& p : params)
        if (p.name == paramName) return p.value;
    return {};
}

bool ReadVcards(std::string_view data, const std::function<void(const Vcard&)>& take,
                VcardError& error) {
    VcardReadState state;
    return ReadVcards(data, take, error, state);
}

bool ReadVcards(std::string_view data, const std::function<void(const Vcard&)>& take,
                VcardError& error, VcardReadState& state) {
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    const std::size_t n = data.size();
    std::size_t pos = 0;
    int lineNo = state.firstLine - 1;
    // The end of the physical line at at, before its CR LF or LF; next is where the one after
    // it starts.
    auto lineEnd = [&](std::size_t at, std::size_t& next) {
        const void* lf = std::memchr(data.data() + at, '\n', n - at);
        std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) : n;
        next = lf ? end + 1 : n;
        if (end > at && data[end - 1] == '\r') --end;
        return end;
    };

    Vcard card;
    bool inCard = false;
    std::size_t cardStart = 0;
    std::string joined, decoded, capitals;
    // Each line is read into the card's next free slot, which becomes the card's when the
    // line is one of its properties.
    auto nextSlot = [&]() -> VcardProperty& {
        if (card.count == card.slots.size()) card.slots.emplace_back();
        return card.slots[card.count++];
    };
    auto dropSlot = [&] { --card.count; };
    auto tooLarge = [&] {
        return Fail(error, lineNo,
                    "the card begun on line " + std::to_string(card.line) + " is larger than " +
                        std::to_string(kMaxCardBytes >> 20) + " MB");
    };
    std::string problem;
    while (pos < n) {
        std::size_t next = 0;
        std::string_view line = data.substr(pos, lineEnd(pos, next) - pos);
        const int startLine = ++lineNo;
        pos = next;
        if (std::all_of(line.begin(), line.end(), IsBlank)) continue;
        if (IsBlank(line[0])) return Fail(error, startLine, "a folded line continues no property");
        // Unfold: a line that starts with a blank or tab continues the one before; in
        // quoted-printable a final '=' joins the next line whole. Whether the line names
        // quoted-printable is looked at only when a line ends in '='.
        int qp = -1;
        bool isJoined = false;
        while (pos < n) {
            // Only the next line's first byte tells whether it continues this one.
            const std::string_view current = isJoined ? std::string_view(joined) : line;
            bool softBreak = false;
            if (!current.empty() && current.back() == '=') {
                if (qp < 0) qp = NamesQuotedPrintable(line) ? 1 : 0;
                softBreak = qp == 1;
            }
            if (!softBreak && !IsBlank(data[pos])) break;
            std::size_t following = 0;
            const std::string_view physical = data.substr(pos, lineEnd(pos, following) - pos);
            if (!softBreak && physical.empty()) break;
            if (!isJoined) {
                joined.assign(line.data(), line.size());
                isJoined = true;
            }
            if (softBreak) {
                joined.pop_back();
                joined.append(physical.data(), physical.size());
            } else {
                joined.append(physical.data() + 1, physical.size() - 1);
            }
            pos = following;
            ++lineNo;
            if (inCard && pos - cardStart > kMaxCardBytes) return tooLarge();
        }
        // An unfolded line is kept with the card, so that its views stay valid.
        if (isJoined) line = card.text.Keep(joined);
        if (inCard && pos - cardStart > kMaxCardBytes) return tooLarge();

        // name *(";" param) ":" value, with quotes allowed in parameter values.
        const LineHead head = ScanLineHead(line);
        std::size_t colon = head.colon;
        const bool quotes = head.quotes && line.find(':') != std::string_view::npos;
        if (quotes) {
            // A quoted parameter value may hold a colon: the first one outside quotes counts.
            colon = std::string_view::npos;
            bool quoted = false;
            for (std::size_t k = 0; k < line.size(); ++k) {
                if (line[k] == '"') quoted = !quoted;
                if (line[k] == ':' && !quoted) {
                    colon = k;
                    break;
                }
            }
        }
        if (colon == std::string_view::npos)
            return Fail(error, startLine,
                        "no colon in \"" + Excerpt(line) + "\" (a broken fold or not a vCard)");
        VcardProperty& property = nextSlot();
        if (quotes) {
            if (!ParseHead(line.substr(0, colon), quotes, property, card.text, capitals))
                return Fail(error, startLine, "bad property name in \"" + Excerpt(line) + "\"");
        } else {
            const std::string_view name =
                line.substr(head.nameStart, head.nameEnd - head.nameStart);
            if (name.empty() || head.bad)
                return Fail(error, startLine, "bad property name in \"" + Excerpt(line) + "\"");
            if (head.small) {
                AssignUpper(capitals, name);
                property.name = card.text.Keep(capitals);
            } else {
                property.name = name;
            }
            ParseParams(line.substr(0, colon), head.nameEnd, false, property, card.text, capitals);
        }
        enum class Kind { Begin, End, Version, Property };
        const std::string_view name = property.name;
        const Kind kind = name == "BEGIN"     ? Kind::Begin
                          : name == "END"     ? Kind::End
                          : name == "VERSION" ? Kind::Version
                                              : Kind::Property;
        if (kind != Kind::Property || !inCard) dropSlot(); // not the card's: its slot goes back
        const std::string_view raw = line.substr(colon + 1);

        if (kind == Kind::Begin) {
            if (!EqualsNoCase(Trim(raw), "VCARD"))
                return Fail(error, startLine, "BEGIN:" + Excerpt(raw) + " is not a vCard");
            if (inCard)
                return Fail(error, startLine,
                            "BEGIN:VCARD inside the card begun on line " +
                                std::to_string(card.line));
            inCard = true;
            cardStart = pos;
            card.line = startLine;
            card.version.clear();
            card.count = 0;
            card.text.Clear(); // the text of the card before (and of this line) has served
            continue;
        }
        if (!inCard) {
            return Fail(error, startLine,
                        kind == Kind::End ? "END without BEGIN:VCARD"
                                          : "\"" + Excerpt(line) + "\" outside a card");
        }
        if (kind == Kind::End) {
            if (!EqualsNoCase(Trim(raw), "VCARD"))
                return Fail(error, startLine, "END:" + Excerpt(raw) + " ends no vCard");
            if (card.version.empty()) card.version = "3.0";
            take(card);
            inCard = false;
            continue;
        }
        if (kind == Kind::Version) {
            const std::string_view version = Trim(raw);
            if (version != "2.1" && version != "3.0" && version != "4.0")
                return Fail(error, startLine, "unknown vCard version \"" + Excerpt(version) + "\"");
            card.version.assign(version.data(), version.size());
            continue;
        }
        property.line = startLine;
        if (!DecodeValue(raw, property, card.text, decoded, problem, state, startLine))
            return Fail(error, startLine, problem);
    }
    if (inCard)
        return Fail(error, lineNo,
                    "the card begun on line " + std::to_string(card.line) + " has no END:VCARD");
    state.firstLine = lineNo + 1;
    return true;
}

std::vector<std::string_view> SplitValue(std::string_view value, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == separator) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

std::string UnescapeText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out.push_back(c);
            continue;
        }
        const char e = value[i + 1];
        if (e == 'n' || e == 'N') {
            out.push_back('\n');
        } else if (e == '\\' || e == ',' || e == ';' || e == ':') {
            out.push_back(e);
        } else {
            out.push_back(c); // not an escape: the backslash stays
            continue;
        }
        ++i;
    }
    return out;
}

void AppendEscapedText(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '\\':
        case ',':
        case ';':
            out.push_back('\\');
            out.push_back(c);
            break;
        case '\n':
            out.append("\\n");
            break;
        default:
            out.push_back(c);
        }
    }
}

void AppendFoldedLine(std::string& out, std::string_view line) {
    std::size_t limit = 75;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        if (cut == 0) cut = limit; // not UTF-8 (a raw line of a card): cut where it may
        out.append(line.data(), cut);
        out.append("\r\n ");
        line.remove_prefix(cut);
        limit = 74; // after the blank
    }
    out.append(line.data(), line.size());
    out.append("\r\n");
}

} // namespace addressbook
