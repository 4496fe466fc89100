// icon.cpp: appletpage's icon, drawn with the toolkit by panelkit-icons at build time into
// the 64x64 square at the screen's top left: a small window of the programs' own colours
// holding the widgets that say what the program is for.
#include "appletpage.h"

#include <string>

#include "panelkit.h"

namespace appletpage {

namespace {
constexpr const panelkit::FormColours& kColours = panelkit::kFormColours;
} // namespace

// The applet page generator: a field naming the applet, and an "HTML" button.
void DrawIcon() {
    panelkit::Rect window{0, 0, 63, 63};
    panelkit::DrawWindow(window, "", kColours.window);
    std::string tag = "Applet";
    panelkit::TextField(5, 20, 58, kColours.text, kColours.face, tag);
    panelkit::PushButton(5, 41, kColours.text, kColours.face, "HTML", 0);
}

} // namespace appletpage
