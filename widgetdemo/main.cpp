// main.cpp: widgetdemo in a window.
#include "display.h"
#include "widgetdemo.h"

int main() { return display::RunProgram("widgetdemo", widgetdemo::RunWidgetDemo); }
