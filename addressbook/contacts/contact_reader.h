// contact_reader.h: the contact file's reader: one item grammar that makes records of every
// nine items and tells how the data ends, over bytes in memory or an open file, which it reads
// once from start to end for the count, the records and the data end together.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <functional>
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
// Makes out every record of data as the contact file is read, records in the shape the program
// writes taken straight in (count gets their number): what ReadRecordsFromData, which reads by
// the item grammar alone, must match.
FileStatus ReadAllRecordsFromData(std::string_view data, std::vector<ContactRecord>& out,
                                  int& count);
// How data ends (the data stops at its first byte 26, as in a file).
DataEnd DataEndOf(std::string_view data);

// ---- An open file
// Tasks done elsewhere (by threads a caller has), waited for in the order given.
class PieceRunner {
  public:
    virtual void Submit(std::function<void()> task) = 0;
    // Waits for the oldest task not yet waited for: what it threw is thrown here.
    virtual void TakeOldest() = 0;
    // How many tasks to keep under way.
    virtual std::size_t Depth() const = 0;

  protected:
    ~PieceRunner() = default;
};

// Reads file from its start once: counts its records and makes them in records (the records it
// holds are written over, so a reload makes no new memory but for records more), stopping after
// limit records, and finds where and how its data ends (when end is given and no limit stopped
// the read). The file's state is noted (NoteContactFileState). A file that changes while it is
// read (another program writing it) is read again, a few times, before the read fails with
// "Path/File access error": what comes back is never a file half written.
//
// Given a runner, a file read a chunk at a time (one this process holds locked, or a large one)
// has its saved lines read in pieces as StreamContactFile reads them, when no limit is set.
FileStatus ReadContactFile(ContactFile& file, std::vector<ContactRecord>& records, int& count,
                           DataEndInFile* end = nullptr, int limit = INT_MAX,
                           PieceRunner* runner = nullptr);

// ---- An open file, a record at a time
// What takes a file's records one at a time as they are read (an export's output).
class RecordSink {
  public:
    // Takes the next record in file order; the record lives only for the call.
    virtual void Take(const ContactRecord& record) = 0;
    // Takes the next records in file order, as Take would one at a time. A sink may keep them
    // by swapping records with a vector of its own: records then holds anything.
    virtual void TakeAll(std::vector<ContactRecord>& records) {
        for (const ContactRecord& record : records)
            Take(record);
    }
    // Forgets every record taken, for a read that starts again at the first one; false when
    // they cannot be taken back (they went where no one can take them back).
    virtual bool Restart() = 0;

  protected:
    ~RecordSink() = default;
};

// The failure of a read a record at a time when the file changed during it after records
// had gone where they could not be taken back.
constexpr const char* kChangedWhileRead = "changed by another program while it was read";

// Reads file from its start and gives its records to sink one at a time, as they are read, a
// chunk at a time through one buffer and one record: the memory taken does not grow with the
// file. It ends with the failure ReadContactFile would end with (the records before it were
// given). The file's state is noted as ReadContactFile notes it. A read during which the file
// changed (or whose timestamp is too recent to tell) reads the bytes it gave again: when they
// are still the file's first bytes, and end at a whole line where the file changed, they were
// one state of the file (another program only added lines after them, say) and the read
// stands. Otherwise sink restarts and the file is read again, as many times as
// ReadContactFile reads a changing file before it fails with "Path/File access error"; a sink
// that cannot restart ends the read with kChangedWhileRead.
//
// Given a runner, the saved lines at the file's start are read and made into records by its
// tasks, a piece of about 256 KiB at a time (given to sink.TakeAll), while every record of a piece
// is in the shape the program writes and the piece holds no byte 26 (a book the program saved is so
// throughout); from the first that is not, the file is read on in turn. The records, the failures
// and the hash are those of a read in turn.
FileStatus StreamContactFile(ContactFile& file, RecordSink& sink, PieceRunner* runner = nullptr);

// Reads file once as StreamContactFile would, giving the records to no one, to tell before a
// sink takes any the failure that read would end with. Success also for a file that changed
// while it was read (a StreamContactFile after it sees to that).
FileStatus CheckContactFile(ContactFile& file, PieceRunner* runner = nullptr);

// Counts the records of the file at path by reading it once into Contacts (ContactCount is left
// as it was); a LoadContacts that follows, before any other read or write, takes those records
// without reading the file again, so the count and the load see one state of the file. A
// runner reads it as ReadContactFile reads with one.
FileStatus CountContacts(int& count, const std::string& path = kContactFileName,
                         PieceRunner* runner = nullptr);
// Replaces Contacts by the first contactCount records of the file (the old records' memory is
// reused for the new ones): those the count just read, or else read anew.
FileStatus LoadContacts(int contactCount, const std::string& path = kContactFileName);

// Reads fd from its start, a chunk at a time, to find where and how its data ends; size is
// the file's size from fstat, which the read may not go past. path names it in messages.
FileStatus FindDataEnd(int fd, off_t size, const std::string& path, DataEndInFile& end);
// The same for the file at path, opened for reading only.
FileStatus FindDataEnd(const std::string& path, DataEndInFile& end);

} // namespace addressbook
