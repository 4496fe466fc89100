// contact_writer_tests.cpp: the contact file's writers: the exact bytes of a save and an append,
// the old file surviving failed writes byte for byte, file-size limits, saves in place.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "addressbook.h"
#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "run_headless.h"
#include "scratch.h"

namespace addressbook::filetest {
namespace {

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

// The readers take a book's lines to be kSavedLineSize bytes each where they are saved lines.
TEST(SavedLineTest, EverySavedLineIsTheSavedLineSize) {
    for (const FileOrderValues& values :
         {kAnn, FileOrderValues{"", "", "", "", "", "", "", "", ""}}) {
        std::string line;
        AppendSavedLine(line, RecordFromFileOrder(values));
        EXPECT_EQ(line.size(), kSavedLineSize);
    }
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

} // namespace
} // namespace addressbook::filetest

namespace sharingtest {
namespace {

namespace fs = std::filesystem;

// ---- File-size limits
// A limit just above the file's size, and SIGXFSZ left as it is: the program itself must keep the
// signal from ending it, so that the write fails as on a full disk.
struct LimitCase {
    const char* name;
    std::string script;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) {
    return out << c.name;
}

const LimitCase kLimitCases[] = {
    {"Append", AddScript(std::string(60, 'L')) + "x"},
    {"Save", kEditFirstName + kSaveYes + "x"},
};

class FileSizeLimit : public SharingTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimit, EndsWithDiskFullAndLeavesTheFileByteIdentical) {
    std::string old;
    for (const char* name : {"Ann", "Bob", "Cy"})
        old += AppendedLine(name); // a save makes every line much longer
    Write(old);
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::SetFileSizeLimit(old.size() + 20)) return kCannotPrepare;
        text = RunReport(testsupport::RunHeadless(addressbook::RunAddressBook, GetParam().script));
        return 0;
    });
    ASSERT_EQ(child.status, 0) << "the child did not come back (killed by SIGXFSZ?)";
    EXPECT_EQ(child.text, std::string("status 1|Disk full|") + kPrompt);
    EXPECT_EQ(ReadFileBytes("abook.csv"), old);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"abook.csv"});
}

INSTANTIATE_TEST_SUITE_P(Writes, FileSizeLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Where no new file can be made
// A directory the user cannot write, a link into one, or the file mounted on its own: the save
// rewrites the file in place. The child reports the run and the file's first names.
struct InPlaceCase {
    const char* name;
    bool (*prepare)(); // in the child; false: cannot be set up here
    const char* file;  // where the address book's file really is
};

std::ostream& operator<<(std::ostream& out, const InPlaceCase& c) {
    return out << c.name;
}

bool InReadOnlyDirectory() {
    return ::chdir("locked") == 0 && testsupport::GiveUpRoot();
}
bool ThroughLinkIntoReadOnlyDirectory() {
    return ::symlink("locked/abook.csv", "abook.csv") == 0 && testsupport::GiveUpRoot();
}
bool MountedOnItsOwn() {
    return testsupport::WriteFileBytes("abook.csv", "") && testsupport::EnterOwnMountNamespace() &&
           ::mount("locked/abook.csv", "abook.csv", nullptr, MS_BIND, nullptr) == 0;
}

const InPlaceCase kInPlaceCases[] = {
    {"ReadOnlyDirectory", InReadOnlyDirectory, "locked/abook.csv"},
    {"LinkIntoReadOnlyDirectory", ThroughLinkIntoReadOnlyDirectory, "locked/abook.csv"},
    {"FileMountedOnItsOwn", MountedOnItsOwn, "locked/abook.csv"},
};

class SaveInPlace : public SharingTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(SaveInPlace, SavesWhereTheOldRewriteWould) {
    const InPlaceCase& c = GetParam();
    fs::permissions(dir_, fs::perms::all);
    fs::create_directory("locked");
    Write(AppendedLine("Ann") + AppendedLine("Bob"), "locked/abook.csv");
    ::chmod("locked/abook.csv", 0666);
    ::chmod("locked", 0555);
    const ino_t inode = InodeOf("locked/abook.csv");
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!c.prepare()) return kCannotPrepare;
        text = RunReport(testsupport::RunHeadless(addressbook::RunAddressBook,
                                                  kEditFirstName + kSaveYes + kExitYes));
        return 0;
    });
    if (child.status == kCannotPrepare) GTEST_SKIP() << "cannot be set up here (mounts or users)";
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "status 0");
    EXPECT_EQ(ReadFileBytes(c.file), SavedLine("AnnX") + SavedLine("Bob"));
    EXPECT_EQ(InodeOf(c.file), inode);
    EXPECT_EQ(Entries(dir_ + "/locked"), std::set<std::string>{"abook.csv"});
}

INSTANTIATE_TEST_SUITE_P(Places, SaveInPlace, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace sharingtest
