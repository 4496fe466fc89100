// fileio_tests.cpp: the file-writing unit: messages, whole-file replace (bytes, mode, owner,
// links, refused names), the new file while it exists, leftovers, the in-place fallback and a
// kill during it, full disks and file-size limits, other users' names in sticky directories,
// ACLs, and locks between real processes.
#include <fcntl.h>
#include <grp.h>
#include <linux/falloc.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using fileio::FileStatus;
using testsupport::ReadFileBytes;

constexpr int kCannotPrepare = 100; // a child that could not set itself up

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Names in dir that look like a replace's new file.
std::vector<std::string> NewFilesIn(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(dir))
        if (name.find(".new-") != std::string::npos) found.push_back(name);
    return found;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// The umask for the length of a test.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

class FileIoTest : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch_{"fileio"};
    const std::string dir_ = scratch_.Path();
    std::string At(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        ASSERT_TRUE(testsupport::WriteFileBytes(At(name), bytes)) << name;
        ASSERT_EQ(::chmod(At(name).c_str(), mode), 0);
    }
};

// ---- Messages ---------------------------------------------------------------------------------
TEST(FailureForErrno, EachErrorHasItsMessage) {
    using fileio::Access;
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
    const char* name;
    void (*prepare)(const std::string& dir);
    const char* path;    // relative to the test directory
    const char* message; // "" for success
    const char* written; // the file that must now hold the new bytes, or null
    mode_t mode;         // its mode afterwards
};

std::ostream& operator<<(std::ostream& out, const ReplaceCase& c) {
    return out << c.name;
}

void Nothing(const std::string&) {}
void OldFile(const std::string& dir, mode_t mode) {
    testsupport::WriteFileBytes(dir + "/page", std::string(500, 'o'));
    ::chmod((dir + "/page").c_str(), mode);
}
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
    fs::create_symlink("real/inner", dir + "/page");
}
void DanglingLink(const std::string& dir) {
    fs::create_symlink("missing", dir + "/page");
}
void Subdirectory(const std::string& dir) {
    fs::create_directory(dir + "/page");
}
void Fifo(const std::string& dir) {
    ::mkfifo((dir + "/page").c_str(), 0644);
}
void LinkToFifo(const std::string& dir) {
    ::mkfifo((dir + "/fifo").c_str(), 0644);
    fs::create_symlink("fifo", dir + "/page");
}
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
    const Umask mask(022);
    c.prepare(dir_);
    const std::set<std::string> before = Entries(dir_);
    const bool wasLink = fs::is_symlink(At("page"));
    const std::string bytes = "<HTML>\r\nnew\r\n</HTML>";
    EXPECT_EQ(fileio::ReplaceFile(At(c.path), bytes).error, c.message);
    if (c.written) {
        EXPECT_EQ(ReadFileBytes(At(c.written)), bytes);
        EXPECT_EQ(ModeOf(At(c.written)), c.mode) << std::oct << ModeOf(At(c.written));
    }
    EXPECT_EQ(fs::is_symlink(At("page")), wasLink) << "a link stays a link";
    EXPECT_TRUE(NewFilesIn(dir_).empty());
    if (*c.message) {
        EXPECT_EQ(Entries(dir_), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Replace, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FileIoTest, DeviceAsNameIsRefusedAndNotOpened) {
    EXPECT_EQ(fileio::ReplaceFile("/dev/null", "x").error, "Path/File access error");
    EXPECT_EQ(fileio::ReplaceFile("/dev/full", "x").error, "Path/File access error");
}

TEST_F(FileIoTest, RootKeepsTheOwnerAndGroupOfTheOldFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another owner";
    Write("page", "old", 0640);
    ASSERT_EQ(::chown(At("page").c_str(), 12345, 23456), 0);
    ASSERT_TRUE(fileio::ReplaceFile(At("page"), "new").ok());
    struct stat st {};
    ASSERT_EQ(::stat(At("page").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- The new file while it exists ---------------------------------------------------------------
// Another process watches the directory during large replaces: whenever it sees the new
// file before all of it is written, the file is open to its owner alone, even under umask 0
// and with an old file that others may read.
TEST_F(FileIoTest, NewFileIsTheOwnersAloneUntilItsDataIsWritten) {
    Write("abook.csv", "old", 0644);
    const std::string bytes(8 << 20, 'x');
    constexpr int kRounds = 8;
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
        if (::waitpid(saver.pid, &status, WNOHANG) == saver.pid) {
            saver.pid = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        for (const std::string& name : NewFilesIn(dir_)) {
            struct stat st {};
            if (::stat(At(name).c_str(), &st) != 0) continue;
            ++seen;
            if (st.st_size == static_cast<off_t>(bytes.size())) continue;
            ++seenPartial;
            if ((st.st_mode & 0777) != 0600)
                exposed.push_back(name + " mode " + std::to_string(st.st_mode & 0777) + " at " +
                                  std::to_string(st.st_size) + " bytes");
        }
    }
    testsupport::WaitPeer(saver);
    EXPECT_GT(seen, 0) << "the watcher never saw a new file";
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
    ASSERT_EQ(prefix, "abook.csv.new-");
    const pid_t self = ::getpid();
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    std::set<std::string> stale;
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
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        testsupport::SendByte(toTest, 'r');
        testsupport::ReceiveByte(fromTest);
        return 0;
    });
    ASSERT_EQ(testsupport::ReceiveByte(running.fromPeer), 'r');
    const std::string live = prefix + std::to_string(running.pid) + "-Live0000Live";
    // Unlocked, but its process runs: perhaps a replace that has only just made it.
    const std::string young = prefix + std::to_string(running.pid) + "-Young000File";
    Write(young, "x");
    const std::set<std::string> others = {"abook.csv.new-notes", "abook.csv.new-12-", "other.csv",
                                          "other.csv.new-" + std::to_string(gone) + "-a"};
    for (const std::string& name : others)
        Write(name, "x");

    ASSERT_TRUE(fileio::ReplaceFile(At("abook.csv"), "new").ok());
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "new");
    std::set<std::string> expected = others;
    expected.insert({"abook.csv", live, young});
    EXPECT_EQ(Entries(dir_), expected);

    testsupport::SendByte(running.toPeer, 'q');
    EXPECT_EQ(testsupport::WaitPeer(running), 0);
    // Its process gone, the running replace's file is a leftover too.
    EXPECT_EQ(fileio::RemoveLeftovers(At("abook.csv")), 2);
}

// ---- The in-place fallback ----------------------------------------------------------------------
// Where the directory takes no new file but the old file may be written, the old file is
// rewritten in place: same file, new bytes. Run as an unprivileged user (root ignores
// permissions); the child reports the message, or "ok".
struct InPlaceCase {
    const char* name;
    const char* path;    // relative to the test directory
    std::size_t oldSize; // of locked/abook.csv
    mode_t fileMode;     // of locked/abook.csv
    std::size_t limit;   // a file-size limit for the child, 0 for none
    const char* message; // "" for success
    bool rewritten;      // locked/abook.csv now holds the new bytes, same inode
};

std::ostream& operator<<(std::ostream& out, const InPlaceCase& c) {
    return out << c.name;
}

constexpr const char* kDenied = "Permission denied";

// clang-format off
const InPlaceCase kInPlaceCases[] = {
    // name                          path                old   mode  limit message      rewritten
    {"ReadOnlyDirectory",            "locked/abook.csv", 300,  0666, 0,    "",          true},
    {"LinkIntoAReadOnlyDirectory",   "link.csv",         300,  0666, 0,    "",          true},
    {"ShorterThanBefore",            "locked/abook.csv", 9000, 0666, 0,    "",          true},
    {"ReadOnlyFileToo",              "locked/abook.csv", 300,  0444, 0,    kDenied,     false},
    {"NoFileToRewrite",              "locked/new.csv",   300,  0666, 0,    kDenied,     false},
    // Room for the larger file is taken first: the limit stops it before any old byte goes.
    {"FileSizeLimitWithoutIgnoring", "locked/abook.csv", 300,  0666, 1000, "Disk full", false},
};
// clang-format on

class InPlace : public FileIoTest, public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlace, RewritesTheOldFileWhereNoNewOneCanBeMade) {
    const InPlaceCase& c = GetParam();
    fs::permissions(dir_, fs::perms::all);
    fs::create_directory(At("locked"));
    const std::string old(c.oldSize, 'o');
    Write("locked/abook.csv", old, c.fileMode);
    fs::create_symlink("locked/abook.csv", At("link.csv"));
    ::chmod(At("locked").c_str(), 0555);
    const ino_t inode = InodeOf(At("locked/abook.csv"));
    const std::string bytes(4000, 'n');

    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::GiveUpRoot()) return kCannotPrepare;
        if (c.limit && !testsupport::SetFileSizeLimit(c.limit)) return kCannotPrepare;
        const FileStatus status = fileio::ReplaceFile(At(c.path), bytes);
        text = status.ok() ? "ok" : status.error;
        return 0;
    });
    if (child.status == kCannotPrepare) GTEST_SKIP() << "cannot give up root here";
    ASSERT_EQ(child.status, 0) << "the child did not come back (killed by a signal?)";
    EXPECT_EQ(child.text, *c.message ? c.message : "ok");
    EXPECT_EQ(ReadFileBytes(At("locked/abook.csv")), c.rewritten ? bytes : old);
    EXPECT_EQ(InodeOf(At("locked/abook.csv")), inode);
    EXPECT_EQ(Entries(At("locked")), std::set<std::string>{"abook.csv"});
    EXPECT_TRUE(fs::is_symlink(At("link.csv")));
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlace, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A file mounted on its own over a name (a container's volume): it cannot be renamed over,
// so it is rewritten in place, through the mount.
TEST_F(FileIoTest, FileMountedOnItsOwnIsRewrittenInPlace) {
    Write("outside.csv", std::string(300, 'o'));
    Write("abook.csv", "placeholder");
    const std::string bytes(2000, 'n');
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::EnterOwnMountNamespace()) return kCannotPrepare;
        if (::mount(At("outside.csv").c_str(), At("abook.csv").c_str(), nullptr, MS_BIND,
                    nullptr) != 0)
            return kCannotPrepare;
        fileio::Replaced how;
        const FileStatus status = fileio::ReplaceFile(At("abook.csv"), bytes, nullptr, &how);
        text = status.ok() ? (how.inPlace ? "in place" : "renamed") : status.error;
        return 0;
    });
    if (child.status == kCannotPrepare) GTEST_SKIP() << "mounting is not allowed here";
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "in place");
    EXPECT_EQ(ReadFileBytes(At("outside.csv")), bytes);
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "placeholder");
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"abook.csv", "outside.csv"}));
}

// ---- Full disks and file-size limits ------------------------------------------------------------
TEST_F(FileIoTest, FileSizeLimitIsADiskFullWithoutTheTestIgnoringTheSignal) {
    const std::string old(100, 'o');
    Write("abook.csv", old);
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
        if (!testsupport::EnterOwnMountNamespace()) return kCannotPrepare;
        const std::string full = At("full");
        if (::mkdir(full.c_str(), 0755) != 0 ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
            return kCannotPrepare;
        testsupport::WriteFileBytes(full + "/old", "old");
        testsupport::WriteFileBytes(full + "/filler", std::string(1 << 20, 'f')); // to the brim
        text = fileio::ReplaceFile(full + "/old", std::string(8192, 'n')).error + "|" +
               fileio::ReplaceFile(full + "/new", std::string(8192, 'n')).error + "|" +
               ReadFileBytes(full + "/old") + "|";
        for (const std::string& name : Entries(full))
            text += name + " ";
        return 0;
    });
    if (child.status == kCannotPrepare) GTEST_SKIP() << "mounting is not allowed here";
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "Disk full|Disk full|old|filler old ");
}

// Runs a shell command quietly: whether it succeeded.
bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// useradd, groupadd and their del commands refuse while another one holds the user database
// (tests running side by side): tried again for a while.
bool RunRetried(const std::string& command) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (RunQuietly(command)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// ---- Owner and group ----------------------------------------------------------------------------
// Two users who share a group, and a third outside it, made for the test (root only).
class SharedGroup : public FileIoTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making users and groups needs root";
        const std::string tag = std::to_string(::getpid());
        group_ = "pkshare" + tag;
        owner_ = "pkown" + tag;
        member_ = "pkmem" + tag;
        outsider_ = "pkout" + tag;
        if (!RunRetried("groupadd " + group_) ||
            !RunRetried("useradd -M -N -G " + group_ + " " + owner_) ||
            !RunRetried("useradd -M -N -G " + group_ + " " + member_) ||
            !RunRetried("useradd -M -N " + outsider_))
            GTEST_SKIP() << "useradd or groupadd did not work here";
        made_ = true;
        fs::permissions(dir_, fs::perms::all);
        ::chown(dir_.c_str(), 0, Gid(group_));
        ::chmod(dir_.c_str(), 0770);
    }
    void TearDown() override {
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
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        const std::string name = user;
        return testsupport::RunInChild([&](std::string& text) {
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
    EXPECT_EQ(ReplaceAs(owner_, "again"), "ok");
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "again");
}

TEST_F(SharedGroup, OwnerOutsideTheGroupWouldBeLockedOutSoNothingIsSaved) {
    Write("abook.csv", "old", 0660);
    ASSERT_EQ(::chown(At("abook.csv").c_str(), Uid(outsider_), Gid(group_)), 0);
    EXPECT_EQ(ReplaceAs(member_, "new"), "The file's owner would lose access");
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "old");
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"abook.csv"});
}

// ---- Other users: sticky directories and ACLs -------------------------------------------------
// Users made for the test (root only): "me", who writes, and two others. Children take them on
// with their groups; the scratch directory is opened to them.
class OtherUsers : public FileIoTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making users needs root";
        const std::string tag = std::to_string(::getpid());
        for (const char* role : {"me", "eve", "bob"}) {
            const std::string name = "pk" + std::string(role) + tag;
            if (!RunRetried("useradd -M -U " + name)) {
                TearDown();
                GTEST_SKIP() << "useradd did not work here";
            }
            users_.push_back(name);
        }
        ::chmod(dir_.c_str(), 0755);
        fs::create_directory(At("home"));
        ASSERT_EQ(::chown(At("home").c_str(), Uid("me"), Gid("me")), 0);
        fs::create_directory(At("sticky"));
        ::chmod(At("sticky").c_str(), 01777);
        const std::string reach = As("eve", [&] {
            return std::string(::access(At("sticky").c_str(), W_OK | X_OK) == 0 ? "ok" : "no");
        });
        if (reach != "ok") GTEST_SKIP() << "other users cannot reach " << dir_ << " (TMPDIR)";
    }
    void TearDown() override {
        for (const std::string& user : users_)
            RunRetried("userdel " + user);
        users_.clear();
    }
    std::string Name(const std::string& role) const {
        return "pk" + role + std::to_string(::getpid());
    }
    uid_t Uid(const std::string& role) const {
        const passwd* pw = ::getpwnam(Name(role).c_str());
        return pw ? pw->pw_uid : 0;
    }
    gid_t Gid(const std::string& role) const {
        const passwd* pw = ::getpwnam(Name(role).c_str());
        return pw ? pw->pw_gid : 0;
    }
    // Runs body in a child as role ("root" stays root); body's text comes back.
    std::string As(const std::string& role, const std::function<std::string()>& body) const {
        const std::string name = Name(role);
        const uid_t uid = Uid(role);
        const gid_t gid = Gid(role);
        const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
            if (role != "root" &&
                (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                return kCannotPrepare;
            text = body();
            return 0;
        });
        return child.status == 0 ? child.text : "(the child failed)";
    }
    std::vector<std::string> users_;
};

// What a sticky directory holds under the name written, and who made it.
struct StickyCase {
    const char* name;
    const char* maker;   // the user who made sticky/x (and sticky/y)
    const char* x;       // "file", or a link's text for sticky/x
    const char* y;       // a second link's text for sticky/y, made by root's other user
    const char* path;    // what "me" writes, in the scratch directory
    const char* message; // the writer's failure, or "" for success
    const char* written; // the file that then holds the new bytes, or null
};

std::ostream& operator<<(std::ostream& out, const StickyCase& c) {
    return out << c.name;
}

// clang-format off
const StickyCase kStickyCases[] = {
    // name                   maker   x              y                  path                 message  written
    {"NewName",               "me",   nullptr,       nullptr,           "sticky/x",          "",      "sticky/x"},
    {"OwnFile",               "me",   "file",        nullptr,           "sticky/x",          "",      "sticky/x"},
    {"OwnLink",               "me",   "HOME/victim", nullptr,           "sticky/x",          "",      "home/victim"},
    {"DirectoryOwnersLink",   "root", "HOME/victim", nullptr,           "sticky/x",          "",      "home/victim"},
    {"DirectoryOwnersFile",   "root", "file",        nullptr,           "sticky/x",          "",      "sticky/x"},
    {"OthersLink",            "eve",  "HOME/victim", nullptr,           "sticky/x",          kDenied, nullptr},
    {"OthersDanglingLink",    "eve",  "HOME/new",    nullptr,           "sticky/x",          kDenied, nullptr},
    {"OthersFile",            "eve",  "file",        nullptr,           "sticky/x",          kDenied, nullptr},
    {"OthersLinkAsDirectory", "eve",  "HOME",        nullptr,           "sticky/x/victim",   kDenied, nullptr},
    {"OthersLinkBehindOwn",   "me",   "y",           "HOME/victim",     "sticky/x",          kDenied, nullptr},
    {"OwnLinkOutOfTheSticky", "me",   "HOME/link",   nullptr,           "sticky/x",          "",      "home/victim"},
};
// clang-format on

enum class Writer { Replace, Open };

class Sticky : public OtherUsers,
               public ::testing::WithParamInterface<std::tuple<StickyCase, Writer>> {};

// The kernel's own rules are set as the machine has them: the file unit keeps them either way
// (it resolves links itself, and renames over a name rather than opening it).
TEST_P(Sticky, OthersNamesInAStickyDirectoryAreNotWrittenThrough) {
    const StickyCase& c = std::get<0>(GetParam());
    const Writer writer = std::get<1>(GetParam());
    const std::string home = At("home");
    const auto expand = [&](std::string text) {
        if (text.rfind("HOME", 0) == 0) text.replace(0, 4, home);
        return text;
    };
    ASSERT_EQ(As("me",
                 [&] {
                     bool ok = testsupport::WriteFileBytes(home + "/victim", "mine");
                     ok = ok && ::symlink("victim", (home + "/link").c_str()) == 0;
                     return std::string(ok ? "ok" : "no");
                 }),
              "ok");
    const std::string before = ReadFileBytes(At("home/victim"));
    ASSERT_EQ(As(c.maker,
                 [&] {
                     bool ok = true;
                     if (c.x && std::string(c.x) == "file") {
                         ok = testsupport::WriteFileBytes(At("sticky/x"), "theirs") &&
                              ::chmod(At("sticky/x").c_str(), 0666) == 0;
                     } else if (c.x) {
                         ok = ::symlink(expand(c.x).c_str(), At("sticky/x").c_str()) == 0;
                     }
                     return std::string(ok ? "ok" : "no");
                 }),
              "ok");
    if (c.y) {
        ASSERT_EQ(As("eve",
                     [&] {
                         return std::string(
                             ::symlink(expand(c.y).c_str(), At("sticky/y").c_str()) == 0 ? "ok"
                                                                                         : "no");
                     }),
                  "ok");
    }
    const std::set<std::string> entries = Entries(At("sticky"));
    const std::string theirs =
        fs::is_regular_file(At("sticky/x")) ? ReadFileBytes(At("sticky/x")) : "";

    const std::string bytes = "new bytes";
    const std::string result = As("me", [&] {
        if (writer == Writer::Replace) {
            const FileStatus status = fileio::ReplaceFile(At(c.path), bytes);
            return status.ok() ? std::string() : status.error;
        }
        const fileio::Descriptor fd =
            fileio::OpenForWriting(At(c.path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (!fd.valid()) return fileio::FailureForErrno(errno, c.path, fileio::Access::Write).error;
        return fileio::WriteAll(fd.get(), bytes.data(), bytes.size()) == 0 ? std::string()
                                                                           : "write failed";
    });
    EXPECT_EQ(result, c.message);
    if (c.written) {
        EXPECT_EQ(ReadFileBytes(At(c.written)), bytes);
    } else {
        EXPECT_EQ(ReadFileBytes(At("home/victim")), before) << "the link's end stays";
        if (!theirs.empty()) {
            EXPECT_EQ(ReadFileBytes(At("sticky/x")), theirs) << "their file stays";
        }
        EXPECT_EQ(Entries(At("sticky")), entries);
    }
    EXPECT_TRUE(NewFilesIn(At("sticky")).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Sticky,
                         ::testing::Combine(::testing::ValuesIn(kStickyCases),
                                            ::testing::Values(Writer::Replace, Writer::Open)),
                         [](const auto& testCase) {
                             return std::string(std::get<0>(testCase.param).name) +
                                    (std::get<1>(testCase.param) == Writer::Replace ? "_Replace"
                                                                                    : "_Open");
                         });

// Sets a kernel setting for the length of a test; nothing when it cannot be written.
class KernelSetting {
  public:
    KernelSetting(std::string path, const std::string& value) : path_(std::move(path)) {
        old_ = ReadFileBytes(path_);
        set_ = !old_.empty() && WriteSetting(value);
    }
    ~KernelSetting() {
        if (set_) WriteSetting(old_);
    }
    bool set() const { return set_; }

  private:
    bool WriteSetting(const std::string& value) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool done =
            ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        ::close(fd);
        return done;
    }
    std::string path_, old_;
    bool set_ = false;
};

// The rules are the kernel's: with its own protection on, a shell's ">" meets the same
// refusals, and the writers still give the same answers.
TEST_F(OtherUsers, TheKernelsOwnRulesAgree) {
    const KernelSetting links("/proc/sys/fs/protected_symlinks", "1");
    const KernelSetting regular("/proc/sys/fs/protected_regular", "1");
    if (!links.set() || !regular.set()) GTEST_SKIP() << "the kernel's settings cannot be set here";
    ASSERT_EQ(As("me",
                 [&] {
                     return std::string(
                         testsupport::WriteFileBytes(At("home/victim"), "mine") ? "ok" : "no");
                 }),
              "ok");
    ASSERT_EQ(As("eve",
                 [&] {
                     bool ok = ::symlink(At("home/victim").c_str(), At("sticky/link").c_str()) == 0;
                     ok = ok && testsupport::WriteFileBytes(At("sticky/file"), "theirs") &&
                          ::chmod(At("sticky/file").c_str(), 0666) == 0;
                     return std::string(ok ? "ok" : "no");
                 }),
              "ok");
    for (const char* name : {"sticky/link", "sticky/file"}) {
        const std::string path = At(name);
        const std::string shell = "echo new > '" + path + "'";
        EXPECT_NE(As("me", [&] { return std::to_string(std::system(shell.c_str())); }), "0")
            << name;
        EXPECT_EQ(As("me", [&] { return fileio::ReplaceFile(path, "new").error; }), kDenied)
            << name;
    }
    EXPECT_EQ(ReadFileBytes(At("home/victim")), "mine");
    EXPECT_EQ(ReadFileBytes(At("sticky/file")), "theirs");
}

// Rights given to named users beyond the mode stay with the file through a save.
TEST_F(OtherUsers, SaveKeepsTheAccessAcl) {
    if (!RunQuietly("command -v setfacl"))
        GTEST_SKIP() << "setfacl is missing (Debian's acl package)";
    const std::string path = At("home/abook.csv");
    ASSERT_EQ(As("me",
                 [&] {
                     return std::string(testsupport::WriteFileBytes(path, "old") &&
                                                ::chmod(path.c_str(), 0644) == 0
                                            ? "ok"
                                            : "no");
                 }),
              "ok");
    const std::string acl = "u:" + Name("eve") + ":---,u:" + Name("bob") + ":rw-";
    if (!RunQuietly("setfacl -m " + acl + " '" + path + "'"))
        GTEST_SKIP() << "the scratch directory's file system has no ACLs";
    const auto aclText = [&] {
        const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
            FILE* out = ::popen(("getfacl -c -p '" + path + "' 2>&1").c_str(), "r");
            if (!out) return 1;
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, out))
                text += buffer;
            return ::pclose(out) == 0 ? 0 : 1;
        });
        return child.text;
    };
    const std::string before = aclText();
    ASSERT_NE(before.find(Name("bob")), std::string::npos) << before;

    EXPECT_EQ(As("me", [&] { return fileio::ReplaceFile(path, "new").error; }), "");
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(aclText(), before);
    const auto opens = [&](int flags) {
        return [&, flags] {
            const fileio::Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
            return std::string(fd.valid() ? "opened" : std::strerror(errno));
        };
    };
    EXPECT_EQ(As("bob", opens(O_WRONLY)), "opened") << "bob may still write";
    EXPECT_EQ(As("eve", opens(O_RDONLY)), std::strerror(EACCES)) << "eve still may not read";
}

// ---- Killed during a rewrite in place -----------------------------------------------------------
// Whether the file system under dir can cut a range off a file's front in one step.
bool CanCutTheFront(const std::string& dir) {
    const std::string probe = dir + "/probe";
    fileio::Descriptor fd(::open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    struct stat st {};
    bool can = fd.valid() && ::fstat(fd.get(), &st) == 0;
    const std::string blocks(static_cast<std::size_t>(st.st_blksize) * 2, 'p');
    can = can && fileio::WriteAll(fd.get(), blocks.data(), blocks.size(), 0) == 0 &&
          ::fallocate(fd.get(), FALLOC_FL_COLLAPSE_RANGE, 0, st.st_blksize) == 0;
    ::unlink(probe.c_str());
    return can;
}

// The data a reader that stops at a byte 26 sees.
std::string DataOf(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\x1a'));
}

// A process that rewrites the file in place over and over, killed at random moments: the
// reader finds the old or the new data every time, never a mixture of the two.
TEST_F(FileIoTest, KilledRewriteInPlaceLeavesOldOrNewData) {
    if (!CanCutTheFront(dir_))
        GTEST_SKIP() << "the scratch directory's file system cannot cut a file's front: a "
                        "rewrite in place there is one copy that a kill can interrupt";
    fs::permissions(dir_, fs::perms::all);
    fs::create_directory(At("locked"));
    std::string first, second;
    for (int i = 0; i < 3000; ++i)
        first += "\"first " + std::to_string(i) + "\",\"x\"\r\n";
    for (int i = 0; i < 2000; ++i)
        second += "\"second record " + std::to_string(i) + "\",\"y\"\r\n";
    Write("locked/abook.csv", first, 0666);
    ::chmod(At("locked").c_str(), 0555);
    const std::string path = At("locked/abook.csv");

    unsigned seed = static_cast<unsigned>(::getpid());
    int rounds = 0, inPlace = 0;
    for (; rounds < 40; ++rounds) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!testsupport::GiveUpRoot()) ::_exit(kCannotPrepare);
            for (bool odd = false;; odd = !odd) {
                fileio::Replaced how;
                const FileStatus status =
                    fileio::ReplaceFile(path, odd ? first : second, nullptr, &how, {0600, '\x1a'});
                if (!status.ok() || !how.inPlace) ::_exit(1);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 + ::rand_r(&seed) % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotPrepare)
            GTEST_SKIP() << "cannot give up root here";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the rewriter stopped by itself: it failed";
        const std::string data = DataOf(ReadFileBytes(path));
        ASSERT_TRUE(data == first || data == second)
            << "round " << rounds << ": " << data.size() << " bytes, neither old nor new";
        if (data == second) ++inPlace;
    }
    EXPECT_GT(inPlace, 0) << "no rewrite was ever done";
    EXPECT_EQ(Entries(At("locked")), std::set<std::string>{"abook.csv"});
}

TEST_F(FileIoTest, NewNameGetsTheCreateModeAskedForLessTheUmask) {
    const Umask mask(022);
    EXPECT_TRUE(fileio::ReplaceFile(At("private"), "x", nullptr, nullptr, {0600, -1}).ok());
    EXPECT_EQ(ModeOf(At("private")), 0600u);
    EXPECT_TRUE(fileio::ReplaceFile(At("plain"), "x").ok());
    EXPECT_EQ(ModeOf(At("plain")), 0644u);
    const fileio::Descriptor fd =
        fileio::OpenForWriting(At("opened"), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(ModeOf(At("opened")), 0600u);
}

// ---- Locks between processes --------------------------------------------------------------------
constexpr const char* kBusy = "busy";

// A process that holds the lock on path until told to go; on 'r' it first replaces the
// file with "replaced" under the lock and says 'd'.
testsupport::Peer StartHolder(const std::string& path) {
    return testsupport::StartPeer([path](int fromTest, int toTest) {
        fileio::FileLock lock;
        if (!fileio::LockFile(path, fileio::LockWait::Refuse, kBusy, lock).ok()) return 1;
        testsupport::SendByte(toTest, 'l');
        for (char order; (order = testsupport::ReceiveByte(fromTest)) == 'r';) {
            if (!fileio::ReplaceFile(path, "replaced", &lock).ok()) return 2;
            testsupport::SendByte(toTest, 'd');
        }
        return 0;
    });
}

TEST_F(FileIoTest, SecondLockerIsRefusedAlsoAfterTheHolderReplacedTheFile) {
    Write("abook.csv", "old");
    testsupport::Peer holder = StartHolder(At("abook.csv"));
    ASSERT_EQ(testsupport::ReceiveByte(holder.fromPeer), 'l');
    fileio::FileLock lock;
    EXPECT_EQ(fileio::LockFile(At("abook.csv"), fileio::LockWait::Refuse, kBusy, lock).error,
              kBusy);
    testsupport::SendByte(holder.toPeer, 'r');
    ASSERT_EQ(testsupport::ReceiveByte(holder.fromPeer), 'd');
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "replaced");
    EXPECT_EQ(fileio::LockFile(At("abook.csv"), fileio::LockWait::Refuse, kBusy, lock).error,
              kBusy);
    EXPECT_FALSE(lock.held());
    testsupport::SendByte(holder.toPeer, 'q');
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
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        testsupport::SendByte(holder.toPeer, 'r');
        testsupport::ReceiveByte(holder.fromPeer);
        testsupport::SendByte(holder.toPeer, 'q');
    });
    fileio::FileLock lock;
    const FileStatus status =
        fileio::LockFile(At("abook.csv"), fileio::LockWait::Wait, kBusy, lock);
    release.join();
    EXPECT_EQ(testsupport::WaitPeer(holder), 0);
    ASSERT_TRUE(status.ok()) << status.error;
    struct stat locked {
    }, named{};
    ::fstat(lock.fd.get(), &locked);
    ::stat(At("abook.csv").c_str(), &named);
    EXPECT_EQ(locked.st_ino, named.st_ino) << "the lock is on the file that has the name";
    EXPECT_EQ(ReadFileBytes(At("abook.csv")), "replaced");
}

TEST_F(FileIoTest, LockOnAMissingFileOrAPipeFails) {
    fileio::FileLock lock;
    EXPECT_EQ(fileio::LockFile(At("missing"), fileio::LockWait::Refuse, kBusy, lock).error,
              "File not found");
    ::mkfifo(At("fifo").c_str(), 0644);
    EXPECT_EQ(fileio::LockFile(At("fifo"), fileio::LockWait::Wait, kBusy, lock).error,
              "Path/File access error");
}

// ---- Change detection ---------------------------------------------------------------------------
TEST_F(FileIoTest, IdentityChangesWithEveryOutsideWriteAndReplace) {
    Write("abook.csv", "old");
    const auto identity = [&] {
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
             const int fd = ::open(p.c_str(), O_WRONLY);
             (void)!::write(fd, "y", 1);
             ::close(fd);
         }},
        {"replaced by another file",
         [](const std::string& p) {
             testsupport::WriteFileBytes(p + ".other", "old");
             ::rename((p + ".other").c_str(), p.c_str());
         }},
    };
    fileio::FileIdentity last = first;
    for (const auto& c : changes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past a coarse clock tick
        c.change(At("abook.csv"));
        const fileio::FileIdentity now = identity();
        EXPECT_NE(now, last) << c.name;
        last = now;
    }
}

} // namespace
