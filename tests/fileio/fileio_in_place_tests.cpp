// fileio_in_place_tests.cpp: the in-place fallback where no new file can be made, a file
// mounted on its own, and a kill during a rewrite in place leaving old or new data.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"
#include "fileio_harness.h"
#include "scratch.h"

namespace fileiotest {
namespace {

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

} // namespace
} // namespace fileiotest
