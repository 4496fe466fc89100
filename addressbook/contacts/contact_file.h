// contact_file.h: the address book's contact list and its file "abook.csv": counting,
// loading, appending and saving records, the edits held unsaved, the lock on the file and
// changes made by others.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "fileio.h"

namespace addressbook {

// ---- Program-wide data ------------------------------------------------------------------------
extern std::vector<ContactRecord> Contacts; // indices 0 .. ContactCount - 1
extern int ContactCount;

// ---- File operations ---------------------------------------------------------------------------
constexpr const char* kContactFileName = "abook.csv";

// The outcome of a file operation, shared with every file the programs write: empty error on
// success, else the system's message ("File not found", "Input past end of file", "Path not
// found", "Permission denied", "Path/File access error", "Disk full", "Out of memory", or one of
// the two below), which the caller hands to the fatal-error path (fileio::OrFatal, or_fatal.h).
using FileStatus = fileio::FileStatus;

// Counts the file's records without building any (contact_reader.cpp).
FileStatus CountContacts(int& count, const std::string& path = kContactFileName);
// Replaces Contacts by contactCount records read from the file (the old records' memory is
// reused for the new ones) (contact_reader.cpp).
FileStatus LoadContacts(int contactCount, const std::string& path = kContactFileName);
// Writes one line at the end of the data: at the file's first byte 26, which it replaces
// together with everything after it, or at the physical end when there is none. When another
// program changed the file since this one last read or wrote it, its records are counted
// and loaded first (ContactCount and Contacts then hold them, with the edits held in memory
// made again where they still fit: ReapplyContactEdits; a file that no longer loads fails
// here, untouched). The line goes in with one write; afterwards the file is read again and
// Contacts is its records with the held edits and deletions made on them, ContactCount their
// number (contact_writer.cpp).
FileStatus AppendContact(const FileOrderValues& values, const std::string& path = kContactFileName);
// Rewrites the file from Contacts, every field at its full width, through ReplaceContactFile;
// once written, the edits held are the file's and are forgotten. When another program changed
// the file since it was last read, its records are reloaded first and the held edits and
// deletions made again on them (ReapplyContactEdits), so the save writes both; a file that no
// longer loads fails here, untouched (contact_writer.cpp).
FileStatus SaveContacts(const std::string& path = kContactFileName);
// Makes the file hold exactly bytes, crash-safely (fileio::ReplaceFile: a new file renamed
// over the old one, the old one's mode and owner kept, links followed; rewritten in place
// where no new file can be made or renamed). Refused with ContactFileChangedMessage(), the file
// untouched, when another program changed it since this one last read or wrote it
// (contact_writer.cpp).
FileStatus ReplaceContactFile(std::string_view bytes, const std::string& path = kContactFileName);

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
// the new file before that takes the name. AppendContact and ReplaceContactFile without
// the lock take it for their own length, refused as above.
//
// Changes by programs that take no lock are noticed: the file's device, inode, size and
// modification time are noted after every read and every own write (contact_file.cpp).

// "<file name> is open in another address book"; "<file name> was changed by another program".
std::string ContactFileBusyMessage(const std::string& path = kContactFileName);
std::string ContactFileChangedMessage(const std::string& path = kContactFileName);

// Takes the lock on path for as long as the program runs (until UnlockContactFile), first
// letting go of any lock this process holds, and removes the new files of saves that were
// killed (fileio::RemoveLeftovers). A missing file fails as a reader's would.
FileStatus LockContactFile(fileio::LockWait wait = fileio::LockWait::Refuse,
                           const std::string& path = kContactFileName);
void UnlockContactFile();

// True when the file at path is not as this program last read or wrote it. False when it has
// not read or written path yet.
bool ContactFileChanged(const std::string& path = kContactFileName);

} // namespace addressbook
