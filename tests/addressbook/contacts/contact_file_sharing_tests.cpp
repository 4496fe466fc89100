// contact_file_sharing_tests.cpp: "abook.csv" among other processes and hostile limits: a
// second address book refused, real processes racing to add, outside changes before a save
// and an append, file-size limits, directories that take no new file, leftovers of killed saves.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "addressbook.h"
#include "contacts/contact_file.h"
#include "contacts/contact_writer.h"
#include "display.h"
#include "fileio.h"
#include "headless.h"
#include "or_fatal.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace {

namespace fs = std::filesystem;
namespace hl = display::headless;
using addressbook::ContactCount;
using addressbook::Contacts;
using addressbook::FileOrderValues;
using addressbook::FileStatus;
using testsupport::ReadFileBytes;

constexpr const char* kPrompt = "Hit any key to return to system";
constexpr const char* kBusy = "abook.csv is open in another address book";
constexpr const char* kChanged = "abook.csv was changed by another program";
constexpr int kCannotPrepare = 100;

// ---- Scripts and lines ------------------------------------------------------------------------
// From the list's focus: the add form, a contact with this first name, back on the list.
std::string AddScript(const std::string& firstName) {
    return "{Tab}{Enter}" + firstName + "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
}
// The first contact of an empty file: the add form comes at once.
std::string FirstContactScript(const std::string& firstName) {
    return firstName + "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
}
const std::string kEditFirstName = "{Tab}{Tab}{Enter}X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}"
                                   "{Enter}"; // appends X to the selected contact's first name
const std::string kSaveYes = "{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}";
const std::string kExitYes = "{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}";

// A line as the program appends it for a contact with only a first name.
std::string AppendedLine(const std::string& firstName) {
    return "\"" + firstName + "\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
}
// A line as a save writes it for a contact with only a first name.
std::string SavedLine(const std::string& firstName) {
    std::string line;
    addressbook::AppendSavedLine(line, addressbook::RecordFromFileOrder({firstName}));
    return line;
}

// The first names of the file's records; "(does not load: message)" when it does not load.
std::vector<std::string> FirstNamesInFile(const std::string& path = addressbook::kContactFileName) {
    int count = 0;
    FileStatus status = addressbook::CountContacts(count, path);
    if (status.ok() && count > 0) status = addressbook::LoadContacts(count, path);
    if (!status.ok()) return {"(does not load: " + status.error + ")"};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = Contacts[static_cast<std::size_t>(i)].FirstName.str();
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> ListedFirstNames() {
    std::vector<std::string> names;
    for (const addressbook::ContactRecord& record : Contacts) {
        std::string name = record.FirstName.str();
        names.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    return names;
}

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// What a run leaves to look at: its status and console lines, joined by '|'.
std::string RunReport(int status) {
    std::string text = "status " + std::to_string(status);
    for (const std::string& line : hl::ConsoleLines())
        text += "|" + line;
    return text;
}

// Another program (not an address book) appends to the file, from a process of its own.
void OutsideAppend(const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(addressbook::kContactFileName, O_WRONLY | O_APPEND);
        const bool done = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
        ::_exit(done ? 0 : 1);
    }
    ::waitpid(child, nullptr, 0);
}

// True when process pid holds a flock on the file with this inode (from /proc/locks).
bool HoldsFlock(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string wantPid = " " + std::to_string(pid) + " ";
    const std::string wantInode = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(wantPid) != std::string::npos &&
            line.find(wantInode) != std::string::npos)
            return true;
    return false;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

class SharingTest : public ::testing::Test {
  protected:
    void SetUp() override { hl::SetConsoleEcho(false); }
    void TearDown() override { addressbook::UnlockContactFile(); }
    void Write(const std::string& bytes, const std::string& name = "abook.csv") {
        ASSERT_TRUE(testsupport::WriteFileBytes(name, bytes));
    }
    testsupport::ScratchDirectory scratch_{"addressbook-sharing"};
    testsupport::CurrentDirectory inScratch_{scratch_.Path()};
    const std::string dir_ = scratch_.Path();
};

// ---- A second address book --------------------------------------------------------------------
// Whoever holds the file (a running address book, or an import under the same lock), a second
// address book is refused before it draws anything: the message, the prompt, status 1, the
// file untouched. Once the holder is gone, the address book starts.
struct HolderCase {
    const char* name;
    int (*hold)(); // runs in the holding process until it is killed
};

std::ostream& operator<<(std::ostream& out, const HolderCase& c) {
    return out << c.name;
}

int RunningAddressBook() {
    hl::Reset();
    hl::SetConsoleEcho(false);
    hl::SetStopWhenKeysRunOut(false); // waits for keys as on a real keyboard
    return display::RunProgram("addressbook", addressbook::RunAddressBook);
}

int ImportHoldingTheLock() {
    if (!addressbook::LockContactFile().ok()) return 1;
    for (;;)
        ::pause();
}

const HolderCase kHolders[] = {
    {"AnotherAddressBook", RunningAddressBook},
    {"AnImportUnderTheLock", ImportHoldingTheLock},
};

// Kills and reaps a process that would otherwise run on, however the test ends.
struct KilledWhenDone {
    pid_t pid;
    ~KilledWhenDone() { Kill(); }
    void Kill() const {
        if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
};

class SecondInstance : public SharingTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(SecondInstance, IsRefusedBeforeDrawingAnything) {
    const std::string old = AppendedLine("Ann") + AppendedLine("Bob");
    Write(old);
    const pid_t holder = ::fork();
    if (holder == 0) ::_exit(GetParam().hold());
    ASSERT_GT(holder, 0);
    const KilledWhenDone holderGoes{holder};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HoldsFlock(holder, InodeOf("abook.csv")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(HoldsFlock(holder, InodeOf("abook.csv"))) << "the holder never took the file";

    EXPECT_EQ(RunReport(testsupport::RunHeadless(addressbook::RunAddressBook, "x")),
              std::string("status 1|") + kBusy + "|" + kPrompt);
    EXPECT_FALSE(hl::InGraphicsMode());
    bool drawn = false;
    for (int x = 40; x <= 600; ++x)
        drawn = drawn || hl::PixelAt(x, 130) != 0 || hl::PixelAt(x, 350) != 0;
    EXPECT_FALSE(drawn) << "the main screen's window was drawn";
    EXPECT_EQ(ReadFileBytes("abook.csv"), old);

    holderGoes.Kill();
    EXPECT_EQ(testsupport::RunHeadless(addressbook::RunAddressBook, kExitYes), 0);
    EXPECT_EQ(ReadFileBytes("abook.csv"), old);
}

INSTANTIATE_TEST_SUITE_P(Holders, SecondInstance, ::testing::ValuesIn(kHolders),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Racing processes
// Two processes start address books over and over, each adding one contact: every run either adds
// its contact or is refused, never both half; no contact that was added is lost, and the file loads
// after every round.
TEST_F(SharingTest, TwoAddressBooksRacingToAddLoseNoContact) {
    Write(AppendedLine("Start"));
    constexpr int kRounds = 40;
    std::vector<testsupport::Peer> racers;
    for (const char* who : {"A", "B"}) {
        racers.push_back(testsupport::StartPeer([who](int fromTest, int toTest) {
            testsupport::ReceiveByte(fromTest); // both start together
            std::string added;
            for (int round = 0; round < kRounds; ++round) {
                const std::string name = who + std::to_string(round);
                const int status = testsupport::RunHeadless(addressbook::RunAddressBook,
                                                            AddScript(name) + kExitYes);
                if (status == 0)
                    added += name + "\n";
                else if (status != 1 || hl::ConsoleLines().empty() ||
                         hl::ConsoleLines()[0] != kBusy)
                    added += "(unexpected: " + RunReport(status) + ")\n";
            }
            return ::write(toTest, added.data(), added.size()) == static_cast<ssize_t>(added.size())
                       ? 0
                       : 1;
        }));
    }
    for (const testsupport::Peer& racer : racers)
        testsupport::SendByte(racer.toPeer, 'g');
    std::multiset<std::string> added{"Start"};
    for (testsupport::Peer& racer : racers) {
        std::string text;
        for (char c; (c = testsupport::ReceiveByte(racer.fromPeer)) != '\0';)
            text += c;
        EXPECT_EQ(testsupport::WaitPeer(racer), 0);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.find("unexpected"), std::string::npos) << line;
            added.insert(line);
        }
    }
    const std::vector<std::string> inFile = FirstNamesInFile();
    EXPECT_EQ(std::multiset<std::string>(inFile.begin(), inFile.end()), added);
    std::cout << added.size() - 1 << " of " << 2 * kRounds << " racing runs added a contact (A: "
              << std::count_if(added.begin(), added.end(),
                               [](const std::string& n) { return n[0] == 'A'; })
              << ")\n";
}

// Writers that wait for the lock, as an import does, take turns: all their contacts arrive.
TEST_F(SharingTest, WritersWaitingForTheLockTakeTurnsAndLoseNothing) {
    Write("");
    constexpr int kAppends = 50;
    std::vector<testsupport::Peer> writers;
    for (const char* who : {"A", "B"}) {
        writers.push_back(testsupport::StartPeer([who](int fromTest, int) {
            testsupport::ReceiveByte(fromTest);
            for (int i = 0; i < kAppends; ++i) {
                int count = 0;
                if (!addressbook::LockContactFile(fileio::LockWait::Wait).ok() ||
                    !addressbook::CountContacts(count).ok() ||
                    !addressbook::AppendContact({who + std::to_string(i)}).ok())
                    return 1;
                if (ContactCount != count + 1) return 2; // counted again after the write
                addressbook::UnlockContactFile();
            }
            return 0;
        }));
    }
    for (const testsupport::Peer& writer : writers)
        testsupport::SendByte(writer.toPeer, 'g');
    for (testsupport::Peer& writer : writers)
        EXPECT_EQ(testsupport::WaitPeer(writer), 0);
    const std::vector<std::string> inFile = FirstNamesInFile();
    std::set<std::string> expected;
    for (const char* who : {"A", "B"})
        for (int i = 0; i < kAppends; ++i)
            expected.insert(who + std::to_string(i));
    EXPECT_EQ(inFile.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(inFile.begin(), inFile.end()), expected);
}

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

// Runs command with sh in a process of its own; true when it succeeded.
bool RunShell(const std::string& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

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

// ---- Edits held while another program changes the file ----------------------------------------
// The address book has read Ann and Bob and holds edits from the edit form (X appended to a first
// name) when another program appends to the file or rewrites it. The user then adds Cy, which
// reloads the file first, and saves. An edit whose record the other program left as it was read
// is kept, shown and saved; so is one whose record it changed or removed (the user's edit wins),
// with one line on standard error naming it and nothing on the screen.
struct HeldEditsCase {
    const char* name;
    std::vector<int> edits;          // the contacts edited, in order
    bool rewrite;                    // the other program rewrites the file (else it appends)
    std::string outside;             // what it writes
    std::vector<std::string> listed; // first names listed after the add, saved by the save
    std::string stderrText;
    bool unsavedAfterAdd = true;
};

std::ostream& operator<<(std::ostream& out, const HeldEditsCase& c) {
    return out << c.name;
}

const std::string kKeptAnnX = "addressbook: abook.csv was changed by another program; the unsaved "
                              "edit of \"AnnX\" (contact 1) was kept over its change of that "
                              "record, which read \"Anna\".\n";
const std::string kKeptBobX = "addressbook: abook.csv was changed by another program; the unsaved "
                              "edit of \"BobX\" (contact 2) was kept although it had removed "
                              "that record.\n";

const HeldEditsCase kHeldEditsCases[] = {
    {"Appended", {0}, false, AppendedLine("Outsider"), {"AnnX", "Bob", "Outsider", "Cy"}, ""},
    {"AppendedAfterTwoEditsOfOne",
     {0, 0},
     false,
     AppendedLine("Outsider"),
     {"AnnXX", "Bob", "Outsider", "Cy"},
     ""},
    {"EditedRecordRewritten",
     {0, 1},
     true,
     AppendedLine("Anna") + AppendedLine("Bob") + AppendedLine("Outsider"),
     {"AnnX", "BobX", "Outsider", "Cy"},
     kKeptAnnX},
    {"EditedRecordRemoved", {1}, true, AppendedLine("Ann"), {"Ann", "BobX", "Cy"}, kKeptBobX},
    {"EditedRecordMovedByALineBeforeIt",
     {1},
     true,
     AppendedLine("Zed") + AppendedLine("Ann") + AppendedLine("Bob"),
     {"Zed", "Ann", "BobX", "Cy"},
     ""},
};

// Another program writes the whole file anew, in place, from a process of its own.
void OutsideRewrite(const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(addressbook::kContactFileName, O_WRONLY | O_TRUNC);
        const bool done = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
        ::_exit(done ? 0 : 1);
    }
    ::waitpid(child, nullptr, 0);
}

const HeldEditsCase* gHeldEdits = nullptr;
std::vector<std::string> gListedAfterAdd;
bool gUnsavedAfterAdd = false;

// The screens as the program runs them: the edit forms, the other program, the add form, the
// save dialog.
int EditThenChangedOutsideThenAddAndSave() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::UnsavedEdits = false;
    addressbook::ForgetContactEdits();
    for (const int index : gHeldEdits->edits)
        addressbook::EditContactForm(index);
    if (gHeldEdits->rewrite)
        OutsideRewrite(gHeldEdits->outside);
    else
        OutsideAppend(gHeldEdits->outside);
    addressbook::AddContactForm();
    gListedAfterAdd = ListedFirstNames();
    gUnsavedAfterAdd = addressbook::UnsavedEdits;
    addressbook::SaveChangesDialog();
    return 0;
}

class HeldEditsMeetAnOutsideChange : public SharingTest,
                                     public ::testing::WithParamInterface<HeldEditsCase> {};

TEST_P(HeldEditsMeetAnOutsideChange, KeepTheEditsWhoseRecordsStand) {
    const HeldEditsCase& c = GetParam();
    Write(AppendedLine("Ann") + AppendedLine("Bob"));
    gHeldEdits = &c;
    std::string script;
    for (std::size_t i = 0; i < c.edits.size(); ++i)
        script += "X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
    script += FirstContactScript("Cy") + "{Tab}{Enter}"; // the add, then "Yes, Save"
    ::testing::internal::CaptureStderr();
    const int status = testsupport::RunHeadless(EditThenChangedOutsideThenAddAndSave, script);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RunReport(status), "status 0") << "nothing shown on the screen";
    EXPECT_EQ(stderrText, c.stderrText);
    EXPECT_EQ(gListedAfterAdd, c.listed);
    EXPECT_EQ(gUnsavedAfterAdd, c.unsavedAfterAdd) << "whether the close box still asks";

    std::string saved;
    for (const std::string& name : c.listed)
        saved += SavedLine(name);
    EXPECT_EQ(ReadFileBytes("abook.csv"), saved);
    EXPECT_FALSE(addressbook::UnsavedEdits);
    EXPECT_TRUE(addressbook::HeldContactEdits().empty()) << "the save wrote them";
}

INSTANTIATE_TEST_SUITE_P(Changes, HeldEditsMeetAnOutsideChange,
                         ::testing::ValuesIn(kHeldEditsCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Deletions held while another program changes the file ------------------------------------
// The address book has read Ann, Bob and Cy and holds deletions (and edits from the edit form, X
// appended to a first name) when another program appends to the file or rewrites it, or leaves
// it alone. The user then adds Dee, which writes only Dee's line and reloads the file, and saves,
// which writes the list without the deleted records. A deletion whose record still stands in
// the file, where it was or moved by the other program's lines, is made again; one whose record
// the other program changed is made as well (the user's deletion wins), one line on standard
// error naming it.
struct HeldStep {
    bool edit; // else a deletion
    int index;
};

struct HeldDeletionsCase {
    const char* name;
    std::vector<HeldStep> steps;
    int outsideKind; // 0: none, 1: append, 2: rewrite
    std::string outside;
    std::vector<std::string> listedBefore; // first names listed before the add
    std::vector<std::string> listed;       // after the add, and saved by the save
    std::string stderrText;
    bool unsavedAfterAdd = true;
};

std::ostream& operator<<(std::ostream& out, const HeldDeletionsCase& c) {
    return out << c.name;
}

const HeldDeletionsCase kHeldDeletionsCases[] = {
    {"NoOutsideChange", {{false, 1}}, 0, "", {"Ann", "Cy"}, {"Ann", "Cy", "Dee"}, ""},
    {"OutsideAppend",
     {{false, 0}},
     1,
     AppendedLine("Outsider"),
     {"Bob", "Cy"},
     {"Bob", "Cy", "Outsider", "Dee"},
     ""},
    {"EditAfterTheDeletedOneMovesUp",
     {{true, 2}, {false, 0}},
     1,
     AppendedLine("Outsider"),
     {"Bob", "CyX"},
     {"Bob", "CyX", "Outsider", "Dee"},
     ""},
    {"EditedThenDeletedDeletesTheRecordAsRead",
     {{true, 1}, {false, 1}},
     2,
     AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy") + AppendedLine("Eve"),
     {"Ann", "Cy"},
     {"Ann", "Cy", "Eve", "Dee"},
     ""},
    {"TwoDeletionsInARow",
     {{false, 0}, {false, 0}},
     1,
     AppendedLine("Outsider"),
     {"Cy"},
     {"Cy", "Outsider", "Dee"},
     ""},
    {"DeletedRecordMovedByAnOutsideLineBeforeIt",
     {{false, 1}, {true, 1}},
     2,
     AppendedLine("Zed") + AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"),
     {"Ann", "CyX"},
     {"Zed", "Ann", "CyX", "Dee"},
     ""},
    {"DeletedRecordAlsoRemovedOutside",
     {{false, 1}},
     2,
     AppendedLine("Ann") + AppendedLine("Cy"),
     {"Ann", "Cy"},
     {"Ann", "Cy", "Dee"},
     "",
     false},
    {"DeletedRecordChangedOutside",
     {{false, 1}},
     2,
     AppendedLine("Ann") + AppendedLine("Bobby") + AppendedLine("Cy"),
     {"Ann", "Cy"},
     {"Ann", "Cy", "Dee"},
     "addressbook: abook.csv was changed by another program; the unsaved deletion of \"Bob\" "
     "(contact 2) was kept over its change of that record, which read \"Bobby\".\n"},
};

const HeldDeletionsCase* gHeldDeletions = nullptr;
std::vector<std::string> gListedBeforeAdd;

int DeleteThenChangedOutsideThenAddAndSave() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::UnsavedEdits = false;
    addressbook::ForgetContactEdits();
    for (const HeldStep& step : gHeldDeletions->steps) {
        if (step.edit) {
            addressbook::EditContactForm(step.index);
        } else {
            addressbook::DeleteHeldContact(static_cast<std::size_t>(step.index));
            if (ContactCount != static_cast<int>(Contacts.size())) return 11;
        }
    }
    if (!addressbook::ContactsHeldUnsaved()) return 12;
    if (gHeldDeletions->outsideKind == 1) OutsideAppend(gHeldDeletions->outside);
    if (gHeldDeletions->outsideKind == 2) OutsideRewrite(gHeldDeletions->outside);
    gListedBeforeAdd = ListedFirstNames();
    addressbook::AddContactForm();
    gListedAfterAdd = ListedFirstNames();
    gUnsavedAfterAdd = addressbook::ContactsHeldUnsaved();
    addressbook::SaveChangesDialog();
    return 0;
}

class HeldDeletionsMeetAnOutsideChange : public SharingTest,
                                         public ::testing::WithParamInterface<HeldDeletionsCase> {};

TEST_P(HeldDeletionsMeetAnOutsideChange, TheFileChangesOnlyOnTheSave) {
    const HeldDeletionsCase& c = GetParam();
    const std::string old = AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy");
    Write(old);
    gHeldDeletions = &c;
    std::string script;
    for (const HeldStep& step : c.steps)
        if (step.edit) script += "X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
    script += FirstContactScript("Dee") + "{Tab}{Enter}"; // the add, then "Yes, Save"
    ::testing::internal::CaptureStderr();
    const int status = testsupport::RunHeadless(DeleteThenChangedOutsideThenAddAndSave, script);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RunReport(status), "status 0");
    EXPECT_EQ(gListedBeforeAdd, c.listedBefore);
    EXPECT_EQ(stderrText, c.stderrText);
    EXPECT_EQ(gListedAfterAdd, c.listed);
    EXPECT_EQ(gUnsavedAfterAdd, c.unsavedAfterAdd) << "whether the close box still asks";

    std::string saved;
    for (const std::string& name : c.listed)
        saved += SavedLine(name);
    EXPECT_EQ(ReadFileBytes("abook.csv"), saved);
    EXPECT_FALSE(addressbook::ContactsHeldUnsaved()) << "the save wrote them";
}

INSTANTIATE_TEST_SUITE_P(Changes, HeldDeletionsMeetAnOutsideChange,
                         ::testing::ValuesIn(kHeldDeletionsCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Until the save, a deletion leaves the file as it was: the add writes only its own line.
TEST_F(SharingTest, HeldDeletionLeavesTheFileUntilTheSave) {
    const std::string old = AppendedLine("Ann") + AppendedLine("Bob");
    Write(old);
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    ASSERT_TRUE(addressbook::LoadContacts(count).ok());
    addressbook::ForgetContactEdits();
    addressbook::DeleteHeldContact(0);
    EXPECT_EQ(ReadFileBytes("abook.csv"), old);
    ASSERT_TRUE(addressbook::AppendContact({"Cy"}).ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), old + AppendedLine("Cy"));
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Bob", "Cy"}));
    EXPECT_EQ(ContactCount, 2);
    ASSERT_EQ(addressbook::HeldContactDeletions().size(), 1u);
    EXPECT_EQ(addressbook::HeldContactDeletions()[0].fileIndex, 0u);
    ASSERT_TRUE(addressbook::SaveContacts().ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("Bob") + SavedLine("Cy"));
    EXPECT_FALSE(addressbook::ContactsHeldUnsaved());
    addressbook::UnlockContactFile();
}

// The selection stays on a contact when another program's rewrite leaves fewer records than
// the list held: Cy, the last of three, is selected; the file is rewritten with Ann alone; the
// add of Dee lists two contacts, and the main screen after it shows the last of them.
int gSelectedAfterAdd = -1;

int SelectLastThenShrunkOutsideThenAdd() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::SelectedIndex = ContactCount - 1;
    OutsideRewrite(AppendedLine("Ann"));
    addressbook::AddContactForm();
    gSelectedAfterAdd = addressbook::SelectedIndex;
    if (gSelectedAfterAdd < 0 || gSelectedAfterAdd >= ContactCount)
        return 10; // would draw past the list
    float top = 130, bottom = 350;
    addressbook::MainMenu(top, bottom, addressbook::SelectedIndex);
    return 0;
}

TEST_F(SharingTest, SelectionStaysInsideAListThatAnOutsideChangeShortened) {
    Write(AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"));
    EXPECT_EQ(
        testsupport::RunHeadless(SelectLastThenShrunkOutsideThenAdd, FirstContactScript("Dee")), 3)
        << "the main screen waits for a key";
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Ann", "Dee"}));
    EXPECT_EQ(gSelectedAfterAdd, 1);
}

// Own writes are no outside change: add, edit and save in one run, then add again.
TEST_F(SharingTest, OwnWritesAreNotTakenForOutsideChanges) {
    Write(AppendedLine("Ann"));
    EXPECT_EQ(testsupport::RunHeadless(addressbook::RunAddressBook,
                                       AddScript("Bob") + kEditFirstName + kSaveYes +
                                           AddScript("Cy") + kSaveYes + kExitYes),
              0);
    EXPECT_EQ(FirstNamesInFile(), (std::vector<std::string>{"AnnX", "Bob", "Cy"}));
}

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

// ---- Leftovers of killed saves
// -------------------------------------------------------------------------- 100 new files of
// killed saves under this process's id (as under PID 1 in a container, which once made every save
// fail), and some of a process that is gone: the start removes them, and the save works.
TEST_F(SharingTest, StartRemovesLeftoversOfKilledSaves) {
    Write(AppendedLine("Ann"));
    const std::string prefix = fileio::NewFilePrefix("abook.csv");
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    for (int i = 0; i < 100; ++i) {
        Write(std::string(1000, 'x'),
              prefix + std::to_string(::getpid()) + "-" + std::to_string(i));
        Write("x", prefix + std::to_string(gone) + "-Leftover" + std::to_string(i));
    }
    Write("notes", "abook.csv.notes");
    EXPECT_EQ(testsupport::RunHeadless(addressbook::RunAddressBook, "x"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"abook.csv", "abook.csv.notes"}));
    EXPECT_EQ(
        testsupport::RunHeadless(addressbook::RunAddressBook, kEditFirstName + kSaveYes + kExitYes),
        0);
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("AnnX"));
}

} // namespace
