// text_field.cpp: the single-line text entry field, also the toolkit's sunken text line.
// Sections: cuts (head and tail that fit), showing, the field itself with its editing loop.
#include "panelkit.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "display.h"
#include "internal/widget_parts.h"

namespace panelkit {

namespace {

constexpr float kFitMargin = 9; // fit limit: x2 - x1 - 9
constexpr char kDeleteCode = 127;

// ---- Cuts ------------------------------------------------------------------------------------
// A scan stops at the first character that brings the width to the limit, so its cost
// follows the part that fits, never the length of the text.
struct Cut {
    std::size_t length; // characters in the cut
    std::int64_t width; // their width
    bool reached;       // width >= limit; false: the whole text is narrower than the limit
};

std::int64_t Advance(char c) {
    return GlyphAdvance(static_cast<unsigned char>(c));
}

bool Reaches(std::int64_t width, float limit) {
    return static_cast<double>(width) >= limit;
}

// The shortest head whose width is at least limit (the whole text when none is).
Cut MeasureHead(std::string_view text, float limit) {
    Cut cut{0, 0, Reaches(0, limit)};
    while (!cut.reached && cut.length < text.size()) {
        cut.width += Advance(text[cut.length++]);
        cut.reached = Reaches(cut.width, limit);
    }
    return cut;
}

// The shortest tail whose width is at least limit (the whole text when none is).
Cut MeasureTail(std::string_view text, float limit) {
    Cut cut{0, 0, Reaches(0, limit)};
    while (!cut.reached && cut.length < text.size()) {
        cut.width += Advance(text[text.size() - 1 - cut.length++]);
        cut.reached = Reaches(cut.width, limit);
    }
    return cut;
}

std::string_view TailOf(std::string_view text, const Cut& tail) {
    return text.substr(text.size() - tail.length);
}

// Whether the whole text is wider than limit, given its tail cut: past the cut only
// characters of width 0 can keep a text of exactly the limit's width from being wider.
bool WiderThan(std::string_view text, const Cut& tail, float limit) {
    if (!tail.reached) return false;
    if (static_cast<double>(tail.width) > limit) return true;
    for (std::size_t i = text.size() - tail.length; i-- > 0;)
        if (Advance(text[i]) > 0) return true;
    return false;
}

// ---- Showing ---------------------------------------------------------------------------------
// The text of a display call: its head cut when it is at least limit wide, else all of it.
void DrawShownText(float x1, float y1, float textColour, std::string_view text, float limit) {
    std::string shown = HeadCut(text, limit);
    float penX = x1 + kFieldTextInset;
    float flag = 0;
    DrawText(penX, y1 + kFieldTextInset, textColour, shown, flag);
}

void DrawFieldBox(float x1, float y1, float x2, float fieldColour) {
    DrawSunkenBox(FieldRect(x1, y1, x2), fieldColour);
}

// Keys that add to the text: one character of code 32 or more, but not 127. Extended keys
// and control characters are left out, so a stored value never holds one.
bool IsTypedCharacter(const std::string& key) {
    if (key.size() != 1) return false;
    const auto code = static_cast<unsigned char>(key[0]);
    return code >= static_cast<unsigned char>(display::kKeySpace) && key[0] != kDeleteCode;
}

} // namespace

Rect FieldRect(float x1, float y1, float x2) {
    return {x1, y1, x2, y1 + widget::kLineHeight};
}

float FieldFitLimit(float x1, float x2) {
    return x2 - x1 - kFitMargin;
}

std::string HeadCut(std::string_view text, float limit) {
    return std::string(text.substr(0, MeasureHead(text, limit).length));
}

// The field's own redraws come through here too, so a redraw never starts a nested edit.
void ShowField(float x1, float y1, float x2, float textColour, float fieldColour,
               std::string_view text) {
    DrawFieldBox(x1, y1, x2, fieldColour);
    DrawShownText(x1, y1, textColour, text, FieldFitLimit(x1, x2));
}

void TextField(float x1, float y1, float x2, float textColour, float fieldColour,
               std::string& text) {
    // Rectangle: 15 rows from y1; the text fits while it is at most limit wide.
    const float limit = FieldFitLimit(x1, x2);
    bool resumed = false;

    // Draw: field and sunken frame.
    DrawFieldBox(x1, y1, x2, fieldColour);

    // Resume: a text ending in Tabs loses all of them and shows its end.
    if (!text.empty() && text.back() == display::kKeyTab) {
        text.erase(text.find_last_not_of(display::kKeyTab) + 1);
        const Cut tail = MeasureTail(text, limit);
        if (tail.reached)
            ShowField(x1, y1, x2, textColour, fieldColour, TailOf(text, tail));
        else if (!text.empty())
            ShowField(x1, y1, x2, textColour, fieldColour, text);
        resumed = true;
    }

    // Showing only: the beginning of the text.
    if (!text.empty() && !resumed) {
        DrawShownText(x1, y1, textColour, text, limit);
        return;
    }

    // Keys: edit until Tab or Enter, redrawing the end of the text after every change. A press
    // on the field keeps the keyboard here; one elsewhere leaves as Tab does.
    display::AnnounceFocus("text field", text);
    const Rect box = FieldRect(x1, y1, x2);
    for (;;) {
        const std::string key = widget::WaitForKey();
        if (display::IsPress(key)) {
            const widget::PressMeaning press = widget::AnswerPress(box);
            if (press == widget::PressMeaning::Leave) {
                WidgetResult = text + display::kKeyTab;
                return;
            }
            // Told again, so that the page opens a phone's keyboard again for a tap on the field.
            if (press == widget::PressMeaning::OnWidget) display::AnnounceFocus("text field", text);
            continue;
        }
        if (widget::IsKey(key, display::kKeyTab) || widget::IsKey(key, display::kKeyEnter)) {
            WidgetResult = text + display::kKeyTab;
            return;
        }
        if (widget::IsKey(key, display::kKeyBackspace)) {
            if (!text.empty()) text.pop_back();
        } else if (IsTypedCharacter(key)) {
            text += key;
        } else {
            continue; // any other key changes nothing
        }

        const Cut tail = MeasureTail(text, limit);
        if (WiderThan(text, tail, limit))
            ShowField(x1, y1, x2, textColour, fieldColour, TailOf(text, tail));
        else if (!text.empty())
            ShowField(x1, y1, x2, textColour, fieldColour, text);
        else
            ShowField(x1, y1, x2, textColour, fieldColour, " ");
    }
}

} // namespace panelkit
