// contact_file.cpp: the contact list and "abook.csv": the item reader, counting and loading
// records, appending a line, rewriting the file.
//
// Sections: errors as messages; the item reader (the common item first, then the full
// grammar); reading the file; writing helpers; AppendContact; SaveContacts.
#include "contact_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ios>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace addressbook {

std::vector<ContactRecord> Contacts;
int ContactCount = 0;

namespace {

constexpr char kEndOfDataByte = 26;
constexpr char kQuote = '"';
// Bytes a written value never carries: a quote would end the quoted value early, and a
// byte 26 would end the data there, hiding every later contact.
bool IsUnwritable(char c) {
    return c == kQuote || c == kEndOfDataByte;
}

// ---- Errors as messages -------------------------------------------------------------------------
constexpr const char* kFileNotFound = "File not found";
constexpr const char* kPathNotFound = "Path not found";
constexpr const char* kPermissionDenied = "Permission denied";
constexpr const char* kAccessError = "Path/File access error";
constexpr const char* kDiskFull = "Disk full";
constexpr const char* kPastEnd = "Input past end of file";

FileStatus Failure(const char* message) {
    return FileStatus{message};
}
FileStatus Success() {
    return FileStatus{};
}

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
    int fd = -1;            // the file, or -1 for bytes in memory
    char* buffer = nullptr; // the file's chunk buffer
    std::size_t bufferSize = 0;
    bool ended = false; // no more windows
    int readError = 0;  // errno of a failed read
    // Where NUL bytes are in the window, found once and then only past the last one found:
    // there is none in [nulSearchFrom, nextNul), and nextNul is a NUL or the window's end.
    const char* nulSearchFrom = nullptr;
    const char* nextNul = nullptr;
};

// Cuts the window at a byte 26 in it, which ends the data.
void StopAtEndOfDataByte(ByteSource& in) {
    const std::size_t size = static_cast<std::size_t>(in.end - in.p);
    if (const void* stop = size ? std::memchr(in.p, kEndOfDataByte, size) : nullptr) {
        in.end = static_cast<const char*>(stop);
        in.ended = true;
    }
    in.nulSearchFrom = in.nextNul = nullptr;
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
inline bool More(ByteSource& in) {
    return in.p != in.end || Refill(in);
}

// True when [from, to) of the window holds a NUL byte. from never goes back within a window.
inline bool HasNul(ByteSource& in, const char* from, const char* to) {
    if (!in.nulSearchFrom || from < in.nulSearchFrom || in.nextNul < from) {
        const void* nul = std::memchr(from, '\0', static_cast<std::size_t>(in.end - from));
        in.nulSearchFrom = from;
        in.nextNul = nul ? static_cast<const char*>(nul) : in.end;
    }
    return in.nextNul < to;
}

// The first double quote in [from, end), or null.
inline const char* FindQuote(const char* from, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(kQuote);
    while (end - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)))
            return from + __builtin_ctz(static_cast<unsigned>(hits));
        from += 16;
    }
#endif
    if (from == end) return nullptr;
    return static_cast<const char*>(
        std::memchr(from, kQuote, static_cast<std::size_t>(end - from)));
}

// Consumes the CR at in.p and one LF directly after it, if there is one.
void SkipLineEnd(ByteSource& in) {
    ++in.p;
    if (More(in) && *in.p == '\n') ++in.p;
}

// Copies bytes of [from, to) into field after its first kept bytes, without NUL bytes, until
// width bytes are kept; returns the new number kept.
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

// True when the first quote in [from, from + Width] is at from + Width, as in a value that
// SaveContacts wrote for a field of Width. Needs max(Width, 16) + 1 bytes at from. Looks at
// every byte with a fixed number of loads, so the guess costs no loop and no search.
template <std::size_t Width> inline bool QuoteEndsFullWidth(const char* from) {
    static_assert(Width >= 1);
    if (from[Width] != kQuote) return false;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8(kQuote);
    auto quotesAt = [quote](const char* p) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), quote);
    };
    if constexpr (Width < 16) {
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(quotesAt(from)));
        return (hits & ((1u << Width) - 1)) == 0;
    } else {
        __m128i any = quotesAt(from + Width - 16);
        for (std::size_t k = 0; k + 16 < Width; k += 16)
            any = _mm_or_si128(any, quotesAt(from + k));
        return _mm_movemask_epi8(any) == 0;
    }
#else
    return !std::memchr(from, kQuote, Width);
#endif
}

// The item as the program writes it: a quoted value followed directly by a comma or a CR
// LF, all inside the window. Takes it and gives its value's bytes [valueBegin, valueEnd)
// when it is one; otherwise moves nothing (the full grammar below then reads the item).
// Width is the field's: a value of exactly that width is tried first.
template <std::size_t Width>
[[gnu::always_inline]] inline bool TakeCommonItem(ByteSource& in, const char*& valueBegin,
                                                  const char*& valueEnd) {
    const char* p = in.p;
    if (p == in.end || *p != kQuote) return false;
    const char* close = nullptr;
    if (in.end - p > static_cast<std::ptrdiff_t>(std::max<std::size_t>(Width, 16) + 1) &&
        QuoteEndsFullWidth<Width>(p + 1))
        close = p + 1 + Width;
    else if (!(close = FindQuote(p + 1, in.end)))
        return false;
    const char* next = close + 1;
    if (next != in.end && *next == ',')
        next += 1;
    else if (in.end - next >= 2 && next[0] == '\r' && next[1] == '\n')
        next += 2;
    else
        return false;
    valueBegin = p + 1;
    valueEnd = close;
    in.p = next;
    return true;
}

// Reads one item by the full grammar. With a field buffer, the first `width` bytes of the
// value go into it and kept gets their number; without one the value is dropped. Trailing
// blanks of an unquoted value need no removal: the width rule's padding puts blanks in
// their place. Returns false when the data ends before the item begins.
bool ReadItem(ByteSource& in, char* field, std::size_t width, std::size_t& kept) {
    kept = 0;
    while (More(in) && *in.p == ' ')
        ++in.p;
    if (!More(in)) return false;
    if (*in.p == kQuote) {
        // Quoted: every byte up to the next quote, NUL bytes dropped, nothing trimmed.
        ++in.p;
        for (;;) {
            if (!More(in)) return true; // the data ended inside the value
            const char* q = FindQuote(in.p, in.end);
            const char* close = q ? q : in.end;
            if (field) kept = KeepBytes(field, kept, width, in.p, close);
            in.p = close;
            if (q) break;
        }
        ++in.p; // the closing quote
        while (More(in) && *in.p == ' ')
            ++in.p;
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

// Reads one item into field by the width rule; false when the data ends before it begins.
// This and the common item's path are inlined into the record loops, one copy per field.
template <std::size_t Width>
[[gnu::always_inline]] inline bool ReadField(ByteSource& in, FixedText<Width>& field) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (TakeCommonItem<Width>(in, begin, end)) {
        const char* cut = begin + std::min(Width, static_cast<std::size_t>(end - begin));
        if (!HasNul(in, begin, cut)) {
            field = std::string_view(begin, static_cast<std::size_t>(cut - begin));
            return true;
        }
        char kept[Width];
        field = std::string_view(kept, KeepBytes(kept, 0, Width, begin, end));
        return true;
    }
    char kept[Width];
    std::size_t size = 0;
    if (!ReadItem(in, kept, Width, size)) return false;
    field = std::string_view(kept, size);
    return true;
}

// Passes over one item of a field of Width; false when the data ends before it begins.
template <std::size_t Width> [[gnu::always_inline]] inline bool SkipItem(ByteSource& in) {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::size_t size = 0;
    return TakeCommonItem<Width>(in, begin, end) || ReadItem(in, nullptr, 0, size);
}

// Counts records while the data has not ended, the test made before each record. The items
// are passed over as the fields they would fill, for the guess at their width.
FileStatus CountRecords(ByteSource& in, int& count) {
    count = 0;
    static const ContactRecord kShape;
    auto skip = [&in](const auto& field) {
        return SkipItem<std::decay_t<decltype(field)>::width>(in);
    };
    while (More(in)) {
        if (!ForEachFieldInFileOrder(kShape, skip)) return Failure(kPastEnd);
        // Every item takes at least one byte, so this guard only matters past 18 GB.
        if (count == INT_MAX) return Failure(kAccessError);
        ++count;
    }
    return Success();
}

// Reads count records into out. The records out already holds are written over in place,
// so a reload after an added contact makes no new memory but the one record more.
// sizeBound is the data's size: every record takes at least nine bytes, so it bounds what
// is worth reserving.
FileStatus ReadRecords(ByteSource& in, int count, std::size_t sizeBound,
                       std::vector<ContactRecord>& out) {
    assert(count >= 0);
    const std::size_t wanted = static_cast<std::size_t>(std::max(count, 0));
    if (out.size() > wanted) out.resize(wanted);
    const std::size_t reserve = std::min(wanted, sizeBound / 9);
    if (out.capacity() < reserve) out.reserve(reserve);
    auto readField = [&in](auto& field) { return ReadField(in, field); };
    const std::size_t reused = out.size();
    for (std::size_t i = 0; i < reused; ++i) {
        if (!ForEachFieldInFileOrder(out[i], readField)) {
            out.resize(i);
            return Failure(kPastEnd);
        }
    }
    // New records are read into one record kept in the cache and copied to their place
    // whole: the list's new memory is written once, not blanked first. Every read gives
    // every field its value, so nothing is left from the record before.
    ContactRecord next;
    for (std::size_t i = reused; i < wanted; ++i) {
        if (!ForEachFieldInFileOrder(next, readField)) return Failure(kPastEnd);
        out.push_back(next);
    }
    return Success();
}

} // namespace

ContactRecord RecordFromFileOrder(const FileOrderValues& values) {
    ContactRecord record;
    std::size_t i = 0;
    ForEachFieldInFileOrder(record, [&values, &i](auto& field) {
        field = values[i++];
        return true;
    });
    return record;
}

bool operator==(const ContactRecord& a, const ContactRecord& b) {
    return a.FirstName == b.FirstName && a.MiddleInitial == b.MiddleInitial &&
           a.LastName == b.LastName && a.HomePhone == b.HomePhone &&
           a.AddressLine1 == b.AddressLine1 && a.AddressLine2 == b.AddressLine2 &&
           a.WorkPhone == b.WorkPhone && a.Employer == b.Employer && a.Email == b.Email;
}

std::ostream& operator<<(std::ostream& os, const ContactRecord& record) {
    ForEachFieldInFileOrder(record, [&os](const auto& field) {
        os << '[';
        for (const char ch : field.view()) {
            const auto code = static_cast<unsigned char>(ch);
            if (code < 32)
                os << "\\x" << std::hex << int(code) << std::dec;
            else
                os << ch;
        }
        os << ']';
        return true;
    });
    return os;
}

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

// The offset of the file's first byte 26, or of its end when it has none. 0 or errno.
int FindEndOfData(int fd, off_t& at) {
    std::string chunk;
    at = 0;
    for (;;) {
        chunk.resize(kReadChunkSize);
        if (const int err = ReadAt(fd, chunk, at)) return err;
        if (const void* stop = std::memchr(chunk.data(), kEndOfDataByte, chunk.size())) {
            at += static_cast<const char*>(stop) - chunk.data();
            return 0;
        }
        at += static_cast<off_t>(chunk.size());
        if (chunk.size() < kReadChunkSize) return 0;
    }
}

// What a hand-made file's data can end in that would swallow an appended line.
enum class OpenItem {
    None,     // the data ends between items: the line can follow as it is
    Unquoted, // inside an unquoted item only the end of the data ends
    Quoted,   // inside a quoted value whose closing quote never came
};

// Follows the item grammar over the data to tell how its last item ends. The program's own
// lines always end in CR LF (OpenItem::None); a hand-made file may end without one.
OpenItem FindOpenItem(std::string_view data) {
    std::size_t i = 0;
    const std::size_t n = data.size();
    const auto skipLineEnd = [&] {
        ++i; // the CR
        if (i < n && data[i] == '\n') ++i;
    };
    for (;;) {
        while (i < n && data[i] == ' ')
            ++i;
        if (i == n) return OpenItem::None;
        if (data[i] == kQuote) {
            const std::size_t close = data.find(kQuote, i + 1);
            if (close == std::string_view::npos) return OpenItem::Quoted;
            i = close + 1;
            while (i < n && data[i] == ' ')
                ++i;
            if (i == n) return OpenItem::None;
            if (data[i] == ',')
                ++i;
            else if (data[i] == '\r')
                skipLineEnd();
            continue;
        }
        bool afterLf = false;
        for (;;) {
            if (i == n) return OpenItem::Unquoted;
            const char c = data[i];
            if (c == ',') {
                ++i;
                break;
            }
            if (c == '\r' && !afterLf) {
                skipLineEnd();
                break;
            }
            ++i;
            if (c == '\0') continue; // as if absent
            afterLf = c == '\n';     // a CR after LFs is dropped and ends the run
        }
    }
}

// What goes before the new line so that it starts an item of its own: an open quoted value
// is closed, an open unquoted item gets a blank (trimmed off again, and it ends a run of
// LFs, after which a CR would not end the item) and both a CR LF. Values keep their bytes.
std::string_view LineLead(OpenItem open) {
    switch (open) {
    case OpenItem::Unquoted:
        return " \r\n";
    case OpenItem::Quoted:
        return "\"\r\n";
    case OpenItem::None:
        break;
    }
    return {};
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
    off_t at = 0;
    if (const int err = FindEndOfData(fd, at)) return FailureForErrno(err, path, false);
    const std::size_t tailSize = static_cast<std::size_t>(std::max<off_t>(0, oldSize - at));

    // A hand-made file may end inside an item, which would run on into the new line and
    // leave a file that no longer loads: the line then starts with what closes that item.
    std::string data(static_cast<std::size_t>(at), '\0');
    if (const int err = ReadAt(fd, data, 0)) return FailureForErrno(err, path, false);
    line.insert(0, LineLead(FindOpenItem(data)));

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
