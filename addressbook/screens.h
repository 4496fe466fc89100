// screens.h: the address book's screens (main screen, contact list, forms, dialogs) and the
// program-wide selection they share.
#pragma once

#include <string>

namespace addressbook {

// ---- Program-wide data -------------------------------------------------------------------------
// The current contact, 0 .. ContactCount - 1; moved only by the contact list.
extern int SelectedIndex;
// True while the list holds an update from the edit form that "Save all Changes" has not yet
// written to the file.
extern bool UnsavedEdits;

// ---- Screens ----------------------------------------------------------------------------------
// The main screen: window, detail boxes, status and hint lines, the list and four buttons. top
// and bottom are handed to DrawWindow and come back moved in by 3. Returns after a button press
// with its digit followed by NumberToText(SelectedIndex) in WidgetResult.
void MainMenu(float& top, float& bottom, int& SelectedIndex);

// The contact list box: pages of eleven, the selection on a bar. focused exactly 1 takes the
// keyboard (Space next, Enter details, Tab leaves NumberToText(SelectedIndex)); any other value
// only draws. panelTop is the main window's inner top edge, from which the details are placed.
void ContactBrowser(float x1, float y1, float x2, float y2, float panelTop, float textColour,
                    float fieldColour, float barColour, float selectedColour, int& SelectedIndex,
                    float focused);

// "Add a New Contact": appends the contact to the file, reads it back and adds the new record
// to the list as read; the records already held, edits included, stay as they are.
void AddContactForm();
// "Edit existing Contact": changes Contacts[SelectedIndex] in memory only.
void EditContactForm(int SelectedIndex);

// "Save all Changes made?": rewrites the file from the list and reloads it.
void SaveChangesDialog();
// "Exit Rolvane?": leaves "Yes" or "Nope" in WidgetResult.
void ExitDialog();

// ---- Helpers shared by the screens ------------------------------------------------------------
// The head of text shown in a box of fit limit `limit`: the whole text when narrower than the
// limit, else the shortest head at least that wide. Looks no further than that head.
std::string HeadCut(const std::string& text, int limit);
// A display-only text field showing text (its head when too wide). Unlike a plain TextField
// call it never takes the keyboard, even for a text ending in Tab or an empty one.
void ShowInField(float x1, float y1, float x2, float textColour, float fieldColour,
                 const std::string& text);

} // namespace addressbook
