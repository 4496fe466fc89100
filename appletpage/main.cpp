// main.cpp: appletpage in a window.
#include "display.h"
#include "appletpage.h"

int main() { return display::RunProgram("appletpage", appletpage::RunAppletPage); }
