// contact_file.h: the address book's contact record, the in-memory list, and the contact
// file "abook.csv": counting, loading, appending and saving records.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace addressbook {

// ---- The record ------------------------------------------------------------------------------
// Nine fixed-width fields. Every assignment goes through AssignField: shorter values are
// padded with blanks on the right, longer ones cut at the width.
struct ContactRecord {
    std::string FirstName;     // 15
    std::string MiddleInitial; // 2
    std::string LastName;      // 20
    std::string HomePhone;     // 20
    std::string AddressLine1;  // 50
    std::string AddressLine2;  // 50
    std::string WorkPhone;     // 20
    std::string Employer;      // 25
    std::string Email;         // 70
};

constexpr std::size_t kFirstNameWidth = 15, kMiddleInitialWidth = 2, kLastNameWidth = 20,
                      kHomePhoneWidth = 20, kAddressLineWidth = 50, kWorkPhoneWidth = 20,
                      kEmployerWidth = 25, kEmailWidth = 70;

// The width rule: field becomes value cut at width or padded with blanks to width.
void AssignField(std::string& field, std::string_view value, std::size_t width);
// A record with every field blank at its full width.
ContactRecord BlankRecord();

// The nine values of a record in the file's order: FirstName, LastName, MiddleInitial,
// HomePhone, AddressLine1, AddressLine2, WorkPhone, Employer, Email.
using FileOrderValues = std::array<std::string, 9>;

// ---- Program-wide data ------------------------------------------------------------------------
extern std::vector<ContactRecord> Contacts; // indices 0 .. ContactCount - 1
extern int ContactCount;

// ---- File operations ---------------------------------------------------------------------------
constexpr const char* kContactFileName = "abook.csv";

// The outcome of a file operation: empty error on success, else the system's message
// ("File not found", "Input past end of file", "Path not found", "Permission denied",
// "Path/File access error", "Disk full"), which the caller hands to display::FatalError.
struct FileStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

FileStatus CountContacts(int& count, const std::string& path = kContactFileName);
// Replaces Contacts by contactCount records read from the file (the old records' memory is
// reused for the new ones).
FileStatus LoadContacts(int contactCount, const std::string& path = kContactFileName);
FileStatus AppendContact(const FileOrderValues& values, const std::string& path = kContactFileName);
// Rewrites the file from Contacts, every field at its full width.
FileStatus SaveContacts(const std::string& path = kContactFileName);

// ---- The reader on bytes in memory (for the file operations, tests and the fuzzer) -----------
// The file is read this many bytes at a time; items may straddle two reads.
constexpr std::size_t kReadChunkSize = std::size_t{1} << 17;
FileStatus CountRecordsInData(std::string_view data, int& count);
// Makes out the first count records of data, reusing the records out holds.
FileStatus ReadRecordsFromData(std::string_view data, int count, std::vector<ContactRecord>& out);
// Appends the line SaveContacts writes for record: every field at its full width, in quotes,
// without the bytes a value in the file cannot carry (double quote, byte 26), CR LF.
void AppendSavedLine(std::string& out, const ContactRecord& record);

} // namespace addressbook
