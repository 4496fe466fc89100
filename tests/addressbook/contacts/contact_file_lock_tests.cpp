// contact_file_lock_tests.cpp: the lock on "abook.csv": a second address book refused, real
// processes racing to add, a file renamed over the open one, the exchange's commands, leftovers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "addressbook.h"
#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "exchange/commands.h"
#include "fileio.h"
#include "or_fatal.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace sharingtest {
namespace {

namespace fs = std::filesystem;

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
} // namespace sharingtest

namespace sharingtest {

// ---- A file renamed over the open file --------------------------------------------------------
// Another program writes a new file and renames it over abook.csv (`sed -i`) while the address
// book holds the lock on the old one. The save takes the lock of the file the name leads to now
// and takes that file's change in; or, when another process already holds that new file's lock
// (a second address book or an import that came in meanwhile), it is refused as busy and writes
// nothing over that process's contacts.
namespace renamed {

int EditThenRenamedOverThenSave() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::ForgetContactEdits();
    addressbook::EditContactForm(0);
    if (!RunShell("sed -i 's/Bob/Bobby/' abook.csv")) return kCannotPrepare;
    addressbook::SaveChangesDialog();
    return 0;
}

} // namespace renamed

TEST_F(SharingTest, SaveAfterARenameOverTheFileTakesItsLockAndItsChange) {
    Write(AppendedLine("Ann") + AppendedLine("Bob"));
    ::testing::internal::CaptureStderr();
    const int status = testsupport::RunHeadless(
        renamed::EditThenRenamedOverThenSave,
        "X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(RunReport(status), "status 0");
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("AnnX") + SavedLine("Bobby"));
    EXPECT_TRUE(HoldsFlock(::getpid(), InodeOf("abook.csv"))) << "the lock stayed on the old file";
}

TEST_F(SharingTest, SaveAfterARenameOverTheFileIsRefusedWhileAnotherHoldsTheNewOne) {
    Write(AppendedLine("Ann") + AppendedLine("Bob"));
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    ASSERT_TRUE(addressbook::LoadContacts(count).ok());
    ContactCount = count;
    ASSERT_TRUE(RunShell("sed -i 's/Bob/Bobby/' abook.csv"));
    const std::string renamedOver = ReadFileBytes("abook.csv");
    // Another address book comes in on the new file, which nobody held, and keeps it.
    const pid_t holder = ::fork();
    if (holder == 0) ::_exit(ImportHoldingTheLock());
    ASSERT_GT(holder, 0);
    const KilledWhenDone holderGoes{holder};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HoldsFlock(holder, InodeOf("abook.csv")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(HoldsFlock(holder, InodeOf("abook.csv")));

    EXPECT_EQ(addressbook::SaveContacts().error, kBusy);
    EXPECT_EQ(addressbook::AppendContact({"Cy"}).error, kBusy);
    EXPECT_EQ(ReadFileBytes("abook.csv"), renamedOver);
    addressbook::UnlockContactFile();
}

// ---- The exchange's commands among other processes ---------------------------------------------
namespace exchange {

struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs an exchange subcommand in a forked child, in the current directory, with its standard
// output and error caught.
CommandResult RunCommand(std::vector<std::string> args) {
    args.insert(args.begin(), "addressbook");
    const testsupport::ChildResult child = testsupport::RunInChild([&args](std::string& text) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char outName[] = "/tmp/sharing-out-XXXXXX", errName[] = "/tmp/sharing-err-XXXXXX";
        const int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        const int status =
            addressbook::RunExchangeCommand(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        text = ReadFileBytes(outName) + std::string(1, '\0') + ReadFileBytes(errName);
        ::unlink(outName);
        ::unlink(errName);
        return status;
    });
    CommandResult result;
    result.status = child.status;
    const std::size_t split = child.text.find('\0');
    result.out = child.text.substr(0, split);
    if (split != std::string::npos) result.err = child.text.substr(split + 1);
    return result;
}

std::string Vcard(const std::string& firstName) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + firstName + "\r\nN:;" + firstName +
           ";;;\r\nEND:VCARD\r\n";
}

} // namespace exchange

// Two imports into a missing abook.csv at once: each either imports its contact, which is then in
// the file, or is refused as busy; never "imported" for a contact the file does not hold.
TEST_F(SharingTest, TwoImportsIntoAMissingBookLoseNoContact) {
    constexpr int kRounds = 40;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        ::unlink("abook.csv");
        std::vector<testsupport::Peer> importers;
        for (const char* who : {"Alpha", "Beta"}) {
            const std::string name = who + std::to_string(round);
            Write(exchange::Vcard(name), name + ".vcf");
            importers.push_back(testsupport::StartPeer([name](int fromTest, int toTest) {
                testsupport::ReceiveByte(fromTest);
                const exchange::CommandResult r = exchange::RunCommand({"import", name + ".vcf"});
                const std::string report = std::to_string(r.status) + " " + r.err;
                return ::write(toTest, report.data(), report.size()) ==
                               static_cast<ssize_t>(report.size())
                           ? 0
                           : 1;
            }));
        }
        for (const testsupport::Peer& importer : importers)
            testsupport::SendByte(importer.toPeer, 'g');
        std::multiset<std::string> claimed;
        const char* names[] = {"Alpha", "Beta"};
        for (std::size_t i = 0; i < importers.size(); ++i) {
            std::string report;
            for (char c; (c = testsupport::ReceiveByte(importers[i].fromPeer)) != '\0';)
                report += c;
            EXPECT_EQ(testsupport::WaitPeer(importers[i]), 0);
            const std::string name = names[i] + std::to_string(round);
            if (report.rfind("0 ", 0) == 0) {
                EXPECT_NE(report.find("1 imported"), std::string::npos) << report;
                claimed.insert(name);
            } else {
                EXPECT_NE(report.find(kBusy), std::string::npos) << report;
                ++refused;
            }
        }
        const std::vector<std::string> inFile = FirstNamesInFile();
        EXPECT_EQ(std::multiset<std::string>(inFile.begin(), inFile.end()), claimed)
            << "round " << round;
    }
    std::cout << refused << " of " << 2 * kRounds << " imports were refused as busy\n";
}

// Readers of the file (export and query, which take no lock) while an address book adds contacts
// in another process: every read succeeds and gives a whole file, never a half-written one.
TEST_F(SharingTest, ReadersDuringAddsNeverFailNorSeeHalfALine) {
    constexpr int kStart = 4000, kAdds = 300;
    std::string start;
    for (int i = 0; i < kStart; ++i)
        addressbook::AppendSavedLine(
            start, addressbook::RecordFromFileOrder(
                       {"S" + std::to_string(i), "", "", "", "", "", "", "", "s@example.com"}));
    Write(start);
    testsupport::Peer adder = testsupport::StartPeer([](int fromTest, int) {
        if (!addressbook::LockContactFile().ok()) return 1;
        testsupport::ReceiveByte(fromTest);
        for (int i = 0; i < kAdds; ++i)
            if (!addressbook::AppendContact(
                     {"W" + std::to_string(i), "", "", "", "", "", "", "", "w@example.com"})
                     .ok())
                return 2;
        return 0;
    });
    testsupport::SendByte(adder.toPeer, 'g');
    int reads = 0, failures = 0, lastFound = 0;
    std::string firstFailure;
    for (bool adding = true; adding || reads < 40; ++reads) {
        const bool query = reads % 2 == 0;
        const exchange::CommandResult r =
            query ? exchange::RunCommand({"query", "example"})
                  : exchange::RunCommand({"export", "--format", "csv", "-o", "out.csv"});
        if (r.status != 0) {
            ++failures;
            if (firstFailure.empty()) firstFailure = r.err;
        } else if (query) {
            // "addressbook: N contacts found in abook.csv", N never fewer than before, and the
            // last line a whole contact.
            EXPECT_EQ(r.out.substr(0, 13), "addressbook: ");
            const int found = std::atoi(r.out.c_str() + std::min<std::size_t>(13, r.out.size()));
            EXPECT_GE(found, lastFound);
            lastFound = std::max(lastFound, found);
            const std::size_t lastLine =
                r.out.size() < 2 ? std::string::npos : r.out.rfind('\n', r.out.size() - 2);
            if (lastLine != std::string::npos) {
                EXPECT_EQ(r.out.substr(lastLine + 1, 2), found > kStart ? "w@" : "s@")
                    << r.out.substr(lastLine + 1);
            }
        }
        int status = 0;
        if (adding && ::waitpid(adder.pid, &status, WNOHANG) == adder.pid) {
            adding = false;
            adder.pid = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    testsupport::WaitPeer(adder);
    EXPECT_EQ(failures, 0) << "of " << reads << " reads; the first said: " << firstFailure;
    EXPECT_EQ(FirstNamesInFile().size(), static_cast<std::size_t>(kStart + kAdds));
    std::cout << reads << " reads during " << kAdds << " adds\n";
}

} // namespace sharingtest
