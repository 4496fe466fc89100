// push_button.cpp: the push button, a raised face with its caption, and its keyboard loop.
// A focus call holds the keyboard until Tab (passed by, "") or Enter or Space (pressed, "1").
#include "panelkit.h"

#include "display.h"
#include "internal/widget_parts.h"

namespace panelkit {

namespace {

using widget::kFar;
using widget::kNear;

constexpr float kPadding = 10;  // right edge: x + caption width + 10
constexpr float kCaptionDx = 6; // caption pen from the top left corner
constexpr float kCaptionDy = 3;

// Light top and left edges, dark right and bottom edges, in drawing order.
// clang-format off
constexpr widget::EdgeLine kRaisedEdges[] = {
    // colour  from x      from y      to x        to y
    {7,      kNear, 0,  kNear, 0,  kFar, 0,   kNear, 0},
    {7,      kNear, 0,  kNear, 0,  kNear, 0,  kFar, 0},
    {8,      kFar, 0,   kNear, 1,  kFar, 0,   kFar, 0},
    {8,      kNear, 1,  kFar, 0,   kFar, 0,   kFar, 0},
};
// clang-format on

} // namespace

Rect ButtonRect(float x, float y, std::string_view caption) {
    return {x, y, x + static_cast<float>(TextWidthPixels(caption)) + kPadding,
            y + widget::kLineHeight};
}

void PushButton(float x, float y, float captionColour, float faceColour, const std::string& caption,
                float focused) {
    // Rectangle: sized by the caption.
    const Rect face = ButtonRect(x, y, caption);

    // Draw: face, edges, caption.
    widget::FillRows(face.x1, face.y1, face.x2, face.y2, faceColour);
    widget::DrawEdgeLines(kRaisedEdges, face.x1, face.y1, face.x2, face.y2, faceColour);
    float penX = x + kCaptionDx;
    std::string text = caption;
    float flag = 0;
    DrawText(penX, y + kCaptionDy, captionColour, text, flag);

    // Keys: only a focus call takes the keyboard. A press on the face is Enter, one elsewhere
    // Tab.
    if (focused != 1) return;
    display::AnnounceFocus("button", caption);
    for (;;) {
        const std::string key = widget::WaitForKey();
        if (display::IsPress(key)) {
            const widget::PressMeaning press = widget::AnswerPress(face);
            if (press == widget::PressMeaning::Dropped) continue;
            WidgetResult = press == widget::PressMeaning::OnWidget ? "1" : "";
            return;
        }
        if (widget::IsKey(key, display::kKeyTab)) {
            WidgetResult = "";
            return;
        }
        if (widget::IsKey(key, display::kKeyEnter) || widget::IsKey(key, display::kKeySpace)) {
            WidgetResult = "1";
            return;
        }
    }
}

bool ButtonTurn(float x, float y, float captionColour, float faceColour,
                const std::string& caption) {
    FocusTurn(ButtonRect(x, y, caption),
              [&] { PushButton(x, y, captionColour, faceColour, caption, 1); });
    return TextToNumber(WidgetResult) == 1;
}

} // namespace panelkit
