// input.h: reading an input file or standard input in blocks under a size limit, refused as
// soon as the limit is passed rather than after reading it all, with the file unit's
// messages. The import reads through it, and so may any other reader of outside files; and
// the subcommands' one load of the book.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "fileio.h"

namespace addressbook {

// An input larger than this is refused.
constexpr std::size_t kMaxInputBytes = std::size_t{1} << 30;
constexpr const char* kInputTooLarge = "larger than 1 GB";

class BoundedInput {
  public:
    // Opens path, or standard input for "-"; a directory or anything but a regular file, a
    // pipe or a terminal is refused, and so is a regular file over limit (by its size).
    bool Open(const std::string& path, std::size_t limit, std::string& error);
    // Appends up to max bytes to out: the count, 0 at the end, -1 with error set on a failure
    // or once more than limit bytes have come in.
    long Read(std::string& out, std::size_t max, std::string& error);
    // Reads up to max bytes into bytes, as Read does.
    long Read(char* bytes, std::size_t max, std::string& error);
    // The size of a regular file, for reserving memory (0 when unknown).
    std::size_t SizeHint() const { return sizeHint_; }

  private:
    fileio::Descriptor owned_;
    int fd_ = -1;
    std::string path_;
    std::size_t limit_ = 0, total_ = 0, sizeHint_ = 0;
};

// Reads the whole of path ("-": standard input) into data, refusing past limit.
bool ReadBounded(const std::string& path, std::size_t limit, std::string& data, std::string& error);

// Reads the whole of the file name in the directory dirFd (AT_FDCWD: the current one), a
// regular file of at most limit bytes, never reached through a symbolic link; st gets its
// status. False with error set (kSymbolicLinkRefused, "not a regular file", "larger than N MB",
// or the file unit's message for shown, the name in messages), and *missing set when given and
// there is no such file.
constexpr const char* kSymbolicLinkRefused = "a symbolic link";
bool ReadRegularFileAt(int dirFd, const std::string& name, const std::string& shown, off_t limit,
                       std::string& data, struct stat& st, std::string& error,
                       bool* missing = nullptr);

// Loads abook.csv into Contacts (ContactCount too); error is "abook.csv: <message>" on a
// failure. With missing given, a missing file is an empty book and *missing says so.
bool LoadBook(std::string& error, bool* missing = nullptr);

} // namespace addressbook
