// toolkit_pictures.cpp: the pictures of docs/toolkit.md, drawn by the toolkit on the headless
// backend and cut out of the framebuffer, so that the documentation shows what the code draws.
// panelkit-doc-pictures --write DIR | --check DIR   (targets doc-pictures, docs test)
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "hello.h"

namespace {

// ---- The pictures
// -------------------------------------------------------------------------------- Each draws on a
// cleared graphics screen; the picture is the rectangle x1, y1 to x2, y2. Widgets stand in a small
// window of the programs' colours, as a program would show them.
void Window(float x2, float y2, const std::string& title) {
    float x1 = 0, y1 = 0;
    panelkit::DrawWindow(x1, y1, x2, y2, title, 9, 7, 9, 1, 15);
}

void DrawWindowPicture() {
    float x1 = 0, y1 = 0, x2 = 199, y2 = 79;
    panelkit::DrawWindow(x1, y1, x2, y2, "Window", 9, 7, 9, 1, 15);
    panelkit::DrawLabel(x1 + 6, y1 + 20, 7, "inner rectangle after the call:");
    panelkit::DrawLabel(x1 + 6, y1 + 36, 15, "3, 3 to 196, 76");
}

void DrawButtonsPicture() {
    Window(199, 49, "PushButton");
    panelkit::PushButton(10, 22, 15, 1, "OK", 0);
    panelkit::PushButton(50, 22, 15, 1, "Cancel", 0);
    panelkit::FocusFrame(50, 22, 50 + panelkit::TextWidthPixels("Cancel") + 10, 36, 9, 1, 1);
    panelkit::PushButton(120, 22, 15, 4, "Yes, Quit", 0);
}

void DrawFieldsPicture() {
    Window(199, 69, "TextField");
    std::string blank = " ", name = "Ada Lovelace", longer = "a text wider than its field";
    panelkit::TextField(10, 20, 189, 15, 1, name);
    panelkit::FocusFrame(10, 20, 189, 34, 9, 1, 1);
    panelkit::TextField(10, 43, 90, 15, 1, longer); // a display call shows the head
    panelkit::TextField(100, 43, 189, 15, 1, blank);
}

void DrawCheckBoxesPicture() {
    Window(199, 49, "CheckBox");
    panelkit::CheckBox(10, 25, 15, 8, 1, "0");
    panelkit::DrawLabel(24, 25, 7, "state 0");
    panelkit::CheckBox(100, 25, 15, 8, 1, "1");
    panelkit::DrawLabel(114, 25, 7, "state 1");
}

void DrawOptionsPicture() {
    Window(199, 74, "OptionGroup");
    panelkit::OptionGroup(10, 22, 15, 8, 1, 3, "2");
    panelkit::FocusFrame(10, 22, 18, 22 + 15 * 2 + 8, 9, 1, 1);
    const char* labels[] = {"Option #1", "Option #2: selection 2", "Option #3"};
    for (int i = 0; i < 3; ++i)
        panelkit::DrawLabel(25, 22 + 15 * static_cast<float>(i), 7, labels[i]);
}

void DrawTextPicture() {
    Window(199, 49, "DrawText");
    std::string plain = "plain: flag 0", spaced = "spaced";
    float x = 10, flag = 0;
    panelkit::DrawText(x, 20, 15, plain, flag);
    x = 10, flag = 1;
    panelkit::DrawText(x, 34, 15, spaced, flag);
}

// The example program as it stands just before its button is pressed.
void DrawHelloPicture() {
    std::vector<std::string> keys;
    std::string error;
    display::headless::ParseKeyScript("Ada{Tab}{Space}{Tab}", keys, error);
    display::headless::QueueKeys(keys);
    display::RunProgram("hello", RunHello);
}

struct Picture {
    std::string_view name; // docs/toolkit/NAME.png
    void (*draw)();
    int x1, y1, x2, y2; // the part of the screen kept
    bool ownRun;        // draw runs a whole program itself
};

// clang-format off
constexpr Picture kPictures[] = {
    // name          draw                    x1  y1   x2   y2   ownRun
    {"window",       DrawWindowPicture,       0,  0, 199,  79, false},
    {"push_button",  DrawButtonsPicture,      0,  0, 199,  49, false},
    {"text_field",   DrawFieldsPicture,       0,  0, 199,  69, false},
    {"check_box",    DrawCheckBoxesPicture,   0,  0, 199,  49, false},
    {"option_group", DrawOptionsPicture,      0,  0, 199,  74, false},
    {"draw_text",    DrawTextPicture,         0,  0, 199,  49, false},
    {"hello",        DrawHelloPicture,       20, 20, 300, 110, true},
};
// clang-format on

// ---- Drawing, writing and checking -------------------------------------------------------------
const Picture* current = nullptr;

std::vector<std::uint8_t> Render(const Picture& picture, int& width, int& height) {
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    current = &picture;
    if (picture.ownRun) {
        picture.draw();
    } else {
        display::RunProgram("pictures", [] {
            display::EnterGraphicsMode();
            current->draw();
            return 0;
        });
    }
    width = picture.x2 - picture.x1 + 1;
    height = picture.y2 - picture.y1 + 1;
    std::vector<std::uint8_t> pixels;
    for (int y = picture.y1; y <= picture.y2; ++y)
        for (int x = picture.x1; x <= picture.x2; ++x)
            pixels.push_back(display::headless::PixelAt(x, y));
    return pixels;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "--write" && mode != "--check") {
        std::cerr << "usage: panelkit-doc-pictures --write DIR | --check DIR\n";
        return 2;
    }
    const std::string dir = argv[2];
    int differing = 0;
    for (const Picture& picture : kPictures) {
        int width = 0, height = 0;
        const std::vector<std::uint8_t> pixels = Render(picture, width, height);
        const std::string path = dir + "/" + std::string(picture.name) + ".png";
        std::string error;
        if (mode == "--write") {
            if (!display::headless::WritePng(path, pixels, width, height, error)) {
                std::cerr << error << "\n";
                return 1;
            }
            continue;
        }
        std::vector<std::uint8_t> stored;
        int storedWidth = 0, storedHeight = 0;
        if (!display::headless::ReadPng(path, stored, storedWidth, storedHeight, error) ||
            storedWidth != width || storedHeight != height || stored != pixels) {
            std::cerr << path << " is not what the toolkit draws now" << (error.empty() ? "" : ": ")
                      << error << "\n";
            ++differing;
        }
    }
    if (differing > 0)
        std::cerr << "regenerate (for an intended change): cmake --build <build> --target "
                     "doc-pictures\n";
    return differing > 0 ? 1 : 0;
}
