// appletpage.h: the applet page generator, a form that writes a nine-line HTML page.
// Its entry point (main.cpp, panelkit-replay, the tests) and the icon that panelkit-icons draws.
#pragma once

namespace appletpage {

int RunAppletPage(); // the whole program; returns its exit status
void DrawIcon();     // its 64x64 icon at the screen's top left (panelkit-icons, at build time)

} // namespace appletpage
