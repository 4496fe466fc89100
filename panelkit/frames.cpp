// frames.cpp: the focus ring drawn around the widget that has the keyboard, the window frame
// with its three outline lines, 13-row title bar, body and letter-spaced title, the sunken box.
#include <algorithm>
#include <cmath>
#include <string>

#include <panelkit/display.h>
#include <panelkit/panelkit.h>
#include "internal/widget_parts.h"

namespace panelkit {

namespace {

using widget::kFar;
using widget::kNear;
using widget::kOwnFill;

constexpr int kTitleBarRows = 13;

// The sunken box: dark grey outer and black inner edge at the top and left, an inner line of
// the fill colour and a light grey edge at the bottom and right.
// clang-format off
constexpr widget::EdgeLine kSunkenEdges[] = {
    // colour    from x      from y      to x        to y
    {8,        kNear, 0,  kNear, 0,  kNear, 0,  kFar, 0},
    {8,        kNear, 0,  kNear, 0,  kFar, 0,   kNear, 0},
    {0,        kNear, 1,  kNear, 1,  kFar, 0,   kNear, 1},
    {0,        kNear, 1,  kNear, 1,  kNear, 1,  kFar, 0},
    {kOwnFill, kNear, 1,  kFar, -1,  kFar, -1,  kFar, -1},
    {kOwnFill, kFar, -1,  kFar, 0,   kFar, -1,  kNear, 1},
    {7,        kNear, 0,  kFar, 0,   kFar, -1,  kFar, 0},
    {7,        kFar, 0,   kNear, 0,  kFar, 0,   kFar, 0},
};
// clang-format on

void UseColour(float colour) {
    display::SetColour(display::RoundHalfEven(colour));
}

// Top, right, bottom, left, each line from the corner where the previous one ended.
void OutlineRectangle(float x1, float y1, float x2, float y2) {
    display::DrawLine(x1, y1, x2, y1);
    display::DrawLine(x2, y1, x2, y2);
    display::DrawLine(x2, y2, x1, y2);
    display::DrawLine(x1, y2, x1, y1);
}

void StepIn(float& x1, float& y1, float& x2, float& y2) {
    x1 += 1;
    y1 += 1;
    x2 -= 1;
    y2 -= 1;
}

} // namespace

void FocusFrame(float x1, float y1, float x2, float y2, float onColour, float offColour,
                float shown) {
    UseColour(shown != 0 ? onColour : offColour);
    OutlineRectangle(x1 - 2, y1 - 2, x2 + 2, y2 + 2);
}

void DrawWindow(float& x1, float& y1, float& x2, float& y2, const std::string& title,
                float frameColour, float midColour, float titleBarColour, float bodyColour,
                float titleColour) {
    // Frame: outer, middle and inner line, each one pixel inside the last.
    const float lineColours[] = {frameColour, midColour, frameColour};
    for (float colour : lineColours) {
        UseColour(colour);
        OutlineRectangle(x1, y1, x2, y2);
        StepIn(x1, y1, x2, y2);
    }

    // Title bar: always 13 rows, even when the window is lower than that.
    UseColour(titleBarColour);
    for (int i = 0; i < kTitleBarRows; ++i)
        display::DrawLine(x1, y1 + i, x2, y1 + i);

    // Body: rows 13 to h below the inner top. Rows off the screen set no pixel, so the loop
    // runs only over the rows that can reach it, however large the rectangle.
    UseColour(bodyColour);
    const double h = static_cast<double>(y2) - static_cast<double>(y1);
    const double firstRow = std::max<double>(kTitleBarRows, std::floor(-1.0 - y1));
    const double lastRow = std::min<double>(h, std::ceil(display::kScreenHeight + 1.0 - y1));
    if (std::isfinite(firstRow) && std::isfinite(lastRow) && firstRow <= lastRow) {
        const long long rowCount = static_cast<long long>(lastRow - firstRow) + 1;
        for (long long k = 0; k < rowCount && k <= display::kScreenHeight + 2; ++k) {
            const auto row = static_cast<float>(y1 + firstRow + static_cast<double>(k));
            display::DrawLine(x1, row, x2, row);
        }
    }

    // Title: letter-spaced, on copies so that nothing DrawText changes reaches the caller.
    float titleX = x1 + 3;
    std::string titleText = title;
    float spaced = 1;
    DrawText(titleX, y1 + 1, titleColour, titleText, spaced);
}

void DrawWindow(Rect& window, const std::string& title, const WindowColours& colours) {
    DrawWindow(window.x1, window.y1, window.x2, window.y2, title, colours.frame, colours.mid,
               colours.titleBar, colours.body, colours.title);
}

void DrawSunkenBox(const Rect& box, float fillColour) {
    widget::FillRows(box.x1, box.y1, box.x2, box.y2, fillColour);
    widget::DrawEdgeLines(kSunkenEdges, box.x1, box.y1, box.x2, box.y2, fillColour);
}

} // namespace panelkit
