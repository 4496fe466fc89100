// forms.cpp: a form's layout table drawn once, row by row, by display calls of its widgets,
// and the focus turn of one of its rows, all in the forms' colours.
#include <cassert>
#include <string>

#include "panelkit.h"

namespace panelkit {

namespace {

// The call of a widget row with the widget's variable: a display or a focus call, as the
// value (and for a button, focused) decides.
void CallRowWidget(const FormRow& row, std::string& value, float focused) {
    const FormColours& c = kFormColours;
    switch (row.element) {
    case FormElement::Field:
        TextField(row.x1, row.y1, row.x2, c.text, c.face, value);
        break;
    case FormElement::Button:
        PushButton(row.x1, row.y1, c.text, c.face, row.text, focused);
        break;
    case FormElement::CheckBox:
        CheckBox(row.x1, row.y1, c.mark, c.shade, c.fill, value);
        break;
    case FormElement::Options:
        assert(row.count >= 1 && row.count <= 9 && "an options row gives its count");
        OptionGroup(row.x1, row.y1, c.mark, c.shade, c.fill, row.count, value);
        break;
    case FormElement::Window:
    case FormElement::Label:
        assert(!"a window or a label is no widget");
        break;
    }
}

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
    default: {
        // A field gets a scratch blank, which shows it empty; the others their state.
        std::string state = row.element == FormElement::Field ? " " : row.text;
        CallRowWidget(row, state, 0);
        break;
    }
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
        return OptionGroupRect(row.x1, row.y1, row.count);
    case FormElement::Label:
        break;
    }
    return {row.x1, row.y1, row.x1, row.y1};
}

void FormTurn(const FormRow& row, std::string& value) {
    FocusTurn(FormRowRect(row), [&] { CallRowWidget(row, value, 1); });
    value = WidgetResult;
}

} // namespace panelkit
