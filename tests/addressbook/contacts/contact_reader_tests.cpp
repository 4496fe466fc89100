// contact_reader_tests.cpp: the contact file's reader: what small files load to, items across
// read chunks, reloads, how the data ends, files too big for memory or without end, fuzz finds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "addressbook.h"
#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "contacts/words.h"
#include "fileio.h"
#include "scratch.h"

namespace addressbook::filetest {
namespace {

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

// The count of a byte agrees with one made a byte at a time: texts shorter than a block, cut
// anywhere, and long runs of the byte, where a byte-wide count that is not added up in time
// would wrap at 256.
TEST(CountOfTest, CountsEveryByteLikeACountByteByByte) {
    std::string mixed;
    for (int i = 0; i < 9000; ++i)
        mixed += (i % 7 == 0 || i % 13 == 0) ? '\n' : static_cast<char>('a' + i % 26);
    const std::string texts[] = {"",
                                 "\n",
                                 "abc\n",
                                 std::string(15, '\n'),
                                 std::string(16, '\n'),
                                 std::string(17, '\n'),
                                 std::string(255 * 16, '\n'),
                                 std::string(255 * 16 + 1, '\n'),
                                 std::string(100000, '\n'),
                                 mixed};
    for (const std::string& text : texts)
        for (const std::size_t skip : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            const std::string_view part =
                std::string_view(text).substr(std::min(skip, text.size()));
            EXPECT_EQ(CountOf(part, '\n'),
                      static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')))
                << text.size() << " bytes from " << skip;
        }
}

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

// A sink that keeps the records it is given (and can start again, or not); when told to, it
// calls change once, as it takes the record of that index on the first read.
struct KeepingSink final : RecordSink {
    void Take(const ContactRecord& record) override {
        if (change && records.size() == changeAt) std::exchange(change, nullptr)();
        records.push_back(record);
    }
    bool Restart() override {
        ++restarts;
        records.clear();
        return canRestart;
    }
    std::vector<ContactRecord> records;
    bool canRestart = true;
    int restarts = 0;
    std::size_t changeAt = 0;
    std::function<void()> change;
};

// Read a record at a time, a file gives the records and the failure it loads to.
TEST_P(LoadTest, StreamsAsItLoads) {
    const LoadCase& c = GetParam();
    WriteTestFile(path, c.file);
    ContactFile file;
    ASSERT_TRUE(OpenContactFile(path, ContactFileAccess::Read, file).ok());
    KeepingSink sink;
    EXPECT_EQ(StreamContactFile(file, sink).error, c.error);
    EXPECT_EQ(CheckContactFile(file).error, c.error);
    EXPECT_EQ(sink.restarts, 0);
    ASSERT_EQ(sink.records.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i)
        EXPECT_EQ(sink.records[i], RecordFromFileOrder(c.records[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, LoadTest, ::testing::ValuesIn(kLoadCases));

// ---- Reading a record at a time while another program changes the file -----------------------
// The file spans several read chunks; another program changes it as the reader hands on a
// record (before the first chunk's end, or after the whole file was read). Lines added after
// the bytes given leave the read as it was: the records were one state of the file. Any other
// change starts the read again, which then gives the file as it is now, or fails where the
// records given cannot be taken back.
TEST_F(ContactFileTest, ReadARecordAtATimeStandsOrStartsAgainWhenTheFileChanges) {
    std::string book;
    for (int i = 0; i < 2000; ++i)
        book += SavedLine(Replaced(kAnn, 0, "A" + std::to_string(i)));
    const std::string added = SavedLine(kBob);
    auto append = [this](const std::string& bytes) {
        return [this, bytes] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        };
    };
    auto rewrite = [this](off_t at, const std::string& bytes) {
        return [this, at, bytes] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at),
                      static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        };
    };
    const std::string unended = book.substr(0, book.size() - 2);
    // What each read gives when the change comes at the second record and at the last one
    // (after the whole file was read): the records of the first read, or a second read's.
    enum Gives { First, Again };
    const struct Case {
        const char* name;
        std::string file;
        std::function<void()> change;
        std::string now;   // the file after the change
        std::string first; // what a first read that stands gives
        Gives gives[2];
        const char* error = "";
    } cases[] = {
        {"lines added", book, append(added), book + added, book, {First, First}},
        {"first record rewritten",
         book,
         rewrite(1, "B"),
         "\"B" + book.substr(2),
         "",
         {Again, Again}},
        // Before the reader came to it, the first read already gives the file as it is now.
        {"last record rewritten",
         book,
         rewrite(static_cast<off_t>(book.size()) - 10, "x"),
         book.substr(0, book.size() - 10) + "x" + book.substr(book.size() - 9),
         book.substr(0, book.size() - 10) + "x" + book.substr(book.size() - 9),
         {First, Again}},
        {"a line added to a file without a line end",
         unended,
         append("\r\n" + added),
         unended + "\r\n" + added,
         "",
         {Again, Again}},
        {"cut inside a line",
         book,
         [this] { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); },
         book.substr(0, 1000),
         "",
         {Again, Again},
         "Input past end of file"},
        {"another file renamed over the name",
         book,
         [this, added] {
             WriteTestFile(path + ".new", added);
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         added,
         book,
         {First, First}},
    };
    for (const Case& c : cases) {
        for (const std::size_t changeAt : {std::size_t{1}, std::size_t{1999}}) {
            const Gives gives = c.gives[changeAt == 1 ? 0 : 1];
            for (const bool canRestart : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + " at record " + std::to_string(changeAt) +
                             (canRestart ? "" : ", no restart"));
                WriteTestFile(path, c.file);
                ContactFile file;
                ASSERT_TRUE(OpenContactFile(path, ContactFileAccess::Read, file).ok());
                KeepingSink sink;
                sink.canRestart = canRestart;
                sink.changeAt = changeAt;
                sink.change = c.change;
                const FileStatus status = StreamContactFile(file, sink);
                EXPECT_EQ(ReadFileBytes(path), c.now);
                if (gives == Again && !canRestart) {
                    EXPECT_EQ(status.error, kChangedWhileRead);
                    continue;
                }
                EXPECT_EQ(sink.restarts, gives == First ? 0 : 1);
                EXPECT_EQ(status.error, gives == First ? "" : c.error);
                // What was given: the first read's records, or the file as it is now.
                const std::string& given = gives == First ? c.first : c.now;
                std::vector<ContactRecord> expected;
                int count = 0;
                ReadAllRecordsFromData(given, expected, count);
                EXPECT_EQ(sink.records.size(), expected.size());
                EXPECT_TRUE(sink.records == expected);
            }
        }
    }
}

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

// ---- Files too big for memory, files that never end
// ----------------------------------------------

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

} // namespace
} // namespace addressbook::filetest
