// fileio.h: the one unit through which the programs write files: results with the system's
// messages, descriptor and new-file guards, advisory locks, change detection, the rules for
// shared sticky directories, whole-file replace.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace fileio {

// ---- Results --------------------------------------------------------------------------------
// The outcome of a file operation: an empty error on success, else the system's message,
// which a program hands to its fatal-error path (OrFatal, in or_fatal.h).
struct FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

constexpr const char* kFileNotFound = "File not found";
constexpr const char* kPathNotFound = "Path not found";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kAccessError = "Path/File access error";
constexpr const char* kDiskFull = "Disk full";
constexpr const char* kBadFileName = "Bad file name";
constexpr const char* kBadFileNameOrNumber = "Bad file name or number";
constexpr const char* kPastEnd = "Input past end of file";

inline FileStatus Success() {
    return FileStatus{};
}
inline FileStatus Failure(std::string_view message) {
    return FileStatus{std::string(message)};
}

// Whether the failed operation read an existing file or made or wrote one: a missing file
// is "File not found" only to a reader whose directory exists.
enum class Access { Read, Write };

// The message for an errno left by an operation on path.
FileStatus FailureForErrno(int error, const std::string& path, Access access);

// ---- Guards -----------------------------------------------------------------------------------
// Owns a file descriptor and closes it when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release(); // gives the descriptor up without closing it
    void Reset();  // closes it now, ignoring errors
    int Close();   // closes it now: 0, or the errno of a failed close

  private:
    int fd_ = -1;
};

// A file made beside another one: removed when the guard goes, unless Keep() was called
// (after it has been renamed into its place).
struct NewFile {
    std::string path;
    Descriptor fd;
    bool kept = false;

    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();
    void Keep() { kept = true; }
};

// ---- Change detection -------------------------------------------------------------------------
// What tells one state of a file from another: another program that writes or replaces it
// changes at least one of these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
bool operator==(const FileIdentity& a, const FileIdentity& b);
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) {
    return !(a == b);
}

FileIdentity IdentityOf(const struct stat& st);
// The identity of the file fd is open on; false when fstat fails.
bool IdentityOfDescriptor(int fd, FileIdentity& identity);

// ---- Advisory locks ---------------------------------------------------------------------------
// An exclusive flock on the file itself, held as long as its descriptor is open. The lock
// is on the file rather than on a lock file beside it, so that it works wherever the file
// can be opened (a directory the user cannot write, a file mounted on its own), and it goes
// with the process however that ends. ReplaceFile moves it to the new file before that
// takes the old one's name, so the name is never unlocked in between.
struct FileLock {
    Descriptor fd;
    bool held() const { return fd.valid(); }
};

enum class LockWait {
    Refuse, // another holder: fail at once with the busy message
    Wait,   // another holder: wait until it lets go
};

// Locks the regular file at path (symbolic links followed). When another process holds
// it: with LockWait::Refuse, fails with busyMessage; with LockWait::Wait, waits, and when the
// file was replaced meanwhile, locks the new one. A missing file fails as a reader's would.
FileStatus LockFile(const std::string& path, LockWait wait, std::string_view busyMessage,
                    FileLock& lock);

// ---- Writing ------------------------------------------------------------------------------------
// A write past a file-size limit must fail with EFBIG like a full disk, not kill the
// process: ignores SIGXFSZ for good. Every program does this at start; the writers here do
// it too, for callers that start elsewhere.
void IgnoreFileSizeSignal();

// Writes all of size bytes at offset (or at the file position when offset < 0), retrying
// partial and interrupted writes. Returns 0 or the errno of the failure; a write that takes
// nothing counts as a full disk.
int WriteAll(int fd, const char* bytes, std::size_t size, off_t offset = -1);

// The file path leads to: symbolic links followed to their end, each relative one taken from
// the directory of the link that holds it. A missing end is still named; a loop stops after
// a few rounds, and opening the path then fails as such.
std::string FollowLinks(const std::string& path);

// The directory part of path: "." for a bare name.
std::string DirectoryOf(const std::string& path);

// ---- Sticky directories ------------------------------------------------------------------------
// In a directory that everyone may write but only owners may delete from (sticky, like /tmp),
// another user can plant a name before a program writes it. Every write here keeps the two
// rules a kernel with fs.protected_symlinks and fs.protected_regular set keeps for a shell's
// ">", whatever the kernel is set to: a symbolic link there is followed only when its owner is
// this user or the directory's owner, and an existing file there is opened for writing only
// when its owner is one of those two. Either refusal is EACCES ("Permission denied").

// The name path leads to, every symbolic link on the way (in the directories too) followed
// under the first rule: 0 and the name, without links, in target; else the errno (EACCES for a
// refused link, ELOOP after 40 links). A missing part ends the walk, named as it stands.
int ResolveForWriting(const std::string& path, std::string& target);

// Whether the second rule refuses writing to the existing file st in the directory at dir.
bool StickyDirectoryRefuses(const std::string& dir, const struct stat& st);

// open(2) for a file to write, path resolved under both rules first: a file that O_CREAT
// makes gets mode (less the umask). Invalid, with errno set, on failure.
Descriptor OpenForWriting(const std::string& path, int flags, mode_t mode);

// Fills size bytes at bytes from the kernel's random source: false when it has none to give
// (the bytes are then not all filled).
bool FillRandom(void* bytes, std::size_t size);

// ---- Whole-file replace ------------------------------------------------------------------------
// How ReplaceFile left the file.
struct Replaced {
    FileIdentity identity; // the file now at the name
    bool inPlace = false;  // rewritten in place rather than replaced
};

// What a caller may ask of ReplaceFile beyond the bytes.
struct ReplaceOptions {
    mode_t createMode = 0666; // a new name's mode before the umask: 0600 for a private file
    int dataEnd = -1;         // a byte at which the file's readers stop, or -1 for none
};

// A replace whose bytes come in pieces, so that they need never be held whole: Open does
// steps 1 and 2 of ReplaceFile (below) and makes the new file beside the old one, or begins the
// rewrite in place (the new bytes then go past the old end as they come); Write adds bytes;
// Commit does the rest of step 3 or 4 and leaves the file the new one. Abandon, or the object
// going without a Commit, leaves the old file as it was and no new file behind. A failed Write
// abandons at once; later Writes do nothing and Commit returns the first failure (status()).
// expectedSize, when the caller knows it (else -1), lets a rewrite in place take the room
// first, so that a full disk fails before anything is written.
struct InPlaceRewrite;
struct BackgroundFlush;
class FileReplacement {
  public:
    FileReplacement();
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    FileStatus Open(const std::string& path, const ReplaceOptions& options = {},
                    off_t expectedSize = -1);
    bool Write(std::string_view bytes);
    FileStatus Commit(FileLock* lock = nullptr, Replaced* replaced = nullptr);
    void Abandon();

    const FileStatus& status() const { return status_; }
    bool inPlace() const { return rewrite_ != nullptr; } // begun as a rewrite in place
    off_t written() const { return written_; }

  private:
    FileStatus Fail(FileStatus status);
    FileStatus FailErrno(int error);
    FileStatus InPlaceFromNewFile(int newFd, Replaced* replaced);
    FileStatus FinishInPlaceAndReport(Replaced* replaced);

    std::string target_;
    ReplaceOptions options_;
    struct stat old_ {};
    bool hadOld_ = false;
    bool open_ = false;
    Descriptor oldFd_;
    std::unique_ptr<NewFile> file_;
    std::unique_ptr<InPlaceRewrite> rewrite_;
    off_t written_ = 0;
    off_t writebackFrom_ = 0; // the new file's bytes from here have not been sent to disk yet
    std::unique_ptr<BackgroundFlush> flush_; // flushes the new file while it is written
    FileStatus status_;
};

// Makes the file at path hold exactly bytes, crash-safely where the file system allows:
// 1. path is resolved as ResolveForWriting does; a name that leads to anything but a regular
//    file (a directory, pipe or device) is refused with "Path/File access error", and an
//    existing file that this user may not write, or that the sticky-directory rule keeps
//    from it, is refused as opening it would be;
// 2. leftovers of earlier replaces that were killed are removed (RemoveLeftovers);
// 3. a new file with mode 0600 and an unpredictable name is made beside it, written,
//    given the old file's owner (at least its group), mode and access ACL, or for a new name
//    options.createMode less the umask, flushed to disk and renamed over it, and the
//    directory flushed. Should the old owner lose access by a change of owner that cannot be
//    undone, nothing is replaced and the failure says so;
// 4. where the new file cannot be made or renamed although the old one may be written (a
//    directory the user cannot write, a file mounted on its own, a sticky directory), or the
//    old file's ACL cannot be given to the new one, the old file is rewritten in place: the
//    new bytes go past its end first (after filler bytes of options.dataEnd, so that a
//    reader that stops there still reads the old data) and are flushed, then the old part
//    is cut off the front in one step where the file system can (ext4, XFS), so that the
//    file is at every moment the old one or the new one to such a reader. Elsewhere the new
//    bytes are then copied over the front and the file cut to size: a crash during that copy
//    can leave the file damaged.
// On any failure the old file is untouched and the new file gone. With a lock held on the
// old file, the new file takes the lock over before it takes the old one's name. It is a
// FileReplacement given all the bytes in one Write.
FileStatus ReplaceFile(const std::string& path, std::string_view bytes, FileLock* lock = nullptr,
                       Replaced* replaced = nullptr, const ReplaceOptions& options = {});

// The name prefix of ReplaceFile's new files for target: the target's file name followed by
// ".new-"; the process id, a dash and random letters and digits follow it.
std::string NewFilePrefix(const std::string& target);

// Removes the new files of earlier ReplaceFile calls on target that no running process is
// writing: those of a process that no longer runs, or of this one (a process id reused in
// a new container), and that nobody holds a lock on. Returns the number removed.
int RemoveLeftovers(const std::string& target);

} // namespace fileio
