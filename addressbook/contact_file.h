// contact_file.h: the address book's contact list and its file "abook.csv": counting,
// loading, appending and saving records, each operation's outcome as a message.
#pragma once

#include <string>
#include <vector>

#include "contact_record.h"

namespace addressbook {

// ---- Program-wide data ------------------------------------------------------------------------
extern std::vector<ContactRecord> Contacts; // indices 0 .. ContactCount - 1
extern int ContactCount;

// ---- File operations ---------------------------------------------------------------------------
constexpr const char* kContactFileName = "abook.csv";

// The outcome of a file operation: empty error on success, else the system's message
// ("File not found", "Input past end of file", "Path not found", "Permission denied",
// "Path/File access error", "Disk full", "Out of memory"), which the caller hands to
// display::FatalError.
struct FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

// Counts the file's records without building any (contact_reader.cpp).
FileStatus CountContacts(int& count, const std::string& path = kContactFileName);
// Replaces Contacts by contactCount records read from the file (the old records' memory is
// reused for the new ones) (contact_reader.cpp).
FileStatus LoadContacts(int contactCount, const std::string& path = kContactFileName);
// Writes one line at the end of the data: at the file's first byte 26, which it replaces
// together with everything after it, or at the physical end when there is none
// (contact_writer.cpp).
FileStatus AppendContact(const FileOrderValues& values, const std::string& path = kContactFileName);
// Rewrites the file from Contacts, every field at its full width. When path is a symbolic
// link, the file it leads to is rewritten and the link stays (contact_writer.cpp).
FileStatus SaveContacts(const std::string& path = kContactFileName);

} // namespace addressbook
