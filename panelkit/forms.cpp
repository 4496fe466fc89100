// forms.cpp: a form's layout table drawn once, row by row, by display calls of its widgets.
#include <string>

#include "panelkit.h"

namespace panelkit {

namespace {

// The colours every form of the programs draws its first picture in.
constexpr float kFrameColour = 9, kMidColour = 7, kTitleBarColour = 9, kBodyColour = 1,
                kTitleColour = 15;
constexpr float kLabelColour = 7;
constexpr float kTextColour = 15, kFaceColour = 1;                   // fields and buttons
constexpr float kMarkColour = 15, kShadeColour = 8, kFillColour = 1; // box and options

void DrawFormRow(const FormRow& row) {
    switch (row.element) {
    case FormElement::Window: {
        float x1 = row.x1, y1 = row.y1, x2 = row.x2, y2 = row.y2; // the inner rectangle is unused
        DrawWindow(x1, y1, x2, y2, row.text, kFrameColour, kMidColour, kTitleBarColour, kBodyColour,
                   kTitleColour);
        break;
    }
    case FormElement::Label:
        DrawLabel(row.x1, row.y1, kLabelColour, row.text);
        break;
    case FormElement::Field: {
        std::string blank = " "; // a scratch blank: shows an empty field, takes no keys
        TextField(row.x1, row.y1, row.x2, kTextColour, kFaceColour, blank);
        break;
    }
    case FormElement::Button:
        PushButton(row.x1, row.y1, kTextColour, kFaceColour, row.text, 0);
        break;
    case FormElement::CheckBox:
        CheckBox(row.x1, row.y1, kMarkColour, kShadeColour, kFillColour, row.text);
        break;
    case FormElement::Options:
        OptionGroup(row.x1, row.y1, kMarkColour, kShadeColour, kFillColour, row.x2, row.text);
        break;
    }
}

} // namespace

void DrawForm(const FormRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        DrawFormRow(rows[i]);
}

} // namespace panelkit
