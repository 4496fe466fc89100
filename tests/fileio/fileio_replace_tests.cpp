// fileio_replace_tests.cpp: messages and whole-file replace (bytes, mode, owner and group,
// links, refused names), the new file while it exists, leftovers, full disks, create modes.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"
#include "fileio_harness.h"
#include "scratch.h"

namespace fileiotest {
namespace {

// ---- Messages ---------------------------------------------------------------------------------
TEST(FailureForErrno, EachErrorHasItsMessage) {
    using fileio::Access;
    // FailureForErrno gets the path as well as the error because ENOENT alone does not settle the
    // message. A read reports a missing file only when its directory exists, while a write could
    // have created the name, so for it ENOENT means a missing directory. The last three rows share
    // the general message.
    const struct {
        int error;
        Access access;
        const char* path;
        const char* message;
    } cases[] = {
        {EACCES, Access::Write, "a", "Permission denied"},
        {EPERM, Access::Write, "a", "Permission denied"},
        {EROFS, Access::Write, "a", "Permission denied"},
        {ENOSPC, Access::Write, "a", "Disk full"},
        {EDQUOT, Access::Write, "a", "Disk full"},
        {EFBIG, Access::Write, "a", "Disk full"},
        {ENAMETOOLONG, Access::Write, "a", "Bad file name"},
        {ENOTDIR, Access::Write, "a/b", "Path not found"},
        {ENOENT, Access::Write, "a", "Path not found"},
        {ENOENT, Access::Read, "a", "File not found"}, // the current directory exists
        {ENOENT, Access::Read, "/no/such/dir/a", "Path not found"},
        {EISDIR, Access::Write, "a", "Path/File access error"},
        {ELOOP, Access::Write, "a", "Path/File access error"},
        {EIO, Access::Write, "a", "Path/File access error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileio::FailureForErrno(c.error, c.path, c.access).error, c.message)
            << std::strerror(c.error) << " on " << c.path;
}

// ---- ReplaceFile: what ends up at the name ------------------------------------------------------
struct ReplaceCase {
    // Also becomes the googletest parameter name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // Runs in the fresh scratch directory before the test takes its snapshot, so whatever it makes
    // counts as having been there before.
    void (*prepare)(const std::string& dir);
    const char* path;    // relative to the test directory
    const char* message; // "" for success
    const char* written; // the file that must now hold the new bytes, or null
    // The refused rows put 0 here; it is not compared when written is null.
    mode_t mode;         // its mode afterwards
};

// googletest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReplaceCase& c) {
    return out << c.name;
}

void Nothing(const std::string&) {}
void OldFile(const std::string& dir, mode_t mode) {
    // At 500 bytes the old file is longer than the 20 bytes the test writes, so an old tail left
    // behind would show up in the comparison.
    testsupport::WriteFileBytes(dir + "/page", std::string(500, 'o'));
    ::chmod((dir + "/page").c_str(), mode);
}
// 0640 differs from the 0644 a new name gets under umask 022, so a replace that forgot the old
// mode would be caught.
void OldPublicFile(const std::string& dir) {
    OldFile(dir, 0640);
}
void OldPrivateFile(const std::string& dir) {
    OldFile(dir, 0600);
}
void OldOddModeFile(const std::string& dir) {
    OldFile(dir, 0604);
}
void LinkIntoSubdirectory(const std::string& dir) {
    fs::create_directory(dir + "/real");
    testsupport::WriteFileBytes(dir + "/real/inner", "old");
    ::chmod((dir + "/real/inner").c_str(), 0640);
    // The link text is relative to the link's own directory, not to the current one, so a writer
    // that resolves links itself has to join the two.
    fs::create_symlink("real/inner", dir + "/page");
}
void DanglingLink(const std::string& dir) {
    fs::create_symlink("missing", dir + "/page");
}
void Subdirectory(const std::string& dir) {
    fs::create_directory(dir + "/page");
}
// A rename over a fifo would succeed, and a plain open for writing would block without a reader,
// so the refusal has to come from looking at the file type.
void Fifo(const std::string& dir) {
    ::mkfifo((dir + "/page").c_str(), 0644);
}
void LinkToFifo(const std::string& dir) {
    ::mkfifo((dir + "/fifo").c_str(), 0644);
    fs::create_symlink("fifo", dir + "/page");
}
// The link names itself, so following it never ends; the expected message is the one the errno
// table gives ELOOP.
void LinkLoop(const std::string& dir) {
    fs::create_symlink("page", dir + "/page");
}

constexpr const char* kRefused = "Path/File access error";
constexpr const char* kNoPath = "Path not found";

// clang-format off
const ReplaceCase kReplaceCases[] = {
    // name                       prepare               path            message    written  mode
    {"NewName",                   Nothing,              "page",         "",        "page",  0644},
    {"OverALongerFile",           OldPublicFile,        "page",         "",        "page",  0640},
    {"PrivateFileStaysPrivate",   OldPrivateFile,       "page",         "",        "page",  0600},
    {"OddModeKept",               OldOddModeFile,       "page",         "",        "page",  0604},
    {"ThroughASymbolicLink",      LinkIntoSubdirectory, "page",         "",   "real/inner", 0640},
    {"DanglingLinkCreatesItsEnd", DanglingLink,         "page",         "",        "missing", 0644},
    {"MissingDirectory",          Nothing,              "missing/page", kNoPath,   nullptr, 0},
    {"DirectoryAsName",           Subdirectory,         "page",         kRefused,  nullptr, 0},
    {"FifoAsName",                Fifo,                 "page",         kRefused,  nullptr, 0},
    {"LinkToAFifo",               LinkToFifo,           "page",         kRefused,  nullptr, 0},
    {"LinkLoop",                  LinkLoop,             "page",         kRefused,  nullptr, 0},
};
// clang-format on
// A new name gets the mode of a plain create; the test runs under umask 022.

class Replace : public FileIoTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(Replace, LeavesTheNameAsItShould) {
    const ReplaceCase& c = GetParam();
    // Set before prepare and ReplaceFile and restored when the test returns. A new name then gets
    // 0666 less 022, which is 0644, whatever umask the test was started under.
    const Umask mask(022);
    c.prepare(dir_);
    // Taken after prepare, so the comparison at the end shows only what ReplaceFile added or
    // removed.
    const std::set<std::string> before = Entries(dir_);
    // is_symlink looks at the name itself without following it, so this is also true for a
    // dangling link and for the loop.
    const bool wasLink = fs::is_symlink(At("page"));
    const std::string bytes = "<HTML>\r\nnew\r\n</HTML>";
    EXPECT_EQ(fileio::ReplaceFile(At(c.path), bytes).error, c.message);
    if (c.written) {
        EXPECT_EQ(ReadFileBytes(At(c.written)), bytes);
        EXPECT_EQ(ModeOf(At(c.written)), c.mode) << std::oct << ModeOf(At(c.written));
    }
    EXPECT_EQ(fs::is_symlink(At("page")), wasLink) << "a link stays a link";
    EXPECT_TRUE(NewFilesIn(dir_).empty());
    // Only refused rows must leave the same entries: a successful one may add a name, as NewName
    // adds page.
    if (*c.message) {
        EXPECT_EQ(Entries(dir_), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Replace, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The message tells whether the device was written to: /dev/null would swallow the byte and report
// success, and /dev/full would fail with ENOSPC, which reads "Disk full". The refusal therefore
// has to be decided before any write.
TEST_F(FileIoTest, DeviceAsNameIsRefusedAndNotOpened) {
    EXPECT_EQ(fileio::ReplaceFile("/dev/null", "x").error, "Path/File access error");
    EXPECT_EQ(fileio::ReplaceFile("/dev/full", "x").error, "Path/File access error");
}

TEST_F(FileIoTest, RootKeepsTheOwnerAndGroupOfTheOldFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another owner";
    Write("page", "old", 0640);
    // Plain numbers will do: chown does not need a user or group entry for them.
    ASSERT_EQ(::chown(At("page").c_str(), 12345, 23456), 0);
    ASSERT_TRUE(fileio::ReplaceFile(At("page"), "new").ok());
    struct stat st {};
    ASSERT_EQ(::stat(At("page").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an extra one
    // of those would fail the test too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- The new file while it exists ---------------------------------------------------------------
// Another process watches the directory during large replaces: whenever it sees the new
// file before all of it is written, the file is open to its owner alone, even under umask 0
// and with an old file that others may read.
TEST_F(FileIoTest, NewFileIsTheOwnersAloneUntilItsDataIsWritten) {
    Write("abook.csv", "old", 0644);
    // 8 MiB a round, so that writing takes long enough for the watcher to catch the file at a
    // partial size.
    const std::string bytes(8 << 20, 'x');
    constexpr int kRounds = 8;
    // The replaces run in a process of their own, so umask 0 does not touch the test process and
    // the watcher can poll while they write.
    testsupport::Peer saver = testsupport::StartPeer([&](int, int toTest) {
        ::umask(0);
        for (int i = 0; i < kRounds; ++i)
            if (!fileio::ReplaceFile(At("abook.csv"), bytes).ok()) return 1;
        testsupport::SendByte(toTest, 'd');
        return 0;
    });
    ASSERT_GT(saver.pid, 0);
    int seen = 0, seenPartial = 0;
    std::vector<std::string> exposed;
    for (;;) {
        int status = 0;
        // WNOHANG makes this a poll: it returns 0 while the saver runs, and the directory is then
        // scanned once more.
        if (::waitpid(saver.pid, &status, WNOHANG) == saver.pid) {
            // The child has been reaped here, so its pid must not be left for WaitPeer to wait on
            // again.
            saver.pid = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        for (const std::string& name : NewFilesIn(dir_)) {
            struct stat st {};
            // The new file can be renamed away between the listing and this call, so a failed stat
            // is normal and not an error.
            if (::stat(At(name).c_str(), &st) != 0) continue;
            ++seen;
            // At full size the file may already have been given the old file's mode, 0644, so only
            // shorter sizes are held to 0600.
            if (st.st_size == static_cast<off_t>(bytes.size())) continue;
            ++seenPartial;
            // The report prints the mode in decimal: a file exposed as 0644 would read "mode 420".
            if ((st.st_mode & 0777) != 0600)
                exposed.push_back(name + " mode " + std::to_string(st.st_mode & 0777) + " at " +
                                  std::to_string(st.st_size) + " bytes");
        }
    }
    testsupport::WaitPeer(saver);
    // Without a sighting the check on exposed would pass having tested nothing. seenPartial is
    // only printed, since it depends on timing.
    EXPECT_GT(seen, 0) << "the watcher never saw a new file";
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(exposed.empty()) << exposed.front();
    EXPECT_EQ(ModeOf(At("abook.csv")), 0644u);
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), bytes);
    std::cout << "new file seen " << seen << " times, " << seenPartial << " before it was whole\n";
}

// ---- Leftovers ----------------------------------------------------------------------------------
// The new files of killed replaces: this process's own id (reused, as PID 1 is in every
// container), ids of processes that are gone, and the old naming with a counter. The new
// files of running replaces and files of other names stay.
TEST_F(FileIoTest, LeftoversOfKilledReplacesGoAndNeverBlockOne) {
    Write("abook.csv", "old");
    const std::string prefix = fileio::NewFilePrefix(At("abook.csv"));
    // The prefix holds the last part of the path without the directory, so the names built from it
    // below still go through At or Write.
    ASSERT_EQ(prefix, "abook.csv.new-");
    const pid_t self = ::getpid();
    const pid_t gone = [] {
        // Forking a child and reaping it yields an id that did exist and is now free. _exit keeps
        // the child from running the test program's exit handlers and flushing its copied buffers.
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    std::set<std::string> stale;
    // This process is alive, so a check for a dead process alone would keep these hundred names;
    // they must go all the same.
    for (int i = 0; i < 100; ++i)
        stale.insert(prefix + std::to_string(self) + "-" + std::to_string(i));
    stale.insert(prefix + std::to_string(self) + "-Q7rT2mXa9LkZ");
    stale.insert(prefix + std::to_string(gone) + "-0");
    stale.insert(prefix + std::to_string(gone) + "-Ab3dE6gH9jK1");
    for (const std::string& name : stale)
        Write(name, "x");

    // A running replace: its process lives and holds a lock on its new file.
    testsupport::Peer running = testsupport::StartPeer([&](int fromTest, int toTest) {
        const std::string name = At(prefix + std::to_string(::getpid()) + "-Live0000Live");
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // flock lasts as long as the open file, so the lock is held until this process ends, after
        // the byte from the test arrives.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        testsupport::SendByte(toTest, 'r');
        testsupport::ReceiveByte(fromTest);
        return 0;
    });
    // Waiting for 'r' guarantees that the file exists and is locked before ReplaceFile looks for
    // leftovers.
    ASSERT_EQ(testsupport::ReceiveByte(running.fromPeer), 'r');
    const std::string live = prefix + std::to_string(running.pid) + "-Live0000Live";
    // Unlocked, but its process runs: perhaps a replace that has only just made it.
    const std::string young = prefix + std::to_string(running.pid) + "-Young000File";
    Write(young, "x");
    // Near misses: no process id, an id with nothing after the last dash, and a well-formed
    // leftover that belongs to another file.
    const std::set<std::string> others = {"abook.csv.new-notes", "abook.csv.new-12-", "other.csv",
                                          "other.csv.new-" + std::to_string(gone) + "-a"};
    for (const std::string& name : others)
        Write(name, "x");

    // No separate clean-up call is made here: the replace itself has to remove the stale names.
    ASSERT_TRUE(fileio::ReplaceFile(At("abook.csv"), "new").ok());
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "new");
    std::set<std::string> expected = others;
    expected.insert({"abook.csv", live, young});
    EXPECT_EQ(Entries(dir_), expected);

    testsupport::SendByte(running.toPeer, 'q');
    // The process must have ended before RemoveLeftovers runs. The 2 it returns are live and
    // young, which both carry that process's id; the names in others are not counted.
    EXPECT_EQ(testsupport::WaitPeer(running), 0);
    // Its process gone, the running replace's file is a leftover too.
    EXPECT_EQ(fileio::RemoveLeftovers(At("abook.csv")), 2);
}

// ---- Full disks and file-size limits ------------------------------------------------------------
TEST_F(FileIoTest, FileSizeLimitIsADiskFullWithoutTheTestIgnoringTheSignal) {
    const std::string old(100, 'o');
    Write("abook.csv", old);
    // The limit applies to the whole process, so it is set in a child. The 100 old bytes fit under
    // 1000 and the 5000 new ones do not. Going past the limit raises SIGXFSZ, which kills by
    // default; only when that is held off does the write fail with EFBIG, reported as "Disk full".
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::SetFileSizeLimit(1000)) return kCannotPrepare;
        text = fileio::ReplaceFile(At("abook.csv"), std::string(5000, 'n')).error;
        return 0;
    });
    ASSERT_EQ(child.status, 0) << "the child did not come back (killed by SIGXFSZ?)";
    EXPECT_EQ(child.text, "Disk full");
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), old);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"abook.csv"});
}

TEST_F(FileIoTest, FullTmpfsLeavesTheOldFileAndNoNewOne) {
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        // The mount exists only in the child's namespace and goes away with it, so everything
        // about the full disk is read in the child and sent back as text.
        if (!testsupport::EnterOwnMountNamespace()) return kCannotPrepare;
        const std::string full = At("full");
        if (::mkdir(full.c_str(), 0755) != 0 ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
            return kCannotPrepare;
        testsupport::WriteFileBytes(full + "/old", "old");
        // 1 MiB cannot fit in 64 KiB: this write is meant to run out of space, so its result is
        // not checked. The old file has to be written before it.
        testsupport::WriteFileBytes(full + "/filler", std::string(1 << 20, 'f')); // to the brim
        text = fileio::ReplaceFile(full + "/old", std::string(8192, 'n')).error + "|" +
               fileio::ReplaceFile(full + "/new", std::string(8192, 'n')).error + "|" +
               ReadFileBytes(full + "/old") + "|";
        // Entries returns a sorted set, so the order is fixed and filler comes before old.
        for (const std::string& name : Entries(full))
            text += name + " ";
        return 0;
    });
    if (child.status == kCannotPrepare) GTEST_SKIP() << "mounting is not allowed here";
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "Disk full|Disk full|old|filler old ");
}

// ---- Owner and group ----------------------------------------------------------------------------
// Two users who share a group, and a third outside it, made for the test (root only).
class SharedGroup : public FileIoTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making users and groups needs root";
        // The process id in each name keeps test processes running side by side from making the
        // same users.
        const std::string tag = std::to_string(::getpid());
        group_ = "pkshare" + tag;
        owner_ = "pkown" + tag;
        member_ = "pkmem" + tag;
        outsider_ = "pkout" + tag;
        // The owner and the member get the group as a supplementary one with -G; the outsider is
        // left out of it. -M makes no home directory and -N no group named after the user.
        if (!RunRetried("groupadd " + group_) ||
            !RunRetried("useradd -M -N -G " + group_ + " " + owner_) ||
            !RunRetried("useradd -M -N -G " + group_ + " " + member_) ||
            !RunRetried("useradd -M -N " + outsider_))
            GTEST_SKIP() << "useradd or groupadd did not work here";
        made_ = true;
        // A replace makes its new file in this directory, so the group needs write access to it.
        // The final mode 0770 gives that to the owner and the member and shuts out everyone else.
        fs::permissions(dir_, fs::perms::all);
        ::chown(dir_.c_str(), 0, Gid(group_));
        ::chmod(dir_.c_str(), 0770);
    }
    void TearDown() override {
        // googletest calls TearDown even after SetUp has skipped, so without this check it would
        // try to delete users that were not made.
        if (!made_) return;
        for (const std::string& user : {owner_, member_, outsider_})
            RunRetried("userdel " + user);
        RunRetried("groupdel " + group_);
    }
    static uid_t Uid(const std::string& user) {
        const passwd* pw = ::getpwnam(user.c_str());
        return pw ? pw->pw_uid : 0;
    }
    static gid_t Gid(const std::string& group) {
        const struct group* gr = ::getgrnam(group.c_str());
        return gr ? gr->gr_gid : 0;
    }
    // Replaces abook.csv as user, in a child that takes on that user and its groups.
    std::string ReplaceAs(const std::string& user, const std::string& bytes) {
        const passwd* pw = ::getpwnam(user.c_str());
        if (!pw) return "no such user";
        // getpwnam returns a pointer to static storage that a later lookup may overwrite, so the
        // ids are copied out before the child uses them.
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        const std::string name = user;
        return testsupport::RunInChild([&](std::string& text) {
                   // The groups and the group id must be set while still root; after setuid the
                   // process may no longer change them. If a step fails the text stays empty,
                   // which matches neither "ok" nor a message.
                   if (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 ||
                       ::setuid(uid) != 0)
                       return kCannotPrepare;
                   const FileStatus status = fileio::ReplaceFile(At("abook.csv"), bytes);
                   text = status.ok() ? "ok" : status.error;
                   return 0;
               })
            .text;
    }
    std::string group_, owner_, member_, outsider_;
    bool made_ = false;
};

TEST_F(SharedGroup, SavedByAnotherMemberTheFileKeepsItsGroupAndMode) {
    Write("abook.csv", "old", 0660);
    ASSERT_EQ(::chown(At("abook.csv").c_str(), Uid(owner_), Gid(group_)), 0);
    EXPECT_EQ(ReplaceAs(member_, "new"), "ok");
    struct stat st {};
    ASSERT_EQ(::stat(At("abook.csv").c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "new");
    EXPECT_EQ(st.st_gid, Gid(group_));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    // Only root gives a file away, so the member owns it now; the owner reaches it through
    // the group and can save it again.
    EXPECT_EQ(st.st_uid, Uid(member_));
    // The first save left the file with the member as owner, so this one succeeds only if the
    // group and its write bit were really kept.
    EXPECT_EQ(ReplaceAs(owner_, "again"), "ok");
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "again");
}

TEST_F(SharedGroup, OwnerOutsideTheGroupWouldBeLockedOutSoNothingIsSaved) {
    Write("abook.csv", "old", 0660);
    // A save by the member would give the file to the member with the same group and 0660. The
    // outsider, now neither owner nor in the group, would fall under the last digit, 0, and lose
    // the file, so the replace is refused.
    ASSERT_EQ(::chown(At("abook.csv").c_str(), Uid(outsider_), Gid(group_)), 0);
    EXPECT_EQ(ReplaceAs(member_, "new"), "The file's owner would lose access");
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "old");
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"abook.csv"});
}

TEST_F(FileIoTest, NewNameGetsTheCreateModeAskedForLessTheUmask) {
    const Umask mask(022);
    // With no old file to copy a mode from, the requested one counts: 0600 less 022 stays 0600,
    // while the default below comes out as 0644.
    EXPECT_TRUE(fileio::ReplaceFile(At("private"), "x", nullptr, nullptr, {0600, -1}).ok());
    EXPECT_EQ(ModeOf(At("private")), 0600u);
    EXPECT_TRUE(fileio::ReplaceFile(At("plain"), "x").ok());
    EXPECT_EQ(ModeOf(At("plain")), 0644u);
    // The same rule is checked for a file opened directly, where the name appears at once and no
    // rename is involved.
    const fileio::Descriptor fd =
        fileio::OpenForWriting(At("opened"), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(ModeOf(At("opened")), 0600u);
}

} // namespace
} // namespace fileiotest
