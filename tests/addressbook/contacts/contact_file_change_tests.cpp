// contact_file_change_tests.cpp: changes by other programs before a save and an append, own
// writes not taken for them, one state for count and load, timestamps that cannot tell.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addressbook.h"
#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "fileio.h"
#include "or_fatal.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace sharingtest {
namespace {

namespace fs = std::filesystem;

// ---- Changes by other programs
// The address book has read the file; another program then adds a line. The screens run as in the
// program, through the fatal path.
int gOutsideScreen = 0; // 0: the save dialog, 1: the add form

int ReadThenChangedOutsideThenScreen() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    OutsideAppend(AppendedLine("Outsider"));
    if (gOutsideScreen == 0)
        addressbook::SaveChangesDialog();
    else
        addressbook::AddContactForm();
    return 0;
}

// The save takes the other program's line in and writes it with the list.
TEST_F(SharingTest, SaveAfterAnOutsideChangeTakesItIn) {
    Write(AppendedLine("Ann"));
    gOutsideScreen = 0;
    EXPECT_EQ(RunReport(testsupport::RunHeadless(ReadThenChangedOutsideThenScreen, "{Tab}{Enter}")),
              "status 0");
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("Ann") + SavedLine("Outsider"));
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Ann", "Outsider"}));
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"abook.csv"});
}

TEST_F(SharingTest, AppendAfterAnOutsideChangeGoesAfterItsRecordsAndListsThem) {
    Write(AppendedLine("Ann"));
    gOutsideScreen = 1;
    EXPECT_EQ(testsupport::RunHeadless(ReadThenChangedOutsideThenScreen, FirstContactScript("Cy")),
              0);
    EXPECT_EQ(ReadFileBytes("abook.csv"),
              AppendedLine("Ann") + AppendedLine("Outsider") + AppendedLine("Cy"));
    EXPECT_EQ(ContactCount, 3);
    ASSERT_EQ(Contacts.size(), 3u);
    EXPECT_EQ(Contacts[1].FirstName.str().substr(0, 8), "Outsider");
    EXPECT_EQ(Contacts[2].FirstName.str().substr(0, 2), "Cy");
}

// A whole-file replace (the import's) does not merge: after an outside change it is refused and
// the file stays as the other program left it.
TEST_F(SharingTest, ReplaceAfterAnOutsideChangeIsRefused) {
    Write(AppendedLine("Ann"));
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    OutsideAppend(AppendedLine("Outsider"));
    EXPECT_EQ(addressbook::ReplaceContactFile(SavedLine("Ann")).error, kChanged);
    EXPECT_EQ(ReadFileBytes("abook.csv"), AppendedLine("Ann") + AppendedLine("Outsider"));
    addressbook::UnlockContactFile();
}

// After an outside change, the read that takes it in also finds where and how the data ends:
// the added line replaces a byte 26 and what follows it, and closes an item left open.
struct OutsideDataEndCase {
    const char* name;
    std::string outside;
    std::string after; // the file after the add of Cy
    std::vector<std::string> listed;
};

std::ostream& operator<<(std::ostream& out, const OutsideDataEndCase& c) {
    return out << c.name;
}

const OutsideDataEndCase kOutsideDataEnds[] = {
    {"Byte26AndJunkAfterIt",
     AppendedLine("Ann") + AppendedLine("Bob") + "\x1a" + "junk after the data",
     AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"),
     {"Ann", "Bob", "Cy"}},
    {"LastItemLeftOpen",
     AppendedLine("Ann") + "\"Dan\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"x",
     AppendedLine("Ann") + "\"Dan\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"x\"\r\n" +
         AppendedLine("Cy"),
     {"Ann", "Dan", "Cy"}},
};

class AppendAfterAnOutsideChange : public SharingTest,
                                   public ::testing::WithParamInterface<OutsideDataEndCase> {};

TEST_P(AppendAfterAnOutsideChange, GoesWhereItsDataEnds) {
    const OutsideDataEndCase& c = GetParam();
    Write(AppendedLine("Ann"));
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    ASSERT_TRUE(addressbook::LoadContacts(count).ok());
    OutsideRewrite(c.outside);
    ASSERT_TRUE(addressbook::AppendContact({"Cy"}).ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), c.after);
    EXPECT_EQ(ListedFirstNames(), c.listed);
    addressbook::UnlockContactFile();
}

INSTANTIATE_TEST_SUITE_P(DataEnds, AppendAfterAnOutsideChange,
                         ::testing::ValuesIn(kOutsideDataEnds),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An outside change that leaves the file unloadable is found before the append writes.
TEST_F(SharingTest, AppendAfterAnOutsideChangeThatBreaksTheFileWritesNothing) {
    Write(AppendedLine("Ann"));
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    OutsideAppend("\"half a record\"\r\n");
    EXPECT_EQ(addressbook::AppendContact({"Cy"}).error, "Input past end of file");
    EXPECT_EQ(ReadFileBytes("abook.csv"), AppendedLine("Ann") + "\"half a record\"\r\n");
    addressbook::UnlockContactFile();
}

// After the write the file is counted again: the count the program goes on with is the
// file's, whatever it believed before.
TEST_F(SharingTest, AppendLeavesTheFilesOwnCount) {
    Write(AppendedLine("Ann") + AppendedLine("Bob"));
    ContactCount = 0; // never read
    ASSERT_TRUE(addressbook::AppendContact({"Cy"}).ok());
    EXPECT_EQ(ContactCount, 3);
}

// ---- Saving after another program's change ---------------------------------------------------
// The address book has read Ann, Bob and Cy, holds an edit of Ann (X appended) and the deletion of
// Bob, and another program, a real process, then touches the file, rewrites it with the same
// bytes, or changes it. The save writes the list with the other program's change taken in and
// the held edit and deletion made on it: nothing the user saw is lost.
struct OutsideCommandCase {
    const char* name;
    const char* command; // run by sh in the book's folder
    std::vector<std::string> saved;
    std::string stderrText;
};

std::ostream& operator<<(std::ostream& out, const OutsideCommandCase& c) {
    return out << c.name;
}

const OutsideCommandCase kOutsideCommands[] = {
    {"Touch", "touch -d '+1 minute' abook.csv", {"AnnX", "Cy"}, ""},
    {"SameBytesInPlace",
     "cat abook.csv > copy && cat copy > abook.csv && rm copy",
     {"AnnX", "Cy"},
     ""},
    {"LineAppended",
     "printf '\"Outsider\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\\r\\n' >> abook.csv",
     {"AnnX", "Cy", "Outsider"},
     ""},
    {"EditedAndDeletedRecordsChanged",
     "printf '\"Anna\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\\r\\n"
     "\"Bobby\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\\r\\n"
     "\"Cy\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\\r\\n' > abook.csv",
     {"AnnX", "Cy"},
     "addressbook: abook.csv was changed by another program; the unsaved edit of \"AnnX\" "
     "(contact 1) was kept over its change of that record, which read \"Anna\".\n"
     "addressbook: abook.csv was changed by another program; the unsaved deletion of \"Bob\" "
     "(contact 2) was kept over its change of that record, which read \"Bobby\".\n"},
};

const OutsideCommandCase* gOutsideCommand = nullptr;

int EditDeleteThenCommandThenSave() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::ForgetContactEdits();
    addressbook::EditContactForm(0);
    addressbook::DeleteHeldContact(1);
    if (!RunShell(gOutsideCommand->command)) return kCannotPrepare;
    addressbook::SaveChangesDialog();
    return 0;
}

class SaveAfterAnOutsideCommand : public SharingTest,
                                  public ::testing::WithParamInterface<OutsideCommandCase> {};

TEST_P(SaveAfterAnOutsideCommand, WritesTheListWithTheChangeTakenIn) {
    const OutsideCommandCase& c = GetParam();
    Write(AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"));
    gOutsideCommand = &c;
    ::testing::internal::CaptureStderr();
    const int status = testsupport::RunHeadless(EditDeleteThenCommandThenSave,
                                                "X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}"
                                                "{Enter}{Tab}{Enter}");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(RunReport(status), "status 0");
    std::string saved;
    for (const std::string& name : c.saved)
        saved += SavedLine(name);
    EXPECT_EQ(ReadFileBytes("abook.csv"), saved);
    EXPECT_EQ(ListedFirstNames(), c.saved);
    EXPECT_FALSE(addressbook::ContactsHeldUnsaved());
}

INSTANTIATE_TEST_SUITE_P(Commands, SaveAfterAnOutsideCommand, ::testing::ValuesIn(kOutsideCommands),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Own writes are no outside change: add, edit and save in one run, then add again.
TEST_F(SharingTest, OwnWritesAreNotTakenForOutsideChanges) {
    Write(AppendedLine("Ann"));
    EXPECT_EQ(testsupport::RunHeadless(addressbook::RunAddressBook,
                                       AddScript("Bob") + kEditFirstName + kSaveYes +
                                           AddScript("Cy") + kSaveYes + kExitYes),
              0);
    EXPECT_EQ(FirstNamesInFile(), (std::vector<std::string>{"AnnX", "Bob", "Cy"}));
}

} // namespace
} // namespace sharingtest

namespace sharingtest {

// ---- Counting and loading see one state of the file ------------------------------------------
// A line another program appends between the count and the load is not lost: the load gives the
// records the count read, and the next write finds the file changed and takes the line in.
TEST_F(SharingTest, LineAppendedBetweenCountAndLoadReachesTheNextSave) {
    Write(AppendedLine("Ann"));
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    OutsideAppend(AppendedLine("Outsider"));
    ASSERT_TRUE(addressbook::LoadContacts(count).ok());
    ContactCount = count;
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Ann"}));
    ASSERT_TRUE(addressbook::SaveContacts().ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("Ann") + SavedLine("Outsider"));
    addressbook::UnlockContactFile();
}

// ---- Timestamps that cannot tell -------------------------------------------------------------
// Another program rewrites the file with the same size while its modification time stays what
// the address book noted: on a file system of one-second timestamps, a rewrite in the same second
// as the read. The save compares the bytes and takes the rewrite in instead of writing over it.
namespace racy {

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// Reads the book, lets sh rewrite Ann as Bob (same size; with restoreTime, putting the noted
// modification time back), then saves. Returns what the file holds afterwards, or "" when the
// rewrite did not keep the time (a new second began).
std::string ReadRewriteInTheSameTickSave(bool restoreTime) {
    const std::string old = AppendedLine("Ann") + AppendedLine("Cy");
    if (!testsupport::WriteFileBytes("abook.csv", old)) return "(cannot write)";
    if (!addressbook::LockContactFile().ok()) return "(cannot lock)";
    int count = 0;
    if (!addressbook::CountContacts(count).ok() || !addressbook::LoadContacts(count).ok())
        return "(does not load)";
    ContactCount = count;
    addressbook::ForgetContactEdits();
    const struct stat before = StatOf("abook.csv");
    std::string command = "sed 's/Ann/Bob/' abook.csv > new && cat new > abook.csv && rm new";
    if (restoreTime) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "@%lld.%09ld",
                      static_cast<long long>(before.st_mtim.tv_sec), before.st_mtim.tv_nsec);
        command += std::string(" && touch -m -d '") + stamp + "' abook.csv";
    }
    if (!RunShell(command)) return "(cannot rewrite)";
    const struct stat after = StatOf("abook.csv");
    if (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_size != before.st_size) {
        addressbook::UnlockContactFile();
        return "";
    }
    const FileStatus saved = addressbook::SaveContacts();
    addressbook::UnlockContactFile();
    return saved.ok() ? ReadFileBytes("abook.csv") : saved.error;
}

} // namespace racy

TEST_F(SharingTest, SameSizeRewriteKeepingTheTimeIsTakenIn) {
    // The rewrite puts the noted time back, as a coarse timestamp would keep it.
    // The file was just written: its time is too recent to tell, as it would be after a read.
    EXPECT_EQ(racy::ReadRewriteInTheSameTickSave(true), SavedLine("Bob") + SavedLine("Cy"));
}

// The same on an ext4 image with 128-byte inodes, whose timestamps are whole seconds, with no
// time put back: the rewrite only has to fall in the same second as the read.
TEST_F(SharingTest, SameSecondRewriteOnOneSecondTimestampsIsTakenIn) {
    const std::string image = dir_ + "/ext4.img", mountPoint = dir_ + "/mnt";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (!RunShell("command -v mkfs.ext4 >/dev/null && truncate -s 8M '" + image +
                  "' && mkfs.ext4 -q -F -I 128 '" + image + "' 2>/dev/null && mount -o loop '" +
                  image + "' '" + mountPoint + "' 2>/dev/null"))
        GTEST_SKIP() << "no loop mount of an ext4 image here (needs root, mkfs.ext4 and loop "
                        "devices): the one-second timestamps are not tried";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    testsupport::CurrentDirectory inImage(mountPoint);
    std::string result;
    for (int round = 0; round < 5 && result.empty(); ++round)
        result = racy::ReadRewriteInTheSameTickSave(false);
    EXPECT_EQ(result, SavedLine("Bob") + SavedLine("Cy"));
}

namespace {

using addressbook::ContentHasher;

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
} // namespace sharingtest
