// display_core.h: the state behind display.h, shared by the core and the backends.
// Programs never include this; the backends and headless.h's implementation do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display.h"

namespace display::detail {

// ---- The screen state ------------------------------------------------------------------
struct Screen {
    std::uint8_t pixels[kScreenHeight][kScreenWidth]; // colour index per pixel
    int colour = 0;                                   // current colour
    int cursorRow = 1, cursorColumn = 1;              // text cursor, counted from 1
    bool graphicsMode = false;                        // false: the text screen is shown
    bool changed = true;                              // picture changed since last present
};

Screen& TheScreen();

// What the run has written to the console and the events it has seen, in order.
struct RunLog {
    std::vector<std::string> consoleLines; // PrintAt lines and fatal-error lines
    std::vector<std::string> events;       // "beep" for each Beep
    bool echoConsole = true;               // also write PrintAt lines to standard output
    // The copies on standard output and error as UTF-8 (the window backend: they go to the
    // terminal it was started from); false keeps them as the program's code page 437 bytes.
    bool terminalUtf8 = false;
};

RunLog& TheRunLog();

// The icon SetWindowIcon gave, for the window backend; no pixels when none was given.
struct WindowIcon {
    const std::uint8_t* pixels = nullptr;
    int size = 0;
};

WindowIcon& TheWindowIcon();

// ---- Pointer presses ----------------------------------------------------------------------
// How a backend hands a press to the core: the press key followed by the point as text, "x,y".
// PollKey turns it into PressKey() and keeps the point for PressPoint.
std::string PressText(int x, int y);
void ForgetPress(); // no press pending or remembered (the headless Reset)

// ---- Ending a run ------------------------------------------------------------------------
// Thrown to unwind a program back to RunProgram, which turns it into the exit status.
// It never leaves the display library: RunProgram catches it.
struct ProgramStop {
    int status;
};

[[noreturn]] void StopProgram(int status);

// The user asked to close the window: asks the program's close handler (see
// SetCloseHandler), which may end the run; returns when the program goes on. A request
// while the handler is already asking is ignored; one during a fatal error's prompt ends
// the run with that error's status 1.
void CloseRequested();

// True when a close request now would ask the program's question (SetCloseQuestionCheck).
bool CloseWouldAsk();

} // namespace display::detail

// ---- What each backend provides (picked by linking one backend library) -------------------
namespace display::backend {

void Open(std::string_view programName); // before the program's entry point runs
void Close();                            // after it has ended, however it ended
// The next waiting key ("" when none); presents the frame first when it changed.
// May end the run with detail::StopProgram (window closed, headless script used up).
std::string NextKey(detail::Screen& screen);
void Beep();
void TextModeEntered(detail::Screen& screen); // the text screen is shown again
void TitleChanged(std::string_view title);    // the window's full title, when it has one
void FocusAnnounced(std::string_view kind, std::string_view text); // see AnnounceFocus

} // namespace display::backend
