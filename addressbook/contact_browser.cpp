// contact_browser.cpp: the contact list box of the main screen, a page of eleven contacts with
// the current one on a bar, and the details panel that Enter fills in.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

#include "contact_file.h"
#include "display.h"
#include "panelkit.h"
#include "screens.h"

namespace addressbook {

namespace {

constexpr int kPageRows = 11;

// The details panel: one display-only field per contact field, placed from the main
// window's top edge. Columns: field, box x1, box x2, y offset from panelTop.
struct DetailBox {
    ContactField field;
    float x1, x2, yOffset;
};
constexpr DetailBox kDetailBoxes[] = {
    {ContactField::FirstName, 285, 380, 17},    {ContactField::MiddleInitial, 385, 400, 17},
    {ContactField::LastName, 405, 590, 17},     {ContactField::HomePhone, 337, 590, 52},
    {ContactField::AddressLine1, 346, 590, 72}, {ContactField::AddressLine2, 346, 590, 92},
    {ContactField::Employer, 492, 590, 127},    {ContactField::WorkPhone, 337, 420, 127},
    {ContactField::Email, 337, 590, 147},
};

// A trimmed copy of a record field; the record itself is never changed.
std::string Trimmed(std::string_view field) {
    std::string copy(field);
    return panelkit::TrimText(copy);
}

// "Last, First - Employer", each part trimmed (an empty part shows as one blank).
std::string RowText(const ContactRecord& contact) {
    return Trimmed(contact.LastName.view()) + ", " + Trimmed(contact.FirstName.view()) + " - " +
           Trimmed(contact.Employer.view());
}

void ShowDetails(float panelTop, float textColour, int selectedIndex) {
    const ContactRecord& contact = Contacts[static_cast<std::size_t>(selectedIndex)];
    for (const DetailBox& box : kDetailBoxes)
        ShowInField(box.x1, panelTop + box.yOffset, box.x2, textColour, 1,
                    Trimmed(FieldText(contact, box.field)));
}

} // namespace

std::string HeadCut(const std::string& text, int limit) {
    int width = 0;
    std::size_t k = 0;
    while (width < limit && k < text.size())
        width += panelkit::GlyphAdvance(static_cast<unsigned char>(text[k++]));
    return width >= limit ? text.substr(0, k) : text;
}

void ShowInField(float x1, float y1, float x2, float textColour, float fieldColour,
                 const std::string& text) {
    if (!text.empty() && text.back() != display::kKeyTab) {
        std::string shown = text;
        panelkit::TextField(x1, y1, x2, textColour, fieldColour, shown);
        return;
    }
    // A text ending in Tab (possible in a hand-made file) or an empty one would start an
    // edit: draw the empty box, then the text's head as the field would show it.
    std::string blank = " ";
    panelkit::TextField(x1, y1, x2, textColour, fieldColour, blank);
    const int limit = static_cast<int>(x2 - x1) - 9;
    panelkit::DrawLabel(x1 + 3, y1 + 3, textColour, HeadCut(text, limit));
}

void ContactBrowser(float x1, float y1, float x2, float y2, float panelTop, float textColour,
                    float fieldColour, float barColour, float selectedColour, int& SelectedIndex,
                    float focused) {
    assert(ContactCount >= 1 && static_cast<std::size_t>(ContactCount) <= Contacts.size());
    assert(SelectedIndex >= 0 && SelectedIndex < ContactCount);
    const int limit = static_cast<int>(x2 - x1) - 9;

    // Box: interior, then the sunken frame.
    display::SetColour(static_cast<int>(fieldColour));
    for (float y = y1; y <= y2; ++y)
        display::DrawLine(x1, y, x2, y);
    display::SetColour(8);
    display::DrawLine(x1, y1, x1, y2);
    display::DrawLine(x1, y1, x2, y1);
    display::SetColour(0);
    display::DrawLine(x1 + 1, y1 + 1, x2, y1 + 1);
    display::DrawLine(x1 + 1, y1 + 1, x1 + 1, y2);
    display::SetColour(static_cast<int>(fieldColour));
    display::DrawLine(x1 + 1, y2 - 1, x2 - 1, y2 - 1);
    display::DrawLine(x2 - 1, y2, x2 - 1, y1 + 1);
    display::SetColour(7);
    display::DrawLine(x1, y2, x2 - 1, y2);
    display::DrawLine(x2, y1, x2, y2);

    // Page and bar.
    const int first = SelectedIndex / kPageRows * kPageRows;
    const int selectedRow = SelectedIndex - first + 1;
    display::SetColour(static_cast<int>(barColour));
    for (int y = 14 * selectedRow - 6; y <= 14 * selectedRow + 5; ++y)
        display::DrawLine(x1 + 2, y1 + static_cast<float>(y), x2 - 2, y1 + static_cast<float>(y));

    // Rows: only the page's contacts are built and measured.
    for (int i = first; i <= ContactCount - 1 && i <= first + kPageRows - 1; ++i) {
        const std::string shown = HeadCut(RowText(Contacts[static_cast<std::size_t>(i)]), limit);
        const int row = i - first + 1;
        panelkit::DrawLabel(x1 + 3, y1 + static_cast<float>(14 * row - 5),
                            i == SelectedIndex ? selectedColour : textColour, shown);
    }
    if (focused != 1) return;

    // Keys: Enter details, Tab leaves; Space and Down next and Up previous (both wrapping),
    // PgDn and PgUp a page's worth on (stopping at the ends), Home and End the ends.
    const int last = ContactCount - 1;
    for (;;) {
        const std::string key = display::PollKey();
        int moved = -1; // the new selection, when the key moves it
        if (key.size() == 1) {
            if (key[0] == display::kKeyEnter) {
                ShowDetails(panelTop, textColour, SelectedIndex);
            } else if (key[0] == display::kKeyTab) {
                panelkit::WidgetResult = panelkit::NumberToText(SelectedIndex);
                return;
            } else if (key[0] == display::kKeySpace) {
                moved = SelectedIndex < last ? SelectedIndex + 1 : 0;
            }
        } else if (key.size() == 2 && key[0] == '\0') {
            switch (key[1]) {
            case display::kScanDown:
                moved = SelectedIndex < last ? SelectedIndex + 1 : 0;
                break;
            case display::kScanUp:
                moved = SelectedIndex > 0 ? SelectedIndex - 1 : last;
                break;
            case display::kScanPgDn:
                moved = std::min(SelectedIndex + kPageRows, last);
                break;
            case display::kScanPgUp:
                moved = std::max(SelectedIndex - kPageRows, 0);
                break;
            case display::kScanHome:
                moved = 0;
                break;
            case display::kScanEnd:
                moved = last;
                break;
            default:
                break;
            }
        }
        if (moved < 0) continue;
        SelectedIndex = moved;
        ContactBrowser(x1, y1, x2, y2, panelTop, textColour, fieldColour, barColour, selectedColour,
                       SelectedIndex, 0);
    }
}

} // namespace addressbook
