// contact_forms.cpp: the add-contact and edit-contact forms, one layout and one focus cycle
// shared by both; adding appends to the contact file, editing changes the list in memory.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contacts/contact_file.h"
#include "display.h"
#include "or_fatal.h"
#include "panelkit.h"
#include "screens/screens.h"

namespace addressbook {

namespace {

// The nine fields in the order of the focus cycle (top to bottom on the screen). Columns:
// label (null: shares the previous one), label x, label y, box x1, box x2, box y,
// record field, its position in the file order.
struct FormField {
    const char* label;
    float labelX, labelY;
    float x1, x2, y;
    ContactField field;
    std::size_t fileSlot;
};
constexpr std::size_t kFieldCount = 9;
constexpr FormField kFormFields[kFieldCount] = {
    {"First Name", 200, 158, 258, 343, 155, ContactField::FirstName, 0},
    {"Middle Initial", 350, 158, 413, 439, 155, ContactField::MiddleInitial, 2},
    {"Last Name", 200, 178, 258, 439, 175, ContactField::LastName, 1},
    {"Home Phone#", 200, 198, 272, 439, 195, ContactField::HomePhone, 3},
    {"Address", 200, 228, 248, 439, 215, ContactField::AddressLine1, 4},
    {nullptr, 0, 0, 248, 439, 235, ContactField::AddressLine2, 5},
    {"Employed at", 200, 258, 264, 439, 255, ContactField::Employer, 7},
    {"Work Phone#", 200, 278, 272, 439, 275, ContactField::WorkPhone, 6},
    {"Email Address", 200, 298, 277, 439, 295, ContactField::Email, 8},
};
constexpr std::size_t kMiddleInitialRow = 1;

// Drawing order of labels and boxes: both first-row labels come before their boxes.
struct DrawStep {
    bool label;
    std::size_t row;
};
constexpr DrawStep kDrawOrder[] = {
    {true, 0},  {true, 1},  {false, 0}, {false, 1}, {true, 2},  {false, 2},
    {true, 3},  {false, 3}, {true, 4},  {false, 4}, {false, 5}, {true, 6},
    {false, 6}, {true, 7},  {false, 7}, {true, 8},  {false, 8},
};

// The window and the two buttons, in the forms' colours.
using panelkit::kFormColours;
constexpr panelkit::Rect kWindow{195, 135, 445, 345};
constexpr float kAcceptX = 225, kCancelX = 375, kButtonY = 320;
constexpr const char* kCancelCaption = "Cancel";

using FormValues = std::array<std::string, kFieldCount>; // one field variable per row

// Window, labels, the boxes showing `shown` (a blank for an empty form), the buttons.
void DrawContactForm(const std::string& title, const std::string& acceptCaption,
                     const FormValues& shown) {
    panelkit::Rect window = kWindow; // the inner rectangle is unused
    panelkit::DrawWindow(window, title, kFormColours.window);
    for (const DrawStep& step : kDrawOrder) {
        const FormField& f = kFormFields[step.row];
        if (step.label)
            panelkit::DrawLabel(f.labelX, f.labelY, kFormColours.label, f.label);
        else
            panelkit::ShowField(f.x1, f.y, f.x2, kFormColours.text, kFormColours.face,
                                shown[step.row]);
    }
    panelkit::PushButton(kAcceptX, kButtonY, kFormColours.text, kFormColours.face, acceptCaption,
                         0);
    panelkit::PushButton(kCancelX, kButtonY, kFormColours.text, kFormColours.face, kCancelCaption,
                         0);
}

// The form whose cycle runs, for the close box: its field variables as they stand (a field
// edits its variable in place while it has the keyboard) and as they began. Null when no form
// is on the screen.
struct OpenForm {
    const FormValues* values;
    FormValues seeded;
};
const OpenForm*& TheOpenForm() {
    static const OpenForm* form = nullptr;
    return form;
}

// Sets the open form for the length of a form's cycle, however it ends.
class FormOnScreen {
  public:
    explicit FormOnScreen(const FormValues& values) : form_{&values, values} {
        TheOpenForm() = &form_;
    }
    FormOnScreen(const FormOnScreen&) = delete;
    FormOnScreen& operator=(const FormOnScreen&) = delete;
    ~FormOnScreen() { TheOpenForm() = nullptr; }

  private:
    OpenForm form_;
};

// A field variable without the Tabs at its end, which only mark it as edited before.
std::string_view WithoutTrailingTabs(std::string_view variable) {
    const std::size_t end = variable.find_last_not_of(display::kKeyTab);
    return variable.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// The focus cycle over the nine fields and the two buttons, until one is pressed.
// Returns true for the accepting button, false for "Cancel".
bool RunFormCycle(FormValues& values, const std::string& acceptCaption) {
    const FormOnScreen onScreen(values);
    for (;;) {
        for (std::size_t row = 0; row < kFieldCount; ++row) {
            const FormField& f = kFormFields[row];
            panelkit::FocusTurn(panelkit::FieldRect(f.x1, f.y, f.x2), [&] {
                panelkit::TextField(f.x1, f.y, f.x2, kFormColours.text, kFormColours.face,
                                    values[row]);
            });
            values[row] = panelkit::WidgetResult;
        }
        const auto pressed = [](float x, const std::string& caption) {
            return panelkit::ButtonTurn(x, kButtonY, kFormColours.text, kFormColours.face, caption);
        };
        if (pressed(kAcceptX, acceptCaption)) return true;
        if (pressed(kCancelX, kCancelCaption)) return false;
    }
}

// The value a field variable stands for. A double quote cannot be stored in the contact
// file, so every one typed is dropped first; then the field's trailing Tab goes, and the
// middle initial keeps only its first character.
std::string TakeValue(std::string variable, std::size_t row) {
    variable.erase(std::remove(variable.begin(), variable.end(), '"'), variable.end());
    assert(!variable.empty() && variable.back() == display::kKeyTab);
    if (row == kMiddleInitialRow)
        return variable.size() == 1 ? std::string() : variable.substr(0, 1);
    variable.pop_back();
    return variable;
}

} // namespace

bool FormHoldsTypedText() {
    const OpenForm* form = TheOpenForm();
    if (form == nullptr) return false;
    for (std::size_t row = 0; row < kFieldCount; ++row)
        if (WithoutTrailingTabs((*form->values)[row]) != WithoutTrailingTabs(form->seeded[row]))
            return true;
    return false;
}

void AddContactForm() {
    FormValues values;
    FormValues blanks;
    blanks.fill(" ");
    DrawContactForm("Add a New Contact", "Create New Contact", blanks);
    if (!RunFormCycle(values, "Create New Contact")) return;

    FileOrderValues line;
    for (std::size_t row = 0; row < kFieldCount; ++row)
        line[kFormFields[row].fileSlot] = TakeValue(values[row], row);
    fileio::OrFatal(AppendContact(line));
    // Contacts is now what the file holds (with records another program added, which the
    // append took in first, and a file that no longer loads ends the program here), with the
    // edits and deletions held in memory made again on it where they still fit.
    UnsavedEdits = ContactsHeldUnsaved();
    // Another program's rewrite can leave fewer records than the list held: the selection
    // stays on a contact (the last one), so that the main screen never shows past the list.
    SelectedIndex = std::clamp(SelectedIndex, 0, std::max(ContactCount - 1, 0));
}

void EditContactForm(int selectedIndex) {
    assert(selectedIndex >= 0 && static_cast<std::size_t>(selectedIndex) < Contacts.size());
    ContactRecord& contact = Contacts[static_cast<std::size_t>(selectedIndex)];

    // Seed from the record: the initial's first character, the other fields trimmed.
    FormValues values;
    for (std::size_t row = 0; row < kFieldCount; ++row) {
        const std::string_view field = FieldText(contact, kFormFields[row].field);
        const std::string_view trimmed = Trimmed(field);
        values[row] = row == kMiddleInitialRow ? std::string(field.substr(0, 1))
                      : trimmed.empty()        ? std::string(" ")
                                               : std::string(trimmed);
    }
    DrawContactForm("Edit existing Contact", "Update Contact", values);
    for (std::string& value : values)
        value += display::kKeyTab;
    if (!RunFormCycle(values, "Update Contact")) return;

    const ContactRecord before = contact;
    for (std::size_t row = 0; row < kFieldCount; ++row)
        SetField(contact, kFormFields[row].field, TakeValue(values[row], row));
    if (contact == before) return;
    NoteContactEdit(static_cast<std::size_t>(selectedIndex), before, contact);
    // A record edited back to what the file holds is no edit any more.
    UnsavedEdits = ContactsHeldUnsaved();
}

} // namespace addressbook
