// screens.h: the address book's screens (main screen, contact list, forms, dialogs) and the
// program-wide selection they share.
#pragma once

#include <string>
#include <string_view>

namespace addressbook {

// ---- Program-wide data -------------------------------------------------------------------------
// The current contact, 0 .. ContactCount - 1; moved only by the contact list.
extern int SelectedIndex;
// True while the list holds an update from the edit form or a deletion that "Save all Changes"
// has not yet written to the file.
extern bool UnsavedEdits;

// ---- Screens ----------------------------------------------------------------------------------
// The main screen: window, detail boxes, status and hint lines, the list and four buttons. top
// and bottom are handed to DrawWindow and come back moved in by 3. Returns after a button press
// with its digit followed by NumberToText(selectedIndex) in WidgetResult, or after Del in the
// list with kDeleteChoice followed by it.
void MainMenu(float& top, float& bottom, int& selectedIndex);
// The choice MainMenu leaves, followed by NumberToText(selectedIndex), when Del in the list
// asks to delete the selected contact; the list leaves the same in WidgetResult then.
constexpr char kDeleteChoice = '5';
// The status line's text while the list has the keyboard and nothing is being found.
constexpr const char* kListStatus =
    "Press Enter for selected contacts details, or Tab for next element.";
// The main screen's status line showing text; panelTop is the main window's inner top edge.
void ShowStatusLine(float panelTop, std::string_view text);
// The main screen's nine detail boxes showing the fields of Contacts[selectedIndex], trimmed;
// panelTop is the main window's inner top edge.
void ShowDetails(float panelTop, float textColour, int selectedIndex);

// The contact list box: pages of eleven, the selection on a bar. focused exactly 1 takes the
// keyboard (Space next, Enter details, typed characters find a contact, Tab leaves
// NumberToText(selectedIndex), Del leaves kDeleteChoice followed by it while more than one
// contact is listed); any other value only draws. panelTop is the main window's
// inner top edge, from which the details and the status line are placed.
void ContactBrowser(float x1, float y1, float x2, float y2, float panelTop, float textColour,
                    float fieldColour, float barColour, float selectedColour, int& selectedIndex,
                    float focused);

// "Add a New Contact": appends the contact to the file, reads it back and adds the new record
// to the list as read; the records already held, edits included, stay as they are. The
// selection is kept inside the list, which another program's change may have shortened.
void AddContactForm();
// "Edit existing Contact": changes Contacts[selectedIndex] in memory only.
void EditContactForm(int selectedIndex);
// True while the add or edit form is on the screen and one of its fields holds text other
// than what it began with (typed, and not yet created or updated).
bool FormHoldsTypedText();

// "Delete Contact?": on "Yes, Delete" takes Contacts[selectedIndex] out of the list held in
// memory (the file keeps it until "Save all Changes"); selectedIndex then stays, or goes to
// the last contact when the deleted one was last. The list must hold two contacts or more.
void DeleteContactDialog(int& selectedIndex);
// "Save all Changes made?": rewrites the file from the list and reloads it.
void SaveChangesDialog();
// "Exit Rolvane?": leaves "Yes" or "Nope" in WidgetResult.
void ExitDialog();

} // namespace addressbook
