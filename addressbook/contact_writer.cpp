// contact_writer.cpp: the contact file's two writers: AppendContact puts one line where the
// data ends, SaveContacts rewrites the whole file through a new file renamed over it.
//
// Sections: writing helpers; AppendContact; SaveContacts.
#include "contact_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "contact_io.h"
#include "contact_reader.h"

namespace addressbook {

// ---- Writing helpers ----------------------------------------------------------------------------
namespace {

// Bytes a written value never carries: a quote would end the quoted value early, and a
// byte 26 would end the data there, hiding every later contact.
bool IsUnwritable(char c) {
    return c == kQuote || c == kEndOfDataByte;
}

// Writes all of size bytes at offset (or at the file position when offset < 0), retrying
// partial writes. Returns 0 or the errno of the failure.
int WriteAll(int fd, const char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t done =
            offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (done == 0) return EIO;
        bytes += done;
        size -= static_cast<std::size_t>(done);
        if (offset >= 0) offset += done;
    }
    return 0;
}

// Appends `"value"` to line, without the bytes the format cannot carry. With a width, the
// value is cut or filled with blanks to it.
void AppendQuoted(std::string& line, std::string_view value, std::size_t width, bool fullWidth) {
    line.push_back(kQuote);
    std::size_t written = 0;
    for (const char c : value) {
        if (fullWidth && written == width) break;
        if (IsUnwritable(c)) continue;
        line.push_back(c);
        ++written;
    }
    if (fullWidth) line.append(width - written, ' ');
    line.push_back(kQuote);
}

} // namespace

void AppendSavedLine(std::string& out, const ContactRecord& record) {
    bool first = true;
    ForEachFieldInFileOrder(record, [&out, &first](const auto& field) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, field.view(), field.width, true);
        return true;
    });
    out.append("\r\n");
}

// What goes before the new line so that it starts an item of its own: an open quoted value
// is closed, an open unquoted item gets a blank (trimmed off again, and it ends a run of
// LFs, after which a CR would not end the item) and both a CR LF. Values keep their bytes.
std::string_view AppendLeadIn(DataEnd end) {
    switch (end) {
    case DataEnd::OpenUnquoted:
        return " \r\n";
    case DataEnd::OpenQuoted:
        return "\"\r\n";
    case DataEnd::Closed:
        break;
    }
    return {};
}

// ---- AppendContact ------------------------------------------------------------------------------
// The line goes where the data ends: at the file's first byte 26, wherever it is, else at the
// physical end. The byte 26 and everything after it were never data, and left behind the new
// line they would become data, so the line replaces them. The old bytes the write covers are
// kept first; if the write fails they are put back and the file is cut to its old length.
namespace {

// Reads up to bytes.size() bytes at offset; bytes is cut to what the file held. 0 or errno.
int ReadAt(int fd, std::string& bytes, off_t offset) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

} // namespace

FileStatus AppendContact(const FileOrderValues& values, const std::string& path) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line.push_back(',');
        AppendQuoted(line, values[i], 0, false);
    }
    line.append("\r\n");

    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return FailureForErrno(errno, path, false);
    FdCloser closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return FailureForErrno(errno, path, false);
    if (!S_ISREG(st.st_mode)) return Failure(kAccessError);
    const off_t oldSize = st.st_size;
    DataEndInFile end;
    FileStatus found = FindDataEnd(fd, oldSize, path, end);
    if (!found.ok()) return found;
    const off_t at = end.at;
    const std::size_t tailSize = static_cast<std::size_t>(std::max<off_t>(0, oldSize - at));

    // A hand-made file may end inside an item, which would run on into the new line and
    // leave a file that no longer loads: the line then starts with what closes that item.
    line.insert(0, AppendLeadIn(end.how));

    // A line shorter than the tail is written with a byte 26 after it, inside the old length:
    // until the file is cut, the rest of the tail stays outside the data.
    const bool cutAfter = line.size() < tailSize;
    if (cutAfter) line.push_back(kEndOfDataByte);
    std::string replaced(std::min(tailSize, line.size()), '\0');
    if (const int err = ReadAt(fd, replaced, at)) return FailureForErrno(err, path, false);

    int err = WriteAll(fd, line.data(), line.size(), at);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
        // Overwriting bytes the file already held needs no new space; cutting it back to its
        // old length then drops whatever part of the line went past them.
        WriteAll(fd, replaced.data(), replaced.size(), at);
        if (::ftruncate(fd, oldSize) == 0) ::fsync(fd);
        return FailureForErrno(err, path, false);
    }
    if (cutAfter) {
        // The line is on disk; now the old bytes after it go, with the byte 26 written
        // after it. Were the cut to fail, they would still lie behind that byte 26.
        if (::ftruncate(fd, at + static_cast<off_t>(line.size() - 1)) == 0) ::fsync(fd);
    }
    if (::close(fd) != 0) {
        closer.fd = -1;
        return FailureForErrno(errno, path, false);
    }
    closer.fd = -1;
    return Success();
}

// ---- SaveContacts -------------------------------------------------------------------------------
// The records go to a new file beside the old one, which is flushed to disk and then renamed
// over it, so the old file is either whole or replaced whole.
namespace {

// The file path leads to: symbolic links followed to their end, each relative one taken
// from the directory of the link that holds it. A missing end is still named; a loop stops
// after a few rounds, and opening the path then fails as such.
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

} // namespace

FileStatus SaveContacts(const std::string& linkPath) {
    // A symbolic link stays: the file it leads to is the one replaced.
    const std::string path = FollowLinks(linkPath);
    // The old file, if any: its permissions pass to the new one, and a file that may not be
    // written is not replaced either.
    struct stat old;
    const bool hadOld = ::stat(path.c_str(), &old) == 0;
    if (hadOld) {
        if (!S_ISREG(old.st_mode)) return Failure(kAccessError);
        const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) return FailureForErrno(errno, path, false);
        ::close(probe);
    } else if (errno != ENOENT) {
        return FailureForErrno(errno, path, false);
    }

    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tempPath = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 99))
            return FailureForErrno(errno, path, false);
    }
    FdCloser closer{fd};
    auto fail = [&](int err) {
        ::close(fd);
        closer.fd = -1;
        ::unlink(tempPath.c_str());
        return FailureForErrno(err, path, false);
    };

    if (hadOld) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only a privileged user may give a file away; the permissions still hold.
        }
    }
    constexpr std::size_t kFlushAt = 1 << 16;
    std::string buffer;
    buffer.reserve(kFlushAt + 512);
    for (const ContactRecord& r : Contacts) {
        AppendSavedLine(buffer, r);
        if (buffer.size() >= kFlushAt) {
            if (const int err = WriteAll(fd, buffer.data(), buffer.size(), -1)) return fail(err);
            buffer.clear();
        }
    }
    if (const int err = WriteAll(fd, buffer.data(), buffer.size(), -1)) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    closer.fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempPath.c_str());
        return FailureForErrno(err, path, false);
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tempPath.c_str());
        return FailureForErrno(err, path, false);
    }
    // Make the rename itself durable; the new file is complete either way.
    const int dirFd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return Success();
}

} // namespace addressbook
