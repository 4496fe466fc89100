// contact_file_tests.cpp: the contact file: what small files load to, the exact bytes the
// two writers produce, and the old file surviving failed writes byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "addressbook.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "scratch.h"

namespace addressbook {

namespace {

// ---- Helpers ------------------------------------------------------------------------------------
// One line as the program appends it: nine quoted values, CR LF.
std::string QuotedLine(const FileOrderValues& v) {
    std::string line;
    for (std::size_t i = 0; i < v.size(); ++i)
        line += (i ? ",\"" : "\"") + v[i] + "\"";
    return line + "\r\n";
}

// One line as SaveContacts writes it: every value padded with blanks to its field's width
// (values already longer stay whole, as a hand-made file may have them).
std::string SavedLine(const FileOrderValues& v) {
    constexpr std::size_t kWidths[9] = {15, 20, 2, 20, 50, 50, 20, 25, 70}; // file order
    std::string line;
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string value = v[i];
        if (value.size() < kWidths[i]) value.resize(kWidths[i], ' ');
        line += (i ? ",\"" : "\"") + value + "\"";
    }
    return line + "\r\n";
}

const FileOrderValues kAnn = {"Ann",   "Lee",      "A",    "555-0101",       "1 High St",
                              "Leeds", "555-0199", "Acme", "ann@example.com"};
const FileOrderValues kBob = {"Bob", "Roe", "", "555-0102", "", "", "", "Roe, Doe and Co", ""};

// values with the one at index i replaced.
FileOrderValues Replaced(FileOrderValues values, std::size_t i, const std::string& value) {
    values[i] = value;
    return values;
}

using testsupport::ReadFileBytes;

using testsupport::DirectoryEntries;
using testsupport::WriteTestFile;

// Each test works in a fresh temporary directory holding (or not) abook.csv.
class ContactFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Contacts.clear();
        ContactCount = 0;
    }
    // Counts and loads the file as the program's start does.
    FileStatus CountAndLoad() {
        int count = -1;
        FileStatus status = CountContacts(count, path);
        if (!status.ok()) return status;
        ContactCount = count;
        return LoadContacts(count, path);
    }
    testsupport::ScratchDirectory scratch{"contact_file_test"};
    const std::string dir = scratch.Path();
    std::string path = scratch.File("abook.csv"); // a test may point it at a link
};

// ---- Reading: small files and the records they load to ---------------------------------------
struct LoadCase {
    const char* name;
    std::string file;
    std::vector<FileOrderValues> records; // empty with an error
    const char* error = "";
};

std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
    return os << c.name;
}

const std::string kNul(1, '\0');

const LoadCase kLoadCases[] = {
    {"empty file", "", {}},
    {"two appended lines", QuotedLine(kAnn) + QuotedLine(kBob), {kAnn, kBob}},
    {"byte 26 after the last line", QuotedLine(kAnn) + "\x1a", {kAnn}},
    {"bytes after byte 26 never read", QuotedLine(kAnn) + "\x1a\"x\",\r\n\r\n", {kAnn}},
    {"byte 26 inside a record",
     QuotedLine(kAnn) + "\"Bob\",\x1a" + QuotedLine(kBob),
     {kAnn},
     "Input past end of file"},
    {"extra empty line", QuotedLine(kAnn) + "\r\n", {kAnn}, "Input past end of file"},
    {"a lone empty line", "\r\n", {}, "Input past end of file"},
    {"blanks only", "   ", {}, "Input past end of file"},
    {"eight items", R"("a","b","c","d","e","f","g","h")", {}, "Input past end of file"},
    {"no line end after the last record",
     QuotedLine(kBob) + R"("a","b","c","d","e","f","g","h","i")",
     {kBob, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}}},
    {"comma, CR and LF inside quotes",
     "\"A,\r\nB\",\"\",\"\",\"\",\"\",\"\",\"\",\"x, y\",\"\"\r\n",
     {{"A,\r\nB", "", "", "", "", "", "", "x, y", ""}}},
    {"quoted blanks kept",
     R"("  Ann  ","","","","","","","","")",
     {{"  Ann  ", "", "", "", "", "", "", "", ""}}},
    {"unquoted blanks trimmed", "  Ann  ,,,,,,,,\r\n", {{"Ann", "", "", "", "", "", "", "", ""}}},
    {"unquoted hand-made file",
     "Ann,Lee,A,555-0101,1 High St,Leeds,555-0199,Acme,ann@example.com\r\n"
     "Bob , Roe ,,555-0102,,,,Roe and Co,\r\n",
     {kAnn, {"Bob", "Roe", "", "555-0102", "", "", "", "Roe and Co", ""}}},
    {"unquoted items, leading tabs and LFs removed, inner ones kept",
     "\t Ann\tB ,\n\nLee,\t,,,,,,x\t \r\n",
     {{"Ann\tB", "Lee", "", "", "", "", "", "", "x\t"}}},
    {"NUL dropped in quoted and unquoted items",
     "\"A" + kNul + "nn\",L" + kNul + "ee," + kNul + "A,,,,,,\r\n",
     {{"Ann", "Lee", "A", "", "", "", "", "", ""}}},
    {"NUL does not count towards the width",
     "\"" + std::string(20, '\0') + "Ann\",,,,,,,,\r\n",
     {{"Ann", "", "", "", "", "", "", "", ""}}},
    {"LF inside an unquoted item dropped",
     "An\nn,L\n\ree,,,,,,,\r\n",
     {{"Ann", "Lee", "", "", "", "", "", "", ""}}},
    {"CR after dropped LF dropped, the next CR ends the item",
     "a\n\r\rb,c,d,e,f,g,h,i\r\n",
     {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}}},
    {"LF-only line ends",
     "a,b,c,d,e,f,g,h,i\nj,k,l,m,n,o,p,q,r\n",
     {{"a", "b", "c", "d", "e", "f", "g", "h", "ij"}},
     "Input past end of file"},
    {"LF after a closing quote begins the next item",
     "\"a\",b,c,d,e,f,g,h,\"i\"\n\"j\",k,l,m,n,o,p,q,r\r\n",
     {{"a", "b", "c", "d", "e", "f", "g", "h", "i"},
      {"\"j\"", "k", "l", "m", "n", "o", "p", "q", "r"}}},
    {"text after a closing quote begins the next item",
     "\"Ann\"Lee,A,,,,,,\r\n",
     {{"Ann", "Lee", "A", "", "", "", "", "", ""}}},
    {"blanks after a closing quote skipped",
     "\"Ann\"   ,   \"Lee\"  \r\n,,,,,,\r\n",
     {{"Ann", "Lee", "", "", "", "", "", "", ""}}},
    {"blanks then CR after a closing quote end the item",
     "\"a\"  ,\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\",\"i\"   \r\n",
     {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}}},
    {"CR without LF ends an item",
     "a\rb\rc\rd\re\rf\rg\rh\ri\r",
     {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}}},
    {"quoted item running to the end of data",
     R"("a","b","c","d","e","f","g","h","i, j)",
     {{"a", "b", "c", "d", "e", "f", "g", "h", "i, j"}}},
    {"values cut at the field widths",
     QuotedLine({"Bartholomew-Smyth", "L", "XYZ", "", "", "", "", "", std::string(80, 'e')}),
     {{"Bartholomew-Smy", "L", "XY", "", "", "", "", "", std::string(70, 'e')}}},
    {"two-character initial from a file",
     QuotedLine({"a", "b", "JR", "", "", "", "", "", ""}),
     {{"a", "b", "JR", "", "", "", "", "", ""}}},
    {"quote inside an unquoted value kept",
     "Ann\"e,Lee,,,,,,,\r\n",
     {{"Ann\"e", "Lee", "", "", "", "", "", "", ""}}},
    // Lines at full width, as saved, with bytes after them: values of exactly their field's
    // width and values near it, read the same as any other (after a first line, so that they
    // are not the first bytes read).
    {"full-width lines", SavedLine(kAnn) + SavedLine(kBob) + SavedLine(kAnn), {kAnn, kBob, kAnn}},
    {"NUL inside a value of exactly its width",
     SavedLine(kAnn) +
         SavedLine({"ABCDEFGHIJKLM" + kNul + "N", "Lee", "A", "", "", "", "", "", ""}) +
         SavedLine(kBob),
     {kAnn, {"ABCDEFGHIJKLMN", "Lee", "A", "", "", "", "", "", ""}, kBob}},
    {"NUL making a value one longer than its width",
     SavedLine(kAnn) +
         SavedLine({"ABCDEFGHIJKLMN" + kNul + "O", "Lee", "A", "", "", "", "", "", ""}) +
         SavedLine(kBob),
     {kAnn, {"ABCDEFGHIJKLMNO", "Lee", "A", "", "", "", "", "", ""}, kBob}},
    {"NUL past the width ignored",
     SavedLine(kAnn) + SavedLine({"ABCDEFGHIJKLMNOP" + kNul, "Lee", "A", "", "", "", "", "", ""}) +
         SavedLine(kBob),
     {kAnn, {"ABCDEFGHIJKLMNO", "Lee", "A", "", "", "", "", "", ""}, kBob}},
    {"NULs in one line, none in the next",
     SavedLine(kAnn) +
         SavedLine({"A" + kNul + "nn", "L" + kNul + kNul + "ee", "", "", "", "", "", "", ""}) +
         SavedLine(kBob) + SavedLine(kAnn),
     {kAnn, {"Ann", "Lee", "", "", "", "", "", "", ""}, kBob, kAnn}},
    {"values one shorter and one longer than their width",
     SavedLine(kAnn) +
         SavedLine({std::string(14, 'f'), std::string(21, 'l'), "JRX", std::string(19, 'h'), "", "",
                    "", std::string(26, 'e'), std::string(69, 'm')}) +
         SavedLine(kBob),
     {kAnn,
      {std::string(14, 'f'), std::string(20, 'l'), "JR", std::string(19, 'h'), "", "", "",
       std::string(25, 'e'), std::string(69, 'm')},
      kBob}},
    {"full-width value, blanks, then the comma",
     SavedLine(kAnn) + "\"Ann            \"  ," + SavedLine(kBob).substr(18) + SavedLine(kBob),
     {kAnn, Replaced(kBob, 0, "Ann"), kBob}},
    {"full-width value, then a CR alone",
     SavedLine(kAnn) + SavedLine(kBob).substr(0, SavedLine(kBob).size() - 2) + "\r" +
         SavedLine(kAnn),
     {kAnn, kBob, kAnn}},
    {"full-width value, then the next item's quote",
     SavedLine(kAnn) + "\"Ann            \"\"Lee                 \"" + SavedLine(kBob).substr(40) +
         SavedLine(kBob),
     {kAnn, Replaced(Replaced(kBob, 0, "Ann"), 1, "Lee"), kBob}},
};

class LoadTest : public ContactFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, CountsAndLoads) {
    const LoadCase& c = GetParam();
    WriteTestFile(path, c.file);
    int count = -1;
    const FileStatus counted = CountContacts(count, path);
    EXPECT_EQ(counted.error, c.error);
    int inMemory = -1;
    EXPECT_EQ(CountRecordsInData(c.file, inMemory).error, c.error);
    if (!counted.ok()) {
        // The records before the damage still load one by one.
        ASSERT_TRUE(LoadContacts(static_cast<int>(c.records.size()), path).ok());
    } else {
        EXPECT_EQ(count, static_cast<int>(c.records.size()));
        EXPECT_EQ(inMemory, count);
        ASSERT_TRUE(LoadContacts(count, path).ok());
    }
    ASSERT_EQ(Contacts.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i)
        EXPECT_EQ(Contacts[i], RecordFromFileOrder(c.records[i])) << i;
    for (const ContactRecord& r : Contacts) {
        EXPECT_EQ(r.FirstName.view().size(), kFirstNameWidth);
        EXPECT_EQ(r.Email.view().size(), kEmailWidth);
    }
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, LoadTest, ::testing::ValuesIn(kLoadCases));

// A file this process holds the lock on is read in chunks (else it is read whole); wherever a
// chunk ends inside an item, the file reads exactly as the same bytes in memory do, both ways.
// A filler record moves the tricky bytes across the boundary one position at a time.
struct LockedWhile {
    LockedWhile(bool locked, const std::string& path) {
        if (locked) {
            EXPECT_TRUE(addressbook::LockContactFile(fileio::LockWait::Refuse, path).ok());
        }
    }
    ~LockedWhile() { addressbook::UnlockContactFile(); }
};

TEST_F(ContactFileTest, ItemsAcrossReadChunksReadAsInMemory) {
    using namespace std::string_literals;
    const std::string tricky =
        "\"a b\"  ,  c\t d ,\"e\0f\"g,h\n\ri\n,\0j\r\n,\"k\r\nl\",m \r\"n\"\r\n"
        "\"o\",p,q,r,s,t,u,\"v\"   \r\n"s;
    for (const bool locked : {false, true})
        for (const std::string& ending : {std::string(), std::string("\x1a\"x\"\r\n")}) {
            for (std::size_t shift = 0; shift <= tricky.size() + ending.size(); ++shift) {
                const std::size_t fillerSize = kReadChunkSize - shift;
                const std::string filler =
                    "\"" + std::string(fillerSize - 12, 'x') + "\",,,,,,,,\r\n";
                ASSERT_EQ(filler.size(), fillerSize);
                const std::string data = filler + tricky + ending;
                WriteTestFile(path, data);
                const LockedWhile lock(locked, path);
                int expected = -1;
                ASSERT_TRUE(CountRecordsInData(data, expected).ok());
                ASSERT_EQ(expected, 3);
                int count = -1;
                ASSERT_TRUE(CountContacts(count, path).ok()) << shift;
                ASSERT_EQ(count, expected) << shift;
                const int records = expected;
                std::vector<ContactRecord> inMemory;
                ASSERT_TRUE(ReadRecordsFromData(data, records, inMemory).ok()) << shift;
                ASSERT_TRUE(LoadContacts(records, path).ok()) << shift;
                ASSERT_EQ(Contacts.size(), inMemory.size());
                for (std::size_t i = 0; i < inMemory.size(); ++i)
                    ASSERT_EQ(Contacts[i], inMemory[i]) << shift;
            }
        }
}

// The same, with a full chunk after the tricky bytes: the window is then refilled over
// every byte of the one before, so no value may still be looked at in the old one.
TEST_F(ContactFileTest, ItemsAcrossFullReadChunksReadAsInMemory) {
    using namespace std::string_literals;
    const std::string tricky =
        "\"a b\"  ,  c\t d ,\"e\0f\"g,h\n\ri\n,\0j\r\n,\"k\r\nl\",m \r\"n\"\r\n"
        "\"o\",p,q,r,s,t,u,\"v\"   \r\n\"w\" ,x,\"y\"\r\n,,,,,\r\n"s;
    const std::string trailer = SavedLine(kAnn);
    std::string after;
    while (after.size() <= 2 * kReadChunkSize)
        after += trailer;
    const int records = 4 + static_cast<int>(after.size() / trailer.size());
    for (const bool locked : {false, true})
        for (std::size_t shift = 0; shift <= tricky.size(); ++shift) {
            const std::size_t fillerSize = kReadChunkSize - shift;
            const std::string filler = "\"" + std::string(fillerSize - 12, 'z') + "\",,,,,,,,\r\n";
            const std::string data = filler + tricky + after;
            WriteTestFile(path, data);
            const LockedWhile lock(locked, path);
            int count = -1;
            ASSERT_TRUE(CountContacts(count, path).ok()) << shift;
            ASSERT_EQ(count, records) << shift;
            std::vector<ContactRecord> inMemory;
            ASSERT_TRUE(ReadRecordsFromData(data, records, inMemory).ok()) << shift;
            ASSERT_TRUE(LoadContacts(records, path).ok()) << shift;
            ASSERT_EQ(Contacts.size(), inMemory.size());
            for (std::size_t i = 0; i < 5; ++i)
                ASSERT_EQ(Contacts[i], inMemory[i]) << shift << " " << i;
        }
}

// A reload reuses the list's records: whatever they held before, they come out as read.
TEST_F(ContactFileTest, ReloadOverOldRecordsLeavesNothingBehind) {
    ContactRecord odd;
    odd.FirstName = "a much longer first name than fifteen";
    odd.Email = "short";
    Contacts = {RecordFromFileOrder(kAnn), odd, RecordFromFileOrder(kAnn),
                RecordFromFileOrder(kAnn)};
    WriteTestFile(path, QuotedLine(kBob) + QuotedLine({"", "", "", "", "", "", "", "", ""}));
    ASSERT_TRUE(LoadContacts(2, path).ok());
    ASSERT_EQ(Contacts.size(), 2u);
    EXPECT_EQ(Contacts[0], RecordFromFileOrder(kBob));
    EXPECT_EQ(Contacts[1], BlankRecord());
}

TEST_F(ContactFileTest, LoadReadsOnlyTheRecordsAskedFor) {
    WriteTestFile(path, QuotedLine(kAnn) + QuotedLine(kBob) + "garbage");
    ASSERT_TRUE(LoadContacts(2, path).ok());
    ASSERT_EQ(Contacts.size(), 2u);
    EXPECT_EQ(Contacts[1], RecordFromFileOrder(kBob));
    EXPECT_EQ(LoadContacts(4, path).error, "Input past end of file");
}

TEST_F(ContactFileTest, LoadReplacesTheWholeList) {
    Contacts.assign(5, BlankRecord());
    WriteTestFile(path, QuotedLine(kBob));
    ASSERT_TRUE(LoadContacts(1, path).ok());
    ASSERT_EQ(Contacts.size(), 1u);
    EXPECT_EQ(Contacts[0], RecordFromFileOrder(kBob));
}

// The width rule on a field of Width: over an old value, on a fresh field, and from a part
// of the field's own text. A field holds exactly its width, nothing beside it.
template <std::size_t Width> void ExpectWidthRule(const char* value, const char* expected) {
    static_assert(sizeof(FixedText<Width>) == Width);
    FixedText<Width> field("previous value, rather long, forty-four chars");
    field = value;
    EXPECT_EQ(field.view(), expected) << value;
    const FixedText<Width> fresh(value);
    EXPECT_EQ(fresh.str(), expected) << value;
    EXPECT_EQ(fresh, field);
    field = std::string(value);
    EXPECT_EQ(field.view(), expected) << value;
    field = field.view().substr(1);
    EXPECT_EQ(field.str(), std::string(expected).substr(1) + " ") << value;
}

TEST(FixedTextTest, PadsCutsAndKeepsExactWidth) {
    const struct {
        const char* value;
        std::size_t width;
        const char* expected;
    } cases[] = {
        // value                  width  expected
        {"", 2, "  "},
        {"A", 2, "A "},
        {"Ann", 15, "Ann            "},
        {"Bartholomew-Smyth", 15, "Bartholomew-Smy"},
        {"exactly twenty chars", 20, "exactly twenty chars"},
    };
    for (const auto& c : cases) {
        switch (c.width) {
        case 2:
            ExpectWidthRule<2>(c.value, c.expected);
            break;
        case 15:
            ExpectWidthRule<15>(c.value, c.expected);
            break;
        case 20:
            ExpectWidthRule<20>(c.value, c.expected);
            break;
        default:
            ADD_FAILURE() << "no width " << c.width;
        }
    }
    const ContactRecord blank = BlankRecord();
    EXPECT_EQ(blank.Email.view(), std::string(70, ' '));
    EXPECT_EQ(blank.MiddleInitial.view(), "  ");
    EXPECT_EQ(sizeof(ContactRecord), 272u);
}

// ---- Writing ------------------------------------------------------------------------------------
TEST_F(ContactFileTest, SaveWritesEveryFieldAtFullWidth) {
    Contacts = {RecordFromFileOrder(kAnn),
                RecordFromFileOrder({"", "", "", "", "", "", "", "", ""})};
    ASSERT_TRUE(SaveContacts(path).ok());
    const std::string expected =
        "\"Ann            \",\"Lee                 \",\"A \",\"555-0101            \","
        "\"1 High St                                         \","
        "\"Leeds                                             \",\"555-0199            \","
        "\"Acme                     \","
        "\"ann@example.com                                                       \"\r\n"
        "\"               \",\"                    \",\"  \",\"                    \","
        "\"                                                  \","
        "\"                                                  \",\"                    \","
        "\"                         \","
        "\"                                                                      \"\r\n";
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
}

TEST_F(ContactFileTest, AppendWritesTheValuesAsGiven) {
    ASSERT_TRUE(AppendContact(kAnn, path).ok()); // a missing file is created
    ASSERT_TRUE(AppendContact(kBob, path).ok());
    EXPECT_EQ(ReadFileBytes(path),
              "\"Ann\",\"Lee\",\"A\",\"555-0101\",\"1 High St\",\"Leeds\",\"555-0199\",\"Acme\","
              "\"ann@example.com\"\r\n"
              "\"Bob\",\"Roe\",\"\",\"555-0102\",\"\",\"\",\"\",\"Roe, Doe and Co\",\"\"\r\n");
    ASSERT_TRUE(CountAndLoad().ok());
    ASSERT_EQ(ContactCount, 2);
    EXPECT_EQ(Contacts[1], RecordFromFileOrder(kBob));
}

TEST_F(ContactFileTest, AppendReplacesByte26AndWhatFollowsIt) {
    const struct {
        const char* name;
        std::string tail; // after the first line
    } cases[] = {
        {"byte 26 at the end", "\x1a"},
        {"byte 26 and junk after it", "\x1a junk\r\n\"x\","},
        {"two bytes 26", "\x1a\x1a"},
        {"byte 26 and more after it than the new line", "\x1a" + std::string(120, 'j')},
        // Far from the end: what follows would read as contacts if it stayed behind the line.
        {"byte 26 with 1,000 bytes of lines after it",
         "\x1a" + std::string(1000 - 2 * QuotedLine(kAnn).size(), 'j') + QuotedLine(kAnn) +
             QuotedLine(kAnn)},
        {"byte 26 far from the end, another near it",
         "\x1a" + std::string(600, 'j') + "\x1a" + std::string(10, 'j')},
    };
    for (const auto& c : cases) {
        WriteTestFile(path, QuotedLine(kAnn) + c.tail);
        ASSERT_TRUE(AppendContact(kBob, path).ok()) << c.name;
        EXPECT_EQ(ReadFileBytes(path), QuotedLine(kAnn) + QuotedLine(kBob)) << c.name;
        ASSERT_TRUE(CountAndLoad().ok()) << c.name;
        EXPECT_EQ(ContactCount, 2) << c.name;
    }
}

// A hand-made file may end inside its last item. The appended line must still start an item
// of its own: else it runs on into that item and the file never loads again. Files that end
// between items get the line exactly as it is.
TEST_F(ContactFileTest, AppendAfterADataEndInsideAnItemStartsItsOwnLine) {
    const std::string unquoted = "Ann,Lee,A,555-0101,1 High St,Leeds,555-0199,Acme,ann@example.com";
    const std::string quoted = QuotedLine(kAnn).substr(0, QuotedLine(kAnn).size() - 2);
    const struct {
        const char* name;
        std::string file;
        std::string lead; // what the append writes before the line
    } cases[] = {
        {"ends with CR LF", QuotedLine(kAnn), ""},
        {"quoted, no CR LF", quoted, ""},
        {"quoted, blanks after the last quote", quoted + "   ", ""},
        {"unquoted, ends with CR alone", unquoted + "\r", ""},
        {"unquoted, no CR LF", unquoted, " \r\n"},
        {"unquoted, ends with LF", unquoted + "\n", " \r\n"},
        {"unquoted, ends with LF CR", unquoted + "\n\r", " \r\n"},
        {"unquoted, ends with a NUL after LF", unquoted + "\n" + std::string(1, '\0'), " \r\n"},
        {"last value opened with a quote but never closed", quoted.substr(0, quoted.size() - 1),
         "\"\r\n"},
        {"unquoted, no CR LF, byte 26 after the data", unquoted + "\x1a\r\n", " \r\n"},
    };
    for (const auto& c : cases) {
        WriteTestFile(path, c.file);
        ASSERT_TRUE(CountAndLoad().ok()) << c.name;
        ASSERT_EQ(ContactCount, 1) << c.name;
        const ContactRecord before = Contacts[0];
        ASSERT_TRUE(AppendContact(kBob, path).ok()) << c.name;
        const std::string data = c.file.substr(0, c.file.find('\x1a'));
        EXPECT_EQ(ReadFileBytes(path), data + c.lead + QuotedLine(kBob)) << c.name;
        ASSERT_TRUE(CountAndLoad().ok()) << c.name;
        ASSERT_EQ(ContactCount, 2) << c.name;
        EXPECT_EQ(Contacts[0], before) << c.name;
        EXPECT_EQ(Contacts[1], RecordFromFileOrder(kBob)) << c.name;
    }
}

// How the data ends, as the reader tells it: the append's lead-in follows from it.
TEST(DataEndTest, TellsHowTheLastItemEnds) {
    using namespace std::string_literals;
    const struct {
        std::string data;
        DataEnd end;
        const char* lead;
    } cases[] = {
        // data, how it ends, what an append writes first
        {"", DataEnd::Closed, ""},
        {"a,b\r\n", DataEnd::Closed, ""},
        {"a,b\r", DataEnd::Closed, ""},
        {"a,", DataEnd::Closed, ""},
        {"\"a\"", DataEnd::Closed, ""},
        {"\"a\"   ", DataEnd::Closed, ""},
        {"\"a\"x", DataEnd::OpenUnquoted, " \r\n"},
        {"a,\"b", DataEnd::OpenQuoted, "\"\r\n"},
        {"a,\"b\r\n,c", DataEnd::OpenQuoted, "\"\r\n"},
        {"a,b", DataEnd::OpenUnquoted, " \r\n"},
        {"a,b\n", DataEnd::OpenUnquoted, " \r\n"},
        {"a,b\n\r", DataEnd::OpenUnquoted, " \r\n"},
        {"a,b\n\0"s, DataEnd::OpenUnquoted, " \r\n"},
        {"a,b\x1a\r\n", DataEnd::OpenUnquoted, " \r\n"},
        {"a,\"b\x1a\"\r\n", DataEnd::OpenQuoted, "\"\r\n"},
        {"\x1a\"b", DataEnd::Closed, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataEndOf(c.data), c.end) << ::testing::PrintToString(c.data);
        EXPECT_EQ(AppendLeadIn(c.end), c.lead) << c.end;
    }
}

TEST_F(ContactFileTest, LongFirstNameAppendedWholeReadAs15SavedAs15) {
    const FileOrderValues values = {"Maximilianus-Karl", "Ng", "", "", "", "", "", "", ""};
    ASSERT_EQ(values[0].size(), 17u);
    FileOrderValues eighteen = values;
    eighteen[0] += "s";
    ASSERT_TRUE(AppendContact(eighteen, path).ok());
    EXPECT_NE(ReadFileBytes(path).find("\"Maximilianus-Karls\""), std::string::npos);
    ASSERT_TRUE(CountAndLoad().ok());
    ASSERT_EQ(ContactCount, 1);
    EXPECT_EQ(Contacts[0].FirstName.view(), "Maximilianus-Ka");
    ASSERT_TRUE(SaveContacts(path).ok());
    const std::string saved = ReadFileBytes(path);
    EXPECT_EQ(saved.substr(0, 18), "\"Maximilianus-Ka\",");
    EXPECT_EQ(saved.find("Karl"), std::string::npos);
}

TEST_F(ContactFileTest, SavedAndAppendedRecordsLoadIdentical) {
    const FileOrderValues samples[] = {kAnn,
                                       kBob,
                                       {"  padded ", "x", "", "", "", "", "", "", " trailing  "},
                                       {std::string(30, 'f'), "", "Q", "", "", "", "", "", ""}};
    for (const FileOrderValues& v : samples) {
        ASSERT_TRUE(AppendContact(v, path).ok());
    }
    ASSERT_TRUE(CountAndLoad().ok());
    const std::vector<ContactRecord> appended = Contacts;
    ASSERT_EQ(appended.size(), std::size(samples));
    ASSERT_TRUE(SaveContacts(path).ok());
    ASSERT_TRUE(CountAndLoad().ok());
    ASSERT_EQ(Contacts.size(), appended.size());
    for (std::size_t i = 0; i < appended.size(); ++i) {
        EXPECT_EQ(Contacts[i], appended[i]) << i;
        EXPECT_EQ(Contacts[i], RecordFromFileOrder(samples[i])) << i;
    }
}

TEST_F(ContactFileTest, BytesTheFormatCannotCarryAreLeftOut) {
    // A hand-made unquoted value may hold a quote; the save writes it without, padded.
    WriteTestFile(path, "Ann\"e,Lee,,,,,,\"Acme\",\r\n");
    ASSERT_TRUE(CountAndLoad().ok());
    ASSERT_EQ(Contacts[0].FirstName.view(), "Ann\"e          ");
    ASSERT_TRUE(SaveContacts(path).ok());
    EXPECT_EQ(ReadFileBytes(path).substr(0, 18), "\"Anne           \",");
    ASSERT_TRUE(CountAndLoad().ok());
    EXPECT_EQ(Contacts[0], RecordFromFileOrder({"Anne", "Lee", "", "", "", "", "", "Acme", ""}));

    // A byte 26 in memory would end the data and hide every later contact.
    Contacts = {RecordFromFileOrder({"Z\x1az", "", "", "", "", "", "", "", ""}),
                RecordFromFileOrder(kBob)};
    ASSERT_TRUE(SaveContacts(path).ok());
    ASSERT_TRUE(CountAndLoad().ok());
    ASSERT_EQ(ContactCount, 2);
    EXPECT_EQ(Contacts[0].FirstName.view(), "Zz             ");

    FileOrderValues quoted = kAnn;
    quoted[0] = "\"Ann\"";
    quoted[7] = "Ac\"me";
    ASSERT_TRUE(AppendContact(quoted, path).ok());
    ASSERT_TRUE(CountAndLoad().ok());
    ASSERT_EQ(ContactCount, 3);
    EXPECT_EQ(Contacts[2], RecordFromFileOrder(kAnn));
}

TEST_F(ContactFileTest, SaveKeepsTheOldFilesPermissions) {
    WriteTestFile(path, QuotedLine(kAnn));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    Contacts = {RecordFromFileOrder(kBob)};
    ASSERT_TRUE(SaveContacts(path).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
}

// A symbolic link in the file's place stays a link: the file it leads to gets the records,
// keeps its permissions, and no new file is left beside either of them.
TEST_F(ContactFileTest, SaveThroughASymbolicLinkRewritesWhatItLeadsTo) {
    const struct {
        const char* name;
        // name in the case's directory, contents
        std::vector<std::pair<std::string, std::string>> links;
        std::string target; // the file at the end, from there
        bool targetExists;
    } cases[] = {
        {"relative link beside it", {{"abook.csv", "real.csv"}}, "real.csv", true},
        {"relative link into a subdirectory",
         {{"abook.csv", "sub/real.csv"}},
         "sub/real.csv",
         true},
        {"absolute link", {{"abook.csv", "@/sub/real.csv"}}, "sub/real.csv", true},
        {"link to a link",
         {{"abook.csv", "mid.csv"}, {"mid.csv", "sub/real.csv"}},
         "sub/real.csv",
         true},
        {"link whose file is missing", {{"abook.csv", "sub/real.csv"}}, "sub/real.csv", false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string here = dir + "/case" + std::to_string(number++);
        ASSERT_EQ(::mkdir(here.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((here + "/sub").c_str(), 0755), 0);
        const std::string target = here + "/" + c.target;
        if (c.targetExists) {
            WriteTestFile(target, QuotedLine(kAnn));
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        for (const auto& [name, contents] : c.links) {
            const std::string to = contents[0] == '@' ? here + contents.substr(1) : contents;
            ASSERT_EQ(::symlink(to.c_str(), (here + "/" + name).c_str()), 0);
        }
        const std::string link = here + "/abook.csv";
        const std::vector<std::string> hereBefore = DirectoryEntries(here);
        const std::vector<std::string> subBefore = DirectoryEntries(here + "/sub");

        Contacts = {RecordFromFileOrder(kBob), RecordFromFileOrder(kAnn)};
        ASSERT_TRUE(SaveContacts(link).ok());
        struct stat st;
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_EQ(ReadFileBytes(target), SavedLine(kBob) + SavedLine(kAnn));
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (c.targetExists) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        const std::vector<std::string> subAfter =
            c.targetExists ? subBefore : std::vector<std::string>{"real.csv"};
        EXPECT_EQ(DirectoryEntries(here), hereBefore);
        EXPECT_EQ(DirectoryEntries(here + "/sub"), subAfter);

        path = link;
        ASSERT_TRUE(CountAndLoad().ok());
        ASSERT_EQ(ContactCount, 2);
        EXPECT_EQ(Contacts[0], RecordFromFileOrder(kBob));
    }
}

TEST_F(ContactFileTest, SaveOfAnEmptyListEmptiesTheFile) {
    WriteTestFile(path, QuotedLine(kAnn));
    Contacts.clear();
    ASSERT_TRUE(SaveContacts(path).ok());
    EXPECT_EQ(ReadFileBytes(path), "");
}

// ---- Failures as messages -----------------------------------------------------------------------
TEST_F(ContactFileTest, MissingFileOrDirectoryAndDirectoryInsteadOfFile) {
    int count = 0;
    EXPECT_EQ(CountContacts(count, path).error, "File not found");
    EXPECT_EQ(LoadContacts(1, path).error, "File not found");
    const std::string noDir = dir + "/missing/abook.csv";
    EXPECT_EQ(CountContacts(count, noDir).error, "Path not found");
    EXPECT_EQ(AppendContact(kAnn, noDir).error, "Path not found");
    Contacts = {RecordFromFileOrder(kAnn)};
    EXPECT_EQ(SaveContacts(noDir).error, "Path not found");

    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(CountContacts(count, path).error, "Path/File access error");
    EXPECT_EQ(AppendContact(kAnn, path).error, "Path/File access error");
    EXPECT_EQ(SaveContacts(path).error, "Path/File access error");
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
    EXPECT_EQ(DirectoryEntries(path), std::vector<std::string>{});
}

TEST_F(ContactFileTest, PipeOrDeviceInPlaceOfTheFileIsRefusedWithoutWaiting) {
    // A pipe with no writer would block an open; a device could feed bytes without end.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    int count = 0;
    EXPECT_EQ(CountContacts(count, path).error, "Path/File access error");
    EXPECT_EQ(LoadContacts(1, path).error, "Path/File access error");
    EXPECT_EQ(AppendContact(kAnn, path).error, "Path/File access error");
    Contacts = {RecordFromFileOrder(kAnn)};
    EXPECT_EQ(SaveContacts(path).error, "Path/File access error");
    EXPECT_EQ(CountContacts(count, "/dev/zero").error, "Path/File access error");
}

// What the writers and the reader say about a read-only file, a read-only file in a read-only
// directory and an unreadable file, one message per step; the file must come through
// unchanged. (A writable file in a read-only directory is saved in place: see
// contact_file_sharing_tests.cpp.)
std::string TryReadOnlyCases(const std::string& dir, const std::string& path) {
    const std::string old = ReadFileBytes(path);
    std::string report;
    auto note = [&](const FileStatus& status) { report += status.error + "|"; };
    Contacts = {RecordFromFileOrder(kBob)};
    ::chmod(path.c_str(), 0444);
    note(SaveContacts(path));
    note(AppendContact(kBob, path));
    ::chmod(dir.c_str(), 0555);
    note(SaveContacts(path));
    ::chmod(dir.c_str(), 0755);
    ::chmod(path.c_str(), 0);
    int count = 0;
    note(CountContacts(count, path));
    ::chmod(path.c_str(), 0644);
    if (ReadFileBytes(path) != old) report += "file changed|";
    if (DirectoryEntries(dir) != std::vector<std::string>{"abook.csv"}) report += "stray file|";
    return report;
}

TEST_F(ContactFileTest, ReadOnlyFileAndDirectoryRefuseWrites) {
    WriteTestFile(path, QuotedLine(kAnn));
    std::string report;
    if (::geteuid() != 0) {
        report = TryReadOnlyCases(dir, path);
    } else {
        // Permissions do not stop the superuser: a child gives its rights up to run the cases.
        constexpr uid_t kNobody = testsupport::kUnprivilegedUser;
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
            if (!testsupport::GiveUpRoot()) return 100;
            text = TryReadOnlyCases(dir, path);
            return 0;
        });
        ASSERT_EQ(child.status, 0);
        report = child.text;
    }
    EXPECT_EQ(report, "Permission denied|Permission denied|Permission denied|Permission denied|");
}

// ---- Writes that fail part-way ------------------------------------------------------------------
// Runs body in a child whose files may not grow past limit bytes. SIGXFSZ keeps its default
// action: the writers themselves make writes past the limit fail with EFBIG.
// The child sends back body's text; returns the child's exit status, or -1 if it did not exit.
int RunWithFileSizeLimit(std::size_t limit, std::string (*body)(const std::string&),
                         const std::string& path, std::string& report) {
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::SetFileSizeLimit(limit)) return 100;
        text = body(path);
        return 0;
    });
    report = child.text;
    return child.status;
}

std::vector<ContactRecord> ManyRecords(int n) {
    std::vector<ContactRecord> records;
    for (int i = 0; i < n; ++i) {
        FileOrderValues v = kAnn;
        v[0] = "Person" + std::to_string(i);
        records.push_back(RecordFromFileOrder(v));
    }
    return records;
}

std::string SaveMany(const std::string& path) {
    Contacts = ManyRecords(100);
    return SaveContacts(path).error;
}

std::string AppendLong(const std::string& path) {
    FileOrderValues v = kAnn;
    v[8] = std::string(200, 'm');
    return AppendContact(v, path).error;
}

std::string AppendVeryLong(const std::string& path) {
    FileOrderValues v = kAnn;
    v[8] = std::string(1500, 'm');
    return AppendContact(v, path).error;
}

TEST_F(ContactFileTest, FailedSaveLeavesTheOldFileByteIdentical) {
    const std::string old = QuotedLine(kAnn) + QuotedLine(kBob) + "\x1a";
    WriteTestFile(path, old);
    std::string report;
    ASSERT_EQ(RunWithFileSizeLimit(4096, SaveMany, path, report), 0);
    EXPECT_EQ(report, "Disk full");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
}

TEST_F(ContactFileTest, FailedAppendLeavesTheOldFileByteIdentical) {
    const std::string farByte26 = QuotedLine(kAnn) + "\x1a" + std::string(1000, 'j');
    const struct {
        const char* name;
        std::string file;
        std::string (*append)(const std::string&) = AppendLong; // a 300-byte line
        std::size_t limit = 0; // 0: room for a few more bytes than the file holds
    } cases[] = {
        {"append at the end", QuotedLine(kAnn) + QuotedLine(kBob)},
        {"append over byte 26", QuotedLine(kAnn) + "\x1a" + std::string(60, 'j')},
        {"append to an empty file", ""},
        {"append over byte 26 far from the end, the line longer than what follows", farByte26,
         AppendVeryLong},
        // The file is already longer than the limit: the write over the old bytes stops
        // 10 bytes in.
        {"append over byte 26 far from the end, cut off inside the old bytes", farByte26,
         AppendLong, QuotedLine(kAnn).size() + 10},
    };
    for (const auto& c : cases) {
        WriteTestFile(path, c.file);
        std::string report;
        const std::size_t limit = c.limit ? c.limit : c.file.size() + 100;
        ASSERT_EQ(RunWithFileSizeLimit(limit, c.append, path, report), 0) << c.name;
        EXPECT_EQ(report, "Disk full") << c.name;
        EXPECT_EQ(ReadFileBytes(path), c.file) << c.name;
    }
}

// The program's way out: a failed save ends the run through the fatal-error path.
std::string RunSaveProgram(const std::string& path) {
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    display::headless::QueueKey("x");
    const int status = display::RunProgram("addressbook", [&path] {
        Contacts = ManyRecords(100);
        const FileStatus saved = SaveContacts(path);
        if (!saved.ok()) display::FatalError(saved.error);
        return 0;
    });
    std::string text = "status " + std::to_string(status);
    for (const std::string& line : display::headless::ConsoleLines())
        text += "|" + line;
    return text;
}

TEST_F(ContactFileTest, FailedSaveEndsTheProgramWithDiskFull) {
    const std::string old = QuotedLine(kAnn);
    WriteTestFile(path, old);
    std::string report;
    ASSERT_EQ(RunWithFileSizeLimit(2048, RunSaveProgram, path, report), 0);
    EXPECT_EQ(report, "status 1|Disk full|Hit any key to return to system");
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
}

// ---- Files too big for memory, files that never end
// ----------------------------------------------
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef UNDER_ADDRESS_SANITIZER
// Runs the address book in dir in a child whose memory may grow by at most extra bytes: its
// exit status and console lines, or a word on what went wrong.
std::string RunAddressBookWithMemory(const std::string& dir, std::size_t extra) {
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        testsupport::CurrentDirectory here(dir);
        display::headless::Reset();
        display::headless::SetConsoleEcho(false);
        display::headless::QueueKey("x");
        if (!testsupport::LimitAddressSpace(extra)) return 100;
        const int status = display::RunProgram("addressbook", RunAddressBook);
        text = "status " + std::to_string(status);
        for (const std::string& line : display::headless::ConsoleLines())
            text += "|" + line;
        return 0;
    });
    if (child.status != 0) return "child ended with " + std::to_string(child.status);
    return child.text;
}
#endif

// Millions of empty records (a file of commas) make a list larger than the memory the
// process may have: the start ends through the fatal path, the file untouched.
TEST_F(ContactFileTest, OutOfMemoryAtStartEndsWithAMessage) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process itself when memory runs out";
#else
    // 2 M records of nine empty items each: 570 MB as a list, the child may have 256 MB more.
    const std::string commas(9 * (std::size_t{1} << 21), ',');
    WriteTestFile(path, commas);
    EXPECT_EQ(RunAddressBookWithMemory(dir, std::size_t{256} << 20),
              "status 1|Out of memory|Hit any key to return to system");
    EXPECT_TRUE(ReadFileBytes(path) == commas) << "the file changed";
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
#endif
}

// The append looks for the end of the data a chunk at a time: a file far larger than the
// memory the process may have (sparse, so NUL bytes after eight commas: one record whose last
// item is open) still takes its line, and the count after the write reads it the same way.
TEST_F(ContactFileTest, AppendToAFileLargerThanMemoryReadsItInChunks) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process itself when memory runs out";
#else
    constexpr off_t kSize = off_t{384} << 20;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ASSERT_EQ(::pwrite(fd, ",,,,,,,,", 8, 0), 8);
        ::close(fd);
    }
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::LimitAddressSpace(std::size_t{128} << 20)) return 100;
        text = AppendContact(kBob, path).error;
        return 0;
    });
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "");
    const std::string tail = " \r\n" + QuotedLine(kBob);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, kSize + static_cast<off_t>(tail.size()));
    std::string written(tail.size() + 1, 'x');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, written.data(), written.size(), kSize - 1),
              static_cast<ssize_t>(written.size()));
    ::close(fd);
    EXPECT_EQ(written, std::string(1, '\0') + tail);
#endif
}

// A file in /proc tells size 0 and gives bytes all the same, some of them (pagemap) without
// end in practice. A file that gives a byte past its size is refused at once; a reader that
// kept reading would meet the child's alarm.
TEST_F(ContactFileTest, FileGivingMorePastItsSizeIsRefusedAtOnce) {
    for (const char* target : {"/proc/self/pagemap", "/proc/self/cmdline", "/proc/self/status"}) {
        SCOPED_TRACE(target);
        if (::access(target, R_OK) != 0) continue;
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(target, path.c_str()), 0);
        const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
            ::alarm(60);
            int count = -1;
            text = CountContacts(count, path).error;
            text += "|" + std::to_string(count) + "|" + LoadContacts(1, path).error;
            return 0;
        });
        EXPECT_EQ(child.status, 0) << "the reader did not stop";
        EXPECT_EQ(child.text, "Path/File access error|0|Path/File access error");
    }
}

// The append's look for the end of the data reads no further than the size it is given.
TEST_F(ContactFileTest, DataEndIsLookedForWithinTheFilesSize) {
    const std::string data = QuotedLine(kAnn) + "\"Bob";
    const struct {
        std::string file;
        off_t size; // as fstat would tell it
        const char* error;
        off_t at = 0;
        DataEnd how = DataEnd::Closed;
    } cases[] = {
        {data, static_cast<off_t>(data.size()), "", static_cast<off_t>(data.size()),
         DataEnd::OpenQuoted},
        {data, static_cast<off_t>(data.size()) - 1, "Path/File access error"},
        {data, 0, "Path/File access error"},
        {"", 0, "", 0, DataEnd::Closed},
        {data + "\x1a" + "x", static_cast<off_t>(data.size()) + 2, "",
         static_cast<off_t>(data.size()), DataEnd::OpenQuoted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.file) + " size " + std::to_string(c.size));
        WriteTestFile(path, c.file);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        DataEndInFile end;
        EXPECT_EQ(FindDataEnd(fd, c.size, path, end).error, c.error);
        ::close(fd);
        if (*c.error) continue;
        EXPECT_EQ(end.at, c.at);
        EXPECT_EQ(end.how, c.how);
    }
}

// ---- Fuzzer finds -------------------------------------------------------------------------------
// Every input the fuzzer ever crashed on, and the seed corpus, must count and load without
// harm: a file that counts n records loads exactly n, and no more.
TEST(FuzzRegressionTest, CrashersAndCorpusReadSafely) {
    int files = 0;
    for (const char* sub :
         {"/addressbook/contacts/fuzz_crashers", "/addressbook/contacts/fuzz_corpus"}) {
        const std::string dir = std::string(PANELKIT_TEST_SOURCE_DIR) + sub;
        for (const std::string& name : DirectoryEntries(dir)) {
            if (name == "README.txt") continue;
            const std::string data = ReadFileBytes(dir + "/" + name);
            ++files;
            int count = -1;
            const FileStatus counted = CountRecordsInData(data, count);
            // The file's reader reads what the item grammar reads.
            std::vector<ContactRecord> asFile;
            int fileCount = -1;
            EXPECT_EQ(ReadAllRecordsFromData(data, asFile, fileCount).error, counted.error) << name;
            if (!counted.ok()) {
                EXPECT_EQ(counted.error, "Input past end of file") << name;
                continue;
            }
            std::vector<ContactRecord> records;
            EXPECT_TRUE(ReadRecordsFromData(data, count, records).ok()) << name;
            EXPECT_EQ(records.size(), static_cast<std::size_t>(count)) << name;
            EXPECT_EQ(fileCount, count) << name;
            EXPECT_TRUE(asFile == records) << name;
            // A line appended as AppendContact does it is one record more.
            const std::string appended = data.substr(0, data.find('\x1a')) +
                                         std::string(AppendLeadIn(DataEndOf(data))) +
                                         QuotedLine(kBob);
            int appendedCount = -1;
            EXPECT_TRUE(CountRecordsInData(appended, appendedCount).ok()) << name;
            EXPECT_EQ(appendedCount, count + 1) << name;
            std::vector<ContactRecord> grown;
            ASSERT_TRUE(ReadRecordsFromData(appended, count + 1, grown).ok()) << name;
            EXPECT_EQ(grown.back(), RecordFromFileOrder(kBob)) << name;
            EXPECT_FALSE(ReadRecordsFromData(data, count + 1, records).ok()) << name;
        }
    }
    EXPECT_GT(files, 0) << "the seed corpus is missing";
}

// The content hash of a change within one timestamp tick: the same however the bytes come cut
// into pieces (the reader's chunks, the writer's pieces), and another for a changed byte in any
// lane or position, a byte more, or bytes moved.
TEST(ContentHasher, SameForAnyCutDifferentForAnyChange) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>('A' + i * 7 % 53));
    const auto hashOf = [](const std::string& data, std::vector<std::size_t> cuts) {
        ContentHasher hasher;
        std::size_t at = 0;
        cuts.push_back(data.size());
        for (const std::size_t cut : cuts) {
            hasher.Add(data.data() + at, cut - at);
            at = cut;
        }
        return hasher.Value();
    };
    const std::uint64_t whole = hashOf(bytes, {});
    const std::vector<std::vector<std::size_t>> cuts = {
        {0}, {1}, {7}, {8}, {9}, {1, 2, 3}, {3, 11, 500}, {999}, {1000}, {0, 0, 640, 640}};
    for (const auto& c : cuts)
        EXPECT_EQ(hashOf(bytes, c), whole) << "cut at " << c.front();
    for (const std::size_t at : {0, 1, 7, 8, 15, 500, 999}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_NE(hashOf(changed, {}), whole) << "byte " << at;
    }
    EXPECT_NE(hashOf(bytes + " ", {}), whole);
    EXPECT_NE(hashOf(bytes.substr(0, 999), {}), whole);
    std::string moved = bytes;
    std::swap(moved[0], moved[8]); // the same lane, another place in it
    EXPECT_NE(hashOf(moved, {}), whole);
    EXPECT_NE(ContentHasher().Value(), hashOf(std::string(8, '\0'), {}));
}

} // namespace
} // namespace addressbook
