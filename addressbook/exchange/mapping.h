// mapping.h: contacts as vCards and CSV rows and back: the field mapping, the
// contact's UID, and the notes an import keeps (cut values, replaced characters, left out).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contacts/contact_record.h"
#include "exchange/vcard.h"

namespace addressbook {

// ---- UIDs -----------------------------------------------------------------------------------
// 128 bits of hash over bytes, stable on every machine and in every version.
struct Hash128 {
    unsigned long long high = 0, low = 0;
    friend bool operator==(const Hash128& a, const Hash128& b) {
        return a.high == b.high && a.low == b.low;
    }
};
Hash128 HashBytes(std::string_view bytes);
// A key for KeyedHash: from the kernel's random source, else (no source) from the clock and
// addresses, which still differ from run to run.
struct HashKey {
    std::uint64_t k0 = 0, k1 = 0;
};
HashKey NewHashKey();
// 128 bits of hash keyed by a secret of this process, drawn when it is first needed
// (SipHash-2-4 with 128 bits out): what it gives cannot be foreseen, so no input can be made
// for two texts to share a value, as one can for an unkeyed hash. For telling contacts apart
// by a hash where a shared value would lose one of them.
Hash128 KeyedHash(std::string_view bytes);
// The same with the key given (k0 from its first 8 bytes, k1 from the rest, little-endian).
Hash128 KeyedHash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1);
// The last mixing step of a 64-bit hash: every bit of x moves about half the bits of the
// result.
std::uint64_t MixedBits(std::uint64_t x);
std::string HashHex(const Hash128& hash); // 32 lower-case hexadecimal digits

// A contact's UID, in the form of a UUID: a hash of its nine fields and of which occurrence
// of those fields in the book it is (1 for the first), so it stays while the fields do.
std::string ContactUid(const ContactRecord& record, int occurrence);
// The UIDs of contacts in book order, one after the other: equal contacts are told apart by
// their occurrence (NextContactUid gives the next one's UID).
// The occurrences are counted by the low half of the fields' hash, in a table of those
// halves alone (open addressing, at most half full: 8 to 16 bytes a contact) and a map of
// the counts of the ones seen more than once.
class ContactUidCounter {
  public:
    // The occurrence of the fields whose hash has this low half, counting this one (1 for
    // the first).
    int Count(std::uint64_t low);
    // Room for this many different contacts.
    void Reserve(std::size_t contacts);
    // The UID of the next record in two steps, Begin(record) then Next(record), so that the
    // table's memory is on its way while the caller does other work in between. The text
    // lives in the counter until the next call.
    void Begin(const ContactRecord& record);
    std::string_view Next(const ContactRecord& record);
    // The same in parts, for a caller that hashes and formats elsewhere (in another thread):
    // the hash of the fields that Begin takes, and the UID of their first occurrence (36
    // characters at out). Count(hash.low) then tells which occurrence a record is.
    static Hash128 FieldsHash(const ContactRecord& record);
    static void WriteFirstUid(const Hash128& hash, char* out);

  private:
    void Grow(std::size_t slots);
    Hash128 hash_;
    char text_[36];
    std::vector<std::uint64_t> slots_; // 0 for a free slot (a half of 0 is counted aside)
    std::size_t used_ = 0;
    int zeros_ = 0;
    std::unordered_map<std::uint64_t, int> repeated_;
};
std::string_view NextContactUid(ContactUidCounter& counter, const ContactRecord& record);
// The UIDs of a list of contacts, equal contacts told apart by their occurrence.
std::vector<std::string> ContactUids(const std::vector<ContactRecord>& records);

// The UID value a card of version carries for a contact UID: "urn:uuid:" before it in 4.0.
std::string CardUid(const std::string& contactUid, VcardVersion version);

// ---- Export ---------------------------------------------------------------------------------
// A field's text without the blanks before and after it (the trailing ones fill the field; a
// leading one is left by an edit that emptied it).
std::string_view TrimmedField(std::string_view field);
// A field's text for export: TrimmedField, as UTF-8.
std::string ExportText(std::string_view field);
// The display name: first name, middle initial and last name, with blanks between.
std::string FullName(const ContactRecord& record);
// One card: FN, N, TEL;TYPE=home, TEL;TYPE=work, ADR;TYPE=home, ORG, EMAIL, UID; an empty
// field gives no property (N is always written, so a card without a name reads back so).
// uid is the UID property's whole value (see CardUid).
void AppendContactVcard(std::string& out, const ContactRecord& record, VcardVersion version,
                        std::string_view uid);
// The CSV header row and one row per contact, CR LF after each.
void AppendContactCsvHeader(std::string& out);
void AppendContactCsvRow(std::string& out, const ContactRecord& record);
// The same written straight into memory at out, which has room for ContactVcardRoom of the
// UID's size or kContactCsvRowRoom bytes; the end of what was written. (A field's byte takes
// at most three, as UTF-8 or escaped, and a fold three more every 74: the nine fields, the
// names again in FN, the heads and fixed lines stay well inside 4096 bytes, the UID escaped
// and folded inside four times its size; a row inside three times the 272 bytes of the
// fields, quotes and commas.)
constexpr std::size_t ContactVcardRoom(std::size_t uidSize) {
    return 4096 + 4 * uidSize;
}
constexpr std::size_t kContactCsvRowRoom = 2048;
// uidAt, when given, is set to where the UID's value went when it went as it is (not
// escaped nor folded), for a caller that writes it there itself afterwards.
char* WriteContactVcard(char* out, const ContactRecord& record, VcardVersion version,
                        std::string_view uid, char** uidAt = nullptr);
char* WriteContactCsvRow(char* out, const ContactRecord& record);

// ---- Import ---------------------------------------------------------------------------------
// What an import noted beside the records it made.
// Lines of a summary, kept in order. An import may note a line for most of its contacts;
// past about a MiB, they wait in an unlinked temporary file (mode 0600, in $TMPDIR or /tmp)
// instead of memory, a MiB at a time, so that the notes of millions of contacts hold no more
// than that. Where no such file can be made or written, they stay in memory.
class NoteList {
  public:
    NoteList() = default;
    NoteList(const NoteList&) = delete;
    NoteList& operator=(const NoteList&) = delete;
    ~NoteList();

    void push_back(std::string line);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Calls each with every line, in the order given.
    void ForEach(const std::function<void(const std::string&)>& each) const;

  private:
    std::vector<std::string> held_;
    std::size_t heldBytes_ = 0, count_ = 0;
    int spill_ = -1;           // the temporary file, -1 before it is needed
    bool spillFailed_ = false; // no file could be made or written: everything is held
    off_t spilled_ = 0;        // bytes of whole batches in the file
    void Spill();
};

struct ImportNotes {
    int replaced = 0;                   // characters turned into '?' (or a quote into ')
    int transliterated = 0;             // characters or words written in Latin letters
    NoteList cuts;                      // "where (name): field label" for each cut value
    NoteList changes;                   // "where (name): field label "text" as "text"" for
                                        // each value the code page changed
    std::map<std::string, int> leftOut; // property or column name -> how many left out
    int groups = 0;                     // cards of groups (KIND:group), skipped
    std::vector<std::string> readAs;    // "NAME: read as CHARSET (why)" for each file whose
                                        // text was not UTF-8
    // The UTF-8 text of the nine fields of the last record made, in the record's order with
    // byte 31 between, when some character of it had no form in the code page; else empty.
    // Two contacts that differ only there are told apart by it.
    std::string lastOriginal;
};

// The label of a field in messages ("First Name", "Email Address", ...).
const char* FieldLabel(ContactField field);

// True for the card of a group of contacts (KIND:group), which is no contact.
bool IsGroupCard(const Vcard& card);

// How strongly a card prefers a property among several of its kind, as the import ranks
// them: PREF=N (4.0) gives N, TYPE=pref (3.0) or a bare PREF (2.1) 1, none 101; the lowest
// comes first (the first of equals).
int PrefRank(const VcardProperty& p);

// The record a card gives by the mapping; source and line name the card in notes ("FILE line
// N"). Sets uid, when given, to the card's UID (empty when it has none).
ContactRecord ContactFromVcard(const Vcard& card, std::string_view source, int line,
                               ImportNotes& notes, std::string* uid = nullptr);

// The columns of a CSV file, from its header row: what each column holds (-1: nothing the
// book keeps) and its group (the N of "Phone N - Value", 0 for a column of its own).
struct CsvColumns {
    std::vector<int> role;
    std::vector<int> group;
    std::vector<std::string> names;
    int groups = 0; // the highest group number
};
// False with problem set when no column names a contact field.
bool CsvColumnsFromHeader(const std::vector<std::string>& header, CsvColumns& columns,
                          std::string& problem);
// True when every value of the row is empty or blanks: no contact.
bool IsBlankCsvRow(const std::vector<std::string>& row);
bool IsBlankCsvRow(const std::vector<std::string_view>& row);
ContactRecord ContactFromCsvRow(const std::vector<std::string>& row, const CsvColumns& columns,
                                std::string_view source, int line, ImportNotes& notes);
ContactRecord ContactFromCsvRow(const std::vector<std::string_view>& row, const CsvColumns& columns,
                                std::string_view source, int line, ImportNotes& notes);

} // namespace addressbook
