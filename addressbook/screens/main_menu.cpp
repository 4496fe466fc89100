// main_menu.cpp: the address book's main screen: window, blank detail boxes, status and hint
// lines, the contact list and the four buttons, run as a five-step focus cycle.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "contacts/contact_file.h"
#include "panelkit.h"
#include "screens/screens.h"

namespace addressbook {

namespace {

using panelkit::kFormColours;

constexpr const char* kTitle = "Rolvane V 0.5";
constexpr const char* kWelcome = "Welcome to Rolvane V 0.5";
constexpr float kWindowLeft = 40, kWindowRight = 600;

// ---- The layout ------------------------------------------------------------------------------
// Every element of the screen, the fixed parts in drawing order; y is an offset from the
// window's inner top edge T. The hint line and the list are drawn by the focus cycle.
enum class Part { Label, DetailBox, Button, StatusLine, HintLine, List };

struct ScreenRow {
    Part part;
    const char* text;   // label, button caption, the status line's first text; "" for boxes
    float x1, x2;       // x2: boxes, lines and the list
    float y1, y2;       // offsets from T; y2 for the list only
    float colour;       // label colour; text colour of the boxes and lines
    ContactField field; // detail boxes: the contact field shown there
};

constexpr ContactField kNoField = ContactField::FirstName; // unused by all but detail boxes

// clang-format off
constexpr ScreenRow kMainScreen[] = {
    // part              text                 x1   x2   y1   y2  colour  field
    {Part::Label,      "Name",               252,   0,  20,   0,  2, kNoField},
    {Part::DetailBox,  "",                   285, 380,  17,   0, 15, ContactField::FirstName},
    {Part::DetailBox,  "",                   385, 400,  17,   0, 15, ContactField::MiddleInitial},
    {Part::DetailBox,  "",                   405, 590,  17,   0, 15, ContactField::LastName},
    {Part::Label,      "Home Information",   252,   0,  40,   0,  2, kNoField},
    {Part::Label,      "Home Phone #",       262,   0,  55,   0,  7, kNoField},
    {Part::Label,      "Address Line #1",    262,   0,  75,   0,  7, kNoField},
    {Part::Label,      "Address Line #2",    262,   0,  95,   0,  7, kNoField},
    {Part::DetailBox,  "",                   337, 590,  52,   0, 15, ContactField::HomePhone},
    {Part::DetailBox,  "",                   346, 590,  72,   0, 15, ContactField::AddressLine1},
    {Part::DetailBox,  "",                   346, 590,  92,   0, 15, ContactField::AddressLine2},
    {Part::Label,      "Work Information",   252,   0, 115,   0,  2, kNoField},
    {Part::Label,      "Work Phone #",       262,   0, 130,   0,  7, kNoField},
    {Part::Label,      "Employed at",        428,   0, 130,   0,  7, kNoField},
    {Part::Label,      "Email Address",      262,   0, 150,   0,  7, kNoField},
    {Part::DetailBox,  "",                   492, 590, 127,   0, 15, ContactField::Employer},
    {Part::DetailBox,  "",                   337, 420, 127,   0, 15, ContactField::WorkPhone},
    {Part::DetailBox,  "",                   337, 590, 147,   0, 15, ContactField::Email},
    {Part::Button,     "Add Person",         252,   0, 192,   0, 15, kNoField},
    {Part::Button,     "Edit Person",        333,   0, 192,   0, 15, kNoField},
    {Part::Button,     "Save all Changes",   412,   0, 192,   0, 15, kNoField},
    {Part::Button,     "Exit Program",       520,   0, 192,   0, 15, kNoField},
    {Part::StatusLine, kWelcome,             252, 590, 168,   0, 14, kNoField},
    {Part::HintLine,   "",                    48, 245, 192,   0, 14, kNoField},
    {Part::List,       "",                    48, 245,  18, 185,  7, kNoField},
};
// clang-format on

// Rows the focus cycle refers to, found in the table by what they are: a row inserted
// anywhere moves none of them. The first row of that part (and, when given, that text).
constexpr std::size_t RowOf(Part part, std::string_view text = {}) {
    for (std::size_t row = 0; row < std::size(kMainScreen); ++row)
        if (kMainScreen[row].part == part && (text.empty() || text == kMainScreen[row].text))
            return row;
    return std::size(kMainScreen);
}
constexpr std::size_t kAddRow = RowOf(Part::Button, "Add Person");
constexpr std::size_t kEditRow = RowOf(Part::Button, "Edit Person");
constexpr std::size_t kSaveRow = RowOf(Part::Button, "Save all Changes");
constexpr std::size_t kExitRow = RowOf(Part::Button, "Exit Program");
constexpr std::size_t kStatusRow = RowOf(Part::StatusLine);
constexpr std::size_t kHintRow = RowOf(Part::HintLine);
constexpr std::size_t kListRow = RowOf(Part::List);
static_assert(std::max({kAddRow, kEditRow, kSaveRow, kExitRow, kStatusRow, kHintRow, kListRow}) <
                  std::size(kMainScreen),
              "every row the focus cycle names is in kMainScreen");

// The list's colours besides its text colour: interior, selection bar, selected row.
constexpr float kListField = 1, kListBar = 9, kListSelected = 15;

// ---- The focus cycle ---------------------------------------------------------------------------
// The list first, then the four buttons, each with the texts its step shows; a null status
// leaves the status line as the previous step left it.
struct MenuStep {
    std::size_t row; // in kMainScreen
    const char* status;
    const char* hint;
    char digit; // left in WidgetResult when the button is pressed
};
constexpr MenuStep kMenuSteps[] = {
    // row, status line, hint line, digit
    {kListRow, kListStatus, "Browse Current Contacts", 0},
    {kAddRow, kWelcome, "Add a new Contact", '1'},
    {kEditRow, nullptr, "Edit an Existing Contact", '2'},
    {kSaveRow, nullptr, "Search for a Contact", '3'},
    {kExitRow, nullptr, "Exit Rolvane", '4'},
};

// A display-only line or box of the screen, showing text.
void ShowRow(const ScreenRow& row, float t, float textColour, std::string_view text) {
    panelkit::ShowField(row.x1, t + row.y1, row.x2, textColour, kFormColours.face, text);
}

} // namespace

void ShowStatusLine(float panelTop, std::string_view text) {
    const ScreenRow& status = kMainScreen[kStatusRow];
    ShowRow(status, panelTop, status.colour, text);
}

void ShowDetails(float panelTop, float textColour, int selectedIndex) {
    const ContactRecord& contact = Contacts[static_cast<std::size_t>(selectedIndex)];
    for (const ScreenRow& row : kMainScreen) {
        if (row.part != Part::DetailBox) continue;
        const std::string_view text = Trimmed(FieldText(contact, row.field));
        ShowRow(row, panelTop, textColour, text.empty() ? std::string(" ") : std::string(text));
    }
}

void MainMenu(float& top, float& bottom, int& selectedIndex) {
    panelkit::Rect window{kWindowLeft, top, kWindowRight, bottom};
    panelkit::DrawWindow(window, kTitle, kFormColours.window);
    top = window.y1;
    bottom = window.y2;
    const float t = top;

    // Fixed parts.
    for (const ScreenRow& row : kMainScreen) {
        switch (row.part) {
        case Part::Label:
            panelkit::DrawLabel(row.x1, t + row.y1, row.colour, row.text);
            break;
        case Part::DetailBox:
        case Part::StatusLine:
            ShowRow(row, t, row.colour, row.text);
            break;
        case Part::Button:
            panelkit::PushButton(row.x1, t + row.y1, kFormColours.text, kFormColours.face, row.text,
                                 0);
            break;
        case Part::HintLine:
        case Part::List:
            break;
        }
    }

    // Focus cycle: list, then the four buttons, round again until a press or Del in the list.
    const ScreenRow& hint = kMainScreen[kHintRow];
    for (;;) {
        for (const MenuStep& step : kMenuSteps) {
            if (step.status) ShowStatusLine(t, step.status);
            ShowRow(hint, t, hint.colour, step.hint);

            const ScreenRow& row = kMainScreen[step.row];
            if (row.part == Part::List) {
                const panelkit::Rect list{row.x1, t + row.y1, row.x2, t + row.y2};
                panelkit::FocusTurn(list, [&] {
                    ContactBrowser(list.x1, list.y1, list.x2, list.y2, t, row.colour, kListField,
                                   kListBar, kListSelected, selectedIndex, 1);
                });
                // Del: the list left its choice, the deletion, in front of the selection.
                const std::string left = panelkit::WidgetResult;
                const bool deleting = !left.empty() && left[0] == kDeleteChoice;
                selectedIndex =
                    static_cast<int>(panelkit::TextToNumber(deleting ? left.substr(1) : left));
                if (!deleting) continue;
                panelkit::WidgetResult = kDeleteChoice + panelkit::NumberToText(selectedIndex);
                return;
            }
            if (panelkit::ButtonTurn(row.x1, t + row.y1, kFormColours.text, kFormColours.face,
                                     row.text)) {
                panelkit::WidgetResult = step.digit + panelkit::NumberToText(selectedIndex);
                return;
            }
        }
    }
}

} // namespace addressbook
