// scratch.cpp: scratch directories, whole-file reads and writes, child processes.
// For children: file-size and memory limits, no root's rights, mounts of their own.
#include "scratch.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

// Gives tests a place for files, plain reads and writes there, and child processes for what would
// spoil the test process itself. Limits, dropped rights and private mounts cannot simply be
// undone, so those functions act on the calling process and belong inside a body given to
// RunInChild or StartPeer. RunInChild collects text and a status once the body is done; StartPeer
// leaves the child running beside the test, to trade bytes through SendByte and ReceiveByte until
// WaitPeer ends it. Failures mostly come back as return values, so that the test decides what they
// mean.
ScratchDirectory::ScratchDirectory(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort(); // no scratch space: nothing can be tested
    path_ = pattern;
}

// The error_code overloads report through ignored instead of throwing, which a destructor must not
// do.
ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a directory only at the next increment, so access given here comes
        // in time for the descent. Symlinks are left out because fs::permissions would follow them
        // and change a target that may lie outside the scratch directory.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// previous_ is read in the initialiser, before the change. If dir cannot be entered,
// fs::current_path throws and the old directory stays current.
CurrentDirectory::CurrentDirectory(const std::string& dir)
    : previous_(fs::current_path().string()) {
    fs::current_path(dir);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadFileBytes(const std::string& path) {
    return ReadWholeFile(path).value_or("");
}

void WriteTestFile(const std::string& path, const std::string& bytes) {
    // ASSERT_TRUE returns from this function only; the calling test records the failure and runs
    // on.
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Buffered bytes may fail only when they are written out, so the flush must precede the state
    // check. A failed open shows in the same state.
    out.flush();
    return static_cast<bool>(out);
}

ChildResult RunInChild(const std::function<int(std::string& text)>& body) {
    ChildResult result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string text;
        // Only the low 8 bits of the status reach the parent: a body returning -1 is seen as 255.
        const int status = body(text);
        std::size_t sent = 0;
        // write may take only part of the text, so sent moves on by what was accepted.
        while (sent < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + sent, text.size() - sent);
            if (n <= 0) ::_exit(125);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(status);
    }
    ::close(fds[1]);
    char buffer[4096];
    // Read to the end before waiting: a child with more text than the pipe holds blocks in write
    // until someone reads, and waiting first would hang both.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        result.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

bool RunShell(const std::string& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // A failed fork gives -1, and waitpid(-1) would wait for any child, so child > 0 is tested
    // first.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool SetFileSizeLimit(std::size_t limit) {
    // The hard limit is lowered too, so an unprivileged child cannot raise it again.
    const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

bool LimitAddressSpace(std::size_t extra) {
    // The first number in /proc/self/statm is the address space's size in pages.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages)) return false;
    // With 25000 pages of 4096 bytes and extra = 1048576, the limit is 102400000 + 1048576 =
    // 103448576 bytes.
    const auto limit =
        static_cast<rlim_t>(pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + extra);
    const rlimit lim{limit, limit};
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

bool GiveUpRoot() {
    if (::geteuid() != 0) return true;
    // The order matters: setuid comes last because it takes away the right to change groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedUser) == 0 &&
           ::setuid(kUnprivilegedUser) == 0;
}

namespace {

bool WriteWhole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One write call on purpose: the kernel accepts a uid_map or gid_map only once, so a short
    // write counts as failure and is not continued.
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return done;
}

} // namespace

bool EnterOwnMountNamespace() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        // Read before unshare: in a new user namespace without a map, both calls return the
        // overflow ID instead.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // This user stays itself inside the namespace.
        WriteWhole("/proc/self/setgroups", "deny");
        // For user 1000 the line is "1000 1000 1": ID inside, ID outside, how many. An
        // unprivileged process may write gid_map only after "deny" has gone to setgroups.
        if (!WriteWhole("/proc/self/uid_map",
                        std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteWhole("/proc/self/gid_map",
                        std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    // Mounts made from here on stay inside.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

Peer StartPeer(const std::function<int(int fromTest, int toTest)>& body) {
    Peer peer;
    // down carries bytes from test to peer, up from peer to test.
    int down[2], up[2];
    if (::pipe(down) != 0) return peer;
    if (::pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return peer;
    }
    // If fork fails, pid is -1 but both descriptors are still handed over; WaitPeer closes them
    // and returns -1.
    peer.pid = ::fork();
    if (peer.pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        ::_exit(body(down[0], up[1]));
    }
    ::close(down[0]);
    ::close(up[1]);
    peer.toPeer = down[1];
    peer.fromPeer = up[0];
    return peer;
}

bool SendByte(int fd, char byte) {
    return ::write(fd, &byte, 1) == 1;
}

char ReceiveByte(int fd) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // A '\0' that was really sent looks like a closed pipe, so it cannot serve as a message.
        return n == 1 ? byte : '\0';
    }
}

int WaitPeer(Peer& peer) {
    // Closing comes before waiting: a peer blocked in a read then sees the end of input and can
    // finish. The -1 values make a second call harmless to descriptors reused since.
    for (int* fd : {&peer.toPeer, &peer.fromPeer}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (peer.pid <= 0) return -1;
    int status = 0;
    const pid_t waited = ::waitpid(peer.pid, &status, 0);
    peer.pid = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
