// input.cpp: bounded block reads of input files and standard input, for import and the vdir:
// an input past its limit is refused as soon as it passes it, not after it was read whole.
#include "exchange/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "contacts/contact_file.h"
#include "contacts/contact_io.h"
#include "contacts/contact_reader.h"
#include "exchange/workers.h"

namespace addressbook {

// Checks the descriptor after opening it, not the path before, so the type and size tested belong
// to the very file that Read then reads. Descriptor 0 is not put in owned_, which holds just what
// is opened here. The path is kept for Read's messages.
bool BoundedInput::Open(const std::string& path, std::size_t limit, std::string& error) {
    path_ = path;
    limit_ = limit;
    total_ = sizeHint_ = 0;
    if (path == "-") {
        fd_ = 0;
    } else {
        owned_ = fileio::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!owned_.valid()) {
            error = fileio::FailureForErrno(errno, path, fileio::Access::Read).error;
            return false;
        }
        fd_ = owned_.get();
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error = fileio::FailureForErrno(errno, path, fileio::Access::Read).error;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "Is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // A file of exactly limit bytes passes. This early test is no substitute for the count in
        // Read: a pipe has no size here, and a file can grow after it.
        if (static_cast<unsigned long long>(st.st_size) > limit) {
            error = kInputTooLarge;
            return false;
        }
        sizeHint_ = static_cast<std::size_t>(st.st_size);
    } else if (fd_ != 0 && !S_ISFIFO(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Opened without blocking (a FIFO without a writer must not hang the open); reads block.
    if (fd_ != 0) {
        // Descriptor 0 keeps the flags it came with, since it was not opened here.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
    return true;
}

// Grows out by max, reads into the new room, then cuts it to what came: with 10 bytes held and 100
// read it ends at 110. On a failure max(got, 0) brings it back to its old length.
long BoundedInput::Read(std::string& out, std::size_t max, std::string& error) {
    const std::size_t at = out.size();
    out.resize(at + max);
    const long got = Read(out.data() + at, max, error);
    out.resize(at + static_cast<std::size_t>(std::max(got, 0L)));
    return got;
}

long BoundedInput::Read(char* bytes, std::size_t max, std::string& error) {
    ssize_t got;
    while ((got = ::read(fd_, bytes, max)) < 0 && errno == EINTR) {
    }
    if (got < 0) {
        error = fileio::FailureForErrno(errno, path_, fileio::Access::Read).error;
        return -1;
    }
    total_ += static_cast<std::size_t>(got);
    // The total runs over all calls since Open. With a limit of 100 and 90 bytes in, a read of 20
    // makes 110 and gives -1, though those bytes already lie in the buffer.
    if (total_ > limit_) {
        error = kInputTooLarge;
        return -1;
    }
    return static_cast<long>(got);
}

bool ReadBounded(const std::string& path, std::size_t limit, std::string& data,
                 std::string& error) {
    BoundedInput input;
    data.clear();
    if (!input.Open(path, limit, error)) return false;
    // Read asks for a whole block of room even for the last call, which finds the end. A file of
    // 100,000 bytes reserves 165,536, just what that call needs, so the string need not move.
    data.reserve(input.SizeHint() + (std::size_t{1} << 16));
    for (;;) {
        const std::size_t block = std::size_t{1} << 16;
        const long got = input.Read(data, block, error);
        if (got < 0) return false;
        if (got == 0) return true;
    }
}

bool ReadRegularFileAt(int dirFd, const std::string& name, const std::string& shown, off_t limit,
                       std::string& data, struct stat& st, std::string& error, bool* missing) {
    if (missing) *missing = false;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the file type test
    // below could refuse it.
    const fileio::Descriptor fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (missing) *missing = errno == ENOENT;
        error = errno == ELOOP ? kSymbolicLinkRefused
                               : fileio::FailureForErrno(errno, shown, fileio::Access::Read).error;
        return false;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (st.st_size > limit) {
        error = "larger than " + std::to_string(limit >> 20) + " MB";
        return false;
    }
    // The size is fixed here, so bytes added to the file later are not read and the result stays
    // within limit.
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = fileio::FailureForErrno(errno, shown, fileio::Access::Read).error;
            return false;
        }
        if (n == 0) break; // cut short meanwhile: what there is
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return true;
}

// Counts first, then loads that many; ContactCount is set once both steps succeed. Without
// missing, an absent file is an ordinary error.
bool LoadBook(std::string& error, bool* missing) {
    if (missing) *missing = false;
    int count = 0;
    // The book's saved lines are read by threads, a piece at a time, where there are threads.
    std::unique_ptr<PieceWorkersRunner> reading;
    // With zero threads no runner is made and CountContacts gets a null pointer.
    if (const unsigned threads = std::min(kMostBookReaders, WorkerCount()))
        reading = std::make_unique<PieceWorkersRunner>(threads);
    FileStatus status = CountContacts(count, kContactFileName, reading.get());
    if (status.ok()) status = LoadContacts(count);
    if (!status.ok()) {
        if (missing && status.error == fileio::kFileNotFound) {
            // Empties the book so that contacts from an earlier load do not remain.
            Contacts.clear();
            ContactCount = 0;
            *missing = true;
            return true;
        }
        error = std::string(kContactFileName) + ": " + status.error;
        return false;
    }
    ContactCount = count;
    return true;
}

} // namespace addressbook
