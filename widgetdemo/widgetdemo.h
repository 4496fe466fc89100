// widgetdemo.h: the toolkit demonstration, one form with every kind of widget.
#pragma once

namespace widgetdemo {

int RunWidgetDemo(); // the whole program; returns its exit status
void DrawIcon();     // its 64x64 icon at the screen's top left (panelkit-icons, at build time)

} // namespace widgetdemo
