// mapping.cpp: the field mapping between contacts and vCards or CSV rows, the
// contact UID, and the conversion of imported text to the contact file's fields.
//
// Sections: hashing and UIDs; export; import of one value; cards; CSV rows.
#include "exchange/mapping.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "contacts/words.h"
#include "exchange/cp437.h"
#include "exchange/csv.h"
#include "exchange/unicode.h"
#include "fileio.h"

namespace addressbook {

// ---- Hashing and UIDs -----------------------------------------------------------------------
namespace {

// The eight bytes at p as a little-endian number, on any machine.
std::uint64_t Load64(const char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(p[k]);
    return v;
#endif
}
std::uint64_t Rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

constexpr std::size_t kRecordBytes = sizeof(ContactRecord);

// The nine fields in the file's order, one after the other, then 8 bytes for an occurrence.
// The file's order is the record's but for the last name before the middle initial: the
// fields from the home phone on are copied in one piece.
static_assert(offsetof(ContactRecord, HomePhone) ==
                  kFirstNameWidth + kMiddleInitialWidth + kLastNameWidth,
              "the record holds its fields one after the other");
std::size_t RecordKeyBytes(const ContactRecord& record, char* out) {
    const auto* bytes = reinterpret_cast<const char*>(&record);
    std::memcpy(out, record.FirstName.view().data(), kFirstNameWidth);
    std::memcpy(out + kFirstNameWidth, record.LastName.view().data(), kLastNameWidth);
    std::memcpy(out + kFirstNameWidth + kLastNameWidth, record.MiddleInitial.view().data(),
                kMiddleInitialWidth);
    constexpr std::size_t kRest = offsetof(ContactRecord, HomePhone);
    std::memcpy(out + kRest, bytes + kRest, kRecordBytes - kRest);
    return kRecordBytes;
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
    std::memcpy(out, hex, 8);
    out[8] = '-';
    std::memcpy(out + 9, hex + 8, 4);
    out[13] = '-';
    std::memcpy(out + 14, hex + 12, 4);
    out[18] = '-';
    std::memcpy(out + 19, hex + 16, 4);
    out[23] = '-';
    std::memcpy(out + 24, hex + 20, 12);
}

std::string UuidFromHash(const Hash128& hash) {
    std::string out(36, '-');
    FormatUuid(hash, out.data());
    return out;
}

} // namespace

std::uint64_t MixedBits(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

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
    a = MixedBits(a);
    b = MixedBits(b);
    a += b;
    b += a;
    return Hash128{a, b};
}

HashKey NewHashKey() {
    HashKey key;
    unsigned char noise[16];
    if (fileio::FillRandom(noise, sizeof noise)) {
        std::memcpy(&key.k0, noise, 8);
        std::memcpy(&key.k1, noise + 8, 8);
    } else {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        key.k0 = MixedBits(static_cast<std::uint64_t>(now.tv_nsec) ^
                           reinterpret_cast<std::uintptr_t>(&key));
        key.k1 = MixedBits(static_cast<std::uint64_t>(now.tv_sec) ^
                           (static_cast<std::uint64_t>(::getpid()) << 32));
    }
    return key;
}

Hash128 KeyedHash(std::string_view bytes) {
    static const HashKey key = NewHashKey();
    return KeyedHash(bytes, key.k0, key.k1);
}

Hash128 KeyedHash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1 ^ 0xee;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    const auto round = [&] {
        v0 += v1;
        v1 = Rotl(v1, 13);
        v1 ^= v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotl(v1, 17);
        v1 ^= v2;
        v2 = Rotl(v2, 32);
    };
    const auto eat = [&](std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        eat(LittleEndianWord(bytes.data() + i));
    char tail[8] = {};
    if (n > i) std::memcpy(tail, bytes.data() + i, n - i);
    eat(LittleEndianWord(tail) | (static_cast<std::uint64_t>(n & 0xff) << 56));
    v2 ^= 0xee;
    for (int r = 0; r < 4; ++r)
        round();
    const std::uint64_t high = v0 ^ v1 ^ v2 ^ v3;
    v1 ^= 0xdd;
    for (int r = 0; r < 4; ++r)
        round();
    return Hash128{high, v0 ^ v1 ^ v2 ^ v3};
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

int ContactUidCounter::Count(std::uint64_t low) {
    if (low == 0) return ++zeros_;
    if (2 * (used_ + 1) > slots_.size()) Grow(std::max<std::size_t>(1024, 2 * slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = low & mask;; i = (i + 1) & mask) {
        if (slots_[i] == low) return ++repeated_.try_emplace(low, 1).first->second;
        if (slots_[i] == 0) {
            slots_[i] = low;
            ++used_;
            return 1;
        }
    }
}

void ContactUidCounter::Reserve(std::size_t contacts) {
    std::size_t slots = 1024;
    while (slots < 2 * contacts)
        slots *= 2;
    if (slots > slots_.size()) Grow(slots);
}

void ContactUidCounter::Grow(std::size_t slots) {
    std::vector<std::uint64_t> old(slots, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t low : old) {
        if (low == 0) continue;
        std::size_t i = low & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = low;
    }
}

Hash128 ContactUidCounter::FieldsHash(const ContactRecord& record) {
    char key[kRecordBytes];
    return HashBytes(std::string_view(key, RecordKeyBytes(record, key)));
}

void ContactUidCounter::WriteFirstUid(const Hash128& hash, char* out) {
    FormatUuid(hash, out);
}

void ContactUidCounter::Begin(const ContactRecord& record) {
    hash_ = FieldsHash(record);
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash_.low & (slots_.size() - 1)]);
}

std::string_view ContactUidCounter::Next(const ContactRecord& record) {
    const int occurrence = Count(hash_.low);
    if (occurrence == 1)
        FormatUuid(hash_, text_);
    else
        std::memcpy(text_, ContactUid(record, occurrence).data(), sizeof text_);
    return std::string_view(text_, sizeof text_);
}

std::string_view NextContactUid(ContactUidCounter& counter, const ContactRecord& record) {
    counter.Begin(record);
    return counter.Next(record);
}

std::vector<std::string> ContactUids(const std::vector<ContactRecord>& records) {
    std::vector<std::string> uids;
    uids.reserve(records.size());
    ContactUidCounter counter;
    counter.Reserve(records.size());
    for (const ContactRecord& r : records)
        uids.emplace_back(NextContactUid(counter, r));
    return uids;
}

std::string CardUid(const std::string& contactUid, VcardVersion version) {
    return version == VcardVersion::V4 ? "urn:uuid:" + contactUid : contactUid;
}

// ---- Export ---------------------------------------------------------------------------------
std::string_view TrimmedField(std::string_view field) {
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    return field;
}

std::string ExportText(std::string_view field) {
    return Cp437ToUtf8(TrimmedField(field));
}

namespace {

// Appends the non-empty parts to out, glue between each two (and after what out held).
void AppendNonEmpty(std::string& out, std::initializer_list<std::string_view> parts,
                    std::string_view glue) {
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out.append(glue.data(), glue.size());
        out.append(part.data(), part.size());
    }
}

std::string JoinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view glue) {
    std::string out;
    AppendNonEmpty(out, parts, glue);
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

// ---- Writing straight into memory
// What each code page 437 byte becomes in a vCard text value in UTF-8: printable ASCII and Tab
// as they are, but the three the value escapes and line feed ("\n"); every other byte its
// character. One to three bytes, always four kept so that a write copies them whole.
struct EscapedByte {
    char bytes[4];
    unsigned char size;
};
struct EscapedBytes {
    EscapedByte of[256] = {};
    EscapedBytes() {
        for (int c = 0; c < 256; ++c) {
            std::string text;
            if (c == '\\' || c == ',' || c == ';')
                text = {'\\', static_cast<char>(c)};
            else if (c == '\n')
                text = "\\n";
            else if ((c >= 32 && c < 127) || c == '\t')
                text = std::string(1, static_cast<char>(c));
            else
                AppendUtf8FromCp437(text, std::string(1, static_cast<char>(c)));
            std::memcpy(of[c].bytes, text.data(), text.size());
            of[c].size = static_cast<unsigned char>(text.size());
        }
    }
};
const EscapedBytes kEscaped;

// Eight bytes of the same value, for word-wide tests.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = kOnes << 7;

// The top bit of each zero byte of word (the classic test; the lowest byte it flags is always
// a zero byte, the ones above that may not be).
constexpr std::uint64_t ZeroBytes(std::uint64_t word) {
    return (word - kOnes) & ~word & kHighBits;
}
// The same for the bytes of word that are not printable ASCII (below 32 or above 126), or
// are one of the bytes given.
template <char... Also> constexpr std::uint64_t Unprintable(std::uint64_t word) {
    const std::uint64_t low = (word - kOnes * 32) & ~word & kHighBits;
    const std::uint64_t high = (word | (word + kOnes)) & kHighBits;
    return low | high | (ZeroBytes(word ^ (kOnes * static_cast<unsigned char>(Also))) | ... | 0);
}

// How many bytes from p on, before end, are printable ASCII and none of Also: eight at a
// time, reading up to seven bytes past end (which must be there to read).
template <char... Also> inline std::size_t PlainRun(const char* p, const char* end) {
    const char* const start = p;
    while (p < end) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::uint64_t stop = Unprintable<Also...>(word);
        const auto left = static_cast<std::size_t>(end - p);
        if (left < 8) stop |= kHighBits << (8 * left);
        if (stop) return static_cast<std::size_t>(p - start) + (__builtin_ctzll(stop) >> 3);
        p += 8;
#else
        if (Unprintable<Also...>(word) || end - p < 8) {
            while (p != end && Unprintable<Also...>(kOnes * static_cast<unsigned char>(*p)) == 0)
                ++p;
            return static_cast<std::size_t>(p - start);
        }
        p += 8;
#endif
    }
    return static_cast<std::size_t>(end - start);
}

// A record's fields as the writers read them, each readable seven bytes past its end for
// PlainRun: every field but the last has the record's next field after it; the last, the
// e-mail address, is copied into room of its own.
class FieldsToWrite {
  public:
    explicit FieldsToWrite(const ContactRecord& record) : record_(record) {
        std::memcpy(email_, record.Email.view().data(), kEmailWidth);
        std::memset(email_ + kEmailWidth, 0, sizeof email_ - kEmailWidth);
    }
    std::string_view operator[](ContactField which) const {
        return which == ContactField::Email ? std::string_view(email_, kEmailWidth)
                                            : FieldText(record_, which);
    }

  private:
    const ContactRecord& record_;
    char email_[kEmailWidth + 8];
};

// Writes code page 437 text as an escaped vCard text value in UTF-8 at out (with room for
// eight bytes more than it takes); its end. Runs of plain bytes are copied eight at a time.
// The text must be readable seven bytes past its end (a field of FieldsToWrite).
inline char* WriteEscaped(char* out, std::string_view cp437) {
    const char* p = cp437.data();
    const char* const end = p + cp437.size();
    while (p != end) {
        const std::size_t plain = PlainRun<'\\', ',', ';'>(p, end);
        for (std::size_t k = 0; k < plain; k += 8)
            std::memcpy(out + k, p + k, 8);
        out += plain;
        p += plain;
        if (p == end) break;
        const EscapedByte& e = kEscaped.of[static_cast<unsigned char>(*p++)];
        std::memcpy(out, e.bytes, 4);
        out += e.size;
    }
    return out;
}

// Writes the non-empty parts, escaped, with a blank between each two.
char* WriteEscapedJoined(char* out, std::initializer_list<std::string_view> parts) {
    bool any = false;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (any) *out++ = ' ';
        any = true;
        out = WriteEscaped(out, part);
    }
    return out;
}

inline char* WriteText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}
// The same for a literal, whose size is known where it is written.
template <std::size_t Size> inline char* WriteText(char* out, const char (&text)[Size]) {
    std::memcpy(out, text, Size - 1);
    return out + Size - 1;
}

// A field's text without blanks before and after, as TrimmedField gives it; the trailing
// blanks that fill the field are passed over eight at a time.
inline std::string_view TrimmedFast(std::string_view field) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    constexpr std::uint64_t kBlanks = kOnes * ' ';
    while (end - begin >= 8) {
        std::uint64_t word;
        std::memcpy(&word, end - 8, sizeof word);
        if (word == kBlanks) {
            end -= 8;
            continue;
        }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // The blanks at the end of the word are its highest bytes equal to a blank's.
        end -= __builtin_clzll(word ^ kBlanks) >> 3;
#endif
        break;
    }
    while (end != begin && end[-1] == ' ')
        --end;
    while (begin != end && *begin == ' ')
        ++begin;
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// The property line written from start to end, folded where it is longer than a line may be:
// as AppendFoldedLine folds it. Then CR LF. The end of the line.
char* FinishLine(char* start, char* end) {
    if (end - start > 75) {
        static thread_local std::string line, folded;
        line.assign(start, end);
        folded.clear();
        AppendFoldedLine(folded, line);
        std::memcpy(start, folded.data(), folded.size());
        return start + folded.size();
    }
    std::memcpy(end, "\r\n", 2);
    return end + 2;
}

// head, then the parts escaped with semicolons between, as one folded line.
char* WriteProperty(char* out, std::string_view head,
                    std::initializer_list<std::string_view> parts) {
    char* const start = out;
    out = WriteText(out, head);
    bool firstPart = true;
    for (const std::string_view part : parts) {
        if (!firstPart) *out++ = ';';
        firstPart = false;
        out = WriteEscaped(out, part);
    }
    return FinishLine(start, out);
}

// True when a UID goes on its line as it is: short enough, and nothing in it to escape.
bool PlainUid(std::string_view uid) {
    const char* p = uid.data();
    const char* const end = p + uid.size();
    std::uint64_t stop = uid.size() > 70;
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        stop |= ZeroBytes(word ^ (kOnes * '\\')) | ZeroBytes(word ^ (kOnes * ',')) |
                ZeroBytes(word ^ (kOnes * ';')) | ZeroBytes(word ^ (kOnes * '\n'));
    }
    for (; p != end; ++p)
        stop |= *p == '\\' || *p == ',' || *p == ';' || *p == '\n';
    return stop == 0;
}

} // namespace

char* WriteContactVcard(char* out, const ContactRecord& record, VcardVersion version,
                        std::string_view uid, char** uidAt) {
    const bool v4 = version == VcardVersion::V4;
    const FieldsToWrite fields(record);
    const std::string_view first = TrimmedFast(fields[ContactField::FirstName]);
    const std::string_view middle = TrimmedFast(fields[ContactField::MiddleInitial]);
    const std::string_view last = TrimmedFast(fields[ContactField::LastName]);
    const std::string_view home = TrimmedFast(fields[ContactField::HomePhone]);
    const std::string_view line1 = TrimmedFast(fields[ContactField::AddressLine1]);
    const std::string_view line2 = TrimmedFast(fields[ContactField::AddressLine2]);
    const std::string_view work = TrimmedFast(fields[ContactField::WorkPhone]);
    const std::string_view employer = TrimmedFast(fields[ContactField::Employer]);
    const std::string_view email = TrimmedFast(fields[ContactField::Email]);

    out =
        v4 ? WriteText(out, "BEGIN:VCARD\r\nVERSION:4.0\r\nPRODID:-//Panelkit//addressbook//EN\r\n")
           : WriteText(out,
                       "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Panelkit//addressbook//EN\r\n");
    if (PlainUid(uid)) {
        out = WriteText(out, "UID:");
        if (uidAt) *uidAt = out;
        out = WriteText(out, uid);
        out = WriteText(out, "\r\n");
    } else {
        std::string line = "UID:", folded;
        AppendEscapedText(line, uid);
        AppendFoldedLine(folded, line);
        out = WriteText(out, folded);
    }
    // A card must have a formatted name: the person's, else what else it holds.
    char* const fn = out;
    out = WriteText(out, "FN:");
    if (!first.empty() || !middle.empty() || !last.empty())
        out = WriteEscapedJoined(out, {first, middle, last});
    else if (!employer.empty() || !email.empty())
        out = WriteEscaped(out, !employer.empty() ? employer : email);
    else
        out = WriteEscaped(out, !home.empty() ? home : work);
    out = FinishLine(fn, out);
    out = WriteProperty(out, "N:", {last, first, middle, "", ""});
    if (!home.empty())
        out = WriteProperty(out, v4 ? "TEL;VALUE=text;TYPE=home:" : "TEL;TYPE=HOME:", {home});
    if (!work.empty())
        out = WriteProperty(out, v4 ? "TEL;VALUE=text;TYPE=work:" : "TEL;TYPE=WORK:", {work});
    if (!line1.empty() || !line2.empty())
        out = WriteProperty(
            out, v4 ? "ADR;TYPE=home:" : "ADR;TYPE=HOME:", {"", "", line1, line2, "", "", ""});
    if (!employer.empty()) out = WriteProperty(out, "ORG:", {employer});
    if (!email.empty()) out = WriteProperty(out, v4 ? "EMAIL:" : "EMAIL;TYPE=INTERNET:", {email});
    return WriteText(out, "END:VCARD\r\n");
}

void AppendContactVcard(std::string& out, const ContactRecord& record, VcardVersion version,
                        std::string_view uid) {
    // Made in room for the longest card, kept for the next, and added at its size: a card
    // held on its own (a sync holds a run's cards until it writes them) takes no more.
    thread_local std::string room;
    const std::size_t need = ContactVcardRoom(uid.size());
    if (room.size() < need) room.resize(need);
    char* const end = WriteContactVcard(room.data(), record, version, uid);
    out.append(room.data(), static_cast<std::size_t>(end - room.data()));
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

char* WriteContactCsvRow(char* out, const ContactRecord& record) {
    const FieldsToWrite fields(record);
    bool first = true;
    for (const CsvColumnName& column : CsvColumnTable()) {
        if (!first) *out++ = ',';
        first = false;
        const std::string_view value = TrimmedFast(fields[column.field]);
        // Printable ASCII without a comma or a quote goes as it is (a trimmed value has no
        // blank at either end to quote), with a comma in quotes; anything else as
        // AppendCsvField writes its UTF-8.
        const char* const end = value.data() + value.size();
        const std::size_t plain = PlainRun<',', '"'>(value.data(), end);
        if (plain == value.size()) {
            out = WriteText(out, value);
            continue;
        }
        if (PlainRun<'"'>(value.data() + plain, end) == value.size() - plain) {
            *out++ = '"';
            out = WriteText(out, value);
            *out++ = '"';
            continue;
        }
        std::string utf8, field;
        AppendUtf8FromCp437(utf8, value);
        AppendCsvField(field, utf8);
        out = WriteText(out, field);
    }
    return WriteText(out, "\r\n");
}

void AppendContactCsvRow(std::string& out, const ContactRecord& record) {
    const std::size_t at = out.size();
    out.resize(at + kContactCsvRowRoom);
    char* const end = WriteContactCsvRow(out.data() + at, record);
    out.resize(static_cast<std::size_t>(end - out.data()));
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
    constexpr std::size_t kWidths[] = {kFirstNameWidth, kMiddleInitialWidth, kLastNameWidth,
                                       kHomePhoneWidth, kAddressLineWidth,   kAddressLineWidth,
                                       kWorkPhoneWidth, kEmployerWidth,      kEmailWidth};
    return kWidths[static_cast<int>(which)];
}

// True when text is printable ASCII without a double quote, eight bytes at a time: the
// contact file's bytes as they are.
bool IsPlainAscii(std::string_view text) {
    constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        const std::uint64_t word = LittleEndianWord(text.data() + at);
        // A byte 0x80 or above, one below a blank (the usual test for a byte below n, sound
        // where no byte is 0x80 or above), DEL or a double quote.
        const std::uint64_t below = HighBytes((word - kBlanks) & ~word);
        if (HighBytes(word) | below | BytesEqual(word, '\x7f') | BytesEqual(word, '"'))
            return false;
    }
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < ' ' || c > '~' || c == '"') return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

// The text with each line break (CR, LF or both, several in a row counting as one) made
// ", ", and the blanks around each piece taken out.
std::string JoinLines(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = at;
        while (end < text.size() && !IsBreak(text[end]))
            ++end;
        const std::string_view piece = TrimBlanks(text.substr(at, end - at));
        if (!piece.empty()) {
            if (!out.empty()) out += ", ";
            out.append(piece.data(), piece.size());
        }
        while (end < text.size() && (IsBreak(text[end]) || text[end] == ' '))
            ++end;
        if (end >= text.size()) break;
        at = end;
    }
    return out;
}

bool HasBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 32 || c == '\x7F';
}

// Makes each control character of UTF-8 text but the tab (a line break is gone already) '?';
// how many it changed. The code page's bytes for them are symbols, which an export writes
// as such: a control character kept would come back as another character. (A tab is one
// byte of the file that an export writes as a tab.)
int ReplaceControls(std::string& text) {
    int changed = 0;
    for (char& c : text) {
        if (!IsControl(c) || c == '\t') continue;
        c = '?';
        ++changed;
    }
    return changed;
}

// The text for a message: a control character but the tab in caret notation (^[ for escape).
std::string ShownControls(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!IsControl(c) || c == '\t') {
            out.push_back(c);
        } else {
            out.push_back('^');
            out.push_back(c == '\x7F' ? '?' : static_cast<char>(c + 64));
        }
    }
    return out;
}

// Builds one record from UTF-8 values, noting cuts and changed characters.
struct RecordBuilder {
    ContactRecord record;
    ImportNotes& notes;
    std::vector<ContactField> cut;
    struct Change {
        ContactField field;
        std::string from, to;
    };
    std::vector<Change> changes;
    bool set[9] = {};
    bool lost = false;       // a character had no form in the code page
    std::string original[9]; // the UTF-8 text of each field that changed

    explicit RecordBuilder(ImportNotes& n) : notes(n) {}

    bool IsSet(ContactField f) const { return set[static_cast<int>(f)]; }
    void Put(ContactField f, std::string_view value) {
        set[static_cast<int>(f)] = true;
        const std::string_view utf8 = TrimBlanks(value);
        // Printable ASCII but the double quote, the common case, is the file's bytes as it is.
        if (IsPlainAscii(utf8)) {
            if (utf8.size() > FieldWidth(f)) cut.push_back(f);
            SetField(record, f, utf8);
            return;
        }
        std::string text = HasBreak(utf8) ? JoinLines(utf8) : std::string(utf8);
        const bool hasControls =
            std::any_of(text.begin(), text.end(), [](char c) { return IsControl(c) && c != '\t'; });
        const std::string shown = hasControls ? ShownControls(text) : std::string();
        const int controls = hasControls ? ReplaceControls(text) : 0;
        ToNfc(text);
        static thread_local std::string bytes;
        bytes.clear();
        Cp437Counts counts;
        AppendCp437Transliterated(bytes, text, counts);
        int quotes = 0;
        for (char& c : bytes) {
            // The contact file cannot carry a double quote, a byte 26 or a NUL.
            if (c > '"') continue;
            if (c == '"') {
                c = '\'';
                ++quotes;
            } else if (c == 26 || c == 0) {
                c = '?';
                ++counts.replaced;
            }
        }
        notes.replaced += counts.replaced + quotes + controls;
        notes.transliterated += counts.transliterated;
        if (counts.replaced + counts.transliterated + counts.invisible + quotes + controls > 0) {
            Change change{f, controls > 0 ? shown : text, Cp437ToUtf8(bytes)};
            changes.push_back(std::move(change));
        }
        if (counts.replaced > 0) {
            lost = true;
            original[static_cast<int>(f)] = text;
        }
        // Without the blanks a character left out at either end leaves.
        const std::string_view kept = TrimBlanks(bytes);
        if (kept.size() > FieldWidth(f)) cut.push_back(f);
        SetField(record, f, kept);
    }
    // The two lines of an address: a line break in line 1 splits it when line 2 is empty.
    void PutAddress(std::string_view line1, std::string_view line2) {
        std::string_view first = TrimBlanks(line1);
        std::string_view second = TrimBlanks(line2);
        if (second.empty() && HasBreak(first)) {
            const std::size_t at = first.find_first_of("\r\n");
            second = first.substr(at);
            first = TrimBlanks(first.substr(0, at));
            if (first.empty()) { // the text began with a break
                const std::string joined = JoinLines(second);
                PutAddress(joined, "");
                return;
            }
            Put(ContactField::AddressLine1, first);
            Put(ContactField::AddressLine2, second);
            return;
        }
        Put(ContactField::AddressLine1, line1);
        Put(ContactField::AddressLine2, line2);
    }
    ContactRecord Finish(std::string_view source, int line) {
        std::string where;
        if (!cut.empty() || !changes.empty()) {
            const std::string name = FullName(record);
            where = std::string(source) + " line " + std::to_string(line) +
                    (name.empty() ? "" : " (" + name + ")");
        }
        for (const ContactField f : cut)
            notes.cuts.push_back(where + ": " + FieldLabel(f));
        for (const Change& c : changes)
            notes.changes.push_back(where + ": " + FieldLabel(c.field) + " \"" + c.from +
                                    "\" as \"" + c.to + "\"");
        notes.lastOriginal.clear();
        if (lost) {
            // The text as it came, for telling such contacts apart.
            for (int f = 0; f < 9; ++f) {
                if (f > 0) notes.lastOriginal.push_back('\x1F');
                if (!original[f].empty())
                    notes.lastOriginal += original[f];
                else
                    notes.lastOriginal +=
                        Cp437ToUtf8(TrimmedField(FieldText(record, static_cast<ContactField>(f))));
            }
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
// The place of the first byte from at on that is a or b, or n: eight bytes at a time.
std::size_t NextOfEither(const char* text, std::size_t at, std::size_t n, char a, char b) {
    for (; at + 8 <= n; at += 8) {
        const std::uint64_t word = LittleEndianWord(text + at);
        if (const std::uint64_t found = BytesEqual(word, a) | BytesEqual(word, b))
            return at + FirstMarked(found);
    }
    for (; at < n; ++at)
        if (text[at] == a || text[at] == b) return at;
    return n;
}

Parts SplitParts(std::string_view value) {
    Parts parts;
    const char* const text = value.data();
    const std::size_t n = value.size();
    std::size_t start = 0;
    std::size_t i = NextOfEither(text, 0, n, '\\', ';');
    while (i < n && parts.count + 1 < kMaxParts) {
        if (text[i] == '\\') { // the escaped byte after it is passed over
            i = NextOfEither(text, i + 2, n, '\\', ';');
            continue;
        }
        parts.part[parts.count++] = std::string_view(text + start, i - start);
        start = i + 1;
        i = NextOfEither(text, i + 1, n, '\\', ';');
    }
    parts.part[parts.count++] = std::string_view(text + start, n - start);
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
    const char* const text = component.data();
    const std::size_t n = component.size();
    std::size_t i = NextOfEither(text, 0, n, '\\', ',');
    for (;;) {
        if (i < n && text[i] == '\\') {
            // The escaped byte is passed over; a backslash at the end is the last item's own.
            i = NextOfEither(text, i + 2, n, '\\', ',');
            continue;
        }
        // i is at a comma or the end.
        const std::string_view item = component.substr(start, i - start);
        start = i + 1;
        if (!item.empty()) {
            if (any) out.append(glue.data(), glue.size());
            const std::size_t before = out.size();
            AppendUnescaped(out, item);
            if (out.size() == before && any)
                out.resize(before - glue.size());
            else
                any = any || out.size() > before;
        }
        if (i >= n) return any;
        i = NextOfEither(text, i + 1, n, '\\', ',');
    }
}

// The text of a component, in a buffer reused by the next call with the same slot.
std::string_view ComponentText(std::string& slot, std::string_view component,
                               std::string_view glue) {
    // One item without escapes, the common case, is its own text.
    if (NextOfEither(component.data(), 0, component.size(), ',', '\\') == component.size())
        return component;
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// The text of an escaped value: the value itself when it has no backslash, else its text
// in slot, reused by the next call with the same slot.
std::string_view UnescapedText(std::string& slot, std::string_view value) {
    if (value.find('\\') == std::string_view::npos) return value;
    slot.clear();
    AppendUnescaped(slot, value);
    return slot;
}

// Line 2 of an address: "Town, Region 12345, Country", appended to out (empty).
void AppendSecondAddressLine(std::string& out, std::string_view locality, std::string_view region,
                             std::string_view code, std::string_view country) {
    AppendNonEmpty(out, {TrimBlanks(locality), TrimBlanks(region)}, ", ");
    AppendNonEmpty(out, {TrimBlanks(code)}, " ");
    AppendNonEmpty(out, {TrimBlanks(country)}, ", ");
}

// The same in line2, which it empties first.
void PutSecondAddressLine(std::string& line2, std::string_view locality, std::string_view region,
                          std::string_view code, std::string_view country) {
    line2.clear();
    AppendSecondAddressLine(line2, locality, region, code, country);
}

// The name parts of a formatted name: its last word the last name, the rest the first.
void PutFormattedName(RecordBuilder& b, std::string_view fn) {
    fn = TrimBlanks(fn);
    const std::size_t blank = fn.rfind(' ');
    if (blank == std::string::npos) {
        b.Put(ContactField::FirstName, fn);
    } else {
        b.Put(ContactField::FirstName, fn.substr(0, blank));
        b.Put(ContactField::LastName, fn.substr(blank + 1));
    }
}

// True when p is another form of the same value as chosen, in another language or script
// (the two share an ALTID).
bool IsAlternative(const VcardProperty& p, const VcardProperty& chosen) {
    const std::string_view altid = p.Param("ALTID");
    return !altid.empty() && altid == chosen.Param("ALTID");
}

// True when a character of the value has no form in the code page, not even a Latin one.
bool LosesCharacters(const VcardProperty& p) {
    std::string text;
    AppendUnescaped(text, p.value);
    ToNfc(text);
    std::string bytes;
    Cp437Counts counts;
    AppendCp437Transliterated(bytes, text, counts);
    return counts.replaced > 0;
}

// Of two forms of a value, the first, unless only the other keeps all its characters.
const VcardProperty& Likelier(const VcardProperty& first, const VcardProperty& other) {
    return LosesCharacters(first) && !LosesCharacters(other) ? other : first;
}

} // namespace

// ---- Cards ----------------------------------------------------------------------------------
bool IsGroupCard(const Vcard& card) {
    for (const VcardProperty& p : card)
        if ((p.name == "KIND" || p.name == "X-ADDRESSBOOKSERVER-KIND") &&
            EqualsNoCase(TrimBlanks(p.value), "group"))
            return true;
    return false;
}

int PrefRank(const VcardProperty& p) {
    const std::string_view pref = p.Param("PREF");
    if (!pref.empty()) {
        int rank = 0;
        for (const char c : pref) {
            if (c < '0' || c > '9') break;
            rank = std::min(rank * 10 + (c - '0'), 100);
        }
        return rank > 0 ? rank : 1;
    }
    return p.HasType("pref") ? 1 : 101;
}

ContactRecord ContactFromVcard(const Vcard& card, std::string_view source, int line,
                               ImportNotes& notes, std::string* uid) {
    RecordBuilder b(notes);
    if (uid) uid->clear();
    const VcardProperty* name = nullptr;
    const VcardProperty* address = nullptr;
    const VcardProperty* formatted = nullptr;
    const VcardProperty* organization = nullptr;
    const VcardProperty* email = nullptr;
    int emails = 0, organizations = 0;
    bool isOrganization = false;
    // Phones by kind: the most preferred of each (the first among equals), and how many.
    const VcardProperty* bestPhone[3] = {}; // home-typed, work-typed, other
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
            if (!name)
                name = &p;
            else if (IsAlternative(p, *name))
                name = &Likelier(*name, p);
            else
                leaveOut();
        } else if (n == "FN") {
            if (!formatted)
                formatted = &p;
            else if (IsAlternative(p, *formatted))
                formatted = &Likelier(*formatted, p);
        } else if (n == "TEL") {
            if (p.HasType("fax") && !p.HasType("voice")) {
                leaveOut();
                continue;
            }
            const int kind = p.HasType("work") ? 1 : p.HasType("home") ? 0 : 2;
            ++phones[kind];
            if (!bestPhone[kind] || PrefRank(p) < PrefRank(*bestPhone[kind])) bestPhone[kind] = &p;
        } else if (n == "ADR" && address && IsAlternative(p, *address)) {
            address = &Likelier(*address, p);
        } else if (n == "ADR") {
            auto better = [](const VcardProperty& a, const VcardProperty& than) {
                if (a.HasType("home") != than.HasType("home")) return a.HasType("home");
                return PrefRank(a) < PrefRank(than);
            };
            if (address) leaveOut();
            if (!address || better(p, *address)) address = &p;
        } else if (n == "ORG" && organization && IsAlternative(p, *organization)) {
            organization = &Likelier(*organization, p);
        } else if (n == "ORG") {
            ++organizations;
            if (!organization || PrefRank(p) < PrefRank(*organization)) organization = &p;
        } else if (n == "EMAIL") {
            ++emails;
            if (!email || PrefRank(p) < PrefRank(*email)) email = &p;
        } else if (n == "UID") {
            if (uid) {
                uid->clear();
                AppendUnescaped(*uid, p.value);
            }
        } else if (n == "KIND" || n == "X-ADDRESSBOOKSERVER-KIND") {
            const std::string_view kind = TrimBlanks(p.value);
            isOrganization = EqualsNoCase(kind, "org") || EqualsNoCase(kind, "organization");
        } else if (n == "PRODID" || n == "REV" || n == "LABEL" || n == "X-ABUID") {
            // What the card says about itself, or a second form of its address.
        } else {
            leaveOut();
        }
    }
    if (organizations > 1) notes.leftOut["ORG"] += organizations - 1;
    if (emails > 1) notes.leftOut["EMAIL"] += emails - 1;
    if (organization) {
        const Parts parts = SplitParts(organization->value);
        std::string& org = text[0];
        org.clear();
        for (std::size_t i = 0; i < parts.count; ++i) {
            const std::size_t before = org.size();
            if (before > 0) org += ", ";
            if (!AppendComponent(org, parts[i], ",")) org.resize(before);
        }
        b.Put(ContactField::Employer, org);
    }
    if (email) b.Put(ContactField::Email, UnescapedText(text[0], email->value));
    if (isOrganization) {
        // A card of a company or the like: its name is the employer, and no person's.
        if (!organization && formatted)
            b.Put(ContactField::Employer, UnescapedText(text[0], formatted->value));
    } else {
        bool named = false;
        if (name) {
            const Parts parts = SplitParts(name->value);
            const std::string_view last = ComponentText(text[1], parts[0], " ");
            const std::string_view first = ComponentText(text[2], parts[1], " ");
            const std::string_view middle = ComponentText(text[3], parts[2], " ");
            named = !TrimBlanks(last).empty() || !TrimBlanks(first).empty() ||
                    !TrimBlanks(middle).empty();
            if (named) {
                b.Put(ContactField::LastName, last);
                b.Put(ContactField::FirstName, first);
                b.Put(ContactField::MiddleInitial, middle);
            }
        }
        if (!named && formatted) {
            // No structured name, or an empty one: the formatted name, its last word taken as
            // the last name; unless it is only the employer, the e-mail or a phone, which a
            // card of someone without a name carries there.
            const std::string_view fn = UnescapedText(text[0], formatted->value);
            bool other = TrimBlanks(fn).empty();
            auto same = [&](const VcardProperty* p) {
                if (!p || other) return;
                std::string_view value = TrimBlanks(UnescapedText(text[1], p->value));
                other = value == TrimBlanks(fn);
                if (StartsWithNoCase(value, "tel:")) value.remove_prefix(4);
                other = other || value == TrimBlanks(fn);
            };
            same(email);
            for (const VcardProperty* phone : bestPhone)
                same(phone);
            if (organization && !other) {
                const Parts parts = SplitParts(organization->value);
                text[1].clear();
                AppendComponent(text[1], parts[0], ",");
                other = TrimBlanks(text[1]) == TrimBlanks(fn) ||
                        TrimBlanks(fn) == TrimBlanks(FieldText(b.record, ContactField::Employer));
            }
            if (!other) PutFormattedName(b, fn);
        }
    }
    // Phones: the home-typed one to Home Phone, else one of no such type (a mobile, say); the
    // work-typed one to Work Phone; among several of a kind the most preferred. The rest are
    // left out.
    auto putPhone = [&](ContactField field, const VcardProperty& p) {
        const std::string_view number = UnescapedText(text[0], p.value);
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
    if (const VcardProperty* home = bestPhone[0] ? bestPhone[0] : bestPhone[2]) {
        putPhone(ContactField::HomePhone, *home);
        --extra;
    }
    if (bestPhone[1]) {
        putPhone(ContactField::WorkPhone, *bestPhone[1]);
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
        static thread_local std::string line1, line2;
        line1.clear();
        AppendNonEmpty(line1, {TrimBlanks(street), TrimBlanks(extended), TrimBlanks(box)}, ", ");
        line2.clear();
        AppendSecondAddressLine(line2, locality, region, code, country);
        b.PutAddress(line1, line2);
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

// What a column holds. Phones, addresses and e-mail addresses may come in numbered groups
// ("Phone 1 - Type", "Phone 1 - Value"); the others are single columns.
enum Role : int {
    kNone = -1,
    kFirst,
    kMiddle,
    kLast,
    kFullName,
    kHomePhone,
    kWorkPhone,
    kMobilePhone,
    kPhoneType,
    kPhoneValue,
    kStreet,
    kStreet2,
    kStreet3,
    kPoBox,
    kExtended,
    kCity,
    kRegion,
    kPostalCode,
    kCountry,
    kFormatted,
    kAddressType,
    kEmployer,
    kEmail,
    kEmailValue,
    kKnown, // a column of the common exports that says nothing the book keeps (a type)
    kRoleCount
};

// clang-format off
// Column names (without case, blanks, hyphens and underscores) of the common exports: this
// program's own, a web mail's, a mail client's and a spreadsheet suite's.
struct RoleName {
    const char* name;
    Role role;
};
constexpr RoleName kRoleNames[] = {
    {"firstname", kFirst}, {"givenname", kFirst}, {"first", kFirst},
    {"middlename", kMiddle}, {"middleinitial", kMiddle}, {"additionalname", kMiddle},
    {"middle", kMiddle},
    {"lastname", kLast}, {"familyname", kLast}, {"surname", kLast}, {"last", kLast},
    {"name", kFullName}, {"displayname", kFullName}, {"fullname", kFullName},
    {"homephone", kHomePhone}, {"phone", kHomePhone}, {"telephone", kHomePhone},
    {"homephone1", kHomePhone},
    {"businessphone", kWorkPhone}, {"workphone", kWorkPhone}, {"companymainphone", kWorkPhone},
    {"officephone", kWorkPhone},
    {"mobilephone", kMobilePhone}, {"mobilenumber", kMobilePhone}, {"mobile", kMobilePhone},
    {"cellphone", kMobilePhone}, {"cellularphone", kMobilePhone},
    {"homestreet", kStreet}, {"homeaddress", kStreet}, {"address", kStreet}, {"street", kStreet},
    {"homestreet1", kStreet}, {"address1", kStreet}, {"addressline1", kStreet},
    {"homestreet2", kStreet2}, {"homeaddress2", kStreet2}, {"address2", kStreet2},
    {"addressline2", kStreet2},
    {"homestreet3", kStreet3}, {"homepobox", kPoBox}, {"pobox", kPoBox},
    {"homecity", kCity}, {"city", kCity}, {"town", kCity},
    {"homestate", kRegion}, {"homeregion", kRegion}, {"state", kRegion}, {"region", kRegion},
    {"province", kRegion},
    {"homepostalcode", kPostalCode}, {"homezipcode", kPostalCode}, {"homezip", kPostalCode},
    {"postalcode", kPostalCode}, {"zipcode", kPostalCode}, {"zip", kPostalCode},
    {"postcode", kPostalCode},
    {"homecountry", kCountry}, {"homecountry/region", kCountry}, {"country", kCountry},
    {"country/region", kCountry},
    {"company", kEmployer}, {"organization", kEmployer}, {"organisation", kEmployer},
    {"employer", kEmployer}, {"employedat", kEmployer}, {"organizationname", kEmployer},
    {"emailaddress", kEmail}, {"email", kEmail}, {"primaryemail", kEmail}, {"mail", kEmail},
    {"email1", kEmail},
};
// The part after the number of a numbered group's column: "phone" 1 "type".
struct GroupPart {
    const char* group;
    const char* part;
    Role role;
};
constexpr GroupPart kGroupParts[] = {
    {"phone", "type", kPhoneType}, {"phone", "value", kPhoneValue},
    {"address", "type", kAddressType}, {"address", "formatted", kFormatted},
    {"address", "street", kStreet}, {"address", "pobox", kPoBox},
    {"address", "extendedaddress", kExtended}, {"address", "city", kCity},
    {"address", "region", kRegion}, {"address", "postalcode", kPostalCode},
    {"address", "country", kCountry},
    {"email", "value", kEmailValue}, {"organization", "name", kEmployer},
    {"email", "type", kKnown}, {"organization", "type", kKnown},
    // The same web mail's later exports call the type a label.
    {"phone", "label", kPhoneType}, {"address", "label", kAddressType},
    {"email", "label", kKnown},
};
// clang-format on

// The role and group (0 for a single column) of a normalized column name.
Role RoleOf(const std::string& name, int& group) {
    group = 0;
    for (const RoleName& r : kRoleNames)
        if (name == r.name) return r.role;
    for (const char* prefix : {"phone", "address", "email", "organization"}) {
        const std::size_t length = std::strlen(prefix);
        if (name.compare(0, length, prefix) != 0) continue;
        std::size_t at = length;
        int number = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && number < 1000)
            number = number * 10 + (name[at++] - '0');
        if (at == length || number == 0) continue;
        const std::string part = name.substr(at);
        for (const GroupPart& g : kGroupParts) {
            if (std::strcmp(g.group, prefix) != 0 || part != g.part) continue;
            group = number;
            return g.role;
        }
    }
    return kNone;
}

// The first of the values a web mail joins with " ::: " in one field.
std::string_view FirstOfJoined(std::string_view value) {
    const std::size_t at = value.find(" ::: ");
    return at == std::string_view::npos ? value : value.substr(0, at);
}

bool Contains(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at)
        if (StartsWithNoCase(text.substr(at), word)) return true;
    return false;
}

} // namespace

bool CsvColumnsFromHeader(const std::vector<std::string>& header, CsvColumns& columns,
                          std::string& problem) {
    columns.role.assign(header.size(), kNone);
    columns.group.assign(header.size(), 0);
    columns.names = header;
    columns.groups = 0;
    bool any = false;
    std::vector<std::pair<int, int>> taken; // (role, group)
    for (std::size_t i = 0; i < header.size(); ++i) {
        int group = 0;
        const Role role = RoleOf(NormalColumnName(header[i]), group);
        if (role == kNone) continue;
        const std::pair<int, int> key{role, group};
        if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
        taken.push_back(key);
        columns.role[i] = role;
        columns.group[i] = group;
        columns.groups = std::max(columns.groups, group);
        any = true;
    }
    if (!any) {
        problem = "the header row names no contact field (such as First Name or E-mail Address)";
        bool separator = false;
        for (const std::string& name : header)
            separator = separator || name.find_first_of(";\t|") != std::string::npos;
        if (separator)
            problem += "; its fields are separated by something other than a comma or semicolon";
        return false;
    }
    return true;
}

bool IsBlankCsvRow(const std::vector<std::string>& row) {
    for (const std::string& value : row)
        if (!TrimBlanks(value).empty()) return false;
    return true;
}

bool IsBlankCsvRow(const std::vector<std::string_view>& row) {
    for (const std::string_view value : row)
        if (!TrimBlanks(value).empty()) return false;
    return true;
}

ContactRecord ContactFromCsvRow(const std::vector<std::string>& row, const CsvColumns& columns,
                                std::string_view source, int line, ImportNotes& notes) {
    const std::vector<std::string_view> views(row.begin(), row.end());
    return ContactFromCsvRow(views, columns, source, line, notes);
}

ContactRecord ContactFromCsvRow(const std::vector<std::string_view>& row, const CsvColumns& columns,
                                std::string_view source, int line, ImportNotes& notes) {
    RecordBuilder b(notes);
    // The values by role for group 0 and each numbered group, with the column each came from.
    const std::size_t groups = static_cast<std::size_t>(columns.groups) + 1;
    static thread_local std::vector<std::string_view> value;
    static thread_local std::vector<int> from;
    value.assign(groups * kRoleCount, std::string_view());
    from.assign(groups * kRoleCount, -1);
    for (std::size_t i = 0; i < row.size() && i < columns.role.size(); ++i) {
        const std::string_view v = TrimBlanks(row[i]);
        if (v.empty()) continue;
        const int role = columns.role[i];
        if (role == kKnown) continue;
        if (role < 0) {
            ++notes.leftOut[columns.names[i]];
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(columns.group[i]) * kRoleCount +
                               static_cast<std::size_t>(role);
        value[at] = v;
        from[at] = static_cast<int>(i);
    }
    auto get = [&](std::size_t group, Role role) { return value[group * kRoleCount + role]; };
    auto leaveOut = [&](std::size_t group, Role role) {
        const int column = from[group * kRoleCount + role];
        if (column >= 0) ++notes.leftOut[columns.names[static_cast<std::size_t>(column)]];
    };

    // Names: the split columns, else the whole name split as a card's FN is, unless it only
    // repeats the e-mail, the employer or a phone (a contact without a name shown by those).
    const std::string_view fullName = get(0, kFullName);
    auto repeated = [&] {
        for (std::size_t g = 0; g < groups; ++g)
            for (const Role r : {kEmail, kEmailValue, kEmployer, kHomePhone, kWorkPhone,
                                 kMobilePhone, kPhoneValue})
                if (FirstOfJoined(get(g, r)) == fullName) return true;
        return false;
    };
    if (!get(0, kFirst).empty() || !get(0, kMiddle).empty() || !get(0, kLast).empty()) {
        b.Put(ContactField::FirstName, get(0, kFirst));
        b.Put(ContactField::MiddleInitial, get(0, kMiddle));
        b.Put(ContactField::LastName, get(0, kLast));
    } else if (!fullName.empty() && !repeated()) {
        PutFormattedName(b, fullName);
    }

    // Phones: a home one, else a mobile, else one of another kind to Home Phone; a work one
    // to Work Phone; faxes and pagers left out.
    struct Phone {
        std::string_view number;
        std::size_t group = 0;
        Role role = kNone;
    };
    Phone home{get(0, kHomePhone), 0, kHomePhone}, work{get(0, kWorkPhone), 0, kWorkPhone};
    Phone mobile{get(0, kMobilePhone), 0, kMobilePhone}, other;
    for (std::size_t g = 1; g < groups; ++g) {
        const std::string_view number = FirstOfJoined(get(g, kPhoneValue));
        if (number.empty()) continue;
        const std::string_view type = get(g, kPhoneType);
        Phone* slot = nullptr;
        if (Contains(type, "fax") || Contains(type, "pager"))
            slot = nullptr;
        else if (Contains(type, "home"))
            slot = &home;
        else if (Contains(type, "work") || Contains(type, "business"))
            slot = &work;
        else if (Contains(type, "mobile") || Contains(type, "cell"))
            slot = &mobile;
        else
            slot = &other;
        if (slot && slot->number.empty())
            *slot = Phone{number, g, kPhoneValue};
        else
            leaveOut(g, kPhoneValue);
    }
    Phone homeSlot = home;
    if (homeSlot.number.empty()) homeSlot = !mobile.number.empty() ? mobile : other;
    for (const Phone* p : {&mobile, &other})
        if (!p->number.empty() && p->number.data() != homeSlot.number.data())
            leaveOut(p->group, p->role);
    b.Put(ContactField::HomePhone, homeSlot.number);
    b.Put(ContactField::WorkPhone, work.number);

    // The address: the single (home) columns, else the home-typed group, else the first.
    std::size_t chosen = groups;
    auto hasAddress = [&](std::size_t g) {
        for (const Role r : {kStreet, kStreet2, kStreet3, kPoBox, kExtended, kCity, kRegion,
                             kPostalCode, kCountry, kFormatted})
            if (!get(g, r).empty()) return true;
        return false;
    };
    for (std::size_t g = 0; g < groups && chosen == groups; ++g)
        if (hasAddress(g) && (g == 0 || Contains(get(g, kAddressType), "home"))) chosen = g;
    for (std::size_t g = 0; g < groups && chosen == groups; ++g)
        if (hasAddress(g)) chosen = g;
    for (std::size_t g = 0; g < groups; ++g)
        if (g != chosen && hasAddress(g))
            leaveOut(g, !get(g, kStreet).empty() ? kStreet : kFormatted);
    if (chosen < groups) {
        const std::size_t g = chosen;
        // In buffers kept from row to row: a row makes no text on the heap.
        static thread_local std::string line2, street;
        PutSecondAddressLine(line2, get(g, kCity), get(g, kRegion), get(g, kPostalCode),
                             get(g, kCountry));
        street.clear();
        AppendNonEmpty(
            street, {get(g, kStreet), get(g, kExtended), get(g, kPoBox), get(g, kStreet3)}, ", ");
        if (!street.empty() || !get(g, kStreet2).empty() || !line2.empty()) {
            // Street 2 is line 2 when the town and the rest are missing, else part of line 1.
            if (line2.empty()) {
                b.PutAddress(street, get(g, kStreet2));
            } else {
                AppendNonEmpty(street, {get(g, kStreet2)}, ", ");
                b.PutAddress(street, line2);
            }
        } else {
            b.PutAddress(get(g, kFormatted), ""); // only the formatted address: split at a break
        }
    }

    // Employer and e-mail: the single column, else the first group that has one.
    std::string_view employer = get(0, kEmployer), email = get(0, kEmail);
    for (std::size_t g = 1; g < groups; ++g) {
        const std::string_view org = get(g, kEmployer);
        if (!org.empty() && employer.empty())
            employer = org;
        else if (!org.empty())
            leaveOut(g, kEmployer);
        const std::string_view address = FirstOfJoined(get(g, kEmailValue));
        if (!address.empty() && email.empty())
            email = address;
        else if (!address.empty())
            leaveOut(g, kEmailValue);
    }
    b.Put(ContactField::Employer, employer);
    b.Put(ContactField::Email, email);
    return b.Finish(source, line);
}

// ---- Summary lines --------------------------------------------------------------------------
// In the file each line is its length in 8 bytes (the machine's order: the file lives as long as
// the process) and then its bytes.
namespace {
constexpr std::size_t kHeldNoteBytes = std::size_t{1} << 20;
}

NoteList::~NoteList() {
    if (spill_ >= 0) ::close(spill_);
}

void NoteList::push_back(std::string line) {
    heldBytes_ += line.size() + sizeof(std::uint64_t);
    held_.push_back(std::move(line));
    ++count_;
    if (heldBytes_ >= kHeldNoteBytes && !spillFailed_) Spill();
}

void NoteList::Spill() {
    if (spill_ < 0) {
        // Made 0600 by mkstemp, and unlinked at once: nobody else can open it, and it goes
        // with the process however that ends.
        const char* dir = std::getenv("TMPDIR");
        const std::string places[] = {dir && *dir ? dir : "/tmp", "/tmp"};
        for (const std::string& base : places) {
            std::string name = base + "/addressbook-notes-XXXXXX";
            const int fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) continue;
            ::unlink(name.c_str());
            spill_ = fd;
            break;
        }
        if (spill_ < 0) {
            spillFailed_ = true;
            return;
        }
    }
    std::string batch;
    batch.reserve(heldBytes_);
    for (const std::string& line : held_) {
        const std::uint64_t size = line.size();
        batch.append(reinterpret_cast<const char*>(&size), sizeof size);
        batch += line;
    }
    // A batch written in part is no batch: the lines stay held, and later ones with them.
    if (fileio::WriteAll(spill_, batch.data(), batch.size(), spilled_) != 0) {
        spillFailed_ = true;
        return;
    }
    spilled_ += static_cast<off_t>(batch.size());
    held_.clear();
    heldBytes_ = 0;
}

void NoteList::ForEach(const std::function<void(const std::string&)>& each) const {
    // The file's bytes in order, read a MiB at a time.
    std::string piece;
    std::size_t used = 0;
    off_t at = 0;
    const auto take = [&](char* out, std::size_t n) {
        while (n > 0) {
            if (used == piece.size()) {
                if (at >= spilled_) return false;
                piece.resize(
                    std::min<std::size_t>(kHeldNoteBytes, static_cast<std::size_t>(spilled_ - at)));
                if (::pread(spill_, piece.data(), piece.size(), at) !=
                    static_cast<ssize_t>(piece.size()))
                    return false;
                at += static_cast<off_t>(piece.size());
                used = 0;
            }
            const std::size_t k = std::min(n, piece.size() - used);
            std::memcpy(out, piece.data() + used, k);
            used += k;
            out += k;
            n -= k;
        }
        return true;
    };
    std::string line;
    std::uint64_t size = 0;
    while (take(reinterpret_cast<char*>(&size), sizeof size)) {
        line.resize(size);
        if (!take(line.data(), line.size())) break;
        each(line);
    }
    for (const std::string& held : held_)
        each(held);
}

} // namespace addressbook
