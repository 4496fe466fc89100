// sample_program.cpp: a tiny program for testing panelkit-replay before the real programs
// exist: a known picture, then each key either acts (q ends, f fails, b beeps, c clears,
// w writes a file) or is written to the console as its codes.
#include <cstdio>
#include <string>

#include <panelkit/display.h>

namespace replaysample {

void DrawSamplePicture() {
    display::SetColour(4);
    for (int y = 100; y < 110; ++y)
        display::DrawLine(20, static_cast<float>(y), 59, static_cast<float>(y));
    display::SetColour(15);
    display::DrawLine(0, 0, 639, 479);
    display::SetColour(14);
    display::PrintAt(2, 1, "sample\tready");
}

int RunSample() {
    display::EnterGraphicsMode();
    DrawSamplePicture();
    for (;;) {
        const std::string key = display::PollKey();
        if (key.empty()) continue;
        if (key == "q") return 0;
        if (key == "f") display::FatalError("Disk full");
        if (key == "b") {
            display::Beep();
        } else if (key == "c") {
            display::ClearScreen();
        } else if (key == "w") {
            if (std::FILE* f = std::fopen("sample_output.txt", "wb")) {
                std::fputs("written\n", f);
                std::fclose(f);
            }
        } else {
            std::string line = "key";
            for (const char c : key)
                line += " " + std::to_string(static_cast<unsigned char>(c));
            display::PrintAt(20, 1, line);
        }
    }
}

} // namespace replaysample
