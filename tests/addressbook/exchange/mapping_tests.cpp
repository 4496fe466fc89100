// mapping_tests.cpp: the contact UIDs: they stay with the fields and tell equal contacts
// apart; the cards and rows written straight into memory are the ones made by appending; the
// summary's lists give back every line, in order, past the part they hold in memory.
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/cp437.h"
#include "exchange/csv.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

TEST(ContactUidTest, StaysWithTheFieldsAndTellsEqualContactsApart) {
    const ContactRecord ann = Record({"Ann", "Lee", "", "", "", "", "", "", ""});
    // The same fields give the same UID in every version of the program.
    EXPECT_EQ(ContactUid(ann, 1), "6986daec-4950-8e99-a9ef-b8a67067cfe6");
    const std::vector<std::string> uids = ContactUids({ann, Record({"Bob"}), ann});
    EXPECT_EQ(uids[0], ContactUid(ann, 1));
    EXPECT_NE(uids[1], uids[0]);
    EXPECT_NE(uids[2], uids[0]);
    EXPECT_EQ(uids[2], ContactUid(ann, 2));
}

// Books with many equal contacts, past the table's first size: each UID is the contact's at the
// occurrence a count in a map gives.
TEST(ContactUidTest, CountsEveryOccurrenceInBookOrder) {
    std::mt19937 random(7);
    std::vector<ContactRecord> book;
    for (int i = 0; i < 5000; ++i) {
        const int which = static_cast<int>(random() % 1500);
        book.push_back(Record({"F" + std::to_string(which), "L", "", "", "", "", "", "", ""}));
    }
    const std::vector<std::string> uids = ContactUids(book);
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < book.size(); ++i) {
        const int occurrence = ++seen[std::string(book[i].FirstName.view())];
        ASSERT_EQ(uids[i], ContactUid(book[i], occurrence)) << i;
    }
}

// ---- Cards and rows ---------------------------------------------------------------------------
// The cards and rows as they were made by appending to a string, before they were written
// straight into memory: what the writers must still give, byte for byte.
namespace reference {

void AppendEscapedCp437(std::string& out, std::string_view cp437) {
    for (const char c : cp437) {
        if (c == '\\' || c == ',' || c == ';') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if ((c >= 32 && c < 127) || c == '\t') {
            out.push_back(c);
        } else {
            AppendUtf8FromCp437(out, std::string_view(&c, 1));
        }
    }
}

void AppendEscapedJoined(std::string& out, std::initializer_list<std::string_view> parts) {
    bool any = false;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        if (any) out.push_back(' ');
        any = true;
        AppendEscapedCp437(out, part);
    }
}

std::string Card(const ContactRecord& record, VcardVersion version, std::string_view uid) {
    const bool v4 = version == VcardVersion::V4;
    const std::string_view first = TrimmedField(record.FirstName.view());
    const std::string_view middle = TrimmedField(record.MiddleInitial.view());
    const std::string_view last = TrimmedField(record.LastName.view());
    const std::string_view home = TrimmedField(record.HomePhone.view());
    const std::string_view line1 = TrimmedField(record.AddressLine1.view());
    const std::string_view line2 = TrimmedField(record.AddressLine2.view());
    const std::string_view work = TrimmedField(record.WorkPhone.view());
    const std::string_view employer = TrimmedField(record.Employer.view());
    const std::string_view email = TrimmedField(record.Email.view());
    std::string out, line;
    auto put = [&](std::string_view head, std::initializer_list<std::string_view> parts) {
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
    bool plainUid = uid.size() <= 70;
    for (const char c : uid)
        plainUid = plainUid && c != '\\' && c != ',' && c != ';' && c != '\n';
    if (plainUid) {
        out.append("UID:").append(uid.data(), uid.size()).append("\r\n");
    } else {
        line.assign("UID:");
        AppendEscapedText(line, uid);
        AppendFoldedLine(out, line);
    }
    line.assign("FN:");
    if (!first.empty() || !middle.empty() || !last.empty())
        AppendEscapedJoined(line, {first, middle, last});
    else if (!employer.empty() || !email.empty())
        AppendEscapedCp437(line, !employer.empty() ? employer : email);
    else
        AppendEscapedCp437(line, !home.empty() ? home : work);
    AppendFoldedLine(out, line);
    put("N:", {last, first, middle, "", ""});
    if (!home.empty()) put(v4 ? "TEL;VALUE=text;TYPE=home:" : "TEL;TYPE=HOME:", {home});
    if (!work.empty()) put(v4 ? "TEL;VALUE=text;TYPE=work:" : "TEL;TYPE=WORK:", {work});
    if (!line1.empty() || !line2.empty())
        put(v4 ? "ADR;TYPE=home:" : "ADR;TYPE=HOME:", {"", "", line1, line2, "", "", ""});
    if (!employer.empty()) put("ORG:", {employer});
    if (!email.empty()) put(v4 ? "EMAIL:" : "EMAIL;TYPE=INTERNET:", {email});
    out.append("END:VCARD\r\n");
    return out;
}

std::string Row(const ContactRecord& record) {
    std::string out;
    const ContactField order[] = {
        ContactField::FirstName, ContactField::MiddleInitial, ContactField::LastName,
        ContactField::HomePhone, ContactField::AddressLine1,  ContactField::AddressLine2,
        ContactField::WorkPhone, ContactField::Employer,      ContactField::Email};
    for (const ContactField field : order) {
        if (field != ContactField::FirstName) out.push_back(',');
        std::string utf8;
        AppendUtf8FromCp437(utf8, TrimmedField(FieldText(record, field)));
        AppendCsvField(out, utf8);
    }
    return out + "\r\n";
}

} // namespace reference

// A field's value of random bytes: none, a few or the field full, of plain letters, the bytes
// each format escapes or quotes, blanks, control bytes and code page 437 above 127.
std::string RandomValue(std::mt19937& random, std::size_t width) {
    static const std::string kSpecial =
        std::string("\\,;\n\r\t\" :") + "\x01\x1b\x7f\x80\xc4\xdb\xff";
    std::string value;
    const std::size_t size = random() % 3 == 0 ? width : random() % (width + 1);
    const unsigned kind = random() % 4;
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned pick = random() % 10;
        if (kind == 0 || pick < 5)
            value.push_back(static_cast<char>('a' + random() % 26));
        else if (kind == 1 || pick < 8)
            value.push_back(kSpecial[random() % kSpecial.size()]);
        else
            value.push_back(static_cast<char>(1 + random() % 255));
    }
    if (random() % 5 == 0) value.insert(0, " ");
    return value;
}

// The keyed hash the import tells contacts apart by is SipHash-2-4 with 128 bits out: the
// reference outputs for the key 00 01 .. 0f and the messages 00 01 .. (len - 1), as bytes
// (the first half, then the second, little-endian). Each process draws a key of its own.
TEST(KeyedHashTest, GivesTheReferenceOutputsAndADrawnKeyOfItsOwn) {
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 7; i >= 0; --i) {
        k0 = (k0 << 8) | static_cast<std::uint64_t>(i);
        k1 = (k1 << 8) | static_cast<std::uint64_t>(i + 8);
    }
    std::string message;
    for (int i = 0; i < 64; ++i)
        message.push_back(static_cast<char>(i));
    const struct {
        std::size_t length;
        const char* bytes;
    } cases[] = {
        {0, "a3817f04ba25a8e66df67214c7550293"},
        {1, "da87c1d86b99af44347659119b22fc45"},
        {15, "5493e99933b0a8117e08ec0f97cfc3d9"},
        {63, "5150d1772f50834a503e069a973fbd7c"},
    };
    const auto bytesOf = [](const Hash128& hash) {
        std::string hex;
        for (const std::uint64_t half : {hash.high, hash.low})
            for (int k = 0; k < 8; ++k) {
                static const char kDigits[] = "0123456789abcdef";
                const auto byte = static_cast<unsigned>((half >> (8 * k)) & 255);
                hex += kDigits[byte >> 4];
                hex += kDigits[byte & 15];
            }
        return hex;
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytesOf(KeyedHash(std::string_view(message).substr(0, c.length), k0, k1)),
                  c.bytes)
            << c.length;
    // The process's own key is none of these: not the reference key, not zero.
    EXPECT_FALSE(KeyedHash("") == KeyedHash("", k0, k1));
    EXPECT_FALSE(KeyedHash("") == KeyedHash("", 0, 0));
    EXPECT_TRUE(KeyedHash("abc") == KeyedHash("abc"));
}

TEST(ContactWritersTest, WriteTheCardsAndRowsAppendingMadeAndStayInTheirRoom) {
    std::mt19937 random(11);
    const std::size_t widths[9] = {15, 20, 2, 20, 50, 50, 20, 25, 70};
    const std::string uids[] = {"urn:uuid:6986daec-4950-8e99-a9ef-b8a67067cfe6",
                                "6986daec-4950-8e99-a9ef-b8a67067cfe6",
                                "",
                                "a,b;c\\d\ne",
                                std::string(71, 'u'),
                                std::string(200, ';')};
    std::vector<ContactRecord> records;
    for (int i = 0; i < 3000; ++i) {
        FileOrderValues values;
        for (int f = 0; f < 9; ++f)
            values[static_cast<std::size_t>(f)] = RandomValue(random, widths[f]);
        records.push_back(Record(values));
    }
    // The most a record can take: every field full of a byte that takes three in UTF-8.
    FileOrderValues widest;
    for (int f = 0; f < 9; ++f)
        widest[static_cast<std::size_t>(f)] = std::string(widths[f], '\xc4');
    records.push_back(Record(widest));
    std::vector<char> room(8192);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const ContactRecord& r = records[i];
        for (const VcardVersion version : {VcardVersion::V4, VcardVersion::V3}) {
            const std::string& uid = uids[i % std::size(uids)];
            const std::string expected = reference::Card(r, version, uid);
            char* end = WriteContactVcard(room.data(), r, version, uid);
            ASSERT_EQ(std::string(room.data(), end - room.data()), expected);
            ASSERT_LE(expected.size() + 8, ContactVcardRoom(uid.size()));
            std::string appended = "before";
            AppendContactVcard(appended, r, version, uid);
            ASSERT_EQ(appended, "before" + expected);
        }
        const std::string row = reference::Row(r);
        ASSERT_EQ(std::string(room.data(), WriteContactCsvRow(room.data(), r) - room.data()), row);
        ASSERT_LE(row.size() + 8, kContactCsvRowRoom);
        std::string appended = "before";
        AppendContactCsvRow(appended, r);
        ASSERT_EQ(appended, "before" + row);
    }
}

// Many more lines than are held in memory, of every length (empty, line feeds and NULs in
// them, one larger than the file is read at a time): all come back, in order, whole.
TEST(NoteListTest, GivesBackEveryLineInOrderPastWhatItHolds) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60000; ++i)
        lines.push_back(i % 1000 == 7
                            ? std::string()
                            : "line " + std::to_string(i) + " \n\r" + std::string(i % 61, 'x'));
    lines.emplace_back("a\0b", 3);
    lines.push_back(std::string(3u << 20, 'L'));
    for (int i = 0; i < 20000; ++i)
        lines.push_back("after " + std::to_string(i));
    NoteList list;
    for (const std::string& line : lines)
        list.push_back(line);
    EXPECT_EQ(list.size(), lines.size());
    std::size_t at = 0;
    bool same = true;
    list.ForEach([&](const std::string& line) {
        same = same && at < lines.size() && line == lines[at];
        ++at;
    });
    EXPECT_TRUE(same);
    EXPECT_EQ(at, lines.size());
    // Twice: giving the lines back does not use them up.
    at = 0;
    list.ForEach([&](const std::string&) { ++at; });
    EXPECT_EQ(at, lines.size());
}

} // namespace

} // namespace addressbook::exchangetest
