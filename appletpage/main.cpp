// main.cpp: appletpage in a window, after its command line: --help, --version.
// The program itself is appletpage_lib's RunAppletPage, run by cli::RunWindowProgram.
#include "appletpage.h"
#include "program_icon.h"
#include "program_main.h"

namespace {

// The help text restates behaviour coded elsewhere, so it has to change together with it: the nine
// lines come from ComposePage, and the size checks from RunAppletPage, where width is tested
// first. A width of 0 beeps, while a width of 100 with a height of 0 moves on to "Cancel" without
// a sound or a page.
constexpr cli::ProgramText kProgram{
    "appletpage", "usage: appletpage\n",
    "A form in a window that writes a nine-line HTML page embedding an applet: the applet's\n"
    "class file, the page's file name, the applet's width and height, and a page title.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Keys: Tab or Enter moves to the next field, Backspace deletes the last character,\n"
    "Enter or Space presses \"Create HTML\" (which writes the page and ends the program) or\n"
    "\"Cancel\" (which ends it without writing). The page is written only when the width\n"
    "and height are above zero; a width that is not rings the bell. Closing the window ends\n"
    "the program.\n"
    "\n"
    "Files: the page is written to the name typed into the form, relative to the working\n"
    "directory; an existing file of that name is replaced.\n"
    "\n"
    "Exit status: 0 after \"Create HTML\", \"Cancel\" or the window's close box, 1 after an\n"
    "error (the page could not be written), 2 for a wrong command line.\n",
    false};

} // namespace

int main(int argc, char** argv) {
    // RunAppletPage is passed uncalled, as a function. It returns 0 for both buttons, so its
    // result can't tell a written page from a cancelled one.
    return cli::RunWindowProgram(argc, argv, kProgram, appletpage::RunAppletPage,
                                 {programicon::kPixels, programicon::kSize});
}
