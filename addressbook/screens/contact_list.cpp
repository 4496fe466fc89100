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

// A trimmed copy of a record field, one blank for an empty one.
std::string Shown(std::string_view field) {
    const std::string_view value = Trimmed(field);
    return value.empty() ? std::string(" ") : std::string(value);
}

// "Last, First - Employer", each part trimmed (an empty part shows as one blank).
std::string RowText(const ContactRecord& contact) {
    return Shown(contact.LastName.view()) + ", " + Shown(contact.FirstName.view()) + " - " +
           Shown(contact.Employer.view());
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
    const int last = ContactCount - 1;
    for (;;) {
        const std::string key = display::PollKey();
        int moved = -1; // the new selection, when the key moves it
        if (key.size() == 1) {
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
    }
}

} // namespace addressbook
