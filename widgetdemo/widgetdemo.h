// widgetdemo.h: the toolkit demonstration, one form with every kind of widget.
#pragma once

namespace widgetdemo {

int RunWidgetDemo(); // the whole program; returns its exit status

} // namespace widgetdemo
