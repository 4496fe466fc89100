// widgetdemo.h: the toolkit demonstration, one form with every kind of widget.
// Its entry point (main.cpp, panelkit-replay, the tests) and the icon that panelkit-icons draws.
#pragma once

namespace widgetdemo {

int RunWidgetDemo(); // the whole program; returns its exit status
void DrawIcon();     // its 64x64 icon at the screen's top left (panelkit-icons, at build time)

} // namespace widgetdemo
