// hello.cpp: a form with a text field, a check box and a button that prints what was
// entered, written the way the toolkit's own programs are: a layout table drawn once, then
// a focus cycle over the widgets, each widget's variable holding what it left last time.
#include "hello.h"

#include <cctype>
#include <string>

#include "display.h"
#include "panelkit.h"

namespace {

using E = panelkit::FormElement;

// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element    x1   y1   x2   y2   text
    {E::Window,   20,  20, 300, 110, "Hello"},
    {E::Label,    30,  48,   0,   0, "Name"},
    {E::Label,    50,  68,   0,   0, "Shout"},
    {E::Field,    70,  45, 290,   0, ""},
    {E::CheckBox, 32,  68,   0,   0, "0"},
    {E::Button,  200,  85,   0,   0, "Say hello"},
};
// clang-format on

// Draws the focus ring around a widget's rectangle, or erases it (body colour 1).
void Ring(float x1, float y1, float x2, float y2, float shown) {
    panelkit::FocusFrame(x1, y1, x2, y2, 9, 1, shown);
}

} // namespace

int RunHello() {
    display::EnterGraphicsMode();
    panelkit::DrawForm(kForm);

    std::string name;         // "" edits an empty field; afterwards the text and one Tab
    std::string shout = "10"; // a check box's focus code: 10 blank, 11 ticked
    for (;;) {
        Ring(70, 45, 290, 59, 1);
        panelkit::TextField(70, 45, 290, 15, 1, name);
        name = panelkit::WidgetResult;
        Ring(70, 45, 290, 59, 0);

        Ring(32, 68, 40, 76, 1);
        panelkit::CheckBox(32, 68, 15, 8, 1, shout);
        shout = panelkit::WidgetResult;
        Ring(32, 68, 40, 76, 0);

        const float right = 200 + panelkit::TextWidthPixels("Say hello") + 10;
        Ring(200, 85, right, 99, 1);
        panelkit::PushButton(200, 85, 15, 1, "Say hello", 1);
        const bool pressed = panelkit::TextToNumber(panelkit::WidgetResult) == 1;
        Ring(200, 85, right, 99, 0);
        if (pressed) break;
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
