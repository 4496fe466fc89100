// widget_parts.h: drawing and key pieces shared by the interactive widgets (internal).
// Sizes, filled rectangles, edge-line and segment tables, waiting for a key.
#pragma once

#include <cstddef>
#include <string>

#include "display.h"
#include "panelkit.h"

namespace panelkit::widget {

// ---- Sizes ---------------------------------------------------------------------------------
constexpr float kLineHeight = 14; // fields and buttons: bottom edge y + 14, 15 rows
constexpr float kSquareSize = 8;  // check boxes and option buttons: x..x+8, y..y+8

// ---- Colour ------------------------------------------------------------------------------
inline void SetColourTo(float colour) {
    display::SetColour(display::RoundHalfEven(colour));
}

// ---- Filled areas ------------------------------------------------------------------------
// One horizontal line per row from y1 to y2, top row first.
inline void FillRows(float x1, float y1, float x2, float y2, float colour) {
    SetColourTo(colour);
    for (double r = y1; r <= y2; r += 1) { // double: whole steps even far off screen
        const auto row = static_cast<float>(r);
        display::DrawLine(x1, row, x2, row);
    }
}

// ---- Edge lines of a rectangle -----------------------------------------------------------
// Each end of an edge line is a corner coordinate (x1/y1 near, x2/y2 far) plus an offset.
enum Corner : int { kNear, kFar };
constexpr int kOwnFill = -1; // stands for the rectangle's own fill colour, given at draw time

struct EdgeLine {
    int colour;
    Corner fromX;
    int fromDx;
    Corner fromY;
    int fromDy;
    Corner toX;
    int toDx;
    Corner toY;
    int toDy;
};

// Draws the lines in table order, setting the colour whenever it changes.
template <std::size_t N>
void DrawEdgeLines(const EdgeLine (&lines)[N], float x1, float y1, float x2, float y2,
                   float fillColour) {
    const auto at = [](Corner c, float nearValue, float farValue, int offset) {
        return (c == kNear ? nearValue : farValue) + static_cast<float>(offset);
    };
    bool first = true;
    int current = 0;
    for (const EdgeLine& e : lines) {
        if (first || e.colour != current) {
            SetColourTo(e.colour == kOwnFill ? fillColour : static_cast<float>(e.colour));
            current = e.colour;
            first = false;
        }
        display::DrawLine(at(e.fromX, x1, x2, e.fromDx), at(e.fromY, y1, y2, e.fromDy),
                          at(e.toX, x1, x2, e.toDx), at(e.toY, y1, y2, e.toDy));
    }
}

// ---- Segments: lines relative to a corner -------------------------------------------------
struct Segment {
    int dx1, dy1, dx2, dy2;
};

inline void DrawSegment(const Segment& s, float x, float y) {
    display::DrawLine(x + static_cast<float>(s.dx1), y + static_cast<float>(s.dy1),
                      x + static_cast<float>(s.dx2), y + static_cast<float>(s.dy2));
}

template <std::size_t N> void DrawSegments(const Segment (&segments)[N], float x, float y) {
    for (const Segment& s : segments)
        DrawSegment(s, x, y);
}

// ---- Keys ------------------------------------------------------------------------------------
// Polls until a key comes; the display layer idles between empty polls.
inline std::string WaitForKey() {
    for (;;) {
        std::string key = display::PollKey();
        if (!key.empty()) return key;
    }
}

// ---- Presses --------------------------------------------------------------------------------
// What a press means to the widget that holds the keyboard, by its own rectangle: on it, the
// widget acts on it; elsewhere, the widget leaves as on Tab and the press goes on to the next
// widget of the cycle, or, once the press has been round the whole cycle, it is dropped and the
// widget keeps the keyboard.
enum class PressMeaning { OnWidget, Leave, Dropped };

inline bool Contains(const Rect& r, display::Point p) {
    const auto x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
}

inline PressMeaning AnswerPress(const Rect& own) {
    if (Contains(own, display::PressPoint())) return PressMeaning::OnWidget;
    return display::HandPressOn(own.x1, own.y1, own.x2, own.y2) ? PressMeaning::Leave
                                                                : PressMeaning::Dropped;
}

// True when key is the one-character key with this code (an extended key never is).
inline bool IsKey(const std::string& key, char code) {
    return key.size() == 1 && key[0] == code;
}

} // namespace panelkit::widget
