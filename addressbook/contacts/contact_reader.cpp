// contact_reader.cpp: the contact file's reader: the item grammar, records of nine items,
// counting and loading "abook.csv", and where and how its data ends.
//
// Sections: the data seen through a window; the item grammar; records; bytes in memory;
// the file (CountContacts, LoadContacts, FindDataEnd).
#include "contacts/contact_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>

#include "contacts/contact_file.h"

namespace addressbook {

namespace {

// How one item read ended.
enum class ItemEnd {
    None,         // the data ended before an item began
    Closed,       // by its own end: a comma, a CR, the closing quote
    OpenQuoted,   // by the end of the data, inside a quoted value
    OpenUnquoted, // by the end of the data, inside an unquoted item
};

// ---- The data seen through a window
// The data, seen through a window [p, end). Bytes in memory are one window; a file is read a chunk
// at a time into a buffer that is refilled when the window is used up. The data ends at the
// physical end or at the first byte 26, and nothing after a byte 26 is read.
struct ByteSource {
    const char* p = nullptr;
    const char* end = nullptr;
    int fd = -1;            // the file, or -1 for bytes in memory
    char* buffer = nullptr; // the file's chunk buffer
    std::size_t bufferSize = 0;
    off_t windowAt = 0;    // the file offset of the window's first byte
    off_t readTo = 0;      // the file offset the next read starts at
    off_t size = 0;        // the file's size: the reads never go past it
    bool pastSize = false; // the file gave bytes past its size
    bool ended = false;    // no more windows
    int readError = 0;     // errno of a failed read
    // Where NUL bytes are in the window, found once and then only past the last one found:
    // there is none in [nulSearchFrom, nextNul), and nextNul is a NUL or the window's end.
    const char* nulSearchFrom = nullptr;
    const char* nextNul = nullptr;
    const char* start = nullptr; // bytes in memory: their first byte
    // The data's bytes hashed as they are read (for a file whose timestamp cannot tell, and
    // for a read that is checked against a second read of its bytes).
    bool hashing = false;
    ContentHasher hasher;
    ItemEnd lastItem = ItemEnd::None; // how the last item read ended
    // Bytes in memory that are the program's own copy of a file: from here on they have not
    // yet been handed back to the system (ReleaseRead).
    char* releasable = nullptr;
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
    in.p = in.start = data.data();
    in.end = data.data() + data.size();
    in.ended = true;
    StopAtEndOfDataByte(in);
    return in;
}

// Reads the next chunk of the file. False when the data has ended.
// The file is read no further than its size. One byte more is asked for at the end: a file
// that gives it does not end where its size says (a file in /proc tells size 0 and can give
// bytes without end; a file that grows under the reader), and reading stops there.
bool Refill(ByteSource& in) {
    while (!in.ended) {
        const auto ask = static_cast<std::size_t>(
            std::min<off_t>(static_cast<off_t>(in.bufferSize), in.size - in.readTo + 1));
        const ssize_t got = ::pread(in.fd, in.buffer, ask, in.readTo);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) in.readError = errno;
            in.ended = true;
            break;
        }
        if (got > in.size - in.readTo) {
            // The bytes within the size are read, and the data ends there.
            in.pastSize = true;
            in.ended = true;
            if (in.size == in.readTo) break;
        }
        const auto within = static_cast<std::size_t>(std::min<off_t>(got, in.size - in.readTo));
        in.windowAt = in.readTo;
        in.readTo += static_cast<off_t>(within);
        in.p = in.buffer;
        in.end = in.buffer + within;
        StopAtEndOfDataByte(in);
        if (in.hashing) in.hasher.Add(in.p, static_cast<std::size_t>(in.end - in.p));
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

// ---- The item grammar

// Where an item's value goes: its first Width bytes, NUL bytes left out. They are kept in
// field, or seen where they lie in the window when the value ends in it and holds no NUL
// (no copy then). Without a field the value is dropped.
struct ValueSink {
    char* field = nullptr;
    const char* bytes = nullptr; // the kept bytes: field, or a part of the window
    std::size_t size = 0;
};

// Copies a value seen in the window into its field, before the window is refilled.
inline void HoldValue(ValueSink& value) {
    if (!value.field || value.bytes == value.field) return;
    std::memcpy(value.field, value.bytes, value.size);
    value.bytes = value.field;
}

// Keeps the bytes of [from, to) of the window until width are kept.
inline void KeepBytes(ByteSource& in, ValueSink& value, std::size_t width, const char* from,
                      const char* to) {
    const std::size_t room = std::min(width - value.size, static_cast<std::size_t>(to - from));
    if (room == 0) return;
    if (!HasNul(in, from, from + room)) {
        // A value that ends inside the window is only looked at there (HoldValue copies it
        // should the window move on before the item ends).
        if (value.size == 0 && to != in.end) {
            value.bytes = from;
            value.size = room;
            return;
        }
        std::memcpy(value.field + value.size, from, room);
        value.size += room;
        return;
    }
    for (const char* b = from; b != to && value.size < width; ++b)
        if (*b != '\0') value.field[value.size++] = *b;
}

// Nonzero when one of the eight bytes at p is a double quote: the word with every quote
// turned into a zero byte, then the classic test for a zero byte in a word.
inline std::uint64_t QuotesIn8(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word ^= kOnes * static_cast<unsigned char>(kQuote);
    return (word - kOnes) & ~word & (kOnes << 7);
}

// True when one of the Width bytes at p is a double quote: eight at a time, the last eight
// overlapping the ones before. No search and no early exit: a handful of word operations.
template <std::size_t Width> inline bool HasQuote(const char* p) {
    if constexpr (Width < 8) {
        bool any = false;
        for (std::size_t i = 0; i < Width; ++i)
            any |= p[i] == kQuote;
        return any;
    } else {
        std::uint64_t any = QuotesIn8(p + Width - 8);
        for (std::size_t k = 0; k + 8 < Width; k += 8)
            any |= QuotesIn8(p + k);
        return any != 0;
    }
}

// The first double quote in [p, end), or null: eight bytes at a time (the lowest byte the word
// test flags is always a quote; a byte order other than little-endian asks memchr).
inline const char* FindQuote(const char* p, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (end - p >= 8) {
        if (const std::uint64_t quotes = QuotesIn8(p)) return p + (__builtin_ctzll(quotes) >> 3);
        p += 8;
    }
    for (; p != end; ++p)
        if (*p == kQuote) return p;
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(p, kQuote, static_cast<std::size_t>(end - p)));
#endif
}

// Consumes the CR at in.p and one LF directly after it, if there is one.
void SkipLineEnd(ByteSource& in) {
    ++in.p;
    if (More(in) && *in.p == '\n') ++in.p;
}

// Reads one item for a field of Width: blanks before it skipped, then a quoted or an
// unquoted item. Trailing blanks of an unquoted value need no removal: the width rule's
// padding puts blanks in their place.
template <std::size_t Width>
[[gnu::always_inline]] inline ItemEnd ReadItem(ByteSource& in, ValueSink& value) {
    value.bytes = value.field;
    value.size = 0;
    while (More(in) && *in.p == ' ')
        ++in.p;
    if (!More(in)) return ItemEnd::None;
    if (*in.p == kQuote) {
        // Quoted: every byte up to the next quote, NUL bytes dropped, nothing trimmed.
        ++in.p;
        // A value the program saved fills its field exactly, so its closing quote is looked
        // for Width bytes on first; only when it is not there is the value searched.
        if (static_cast<std::size_t>(in.end - in.p) > Width && in.p[Width] == kQuote &&
            !HasQuote<Width>(in.p)) {
            if (value.field) KeepBytes(in, value, Width, in.p, in.p + Width);
            in.p += Width;
        } else {
            for (;;) {
                if (!More(in)) return ItemEnd::OpenQuoted;
                const char* q = FindQuote(in.p, in.end);
                const char* close = q ? q : in.end;
                if (value.field) KeepBytes(in, value, Width, in.p, close);
                in.p = close;
                if (q) break;
            }
        }
        ++in.p; // the closing quote
        // Blanks, then a comma or a CR (with one LF after it) end the item; any other byte
        // begins the next one. Before the window moves on, a value seen in it is copied.
        auto more = [&in, &value] {
            if (in.p != in.end) return true;
            HoldValue(value);
            return Refill(in);
        };
        while (more() && *in.p == ' ')
            ++in.p;
        if (!more()) return ItemEnd::Closed;
        if (*in.p == ',') {
            ++in.p;
        } else if (*in.p == '\r') {
            ++in.p;
            if (more() && *in.p == '\n') ++in.p;
        }
        return ItemEnd::Closed;
    }
    // Unquoted: up to a comma or CR. LF bytes are dropped, and so is a CR right after them;
    // NUL bytes are dropped as if absent; leading blanks and tabs are removed.
    bool leading = true;
    bool afterLf = false;
    while (More(in)) {
        const char c = *in.p;
        if (c == ',') {
            ++in.p;
            return ItemEnd::Closed;
        }
        if (c == '\r') {
            if (!afterLf) {
                SkipLineEnd(in);
                return ItemEnd::Closed;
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
        if (value.field && value.size < Width) value.field[value.size++] = c;
    }
    return ItemEnd::OpenUnquoted;
}

// ---- Records
// Reads one item into field by the width rule; false when the data ends before it begins.
template <std::size_t Width>
[[gnu::always_inline]] inline bool ReadField(ByteSource& in, FixedText<Width>& field) {
    char kept[Width];
    ValueSink value;
    value.field = kept;
    const ItemEnd how = ReadItem<Width>(in, value);
    if (how == ItemEnd::None) return false;
    in.lastItem = how;
    field = std::string_view(value.bytes, value.size);
    return true;
}

// Passes over one item of a field of Width; false when the data ends before it begins.
template <std::size_t Width> [[gnu::always_inline]] inline bool SkipItem(ByteSource& in) {
    ValueSink none;
    return ReadItem<Width>(in, none) != ItemEnd::None;
}

// Counts records while the data has not ended, the test made before each record. The items
// are passed over as the fields they would fill, for the first look at their closing quote.
[[gnu::flatten]] FileStatus CountRecords(ByteSource& in, int& count) {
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
[[gnu::flatten]] FileStatus ReadRecords(ByteSource& in, int count, std::size_t sizeBound,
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

// A record in the shape the program writes it, all inside the window: every item quoted, the
// closing quote followed at once by a comma (by CR LF after the ninth), no NUL bytes. It is read
// straight into record; false, with nothing consumed, for any other shape, which the item grammar
// then reads (it gives every field its value again, so what was written here does not stay).
[[gnu::always_inline]] inline bool ReadPlainRecord(ByteSource& in, ContactRecord& record) {
    const char* p = in.p;
    const char* const end = in.end;
    int item = 0;
    const bool plain = ForEachFieldInFileOrder(record, [&p, end, &item](auto& field) {
        constexpr std::size_t kWidth = std::decay_t<decltype(field)>::width;
        if (p == end || *p != kQuote) return false;
        const char* value = p + 1;
        // A saved value fills its field: its closing quote is looked at first.
        const char* close = static_cast<std::size_t>(end - value) > kWidth &&
                                    value[kWidth] == kQuote && !HasQuote<kWidth>(value)
                                ? value + kWidth
                                : FindQuote(value, end);
        if (!close) return false;
        const char* next = close + 1;
        if (++item < 9) {
            if (next == end || *next != ',') return false;
            ++next;
        } else {
            if (end - next < 2 || next[0] != '\r' || next[1] != '\n') return false;
            next += 2;
        }
        field = std::string_view(value, static_cast<std::size_t>(close - value));
        p = next;
        return true;
    });
    if (!plain || HasNul(in, in.p, p)) return false;
    in.p = p;
    in.lastItem = ItemEnd::Closed;
    return true;
}

// Asks for the memory [at, at + size), not yet touched, to be backed by large pages where the
// system gives them on request: a list of many records then takes a few page faults, not one
// for every 4 kB. Only a hint; nothing changes where it is not taken.
// The bytes from p up to the next multiple of alignment.
std::size_t ToAlignment(const void* p, std::uintptr_t alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return static_cast<std::size_t>((alignment - address % alignment) % alignment);
}

void AdviseHugePages(void* at, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    char* const begin = static_cast<char*>(at);
    const std::size_t skip = ToAlignment(begin, kHugePage);
    if (size <= skip) return;
    const std::size_t length = (size - skip) / kHugePage * kHugePage;
    if (length > 0) (void)::madvise(begin + skip, length, MADV_HUGEPAGE);
#else
    (void)at;
    (void)size;
#endif
}

// Hands the pages of a copy of a file that the reading has passed back to the system, so that
// the copy and the records made of it do not take their whole memory at once.
void ReleaseRead(ByteSource& in) {
    constexpr std::size_t kPage = 4096, kStep = std::size_t{1} << 20;
    const std::size_t skip = ToAlignment(in.releasable, kPage);
    const auto passed = static_cast<std::size_t>(in.p - in.releasable);
    if (passed < skip + kStep) return;
    const std::size_t length = (passed - skip) / kPage * kPage;
    (void)::madvise(in.releasable + skip, length, MADV_DONTNEED);
    in.releasable += skip + length;
}

// The offset in the data of the next byte to read.
off_t Offset(const ByteSource& in) {
    return in.fd >= 0 ? in.windowAt + (in.p - in.buffer) : in.p - in.start;
}

// Reads records while the data has not ended, at most limit of them, into out: the records
// out holds are written over in place, and out is cut to the records read. sizeBound is the
// data's size: the records are first reserved for as many as the data's size holds at the
// length of those read so far (every record takes at least nine bytes, which bounds it).
// The first given records of out were read before (in is where they end).
[[gnu::flatten]] FileStatus ReadAllRecords(ByteSource& in, int limit, std::size_t sizeBound,
                                           std::vector<ContactRecord>& out, int& count,
                                           int given = 0) {
    count = given;
    auto readField = [&in](auto& field) { return ReadField(in, field); };
    auto i = static_cast<std::size_t>(given);
    while (count < limit && More(in)) {
        if (i < out.size()) {
            if (!ReadPlainRecord(in, out[i]) && !ForEachFieldInFileOrder(out[i], readField)) {
                out.resize(i);
                return Failure(kPastEnd);
            }
        } else {
            if (out.size() == out.capacity()) {
                // Room for as many records as the rest of the data holds at the length of those
                // read so far (an eighth more), and never for more than it can hold.
                // (The first record is read before any guess.)
                const auto read = static_cast<std::size_t>(std::max<off_t>(Offset(in), 1));
                const std::size_t perRecord =
                    std::max<std::size_t>(read / std::max<std::size_t>(i, 1), 9);
                const std::size_t estimate =
                    i == 0 ? 1 : sizeBound / perRecord + sizeBound / perRecord / 8 + 16;
                out.reserve(std::max(std::min(estimate, sizeBound / 9 + 1), out.size() * 2));
                AdviseHugePages(out.data() + out.size(),
                                (out.capacity() - out.size()) * sizeof(ContactRecord));
            }
            // Read into its place: a new record is written once, in the list.
            ContactRecord& record = out.emplace_back();
            if (!ReadPlainRecord(in, record) && !ForEachFieldInFileOrder(record, readField)) {
                out.resize(i);
                return Failure(kPastEnd);
            }
        }
        ++i;
        if (in.releasable) ReleaseRead(in);
        // Every item takes at least one byte, so this guard only matters past 18 GB.
        if (count == INT_MAX) return Failure(kAccessError);
        ++count;
    }
    out.resize(i);
    return Success();
}

// Reads records while the data has not ended, each into one record that sink then takes;
// count records were given before.
[[gnu::flatten]] FileStatus ReadEachRecord(ByteSource& in, RecordSink& sink, int count = 0) {
    ContactRecord record;
    auto readField = [&in](auto& field) { return ReadField(in, field); };
    while (More(in)) {
        if (!ReadPlainRecord(in, record) && !ForEachFieldInFileOrder(record, readField))
            return Failure(kPastEnd);
        // Every item takes at least one byte, so this guard only matters past 18 GB.
        if (count == INT_MAX) return Failure(kAccessError);
        ++count;
        sink.Take(record);
    }
    return Success();
}

DataEnd DataEndAfter(ItemEnd last) {
    switch (last) {
    case ItemEnd::OpenQuoted:
        return DataEnd::OpenQuoted;
    case ItemEnd::OpenUnquoted:
        return DataEnd::OpenUnquoted;
    case ItemEnd::None:
    case ItemEnd::Closed:
        break;
    }
    return DataEnd::Closed;
}

// Reads items to the end of the data; how the last one ended is how the data ends.
DataEnd ReadToDataEnd(ByteSource& in) {
    DataEnd how = DataEnd::Closed;
    ValueSink none;
    for (;;) {
        switch (ReadItem<0>(in, none)) {
        case ItemEnd::None:
            return how;
        case ItemEnd::Closed:
            how = DataEnd::Closed;
            break;
        case ItemEnd::OpenQuoted:
            how = DataEnd::OpenQuoted;
            break;
        case ItemEnd::OpenUnquoted:
            how = DataEnd::OpenUnquoted;
            break;
        }
    }
}

} // namespace

std::ostream& operator<<(std::ostream& os, DataEnd end) {
    switch (end) {
    case DataEnd::Closed:
        return os << "closed";
    case DataEnd::OpenQuoted:
        return os << "open quoted";
    case DataEnd::OpenUnquoted:
        break;
    }
    return os << "open unquoted";
}

// ---- Bytes in memory
// ----------------------------------------------------------------------------------
FileStatus CountRecordsInData(std::string_view data, int& count) {
    ByteSource in = SourceOver(data);
    return CountRecords(in, count);
}

FileStatus ReadRecordsFromData(std::string_view data, int count, std::vector<ContactRecord>& out) {
    ByteSource in = SourceOver(data);
    return ReadRecords(in, count, data.size(), out);
}

FileStatus ReadAllRecordsFromData(std::string_view data, std::vector<ContactRecord>& out,
                                  int& count) {
    ByteSource in = SourceOver(data);
    return ReadAllRecords(in, INT_MAX, data.size(), out, count);
}

DataEnd DataEndOf(std::string_view data) {
    ByteSource in = SourceOver(data);
    return ReadToDataEnd(in);
}

// ---- The file
// -------------------------------------------------------------------------------------------
namespace {

// Makes in read the open file fd, of size bytes, a chunk at a time into buffer.
void ReadFileThrough(ByteSource& in, int fd, off_t size, std::string& buffer) {
    in.fd = fd;
    in.size = size;
    buffer.resize(kReadChunkSize);
    in.buffer = buffer.data();
    in.bufferSize = buffer.size();
    in.p = in.end = in.buffer;
}

// A read that failed part-way, or a file that gave more than its size, is the file's fault,
// not the data's: the message says so, whatever the data looked like up to there.
FileStatus AfterReading(const ByteSource& in, const std::string& path, FileStatus status) {
    if (in.pastSize || in.readError == EISDIR) return Failure(kAccessError);
    if (in.readError != 0) return FailureForErrno(in.readError, path, true);
    return status;
}

} // namespace

namespace {

// A file that changes while it is read is read this many times at most, with pauses of 1, 2,
// 4, ... ms between, in which a writer can finish.
constexpr int kReadAttempts = 8;

// A file up to this size that others may write as it is read (this process holds no lock on
// it) is read into memory with one read before its bytes are made into records, so that a
// writer has the least time to come in between. A locked one (no writer that takes the lock can
// come in) and a larger one (it may not fit in memory twice) are read a chunk at a time as
// they are made into records, which spares the copy its memory.
constexpr off_t kWholeReadLimit = off_t{64} << 20;

// The open file's first size bytes and one more if it has it (a file that gives more than its
// size has changed, or lies about its size): 0, or the errno of a failed read.
int ReadWhole(int fd, off_t size, std::unique_ptr<char[]>& bytes, std::size_t& got) {
    const auto want = static_cast<std::size_t>(size) + 1;
    bytes.reset(new char[want]);
    AdviseHugePages(bytes.get(), want);
    got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, bytes.get() + got, want - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// True when fd's bytes read again are those of a read just made: bytes (got of them) read
// whole, or, without them, the content hash of the bytes up to size.
bool SameBytesAgain(int fd, off_t size, const char* bytes, std::size_t got, std::uint64_t hash) {
    if (!bytes) {
        std::uint64_t again = 0;
        return HashFileData(fd, size, again) && again == hash;
    }
    std::unique_ptr<char[]> again;
    std::size_t gotAgain = 0;
    return ReadWhole(fd, size, again, gotAgain) == 0 && gotAgain == got &&
           std::memcmp(again.get(), bytes, got) == 0;
}

// True when the data of bytes (up to a byte 26, or all of them) is empty or ends with a line
// end: no line of it is cut.
bool EndsAtWholeLine(const char* bytes, std::size_t size) {
    const void* stop = std::memchr(bytes, kEndOfDataByte, size);
    const std::size_t data =
        stop ? static_cast<std::size_t>(static_cast<const char*>(stop) - bytes) : size;
    return data == 0 || bytes[data - 1] == '\n';
}

// The records of bytes read whole, as ReadContactFile describes; hash gets the data's hash
// when hashing.
FileStatus ReadFromBytes(char* bytes, std::size_t size, bool hashing,
                         std::vector<ContactRecord>& records, int& count, DataEndInFile* end,
                         int limit, std::uint64_t& hash) {
    ByteSource in = SourceOver(std::string_view(bytes, size));
    in.releasable = bytes;
    if (hashing) {
        ContentHasher hasher;
        hasher.Add(in.p, static_cast<std::size_t>(in.end - in.p));
        hash = hasher.Value();
    }
    FileStatus status = ReadAllRecords(in, limit, size, records, count);
    if (status.ok() && end && count < limit) {
        end->how = DataEndAfter(count > 0 ? in.lastItem : ItemEnd::None);
        end->at = in.end - in.start;
    }
    return status;
}

void ReadSavedLinesInPieces(ByteSource& in, RecordSink* sink, PieceRunner& runner, int& count);

// Takes records into out in order, over the records it holds first, as ReadAllRecords does,
// with room for as many as the data's size holds in saved lines.
class RecordsInto final : public RecordSink {
  public:
    RecordsInto(std::vector<ContactRecord>& out, std::size_t sizeBound) : out_(out) {
        const std::size_t room = sizeBound / kSavedLineSize + 16;
        if (room > out_.capacity()) {
            out_.reserve(room);
            AdviseHugePages(out_.data() + out_.size(),
                            (out_.capacity() - out_.size()) * sizeof(ContactRecord));
        }
    }
    void Take(const ContactRecord& record) override { Put(&record, 1); }
    void TakeAll(std::vector<ContactRecord>& records) override {
        Put(records.data(), records.size());
    }
    bool Restart() override {
        next_ = 0;
        return true;
    }

  private:
    void Put(const ContactRecord* records, std::size_t n) {
        const std::size_t over = next_ < out_.size() ? std::min(n, out_.size() - next_) : 0;
        std::copy(records, records + over, out_.begin() + static_cast<std::ptrdiff_t>(next_));
        out_.insert(out_.end(), records + over, records + n);
        next_ += n;
    }
    std::vector<ContactRecord>& out_;
    std::size_t next_ = 0;
};

// The same for a file read a chunk at a time; given a runner, its saved lines in pieces
// (ReadSavedLinesInPieces) while no limit stops the read.
FileStatus ReadInChunks(const ContactFile& file, off_t size, bool hashing,
                        std::vector<ContactRecord>& records, int& count, DataEndInFile* end,
                        int limit, std::uint64_t& hash, PieceRunner* runner) {
    ByteSource in;
    std::string buffer;
    ReadFileThrough(in, file.fd.get(), size, buffer);
    in.hashing = hashing;
    int given = 0;
    if (runner && limit == INT_MAX) {
        RecordsInto into(records, static_cast<std::size_t>(size));
        ReadSavedLinesInPieces(in, &into, *runner, given);
    }
    FileStatus status =
        ReadAllRecords(in, limit, static_cast<std::size_t>(size), records, count, given);
    if (status.ok() && end && count < limit) {
        end->how = DataEndAfter(count > 0 ? in.lastItem : ItemEnd::None);
        end->at = in.windowAt + (in.end - in.buffer);
    }
    hash = in.hasher.Value();
    return AfterReading(in, file.path, status);
}

// The records the last CountContacts read, which the LoadContacts after it takes.
struct Counted {
    std::string path;
    int count = 0;
    std::uint64_t generation = 0; // ContactFileStateGeneration() after the count
    bool valid = false;
};

Counted& LastCount() {
    static Counted counted;
    return counted;
}

} // namespace

FileStatus ReadContactFile(ContactFile& file, std::vector<ContactRecord>& records, int& count,
                           DataEndInFile* end, int limit, PieceRunner* runner) {
    count = 0;
    try {
        // The last whole read of a file that changed meanwhile, kept so that a later read that
        // begins with the same bytes can vouch for it.
        std::unique_ptr<char[]> earlier;
        std::size_t earlierSize = 0;
        for (int attempt = 1;; ++attempt) {
            struct stat st;
            if (::fstat(file.fd.get(), &st) != 0) return FailureForErrno(errno, file.path, true);
            if (!S_ISREG(st.st_mode)) return Failure(kAccessError);
            const fileio::FileIdentity before = fileio::IdentityOf(st);
            const bool underway = WriteMayBeUnderway(before);
            const bool hashing = TimestampTooRecent(before) || underway;
            std::uint64_t hash = 0;
            FileStatus status;
            std::unique_ptr<char[]> bytes;
            std::size_t got = 0;
            int readError = 0;
            if (st.st_size <= kWholeReadLimit && !file.lock)
                readError = ReadWhole(file.fd.get(), st.st_size, bytes, got);
            else
                status = ReadInChunks(file, st.st_size, hashing, records, count, end, limit, hash,
                                      runner);
            fileio::FileIdentity after;
            bool same = fileio::IdentityOfDescriptor(file.fd.get(), after) && after == before;
            // (A read in chunks stopped at the limit hashed only what it read: it is taken as
            // it is.)
            if (same && underway && readError == 0 && status.ok() && (bytes || count < limit))
                same = SameBytesAgain(file.fd.get(), st.st_size, bytes.get(), got, hash);
            if (!same && bytes && readError == 0) {
                // A writer that only adds lines (an address book's add) can keep a reader from
                // ever seeing the file unchanged. An earlier read that ends at a whole line and
                // that this read begins with, byte for byte, was the file as it stood before
                // more lines came: those are the records to give.
                const std::size_t size = std::min(got, static_cast<std::size_t>(st.st_size));
                if (earlier && earlierSize <= size &&
                    std::memcmp(earlier.get(), bytes.get(), earlierSize) == 0 &&
                    EndsAtWholeLine(earlier.get(), earlierSize)) {
                    status = ReadFromBytes(earlier.get(), earlierSize, hashing, records, count, end,
                                           limit, hash);
                    NoteContactFileState(file, before, 0);
                    if (!status.ok()) count = 0;
                    return status;
                }
                earlier = std::move(bytes);
                earlierSize = size;
            }
            if (!same && attempt < kReadAttempts) {
                const timespec pause{0, (1L << (attempt - 1)) * 1000000L};
                ::nanosleep(&pause, nullptr);
                continue;
            }
            // A file that gives more than its size without changing (a file in /proc) is
            // refused at once, not read again; one that changed every time is refused after
            // the last read.
            if (!same) {
                count = 0;
                return Failure(kAccessError);
            }
            if (bytes) {
                if (readError != 0) return FailureForErrno(readError, file.path, true);
                if (got > static_cast<std::size_t>(st.st_size)) return Failure(kAccessError);
                status = ReadFromBytes(bytes.get(), got, hashing, records, count, end, limit, hash);
            }
            NoteContactFileState(file, before, hash);
            if (!status.ok()) count = 0;
            return status;
        }
    } catch (const std::bad_alloc&) {
        // The list that did not fit is given back, so that the message has room.
        std::vector<ContactRecord>().swap(records);
        count = 0;
        return Failure(kOutOfMemory);
    }
}

FileStatus CountContacts(int& count, const std::string& path, PieceRunner* runner) {
    count = 0;
    LastCount().valid = false;
    ContactFile file;
    FileStatus status = OpenContactFile(path, ContactFileAccess::Read, file);
    if (!status.ok()) return status;
    status = ReadContactFile(file, Contacts, count, nullptr, INT_MAX, runner);
    if (status.ok()) LastCount() = {path, count, ContactFileStateGeneration(), true};
    return status;
}

FileStatus LoadContacts(int contactCount, const std::string& path) {
    assert(contactCount >= 0);
    Counted& counted = LastCount();
    if (counted.valid && counted.path == path &&
        counted.generation == ContactFileStateGeneration() && contactCount <= counted.count &&
        Contacts.size() == static_cast<std::size_t>(counted.count)) {
        // The records the count just read, in the state it noted.
        Contacts.resize(static_cast<std::size_t>(contactCount));
        counted.valid = false;
        return Success();
    }
    counted.valid = false;
    ContactFile file;
    FileStatus status = OpenContactFile(path, ContactFileAccess::Read, file);
    if (!status.ok()) return status;
    int count = 0;
    status = ReadContactFile(file, Contacts, count, nullptr, contactCount);
    if (status.ok() && count < contactCount) return Failure(kPastEnd);
    return status;
}

namespace {

// True when the open file's first size bytes, read again through buffer while the file does
// not change, hash to hash (a ContentHasher's); *last is then the last of them (a line feed
// for none).
bool FirstBytesStill(int fd, off_t size, std::uint64_t hash, std::string& buffer, char* last) {
    // The file must not change while it is read again: a writer that rewrites it now and
    // then could otherwise give the same mix of two states to both reads, piece by piece.
    fileio::FileIdentity before, after;
    if (!fileio::IdentityOfDescriptor(fd, before)) return false;
    ContentHasher again;
    *last = '\n';
    for (off_t at = 0; at < size;) {
        const ssize_t got = ::pread(
            fd, buffer.data(),
            static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size()))),
            at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        again.Add(buffer.data(), static_cast<std::size_t>(got));
        *last = buffer[static_cast<std::size_t>(got) - 1];
        at += got;
    }
    return again.Value() == hash && fileio::IdentityOfDescriptor(fd, after) && after == before;
}

} // namespace

namespace {

// A piece of a file read ahead of its turn: the bytes from the first line start at or after
// its nominal start (k pieces into the file) up to the first at or after the next piece's,
// and the records of its saved lines, up to the first that is not one (or a byte 26). A piece
// and the one after it find the line start between them alike, so the pieces follow one
// another without a gap while the file stays as it was.
struct SavedLinesPiece {
    off_t nominal = 0;  // where it would start, a multiple of kSavedLinesPiece
    off_t fileSize = 0; // the size the read may not go past
    int fd = -1;
    std::unique_ptr<char[]> bytes; // read from nominal - 1 (from 0 for the first piece)
    bool cut = false;              // its bytes were read whole and both its ends found
    off_t at = 0;                  // where its first line starts in the file
    const char* data = nullptr;    // that line in bytes
    std::size_t size = 0;          // of its lines
    std::size_t plain = 0; // of its lines, the records' (size when every record is a saved line)
    bool keep = true;      // the records are kept, not only counted
    std::size_t count = 0; // of the records
    std::vector<ContactRecord> records;
};

constexpr std::size_t kSavedLinesPiece = std::size_t{256} << 10;
// How far past its nominal end a piece reads for the end of its last line: a longer line
// across that end is read in turn.
constexpr std::size_t kLineEndSearch = std::size_t{64} << 10;
constexpr std::size_t kSavedLinesBuffer = 1 + kSavedLinesPiece + kLineEndSearch;

// Any thread: reads the piece's bytes, finds its ends and makes the records of its saved
// lines, as ReadPlainRecord reads them.
void ReadSavedLines(SavedLinesPiece& piece) {
    piece.records.clear();
    piece.count = 0;
    piece.cut = false;
    const off_t from = piece.nominal == 0 ? 0 : piece.nominal - 1;
    const auto want = static_cast<std::size_t>(std::min<off_t>(
        static_cast<off_t>(kSavedLinesBuffer) - (piece.nominal == 0), piece.fileSize - from));
    char* const bytes = piece.bytes.get();
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ::pread(piece.fd, bytes + got, want - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // read in turn: it fails or ends there as it must
        got += static_cast<std::size_t>(n);
    }
    // The first line start at or after nominal, and the first at or after the next nominal
    // start (the file's end, for the last piece).
    const auto lineStartFrom = [&](off_t offset) -> const char* {
        if (offset == 0) return bytes;
        const auto i = static_cast<std::size_t>(offset - 1 - from);
        if (i >= got) return nullptr;
        const void* lf = std::memchr(bytes + i, '\n', got - i);
        return lf ? static_cast<const char*>(lf) + 1 : nullptr;
    };
    const char* const first = lineStartFrom(piece.nominal);
    const off_t nextNominal = piece.nominal + static_cast<off_t>(kSavedLinesPiece);
    const char* const last =
        nextNominal >= piece.fileSize ? bytes + got : lineStartFrom(nextNominal);
    if (!first || !last || last < first) return; // a line longer than the search: in turn
    piece.cut = true;
    piece.at = from + (first - bytes);
    piece.data = first;
    piece.size = static_cast<std::size_t>(last - first);
    ByteSource in = SourceOver(std::string_view(first, piece.size));
    if (piece.keep) piece.records.reserve(piece.size / kSavedLineSize + 1);
    ContactRecord record;
    for (; in.p != in.end && ReadPlainRecord(in, record); ++piece.count)
        if (piece.keep) piece.records.push_back(record);
    piece.plain = static_cast<std::size_t>(in.p - first);
}

// The saved lines at the start of the file in's window reads, in pieces read and made into
// records by runner's tasks and given to sink in file order, the pieces' bytes hashed as in
// hashes. At the first piece that is not all saved lines, that does not start where the one
// before it ended, whose read fails or comes short, or whose last line is too long to find
// its end, in is left to read on in turn from the first byte not given: from a record's start,
// so that what it reads from there is what a read in turn from the file's start reads.
// count gets the records given (only counted, without a sink).
void ReadSavedLinesInPieces(ByteSource& in, RecordSink* sink, PieceRunner& runner, int& count) {
    if (in.size <= static_cast<off_t>(kSavedLinesPiece)) return; // one piece: read in turn
    std::deque<std::unique_ptr<SavedLinesPiece>> pending, spare;
    // Whatever ends the reading, the tasks under way are waited for before their pieces go.
    struct Drain {
        PieceRunner& runner;
        std::deque<std::unique_ptr<SavedLinesPiece>>& pending;
        ~Drain() {
            for (; !pending.empty(); pending.pop_front()) {
                try {
                    runner.TakeOldest();
                } catch (...) { // a piece not taken: what it threw does not matter
                }
            }
        }
    } drain{runner, pending};
    off_t next = 0;   // the nominal start of the next piece
    off_t given = 0;  // the bytes whose records went to sink
    bool more = true; // pieces may still be read
    const auto cut = [&] {
        if (next >= in.size) return false;
        std::unique_ptr<SavedLinesPiece> piece;
        if (spare.empty()) {
            piece = std::make_unique<SavedLinesPiece>();
            piece->bytes.reset(new char[kSavedLinesBuffer]);
        } else {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        piece->nominal = next;
        piece->fileSize = in.size;
        piece->fd = in.fd;
        piece->keep = sink != nullptr;
        next += static_cast<off_t>(kSavedLinesPiece);
        SavedLinesPiece* const task = piece.get();
        pending.push_back(std::move(piece));
        runner.Submit([task] { ReadSavedLines(*task); });
        return true;
    };
    for (;;) {
        while (more && pending.size() < runner.Depth())
            more = cut();
        if (pending.empty()) break;
        runner.TakeOldest();
        std::unique_ptr<SavedLinesPiece> piece = std::move(pending.front());
        pending.pop_front();
        if (!piece->cut || piece->at != given) { // read in turn from where the last one ended
            spare.push_back(std::move(piece));
            break;
        }
        if (piece->count > static_cast<std::size_t>(INT_MAX - count)) {
            // Records past what a count holds (a file of some 600 GB): read in turn from the
            // piece's start, where the count fails as it must.
            spare.push_back(std::move(piece));
            break;
        }
        if (in.hashing) in.hasher.Add(piece->data, piece->plain);
        count += static_cast<int>(piece->count);
        if (sink) sink->TakeAll(piece->records);
        given = piece->at + static_cast<off_t>(piece->plain);
        if (piece->count > 0) in.lastItem = ItemEnd::Closed;
        const bool whole = piece->plain == piece->size;
        spare.push_back(std::move(piece));
        if (!whole) break; // from the record that is not a saved line on, in turn
    }
    // The window starts empty at the first byte not given.
    in.windowAt = in.readTo = given;
    in.p = in.end = in.buffer;
    in.ended = false;
    in.nulSearchFrom = in.nextNul = nullptr;
}

} // namespace

FileStatus StreamContactFile(ContactFile& file, RecordSink& sink, PieceRunner* runner) {
    try {
        std::string buffer;
        for (int attempt = 1;; ++attempt) {
            struct stat st;
            if (::fstat(file.fd.get(), &st) != 0) return FailureForErrno(errno, file.path, true);
            if (!S_ISREG(st.st_mode)) return Failure(kAccessError);
            const fileio::FileIdentity before = fileio::IdentityOf(st);
            ByteSource in;
            ReadFileThrough(in, file.fd.get(), st.st_size, buffer);
            in.hashing = true; // for the check by a second read, and the note
            int count = 0;
            if (runner) ReadSavedLinesInPieces(in, &sink, *runner, count);
            const FileStatus status = ReadEachRecord(in, sink, count);
            // Where the data the records came from ends: the window's end, once it is read to
            // the data's end (a failure comes only there).
            const off_t dataEnd = in.windowAt + (in.end - in.buffer);
            fileio::FileIdentity after;
            const bool same = fileio::IdentityOfDescriptor(file.fd.get(), after) && after == before;
            bool whole = same;
            if (in.readError == 0 && (!same || WriteMayBeUnderway(before))) {
                char last = '\n';
                whole = FirstBytesStill(file.fd.get(), dataEnd, in.hasher.Value(), buffer, &last) &&
                        (same || last == '\n');
            }
            if (whole) {
                // A file that gave more than its size without changing (a file in /proc) is
                // refused; one that grew past the bytes read gave those as they stood.
                NoteContactFileState(file, before, same ? in.hasher.Value() : 0);
                return same ? AfterReading(in, file.path, status) : status;
            }
            if (attempt == kReadAttempts) return Failure(kAccessError);
            if (!sink.Restart()) return Failure(kChangedWhileRead);
            const timespec pause{0, (1L << (attempt - 1)) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
    } catch (const std::bad_alloc&) {
        return Failure(kOutOfMemory);
    }
}

FileStatus CheckContactFile(ContactFile& file, PieceRunner* runner) {
    try {
        struct stat st;
        if (::fstat(file.fd.get(), &st) != 0) return FailureForErrno(errno, file.path, true);
        if (!S_ISREG(st.st_mode)) return Failure(kAccessError);
        const fileio::FileIdentity before = fileio::IdentityOf(st);
        ByteSource in;
        std::string buffer;
        ReadFileThrough(in, file.fd.get(), st.st_size, buffer);
        // Records read as the export reads them (the fast path for saved lines included), to
        // no one.
        struct NoSink final : RecordSink {
            void Take(const ContactRecord&) override {}
            bool Restart() override { return true; }
        } none;
        int count = 0;
        if (runner) ReadSavedLinesInPieces(in, nullptr, *runner, count);
        FileStatus status = AfterReading(in, file.path, ReadEachRecord(in, none, count));
        fileio::FileIdentity after;
        if (!fileio::IdentityOfDescriptor(file.fd.get(), after) || after != before)
            return Success();
        return status;
    } catch (const std::bad_alloc&) {
        return Failure(kOutOfMemory);
    }
}

FileStatus FindDataEnd(int fd, off_t size, const std::string& path, DataEndInFile& end) {
    try {
        ByteSource in;
        std::string buffer;
        ReadFileThrough(in, fd, size, buffer);
        end.how = ReadToDataEnd(in);
        end.at = in.windowAt + (in.end - in.buffer);
        return AfterReading(in, path, Success());
    } catch (const std::bad_alloc&) {
        return Failure(kOutOfMemory);
    }
}

FileStatus FindDataEnd(const std::string& path, DataEndInFile& end) {
    ContactFile file;
    FileStatus status = OpenContactFile(path, ContactFileAccess::Read, file);
    if (!status.ok()) return status;
    return FindDataEnd(file.fd.get(), file.identity.size, path, end);
}

} // namespace addressbook
