// mapping.h: contacts as vCards and CSV rows and back: the field mapping, the
// contact's UID, and the notes an import keeps (cut values, replaced characters, left out).
#pragma once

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
std::string HashHex(const Hash128& hash); // 32 lower-case hexadecimal digits

// A contact's UID, in the form of a UUID: a hash of its nine fields and of which occurrence
// of those fields in the book it is (1 for the first), so it stays while the fields do.
std::string ContactUid(const ContactRecord& record, int occurrence);
// The UIDs of contacts in book order, one after the other: equal contacts are told apart by
// their occurrence. The text lives in the counter until the next call.
struct ContactUidCounter {
    std::unordered_map<unsigned long long, int> seen; // by field hash: occurrences so far
    char text[36];
};
std::string_view NextContactUid(ContactUidCounter& counter, const ContactRecord& record);
// The UIDs of a list of contacts, equal contacts told apart by their occurrence.
std::vector<std::string> ContactUids(const std::vector<ContactRecord>& records);

// The UID value a card of version carries for a contact UID: "urn:uuid:" before it in 4.0.
std::string CardUid(const std::string& contactUid, VcardVersion version);

// ---- Export ---------------------------------------------------------------------------------
// A field's text for export: its trailing blanks cut, as UTF-8.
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

// ---- Import ---------------------------------------------------------------------------------
// What an import noted beside the records it made.
struct ImportNotes {
    int replaced = 0;                   // characters turned into '?' (or a quote into ')
    std::vector<std::string> cuts;      // "where (name): field label" for each cut value
    std::map<std::string, int> leftOut; // property or column name -> how many left out
};

// The label of a field in messages ("First Name", "Email Address", ...).
const char* FieldLabel(ContactField field);

// The record a card gives by the mapping; source and line name the card in notes ("FILE line
// N"). Sets uid, when given, to the card's UID (empty when it has none).
ContactRecord ContactFromVcard(const Vcard& card, std::string_view source, int line,
                               ImportNotes& notes, std::string* uid = nullptr);

// The columns of a CSV file, from its header row: the field each column fills, or -1.
struct CsvColumns {
    std::vector<int> field;
    std::vector<std::string> names;
};
// False with problem set when no column names a contact field.
bool CsvColumnsFromHeader(const std::vector<std::string>& header, CsvColumns& columns,
                          std::string& problem);
ContactRecord ContactFromCsvRow(const std::vector<std::string>& row, const CsvColumns& columns,
                                std::string_view source, int line, ImportNotes& notes);

} // namespace addressbook
