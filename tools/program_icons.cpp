// program_icons.cpp: draws each program's icon with the toolkit on the headless backend and
// writes it as an indexed PNG and as a header of colour indices for the window's icon.
// panelkit-icons PROGRAM OUT.png OUT.h   (run at build time; PROGRAM: addressbook, ...)
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "display.h"
#include "headless.h"
#include "panelkit.h"

namespace {

constexpr int kIconSize = 64; // drawn at the top left corner of the screen
constexpr const panelkit::FormColours& kColours = panelkit::kFormColours;

// ---- The pictures ------------------------------------------------------------------------------
// Each is a small window of the programs' own colours (frame 9, 7, 9, body 1) holding the
// widgets that say what the program is for.
void DrawIconWindow() {
    panelkit::Rect window{0, 0, kIconSize - 1, kIconSize - 1};
    panelkit::DrawWindow(window, "", kColours.window);
}

// The address book: a sunken list of three names, the middle one under the selection bar.
void DrawAddressBookIcon() {
    DrawIconWindow();
    constexpr float x1 = 5, y1 = 18, x2 = 58, y2 = 58;
    display::SetColour(1);
    for (float y = y1; y <= y2; ++y)
        display::DrawLine(x1, y, x2, y);
    display::SetColour(8); // the sunken frame: dark top and left, light bottom and right
    display::DrawLine(x1, y1, x2, y1);
    display::DrawLine(x1, y1, x1, y2);
    display::SetColour(7);
    display::DrawLine(x1, y2, x2, y2);
    display::DrawLine(x2, y1, x2, y2);
    display::SetColour(9);
    for (float y = y1 + 15; y <= y1 + 26; ++y)
        display::DrawLine(x1 + 2, y, x2 - 2, y);
    const char* names[] = {"Ann", "Bob", "Cy"};
    for (int row = 0; row < 3; ++row)
        panelkit::DrawLabel(x1 + 4, y1 + 4 + 13 * static_cast<float>(row), 15, names[row]);
}

// The applet page generator: a field naming the applet, and an "HTML" button.
void DrawAppletPageIcon() {
    DrawIconWindow();
    std::string tag = "Applet";
    panelkit::TextField(5, 20, 58, kColours.text, kColours.face, tag);
    panelkit::PushButton(5, 41, kColours.text, kColours.face, "HTML", 0);
}

// The demonstration: a ticked check box, two options with the first selected, a button.
void DrawWidgetDemoIcon() {
    DrawIconWindow();
    panelkit::CheckBox(6, 21, kColours.mark, kColours.shade, kColours.fill, "1");
    panelkit::OptionGroup(6, 34, kColours.mark, kColours.shade, kColours.fill, 2, "1");
    panelkit::PushButton(22, 41, kColours.text, kColours.face, "OK", 0);
}

struct Icon {
    std::string_view program;
    void (*draw)();
};

constexpr Icon kIcons[] = {
    {"addressbook", DrawAddressBookIcon},
    {"appletpage", DrawAppletPageIcon},
    {"widgetdemo", DrawWidgetDemoIcon},
};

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
        << "// time with the toolkit (see tools/program_icons.cpp); generated, not edited.\n"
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
    for (const Icon& icon : kIcons)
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
