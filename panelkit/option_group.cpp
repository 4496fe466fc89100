// option_group.cpp: a column of round option buttons with a dot in the selected one.
// A focus call (selection 11 or more) moves the dot with Up, Down and Space until Tab or Enter.
#include "panelkit.h"

#include <algorithm>
#include <cmath>

#include "display.h"
#include "internal/widget_parts.h"

namespace panelkit {

namespace {

using widget::kSquareSize;         // each button spans x..x+8 and yi..yi+8
constexpr float kPitch = 15;       // rows from one button to the next
constexpr double kFocusCode = 11;  // selections from here on take the keyboard
constexpr double kResultBase = 10; // the result is the option plus 10
constexpr char kScanUpLetter = 'H';
constexpr char kScanDownLetter = 'P';

// The ring of one button, relative to its top left corner: colour, then its lines.
struct RingPart {
    int colour;
    widget::Segment lines[6];
    int lineCount;
};
// clang-format off
constexpr RingPart kRing[] = {
    // colour  lines (dx1, dy1, dx2, dy2)                                          count
    {8, {{0, 3, 0, 5}, {1, 2, 1, 2}, {1, 6, 1, 6}, {2, 1, 2, 1}, {2, 7, 2, 7}, {3, 0, 5, 0}}, 6},
    {7, {{3, 8, 5, 8}, {6, 7, 6, 7}, {6, 1, 6, 1}, {7, 2, 7, 2}, {7, 6, 7, 6}, {8, 3, 8, 5}}, 6},
    {0, {{3, 1, 4, 1}, {2, 2, 2, 2}, {1, 3, 1, 5}, {2, 6, 2, 6}, {3, 7, 3, 7}}, 5},
};
// clang-format on

// The dot: a blot 5 pixels across, then a small cross at its centre.
// clang-format off
constexpr widget::Segment kDotShade[] = {
    // dx1, dy1, dx2, dy2
    {3, 2, 5, 2}, {2, 3, 6, 3}, {2, 4, 6, 4}, {2, 5, 6, 5}, {3, 6, 5, 6},
};
// clang-format on
// clang-format off
constexpr widget::Segment kDotCentre[] = {
    // dx1, dy1, dx2, dy2
    {4, 3, 4, 5}, {3, 4, 5, 4},
};
// clang-format on

void DrawOptionButton(float x, float y, float fillColour) {
    widget::FillRows(x, y, x + kSquareSize, y + kSquareSize, fillColour);
    for (const RingPart& part : kRing) {
        widget::SetColourTo(static_cast<float>(part.colour));
        for (int i = 0; i < part.lineCount; ++i)
            widget::DrawSegment(part.lines[i], x, y);
    }
}

void DrawDot(float x, float y, float dotColour, float shadeColour) {
    widget::SetColourTo(shadeColour);
    widget::DrawSegments(kDotShade, x, y);
    widget::SetColourTo(dotColour);
    widget::DrawSegments(kDotCentre, x, y);
}

// Up: towards option 1, from the first to the last.
double OptionAbove(double c, double count) {
    return c > 1 ? c - 1 : count;
}
// Down and Space: towards the last option, from the last to the first.
double OptionBelow(double c, double count) {
    return count > c ? c + 1 : 1;
}

// The option whose button is nearest to row py: each button's row band runs from 3 rows
// above it to 3 rows below it, halfway to the next.
double OptionUnder(int py, float y, double count) {
    const double band = std::floor((static_cast<double>(py) - y + 3) / kPitch) + 1;
    return std::clamp(band, 1.0, std::max(count, 1.0));
}

} // namespace

Rect OptionGroupRect(float x, float y, float count) {
    return {x, y, x + kSquareSize, y + kPitch * (count - 1) + kSquareSize};
}

void OptionGroup(float x, float y, float dotColour, float shadeColour, float fillColour,
                 float count, const std::string& selection) {
    // Rectangle: count buttons from (x, y), kPitch rows apart; count is read once.
    const double optionCount = count;

    // Draw: every button, then the dot of a displayed selection.
    for (double i = 1; i <= optionCount; i += 1)
        DrawOptionButton(x, static_cast<float>(y + kPitch * i - kPitch), fillColour);
    const double v = TextToNumber(selection);
    if (v <= optionCount) {
        DrawDot(x, static_cast<float>(y + kPitch * (v - 1)), dotColour, shadeColour);
        return;
    }
    if (!(v >= kFocusCode)) return;

    // Keys: the current option is the selection text's last character.
    double c = TextToNumber(std::string_view(selection).substr(selection.size() - 1));
    const auto show = [&] {
        OptionGroup(x, y, dotColour, shadeColour, fillColour, count, NumberToText(c));
        display::AnnounceFocus("option group",
                               "option" + NumberToText(c) + " of" + NumberToText(optionCount));
    };
    show();
    const Rect group = OptionGroupRect(x, y, count);
    for (;;) {
        std::string key = widget::WaitForKey();
        // A press on the group selects the option under it; one elsewhere leaves as Tab.
        if (display::IsPress(key)) {
            const widget::PressMeaning press = widget::AnswerPress(group);
            if (press == widget::PressMeaning::Leave) {
                WidgetResult = NumberToText(c + kResultBase);
                return;
            }
            if (press == widget::PressMeaning::OnWidget) {
                c = OptionUnder(display::PressPoint().y, y, optionCount);
                show();
            }
            continue;
        }
        // An extended key counts by its last character: H is Up, P is Down.
        if (key.size() > 1) {
            key.erase(0, key.size() - 1);
            if (key[0] == kScanUpLetter) {
                c = OptionAbove(c, optionCount);
                show();
            } else if (key[0] == kScanDownLetter) {
                c = OptionBelow(c, optionCount);
                show();
            }
        }
        // Then the key as reduced: Tab or Enter leaves, Space moves down.
        if (widget::IsKey(key, display::kKeyTab) || widget::IsKey(key, display::kKeyEnter)) {
            WidgetResult = NumberToText(c + kResultBase);
            return;
        }
        if (widget::IsKey(key, display::kKeySpace)) {
            c = OptionBelow(c, optionCount);
            show();
        }
    }
}

} // namespace panelkit
