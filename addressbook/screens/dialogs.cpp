// dialogs.cpp: the red confirmation dialogs of the main screen, save, exit and delete, drawn
// from one table of what differs between them.
#include <algorithm>
#include <cassert>
#include <cstddef>

#include <panelkit/display.h>
#include <panelkit/panelkit.h>
#include "contacts/contact_file.h"
#include "or_fatal.h"
#include "screens/screens.h"

namespace addressbook {

namespace {

// Columns: title, accepting caption and x, refusing caption and x (both buttons at y 230).
struct DialogLayout {
    const char* title;
    const char* acceptCaption;
    float acceptX;
    const char* refuseCaption;
    float refuseX;
};
constexpr DialogLayout kSaveDialog = {"Save all Changes made?", "Yes, Save", 255, "No, don't Save",
                                      345};
constexpr DialogLayout kExitDialog = {"Exit Rolvane?", "Yes, Quit", 260, "No, don't Quit", 347};
constexpr DialogLayout kDeleteDialog = {"Delete Contact?", "Yes, Delete", 250, "No, don't Delete",
                                        345};

// Every dialog: a red window, white captions, the accepting button red and the refusing one
// blue, at y 230.
constexpr panelkit::Rect kWindow{240, 205, 440, 255};
constexpr panelkit::WindowColours kDialogColours{4, 12, 4, 1, 15};
constexpr float kButtonY = 230;
constexpr float kCaptionColour = 15, kAcceptFace = 4, kRefuseFace = 1;

// Draws the dialog and runs its two turns, the refusing button first, until one is
// pressed; true when the accepting one was.
bool RunDialog(const DialogLayout& dialog) {
    panelkit::Rect window = kWindow; // the inner rectangle is unused
    panelkit::DrawWindow(window, dialog.title, kDialogColours);
    panelkit::PushButton(dialog.acceptX, kButtonY, kCaptionColour, kAcceptFace,
                         dialog.acceptCaption, 0);
    panelkit::PushButton(dialog.refuseX, kButtonY, kCaptionColour, kRefuseFace,
                         dialog.refuseCaption, 0);
    for (;;) {
        if (panelkit::ButtonTurn(dialog.refuseX, kButtonY, kCaptionColour, kRefuseFace,
                                 dialog.refuseCaption))
            return false;
        if (panelkit::ButtonTurn(dialog.acceptX, kButtonY, kCaptionColour, kAcceptFace,
                                 dialog.acceptCaption))
            return true;
    }
}

} // namespace

void SaveChangesDialog() {
    if (!RunDialog(kSaveDialog)) return;
    fileio::OrFatal(SaveContacts());
    fileio::OrFatal(LoadContacts(ContactCount));
    UnsavedEdits = false;
    // The save took in another program's removals, which can leave fewer contacts than the
    // selection needs: it stays on a contact, the last one.
    SelectedIndex = std::clamp(SelectedIndex, 0, std::max(ContactCount - 1, 0));
}

void DeleteContactDialog(int& selectedIndex) {
    assert(ContactCount >= 2 && selectedIndex >= 0 && selectedIndex < ContactCount);
    if (!RunDialog(kDeleteDialog)) return;
    // Held like an edit: the file loses the contact only when the list is saved.
    DeleteHeldContact(static_cast<std::size_t>(selectedIndex));
    selectedIndex = std::min(selectedIndex, ContactCount - 1);
    UnsavedEdits = ContactsHeldUnsaved();
}

void ExitDialog() {
    panelkit::WidgetResult = RunDialog(kExitDialog) ? "Yes" : "Nope";
}

} // namespace addressbook
