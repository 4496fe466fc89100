// program_icons.cpp: draws a program's icon with the toolkit on the headless backend (its
// ICON function, from the generated table) and writes it as an indexed PNG and as a header of
// colour indices for the window's icon.
// panelkit-icons PROGRAM OUT.png OUT.h   (run at build time; PROGRAM: addressbook, ...)
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "display.h"
#include "headless.h"
#include "program_icons.h"

namespace {

constexpr int kIconSize = 64; // drawn at the top left corner of the screen

// ---- Output ------------------------------------------------------------------------------------
std::vector<std::uint8_t> IconPixels() {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x)
            pixels.push_back(display::headless::PixelAt(x, y));
    return pixels;
}

bool WriteHeader(const std::string& path, std::string_view program,
                 const std::vector<std::uint8_t>& pixels) {
    std::ofstream out(path, std::ios::trunc);
    out << "// " << program << " window icon: colour indices drawn by panelkit-icons at build\n"
        << "// time with the toolkit (its DrawIcon); generated, not edited.\n"
        << "#pragma once\n\n#include <cstdint>\n\nnamespace programicon {\n\n"
        << "constexpr int kSize = " << kIconSize << ";\n"
        << "constexpr std::uint8_t kPixels[kSize * kSize] = {\n";
    for (std::size_t i = 0; i < pixels.size(); ++i)
        out << (i % kIconSize == 0 ? "    " : "") << int{pixels[i]}
            << (i % kIconSize == kIconSize - 1 ? ",\n" : ",");
    out << "};\n\n} // namespace programicon\n";
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: panelkit-icons PROGRAM OUT.png OUT.h\n";
        return 2;
    }
    const std::string_view program = argv[1];
    void (*draw)() = nullptr;
    for (const programicons::Icon& icon : programicons::kIcons)
        if (icon.program == program) draw = icon.draw;
    if (!draw) {
        std::cerr << "panelkit-icons: no icon for " << program << "\n";
        return 2;
    }
    static void (*theDraw)() = draw;
    display::headless::Reset();
    display::RunProgram(program, [] {
        display::EnterGraphicsMode();
        theDraw();
        return 0;
    });
    const std::vector<std::uint8_t> pixels = IconPixels();
    std::string error;
    if (!display::headless::WritePng(argv[2], pixels, kIconSize, kIconSize, error)) {
        std::cerr << "panelkit-icons: " << error << "\n";
        return 1;
    }
    if (!WriteHeader(argv[3], program, pixels)) {
        std::cerr << "panelkit-icons: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
