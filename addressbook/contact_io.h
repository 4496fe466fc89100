// contact_io.h: what the contact file's reader and writer share: the bytes of the format,
// the file messages, the message for an errno, and a descriptor closed on leaving a scope.
#pragma once

#include <unistd.h>

#include <string>

#include "contact_file.h"

namespace addressbook {

constexpr char kEndOfDataByte = 26;
constexpr char kQuote = '"';

// ---- Messages
// ------------------------------------------------------------------------------------
constexpr const char* kFileNotFound = "File not found";
constexpr const char* kPathNotFound = "Path not found";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kAccessError = "Path/File access error";
constexpr const char* kDiskFull = "Disk full";
constexpr const char* kPastEnd = "Input past end of file";
constexpr const char* kOutOfMemory = "Out of memory";

inline FileStatus Failure(const char* message) {
    return FileStatus{message};
}
inline FileStatus Success() {
    return FileStatus{};
}

// The message for an errno left by an operation on path; reading tells a missing file in an
// existing directory ("File not found") from a missing directory.
FileStatus FailureForErrno(int err, const std::string& path, bool reading);

// The directory part of path: "." when it has none.
std::string DirectoryOf(const std::string& path);

// Closes fd on every path out of a scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace addressbook
