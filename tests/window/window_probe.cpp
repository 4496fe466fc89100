// window_probe.cpp: a tiny program on the window backend for the window tests: it shows a
// known picture, saves its framebuffer and records every key that PollKey returns.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "display.h"
#include "internal/display_core.h"

namespace {

struct Options {
    std::string framebufferPath;      // raw 640x480 colour indices, written once shown
    std::string keysPath;             // one line per key: its bytes in hex, written as it comes
    std::string readyPath;            // created once the picture is shown and saved
    std::string stopKey = "q";        // the key that ends the program (recorded too)
    std::string title;                // the program's own title, when given
    std::string textModeKey = "t";    // enters the text screen, then saves the framebuffer again
    int timeoutMs = 20000;            // the program ends with status 4 after this long
    bool messageToGoneWindow = false; // sends one while the window is up and after it closed
    std::string fatalKey;             // prints a line of code page 437 bytes, then a fatal error
} options;

constexpr int kStatusTimedOut = 4;

// Colour bands, single-pixel detail and slanted lines: a picture in which a blurred,
// shifted or wrongly scaled window cannot pass for the framebuffer.
void DrawProbePicture() {
    using display::DrawLine;
    using display::SetColour;
    for (int c = 0; c < display::kColourCount; ++c) { // 16 bands, 40 pixels wide
        SetColour(c);
        for (int y = 0; y < 240; ++y)
            DrawLine(static_cast<float>(c * 40), static_cast<float>(y),
                     static_cast<float>(c * 40 + 39), static_cast<float>(y));
    }
    for (int y = 240; y < 320; ++y) // a checkerboard of single pixels in colours 15 and 1
        for (int x = 0; x < 160; ++x) {
            SetColour((x + y) % 2 ? 15 : 1);
            DrawLine(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x),
                     static_cast<float>(y));
        }
    SetColour(14);
    DrawLine(200, 250, 639, 479);
    DrawLine(639, 240, 170, 470);
    SetColour(12);
    DrawLine(0, 479, 639, 0);
    SetColour(10);
    display::PrintAt(25, 3, "window probe\tok");
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Sends a message, over an X connection of its own, to a window that is gone, as SDL can when
// a program ends; the BadWindow error that comes back must not end the program.
bool SendMessageToGoneWindow() {
    ::Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::perror("window_probe: cannot open the X display for the message");
        return false;
    }
    const ::Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(x, gone);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 8;
    XSendEvent(x, gone, False, NoEventMask, &event);
    XSync(x, False); // the error arrives here
    XCloseDisplay(x);
    return true;
}

int RunProbe() {
    if (!options.title.empty()) display::SetProgramTitle(options.title);
    display::EnterGraphicsMode();
    DrawProbePicture();
    display::Beep();
    // Each key is on disk as soon as it comes, so that a test can wait for the keys it sent.
    std::FILE* keys =
        options.keysPath.empty() ? nullptr : std::fopen(options.keysPath.c_str(), "w");
    if (!options.keysPath.empty() && !keys) return 5;
    bool keysWritten = true;
    const auto record = [&](const std::string& key) {
        if (!keys) return;
        for (const char c : key)
            keysWritten =
                std::fprintf(keys, "%02x", static_cast<unsigned char>(c)) > 0 && keysWritten;
        if (display::IsPress(key)) // a press, then its point
            keysWritten = std::fprintf(keys, " %d,%d", display::PressPoint().x,
                                       display::PressPoint().y) > 0 &&
                          keysWritten;
        keysWritten = std::fputc('\n', keys) != EOF && std::fflush(keys) == 0 && keysWritten;
    };
    std::string key = display::PollKey(); // presents the picture
    const bool started = (!options.messageToGoneWindow || SendMessageToGoneWindow()) &&
                         (options.framebufferPath.empty() ||
                          WriteFile(options.framebufferPath, display::detail::TheScreen().pixels,
                                    sizeof display::detail::TheScreen().pixels));
    if (!started) {
        if (keys) std::fclose(keys);
        return 5;
    }
    if (!options.readyPath.empty()) WriteFile(options.readyPath, "ready\n", 6);

    const auto start = std::chrono::steady_clock::now();
    int status = kStatusTimedOut;
    for (;; key = display::PollKey()) {
        if (!key.empty()) record(key);
        if (key == options.stopKey) {
            status = 0;
            break;
        }
        if (!options.fatalKey.empty() && key == options.fatalKey) {
            // Bytes that are no UTF-8 as they stand: e diaeresis (0x89), the smiley (1), Escape.
            display::PrintAt(26, 3, "Zo\x89 \x01\x1b[31m");
            display::FatalError("Bad name zo\x89");
        }
        if (key == options.textModeKey && !options.framebufferPath.empty()) {
            // Back to the text screen: the window shows it, the framebuffer keeps the picture.
            display::EnterTextMode();
            const auto& screen = display::detail::TheScreen();
            if (!WriteFile(options.framebufferPath + ".text", screen.pixels,
                           sizeof screen.pixels)) {
                keysWritten = false;
                break;
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(options.timeoutMs))
            break;
    }
    if (keys && std::fclose(keys) != 0) keysWritten = false;
    return keysWritten ? status : 5;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--framebuffer")
            options.framebufferPath = value;
        else if (name == "--keys-out")
            options.keysPath = value;
        else if (name == "--ready")
            options.readyPath = value;
        else if (name == "--timeout-ms")
            options.timeoutMs = std::stoi(value);
        else if (name == "--title")
            options.title = value;
        else if (name == "--fatal-key")
            options.fatalKey = value;
        else if (name == "--message-to-gone-window")
            options.messageToGoneWindow = value == "yes";
        else {
            std::fprintf(stderr, "window_probe: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    const int status = display::RunProgram("window_probe", RunProbe);
    if (options.messageToGoneWindow && !SendMessageToGoneWindow()) return 6;
    return status;
}
