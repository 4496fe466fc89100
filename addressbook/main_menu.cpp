// main_menu.cpp: the address book's main screen: window, blank detail boxes, status and hint
// lines, the contact list and the four buttons, run as a five-step focus cycle.
#include "display.h"
#include "panelkit.h"
#include "screens.h"

namespace addressbook {

namespace {

constexpr const char* kWelcome = "Welcome to Rolvane V 0.5";

// The fixed parts, drawn in this order; y is an offset from the window's inner top edge T.
enum class Element { Label, Box, Button, StatusLine };
struct MenuRow {
    Element element;
    const char* text; // label, button caption or status text; boxes start blank
    float x, x2;      // x2 for boxes only
    float yOffset;
    float colour; // label or text colour
};
constexpr MenuRow kMenuLayout[] = {
    // element, text, x, x2 (boxes and the status line), y offset from T, colour
    {Element::Label, "Name", 252, 0, 20, 2},
    {Element::Box, " ", 285, 380, 17, 15},
    {Element::Box, " ", 385, 400, 17, 15},
    {Element::Box, " ", 405, 590, 17, 15},
    {Element::Label, "Home Information", 252, 0, 40, 2},
    {Element::Label, "Home Phone #", 262, 0, 55, 7},
    {Element::Label, "Address Line #1", 262, 0, 75, 7},
    {Element::Label, "Address Line #2", 262, 0, 95, 7},
    {Element::Box, " ", 337, 590, 52, 15},
    {Element::Box, " ", 346, 590, 72, 15},
    {Element::Box, " ", 346, 590, 92, 15},
    {Element::Label, "Work Information", 252, 0, 115, 2},
    {Element::Label, "Work Phone #", 262, 0, 130, 7},
    {Element::Label, "Employed at", 428, 0, 130, 7},
    {Element::Label, "Email Address", 262, 0, 150, 7},
    {Element::Box, " ", 492, 590, 127, 15},
    {Element::Box, " ", 337, 420, 127, 15},
    {Element::Box, " ", 337, 590, 147, 15},
    {Element::Button, "Add Person", 252, 0, 192, 15},
    {Element::Button, "Edit Person", 333, 0, 192, 15},
    {Element::Button, "Save all Changes", 412, 0, 192, 15},
    {Element::Button, "Exit Program", 520, 0, 192, 15},
    {Element::StatusLine, kWelcome, 252, 590, 168, 14},
};

// Status and hint lines: display-only fields in yellow on blue.
constexpr float kStatusX1 = 252, kStatusX2 = 590, kStatusOffset = 168;
constexpr float kHintX1 = 48, kHintX2 = 245, kHintOffset = 192;
constexpr float kLineColour = 14;

// The contact list's box, offsets from T.
constexpr float kListX1 = 48, kListX2 = 245, kListTop = 18, kListBottom = 185;
constexpr float kButtonOffset = 192; // the buttons' row

// The focus cycle. The first step is the list, the others the buttons (x at offset 192);
// a null status leaves the status line as the previous step left it.
struct MenuStep {
    const char* status;
    const char* hint;
    const char* caption; // null for the list
    float x;
    char digit; // left in WidgetResult when the button is pressed
};
constexpr MenuStep kMenuSteps[] = {
    // status line, hint line, button caption (null: the list), button x, digit
    {"Press Enter for selected contacts details, or Tab for next element.",
     "Browse Current Contacts", nullptr, kListX1, 0},
    {kWelcome, "Add a new Contact", "Add Person", 252, '1'},
    {nullptr, "Edit an Existing Contact", "Edit Person", 333, '2'},
    {nullptr, "Search for a Contact", "Save all Changes", 412, '3'},
    {nullptr, "Exit Rolvane", "Exit Program", 520, '4'},
};

void ShowLine(float x1, float y, float x2, const char* text) {
    std::string shown = text;
    panelkit::TextField(x1, y, x2, kLineColour, 1, shown);
}

} // namespace

void MainMenu(float& top, float& bottom, int& SelectedIndex) {
    float left = 40, right = 600;
    panelkit::DrawWindow(left, top, right, bottom, "Rolvane V 0.5", 9, 7, 9, 1, 15);
    const float t = top;

    // Fixed parts.
    for (const MenuRow& row : kMenuLayout) {
        const float y = t + row.yOffset;
        switch (row.element) {
        case Element::Label:
            panelkit::DrawLabel(row.x, y, row.colour, row.text);
            break;
        case Element::Box:
        case Element::StatusLine: {
            std::string shown = row.text;
            panelkit::TextField(row.x, y, row.x2, row.colour, 1, shown);
            break;
        }
        case Element::Button:
            panelkit::PushButton(row.x, y, 15, 1, row.text, 0);
            break;
        }
    }

    // Focus cycle: list, then the four buttons, round again until a press.
    for (;;) {
        for (const MenuStep& step : kMenuSteps) {
            if (step.status) ShowLine(kStatusX1, t + kStatusOffset, kStatusX2, step.status);
            ShowLine(kHintX1, t + kHintOffset, kHintX2, step.hint);

            if (!step.caption) {
                const float y1 = t + kListTop, y2 = t + kListBottom;
                panelkit::FocusFrame(kListX1, y1, kListX2, y2, 9, 1, 1);
                ContactBrowser(kListX1, y1, kListX2, y2, t, 7, 1, 9, 15, SelectedIndex, 1);
                SelectedIndex = static_cast<int>(panelkit::TextToNumber(panelkit::WidgetResult));
                panelkit::FocusFrame(kListX1, y1, kListX2, y2, 9, 1, 0);
                continue;
            }

            const float y1 = t + kButtonOffset;
            const float x2 =
                step.x + static_cast<float>(panelkit::TextWidthPixels(step.caption)) + 10;
            panelkit::FocusFrame(step.x, y1, x2, y1 + 14, 9, 1, 1);
            panelkit::PushButton(step.x, y1, 15, 1, step.caption, 1);
            const bool pressed = panelkit::TextToNumber(panelkit::WidgetResult) == 1;
            panelkit::FocusFrame(step.x, y1, x2, y1 + 14, 9, 1, 0);
            if (pressed) {
                panelkit::WidgetResult = step.digit + panelkit::NumberToText(SelectedIndex);
                return;
            }
        }
    }
}

} // namespace addressbook
