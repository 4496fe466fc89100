// address_book.cpp: the address book's top level: start-up from "abook.csv", the main loop
// that dispatches the main screen's choice to the forms and dialogs, and the way out.
#include <string>

#include "addressbook.h"
#include "contact_file.h"
#include "display.h"
#include "panelkit.h"
#include "screens.h"

namespace addressbook {

int SelectedIndex = 0;

namespace {

void EndProgram() {
    display::ClearScreen();
    display::EnterTextMode();
}

} // namespace

int RunAddressBook() {
    panelkit::WidgetResult.clear();
    Contacts.clear();
    SelectedIndex = 0;

    // Start: count the contacts; an empty file asks for the first one at once.
    display::EnterGraphicsMode();
    display::ClearScreen();
    int count = 0;
    FileStatus status = CountContacts(count);
    if (!status.ok()) display::FatalError(status.error);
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
    if (!status.ok()) display::FatalError(status.error);
    SelectedIndex = 0;

    // Main loop: the main screen afresh on every pass, then the screen it chose.
    for (;;) {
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
        default:
            break;
        }
        if (choice[0] == '4' && panelkit::WidgetResult == "Yes") break;
    }
    EndProgram();
    return 0;
}

} // namespace addressbook
