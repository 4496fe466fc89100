// contact_list.cpp: the contact list box of the main screen, a page of eleven contacts with
// the current one on a bar; Enter fills in the main screen's details panel, and typing finds a
// contact by its row text.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

#include <panelkit/display.h>
#include <panelkit/panelkit.h>
#include "contacts/contact_file.h"
#include "screens/screens.h"

namespace addressbook {

namespace {

constexpr int kPageRows = 11;
constexpr char kScanF3 = display::kScanF1 + 2;
constexpr const char* kFindPrompt = "Find: ";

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

// ---- Finding ----------------------------------------------------------------------------------
// Capital letters A-Z as small ones; every other character as it is.
char FoldLetter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the row text of contact holds findText, letters matched without regard to case.
bool RowContains(const ContactRecord& contact, std::string_view findText) {
    const std::string row = RowText(contact);
    const auto same = [](char a, char b) { return FoldLetter(a) == FoldLetter(b); };
    return std::search(row.begin(), row.end(), findText.begin(), findText.end(), same) != row.end();
}

// The first of count contacts from index from on (past the last one, the first one follows)
// whose row text holds findText; -1 when none does.
int FindContact(std::string_view findText, int from, int count) {
    for (int k = 0; k < count; ++k) {
        const int i = (from + k) % ContactCount;
        if (RowContains(Contacts[static_cast<std::size_t>(i)], findText)) return i;
    }
    return -1;
}

// A key that adds its character to the find text: one character, code 33 or more but not 127.
bool IsFindCharacter(const std::string& key) {
    const auto code = key.size() == 1 ? static_cast<unsigned char>(key[0]) : 0;
    return code >= 33 && code != 127;
}

// ---- Moving -----------------------------------------------------------------------------------
// The selection a key moves to: Space and Down the next and Up the previous (both wrapping),
// PgDn and PgUp a page's worth on (stopping at the ends), Home and End the ends; -1 for a key
// that does not move it.
int MovedSelection(const std::string& key, int selected, int last) {
    if (key.size() == 1)
        return key[0] == display::kKeySpace ? (selected < last ? selected + 1 : 0) : -1;
    if (key.size() != 2 || key[0] != '\0') return -1;
    switch (key[1]) {
    case display::kScanDown:
        return selected < last ? selected + 1 : 0;
    case display::kScanUp:
        return selected > 0 ? selected - 1 : last;
    case display::kScanPgDn:
        return std::min(selected + kPageRows, last);
    case display::kScanPgUp:
        return std::max(selected - kPageRows, 0);
    case display::kScanHome:
        return 0;
    case display::kScanEnd:
        return last;
    default:
        return -1;
    }
}

bool IsExtendedKey(const std::string& key, char scanCode) {
    return key.size() == 2 && key[0] == '\0' && key[1] == scanCode;
}

// The find text the list had when it last handed a press on. A press on no widget goes round
// the whole cycle and comes back to the list, whose new focus call starts with an empty find:
// when the press is dropped there, the find goes on from this text, as if the press had never
// been.
std::string& FindTextHandedOn() {
    static std::string text;
    return text;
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

    // Keys: Enter details, Tab leaves, Del leaves to have the selected contact deleted, the
    // moving keys (MovedSelection) move the selection.
    // Typed characters build a find text, empty at every focus call: each one selects the
    // first contact from the selected one on that holds it, F3 the next one after the
    // selected. The status line shows the find text while there is one; Escape, Del and the
    // moving keys end the find.
    // A press on a row selects it, on the selected row shows the details as Enter; one outside
    // the box leaves as Tab, and one that lies on no widget comes back with the find kept.
    const int last = ContactCount - 1;
    std::string findText;
    const auto select = [&](int index) {
        selectedIndex = index;
        ContactBrowser(x1, y1, x2, y2, panelTop, textColour, fieldColour, barColour, selectedColour,
                       selectedIndex, 0);
        if (!findText.empty()) ShowStatusLine(panelTop, kFindPrompt + findText);
        AnnounceSelection(selectedIndex);
    };
    const auto endFind = [&] {
        if (findText.empty()) return;
        findText.clear();
        ShowStatusLine(panelTop, kListStatus);
    };
    AnnounceSelection(selectedIndex);
    for (;;) {
        const std::string key = display::PollKey();
        if (display::IsPress(key)) {
            const display::Point p = display::PressPoint();
            if (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2) {
                const int under = ContactUnderPress(y1, selectedIndex, p.y);
                if (under == selectedIndex) {
                    ShowDetails(panelTop, textColour, selectedIndex);
                } else if (under >= 0) {
                    endFind();
                    select(under);
                }
            } else if (display::HandPressOn(x1, y1, x2, y2)) {
                FindTextHandedOn() = findText;
                panelkit::WidgetResult = panelkit::NumberToText(selectedIndex);
                return;
            } else if (!FindTextHandedOn().empty()) {
                // Round the cycle and on no widget: the find the press interrupted goes on.
                findText = FindTextHandedOn();
                ShowStatusLine(panelTop, kFindPrompt + findText);
            }
        } else if (const int moved = MovedSelection(key, selectedIndex, last); moved >= 0) {
            endFind();
            select(moved);
        } else if (key.size() == 1 && key[0] == display::kKeyEnter) {
            ShowDetails(panelTop, textColour, selectedIndex);
        } else if (key.size() == 1 && key[0] == display::kKeyTab) {
            panelkit::WidgetResult = panelkit::NumberToText(selectedIndex);
            return;
        } else if (key.size() == 1 && key[0] == display::kKeyEscape) {
            endFind();
        } else if (IsExtendedKey(key, display::kScanDel)) {
            endFind();
            // The last contact stays: an empty list is nothing the main screen can show.
            if (ContactCount < 2) {
                display::Beep();
                continue;
            }
            panelkit::WidgetResult = kDeleteChoice + panelkit::NumberToText(selectedIndex);
            return;
        } else if (key.size() == 1 && key[0] == display::kKeyBackspace) {
            if (findText.empty()) continue;
            findText.pop_back();
            ShowStatusLine(panelTop,
                           findText.empty() ? std::string(kListStatus) : kFindPrompt + findText);
        } else if (IsExtendedKey(key, kScanF3)) {
            const int found =
                findText.empty() ? -1 : FindContact(findText, selectedIndex + 1, last);
            if (found < 0)
                display::Beep();
            else
                select(found);
        } else if (IsFindCharacter(key)) {
            const int found = FindContact(findText + key, selectedIndex, ContactCount);
            if (found < 0) {
                display::Beep();
            } else {
                findText += key;
                select(found);
            }
        }
    }
}

} // namespace addressbook
