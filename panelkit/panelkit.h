// panelkit.h: the widget toolkit, the one header the programs include.
// Rectangles and colours, text, frames, the widgets, focus turns, forms, number conversions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace panelkit {

// ---- The shared result -------------------------------------------------------------------
// Written exactly once by each focus call, as the last thing it does; display calls never
// touch it and the toolkit never reads it. Programs also return their own answers in it.
extern std::string WidgetResult;

// ---- Rectangles ------------------------------------------------------------------------------
// A rectangle by its corners, both included: left, top, right, bottom.
struct Rect {
    float x1, y1, x2, y2;
};

// What each widget covers: the rectangle its focus ring goes around. Fields and buttons are 15
// rows high, a button 10 pixels wider than its caption; a check box is 9x9, an option group a
// column of count 9x9 buttons 15 rows apart.
Rect ButtonRect(float x, float y, std::string_view caption);
Rect FieldRect(float x1, float y1, float x2);
Rect CheckBoxRect(float x, float y);
Rect OptionGroupRect(float x, float y, float count);

// ---- Colours of the programs' forms ----------------------------------------------------------
struct WindowColours {
    float frame, mid, titleBar, body, title; // as DrawWindow takes them
};
struct RingColours {
    float on, off; // FocusFrame's onColour and offColour
};
struct FormColours {
    WindowColours window;    // 9, 7, 9, 1, 15
    RingColours ring;        // 9, erased with the body's 1
    float label;             // 7
    float text, face;        // fields and buttons: 15 on 1
    float mark, shade, fill; // check boxes and option groups: 15, 8, 1
};
// Every main window of the programs and everything on it.
inline constexpr FormColours kFormColours{{9, 7, 9, 1, 15}, {9, 1}, 7, 15, 1, 15, 8, 1};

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
// The same with the rectangle and the colours as one value each; window is left at the inner
// rectangle.
void DrawWindow(Rect& window, const std::string& title, const WindowColours& colours);
// The sunken box of fields and check boxes: the interior in fillColour, a dark grey outer and
// black inner edge at the top and left, a light grey edge at the bottom and right.
void DrawSunkenBox(const Rect& box, float fillColour);

// ---- Widgets ------------------------------------------------------------------------------------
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

// ---- Showing a text in a field ----------------------------------------------------------------
// A field's text pen stands this far right of and below its top left corner.
inline constexpr float kFieldTextInset = 3;
// The fit limit of a field from x1 to x2 (x2 - x1 - 9): a text at most this wide shows whole.
float FieldFitLimit(float x1, float x2);
// The shortest head of text at least limit wide; the whole text when it is narrower.
std::string HeadCut(std::string_view text, float limit);
// A display call of a text field that never takes the keyboard, whatever the text (an empty
// one, or one ending in Tab, too): the box, its frame and the head of text that fits.
void ShowField(float x1, float y1, float x2, float textColour, float fieldColour,
               std::string_view text);

// ---- The focus turn ----------------------------------------------------------------------------
// One stop of a focus cycle: the ring around widget, the widget's focus call, the ring erased,
// in the forms' ring colours. The widget's answer is then in WidgetResult.
template <typename FocusCall> void FocusTurn(const Rect& widget, FocusCall&& focusCall) {
    const RingColours& ring = kFormColours.ring;
    FocusFrame(widget.x1, widget.y1, widget.x2, widget.y2, ring.on, ring.off, 1);
    focusCall();
    FocusFrame(widget.x1, widget.y1, widget.x2, widget.y2, ring.on, ring.off, 0);
}
// A push button's turn: true when it was pressed (Enter or Space), false when passed (Tab).
bool ButtonTurn(float x, float y, float captionColour, float faceColour,
                const std::string& caption);

// ---- Forms --------------------------------------------------------------------------------------
// A form's layout: one row per element, drawn in table order by display calls, in
// kFormColours. The focus cycle takes its stops from the same rows.
enum class FormElement { Window, Label, Field, Button, CheckBox, Options };

// In the order a table's columns read, not the tightest (8 bytes more a row).
struct FormRow { // NOLINT(clang-analyzer-optin.performance.Padding)
    FormElement element;
    float x1, y1, x2, y2; // window: its rectangle; field: x1, y1 to x2;
                          // label, button, check box, options: x1, y1
    const char* text;     // title, label, caption, or a check box's or options' state
    float count = 0;      // options: how many (1 to 9); the other rows leave it out
};

void DrawForm(const FormRow* rows, std::size_t count);
template <std::size_t N> void DrawForm(const FormRow (&rows)[N]) {
    DrawForm(rows, N);
}

// The rectangle of a row: a widget's own (FieldRect, ButtonRect, CheckBoxRect,
// OptionGroupRect), a window's as given; a label's is its pen position, both corners.
Rect FormRowRect(const FormRow& row);
// The focus turn of a widget row in kFormColours: the focus call made with value (a button
// ignores it), then value := WidgetResult. A button's value is then "1" when pressed.
void FormTurn(const FormRow& row, std::string& value);

// ---- Numbers and texts ----------------------------------------------------------------------
// Shortest decimal form, one leading blank when not negative, "-" when negative: " 0", "-5".
std::string NumberToText(double value);
// The longest leading number (sign, digits, point, E/D exponent; &H hex, &O or & octal),
// blanks, tabs, LF and CR ignored wherever they stand, letters as capitals; 0 when none.
double TextToNumber(std::string_view text);

} // namespace panelkit
