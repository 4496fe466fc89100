// contact_writer.h: the contact file's writers: AppendContact puts one line where the data ends,
// SaveContacts and ReplaceContactFile replace the whole file; and the bytes they write.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_io.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_record.h"

namespace addressbook {

// Writes one line at the end of the data: at the file's first byte 26, which it replaces
// together with everything after it, or at the physical end when there is none; a missing
// file is made (locked before it takes the name). When another program changed the file since
// this one last read or wrote it, its records are loaded first, with the edits and deletions
// held in memory made again on them (ReapplyContactEdits; a file that no longer loads fails
// here, untouched). The line goes in with one write; afterwards the file is read again and
// Contacts is its records with the held edits and deletions made on them, ContactCount their
// number.
FileStatus AppendContact(const FileOrderValues& values, const std::string& path = kContactFileName);
// Rewrites the file from Contacts, every field at its full width, through ReplaceContactFile;
// once written, the edits and deletions held are the file's and are forgotten. When another
// program changed the file since it was last read (its name leading to another file
// included), its records are loaded first and the held edits and deletions made again on them
// (ReapplyContactEdits), so the save writes both; a file that no longer loads fails here,
// untouched.
FileStatus SaveContacts(const std::string& path = kContactFileName);
// Makes the file hold exactly bytes, crash-safely (fileio::ReplaceFile: a new file renamed
// over the old one, the old one's mode and owner kept, links followed; rewritten in place
// where no new file can be made or renamed). Refused with ContactFileChangedMessage(), the file
// untouched, when another program changed it since this one last read or wrote it.
FileStatus ReplaceContactFile(std::string_view bytes, const std::string& path = kContactFileName);
// A new contact file made a record at a time: the lines SaveContacts writes, sent through one
// crash-safe replace (fileio::FileReplacement) about a MiB at a time as they come, so that
// they are on their way to the disk while the records are still being made, and the file's
// bytes are never held whole. Open opens and locks the file as ReplaceContactFile does,
// refused when another program changed it since this one last read or wrote it; Commit checks
// that again and puts the new file in place; Abandon, or the object going without a Commit,
// leaves the file as it was. expectedRecords, when known (else -1), lets a rewrite in place
// take its room first.
class ContactFileReplacement {
  public:
    ContactFileReplacement();
    ~ContactFileReplacement();
    ContactFileReplacement(const ContactFileReplacement&) = delete;
    ContactFileReplacement& operator=(const ContactFileReplacement&) = delete;

    // Before Open: this process does not look at the file again once it is in place (it ends
    // there), so the hash of the bytes written, which would tell a rewrite within the same
    // timestamp tick from none, is not made. A look after all would see the file changed.
    void WithoutLaterCheck() { laterCheck_ = false; }
    FileStatus Open(const std::string& path = kContactFileName, long long expectedRecords = -1);
    // False once a write failed (and at once after): Commit then returns the failure.
    bool Add(const ContactRecord& record);
    // The same for a record's line as AppendSavedLine made it (elsewhere: in another thread),
    // or for several such lines one after another.
    bool AddSavedLine(std::string_view lines);
    FileStatus Commit();
    void Abandon();
    bool open() const;
    // The first failure of a write, else success.
    FileStatus status() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool laterCheck_ = true;
};

// Appends the line SaveContacts writes for record: every field at its full width, in quotes,
// without the bytes a value in the file cannot carry (double quote, byte 26), CR LF.
void AppendSavedLine(std::string& out, const ContactRecord& record);

// What AppendContact writes before its line when the data ends as end: nothing after a
// closed item, else the bytes that close the open one and end its line.
std::string_view AppendLeadIn(DataEnd end);

} // namespace addressbook
