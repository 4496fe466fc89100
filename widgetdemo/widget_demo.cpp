// widget_demo.cpp: the toolkit demonstration: one form with two fields, a check box, three
// options and "Create Person", which writes what was entered as four lines under the window.
#include "widgetdemo.h"

#include <cstddef>
#include <iterator>
#include <string>

#include "display.h"
#include "panelkit.h"

namespace widgetdemo {

namespace {

constexpr float kOptionCount = 3;
constexpr int kResultColour = 7;

// ---- The form, drawn once in this order ----------------------------------------------------
using E = panelkit::FormElement;

// The rows by name, in table order. kForm has exactly these rows (checked below), so that a
// row inserted in one and not the other is an error, not a stop that silently moved.
enum Row : std::size_t {
    kWindowRow,
    kFirstNameLabel,
    kLastNameLabel,
    kCheckBoxLabel,
    kOption1Label,
    kOption2Label,
    kOption3Label,
    kFirstNameField,
    kLastNameField,
    kCreateButton,
    kCheckBoxRow,
    kOptionsRow,
    kRowCount
};

// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element    x1   y1   x2   y2   text             count         row
    {E::Window,   20,  10, 310, 200, "Panelkit Demo"},               // kWindowRow
    {E::Label,    25,  33,   0,   0, "First Name"},                  // kFirstNameLabel
    {E::Label,    25,  53,   0,   0, "Last Name"},                   // kLastNameLabel
    {E::Label,    25,  73,   0,   0, "Check Box"},                   // kCheckBoxLabel
    {E::Label,    40,  93,   0,   0, "Option #1"},                   // kOption1Label
    {E::Label,    40, 108,   0,   0, "Option #2"},                   // kOption2Label
    {E::Label,    40, 123,   0,   0, "Option #3"},                   // kOption3Label
    {E::Field,    80,  30, 300,   0, ""},                            // kFirstNameField
    {E::Field,    80,  50, 300,   0, ""},                            // kLastNameField
    {E::Button,  129,  70,   0,   0, "Create Person"},               // kCreateButton
    {E::CheckBox, 81,  73,   0,   0, "0"},                           // kCheckBoxRow: unticked
    {E::Options,  25,  93,   0,   0, "1",              kOptionCount}, // kOptionsRow: the first
};
// clang-format on
static_assert(std::size(kForm) == kRowCount, "every row of kForm has its name in Row");
static_assert(kForm[kFirstNameField].element == E::Field &&
                  kForm[kLastNameField].element == E::Field &&
                  kForm[kCreateButton].element == E::Button &&
                  kForm[kCheckBoxRow].element == E::CheckBox &&
                  kForm[kOptionsRow].element == E::Options,
              "each named widget row is that widget");

// ---- The focus cycle ---------------------------------------------------------------------------
// The widgets' variables, each what its widget last left in WidgetResult.
struct Entries {
    std::string firstNameText;      // edited text, then one Tab
    std::string lastNameText;       // edited text, then one Tab
    std::string checkValue = "10";  // focus code, last character the mark
    std::string optionValue = "11"; // focus code, last character the option
    std::string personChosen;       // "1" when "Create Person" was pressed
};

// The stops in turn order: a row of kForm and the variable its widget keeps.
struct Stop {
    std::size_t row;
    std::string Entries::*value;
};

// clang-format off
constexpr Stop kStops[] = {
    // row             variable
    {kFirstNameField,  &Entries::firstNameText},
    {kLastNameField,   &Entries::lastNameText},
    {kCheckBoxRow,     &Entries::checkValue},
    {kOptionsRow,      &Entries::optionValue},
    {kCreateButton,    &Entries::personChosen},
};
// clang-format on
constexpr int kStopCount = static_cast<int>(std::size(kStops));

constexpr bool StopsAreWidgets() {
    for (const Stop& stop : kStops)
        if (kForm[stop.row].element == E::Window || kForm[stop.row].element == E::Label)
            return false;
    return true;
}
static_assert(StopsAreWidgets(), "every stop is a widget of the form");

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
    display::SetProgramTitle("Panelkit Demo");
    display::EnterGraphicsMode();
    panelkit::DrawForm(kForm);

    Entries entries;
    for (int stop = 0;; stop = (stop + 1) % kStopCount) {
        panelkit::FormTurn(kForm[kStops[stop].row], entries.*kStops[stop].value);
        if (panelkit::TextToNumber(entries.personChosen) == 1) break;
    }
    WriteResult(entries);
    return 0;
}

} // namespace widgetdemo
