// panelkit.h: the widget toolkit, the one header the programs include.
// Stroke-font text, measurement, frames, push button, text field, check box, option group.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace panelkit {

// ---- The shared result -------------------------------------------------------------------
// Written exactly once by each focus call, as the last thing it does; display calls never
// touch it and the toolkit never reads it. Programs also return their own answers in it.
extern std::string WidgetResult;

// ---- Numbers and texts ----------------------------------------------------------------------
// Shortest decimal form, one leading blank when not negative, "-" when negative: " 0", "-5".
std::string NumberToText(double value);
// The longest leading number (sign, digits, point, E/D exponent; &H hex, &O or & octal),
// blanks, tabs, LF and CR ignored wherever they stand, letters as capitals; 0 when none.
double TextToNumber(std::string_view text);

// ---- Stroke font and text drawing ------------------------------------------------------------
// Draws text with its pen at (x, y); x is left at the pen after the last character.
// flag exactly 1: spaced mode (text replaced by its spaced form, a colour-7 pass one pixel
// to the right, then the caller's colour), flag set to 0. Any other flag: plain mode.
// The current colour is left at the caller's colour.
void DrawText(float& x, float y, float colour, std::string& text, float& flag);
// Plain-mode drawing of a label on copies of its arguments; returns the pen after it.
float DrawLabel(float x, float y, float colour, std::string_view text);
int GlyphAdvance(unsigned char code); // 0 for characters without a glyph and for code 219

// ---- Text measurement and trimming -----------------------------------------------------------
std::string TextWidth(const std::string& text); // " 42": the width written as a number
int TextWidthPixels(std::string_view text);     // the same width as a number
std::string TrimText(std::string& text);        // trailing blanks off, in place; "" -> " "

// ---- Frames ------------------------------------------------------------------------------------
// The focus ring 2 pixels outside (x1, y1)-(x2, y2): onColour when shown != 0, else offColour.
void FocusFrame(float x1, float y1, float x2, float y2, float onColour, float offColour,
                float shown);
// A window: three frame lines, 13-row title bar with a spaced title, body. The four
// coordinates are left at the inner rectangle (3 pixels in on every side).
void DrawWindow(float& x1, float& y1, float& x2, float& y2, const std::string& title,
                float frameColour, float midColour, float titleBarColour, float bodyColour,
                float titleColour);

// ---- Widgets -------------------------------------------------------------------------------------
// focused exactly 1: takes the keyboard; Tab leaves "", Enter or Space "1".
void PushButton(float x, float y, float captionColour, float faceColour, const std::string& caption,
                float focused);
// Empty text or text ending in Tab: edits text in place until Tab or Enter, then leaves the
// text plus one Tab in WidgetResult. Any other text: only shown (its head when too wide).
void TextField(float x1, float y1, float x2, float textColour, float fieldColour,
               std::string& text);
// state read as a number: 0 blank, 1 ticked, 10 or more a focus call (last digit = state),
// leaving "1" + NumberToText(state), e.g. "1 1".
void CheckBox(float x, float y, float markColour, float shadeColour, float fillColour,
              const std::string& state);
// selection 1..count: dot there; 11 or more: focus call, current option = last character,
// leaving NumberToText(option + 10), e.g. " 12".
void OptionGroup(float x, float y, float dotColour, float shadeColour, float fillColour,
                 float count, const std::string& selection);

// ---- Forms ---------------------------------------------------------------------------------------
// A form as first drawn: one row per element, drawn in table order by display calls, in the
// colours of the programs' main windows (frame 9, 7, 9, body 1, title 15; labels 7; fields
// and buttons 15 on 1; check boxes and option groups 15, 8, 1).
enum class FormElement { Window, Label, Field, Button, CheckBox, Options };

struct FormRow {
    FormElement element;
    float x1, y1, x2, y2; // window: its rectangle; field: x1, y1 to x2; options: x2 = count;
                          // label, button, check box: x1, y1
    const char* text;     // title, label, caption, or a check box's or options' state
};

void DrawForm(const FormRow* rows, std::size_t count);
template <std::size_t N>
void DrawForm(const FormRow (&rows)[N]) {
    DrawForm(rows, N);
}

} // namespace panelkit
