// main.cpp: widgetdemo in a window, after its command line: --help, --version.
// The program itself is widgetdemo_lib's RunWidgetDemo, run by cli::RunWindowProgram.
#include "program_icon.h"
#include "program_main.h"
#include "widgetdemo.h"

namespace {

// The help repeats by hand what RunWidgetDemo does, such as the three options of kOptionCount and
// the four lines of WriteResult. No compile-time check ties them together, so a change to the form
// needs a change here too.
constexpr cli::ProgramText kProgram{
    "widgetdemo", "usage: widgetdemo\n",
    "One form in a window with every kind of widget of the Panelkit toolkit: two text\n"
    "fields, a check box, a group of three options and a push button. Pressing the button\n"
    "writes what was entered as four lines, in the window and on standard output, and\n"
    "ends the program.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Keys: Tab or Enter moves to the next widget, Space ticks the check box or moves to\n"
    "the next option, Up and Down move between the options, Enter or Space presses the\n"
    "button, Backspace deletes the last character of a field. Closing the window ends it.\n"
    "\n"
    "Files: none.\n"
    "\n"
    "Exit status: 0 after the button or the window's close box, 1 after an error, 2 for a\n"
    "wrong command line.\n",
    false};

} // namespace

// RunWidgetDemo is passed on, not called here. The icon goes as a flat array of colour indices,
// row by row, with its side length: kSize 64 means 4096 entries.
int main(int argc, char** argv) {
    return cli::RunWindowProgram(argc, argv, kProgram, widgetdemo::RunWidgetDemo,
                                 {programicon::kPixels, programicon::kSize});
}
