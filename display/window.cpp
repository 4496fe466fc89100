// window.cpp: the SDL2 window backend (being written; for now it reports no display).
#include <cstdio>

#include "display_core.h"

namespace display::backend {

void Open(std::string_view) {
    std::fputs("No display can be opened; run the program headless with panelkit-replay.\n",
               stderr);
    detail::StopProgram(1);
}
void Close() {}
std::string NextKey(detail::Screen&) { return ""; }
void Beep() {}
void TextModeEntered(detail::Screen&) {}

} // namespace display::backend
