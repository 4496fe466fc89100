// program_main.cpp: the whole main() of a window program without options of its own: its
// command line, then its window, icon and run.
#include "program_main.h"

#include <iostream>

#include "display.h"

namespace cli {

int RunWindowProgram(int argc, const char* const* argv, const ProgramText& program, int (*entry)(),
                     ProgramIcon icon) {
    Options options;
    const int status = ReadOptions(argc, argv, program, options, std::cout, std::cerr);
    if (status != kStatusRun) return status;
    if (RefuseWords(program, options, std::cerr) != kStatusRun) return kStatusUsage;
    display::SetWindowIcon(icon.pixels, icon.size);
    return display::RunProgram(program.name, entry);
}

} // namespace cli
