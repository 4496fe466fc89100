// display.h: the screen and keyboard services under the toolkit and the programs.
// A 640x480 16-colour framebuffer, line drawing, a text cursor, key polling, the bell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace display {

// ---- Screen geometry and palette -------------------------------------------------
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kColourCount = 16;
constexpr int kTextColumns = 80; // text cursor grid in graphics mode, 8x16 cells
constexpr int kTextRows = 30;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

struct Rgb {
    unsigned char r, g, b;
};

// The standard VGA default palette, index = colour number.
// clang-format off
constexpr Rgb kPalette[kColourCount] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255},
};
// clang-format on

// ---- Key codes ---------------------------------------------------------------------
// Ordinary keys arrive as one character; extended keys as character 0 then the scan code.
constexpr char kKeyBackspace = 8;
constexpr char kKeyTab = 9;
constexpr char kKeyEnter = 13;
constexpr char kKeyEscape = 27;
constexpr char kKeySpace = 32;

constexpr char kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
constexpr char kScanHome = 71, kScanEnd = 79, kScanPgUp = 73, kScanPgDn = 81;
constexpr char kScanIns = 82, kScanDel = 83, kScanF1 = 59; // F1..F10 are 59..68

inline std::string ExtendedKey(char scanCode) {
    return std::string{'\0', scanCode};
}

// ---- Pointer presses -----------------------------------------------------------------------
// A press of the primary button (a click in the window, a click or a tap in the page, {Click
// X,Y} in a key script) comes from PollKey as one more extended key: code 0, then kScanPress, a
// scan code that no keyboard key has. A widget that knows nothing of presses ignores it like any
// other extended key, so a program's keyboard behaviour and pictures stay as they were.
constexpr char kScanPress = static_cast<char>(0xF0);

inline std::string PressKey() {
    return ExtendedKey(kScanPress);
}
inline bool IsPress(std::string_view key) {
    return key.size() == 2 && key[0] == '\0' && key[1] == kScanPress;
}

struct Point {
    int x, y; // framebuffer pixels
};

// Where the press that PollKey returned last was.
Point PressPoint();

// The widget that holds the keyboard and got a press outside its own rectangle (x1, y1)-(x2,
// y2), corners included, hands it on and leaves as on Tab when this returns true: the next
// PollKey returns the same press again, for the next widget of the focus cycle, until the widget
// under the point has it. It returns false when this rectangle has declined the same press
// before, after a full turn of the cycle: the press lies on no widget, it is dropped and the
// widget keeps the keyboard; the screen is then put back as it stood when the press came.
bool HandPressOn(float x1, float y1, float x2, float y2);

// ---- The eight operations ----------------------------------------------------------
// PollKey is also where a run can end from outside: when the window is closed, or the
// headless key script is used up, it does not return but unwinds its callers back to
// RunProgram, which returns the run's status. Once raised, that stop is raised again by
// every later PollKey of the run, so a catch (...) cannot keep the program going, and the
// run ends with the stop's status even if the entry swallows it and returns. That is why
// no program polls while it holds a file open: each file is opened, used and closed within
// one operation, so the unwind leaves no descriptor open and no file half written.
void EnterGraphicsMode(); // 640x480 screen, cleared to colour 0
void EnterTextMode();     // back to the text screen, cleared
void ClearScreen();       // fill with colour 0; cursor to row 1, column 1
void SetColour(int c);    // 0..15; anything else is a fatal error
void DrawLine(float x1, float y1, float x2, float y2);    // current colour, off-screen clipped
std::string PollKey();                                    // next waiting key, or "" at once
void Beep();                                              // one short beep
void PrintAt(int row, int column, std::string_view text); // 8x16 cells, Tab stops 9, 17, ...

// ---- The window around the program ---------------------------------------------------
// The program's own title (its main window's); the window is then titled
// "<title> — <program name>". Runs without a window ignore it.
void SetProgramTitle(std::string_view title);

// Asked when the user closes the window. It runs inside PollKey and may draw and poll keys
// itself, e.g. to ask a question over the current screen. It returns true to end the program
// (exit status 0), false to go on: the picture, the colour and the text cursor are then put
// back as they were, and the interrupted PollKey returns "". Without a handler, closing ends
// the program at once. Every run starts without one; runs without a window never ask.
using CloseHandler = bool (*)();
void SetCloseHandler(CloseHandler handler);

// Tells whether the close handler would ask before ending the program now (work not saved
// yet). A page in a browser asks the browser's own question before it is closed or reloaded
// while it says so; the other backends never call it. Every run starts without one.
using CloseQuestionCheck = bool (*)();
void SetCloseQuestionCheck(CloseQuestionCheck check);

// ---- What has the keyboard -------------------------------------------------------------------
// Told by the widget that takes the keyboard, and again when its state changes while it has it:
// its kind ("button", "text field", "check box", "option group", or a program's own, such as
// "list") and its label or text, in code page 437. The page reads it out to screen readers;
// the window and the headless runs show nothing of it.
void AnnounceFocus(std::string_view kind, std::string_view text);

// ---- Program lifetime ----------------------------------------------------------------
// Runs a program's entry point on the linked backend and returns its exit status.
// Every way a program can end (normal return, fatal error, window closed, headless
// script used up) comes back here as a status. The entry is any callable, so that a
// caller (a test) can hand the program its state without globals.
int RunProgram(std::string_view programName, const std::function<int()>& entry);

// The window's icon: size x size colour indices, row by row, shown by the window backend
// (the others keep no window). Given before RunProgram; the pixels must outlive the run.
void SetWindowIcon(const std::uint8_t* pixels, int size);

// The one fatal-error path: the message on a new line, "Hit any key to return to
// system", a key, the text screen, the message on standard error, exit status 1.
[[noreturn]] void FatalError(std::string_view message);

// ---- Conversions ---------------------------------------------------------------------------
// Rounds a single-precision number to the nearest whole number, halves to even.
int RoundHalfEven(float v);

} // namespace display
