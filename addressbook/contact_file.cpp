// contact_file.cpp: the contact record's width rule, the contact list, and "abook.csv":
// the item reader, counting and loading records, appending a line, rewriting the file.
//
// Sections: the record; errors as messages; the item reader; reading the file;
// writing helpers; AppendContact; SaveContacts.
#include "contact_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>

namespace addressbook {

std::vector<ContactRecord> Contacts;
int ContactCount = 0;

// ---- The record ---------------------------------------------------------------------------------
void AssignField(std::string& field, std::string_view value, std::size_t width) {
    const std::size_t kept = std::min(value.size(), width);
    // A string built at its final size gets exactly that capacity; growing one would not.
    if (field.size() != width) field = std::string(width, ' ');
    std::memcpy(field.data(), value.data(), kept);
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(kept), field.end(), ' ');
}

ContactRecord BlankRecord() {
    ContactRecord r;
    r.FirstName = std::string(kFirstNameWidth, ' ');
    r.MiddleInitial = std::string(kMiddleInitialWidth, ' ');
    r.LastName = std::string(kLastNameWidth, ' ');
    r.HomePhone = std::string(kHomePhoneWidth, ' ');
    r.AddressLine1 = std::string(kAddressLineWidth, ' ');
    r.AddressLine2 = std::string(kAddressLineWidth, ' ');
    r.WorkPhone = std::string(kWorkPhoneWidth, ' ');
    r.Employer = std::string(kEmployerWidth, ' ');
    r.Email = std::string(kEmailWidth, ' ');
    return r;
}

namespace {

// The nine fields in the file's order, with their widths.
struct FileField {
    std::string ContactRecord::*member;
    std::size_t width;
};
constexpr FileField kFileOrder[9] = {
    // member                          width
    {&ContactRecord::FirstName, kFirstNameWidth},
    {&ContactRecord::LastName, kLastNameWidth},
    {&ContactRecord::MiddleInitial, kMiddleInitialWidth},
    {&ContactRecord::HomePhone, kHomePhoneWidth},
    {&ContactRecord::AddressLine1, kAddressLineWidth},
    {&ContactRecord::AddressLine2, kAddressLineWidth},
    {&ContactRecord::WorkPhone, kWorkPhoneWidth},
    {&ContactRecord::Employer, kEmployerWidth},
    {&ContactRecord::Email, kEmailWidth},
};

constexpr char kEndOfDataByte = 26;
constexpr char kQuote = '"';
// Bytes a written value never carries: a quote would end the quoted value early, and a
// byte 26 would end the data there, hiding every later contact.
bool IsUnwritable(char c) { return c == kQuote || c == kEndOfDataByte; }

// ---- Errors as messages -------------------------------------------------------------------------
constexpr const char* kFileNotFound = "File not found";
constexpr const char* kPathNotFound = "Path not found";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kAccessError = "Path/File access error";
constexpr const char* kDiskFull = "Disk full";
constexpr const char* kPastEnd = "Input past end of file";

FileStatus Failure(const char* message) { return FileStatus{message}; }
FileStatus Success() { return FileStatus{}; }

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The message for an errno left by an operation on path.
FileStatus FailureForErrno(int err, const std::string& path, bool reading) {
    switch (err) {
    case ENOENT:
        if (reading && IsDirectory(DirectoryOf(path))) return Failure(kFileNotFound);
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
    default:
        return Failure(kAccessError);
    }
}

// Closes fd on every path out of a scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// ---- The item reader ----------------------------------------------------------------------------
// The data, seen through a window [p, end). Bytes in memory are one window; a file is read
// a chunk at a time into a buffer that is refilled when the window is used up. The data ends
// at the physical end or at the first byte 26, and nothing after a byte 26 is read.
struct ByteSource {
    const char* p = nullptr;
    const char* end = nullptr;
    int fd = -1;             // the file, or -1 for bytes in memory
    char* buffer = nullptr;  // the file's chunk buffer
    std::size_t bufferSize = 0;
    bool ended = false;      // no more windows
    int readError = 0;       // errno of a failed read
};

// Cuts the window at a byte 26 in it, which ends the data.
void StopAtEndOfDataByte(ByteSource& in) {
    const std::size_t size = static_cast<std::size_t>(in.end - in.p);
    if (const void* stop = size ? std::memchr(in.p, kEndOfDataByte, size) : nullptr) {
        in.end = static_cast<const char*>(stop);
        in.ended = true;
    }
}

ByteSource SourceOver(std::string_view data) {
    ByteSource in;
    in.p = data.data();
    in.end = data.data() + data.size();
    in.ended = true;
    StopAtEndOfDataByte(in);
    return in;
}

// Reads the next chunk of the file. False when the data has ended.
bool Refill(ByteSource& in) {
    while (!in.ended) {
        const ssize_t got = ::read(in.fd, in.buffer, in.bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) in.readError = errno;
            in.ended = true;
            break;
        }
        in.p = in.buffer;
        in.end = in.buffer + got;
        StopAtEndOfDataByte(in);
        if (in.p != in.end) return true;
    }
    in.p = in.end;
    return false;
}

// True while there is a byte at in.p.
inline bool More(ByteSource& in) { return in.p != in.end || Refill(in); }

// Consumes the CR at in.p and one LF directly after it, if there is one.
void SkipLineEnd(ByteSource& in) {
    ++in.p;
    if (More(in) && *in.p == '\n') ++in.p;
}

// Copies bytes of [from, to) into field after its first kept bytes, without NUL bytes, until
// the field is full; returns the new number kept.
std::size_t KeepBytes(char* field, std::size_t kept, std::size_t width, const char* from,
                      const char* to) {
    const std::size_t room = std::min(width - kept, static_cast<std::size_t>(to - from));
    if (room == 0) return kept;
    if (!std::memchr(from, '\0', room)) {
        std::memcpy(field + kept, from, room);
        return kept + room;
    }
    for (const char* b = from; b != to && kept < width; ++b)
        if (*b != '\0') field[kept++] = *b;
    return kept;
}

// Reads one item. With a field (already blank at its full width), its first `width` value
// bytes are written into it; without one the value is dropped. Trailing blanks need no
// removal: the field's own blanks fill the place of any that are cut. Returns false when the
// data ends before the item begins.
bool ReadItem(ByteSource& in, char* field, std::size_t width) {
    while (More(in) && *in.p == ' ') ++in.p;
    if (!More(in)) return false;
    std::size_t kept = 0;
    if (*in.p == kQuote) {
        // Quoted: every byte up to the next quote, NUL bytes dropped, nothing trimmed.
        ++in.p;
        for (;;) {
            if (!More(in)) return true; // the data ended inside the value
            const std::size_t size = static_cast<std::size_t>(in.end - in.p);
            const void* q = std::memchr(in.p, kQuote, size);
            const char* close = q ? static_cast<const char*>(q) : in.end;
            if (field) kept = KeepBytes(field, kept, width, in.p, close);
            in.p = close;
            if (q) break;
        }
        ++in.p; // the closing quote
        while (More(in) && *in.p == ' ') ++in.p;
        if (!More(in)) return true;
        if (*in.p == ',')
            ++in.p;
        else if (*in.p == '\r')
            SkipLineEnd(in);
        // any other byte begins the next item
        return true;
    }
    // Unquoted: up to a comma or CR. LF bytes are dropped, and so is a CR right after them;
    // NUL bytes are dropped as if absent; leading blanks and tabs are removed.
    bool leading = true;
    bool afterLf = false;
    while (More(in)) {
        const char c = *in.p;
        if (c == ',') {
            ++in.p;
            break;
        }
        if (c == '\r') {
            if (!afterLf) {
                SkipLineEnd(in);
                break;
            }
            afterLf = false;
            ++in.p;
            continue;
        }
        ++in.p;
        if (c == '\n') {
            afterLf = true;
            continue;
        }
        if (c == '\0') continue;
        afterLf = false;
        if (leading && (c == ' ' || c == '\t')) continue;
        leading = false;
        if (field && kept < width) field[kept++] = c;
    }
    return true;
}

// Counts records while the data has not ended, the test made before each record.
FileStatus CountRecords(ByteSource& in, int& count) {
    count = 0;
    while (More(in)) {
        for (int item = 0; item < 9; ++item)
            if (!ReadItem(in, nullptr, 0)) return Failure(kPastEnd);
        // Every item takes at least one byte, so this guard only matters past 18 GB.
        if (count == INT_MAX) return Failure(kAccessError);
        ++count;
    }
    return Success();
}

// Makes every field of record blank at its full width, keeping its memory when it fits.
void BlankFields(ContactRecord& record) {
    for (const FileField& f : kFileOrder) {
        std::string& field = record.*f.member;
        if (field.size() == f.width)
            std::fill(field.begin(), field.end(), ' ');
        else
            field = std::string(f.width, ' ');
    }
}

// Reads count records into out. The records out already holds are blanked and reused, which
// spares a reload after every added contact from freeing and allocating every field again.
// sizeBound is the data's size: every record takes at least nine bytes, so it bounds what
// is worth reserving.
FileStatus ReadRecords(ByteSource& in, int count, std::size_t sizeBound,
                       std::vector<ContactRecord>& out) {
    assert(count >= 0);
    const std::size_t wanted = static_cast<std::size_t>(std::max(count, 0));
    if (out.size() > wanted) out.resize(wanted);
    const std::size_t reserve = std::min(wanted, sizeBound / 9);
    if (out.capacity() < reserve) out.reserve(reserve);
    for (std::size_t i = 0; i < wanted; ++i) {
        if (i == out.size())
            out.emplace_back(BlankRecord());
        else
            BlankFields(out[i]);
        ContactRecord& record = out[i];
        for (const FileField& f : kFileOrder) {
            std::string& field = record.*f.member;
            if (!ReadItem(in, field.data(), f.width)) {
                out.resize(i);
                return Failure(kPastEnd);
            }
        }
    }
    return Success();
}

} // namespace

FileStatus CountRecordsInData(std::string_view data, int& count) {
    ByteSource in = SourceOver(data);
    return CountRecords(in, count);
}

FileStatus ReadRecordsFromData(std::string_view data, int count, std::vector<ContactRecord>& out) {
    ByteSource in = SourceOver(data);
    return ReadRecords(in, count, data.size(), out);
}

// ---- Reading the file ---------------------------------------------------------------------------
namespace {

// Opens the file for reading as a chunked source; size gets its size for a regular file.
FileStatus OpenSource(const std::string& path, ByteSource& in, std::string& buffer,
                      std::size_t& size) {
    // Not blocking on open, so that a pipe or device in the file's place cannot stall the
    // start; only a regular file is read (a device could feed bytes without end).
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0) return FailureForErrno(errno, path, true);
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return FailureForErrno(errno, path, true);
    if (!S_ISREG(st.st_mode)) return Failure(kAccessError);
    size = static_cast<std::size_t>(st.st_size);
    buffer.resize(kReadChunkSize);
    in.buffer = buffer.data();
    in.bufferSize = buffer.size();
    in.p = in.end = in.buffer;
    return Success();
}

// A read that failed part-way is the file's fault, not the data's.
FileStatus AfterReading(const ByteSource& in, const std::string& path, FileStatus status) {
    if (in.readError == EISDIR) return Failure(kAccessError);
    if (in.readError != 0) return FailureForErrno(in.readError, path, true);
    return status;
}

} // namespace

FileStatus CountContacts(int& count, const std::string& path) {
    count = 0;
    ByteSource in;
    std::string buffer;
    std::size_t size = 0;
    FileStatus status = OpenSource(path, in, buffer, size);
    FdCloser closer{in.fd};
    if (!status.ok()) return status;
    status = CountRecords(in, count);
    if (!status.ok()) count = 0;
    return AfterReading(in, path, status);
}

FileStatus LoadContacts(int contactCount, const std::string& path) {
    assert(contactCount >= 0);
    ByteSource in;
    std::string buffer;
    std::size_t size = 0;
    FileStatus status = OpenSource(path, in, buffer, size);
    FdCloser closer{in.fd};
    if (!status.ok()) return status;
    status = ReadRecords(in, contactCount, size, Contacts);
    return AfterReading(in, path, status);
}

// ---- Writing helpers ----------------------------------------------------------------------------
namespace {

// Writes all of size bytes at offset (or at the file position when offset < 0), retrying
// partial writes. Returns 0 or the errno of the failure.
int WriteAll(int fd, const char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t done = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset);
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
    for (std::size_t i = 0; i < 9; ++i) {
        if (i > 0) out.push_back(',');
        AppendQuoted(out, record.*kFileOrder[i].member, kFileOrder[i].width, true);
    }
    out.append("\r\n");
}

// ---- AppendContact ------------------------------------------------------------------------------
// The line goes at the file's byte 26 when one is within its last 128 bytes (it and
// everything after it were never data), else at the end. On failure the old bytes are put
// back and the file is cut to its old length.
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

    // The tail: the last 128 bytes, kept to restore them if the write fails.
    constexpr off_t kTailWindow = 128;
    const off_t tailStart = std::max<off_t>(0, oldSize - kTailWindow);
    std::string tail(static_cast<std::size_t>(oldSize - tailStart), '\0');
    for (std::size_t got = 0; got < tail.size();) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
                                  tailStart + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailureForErrno(errno, path, false);
        if (n == 0) {
            tail.resize(got);
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const std::size_t stop = tail.find(kEndOfDataByte);
    const off_t at = stop == std::string::npos ? oldSize : tailStart + static_cast<off_t>(stop);
    const std::string_view replaced = std::string_view(tail).substr(static_cast<std::size_t>(at - tailStart));

    int err = WriteAll(fd, line.data(), line.size(), at);
    const off_t newSize = at + static_cast<off_t>(line.size());
    if (err == 0 && newSize < oldSize && ::ftruncate(fd, newSize) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
        // Overwriting bytes the file already held needs no new space; cutting it back to its
        // old length then drops whatever part of the line went past them.
        WriteAll(fd, replaced.data(), replaced.size(), at);
        if (::ftruncate(fd, oldSize) == 0) ::fsync(fd);
        return FailureForErrno(err, path, false);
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
FileStatus SaveContacts(const std::string& path) {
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
        if (fd < 0 && (errno != EEXIST || attempt == 99)) return FailureForErrno(errno, path, false);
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
