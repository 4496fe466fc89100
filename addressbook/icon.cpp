// icon.cpp: addressbook's icon, drawn with the toolkit by panelkit-icons at build time into
// the 64x64 square at the screen's top left: a small window of the programs' own colours
// holding the widgets that say what the program is for.
#include "addressbook.h"

#include "display.h"
#include "panelkit.h"

namespace addressbook {

// The address book: a sunken list of three names, the middle one under the selection bar.
void DrawIcon() {
    panelkit::Rect window{0, 0, 63, 63};
    panelkit::DrawWindow(window, "", panelkit::kFormColours.window);
    constexpr float x1 = 5, y1 = 18, x2 = 58, y2 = 58;
    display::SetColour(1);
    for (float y = y1; y <= y2; ++y)
        display::DrawLine(x1, y, x2, y);
    display::SetColour(8); // the sunken frame: dark top and left, light bottom and right
    display::DrawLine(x1, y1, x2, y1);
    display::DrawLine(x1, y1, x1, y2);
    display::SetColour(7);
    display::DrawLine(x1, y2, x2, y2);
    display::DrawLine(x2, y1, x2, y2);
    display::SetColour(9);
    for (float y = y1 + 15; y <= y1 + 26; ++y)
        display::DrawLine(x1 + 2, y, x2 - 2, y);
    const char* names[] = {"Ann", "Bob", "Cy"};
    for (int row = 0; row < 3; ++row)
        panelkit::DrawLabel(x1 + 4, y1 + 4 + 13 * static_cast<float>(row), 15, names[row]);
}

} // namespace addressbook
