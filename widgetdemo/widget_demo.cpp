// widget_demo.cpp: placeholder until the form is written.
#include "widgetdemo.h"

namespace widgetdemo {
int RunWidgetDemo() { return 0; }
} // namespace widgetdemo
