// contact_reader.h: the contact file's reader: one item grammar that makes records of every
// nine items and tells how the data ends, over bytes in memory or an open file, which it reads
// once from start to end for the count, the records and the data end together.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_io.h"
#include "contacts/contact_record.h"

namespace addressbook {

struct ContactFile; // contact_file.h

// ---- How the data ends
// What the last item does when the data ends: an append must first close an open one, or the new
// line runs on into it.
enum class DataEnd {
    Closed,       // between items (or no data): a line can follow as it is
    OpenQuoted,   // inside a quoted value whose closing quote never came
    OpenUnquoted, // inside an unquoted item, which only a comma or a CR would end
};
std::ostream& operator<<(std::ostream& os, DataEnd end);

// Where the data of an open file ends (its first byte 26, else its physical end) and how.
struct DataEndInFile {
    off_t at = 0;
    DataEnd how = DataEnd::Closed;
};

// ---- Bytes in memory (for tests and the fuzzer) -------------------------------------------------
// A file is read this many bytes at a time; items may straddle two reads.
constexpr std::size_t kReadChunkSize = std::size_t{1} << 17;

FileStatus CountRecordsInData(std::string_view data, int& count);
// Makes out the first count records of data, reusing the records out holds.
FileStatus ReadRecordsFromData(std::string_view data, int count, std::vector<ContactRecord>& out);
// How data ends (the data stops at its first byte 26, as in a file).
DataEnd DataEndOf(std::string_view data);

// ---- An open file
// --------------------------------------------------------------------------------- Reads file from
// its start once: counts its records and makes them in records (the records it holds are written
// over, so a reload makes no new memory but for records more), stopping after limit records, and
// finds where and how its data ends (when end is given and no limit stopped the read). The file's
// state is noted (NoteContactFileState). A file that changes while it is read (another program
// writing it) is read again, a few times, before the read fails with "Path/File access error": what
// comes back is never a file half written.
FileStatus ReadContactFile(ContactFile& file, std::vector<ContactRecord>& records, int& count,
                           DataEndInFile* end = nullptr, int limit = INT_MAX);

// Counts the records of the file at path by reading it once into Contacts (ContactCount is left
// as it was); a LoadContacts that follows, before any other read or write, takes those records
// without reading the file again, so the count and the load see one state of the file.
FileStatus CountContacts(int& count, const std::string& path = kContactFileName);
// Replaces Contacts by the first contactCount records of the file (the old records' memory is
// reused for the new ones): those the count just read, or else read anew.
FileStatus LoadContacts(int contactCount, const std::string& path = kContactFileName);

// Reads fd from its start, a chunk at a time, to find where and how its data ends; size is
// the file's size from fstat, which the read may not go past. path names it in messages.
FileStatus FindDataEnd(int fd, off_t size, const std::string& path, DataEndInFile& end);
// The same for the file at path, opened for reading only.
FileStatus FindDataEnd(const std::string& path, DataEndInFile& end);

} // namespace addressbook
