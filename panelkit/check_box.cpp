// check_box.cpp: the 9x9 sunken check box with its tick, and its keyboard loop.
// A focus call (state 10 or more) toggles the mark with Space until Tab or Enter.
#include "panelkit.h"

#include "display.h"
#include "internal/widget_parts.h"

namespace panelkit {

namespace {

constexpr double kFocusCode = 10; // states from here on take the keyboard

// The tick: vertical strokes relative to the box's top left corner, in drawing order.
// clang-format off
constexpr widget::Segment kTickShade[] = {
    // dx, top, dx, bottom
    {1, 5, 1, 6}, {2, 4, 2, 7}, {3, 5, 3, 8}, {4, 4, 4, 7},
    {5, 3, 5, 6}, {6, 2, 6, 5}, {7, 1, 7, 4}, {8, 2, 8, 3},
};
// clang-format on
// clang-format off
constexpr widget::Segment kTickMark[] = {
    // dx, top, dx, bottom
    {2, 5, 2, 6}, {3, 6, 3, 7}, {4, 5, 4, 6}, {5, 4, 5, 5}, {6, 3, 6, 4}, {7, 2, 7, 3},
};
// clang-format on

void DrawTick(float x, float y, float markColour, float shadeColour) {
    widget::SetColourTo(shadeColour);
    widget::DrawSegments(kTickShade, x, y);
    widget::SetColourTo(markColour);
    widget::DrawSegments(kTickMark, x, y);
}

// The last character of a number written as text, read as a number: 10 -> 0, 12 -> 2.
double LastDigitOf(double v) {
    const std::string digits = NumberToText(v);
    return digits.empty() ? 0 : TextToNumber(std::string_view(digits).substr(digits.size() - 1));
}

void AnnounceMark(double s) {
    display::AnnounceFocus("check box", s == 1 ? "checked" : "not checked");
}

} // namespace

Rect CheckBoxRect(float x, float y) {
    return {x, y, x + widget::kSquareSize, y + widget::kSquareSize};
}

void CheckBox(float x, float y, float markColour, float shadeColour, float fillColour,
              const std::string& state) {
    // Rectangle: 9x9 from (x, y); the state decides the kind of call.
    const Rect box = CheckBoxRect(x, y);
    const double v = TextToNumber(state);

    // Draw: interior and sunken frame, the tick for state 1.
    DrawSunkenBox(box, fillColour);
    if (v == 1) DrawTick(x, y, markColour, shadeColour);
    if (!(v >= kFocusCode)) return;

    // Keys: Space toggles, Tab or Enter leaves "1" and the state written as a number.
    // A press on the box is Space, one elsewhere Tab.
    double s = LastDigitOf(v);
    CheckBox(x, y, markColour, shadeColour, fillColour, NumberToText(s));
    AnnounceMark(s);
    for (;;) {
        const std::string key = widget::WaitForKey();
        widget::PressMeaning press = widget::PressMeaning::Dropped;
        if (display::IsPress(key)) press = widget::AnswerPress(box);
        if (widget::IsKey(key, display::kKeySpace) || press == widget::PressMeaning::OnWidget) {
            s = (s == 1) ? 0 : 1;
            CheckBox(x, y, markColour, shadeColour, fillColour, NumberToText(s));
            AnnounceMark(s);
        } else if (widget::IsKey(key, display::kKeyTab) || widget::IsKey(key, display::kKeyEnter) ||
                   press == widget::PressMeaning::Leave) {
            WidgetResult = "1" + NumberToText(s);
            return;
        }
    }
}

} // namespace panelkit
