// fileio.cpp: errors as the system's messages, the guards, locks, identities, and replacing a
// file whole through a new file beside it, or in place where a new file cannot be used.
//
// Sections: results; guards; change detection; locks; writing helpers; sticky directories;
// new files and their leftovers; owner, mode and ACL; the rewrite in place; ReplaceFile.
#include "fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__ // the browser's file system has neither ACLs nor ranges to collapse
#include <linux/falloc.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#ifndef __EMSCRIPTEN__ // the browser's C library has no threads here
#include <pthread.h>

#include <atomic>
#define PANELKIT_FLUSH_IN_BACKGROUND 1
#endif

namespace fileio {

// ---- Results ----------------------------------------------------------------------------------
namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

FileStatus FailureForErrno(int error, const std::string& path, Access access) {
    switch (error) {
    case ENAMETOOLONG:
        return Failure(kBadFileName);
    case ENOENT:
        if (access == Access::Read && IsDirectory(DirectoryOf(path))) return Failure(kFileNotFound);
        return Failure(kPathNotFound);
    case ENOTDIR:
        return Failure(kPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
        return Failure(kPermissionDenied);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Failure(kDiskFull);
    default: // EISDIR, ELOOP, ETXTBSY, EIO and the rest
        return Failure(kAccessError);
    }
}

// ---- Guards -------------------------------------------------------------------------------------
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int Descriptor::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Descriptor::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Descriptor::Close() {
    if (fd_ < 0) return 0;
    const int fd = Release();
    // A close interrupted by a signal has released the descriptor on Linux: no retry.
    if (::close(fd) == 0) return 0;
    return errno == EINTR ? 0 : errno;
}

NewFile::~NewFile() {
    fd.Reset();
    if (!kept && !path.empty()) ::unlink(path.c_str());
}

// ---- Change detection ---------------------------------------------------------------------------
bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool IdentityOfDescriptor(int fd, FileIdentity& identity) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    identity = IdentityOf(st);
    return true;
}

// ---- Locks --------------------------------------------------------------------------------------
FileStatus LockFile(const std::string& path, LockWait wait, std::string_view busyMessage,
                    FileLock& lock) {
    for (;;) {
        // Not blocking on open: a pipe in the file's place must not stall the caller.
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid()) return FailureForErrno(errno, path, Access::Read);
        struct stat locked;
        if (::fstat(fd.get(), &locked) != 0) return FailureForErrno(errno, path, Access::Read);
        if (!S_ISREG(locked.st_mode)) return Failure(kAccessError);
        const int operation = LOCK_EX | (wait == LockWait::Refuse ? LOCK_NB : 0);
        int result;
        while ((result = ::flock(fd.get(), operation)) != 0 && errno == EINTR) {
        }
        // A file system without locks (ENOLCK) cannot keep two programs apart; the file
        // is still used, as it was before there were locks.
        if (result != 0 && errno == EWOULDBLOCK) return Failure(busyMessage);
        if (result != 0 && errno != ENOLCK) return FailureForErrno(errno, path, Access::Read);
        // The holder may have replaced the file while this process waited or opened it: the
        // lock counts only on the file that has the name now.
        struct stat named;
        if (::stat(path.c_str(), &named) != 0) return FailureForErrno(errno, path, Access::Read);
        if (named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            lock.fd = std::move(fd);
            return Success();
        }
    }
}

// ---- Writing helpers ----------------------------------------------------------------------------
void IgnoreFileSizeSignal() {
    static const bool ignored = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        return ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
    }();
    (void)ignored;
}

int WriteAll(int fd, const char* bytes, std::size_t size, off_t offset) {
    IgnoreFileSizeSignal();
    while (size > 0) {
        const ssize_t done =
            offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (done == 0) return ENOSPC;
        bytes += done;
        size -= static_cast<std::size_t>(done);
        if (offset >= 0) offset += done;
    }
    return 0;
}

namespace {

// Starts the writing of the bytes [from, to) of fd to the disk, without waiting for it. Only
// a start: any failure is the fsync's to report.
void StartWriteback(int fd, off_t from, off_t to) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE) // not in the browser's C library
    (void)::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)from;
    (void)to;
#endif
}

} // namespace

// A new file's flush to the disk, begun in a thread of its own while more of the file is
// written. The disk's cache is emptied at each flush: when only the commit's fsync does it, that
// fsync waits for the whole file (some 30 ms for 30 MB on a virtual disk, as long as making
// the file took), and with flushes under way as the file is made it waits for the last
// megabytes only. One flush at a time; a flush that fails keeps its errno for the commit, as the
// kernel reports a failed write back to one flush only.
struct BackgroundFlush {
#ifdef PANELKIT_FLUSH_IN_BACKGROUND
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> running{false};
    int fd = -1;
    int error = 0; // written by the thread, read after it is joined

    ~BackgroundFlush() {
        Wait();
    }
    // Begins a flush of file unless one is under way. The thread has a small stack of its own
    // (a flush needs next to none), not the megabytes a thread is given by default.
    void Start(int file) {
        if (running.load(std::memory_order_acquire)) return;
        Join();
        fd = file;
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0) return;
        ::pthread_attr_setstacksize(&attr, std::size_t{64} << 10);
        running.store(true, std::memory_order_relaxed);
        started = ::pthread_create(&thread, &attr, &Run, this) == 0;
        if (!started) running.store(false, std::memory_order_relaxed); // the commit flushes all
        ::pthread_attr_destroy(&attr);
    }
    // Waits for the flush under way: 0, or the errno of the first flush that failed.
    int Wait() {
        Join();
        return error;
    }

  private:
    static void* Run(void* self) {
        auto* flush = static_cast<BackgroundFlush*>(self);
        if (::fdatasync(flush->fd) != 0 && flush->error == 0) flush->error = errno;
        flush->running.store(false, std::memory_order_release);
        return nullptr;
    }
    void Join() {
        if (started) ::pthread_join(thread, nullptr);
        started = false;
    }
#else
    void Start(int) {}
    int Wait() {
        return 0;
    }
#endif
};

bool FillRandom(void* bytes, std::size_t size) {
    auto* const at = static_cast<unsigned char*>(bytes);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(at + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
        target.resize(static_cast<std::size_t>(n));
        current = target[0] == '/' ? target : DirectoryOf(current) + "/" + target;
    }
    return current;
}

// ---- Sticky directories -------------------------------------------------------------------------
namespace {

constexpr int kMostLinks = 40; // as the kernel allows in one path

// A directory where anyone may make a name that another user then writes to.
bool IsSharedSticky(const struct stat& dir) {
    return S_ISDIR(dir.st_mode) && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// Puts the parts of path in front of the parts still to walk (the next one is the last).
void PushParts(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The text of the link at path: 0, or errno.
int ReadLink(const std::string& path, std::string& text) {
    text.assign(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return errno;
    if (n == 0) return ENOENT;
    if (static_cast<std::size_t>(n) >= text.size()) return ENAMETOOLONG;
    text.resize(static_cast<std::size_t>(n));
    return 0;
}

} // namespace

int ResolveForWriting(const std::string& path, std::string& target) {
    if (path.empty()) {
        target.clear();
        return 0;
    }
    std::vector<std::string> pending;
    PushParts(path, pending);
    std::string done = path[0] == '/' ? "/" : "";
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        const std::string next = JoinPath(done, part);
        struct stat st;
        if (part == "." || part == "..") {
            done = next;
            continue;
        }
        if (::lstat(next.c_str(), &st) != 0) {
            // Missing or out of reach: the rest as it stands, for the open to fail or create.
            done = next;
            for (auto rest = pending.rbegin(); rest != pending.rend(); ++rest)
                done = JoinPath(done, *rest);
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (++links > kMostLinks) return ELOOP;
        struct stat dir;
        if (::stat(done.empty() ? "." : done.c_str(), &dir) != 0) return errno;
        if (IsSharedSticky(dir) && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid)
            return EACCES;
        std::string text;
        if (const int error = ReadLink(next, text)) return error;
        if (text[0] == '/') done = "/";
        PushParts(text, pending);
    }
    if (done.empty()) done = ".";
    if (path.back() == '/' && done.back() != '/') done.push_back('/'); // still a directory's
    target = std::move(done);
    return 0;
}

bool StickyDirectoryRefuses(const std::string& dir, const struct stat& st) {
    struct stat parent;
    return ::stat(dir.c_str(), &parent) == 0 && IsSharedSticky(parent) &&
           st.st_uid != ::geteuid() && st.st_uid != parent.st_uid;
}

Descriptor OpenForWriting(const std::string& path, int flags, mode_t mode) {
    const auto fail = [](int error) {
        errno = error;
        return Descriptor();
    };
    std::string target;
    if (const int error = ResolveForWriting(path, target)) return fail(error);
    const std::string dir = DirectoryOf(target);
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && StickyDirectoryRefuses(dir, st)) return fail(EACCES);
    // Emptied only once the rule has passed on the file actually opened.
    Descriptor fd(::open(target.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW, mode));
    if (!fd.valid()) return fail(errno);
    if (::fstat(fd.get(), &st) != 0) return fail(errno);
    if (StickyDirectoryRefuses(dir, st)) return fail(EACCES);
    if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)
        return fail(errno);
    return fd;
}

// ---- New files and their leftovers --------------------------------------------------------------
// A new file is named <target's name>.new-<process id>-<random>: the process id tells a
// leftover from a running save, the random part makes the name impossible to guess.
namespace {

constexpr std::string_view kNewFileMark = ".new-";
constexpr std::size_t kRandomLength = 12;
constexpr std::size_t kLongestProcessId = 10;
constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomLetters() {
    unsigned char noise[kRandomLength];
    if (!FillRandom(noise, sizeof noise)) { // no kernel source: the clock and the stack's address
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 reinterpret_cast<std::uintptr_t>(&now) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32);
        for (unsigned char& b : noise) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string letters;
    for (const unsigned char b : noise)
        letters.push_back(kNameLetters[b % (sizeof kNameLetters - 1)]);
    return letters;
}

// Makes a new file with mode 0600 beside target and locks it, so that no leftover sweep
// takes it for a killed save's. 0 or errno.
int MakeNewFile(const std::string& target, NewFile& file) {
    const std::string stem =
        DirectoryOf(target) + "/" + NewFilePrefix(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + RandomLetters();
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            file.path = name;
            file.fd = Descriptor(fd);
            ::flock(fd, LOCK_EX | LOCK_NB);
            return 0;
        }
        if (errno != EEXIST && errno != EINTR) return errno;
    }
    return EEXIST;
}

// The process id in a leftover's name after the prefix, or 0 when the rest is not a
// process id, a dash and letters or digits.
pid_t ProcessIdOfLeftover(std::string_view rest) {
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > kLongestProcessId) return 0;
    long long pid = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view tail = rest.substr(dash + 1);
    if (tail.empty()) return 0;
    for (const char c : tail)
        if (!std::strchr(kNameLetters, c) || c == '\0') return 0;
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool ProcessRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

std::string NewFilePrefix(const std::string& target) {
    // The whole new name must stay within the longest file name.
    constexpr std::size_t kRoom =
        NAME_MAX - kNewFileMark.size() - kLongestProcessId - 1 - kRandomLength;
    std::string base = BaseNameOf(target);
    if (base.size() > kRoom) base.resize(kRoom);
    return base + std::string(kNewFileMark);
}

int RemoveLeftovers(const std::string& target) {
    const std::string prefix = NewFilePrefix(target);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(DirectoryOf(target).c_str()), ::closedir);
    if (!dir) return 0;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        const pid_t pid = ProcessIdOfLeftover(name.substr(prefix.size()));
        if (pid == 0 || (pid != ::getpid() && ProcessRuns(pid))) continue;
        candidates.emplace_back(name);
    }
    int removed = 0;
    const int dirFd = ::dirfd(dir.get());
    for (const std::string& name : candidates) {
        Descriptor fd(::openat(dirFd, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A running save holds a lock on its new file; a killed one's lock died with it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// ---- Owner and mode -----------------------------------------------------------------------------
namespace {

constexpr const char* kOwnerLockedOut = "The file's owner would lose access";

bool UserInGroup(uid_t user, gid_t group) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == group) return true;
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size())) return false;
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The read and write rights (as owner bits, 6 for both) that user has on a file of that
// owner, group and mode, by the rule the kernel applies: owner, else group, else others.
mode_t RightsOf(uid_t user, uid_t owner, gid_t group, mode_t mode) {
    if (user == owner) return (mode >> 6) & 6;
    if (UserInGroup(user, group)) return (mode >> 3) & 6;
    return mode & 6;
}

// Gives the new file the old one's owner and group, or at least the group when only a
// privileged user could give the file away, then the old mode; fails when the old owner
// would lose a right it had.
FileStatus TakeOverOwnerAndMode(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither owner nor group taken over: the rights check below decides.
    }
    struct stat now;
    if (::fstat(fd, &now) != 0) return Failure(kAccessError);
    const mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid && old.st_uid != 0) {
        const mode_t had = (mode >> 6) & 6;
        if ((had & ~RightsOf(old.st_uid, now.st_uid, now.st_gid, mode)) != 0)
            return Failure(kOwnerLockedOut);
    }
    // After the change of owner, which may clear set-id bits.
    if (::fchmod(fd, mode) != 0) return Failure(kAccessError);
    return Success();
}

// The mode a plain create with mode gives a new file.
mode_t CreatedMode(mode_t mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & 07777 & ~mask;
}

// Gives the file to the old one's access ACL (the rights of named users and groups beyond
// the mode), which lives in an extended attribute. 0 when it has it now or the old file has
// none, else errno.
int CopyAccessAcl(int from, int to) {
#ifdef __EMSCRIPTEN__
    (void)from;
    (void)to;
    return 0;
#else
    constexpr const char* kAccessAcl = "system.posix_acl_access";
    std::vector<char> value(256);
    for (;;) {
        const ssize_t n = ::fgetxattr(from, kAccessAcl, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno == ENODATA || errno == EOPNOTSUPP) return 0; // the mode says it all
        if (errno != ERANGE) return errno;
        const ssize_t needed = ::fgetxattr(from, kAccessAcl, nullptr, 0);
        if (needed < 0) return errno;
        value.resize(static_cast<std::size_t>(needed) + 64);
    }
    if (::fsetxattr(to, kAccessAcl, value.data(), value.size(), 0) != 0) return errno;
    return 0;
#endif
}

// ---- The rewrite in place -----------------------------------------------------------------------
// Errors for which the old file may still be rewritten in place: the directory refuses a
// new file, or the name cannot be renamed over (another mount, a sticky directory).
bool InPlaceMayWork(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EXDEV || error == EBUSY;
}

// Cuts the first length bytes off the file in one step, where the file system can: 0, or
// errno (EOPNOTSUPP or EINVAL where it cannot).
int CutFront(int fd, off_t length) {
#ifdef __EMSCRIPTEN__
    (void)fd;
    (void)length;
    return EOPNOTSUPP;
#else
    return ::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, length) == 0 ? 0 : errno;
#endif
}

// Reserves length bytes of disk at offset at without changing the file's size, so that no
// reader meets the zero bytes a plain allocation would show: 0, or errno.
int TakeRoom(int fd, off_t at, off_t length) {
#ifdef __EMSCRIPTEN__
    return ::posix_fallocate(fd, at, length);
#else
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, at, length) == 0 ? 0 : errno;
#endif
}

// The file system's block: what a range cut off the front must be a multiple of.
off_t BlockOf(const struct stat& st) {
    return st.st_blksize > 0 ? static_cast<off_t>(st.st_blksize) : 4096;
}

// The rewrite in place goes in three steps, so that the new bytes can come in pieces. Begin:
// the new bytes will go after the old ones, from a block boundary, behind filler (dataEnd
// bytes, at least one, when there is a dataEnd; else zero bytes), which is written now; when
// the new size is known the room is taken first, so that a full disk fails before anything
// else is written. Then the pieces go there (InPlaceWrite), and Finish flushes them and cuts
// the old part and the filler off the front in one step where the file system can; elsewhere
// the new bytes are copied over the front and the file cut to their size. Until Finish has
// flushed the new bytes the old ones are untouched, and a failure cuts the file back to its
// old size (CutBack). Each returns 0 or errno.
} // namespace

struct InPlaceRewrite {
    int fd = -1;
    off_t oldSize = 0;
    off_t start = 0;    // where the new bytes go
    off_t written = 0;  // new bytes so far
    bool begun = false; // the file grown past its old size, to be cut back on failure
    char filler = '\0';
    bool filled = false; // the filler is written
};

namespace {

int CutBack(InPlaceRewrite& rewrite, int error) {
    if (::ftruncate(rewrite.fd, rewrite.oldSize) != 0) {
        // Best effort: the failure to report is the one that came first.
    }
    rewrite.begun = false;
    return error;
}

int WriteFiller(InPlaceRewrite& rewrite) {
    if (rewrite.filled) return 0;
    const std::string filler(static_cast<std::size_t>(rewrite.start - rewrite.oldSize),
                             rewrite.filler);
    if (const int error = WriteAll(rewrite.fd, filler.data(), filler.size(), rewrite.oldSize))
        return CutBack(rewrite, error);
    rewrite.filled = true;
    return 0;
}

int BeginInPlace(InPlaceRewrite& rewrite, int fd, int dataEnd, off_t expectedSize) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    rewrite = InPlaceRewrite{};
    rewrite.fd = fd;
    rewrite.oldSize = st.st_size;
    rewrite.begun = true;
    const off_t block = BlockOf(st);
    const off_t minimumFiller = dataEnd >= 0 ? 1 : 0;
    rewrite.start = (rewrite.oldSize + minimumFiller + block - 1) / block * block;
    if (expectedSize > 0) {
        const int room =
            TakeRoom(fd, rewrite.oldSize, rewrite.start + expectedSize - rewrite.oldSize);
        if (room != 0 && room != EOPNOTSUPP && room != EINVAL && room != ENOSYS)
            return CutBack(rewrite, room);
    }
    rewrite.filler = dataEnd >= 0 ? static_cast<char>(dataEnd) : '\0';
    // An empty result is one cut at the end: nothing need go past the old end for it.
    return expectedSize == 0 ? 0 : WriteFiller(rewrite);
}

int InPlaceWrite(InPlaceRewrite& rewrite, const char* bytes, std::size_t size) {
    if (size == 0) return 0;
    if (const int error = WriteFiller(rewrite)) return error;
    if (const int error = WriteAll(rewrite.fd, bytes, size, rewrite.start + rewrite.written))
        return CutBack(rewrite, error);
    rewrite.written += static_cast<off_t>(size);
    return 0;
}

// Copies size bytes from offset from in the file at source to offset to in the file at fd,
// front to back in pieces of at most a MiB; within one file, with to < from, each piece is
// read before anything is written over it. 0 or errno.
int CopyRange(int source, off_t from, int fd, off_t to, off_t size) {
    constexpr off_t kPiece = off_t{1} << 20;
    std::vector<char> piece(static_cast<std::size_t>(std::min(size, kPiece)));
    off_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min(size - done, kPiece));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(source, piece.data() + got, want - got,
                                      from + done + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return EIO; // the file ended before its bytes did
            got += static_cast<std::size_t>(n);
        }
        if (const int error = WriteAll(fd, piece.data(), want, to + done)) return error;
        done += static_cast<off_t>(want);
    }
    return 0;
}

int FinishInPlace(InPlaceRewrite& rewrite) {
    const int fd = rewrite.fd;
    if (rewrite.written == 0) { // one cut, no copy needed
        rewrite.begun = false;
        if (::ftruncate(fd, 0) != 0) return errno;
        return ::fsync(fd) == 0 ? 0 : errno;
    }
    // 1. Past the old end, flushed; a reader that stops at dataEnd still reads the old data.
    if (::fsync(fd) != 0) return CutBack(rewrite, errno);
    // 2. Into place: in one step, or by a copy over the front. The old bytes are touched now.
    rewrite.begun = false;
    if (CutFront(fd, rewrite.start) == 0) return ::fsync(fd) == 0 ? 0 : errno;
    if (const int error = CopyRange(fd, rewrite.start, fd, 0, rewrite.written)) return error;
    if (::ftruncate(fd, rewrite.written) != 0) return errno;
    if (::fsync(fd) != 0) return errno;
    return 0;
}

void SyncDirectory(const std::string& dir) {
    Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

} // namespace

// ---- FileReplacement ----------------------------------------------------------------------------
FileReplacement::FileReplacement() = default;

FileReplacement::~FileReplacement() {
    Abandon();
}

void FileReplacement::Abandon() {
    if (flush_) flush_->Wait(); // before the descriptor it flushes goes
    flush_.reset();
    if (rewrite_ && rewrite_->begun) CutBack(*rewrite_, 0);
    rewrite_.reset();
    file_.reset(); // the new file goes with its guard
    oldFd_.Reset();
    open_ = false;
}

FileStatus FileReplacement::Fail(FileStatus status) {
    Abandon();
    status_ = status;
    return status;
}

FileStatus FileReplacement::FailErrno(int error) {
    return Fail(FailureForErrno(error, target_, Access::Write));
}

FileStatus FileReplacement::Open(const std::string& path, const ReplaceOptions& options,
                                 off_t expectedSize) {
    Abandon();
    status_ = Success();
    options_ = options;
    written_ = 0;
    writebackFrom_ = 0;
    IgnoreFileSizeSignal();
    // A symbolic link stays: the file it leads to is the one replaced.
    target_.clear();
    if (const int error = ResolveForWriting(path, target_)) {
        status_ = FailureForErrno(error, path, Access::Write);
        return status_;
    }

    // The old file, if any: it must be a regular file this user may write. Its descriptor
    // serves the rewrite in place.
    hadOld_ = ::stat(target_.c_str(), &old_) == 0;
    if (hadOld_) {
        if (!S_ISREG(old_.st_mode)) return Fail(Failure(kAccessError));
        oldFd_ = OpenForWriting(target_, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
        if (!oldFd_.valid()) return FailErrno(errno);
        if (::fstat(oldFd_.get(), &old_) != 0 || !S_ISREG(old_.st_mode))
            return Fail(Failure(kAccessError));
    } else if (errno != ENOENT) {
        return FailErrno(errno);
    }

    RemoveLeftovers(target_);
    file_ = std::make_unique<NewFile>();
    if (const int error = MakeNewFile(target_, *file_)) {
        file_.reset();
        if (!hadOld_ || !InPlaceMayWork(error)) return FailErrno(error);
        rewrite_ = std::make_unique<InPlaceRewrite>();
        if (const int begun = BeginInPlace(*rewrite_, oldFd_.get(), options_.dataEnd, expectedSize))
            return FailErrno(begun);
    }
    open_ = true;
    return status_;
}

bool FileReplacement::Write(std::string_view bytes) {
    if (!open_) return false;
    const int error = rewrite_ ? InPlaceWrite(*rewrite_, bytes.data(), bytes.size())
                               : WriteAll(file_->fd.get(), bytes.data(), bytes.size());
    if (error != 0) {
        FailErrno(error);
        return false;
    }
    written_ += static_cast<off_t>(bytes.size());
    // The new file's pages go to the disk while the rest is made, so that the fsync of the
    // commit waits for the last of them only.
    constexpr off_t kWritebackStep = off_t{1} << 20;
    if (!rewrite_ && written_ - writebackFrom_ >= kWritebackStep) {
        StartWriteback(file_->fd.get(), writebackFrom_, written_);
        writebackFrom_ = written_;
        if (!flush_) flush_ = std::make_unique<BackgroundFlush>();
        flush_->Start(file_->fd.get());
    }
    return true;
}

FileStatus FileReplacement::InPlaceFromNewFile(int newFd, Replaced* replaced) {
    rewrite_ = std::make_unique<InPlaceRewrite>();
    if (const int error = BeginInPlace(*rewrite_, oldFd_.get(), options_.dataEnd, written_))
        return FailErrno(error);
    if (written_ > 0) {
        if (const int error = CopyRange(newFd, 0, oldFd_.get(), rewrite_->start, written_))
            return FailErrno(error); // Abandon cuts the old file back
        rewrite_->written = written_;
    }
    return FinishInPlaceAndReport(replaced);
}

FileStatus FileReplacement::FinishInPlaceAndReport(Replaced* replaced) {
    if (const int error = FinishInPlace(*rewrite_)) return FailErrno(error);
    if (replaced) {
        IdentityOfDescriptor(oldFd_.get(), replaced->identity);
        replaced->inPlace = true;
    }
    Abandon(); // done: what goes now is the new file, if one was made, and the descriptors
    return Success();
}

FileStatus FileReplacement::Commit(FileLock* lock, Replaced* replaced) {
    if (!open_) return status_.ok() ? Failure(kAccessError) : status_;
    if (rewrite_) return FinishInPlaceAndReport(replaced);

    const int fd = file_->fd.get();
    if (hadOld_) {
        if (FileStatus status = TakeOverOwnerAndMode(fd, old_); !status.ok()) return Fail(status);
        // Rights the new file cannot be given are kept by keeping the old file.
        if (CopyAccessAcl(oldFd_.get(), fd) != 0) return InPlaceFromNewFile(fd, replaced);
    } else if (::fchmod(fd, CreatedMode(options_.createMode)) != 0) {
        return FailErrno(errno);
    }
    if (flush_) {
        if (const int error = flush_->Wait()) return FailErrno(error);
    }
    if (::fsync(fd) != 0) return FailErrno(errno);

    FileIdentity identity;
    IdentityOfDescriptor(fd, identity);
    // A second descriptor on the new file, for a rewrite in place should the rename fail.
    Descriptor reader;
    if (!lock) {
        reader = Descriptor(::dup(fd));
        // Some file systems report a full disk or quota only at close: before the rename.
        if (const int error = file_->fd.Close()) return FailErrno(error);
    }
    if (::rename(file_->path.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        if (hadOld_ && InPlaceMayWork(error))
            return InPlaceFromNewFile(lock ? file_->fd.get() : reader.get(), replaced);
        return FailErrno(error);
    }
    file_->Keep();
    // The new file held its lock since it was made; the old file's lock goes with its name.
    if (lock) lock->fd = std::move(file_->fd);
    SyncDirectory(DirectoryOf(target_));
    if (replaced) *replaced = Replaced{identity, false};
    Abandon();
    return Success();
}

// ---- ReplaceFile --------------------------------------------------------------------------------
FileStatus ReplaceFile(const std::string& path, std::string_view bytes, FileLock* lock,
                       Replaced* replaced, const ReplaceOptions& options) {
    FileReplacement replacement;
    FileStatus status = replacement.Open(path, options, static_cast<off_t>(bytes.size()));
    if (!status.ok()) return status;
    if (!replacement.Write(bytes)) return replacement.status();
    return replacement.Commit(lock, replaced);
}

} // namespace fileio
