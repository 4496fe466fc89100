// file_replacement_tests.cpp: the replace that takes its bytes in pieces (FileReplacement):
// pieces committed, abandoned, or dropped without a commit; a disk that fills and a file-size
// limit met in the middle of the writes; the same for a file rewritten in place. Each case runs
// in a child of its own (mount namespace, file-size limit, an unprivileged user) and sums up
// what it left.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "fileio.h"
#include "scratch.h"

namespace {

constexpr int kCannotPrepare = 100;
constexpr std::size_t kPiece = 4096;
constexpr int kEndOfData = 26;

// Where the replaced file lives.
enum class Where {
    Beside,    // a directory of its own: a new file beside it, renamed over it
    NewName,   // the same, with no file at the name before
    Mounted,   // a file mounted on its own name: the new file beside cannot be renamed over
               // it, so the file is rewritten in place from the new file's bytes
    Locked,    // a directory this user may not write: rewritten in place as the bytes come
    FullTmpfs, // a 64 KiB tmpfs filled to the brim
};

// How the replace ends.
enum class Ending { Commit, Abandon, Dropped };

struct Case {
    const char* name;
    Where where;
    std::size_t limit; // a file-size limit in bytes, 0 for none
    int pieces;        // of kPiece bytes each
    Ending ending;
    // "<the file after the writes, before the ending>|<status>|<writes that succeeded>|<the
    // file at the end>|<beside or in place, when committed>|<names in the directory>"; a file
    // is old, old+ (the old bytes up to a byte 26 the reader stops at), new, empty or none.
    const char* expected;
};

const Case kCases[] = {
    {"committed", Where::Beside, 0, 3, Ending::Commit, "old|ok|3|new|beside|abook.csv"},
    {"empty committed", Where::Beside, 0, 0, Ending::Commit, "old|ok|0|empty|beside|abook.csv"},
    {"abandoned", Where::Beside, 0, 3, Ending::Abandon, "old|ok|3|old|-|abook.csv"},
    {"dropped", Where::Beside, 0, 3, Ending::Dropped, "old|ok|3|old|-|abook.csv"},
    // Some MiB: the new file is flushed in the background as it is written, and the commit,
    // the abandon or the drop comes while a flush may be under way.
    {"large committed", Where::Beside, 0, 1500, Ending::Commit, "old|ok|1500|new|beside|abook.csv"},
    {"large abandoned", Where::Beside, 0, 1500, Ending::Abandon, "old|ok|1500|old|-|abook.csv"},
    {"large dropped", Where::Beside, 0, 1500, Ending::Dropped, "old|ok|1500|old|-|abook.csv"},
    {"new name committed", Where::NewName, 0, 2, Ending::Commit, "none|ok|2|new|beside|abook.csv"},
    {"new name abandoned", Where::NewName, 0, 2, Ending::Abandon, "none|ok|2|none|-|"},
    // 10000 bytes take two pieces; the third fails, and so does everything after it.
    {"size limit", Where::Beside, 10000, 5, Ending::Commit, "old|Disk full|2|old|-|abook.csv"},
    {"full disk", Where::FullTmpfs, 0, 40, Ending::Commit, "old|Disk full|<40|old|-|abook.csv"},
    // More than a MiB: the copy into place goes in several pieces.
    {"mounted committed", Where::Mounted, 0, 300, Ending::Commit,
     "old|ok|300|new|in place|abook.csv"},
    {"mounted empty", Where::Mounted, 0, 0, Ending::Commit, "old|ok|0|empty|in place|abook.csv"},
    {"mounted abandoned", Where::Mounted, 0, 3, Ending::Abandon, "old|ok|3|old|-|abook.csv"},
    {"mounted size limit", Where::Mounted, 10000, 5, Ending::Commit,
     "old|Disk full|2|old|-|abook.csv"},
    {"locked committed", Where::Locked, 0, 300, Ending::Commit,
     "old+|ok|300|new|in place|abook.csv"},
    {"locked empty", Where::Locked, 0, 0, Ending::Commit, "old+|ok|0|empty|in place|abook.csv"},
    {"locked abandoned", Where::Locked, 0, 3, Ending::Abandon, "old+|ok|3|old|-|abook.csv"},
    {"locked dropped", Where::Locked, 0, 3, Ending::Dropped, "old+|ok|3|old|-|abook.csv"},
    // The new bytes start at 4096, past the old ones: one piece fits under the limit.
    {"locked size limit", Where::Locked, 10000, 5, Ending::Commit,
     "old|Disk full|1|old|-|abook.csv"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string Piece(int i) {
    return std::string(kPiece - 2, static_cast<char>('a' + i % 26)) + "\r\n";
}

// What the file holds, as a whole and up to the first byte 26 as the contact file's reader
// reads it.
std::string Describe(const std::string& path, const std::string& old, const std::string& now) {
    if (::access(path.c_str(), F_OK) != 0) return "none";
    const std::string bytes = testsupport::ReadFileBytes(path);
    if (bytes == old) return "old";
    if (bytes.empty()) return "empty";
    if (bytes == now) return "new";
    if (bytes.substr(0, bytes.find(static_cast<char>(kEndOfData))) == old) return "old+";
    return "other";
}

class FileReplacementCases : public ::testing::TestWithParam<Case> {};

TEST_P(FileReplacementCases, LeaveTheOldFileOrTheWholeNewOne) {
    const Case& c = GetParam();
    testsupport::ScratchDirectory scratch("file_replacement");
    const std::string top = scratch.Path();
    const std::string old(3000, 'o');
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        std::string dir = top;
        if (c.where == Where::Mounted || c.where == Where::FullTmpfs) {
            if (!testsupport::EnterOwnMountNamespace()) return kCannotPrepare;
        }
        if (c.where == Where::FullTmpfs || c.where == Where::Locked) {
            dir = top + "/dir";
            if (::mkdir(dir.c_str(), 0755) != 0) return kCannotPrepare;
        }
        if (c.where == Where::FullTmpfs &&
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            return kCannotPrepare;
        const std::string path = dir + "/abook.csv";
        if (c.where != Where::NewName) testsupport::WriteFileBytes(path, old);
        if (c.where == Where::Mounted) {
            // The file seen at the name is outside/abook.csv, mounted over it.
            const std::string outside = top + "/outside";
            if (::mkdir(outside.c_str(), 0755) != 0 ||
                !testsupport::WriteFileBytes(outside + "/abook.csv", old) ||
                ::mount((outside + "/abook.csv").c_str(), path.c_str(), nullptr, MS_BIND,
                        nullptr) != 0)
                return kCannotPrepare;
        }
        if (c.where == Where::FullTmpfs)
            testsupport::WriteFileBytes(dir + "/filler", std::string(1 << 20, 'f'));
        if (c.where == Where::Locked) {
            // The file may be written, its directory not: not even a new file beside it.
            if (::chmod(path.c_str(), 0666) != 0 || ::chmod(top.c_str(), 0755) != 0 ||
                ::chmod(dir.c_str(), 0555) != 0 || !testsupport::GiveUpRoot())
                return kCannotPrepare;
        }
        if (c.limit > 0 && !testsupport::SetFileSizeLimit(c.limit)) return kCannotPrepare;

        std::string now;
        int writes = 0;
        fileio::Replaced how;
        std::string status, during;
        {
            fileio::FileReplacement replacement;
            status = replacement.Open(path, {0600, kEndOfData}).error;
            for (int i = 0; i < c.pieces && status.empty(); ++i) {
                now += Piece(i);
                if (replacement.Write(Piece(i))) ++writes;
            }
            // Later writes after a failure do nothing, and say so.
            if (writes < c.pieces && replacement.Write("x")) ++writes;
            during = Describe(path, old, now);
            if (c.ending == Ending::Commit) status = replacement.Commit(nullptr, &how).error;
            if (c.ending == Ending::Abandon) replacement.Abandon();
        }
        const bool committed = c.ending == Ending::Commit && status.empty();
        text = during + "|" + (status.empty() ? "ok" : status) + "|" +
               (c.where == Where::FullTmpfs && writes < c.pieces ? "<40" : std::to_string(writes)) +
               "|" + Describe(path, old, now) + "|" +
               (committed ? (how.inPlace ? "in place" : "beside") : "-") + "|";
        bool first = true;
        for (const std::string& name : testsupport::DirectoryEntries(dir)) {
            if (name == "filler" || name == "outside" || name == "dir") continue;
            text += (first ? "" : " ") + name;
            first = false;
        }
        return 0;
    });
    if (child.status == kCannotPrepare) GTEST_SKIP() << "mounting or limits not allowed here";
    ASSERT_EQ(child.status, 0) << "the child did not come back (killed by SIGXFSZ?)";
    EXPECT_EQ(child.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacementCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
