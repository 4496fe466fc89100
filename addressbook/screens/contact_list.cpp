// contact_list.cpp: the contact list box of the main screen, a page of eleven contacts with
// the current one on a bar; Enter fills in the main screen's details panel.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

#include "contacts/contact_file.h"
#include "display.h"
#include "panelkit.h"
#include "screens/screens.h"

namespace addressbook {

namespace {

constexpr int kPageRows = 11;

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

// The contact on the row under a press at screen row py, on the page of selectedIndex: row r's
// band is its bar, y1 + 14r - 6 to y1 + 14r + 5, and the two rows under it. -1 above the first
// row's bar and below the last contact.
int ContactUnderPress(float y1, int selectedIndex, int py) {
    const int fromRowZero = py - static_cast<int>(y1) + 6;
    if (fromRowZero < 14) return -1;
    const int row = fromRowZero / 14;
    const int index = selectedIndex / kPageRows * kPageRows + row - 1;
    return row <= kPageRows && index < ContactCount ? index : -1;
}

// The list tells the display which contact is selected, for screen readers.
void AnnounceSelection(int selectedIndex) {
    display::AnnounceFocus("list", RowText(Contacts[static_cast<std::size_t>(selectedIndex)]) +
                                       "," + panelkit::NumberToText(selectedIndex + 1) + " of" +
                                       panelkit::NumberToText(ContactCount));
}

} // namespace

void ContactBrowser(float x1, float y1, float x2, float y2, float panelTop, float textColour,
                    float fieldColour, float barColour, float selectedColour, int& selectedIndex,
                    float focused) {
    assert(ContactCount >= 1 && static_cast<std::size_t>(ContactCount) <= Contacts.size());
    assert(selectedIndex >= 0 && selectedIndex < ContactCount);
    const float limit = panelkit::FieldFitLimit(x1, x2); // the rows fit as in a field as wide

    // Box: interior, then the sunken frame.
    panelkit::DrawSunkenBox({x1, y1, x2, y2}, fieldColour);

    // Page and bar.
    const int first = selectedIndex / kPageRows * kPageRows;
    const int selectedRow = selectedIndex - first + 1;
    display::SetColour(static_cast<int>(barColour));
    for (int y = 14 * selectedRow - 6; y <= 14 * selectedRow + 5; ++y)
        display::DrawLine(x1 + 2, y1 + static_cast<float>(y), x2 - 2, y1 + static_cast<float>(y));

    // Rows: only the page's contacts are built and measured.
    for (int i = first; i <= ContactCount - 1 && i <= first + kPageRows - 1; ++i) {
        const std::string shown =
            panelkit::HeadCut(RowText(Contacts[static_cast<std::size_t>(i)]), limit);
        const int row = i - first + 1;
        panelkit::DrawLabel(x1 + panelkit::kFieldTextInset, y1 + static_cast<float>(14 * row - 5),
                            i == selectedIndex ? selectedColour : textColour, shown);
    }
    if (focused != 1) return;

    // Keys: Enter details, Tab leaves; Space and Down next and Up previous (both wrapping),
    // PgDn and PgUp a page's worth on (stopping at the ends), Home and End the ends.
    // A press on a row selects it, on the selected row shows the details as Enter; one outside
    // the box leaves as Tab.
    const int last = ContactCount - 1;
    AnnounceSelection(selectedIndex);
    for (;;) {
        const std::string key = display::PollKey();
        int moved = -1; // the new selection, when the key moves it
        if (display::IsPress(key)) {
            const display::Point p = display::PressPoint();
            if (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2) {
                const int under = ContactUnderPress(y1, selectedIndex, p.y);
                if (under == selectedIndex) ShowDetails(panelTop, textColour, selectedIndex);
                moved = under == selectedIndex ? -1 : under;
            } else if (display::HandPressOn(x1, y1, x2, y2)) {
                panelkit::WidgetResult = panelkit::NumberToText(selectedIndex);
                return;
            }
        } else if (key.size() == 1) {
            if (key[0] == display::kKeyEnter) {
                ShowDetails(panelTop, textColour, selectedIndex);
            } else if (key[0] == display::kKeyTab) {
                panelkit::WidgetResult = panelkit::NumberToText(selectedIndex);
                return;
            } else if (key[0] == display::kKeySpace) {
                moved = selectedIndex < last ? selectedIndex + 1 : 0;
            }
        } else if (key.size() == 2 && key[0] == '\0') {
            switch (key[1]) {
            case display::kScanDown:
                moved = selectedIndex < last ? selectedIndex + 1 : 0;
                break;
            case display::kScanUp:
                moved = selectedIndex > 0 ? selectedIndex - 1 : last;
                break;
            case display::kScanPgDn:
                moved = std::min(selectedIndex + kPageRows, last);
                break;
            case display::kScanPgUp:
                moved = std::max(selectedIndex - kPageRows, 0);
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
        selectedIndex = moved;
        ContactBrowser(x1, y1, x2, y2, panelTop, textColour, fieldColour, barColour, selectedColour,
                       selectedIndex, 0);
        AnnounceSelection(selectedIndex);
    }
}

} // namespace addressbook
