// contact_exchange.cpp: the field mapping between contacts and vCards or CSV rows, the
// contact UID, and the conversion of imported text to the contact file's fields.
//
// Sections: hashing and UIDs; export; import of one value; cards; CSV rows.
#include "contact_exchange.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "contact_csv.h"
#include "cp437.h"

namespace addressbook {

// ---- Hashing and UIDs -----------------------------------------------------------------------
namespace {

// Puts p[0] in the lowest byte whatever the machine's byte order, so a record hashes alike
// everywhere. It reads exactly eight bytes, so a shorter tail must be padded first. Without the
// unsigned cast a byte above 127 could sign-extend and overwrite the bits already gathered.
std::uint64_t Load64(const char* p) {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(p[k]);
    return v;
}
// r must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t Rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}
// Each step can be undone (a shift-xor, or a product with an odd constant), so two different
// inputs never give the same result here.
std::uint64_t Finish(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Sizes the key buffers below; the field bytes that RecordKeyBytes copies have to fit in it.
constexpr std::size_t kRecordBytes = sizeof(ContactRecord);

// The nine fields in the file's order, one after the other, then 8 bytes for an occurrence.
std::size_t RecordKeyBytes(const ContactRecord& record, char* out) {
    std::size_t at = 0;
    ForEachFieldInFileOrder(record, [&](const auto& field) {
        // Copies the full width, padding included, so each field starts at a fixed offset and "ab"
        // then "c" cannot give the same key as "a" then "bc".
        std::memcpy(out + at, field.view().data(), field.width);
        at += field.width;
        return true;
    });
    return at;
}

// Relies on HashHex giving exactly 32 digits. Digit 12 becomes the version; digit 16 keeps its low
// two bits and gets the variant in the upper two: 'e' is 14, 14 & 3 is 2, so it becomes 'a'. The
// digits are then cut 8-4-4-4-12.
std::string UuidFromHash(const Hash128& hash) {
    std::string hex = HashHex(hash);
    hex[12] = '8'; // version 8: made by its own rule
    const int variant = (hex[16] >= 'a' ? hex[16] - 'a' + 10 : hex[16] - '0');
    hex[16] = "89ab"[variant & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

} // namespace

// Runs two 64-bit lanes over the input, eight bytes at a time. Contact UIDs are built from the
// result, so changing a constant, a rotation or the order of steps gives every contact a new UID.
Hash128 HashBytes(std::string_view bytes) {
    const std::uint64_t p1 = 0x87c37b91114253d5ULL, p2 = 0x4cf5ad432745937fULL;
    std::uint64_t a = 0x243f6a8885a308d3ULL, b = 0x13198a2e03707344ULL;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // The order matters: b is mixed with the a that this same word has just updated.
    auto eat = [&](std::uint64_t w) {
        a ^= Rotl(w * p1, 31) * p2;
        a = Rotl(a, 27) + b;
        a = a * 5 + 0x52dce729;
        b ^= Rotl(w * p2, 33) * p1;
        b = Rotl(b, 31) + a;
        b = b * 5 + 0x38495ab5;
    };
    for (; i + 8 <= n; i += 8)
        eat(Load64(bytes.data() + i));
    // The last one to seven bytes are padded with zeros, as Load64 needs a whole word.
    if (i < n) {
        char tail[8] = {};
        std::memcpy(tail, bytes.data() + i, n - i);
        eat(Load64(tail));
    }
    // The zero padding makes "a" and "a" plus a NUL load the same word; mixing in the length tells
    // them apart.
    a ^= n;
    b ^= n;
    // Adding the lanes crosswise before and after Finish makes both halves depend on both lanes,
    // which matters to ContactUids, as it looks at the low half alone.
    a += b;
    b += a;
    a = Finish(a);
    b = Finish(b);
    a += b;
    b += a;
    return Hash128{a, b};
}

// Writes the high half to places 0 to 15 and the low half to 16 to 31, filling each from its right
// end. Leading zeros stay, so the length is 32 for any hash.
std::string HashHex(const Hash128& hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int k = 0; k < 16; ++k) {
        out[static_cast<std::size_t>(15 - k)] = kDigits[(hash.high >> (4 * k)) & 15];
        out[static_cast<std::size_t>(31 - k)] = kDigits[(hash.low >> (4 * k)) & 15];
    }
    return out;
}

// The UID depends on the record's content alone, so editing any field changes it. An occurrence
// above 1 is appended as eight bytes, lowest first (2 gives 2,0,0,0,0,0,0,0), to give identical
// records different UIDs. Occurrence 1 adds nothing, so a contact keeps its UID when a copy is
// added after it.
std::string ContactUid(const ContactRecord& record, int occurrence) {
    char key[kRecordBytes + 8];
    std::size_t size = RecordKeyBytes(record, key);
    if (occurrence > 1) {
        for (int k = 0; k < 8; ++k)
            key[size++] =
                static_cast<char>((static_cast<std::uint64_t>(occurrence) >> (8 * k)) & 255);
    }
    return UuidFromHash(HashBytes(std::string_view(key, size)));
}

// Numbers equal records in list order: for A, B, A the occurrences are 1, 1, 2. The UIDs of copies
// therefore depend on their order in the list.
std::vector<std::string> ContactUids(const std::vector<ContactRecord>& records) {
    std::vector<std::string> uids;
    uids.reserve(records.size());
    std::unordered_map<std::uint64_t, int> seen;
    char key[kRecordBytes];
    for (const ContactRecord& r : records) {
        const Hash128 hash = HashBytes(std::string_view(key, RecordKeyBytes(r, key)));
        const int occurrence = ++seen[hash.low];
        // The first occurrence reuses the hash just computed; ContactUid(r, 1) would give the same
        // text.
        uids.push_back(occurrence == 1 ? UuidFromHash(hash) : ContactUid(r, occurrence));
    }
    return uids;
}

// Version 4.0 cards carry the UID as a URN, 3.0 cards as the bare UUID.
std::string CardUid(const std::string& contactUid, VcardVersion version) {
    return version == VcardVersion::V4 ? "urn:uuid:" + contactUid : contactUid;
}

// ---- Export ---------------------------------------------------------------------------------
std::string ExportText(std::string_view field) {
    // Takes off only the trailing blanks that pad a field; leading ones stay, and an all-blank
    // field becomes empty, which the callers test for.
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    return Cp437ToUtf8(field);
}

namespace {

// Glue goes only between parts that have text: "Ann", "", "Lee" with a blank gives "Ann Lee", not
// two blanks in a row.
std::string JoinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view glue) {
    std::string out;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out.append(glue.data(), glue.size());
        out.append(part.data(), part.size());
    }
    return out;
}

} // namespace

// The parts are views of temporary strings, which live until the end of this full expression.
// Storing the list of views in a variable first would leave them dangling.
std::string FullName(const ContactRecord& record) {
    return JoinNonEmpty({ExportText(record.FirstName.view()),
                         ExportText(record.MiddleInitial.view()),
                         ExportText(record.LastName.view())},
                        " ");
}

// Adds one complete card to the end of out. FN and N are written in every case, the other contact
// fields only when they hold text.
void AppendContactVcard(std::string& out, const ContactRecord& record, VcardVersion version,
                        std::string_view uid) {
    const bool v4 = version == VcardVersion::V4;
    const std::string first = ExportText(record.FirstName.view());
    const std::string middle = ExportText(record.MiddleInitial.view());
    const std::string last = ExportText(record.LastName.view());
    const std::string home = ExportText(record.HomePhone.view());
    const std::string line1 = ExportText(record.AddressLine1.view());
    const std::string line2 = ExportText(record.AddressLine2.view());
    const std::string work = ExportText(record.WorkPhone.view());
    const std::string employer = ExportText(record.Employer.view());
    const std::string email = ExportText(record.Email.view());
    // A card must have a formatted name: the person's, else what else it holds.
    std::string fn = JoinNonEmpty({first, middle, last}, " ");
    if (fn.empty()) fn = JoinNonEmpty({employer, email, home, work}, " ");

    std::string line;
    // The semicolons between parts go in raw, outside AppendEscapedText, because an escaped one
    // would be read as part of the text. Folding comes last, on the finished line.
    auto put = [&](std::string_view head, std::initializer_list<std::string_view> parts) {
        line.assign(head.data(), head.size());
        bool firstPart = true;
        for (const std::string_view part : parts) {
            if (!firstPart) line.push_back(';');
            firstPart = false;
            AppendEscapedText(line, part);
        }
        AppendFoldedLine(out, line);
    };
    out.append("BEGIN:VCARD\r\n");
    out.append(v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
    out.append("PRODID:-//Panelkit//addressbook//EN\r\n");
    line.assign("UID:");
    AppendEscapedText(line, uid);
    AppendFoldedLine(out, line);
    put("FN:", {fn});
    // The order is last, first, middle, prefixes, suffixes; the two empty parts hold the places of
    // the last two: "N:Lee;Ann;B;;".
    put("N:", {last, first, middle, "", ""});
    // The 4.0 form says VALUE=text because the field holds free text, not a tel: URI.
    if (!home.empty()) put(v4 ? "TEL;VALUE=text;TYPE=home:" : "TEL;TYPE=HOME:", {home});
    if (!work.empty()) put(v4 ? "TEL;VALUE=text;TYPE=work:" : "TEL;TYPE=WORK:", {work});
    if (!line1.empty() || !line2.empty())
        put(v4 ? "ADR;TYPE=home:" : "ADR;TYPE=HOME:", {"", "", line1, line2, "", "", ""});
    if (!employer.empty()) put("ORG:", {employer});
    if (!email.empty()) put(v4 ? "EMAIL:" : "EMAIL;TYPE=INTERNET:", {email});
    out.append("END:VCARD\r\n");
}

// clang-format off
// The CSV columns in the record's order: the names written, and the names read (compared
// without case, blanks, hyphens and underscores), after the written one.
struct CsvColumnName {
    ContactField field;
    const char* written;
    // These must already be in the form NormalColumnName gives, since they are compared as they
    // stand: an entry such as "e-mail" would never match.
    std::vector<const char*> read;
};
// The order of this table is the order of the columns in the header and in every row. It is built
// once, on the first call.
const std::vector<CsvColumnName>& CsvColumnTable() {
    static const std::vector<CsvColumnName> table = {
        {ContactField::FirstName,     "First Name",     {"firstname", "givenname", "first"}},
        {ContactField::MiddleInitial, "Middle Name",    {"middlename", "middleinitial", "additionalname", "middle"}},
        {ContactField::LastName,      "Last Name",      {"lastname", "familyname", "surname", "last"}},
        {ContactField::HomePhone,     "Home Phone",     {"homephone", "phone", "telephone", "homephone1"}},
        {ContactField::AddressLine1,  "Home Street",    {"homestreet", "homeaddress", "address", "street", "homestreet1", "address1", "addressline1"}},
        {ContactField::AddressLine2,  "Home Street 2",  {"homestreet2", "homeaddress2", "address2", "addressline2"}},
        {ContactField::WorkPhone,     "Business Phone", {"businessphone", "workphone", "companymainphone"}},
        {ContactField::Employer,      "Company",        {"company", "organization", "organisation", "employer", "employedat"}},
        {ContactField::Email,         "E-mail Address", {"emailaddress", "email", "primaryemail", "mail", "email1"}},
    };
    return table;
}
// clang-format on

void AppendContactCsvHeader(std::string& out) {
    bool first = true;
    for (const CsvColumnName& column : CsvColumnTable()) {
        if (!first) out.push_back(',');
        first = false;
        AppendCsvField(out, column.written);
    }
    out.append("\r\n");
}

// Walks the same table as the header, so values line up with their names. An empty field still
// gets its comma, which keeps the later columns in place.
void AppendContactCsvRow(std::string& out, const ContactRecord& record) {
    bool first = true;
    for (const CsvColumnName& column : CsvColumnTable()) {
        if (!first) out.push_back(',');
        first = false;
        AppendCsvField(out, ExportText(FieldText(record, column.field)));
    }
    out.append("\r\n");
}

// ---- Import of one value --------------------------------------------------------------------
const char* FieldLabel(ContactField field) {
    // Email leaves the switch for the return below it, so every path returns a label.
    switch (field) {
    case ContactField::FirstName:
        return "First Name";
    case ContactField::MiddleInitial:
        return "Middle Initial";
    case ContactField::LastName:
        return "Last Name";
    case ContactField::HomePhone:
        return "Home Phone";
    case ContactField::AddressLine1:
        return "Address Line 1";
    case ContactField::AddressLine2:
        return "Address Line 2";
    case ContactField::WorkPhone:
        return "Work Phone";
    case ContactField::Employer:
        return "Employed at";
    case ContactField::Email:
        break;
    }
    return "Email Address";
}

namespace {

std::size_t FieldWidth(ContactField which) {
    ContactRecord shape;
    return VisitField(shape, which, [](const auto& field) { return field.width; });
}

// Builds one record from UTF-8 values, noting cuts and replaced characters.
struct RecordBuilder {
    ContactRecord record;
    ImportNotes& notes;
    // Fields whose text was too long, kept until Finish because the name shown in the note may not
    // be filled in yet.
    std::vector<ContactField> cut;
    // Indexed by the ContactField value. Put sets the flag even for an empty text, so it means
    // "seen", not "has text".
    bool set[9] = {};

    explicit RecordBuilder(ImportNotes& n) : notes(n) {}

    bool IsSet(ContactField f) const { return set[static_cast<int>(f)]; }
    void Put(ContactField f, std::string_view utf8) {
        set[static_cast<int>(f)] = true;
        // Converts before measuring, because the width counts CP437 bytes: an e with an acute
        // accent takes two bytes in UTF-8 but one here.
        std::string bytes = Utf8ToCp437(utf8, notes.replaced);
        for (char& c : bytes) {
            // The contact file cannot carry a double quote, a byte 26 or a NUL.
            if (c == '"') {
                // Each replacement is one byte for one, so the length measured below is not
                // affected.
                c = '\'';
                ++notes.replaced;
            } else if (c == 26 || c == 0) {
                c = '?';
                ++notes.replaced;
            }
        }
        // Trailing blanks are not counted, so a value that runs over its width only by blanks is
        // not noted as cut.
        std::size_t length = bytes.size();
        while (length > 0 && bytes[length - 1] == ' ')
            --length;
        if (length > FieldWidth(f)) cut.push_back(f);
        SetField(record, f, bytes);
    }
    // Call it after the last Put. With where as "row 4", a long last name gives "row 4 (Ann Lee):
    // Last Name"; the name comes from the record, so it appears as stored, after any cut.
    ContactRecord Finish(const std::string& where) {
        for (const ContactField f : cut) {
            std::string name = FullName(record);
            notes.cuts.push_back(where + (name.empty() ? "" : " (" + name + ")") + ": " +
                                 FieldLabel(f));
        }
        return record;
    }
};

// The items of a component (a comma list), without escapes, joined by glue.
std::string ComponentText(std::string_view component, std::string_view glue) {
    // Splits first and unescapes each item afterwards; the other way round, an escaped comma would
    // look like a separator. "Ann,Marie" with a blank as glue gives "Ann Marie".
    std::string out;
    for (const std::string_view item : SplitValue(component, ',')) {
        const std::string text = UnescapeText(item);
        if (text.empty()) continue;
        if (!out.empty()) out.append(glue.data(), glue.size());
        out += text;
    }
    return out;
}

// A value may stop early: "Lee;Ann" has no third part, and the middle name then comes back empty.
// The views point into the property's value, so the card must outlive them.
std::string_view Component(const std::vector<std::string_view>& parts, std::size_t i) {
    return i < parts.size() ? parts[i] : std::string_view();
}

// The length test keeps the loop within text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Cp437Lower(static_cast<unsigned char>(text[i])) !=
            Cp437Lower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

// ---- Cards ----------------------------------------------------------------------------------
ContactRecord ContactFromVcard(const Vcard& card, const std::string& where, ImportNotes& notes,
                               std::string* uid) {
    RecordBuilder b(notes);
    // Cleared first, so a card without a UID leaves an empty string and not the previous card's.
    if (uid) uid->clear();
    // N and ADR are only remembered during the loop and read after it, as properties come in any
    // order and a later one can still decide which is used. The pointers lead into
    // card.properties.
    const VcardProperty* name = nullptr;
    const VcardProperty* address = nullptr;
    std::string fn;
    std::vector<std::string> homePhones, workPhones, otherPhones;
    for (const VcardProperty& p : card.properties) {
        const std::string& n = p.name;
        auto leaveOut = [&] { ++notes.leftOut[n]; };
        // Tested before the name, so a binary value is never read as text, whatever property it
        // belongs to.
        if (p.binary) {
            leaveOut();
        } else if (n == "N") {
            if (name)
                leaveOut();
            else
                name = &p;
        } else if (n == "FN") {
            // The first FN with text is kept, and it is used only if the card has no N.
            if (fn.empty()) fn = UnescapeText(p.value);
        } else if (n == "TEL") {
            std::string number = UnescapeText(p.value);
            // "tel:555-0100" becomes "555-0100".
            if (StartsWithNoCase(number, "tel:")) number.erase(0, 4);
            // Fax comes first so that a work fax cannot take Work Phone; a number typed both work
            // and home counts as work.
            if (p.HasType("fax") && !p.HasType("voice"))
                leaveOut();
            else if (p.HasType("work"))
                workPhones.push_back(number);
            else if (p.HasType("home"))
                homePhones.push_back(number);
            else
                otherPhones.push_back(number);
        } else if (n == "ADR") {
            // The first address is taken, but a home one replaces an earlier one that is not home.
            // For work, home, home the second is used and the other two are counted as left out.
            if (!address || (p.HasType("home") && !address->HasType("home"))) {
                if (address) ++notes.leftOut[n];
                address = &p;
            } else {
                leaveOut();
            }
        } else if (n == "ORG") {
            if (b.IsSet(ContactField::Employer)) {
                leaveOut();
                // Goes on to the next property; only the first ORG fills Employer.
                continue;
            }
            std::string org;
            // The organisation and its units become one text: "Acme;Sales" gives "Acme, Sales".
            for (const std::string_view part : SplitValue(p.value, ';')) {
                const std::string text = ComponentText(part, ",");
                if (text.empty()) continue;
                if (!org.empty()) org += ", ";
                org += text;
            }
            b.Put(ContactField::Employer, org);
        } else if (n == "EMAIL") {
            if (b.IsSet(ContactField::Email))
                leaveOut();
            else
                b.Put(ContactField::Email, UnescapeText(p.value));
        } else if (n == "UID") {
            // If a card has several UIDs, the last one stands.
            if (uid) *uid = UnescapeText(p.value);
        } else if (n == "PRODID" || n == "REV" || n == "KIND" || n == "LABEL" || n == "X-ABUID") {
            // What the card says about itself, or a second form of its address.
        } else {
            leaveOut();
        }
    }
    if (name) {
        const std::vector<std::string_view> parts = SplitValue(name->value, ';');
        b.Put(ContactField::LastName, ComponentText(Component(parts, 0), " "));
        b.Put(ContactField::FirstName, ComponentText(Component(parts, 1), " "));
        b.Put(ContactField::MiddleInitial, ComponentText(Component(parts, 2), " "));
    } else if (!fn.empty()) {
        // No structured name: the formatted one, its last word taken as the last name.
        const std::size_t blank = fn.rfind(' ');
        // "Ann Marie Lee" gives "Ann Marie" and "Lee"; a single word goes to First Name and leaves
        // Last Name unset.
        if (blank == std::string::npos) {
            b.Put(ContactField::FirstName, fn);
        } else {
            b.Put(ContactField::FirstName, fn.substr(0, blank));
            b.Put(ContactField::LastName, fn.substr(blank + 1));
        }
    }
    // Phones: the home-typed one to Home Phone, else the first of no such type (a mobile,
    // say); the work-typed one to Work Phone. The rest are left out.
    std::vector<std::string>* homeFrom = homePhones.empty() ? &otherPhones : &homePhones;
    // Starts from all the gathered numbers and drops by one for each number used: one home, two
    // other and one work make 4, less 2 used, so 2 are left out. Faxes were counted in the loop
    // and are not in these lists.
    int extra = static_cast<int>(homePhones.size() + otherPhones.size() + workPhones.size());
    if (!homeFrom->empty()) {
        b.Put(ContactField::HomePhone, homeFrom->front());
        --extra;
    }
    if (!workPhones.empty()) {
        b.Put(ContactField::WorkPhone, workPhones.front());
        --extra;
    }
    // The test keeps a "TEL" entry with a count of zero out of the notes.
    if (extra > 0) notes.leftOut["TEL"] += extra;
    if (address) {
        // post office box; extended address; street; locality; region; postal code; country
        const std::vector<std::string_view> parts = SplitValue(address->value, ';');
        const std::string box = ComponentText(Component(parts, 0), ", ");
        const std::string extended = ComponentText(Component(parts, 1), ", ");
        const std::string street = ComponentText(Component(parts, 2), ", ");
        const std::string locality = ComponentText(Component(parts, 3), ", ");
        const std::string region = ComponentText(Component(parts, 4), ", ");
        const std::string code = ComponentText(Component(parts, 5), ", ");
        const std::string country = ComponentText(Component(parts, 6), ", ");
        b.Put(ContactField::AddressLine1, JoinNonEmpty({street, extended, box}, ", "));
        // Built in steps because the glue differs: "Springfield" and "IL" give "Springfield, IL",
        // the code makes it "Springfield, IL 62701", and the country "Springfield, IL 62701, USA".
        // An empty part leaves no stray comma.
        std::string line2 = JoinNonEmpty({locality, region}, ", ");
        line2 = JoinNonEmpty({line2, code}, " ");
        b.Put(ContactField::AddressLine2, JoinNonEmpty({line2, country}, ", "));
    }
    return b.Finish(where);
}

// ---- CSV rows -------------------------------------------------------------------------------
namespace {

// "E-mail Address" and "email_address" both become "emailaddress".
std::string NormalColumnName(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
        out.push_back(static_cast<char>(Cp437Lower(static_cast<unsigned char>(c))));
    }
    return out;
}

} // namespace

bool CsvColumnsFromHeader(const std::vector<std::string>& header, CsvColumns& columns,
                          std::string& problem) {
    // -1 marks a column that maps to no field. Both lists get the header's length, so
    // ContactFromCsvRow can use one index for both.
    columns.field.assign(header.size(), -1);
    columns.names = header;
    bool any = false;
    bool taken[9] = {};
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string name = NormalColumnName(header[i]);
        for (const CsvColumnName& column : CsvColumnTable()) {
            const int f = static_cast<int>(column.field);
            bool match = name == NormalColumnName(column.written);
            for (const char* alias : column.read)
                match = match || name == alias;
            // The first column to match a field keeps it. With "Home Phone" and then "Phone", the
            // second stays at -1 and its values are counted as left out.
            if (match && !taken[f]) {
                columns.field[i] = f;
                taken[f] = any = true;
                break;
            }
        }
    }
    // One known column is enough; without one, the first row is not taken as a header and the
    // import cannot go on.
    if (!any) {
        problem = "the header row names no contact field (such as First Name or E-mail Address)";
        return false;
    }
    return true;
}

ContactRecord ContactFromCsvRow(const std::vector<std::string>& row, const CsvColumns& columns,
                                const std::string& where, ImportNotes& notes) {
    RecordBuilder b(notes);
    // A short row leaves its remaining fields unset, and the second bound keeps the index within
    // the header's columns.
    for (std::size_t i = 0; i < row.size() && i < columns.field.size(); ++i) {
        // The cast is valid because the numbers other than -1 come from ContactField values. In a
        // column without a field only cells with text are counted, so an empty column adds no
        // note.
        if (columns.field[i] >= 0)
            b.Put(static_cast<ContactField>(columns.field[i]), row[i]);
        else if (!row[i].empty())
            ++notes.leftOut[columns.names[i]];
    }
    return b.Finish(where);
}

} // namespace addressbook
