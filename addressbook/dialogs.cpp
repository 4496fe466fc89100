// dialogs.cpp: the two red confirmation dialogs of the main screen, save and exit, drawn
// from one table of what differs between them.
#include "contact_file.h"
#include "display.h"
#include "panelkit.h"
#include "screens.h"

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

constexpr float kButtonY = 230;
constexpr float kAcceptFace = 4, kRefuseFace = 1;

// One button turn: ring, focus call, ring erased; true when pressed.
bool ButtonTurn(float x, float face, const char* caption) {
    const float x2 = x + static_cast<float>(panelkit::TextWidthPixels(caption)) + 10;
    panelkit::FocusFrame(x, kButtonY, x2, kButtonY + 14, 9, 1, 1);
    panelkit::PushButton(x, kButtonY, 15, face, caption, 1);
    const bool pressed = panelkit::TextToNumber(panelkit::WidgetResult) == 1;
    panelkit::FocusFrame(x, kButtonY, x2, kButtonY + 14, 9, 1, 0);
    return pressed;
}

// Draws the dialog and runs its two turns, the refusing button first, until one is
// pressed; true when the accepting one was.
bool RunDialog(const DialogLayout& dialog) {
    float x1 = 240, y1 = 205, x2 = 440, y2 = 255;
    panelkit::DrawWindow(x1, y1, x2, y2, dialog.title, 4, 12, 4, 1, 15);
    panelkit::PushButton(dialog.acceptX, kButtonY, 15, kAcceptFace, dialog.acceptCaption, 0);
    panelkit::PushButton(dialog.refuseX, kButtonY, 15, kRefuseFace, dialog.refuseCaption, 0);
    for (;;) {
        if (ButtonTurn(dialog.refuseX, kRefuseFace, dialog.refuseCaption)) return false;
        if (ButtonTurn(dialog.acceptX, kAcceptFace, dialog.acceptCaption)) return true;
    }
}

} // namespace

void SaveChangesDialog() {
    if (!RunDialog(kSaveDialog)) return;
    FileStatus status = SaveContacts();
    if (!status.ok()) display::FatalError(status.error);
    status = LoadContacts(ContactCount);
    if (!status.ok()) display::FatalError(status.error);
    UnsavedEdits = false;
}

void ExitDialog() {
    panelkit::WidgetResult = RunDialog(kExitDialog) ? "Yes" : "Nope";
}

} // namespace addressbook
