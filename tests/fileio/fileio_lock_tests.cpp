// fileio_lock_tests.cpp: locks between real processes (refused, waited for, on a replaced
// file) and the identity that tells every outside write and replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"
#include "fileio_harness.h"
#include "scratch.h"

namespace fileiotest {
namespace {

// ---- Locks between processes --------------------------------------------------------------------
constexpr const char* kBusy = "busy";

// A process that holds the lock on path until told to go; on 'r' it first replaces the
// file with "replaced" under the lock and says 'd'.
testsupport::Peer StartHolder(const std::string& path) {
    return testsupport::StartPeer([path](int fromTest, int toTest) {
        fileio::FileLock lock;
        // Without the lock the peer ends with 1 and sends no 'l', so a test waiting for that byte
        // fails there instead of going on unlocked.
        if (!fileio::LockFile(path, fileio::LockWait::Refuse, kBusy, lock).ok()) return 1;
        testsupport::SendByte(toTest, 'l');
        // One round for each 'r'. A different byte, such as the tests' 'q', ends the loop and the
        // process, and the lock goes with it.
        for (char order; (order = testsupport::ReceiveByte(fromTest)) == 'r';) {
            // The held lock is handed to the replace because the name then leads to another file:
            // a lock left on the old one would not stop a locker that opens the name afresh.
            if (!fileio::ReplaceFile(path, "replaced", &lock).ok()) return 2;
            testsupport::SendByte(toTest, 'd');
        }
        return 0;
    });
}

TEST_F(FileIoTest, SecondLockerIsRefusedAlsoAfterTheHolderReplacedTheFile) {
    Write("abook.csv", "old");
    testsupport::Peer holder = StartHolder(At("abook.csv"));
    // The 'l' proves that the holder has the lock; trying before it arrives would be a race.
    ASSERT_EQ(testsupport::ReceiveByte(holder.fromPeer), 'l');
    fileio::FileLock lock;
    EXPECT_EQ(fileio::LockFile(At("abook.csv"), fileio::LockWait::Refuse, kBusy, lock).error,
              kBusy);
    testsupport::SendByte(holder.toPeer, 'r');
    ASSERT_EQ(testsupport::ReceiveByte(holder.fromPeer), 'd');
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "replaced");
    // This attempt opens the replaced file, so the refusal shows that the holder's lock covers the
    // new file as well as the old.
    EXPECT_EQ(fileio::LockFile(At("abook.csv"), fileio::LockWait::Refuse, kBusy, lock).error,
              kBusy);
    EXPECT_FALSE(lock.held());
    testsupport::SendByte(holder.toPeer, 'q');
    // The holder has to be gone before the next attempt, which does not wait and would be refused
    // while the lock lasts.
    EXPECT_EQ(testsupport::WaitPeer(holder), 0);
    EXPECT_TRUE(fileio::LockFile(At("abook.csv"), fileio::LockWait::Refuse, kBusy, lock).ok());
    EXPECT_TRUE(lock.held());
}

TEST_F(FileIoTest, WaitingLockerGetsTheFileTheHolderLeftBehind) {
    Write("abook.csv", "old");
    testsupport::Peer holder = StartHolder(At("abook.csv"));
    ASSERT_EQ(testsupport::ReceiveByte(holder.fromPeer), 'l');
    // The waiter opens the old file now; the holder replaces it and goes while it waits.
    std::thread release([&] {
        // Gives the main thread time to open the old file and start waiting before the holder
        // replaces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        testsupport::SendByte(holder.toPeer, 'r');
        testsupport::ReceiveByte(holder.fromPeer);
        testsupport::SendByte(holder.toPeer, 'q');
    });
    fileio::FileLock lock;
    const FileStatus status =
        fileio::LockFile(At("abook.csv"), fileio::LockWait::Wait, kBusy, lock);
    // Joined ahead of the assertions: a failed ASSERT returns from the test, and destroying a
    // thread still joinable ends the whole program.
    release.join();
    EXPECT_EQ(testsupport::WaitPeer(holder), 0);
    ASSERT_TRUE(status.ok()) << status.error;
    struct stat locked {
    }, named{};
    ::fstat(lock.fd.get(), &locked);
    ::stat(At("abook.csv").c_str(), &named);
    // The descriptor keeps pointing at the file it opened while the name may have moved on, so
    // equal inodes mean the waiter did not end up with the replaced file.
    EXPECT_EQ(locked.st_ino, named.st_ino) << "the lock is on the file that has the name";
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "replaced");
}

TEST_F(FileIoTest, LockOnAMissingFileOrAPipeFails) {
    fileio::FileLock lock;
    EXPECT_EQ(fileio::LockFile(At("missing"), fileio::LockWait::Refuse, kBusy, lock).error,
              "File not found");
    ::mkfifo(At("fifo").c_str(), 0644);
    // Even a locker that is willing to wait gets an error for a pipe.
    EXPECT_EQ(fileio::LockFile(At("fifo"), fileio::LockWait::Wait, kBusy, lock).error,
              "Path/File access error");
}

// ---- Change detection ---------------------------------------------------------------------------
TEST_F(FileIoTest, IdentityChangesWithEveryOutsideWriteAndReplace) {
    Write("abook.csv", "old");
    const auto identity = [&] {
        // Opened by name on each call, so that after a rename the identity is that of the file now
        // there.
        fileio::Descriptor fd(::open(At("abook.csv").c_str(), O_RDONLY));
        fileio::FileIdentity id;
        EXPECT_TRUE(fileio::IdentityOfDescriptor(fd.get(), id));
        return id;
    };
    const fileio::FileIdentity first = identity();
    EXPECT_EQ(identity(), first) << "reading changes nothing";
    const struct {
        const char* name;
        void (*change)(const std::string& path);
    } changes[] = {
        {"appended",
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
             (void)!::write(fd, "x", 1);
             ::close(fd);
         }},
        {"same size, rewritten",
         [](const std::string& p) {
             // No O_TRUNC: "oldx" from the append becomes "yldx", still 4 bytes in the same inode,
             // so neither size nor inode can tell this change.
             const int fd = ::open(p.c_str(), O_WRONLY);
             (void)!::write(fd, "y", 1);
             ::close(fd);
         }},
        {"replaced by another file",
         [](const std::string& p) {
             // Brings back the first contents, "old", in another file: equal bytes must not pass
             // for the same file.
             testsupport::WriteFileBytes(p + ".other", "old");
             ::rename((p + ".other").c_str(), p.c_str());
         }},
    };
    fileio::FileIdentity last = first;
    for (const auto& c : changes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past a coarse clock tick
        c.change(At("abook.csv"));
        const fileio::FileIdentity now = identity();
        // Compared with the step before, not with the first identity, so each kind of change has
        // to show by itself.
        EXPECT_NE(now, last) << c.name;
        last = now;
    }
}

} // namespace
} // namespace fileiotest
