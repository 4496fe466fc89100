// program_main.h: the main() of a window program that takes only the conventional options,
// written once for the programs that have no command line of their own.
#pragma once

#include <cstdint>

#include "command_line.h"

namespace cli {

// The icon that panelkit_program_icon drew for the program (program_icon.h).
struct ProgramIcon {
    const std::uint8_t* pixels;
    int size;
};

// Reads --help and --version (printing them, status 0), refuses any other word (status 2),
// then gives the window its icon and runs entry on the linked backend under the program's
// name; returns the status to exit with.
int RunWindowProgram(int argc, const char* const* argv, const ProgramText& program, int (*entry)(),
                     ProgramIcon icon);

} // namespace cli
