// fileio_other_users_tests.cpp: other local users' names in sticky directories, the kernel's
// own rules for them, and the access ACL kept by a save.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"
#include "fileio_harness.h"
#include "scratch.h"

namespace fileiotest {
namespace {

// ---- Other users: sticky directories and ACLs -------------------------------------------------
// Users made for the test (root only): "me", who writes, and two others. Children take them on
// with their groups; the scratch directory is opened to them.
class OtherUsers : public FileIoTest {
  protected:
    void SetUp() override {
        // Making users, changing owners and taking on another user's ids all need root.
        if (::geteuid() != 0) GTEST_SKIP() << "making users needs root";
        const std::string tag = std::to_string(::getpid());
        // The process id keeps tests running side by side from making the same user: process 123
        // makes pkme123, pkeve123 and pkbob123, the names that Name() builds again later.
        for (const char* role : {"me", "eve", "bob"}) {
            const std::string name = "pk" + std::string(role) + tag;
            if (!RunRetried("useradd -M -U " + name)) {
                // Removes the users already made. GoogleTest calls TearDown after a skipped SetUp
                // too; the list is empty by then, so the second call does nothing.
                TearDown();
                GTEST_SKIP() << "useradd did not work here";
            }
            // Listed only once useradd has worked, so TearDown deletes no user that this test did
            // not make.
            users_.push_back(name);
        }
        ::chmod(dir_.c_str(), 0755);
        fs::create_directory(At("home"));
        ASSERT_EQ(::chown(At("home").c_str(), Uid("me"), Gid("me")), 0);
        // Stays root's while home goes to "me": the cases tell apart names made by the writer, by
        // the directory's owner and by a third user.
        fs::create_directory(At("sticky"));
        ::chmod(At("sticky").c_str(), 01777);
        // Asked as one of the users because root passes permission checks: a closed directory
        // anywhere above the scratch directory would make later refusals mean nothing.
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
            // The order matters: setting the groups and the group id needs root, which setuid
            // gives away, so setuid comes last. Without initgroups the child would keep root's
            // supplementary groups.
            if (role != "root" &&
                (::initgroups(name.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                return kCannotPrepare;
            text = body();
            return 0;
        });
        // A child that failed gives a text that differs from both "ok" and the empty string, so
        // comparisons with those fail.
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

// GoogleTest prints parameters with this operator, so a failure shows the case's name.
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
        // Only a leading HOME is replaced: "HOME/victim" becomes the absolute path of home/victim,
        // while "y" stays as it is and, as a relative link, leads to sticky/y.
        if (text.rfind("HOME", 0) == 0) text.replace(0, 4, home);
        return text;
    };
    ASSERT_EQ(As("me",
                 [&] {
                     // Made by "me", since the owner of each name counts. In OwnLinkOutOfTheSticky
                     // the walk goes from sticky/x to home/link to home/victim, and all three
                     // belong to the writer.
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
                         // Open to everyone by its mode, so when "me" is refused eve's file, the
                         // reason is who owns the name in the sticky directory and not the
                         // permission bits.
                         ok = testsupport::WriteFileBytes(At("sticky/x"), "theirs") &&
                              ::chmod(At("sticky/x").c_str(), 0666) == 0;
                     } else if (c.x) {
                         ok = ::symlink(expand(c.x).c_str(), At("sticky/x").c_str()) == 0;
                     }
                     return std::string(ok ? "ok" : "no");
                 }),
              "ok");
    // The second link is eve's whatever maker says. In OthersLinkBehindOwn the writer's own x
    // leads to her y, so checking just the first link of a chain would let the write through to
    // home/victim.
    if (c.y) {
        ASSERT_EQ(As("eve",
                     [&] {
                         return std::string(
                             ::symlink(expand(c.y).c_str(), At("sticky/y").c_str()) == 0 ? "ok"
                                                                                         : "no");
                     }),
                  "ok");
    }
    // Taken once the names are planted, so a refused write can be held to leaving the directory's
    // entries exactly as they were.
    const std::set<std::string> entries = Entries(At("sticky"));
    const std::string theirs =
        fs::is_regular_file(At("sticky/x")) ? ReadFileBytes(At("sticky/x")) : "";

    const std::string bytes = "new bytes";
    const std::string result = As("me", [&] {
        // Both writers answer with an empty string for success and an error text otherwise, so one
        // message column serves for the two.
        if (writer == Writer::Replace) {
            const FileStatus status = fileio::ReplaceFile(At(c.path), bytes);
            return status.ok() ? std::string() : status.error;
        }
        // O_CREAT lets NewName succeed and O_TRUNC clears old contents. A refusal has to come
        // before the truncation, or the link's end would lose its bytes although the call failed.
        const fileio::Descriptor fd =
            fileio::OpenForWriting(At(c.path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // errno has to be the one left by the failed open, so it is read before any other call
        // that could change it.
        if (!fd.valid()) return fileio::FailureForErrno(errno, c.path, fileio::Access::Write).error;
        return fileio::WriteAll(fd.get(), bytes.data(), bytes.size()) == 0 ? std::string()
                                                                           : "write failed";
    });
    EXPECT_EQ(result, c.message);
    if (c.written) {
        // Read at the link's end where there is one: OwnLink writes to sticky/x and the bytes must
        // be in home/victim.
        EXPECT_EQ(ReadFileBytes(At(c.written)), bytes);
    } else {
        EXPECT_EQ(ReadFileBytes(At("home/victim")), before) << "the link's end stays";
        if (!theirs.empty()) {
            EXPECT_EQ(ReadFileBytes(At("sticky/x")), theirs) << "their file stays";
        }
        EXPECT_EQ(Entries(At("sticky")), entries);
    }
    // Holds for success and refusal alike: a replace must not leave its temporary new file behind.
    EXPECT_TRUE(NewFilesIn(At("sticky")).empty());
}

// Eleven cases with two writers make 22 tests. The suffix keeps their names unique, as GoogleTest
// requires: OwnLink_Replace and OwnLink_Open.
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
        // An empty read means there is no value to put back, so nothing is written then and set()
        // stays false.
        set_ = !old_.empty() && WriteSetting(value);
    }
    ~KernelSetting() {
        // Only a setting that was changed is restored. It belongs to the whole machine and would
        // otherwise outlast the test.
        if (set_) WriteSetting(old_);
    }
    bool set() const { return set_; }

  private:
    bool WriteSetting(const std::string& value) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // The value has to go out in a single write; a short or failed one counts as not set.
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
    // If just one of the two could be set, the skip still restores it, since leaving the test runs
    // both destructors.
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
                     // The file's mode lets everyone write, so what the shell meets below is the
                     // kernel's rule for sticky directories.
                     ok = ok && testsupport::WriteFileBytes(At("sticky/file"), "theirs") &&
                          ::chmod(At("sticky/file").c_str(), 0666) == 0;
                     return std::string(ok ? "ok" : "no");
                 }),
              "ok");
    for (const char* name : {"sticky/link", "sticky/file"}) {
        const std::string path = At(name);
        const std::string shell = "echo new > '" + path + "'";
        // The shell runs as "me" in a child. A refused redirection gives a status other than 0,
        // and echo does not run.
        EXPECT_NE(As("me", [&] { return std::to_string(std::system(shell.c_str())); }), "0")
            << name;
        EXPECT_EQ(As("me", [&] { return fileio::ReplaceFile(path, "new").error; }), kDenied)
            << name;
    }
    // Opening with ">" empties a file before anything is written, so the full old texts show that
    // neither file was even opened that way.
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
    // Both entries go against the mode 0644, which lets others read but not write: eve loses
    // reading and bob gains writing. A save that kept the mode alone would turn both around.
    const std::string acl = "u:" + Name("eve") + ":---,u:" + Name("bob") + ":rw-";
    if (!RunQuietly("setfacl -m " + acl + " '" + path + "'"))
        GTEST_SKIP() << "the scratch directory's file system has no ACLs";
    const auto aclText = [&] {
        const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
            // Error output is joined to the text, so that a failing getfacl shows its reason in
            // the test's message.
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
    // Makes sure the listing really names bob. Without this, two identical error texts would pass
    // the comparison after the save.
    ASSERT_NE(before.find(Name("bob")), std::string::npos) << before;

    EXPECT_EQ(As("me", [&] { return fileio::ReplaceFile(path, "new").error; }), "");
    EXPECT_EQ(ReadFileBytes(path), "new");
    // The -c option leaves out the header with file name and owner, so just the entries themselves
    // are compared.
    EXPECT_EQ(aclText(), before);
    const auto opens = [&](int flags) {
        // The flags are captured by copy because the returned function runs after opens() has
        // ended, when a reference to its parameter would dangle. The path belongs to the test and
        // outlives both.
        return [&, flags] {
            const fileio::Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
            return std::string(fd.valid() ? "opened" : std::strerror(errno));
        };
    };
    // Real opens under each user's ids check that the kernel applies the entries to the new file,
    // beyond getfacl listing them.
    EXPECT_EQ(As("bob", opens(O_WRONLY)), "opened") << "bob may still write";
    EXPECT_EQ(As("eve", opens(O_RDONLY)), std::strerror(EACCES)) << "eve still may not read";
}

} // namespace
} // namespace fileiotest
