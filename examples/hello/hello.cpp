// hello.cpp: a form with a text field, a check box and a button that prints what was
// entered, written the way the toolkit's own programs are: a layout table drawn once, then
// a focus cycle over its widget rows, each widget's variable holding what it left last time.
#include "hello.h"

#include <cctype>
#include <string>

#include <panelkit/display.h>
#include <panelkit/panelkit.h>

namespace {

using E = panelkit::FormElement;

// The form: drawn once by DrawForm, and its widget rows are the stops of the focus cycle.
// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element    x1   y1   x2   y2   text
    {E::Window,   20,  20, 300, 110, "Hello"},
    {E::Label,    30,  48,   0,   0, "Name"},
    {E::Label,    50,  68,   0,   0, "Shout"},
    {E::Field,    70,  45, 290,   0, ""},          // the name
    {E::CheckBox, 32,  68,   0,   0, "0"},         // shown blank
    {E::Button,  200,  85,   0,   0, "Say hello"},
};
// clang-format on
constexpr const panelkit::FormRow& kNameField = kForm[3];
constexpr const panelkit::FormRow& kShoutBox = kForm[4];
constexpr const panelkit::FormRow& kHelloButton = kForm[5];

} // namespace

int RunHello() {
    display::EnterGraphicsMode();
    panelkit::DrawForm(kForm);

    // Each widget's variable: what it left in WidgetResult at its last turn, which resumes
    // it at the next one.
    std::string name;         // "" edits an empty field; afterwards the text and one Tab
    std::string shout = "10"; // a check box's focus code: 10 blank, 11 ticked
    for (;;) {
        panelkit::FormTurn(kNameField, name);
        panelkit::FormTurn(kShoutBox, shout);
        std::string pressed;
        panelkit::FormTurn(kHelloButton, pressed); // "1" for Enter or Space, "" for Tab
        if (pressed == "1") break;
    }

    // The field's text without its Tab; the check box's state is its variable's last digit.
    std::string text = "Hello, " + name.substr(0, name.size() - 1) + "!";
    if (shout.back() == '1')
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    display::SetColour(15);
    display::PrintAt(9, 3, text);
    return 0;
}
