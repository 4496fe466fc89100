// contact_file.h: the address book's contact list with the edits and deletions it holds unsaved,
// and the sharing of its file "abook.csv": the lock, the open file as one value, and the file's
// state as this program last read or wrote it. It brings in the reader (counting and loading)
// and the writer (appending and saving), which callers use with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_io.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_record.h"
#include "contacts/contact_writer.h"
#include "fileio.h"

namespace addressbook {

// ---- Program-wide data ------------------------------------------------------------------------
extern std::vector<ContactRecord> Contacts; // indices 0 .. ContactCount - 1
extern int ContactCount;

// ---- Edits and deletions not yet saved ----------------------------------------------------------
// Each record changed in memory since it was last read from the file, by its index in Contacts:
// its value as read and its value now; and each record deleted from Contacts since, by its place
// in the file as last read and its value as read. The file changes only when SaveContacts writes
// the list. An append or a save that finds the file changed by another program reloads it and
// makes the held edits and deletions again on the records as reloaded (ReapplyContactEdits):
// each record as read is looked for in the file, where it was or moved by lines the other
// program added or removed before it, and the edit or deletion is made on it there. Where the
// other program changed or removed that very record, the user's edit or deletion wins (an
// edited record it removed comes back), and a line on standard error names the contact. A
// touch or a rewrite of the same bytes changes nothing. A successful SaveContacts forgets them
// all.
struct HeldEdit {
    std::size_t index;
    ContactRecord asRead;
    ContactRecord edited;
};
struct HeldDeletion {
    std::size_t fileIndex; // its place among the records of the file as last read
    ContactRecord asRead;
};

// Notes that Contacts[index] went from before to after (a record edited again keeps its value
// as first read; one edited back to that value is no edit any more).
void NoteContactEdit(std::size_t index, const ContactRecord& before, const ContactRecord& after);
// Removes Contacts[index] from the list (ContactCount one less) and holds the deletion until a
// save: the record as read is remembered (an edit held on it is dropped), and the held edits of
// later records move up one index.
void DeleteHeldContact(std::size_t index);
const std::vector<HeldEdit>& HeldContactEdits();
// The held deletions, in the order of their places in the file.
const std::vector<HeldDeletion>& HeldContactDeletions();
// True while an edit or a deletion is held: the list differs from the file as last read.
bool ContactsHeldUnsaved();
// Forgets the held edits and deletions.
void ForgetContactEdits();
// Contacts was just reloaded from path; held is the list as it was before the reload. Contacts
// becomes the records as reloaded with the held edits and deletions made again on them, and
// ContactCount its size; the held edits and deletions are now those on the reloaded records.
void ReapplyContactEdits(const std::vector<ContactRecord>& held,
                         const std::string& path = kContactFileName);

// ---- Sharing the file ---------------------------------------------------------------------------
// An address book holds an exclusive advisory lock (flock) on its contact file for its whole
// run, taken before anything is drawn: a second address book on the same file is refused
// with ContactFileBusyMessage(). Whoever else writes the file takes the same lock: `addressbook
// import` and other tools call LockContactFile(LockWait::Refuse) to be refused while an
// address book has the file open, or LockContactFile(LockWait::Wait) to wait for it; an
// address book started meanwhile is refused. The lock is on the file itself (not a lock
// file beside it, which an unwritable directory could not take), and a save moves it to
// the new file before that takes the name. Every write takes the lock on the file the name
// leads to at that moment, before it looks for changes: the run's lock when it is on that
// file, else its own for the write's length, refused as above. When the name leads to
// another file than the one the run's lock is on (another program renamed a new file over
// it: `sed -i`, an editor's save), the run's lock moves to the new file at the next read or
// write, and that file counts as changed.
//
// Changes by programs that take no lock are noticed: the file's device, inode, size and
// modification time are noted after every read and every own write. A modification time not
// older than the file system's timestamp granularity at that moment could hide a rewrite of
// the same size in the same tick, so the file's contents are then noted too (as a hash) and
// compared at the next check.

// "<file name> is open in another address book"; "<file name> was changed by another program".
std::string ContactFileBusyMessage(const std::string& path = kContactFileName);
std::string ContactFileChangedMessage(const std::string& path = kContactFileName);

// Takes the lock on path for as long as the program runs (until UnlockContactFile), first
// letting go of any lock this process holds, and removes the new files of saves that were
// killed (fileio::RemoveLeftovers). A missing file fails as a reader's would; with
// createMissing, a missing file is made empty and locked before it takes the name (a new file
// beside it, locked, then linked to the name), so that two programs making it at once take
// turns like those that find it.
FileStatus LockContactFile(fileio::LockWait wait = fileio::LockWait::Refuse,
                           const std::string& path = kContactFileName, bool createMissing = false);
void UnlockContactFile();

// True when the file at path is not as this program last read or wrote it (its contents
// compared where its timestamp could not tell). False when it has not read or written path yet.
bool ContactFileChanged(const std::string& path = kContactFileName);

// ---- An open contact file (for the reader and the writer)
// ---------------------------------------- The file a name led to when it was opened, as one value:
// its descriptor, its identity then, and the lock held on it (the run's, or one of its own), so
// that every step of a read or a write works on that file and none opens the name again.
struct ContactFile {
    ContactFile() = default;
    ContactFile(const ContactFile&) = delete;
    ContactFile& operator=(const ContactFile&) = delete;

    std::string path;
    fileio::Descriptor fd;
    fileio::FileIdentity identity;
    fileio::FileLock ownLock;
    fileio::FileLock* lock = nullptr; // the run's lock or &ownLock; null for a plain read
};

enum class ContactFileAccess {
    Read,  // read only; locked only when the run holds the lock on the name
    Write, // read and write, locked (the run's lock, or its own, refused when busy)
    Create // as Write, and a missing file is made as LockContactFile(..., true) makes it
};

// Opens path as one ContactFile. A name that leads to anything but a regular file fails with
// "Path/File access error"; a missing one as a reader's would (Read) or a writer's (Write).
FileStatus OpenContactFile(const std::string& path, ContactFileAccess access, ContactFile& file);

// True when file is not in the state noted last for its path: another identity (another file
// under the name included) or, where the noted timestamp was too recent to tell, other bytes.
bool ChangedSinceNoted(const ContactFile& file);
// Notes the state of file, which this program has just read or written: identity is its
// identity now, contentHash the hash of its bytes (ContentHasher; needed only where
// TimestampTooRecent(identity)).
void NoteContactFileState(const ContactFile& file, const fileio::FileIdentity& identity,
                          std::uint64_t contentHash = 0);
// Counts the notes made: a count changes whenever the noted state may have.
std::uint64_t ContactFileStateGeneration();
// True when the modification time of a file with this identity is not older than the file
// system's timestamp granularity (two seconds for a file system without sub-second times,
// else a tenth of a second): a later rewrite of the same size could keep it.
bool TimestampTooRecent(const fileio::FileIdentity& identity);
// True while a write to a file with this identity may still be going on. A write sets the
// time as it begins, and the bytes change under a reader for as long as it takes, with no
// further change of time or size: a slow disk or a writer the system holds back can take
// longer than the granularity. Until its time is a few seconds old, a read of such a file is
// checked by reading the bytes again.
bool WriteMayBeUnderway(const fileio::FileIdentity& identity);
// The content hash (ContentHasher) of fd's bytes from the start up to size or the first byte
// 26, read through fd; false when a read fails.
bool HashFileData(int fd, off_t size, std::uint64_t& hash);
// The hash of a file's bytes, fed piece by piece: the same however the bytes are cut. The bytes
// go eight at a time (a little-endian word) round four lanes in turn, which a processor works
// on side by side, each word mixed in with one multiply (a byte at a time took a multiply
// each, the cost of the writes themselves); a word cut by the end of a piece waits for the
// rest. Value folds the lanes, the word begun and the count together. The hash is only ever
// compared with another made in the same run.
class ContentHasher {
  public:
    void Add(const char* bytes, std::size_t size);
    std::uint64_t Value() const;

  private:
    static constexpr std::size_t kLanes = 4;
    static constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15u;
    std::uint64_t lanes_[kLanes] = {kSeed, kSeed ^ 1, kSeed ^ 2, kSeed ^ 3};
    std::uint64_t begun_ = 0; // the bytes of the word not yet whole, the first the lowest
    std::uint64_t count_ = 0; // bytes in all
};

// The lock this process holds for its run on path, or null.
fileio::FileLock* HeldContactFileLock(const std::string& path);

} // namespace addressbook
