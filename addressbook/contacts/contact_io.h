// contact_io.h: what the contact file's reader and writer share: the bytes of the format, the
// file messages (from the file-writing unit), and what they tell the file's sharing state.
#pragma once

#include <string>

#include "contacts/contact_file.h"
#include "fileio.h"

namespace addressbook {

constexpr char kEndOfDataByte = 26;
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

// ---- The sharing state (contact_file.cpp) -------------------------------------------------------
// Notes the state of the file fd is open on, which this program has just read or written.
void NoteContactFileState(const std::string& path, int fd);
void NoteContactFileState(const std::string& path, const fileio::FileIdentity& identity);
// True when the file fd is open on is not in the state noted last for path.
bool ChangedSinceNoted(const std::string& path, int fd);
// The lock this process holds on path, or null.
fileio::FileLock* HeldContactFileLock(const std::string& path);

} // namespace addressbook
