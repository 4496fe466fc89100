// contact_reader.h: the contact file's reader: one item grammar that makes records of every
// nine items and tells how the data ends, over bytes in memory or a file read in chunks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

#include "contacts/contact_file.h"

namespace addressbook {

// ---- How the data ends
// What the last item does when the data ends: an append must first close an open one, or the new
// line runs on into it.
enum class DataEnd {
    Closed,       // between items (or no data): a line can follow as it is
    OpenQuoted,   // inside a quoted value whose closing quote never came
    OpenUnquoted, // inside an unquoted item, which only a comma or a CR would end
};
std::ostream& operator<<(std::ostream& os, DataEnd end);

// ---- Bytes in memory (for tests and the fuzzer) -------------------------------------------------
// A file is read this many bytes at a time; items may straddle two reads.
constexpr std::size_t kReadChunkSize = std::size_t{1} << 17;

FileStatus CountRecordsInData(std::string_view data, int& count);
// Makes out the first count records of data, reusing the records out holds.
FileStatus ReadRecordsFromData(std::string_view data, int count, std::vector<ContactRecord>& out);
// How data ends (the data stops at its first byte 26, as in a file).
DataEnd DataEndOf(std::string_view data);

// ---- An open file
// Where the data of an open file ends (its first byte 26, else its physical end) and how.
struct DataEndInFile {
    off_t at = 0;
    DataEnd how = DataEnd::Closed;
};
// Reads fd from its start, a chunk at a time, to find where and how its data ends; size is
// the file's size from fstat, which the read may not go past. path names it in messages.
FileStatus FindDataEnd(int fd, off_t size, const std::string& path, DataEndInFile& end);
// The same for the file at path, opened for reading only.
FileStatus FindDataEnd(const std::string& path, DataEndInFile& end);

} // namespace addressbook
