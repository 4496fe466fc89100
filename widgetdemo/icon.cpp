// icon.cpp: widgetdemo's icon, drawn with the toolkit by panelkit-icons at build time into
// the 64x64 square at the screen's top left: a small window of the programs' own colours
// holding the widgets that say what the program is for.
#include "widgetdemo.h"

#include "panelkit.h"

namespace widgetdemo {

namespace {
constexpr const panelkit::FormColours& kColours = panelkit::kFormColours;
} // namespace

// The demonstration: a ticked check box, two options with the first selected, a button.
void DrawIcon() {
    panelkit::Rect window{0, 0, 63, 63};
    panelkit::DrawWindow(window, "", kColours.window);
    panelkit::CheckBox(6, 21, kColours.mark, kColours.shade, kColours.fill, "1");
    panelkit::OptionGroup(6, 34, kColours.mark, kColours.shade, kColours.fill, 2, "1");
    panelkit::PushButton(22, 41, kColours.text, kColours.face, "OK", 0);
}

} // namespace widgetdemo
