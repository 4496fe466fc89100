// address_book.cpp: the address book's top level: start-up from "abook.csv", the main loop
// that dispatches the main screen's choice to the forms and dialogs, and the way out.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <panelkit/display.h>
#include <panelkit/panelkit.h>
#include "addressbook.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "screens/screens.h"

namespace addressbook {

int SelectedIndex = 0;
bool UnsavedEdits = false;

namespace {

// The contact file's full path, for messages.
std::string ContactFilePath() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string(kContactFileName) : (here / kContactFileName).string();
}

// Where the file's data ends: its first byte 26 or its physical end.
long long DataEndOffset() {
    DataEndInFile end;
    return FindDataEnd(kContactFileName, end).ok() ? static_cast<long long>(end.at) : 0;
}

// A failure of the contact file at start: besides the message on the screen, one line on
// standard error that names the file and what to do about it. Then the fatal path.
void StartFailure(const FileStatus& status) {
    if (status.error == "File not found") {
        std::fprintf(stderr,
                     "addressbook: %s does not exist. Create an empty one with "
                     "\"touch abook.csv\" in that directory, or start the address book in the "
                     "directory that holds it (addressbook -C DIR).\n",
                     ContactFilePath().c_str());
    } else if (status.error == "Input past end of file") {
        std::fprintf(stderr,
                     "addressbook: %s: reading ran out at byte %lld, inside a record. Each "
                     "record is one line of nine values, and lines must end in CR LF (an empty "
                     "line reads as one more value).\n",
                     ContactFilePath().c_str(), DataEndOffset());
    }
    std::fflush(stderr);
    display::FatalError(status.error);
}

// True while closing would lose work: an update or a deletion not yet saved, or text typed
// into the add or edit form on the screen.
bool HoldsUnsavedWork() {
    return UnsavedEdits || FormHoldsTypedText();
}

// The close box. With nothing unsaved the program ends at once; otherwise it asks the exit
// question over the screen the user is on, which comes back on "No".
bool AskBeforeClosing() {
    if (!HoldsUnsavedWork()) return true;
    const std::string interrupted = panelkit::WidgetResult;
    ExitDialog();
    const bool quit = panelkit::WidgetResult == "Yes";
    panelkit::WidgetResult = interrupted;
    return quit;
}

// Lets go of the contact file's lock however the run ends.
struct ContactFileLockForTheRun {
    ContactFileLockForTheRun() = default;
    ContactFileLockForTheRun(const ContactFileLockForTheRun&) = delete;
    ContactFileLockForTheRun& operator=(const ContactFileLockForTheRun&) = delete;
    ~ContactFileLockForTheRun() { UnlockContactFile(); }
};

void EndProgram() {
    display::ClearScreen();
    display::EnterTextMode();
}

} // namespace

int RunAddressBook() {
    panelkit::WidgetResult.clear();
    Contacts.clear();
    SelectedIndex = 0;
    UnsavedEdits = false;
    ForgetContactEdits();
    display::SetProgramTitle("Rolvane V 0.5");
    display::SetCloseHandler(AskBeforeClosing);
    display::SetCloseQuestionCheck(HoldsUnsavedWork);

    // Start: the file is this run's alone until it ends, so a second address book on it is
    // refused; then count the contacts (an empty file asks for the first one at once). Every
    // failure shows on the cleared graphics screen: in text mode the window shows nothing.
    const ContactFileLockForTheRun lock;
    FileStatus status = LockContactFile();
    display::EnterGraphicsMode();
    display::ClearScreen();
    if (!status.ok()) StartFailure(status);
    int count = 0;
    status = CountContacts(count);
    if (!status.ok()) StartFailure(status);
    ContactCount = count;
    if (ContactCount == 0) {
        AddContactForm();
        // Cancelled: there is no contact to show, and nothing was written.
        if (ContactCount == 0) {
            EndProgram();
            return 0;
        }
    }
    status = LoadContacts(ContactCount);
    if (!status.ok()) StartFailure(status);
    SelectedIndex = 0;

    // Main loop: the main screen afresh on every pass, then the screen it chose.
    for (;;) {
        // A save that took in another program's emptying of the file leaves no contact to
        // show: the first one is asked for, as at start on an empty file.
        if (ContactCount == 0) {
            display::ClearScreen();
            AddContactForm();
            if (ContactCount == 0) break;
        }
        float top = 130, bottom = 350;
        MainMenu(top, bottom, SelectedIndex);
        const std::string choice = panelkit::WidgetResult;
        if (choice.empty()) continue;
        SelectedIndex = static_cast<int>(panelkit::TextToNumber(choice.substr(1)));
        switch (choice[0]) {
        case '1':
            AddContactForm();
            break;
        case '2':
            EditContactForm(SelectedIndex);
            break;
        case '3':
            SaveChangesDialog();
            break;
        case '4':
            ExitDialog();
            break;
        case kDeleteChoice:
            DeleteContactDialog(SelectedIndex);
            break;
        default:
            break;
        }
        if (choice[0] == '4' && panelkit::WidgetResult == "Yes") break;
    }
    EndProgram();
    return 0;
}

} // namespace addressbook
