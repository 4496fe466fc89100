// contact_harness.h: what the contacts tests share: the lines each writer makes, the records of
// the small files, the fixtures (a fresh directory each), and another program's writes and locks.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <panelkit/headless.h>
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "scratch.h"

// ---- The reader and writer on their own ---------------------------------------------------------
namespace addressbook::filetest {

// One line as the program appends it: nine quoted values, CR LF.
std::string QuotedLine(const FileOrderValues& v);

// One line as SaveContacts writes it: every value padded with blanks to its field's width
// (values already longer stay whole, as a hand-made file may have them).
std::string SavedLine(const FileOrderValues& v);

extern const FileOrderValues kAnn, kBob;

// values with the one at index i replaced.
FileOrderValues Replaced(FileOrderValues values, std::size_t i, const std::string& value);

using testsupport::ReadFileBytes;

using testsupport::DirectoryEntries;
using testsupport::WriteTestFile;

// Each test works in a fresh temporary directory holding (or not) abook.csv.
class ContactFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Contacts.clear();
        ContactCount = 0;
    }
    // Counts and loads the file as the program's start does.
    FileStatus CountAndLoad() {
        int count = -1;
        FileStatus status = CountContacts(count, path);
        if (!status.ok()) return status;
        ContactCount = count;
        return LoadContacts(count, path);
    }
    testsupport::ScratchDirectory scratch{"contact_file_test"};
    const std::string dir = scratch.Path();
    std::string path = scratch.File("abook.csv"); // a test may point it at a link
};

} // namespace addressbook::filetest

// ---- The whole program among other processes ---------------------------------------------------
namespace sharingtest {

namespace hl = display::headless;
using addressbook::ContactCount;
using addressbook::Contacts;
using addressbook::FileOrderValues;
using addressbook::FileStatus;
using testsupport::ReadFileBytes;

constexpr const char* kPrompt = "Hit any key to return to system";
constexpr const char* kBusy = "abook.csv is open in another address book";
constexpr const char* kChanged = "abook.csv was changed by another program";
constexpr int kCannotPrepare = 100;

// ---- Scripts and lines ------------------------------------------------------------------------
// From the list's focus: the add form, a contact with this first name, back on the list.
std::string AddScript(const std::string& firstName);
// The first contact of an empty file: the add form comes at once.
std::string FirstContactScript(const std::string& firstName);
inline const std::string kEditFirstName =
    "{Tab}{Tab}{Enter}X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}"
    "{Enter}"; // appends X to the selected contact's first name
inline const std::string kSaveYes = "{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}";
inline const std::string kExitYes = "{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}";

// A line as the program appends it for a contact with only a first name.
std::string AppendedLine(const std::string& firstName);
// A line as a save writes it for a contact with only a first name.
std::string SavedLine(const std::string& firstName);

// The first names of the file's records; "(does not load: message)" when it does not load.
std::vector<std::string> FirstNamesInFile(const std::string& path = addressbook::kContactFileName);

std::vector<std::string> ListedFirstNames();

std::set<std::string> Entries(const std::string& dir);

// What a run leaves to look at: its status and console lines, joined by '|'.
std::string RunReport(int status);

// Another program (not an address book) appends to the file, from a process of its own.
void OutsideAppend(const std::string& bytes);

// Another program writes the whole file anew, in place, from a process of its own.
void OutsideRewrite(const std::string& bytes);

// True when process pid holds a flock on the file with this inode (from /proc/locks).
bool HoldsFlock(pid_t pid, ino_t inode);

ino_t InodeOf(const std::string& path);

using testsupport::RunShell;

class SharingTest : public ::testing::Test {
  protected:
    void SetUp() override { hl::SetConsoleEcho(false); }
    void TearDown() override { addressbook::UnlockContactFile(); }
    void Write(const std::string& bytes, const std::string& name = "abook.csv") {
        ASSERT_TRUE(testsupport::WriteFileBytes(name, bytes));
    }
    testsupport::ScratchDirectory scratch_{"addressbook-sharing"};
    testsupport::CurrentDirectory inScratch_{scratch_.Path()};
    const std::string dir_ = scratch_.Path();
};

} // namespace sharingtest
