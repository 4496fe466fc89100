// contact_io.h: what the contact file's reader, writer and sharing state have in common: the
// file's name, the bytes of its format, and the file messages (from the file-writing unit).
// Nothing here has a .cpp of its own.
#pragma once

#include <sys/types.h>

#include <string>

#include "fileio.h"

namespace addressbook {

constexpr const char* kContactFileName = "abook.csv";

// The outcome of a file operation, shared with every file the programs write: empty error on
// success, else the system's message ("File not found", "Input past end of file", "Path not
// found", "Permission denied", "Path/File access error", "Disk full", "Out of memory", or the
// contact file's busy and changed messages), which the caller hands to the fatal-error path
// (fileio::OrFatal, or_fatal.h).
using FileStatus = fileio::FileStatus;

constexpr char kEndOfDataByte = 26;
// A contact file the programs make is readable by its owner alone: whoever can read it can
// also hold its lock and keep the owner's address book out.
constexpr mode_t kContactFileMode = 0600;
constexpr char kQuote = '"';

// ---- Messages -----------------------------------------------------------------------------------
using fileio::kAccessError;
using fileio::kDiskFull;
using fileio::kFileNotFound;
using fileio::kPastEnd;
using fileio::kPathNotFound;
using fileio::kPermissionDenied;
constexpr const char* kOutOfMemory = "Out of memory";

using fileio::Failure;
using fileio::Success;

// The message for an errno left by an operation on path; reading tells a missing file in an
// existing directory ("File not found") from a missing directory.
inline FileStatus FailureForErrno(int err, const std::string& path, bool reading) {
    return fileio::FailureForErrno(err, path,
                                   reading ? fileio::Access::Read : fileio::Access::Write);
}

} // namespace addressbook
