// mapping.cpp: the field mapping between contacts and vCards or CSV rows, the
// contact UID, and the conversion of imported text to the contact file's fields.
//
// Sections: hashing and UIDs; export; import of one value; cards; CSV rows.
#include "exchange/mapping.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "exchange/cp437.h"
#include "exchange/csv.h"

namespace addressbook {

// ---- Hashing and UIDs -----------------------------------------------------------------------
namespace {

std::uint64_t Load64(const char* p) {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(p[k]);
    return v;
}
std::uint64_t Rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}
std::uint64_t Finish(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

constexpr std::size_t kRecordBytes = sizeof(ContactRecord);

// The nine fields in the file's order, one after the other, then 8 bytes for an occurrence.
std::size_t RecordKeyBytes(const ContactRecord& record, char* out) {
    std::size_t at = 0;
    ForEachFieldInFileOrder(record, [&](const auto& field) {
        std::memcpy(out + at, field.view().data(), field.width);
        at += field.width;
        return true;
    });
    return at;
}

// The UUID form of a hash: 8-4-4-4-12 lower-case hexadecimal digits, version 8 (made by a
// rule of its own) and the RFC's variant.
void FormatUuid(const Hash128& hash, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    char hex[32];
    for (int k = 0; k < 16; ++k) {
        hex[15 - k] = kDigits[(hash.high >> (4 * k)) & 15];
        hex[31 - k] = kDigits[(hash.low >> (4 * k)) & 15];
    }
    hex[12] = '8';
    hex[16] = "89ab"[(hash.low >> 60) & 3];
    int at = 0;
    for (int k = 0; k < 32; ++k) {
        if (k == 8 || k == 12 || k == 16 || k == 20) out[at++] = '-';
        out[at++] = hex[k];
    }
}

std::string UuidFromHash(const Hash128& hash) {
    std::string out(36, '-');
    FormatUuid(hash, out.data());
    return out;
}

} // namespace

Hash128 HashBytes(std::string_view bytes) {
    const std::uint64_t p1 = 0x87c37b91114253d5ULL, p2 = 0x4cf5ad432745937fULL;
    std::uint64_t a = 0x243f6a8885a308d3ULL, b = 0x13198a2e03707344ULL;
    const std::size_t n = bytes.size();
    std::size_t i = 0;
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
    if (i < n) {
        char tail[8] = {};
        std::memcpy(tail, bytes.data() + i, n - i);
        eat(Load64(tail));
    }
    a ^= n;
    b ^= n;
    a += b;
    b += a;
    a = Finish(a);
    b = Finish(b);
    a += b;
    b += a;
    return Hash128{a, b};
}

std::string HashHex(const Hash128& hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int k = 0; k < 16; ++k) {
        out[static_cast<std::size_t>(15 - k)] = kDigits[(hash.high >> (4 * k)) & 15];
        out[static_cast<std::size_t>(31 - k)] = kDigits[(hash.low >> (4 * k)) & 15];
    }
    return out;
}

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

std::string_view NextContactUid(ContactUidCounter& counter, const ContactRecord& record) {
    char key[kRecordBytes];
    const Hash128 hash = HashBytes(std::string_view(key, RecordKeyBytes(record, key)));
    const int occurrence = ++counter.seen[hash.low];
    if (occurrence == 1)
        FormatUuid(hash, counter.text);
    else
        std::memcpy(counter.text, ContactUid(record, occurrence).data(), sizeof counter.text);
    return std::string_view(counter.text, sizeof counter.text);
}

std::vector<std::string> ContactUids(const std::vector<ContactRecord>& records) {
    std::vector<std::string> uids;
    uids.reserve(records.size());
    ContactUidCounter counter;
    counter.seen.reserve(records.size());
    for (const ContactRecord& r : records)
        uids.emplace_back(NextContactUid(counter, r));
    return uids;
}

std::string CardUid(const std::string& contactUid, VcardVersion version) {
    return version == VcardVersion::V4 ? "urn:uuid:" + contactUid : contactUid;
}

// ---- Export ---------------------------------------------------------------------------------
std::string ExportText(std::string_view field) {
    return Cp437ToUtf8(Trimmed(field));
}

namespace {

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

std::string FullName(const ContactRecord& record) {
    return JoinNonEmpty({ExportText(record.FirstName.view()),
                         ExportText(record.MiddleInitial.view()),
                         ExportText(record.LastName.view())},
                        " ");
}

namespace {

// Bytes that go into a vCard text value as they are: printable ASCII but the three that are
// escaped, and Tab.
struct PlainBytes {
    bool plain[256] = {};
    PlainBytes() {
        for (int c = 32; c < 127; ++c)
            plain[c] = c != '\\' && c != ',' && c != ';';
        plain[static_cast<unsigned char>('\t')] = true;
    }
};

// Appends code page 437 text as an escaped vCard text value in UTF-8.
void AppendEscapedCp437(std::string& out, std::string_view cp437) {
    static const PlainBytes kPlain;
    const char* p = cp437.data();
    const char* const end = p + cp437.size();
    while (p != end) {
        const char* run = p;
        while (p != end && kPlain.plain[static_cast<unsigned char>(*p)])
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char c = *p++;
        if (c == '\\' || c == ',' || c == ';') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else {
            AppendUtf8FromCp437(out, std::string_view(&c, 1));
        }
    }
}

// Appends the non-empty parts, escaped, with a blank between each two.
void AppendEscapedJoined(std::string& out, std::initializer_list<std::string_view> parts) {
    bool any = false;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (any) out.push_back(' ');
        any = true;
        AppendEscapedCp437(out, part);
    }
}

} // namespace

void AppendContactVcard(std::string& out, const ContactRecord& record, VcardVersion version,
                        std::string_view uid) {
    const bool v4 = version == VcardVersion::V4;
    const std::string_view first = Trimmed(record.FirstName.view());
    const std::string_view middle = Trimmed(record.MiddleInitial.view());
    const std::string_view last = Trimmed(record.LastName.view());
    const std::string_view home = Trimmed(record.HomePhone.view());
    const std::string_view line1 = Trimmed(record.AddressLine1.view());
    const std::string_view line2 = Trimmed(record.AddressLine2.view());
    const std::string_view work = Trimmed(record.WorkPhone.view());
    const std::string_view employer = Trimmed(record.Employer.view());
    const std::string_view email = Trimmed(record.Email.view());

    static thread_local std::string line;
    // head, then the parts escaped with semicolons between, as one folded line.
    auto put = [&out](std::string_view head, std::initializer_list<std::string_view> parts) {
        line.assign(head.data(), head.size());
        bool firstPart = true;
        for (const std::string_view part : parts) {
            if (!firstPart) line.push_back(';');
            firstPart = false;
            AppendEscapedCp437(line, part);
        }
        AppendFoldedLine(out, line);
    };
    out.append("BEGIN:VCARD\r\n");
    out.append(v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
    out.append("PRODID:-//Panelkit//addressbook//EN\r\n");
    line.assign("UID:");
    AppendEscapedText(line, uid);
    AppendFoldedLine(out, line);
    // A card must have a formatted name: the person's, else what else it holds.
    line.assign("FN:");
    if (!first.empty() || !middle.empty() || !last.empty())
        AppendEscapedJoined(line, {first, middle, last});
    else
        AppendEscapedJoined(line, {employer, email, home, work});
    AppendFoldedLine(out, line);
    put("N:", {last, first, middle, "", ""});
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
    std::vector<const char*> read;
};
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

void AppendContactCsvRow(std::string& out, const ContactRecord& record) {
    bool first = true;
    for (const CsvColumnName& column : CsvColumnTable()) {
        if (!first) out.push_back(',');
        first = false;
        const std::string_view value = Trimmed(FieldText(record, column.field));
        bool ascii = true;
        for (const char c : value)
            ascii = ascii && static_cast<unsigned char>(c) - 32u < 95u;
        if (ascii) {
            AppendCsvField(out, value); // the common case, without a conversion
        } else {
            std::string utf8;
            AppendUtf8FromCp437(utf8, value);
            AppendCsvField(out, utf8);
        }
    }
    out.append("\r\n");
}

// ---- Import of one value --------------------------------------------------------------------
const char* FieldLabel(ContactField field) {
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
    static const ContactRecord kShape;
    return VisitField(kShape, which, [](const auto& field) { return field.width; });
}

// Builds one record from UTF-8 values, noting cuts and replaced characters.
struct RecordBuilder {
    ContactRecord record;
    ImportNotes& notes;
    std::vector<ContactField> cut;
    bool set[9] = {};

    explicit RecordBuilder(ImportNotes& n) : notes(n) {}

    bool IsSet(ContactField f) const { return set[static_cast<int>(f)]; }
    void Put(ContactField f, std::string_view utf8) {
        set[static_cast<int>(f)] = true;
        // Printable ASCII but the double quote, the common case, is the file's bytes as it is.
        bool plain = true;
        for (const char c : utf8)
            plain = plain && c >= ' ' && c <= '~' && c != '"';
        if (plain) {
            std::string_view kept = utf8;
            while (!kept.empty() && kept.back() == ' ')
                kept.remove_suffix(1);
            if (kept.size() > FieldWidth(f)) cut.push_back(f);
            SetField(record, f, utf8);
            return;
        }
        static thread_local std::string bytes;
        bytes.clear();
        AppendCp437FromUtf8(bytes, utf8, notes.replaced);
        for (char& c : bytes) {
            // The contact file cannot carry a double quote, a byte 26 or a NUL.
            if (c > '"') continue;
            if (c == '"') {
                c = '\'';
                ++notes.replaced;
            } else if (c == 26 || c == 0) {
                c = '?';
                ++notes.replaced;
            }
        }
        std::size_t length = bytes.size();
        while (length > 0 && bytes[length - 1] == ' ')
            --length;
        if (length > FieldWidth(f)) cut.push_back(f);
        SetField(record, f, bytes);
    }
    ContactRecord Finish(std::string_view source, int line) {
        for (const ContactField f : cut) {
            const std::string name = FullName(record);
            notes.cuts.push_back(std::string(source) + " line " + std::to_string(line) +
                                 (name.empty() ? "" : " (" + name + ")") + ": " + FieldLabel(f));
        }
        return record;
    }
};

// The parts of a structured value between the semicolons no backslash escapes; the last
// of kMaxParts holds the rest. Parts keep their escapes.
constexpr std::size_t kMaxParts = 8;
struct Parts {
    std::string_view part[kMaxParts];
    std::size_t count = 0;
    std::string_view operator[](std::size_t i) const {
        return i < count ? part[i] : std::string_view();
    }
};
Parts SplitParts(std::string_view value) {
    Parts parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size() && parts.count + 1 < kMaxParts; ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == ';') {
            parts.part[parts.count++] = value.substr(start, i - start);
            start = i + 1;
        }
    }
    parts.part[parts.count++] = value.substr(start);
    return parts;
}

// Appends the text of an escaped value: \n and \N a line feed, \\ \, \; \: the character.
void AppendUnescaped(std::string& out, std::string_view value) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = value.find('\\', at);
        if (slash == std::string_view::npos || slash + 1 == value.size()) {
            out.append(value.data() + at, value.size() - at);
            return;
        }
        out.append(value.data() + at, slash - at);
        const char e = value[slash + 1];
        if (e == 'n' || e == 'N') {
            out.push_back('\n');
        } else if (e == '\\' || e == ',' || e == ';' || e == ':') {
            out.push_back(e);
        } else {
            out.push_back('\\'); // not an escape: the backslash stays
            at = slash + 1;
            continue;
        }
        at = slash + 2;
    }
}

// Appends the items of a component (a comma list) without escapes, glue between them; true
// when it appended anything.
bool AppendComponent(std::string& out, std::string_view component, std::string_view glue) {
    bool any = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= component.size(); ++i) {
        if (i < component.size() && component[i] == '\\') {
            ++i;
            continue;
        }
        if (i < component.size() && component[i] != ',') continue;
        const std::string_view item = component.substr(start, i - start);
        start = i + 1;
        if (item.empty()) continue;
        if (any) out.append(glue.data(), glue.size());
        const std::size_t before = out.size();
        AppendUnescaped(out, item);
        if (out.size() == before && any)
            out.resize(before - glue.size());
        else
            any = any || out.size() > before;
    }
    return any;
}

// The text of a component, in a buffer reused by the next call with the same slot.
std::string_view ComponentText(std::string& slot, std::string_view component,
                               std::string_view glue) {
    slot.clear();
    AppendComponent(slot, component, glue);
    return slot;
}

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
ContactRecord ContactFromVcard(const Vcard& card, std::string_view source, int line,
                               ImportNotes& notes, std::string* uid) {
    RecordBuilder b(notes);
    if (uid) uid->clear();
    const VcardProperty* name = nullptr;
    const VcardProperty* address = nullptr;
    const VcardProperty* formatted = nullptr;
    // Phones by kind: the first of each, and how many there were.
    const VcardProperty* firstPhone[3] = {}; // home-typed, work-typed, other
    int phones[3] = {};
    static thread_local std::string text[8];
    for (const VcardProperty& p : card) {
        const std::string_view n = p.name;
        auto leaveOut = [&] { ++notes.leftOut[std::string(n)]; };
        if (p.binary) { // a photo, a sound, a key
            leaveOut();
            continue;
        }
        if (n == "N") {
            if (name)
                leaveOut();
            else
                name = &p;
        } else if (n == "FN") {
            if (!formatted) formatted = &p;
        } else if (n == "TEL") {
            if (p.HasType("fax") && !p.HasType("voice")) {
                leaveOut();
                continue;
            }
            const int kind = p.HasType("work") ? 1 : p.HasType("home") ? 0 : 2;
            if (phones[kind]++ == 0) firstPhone[kind] = &p;
        } else if (n == "ADR") {
            if (!address || (p.HasType("home") && !address->HasType("home"))) {
                if (address) leaveOut();
                address = &p;
            } else {
                leaveOut();
            }
        } else if (n == "ORG") {
            if (b.IsSet(ContactField::Employer)) {
                leaveOut();
                continue;
            }
            const Parts parts = SplitParts(p.value);
            std::string& org = text[0];
            org.clear();
            for (std::size_t i = 0; i < parts.count; ++i) {
                const std::size_t before = org.size();
                if (before > 0) org += ", ";
                if (!AppendComponent(org, parts[i], ",")) org.resize(before);
            }
            b.Put(ContactField::Employer, org);
        } else if (n == "EMAIL") {
            if (b.IsSet(ContactField::Email)) {
                leaveOut();
                continue;
            }
            text[0].clear();
            AppendUnescaped(text[0], p.value);
            b.Put(ContactField::Email, text[0]);
        } else if (n == "UID") {
            if (uid) {
                uid->clear();
                AppendUnescaped(*uid, p.value);
            }
        } else if (n == "PRODID" || n == "REV" || n == "KIND" || n == "LABEL" || n == "X-ABUID") {
            // What the card says about itself, or a second form of its address.
        } else {
            leaveOut();
        }
    }
    if (name) {
        const Parts parts = SplitParts(name->value);
        b.Put(ContactField::LastName, ComponentText(text[0], parts[0], " "));
        b.Put(ContactField::FirstName, ComponentText(text[0], parts[1], " "));
        b.Put(ContactField::MiddleInitial, ComponentText(text[0], parts[2], " "));
    } else if (formatted) {
        // No structured name: the formatted one, its last word taken as the last name.
        std::string& fn = text[0];
        fn.clear();
        AppendUnescaped(fn, formatted->value);
        const std::size_t blank = fn.rfind(' ');
        if (blank == std::string::npos) {
            b.Put(ContactField::FirstName, fn);
        } else {
            b.Put(ContactField::FirstName, std::string_view(fn).substr(0, blank));
            b.Put(ContactField::LastName, std::string_view(fn).substr(blank + 1));
        }
    }
    // Phones: the home-typed one to Home Phone, else the first of no such type (a mobile,
    // say); the work-typed one to Work Phone. The rest are left out.
    auto putPhone = [&](ContactField field, const VcardProperty& p) {
        std::string& number = text[0];
        number.clear();
        AppendUnescaped(number, p.value);
        // A tel: address gives its number; a value written as text is the number itself,
        // whatever it starts with (vCard 3.0 and 2.1 phones are text unless VALUE=uri says
        // otherwise; in 4.0 a value without VALUE may be either).
        const std::string_view valueType = p.Param("VALUE");
        const bool isUri =
            StartsWithNoCase(valueType, "uri") || (valueType.empty() && card.version == "4.0");
        std::string_view shown = number;
        if (isUri && StartsWithNoCase(shown, "tel:")) shown.remove_prefix(4);
        b.Put(field, shown);
    };
    int extra = phones[0] + phones[1] + phones[2];
    if (const VcardProperty* home = firstPhone[0] ? firstPhone[0] : firstPhone[2]) {
        putPhone(ContactField::HomePhone, *home);
        --extra;
    }
    if (firstPhone[1]) {
        putPhone(ContactField::WorkPhone, *firstPhone[1]);
        --extra;
    }
    if (extra > 0) notes.leftOut["TEL"] += extra;
    if (address) {
        // post office box; extended address; street; locality; region; postal code; country
        const Parts parts = SplitParts(address->value);
        const std::string_view box = ComponentText(text[1], parts[0], ", ");
        const std::string_view extended = ComponentText(text[2], parts[1], ", ");
        const std::string_view street = ComponentText(text[3], parts[2], ", ");
        const std::string_view locality = ComponentText(text[4], parts[3], ", ");
        const std::string_view region = ComponentText(text[5], parts[4], ", ");
        const std::string_view code = ComponentText(text[6], parts[5], ", ");
        const std::string_view country = ComponentText(text[7], parts[6], ", ");
        b.Put(ContactField::AddressLine1, JoinNonEmpty({street, extended, box}, ", "));
        std::string line2 = JoinNonEmpty({locality, region}, ", ");
        line2 = JoinNonEmpty({line2, code}, " ");
        b.Put(ContactField::AddressLine2, JoinNonEmpty({line2, country}, ", "));
    }
    return b.Finish(source, line);
}

// ---- CSV rows -------------------------------------------------------------------------------
namespace {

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
            if (match && !taken[f]) {
                columns.field[i] = f;
                taken[f] = any = true;
                break;
            }
        }
    }
    if (!any) {
        problem = "the header row names no contact field (such as First Name or E-mail Address)";
        return false;
    }
    return true;
}

ContactRecord ContactFromCsvRow(const std::vector<std::string>& row, const CsvColumns& columns,
                                std::string_view source, int line, ImportNotes& notes) {
    RecordBuilder b(notes);
    for (std::size_t i = 0; i < row.size() && i < columns.field.size(); ++i) {
        if (columns.field[i] >= 0)
            b.Put(static_cast<ContactField>(columns.field[i]), row[i]);
        else if (!row[i].empty())
            ++notes.leftOut[columns.names[i]];
    }
    return b.Finish(source, line);
}

} // namespace addressbook
