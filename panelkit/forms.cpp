// forms.cpp: a form's layout table drawn once, row by row, by display calls of its widgets,
// and the focus turn of one of its rows, all in the forms' colours.
#include <cassert>
#include <string>

#include "panelkit.h"

namespace panelkit {

namespace {

void DrawFormRow(const FormRow& row) {
    switch (row.element) {
    case FormElement::Window: {
        Rect window = FormRowRect(row); // the inner rectangle is unused
        DrawWindow(window, row.text, kFormColours.window);
        break;
    }
    case FormElement::Label:
        DrawLabel(row.x1, row.y1, kFormColours.label, row.text);
        break;
    case FormElement::Field: {
        std::string blank = " "; // a scratch blank: shows an empty field, takes no keys
        TextField(row.x1, row.y1, row.x2, kFormColours.text, kFormColours.face, blank);
        break;
    }
    case FormElement::Button:
        PushButton(row.x1, row.y1, kFormColours.text, kFormColours.face, row.text, 0);
        break;
    case FormElement::CheckBox:
        CheckBox(row.x1, row.y1, kFormColours.mark, kFormColours.shade, kFormColours.fill,
                 row.text);
        break;
    case FormElement::Options:
        OptionGroup(row.x1, row.y1, kFormColours.mark, kFormColours.shade, kFormColours.fill,
                    row.x2, row.text);
        break;
    }
}

// The focus call of a widget row with the widget's variable.
void FocusCall(const FormRow& row, std::string& value) {
    switch (row.element) {
    case FormElement::Field:
        TextField(row.x1, row.y1, row.x2, kFormColours.text, kFormColours.face, value);
        break;
    case FormElement::Button:
        PushButton(row.x1, row.y1, kFormColours.text, kFormColours.face, row.text, 1);
        break;
    case FormElement::CheckBox:
        CheckBox(row.x1, row.y1, kFormColours.mark, kFormColours.shade, kFormColours.fill, value);
        break;
    case FormElement::Options:
        OptionGroup(row.x1, row.y1, kFormColours.mark, kFormColours.shade, kFormColours.fill,
                    row.x2, value);
        break;
    case FormElement::Window:
    case FormElement::Label:
        assert(!"a window or a label takes no keyboard");
        break;
    }
}

} // namespace

void DrawForm(const FormRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        DrawFormRow(rows[i]);
}

Rect FormRowRect(const FormRow& row) {
    switch (row.element) {
    case FormElement::Window:
        return {row.x1, row.y1, row.x2, row.y2};
    case FormElement::Field:
        return FieldRect(row.x1, row.y1, row.x2);
    case FormElement::Button:
        return ButtonRect(row.x1, row.y1, row.text);
    case FormElement::CheckBox:
        return CheckBoxRect(row.x1, row.y1);
    case FormElement::Options:
        return OptionGroupRect(row.x1, row.y1, row.x2);
    case FormElement::Label:
        break;
    }
    return {row.x1, row.y1, row.x1, row.y1};
}

void FormTurn(const FormRow& row, std::string& value) {
    FocusTurn(FormRowRect(row), [&] { FocusCall(row, value); });
    value = WidgetResult;
}

} // namespace panelkit
