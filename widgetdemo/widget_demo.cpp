// widget_demo.cpp: the toolkit demonstration: one form with two fields, a check box, three
// options and "Create Person", which writes what was entered as four lines under the window.
#include "widgetdemo.h"

#include <string>

#include "display.h"
#include "panelkit.h"

namespace widgetdemo {

namespace {

// ---- Colours (the form itself is drawn in the toolkit's form colours) ---------------------
constexpr float kTextColour = 15, kFaceColour = 1;                   // fields and button
constexpr float kMarkColour = 15, kShadeColour = 8, kFillColour = 1; // box and options
constexpr float kRingOn = 9, kRingOff = 1;
constexpr float kOptionCount = 3;
constexpr int kResultColour = 7;

// ---- The form, drawn once in this order ----------------------------------------------------
using E = panelkit::FormElement;

// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element    x1   y1   x2   y2   text
    {E::Window,   20,  10, 310, 200, "Panelkit Demo"},
    {E::Label,    25,  33,   0,   0, "First Name"},
    {E::Label,    25,  53,   0,   0, "Last Name"},
    {E::Label,    25,  73,   0,   0, "Check Box"},
    {E::Label,    40,  93,   0,   0, "Option #1"},
    {E::Label,    40, 108,   0,   0, "Option #2"},
    {E::Label,    40, 123,   0,   0, "Option #3"},
    {E::Field,    80,  30, 300,   0, ""},  // first name
    {E::Field,    80,  50, 300,   0, ""},  // last name
    {E::Button,  129,  70,   0,   0, "Create Person"},
    {E::CheckBox, 81,  73,   0,   0, "0"}, // unticked
    {E::Options,  25,  93, kOptionCount, 0, "1"}, // 3 options, the first selected
};
// clang-format on

// ---- The focus cycle ---------------------------------------------------------------------------
// The widgets' variables, each what its widget last left in WidgetResult.
struct Entries {
    std::string firstNameText;      // edited text, then one Tab
    std::string lastNameText;       // edited text, then one Tab
    std::string checkValue = "10";  // focus code, last character the mark
    std::string optionValue = "11"; // focus code, last character the option
};

enum class Widget { FirstName, LastName, CheckBox, Options, Button };

struct Stop {
    float ringX1, ringY1, ringX2, ringY2; // the widget's rectangle for FocusFrame
    Widget widget;
    float x, y, x2; // a field's x1, y1, x2; the others' x, y
};

constexpr int kStopCount = 5;

// clang-format off
constexpr Stop kStops[kStopCount] = {
    // ring x1, y1, x2, y2  widget              x    y    x2
    {80,  30, 300,  44,     Widget::FirstName,  80,  30, 300},
    {80,  50, 300,  64,     Widget::LastName,   80,  50, 300},
    {81,  73,  89,  81,     Widget::CheckBox,   81,  73,   0},
    {25,  93,  33, 131,     Widget::Options,    25,  93,   0},
    {129, 70, 208,  84,     Widget::Button,    129,  70,   0},
};
// clang-format on

// One visit: ring, focus call, result stored, ring erased. Returns 1 when "Create Person"
// was pressed, else 0.
float VisitStop(const Stop& stop, Entries& entries) {
    panelkit::FocusFrame(stop.ringX1, stop.ringY1, stop.ringX2, stop.ringY2, kRingOn, kRingOff, 1);
    float personChosen = 0;
    switch (stop.widget) {
    case Widget::FirstName:
        panelkit::TextField(stop.x, stop.y, stop.x2, kTextColour, kFaceColour,
                            entries.firstNameText);
        entries.firstNameText = panelkit::WidgetResult;
        break;
    case Widget::LastName:
        panelkit::TextField(stop.x, stop.y, stop.x2, kTextColour, kFaceColour,
                            entries.lastNameText);
        entries.lastNameText = panelkit::WidgetResult;
        break;
    case Widget::CheckBox:
        panelkit::CheckBox(stop.x, stop.y, kMarkColour, kShadeColour, kFillColour,
                           entries.checkValue);
        entries.checkValue = panelkit::WidgetResult;
        break;
    case Widget::Options:
        panelkit::OptionGroup(stop.x, stop.y, kMarkColour, kShadeColour, kFillColour, kOptionCount,
                              entries.optionValue);
        entries.optionValue = panelkit::WidgetResult;
        break;
    case Widget::Button:
        panelkit::PushButton(stop.x, stop.y, kTextColour, kFaceColour, "Create Person", 1);
        personChosen = static_cast<float>(panelkit::TextToNumber(panelkit::WidgetResult));
        break;
    }
    panelkit::FocusFrame(stop.ringX1, stop.ringY1, stop.ringX2, stop.ringY2, kRingOn, kRingOff, 0);
    return personChosen;
}

std::string LastCharacter(const std::string& text) {
    return text.empty() ? text : text.substr(text.size() - 1);
}

// ---- The result lines ---------------------------------------------------------------------------
// The names go out as stored, their trailing Tab included.
void WriteResult(const Entries& entries) {
    display::SetColour(kResultColour);
    display::PrintAt(20, 1, "First Name:" + entries.firstNameText);
    display::PrintAt(21, 1, "Last Name:" + entries.lastNameText);
    display::PrintAt(22, 1, "Check Status:" + LastCharacter(entries.checkValue));
    display::PrintAt(23, 1, "Option Checked:" + LastCharacter(entries.optionValue));
}

} // namespace

int RunWidgetDemo() {
    display::EnterGraphicsMode();
    panelkit::DrawForm(kForm);

    Entries entries;
    for (int stop = 0;; stop = (stop + 1) % kStopCount) {
        if (VisitStop(kStops[stop], entries) == 1) break; // only the button returns 1
    }
    WriteResult(entries);
    return 0;
}

} // namespace widgetdemo
