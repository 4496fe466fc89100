// display.cpp: the display services on the shared framebuffer, whatever the backend.
// Sections: rounding, screen state, modes and colour, DrawLine, keys and bell,
// PrintAt and the console, the fatal-error path, RunProgram and the window icon.
#include <panelkit/display.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "code_page_437.h"
#include "internal/console_font.h"
#include "internal/display_core.h"

namespace display {

// ---- Rounding ----------------------------------------------------------------------------
int RoundHalfEven(float v) {
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(static_cast<double>(v)));
}

namespace detail {

Screen& TheScreen() {
    static Screen screen{};
    return screen;
}

RunLog& TheRunLog() {
    static RunLog log;
    return log;
}

WindowIcon& TheWindowIcon() {
    static WindowIcon icon;
    return icon;
}

namespace {

// A press on its way round the focus cycle: where it was, whether the next poll returns it
// again, the rectangles of the widgets that handed it on so far, and the picture as it stood
// when the press came, which a press on no widget puts back.
struct PendingPress {
    Point point{0, 0};
    bool again = false;
    std::vector<std::array<int, 4>> declined;
    std::vector<std::uint8_t> picture;
};

struct RunState {
    std::string programName;
    PendingPress press;
    CloseHandler closeHandler = nullptr;
    CloseQuestionCheck closeQuestionCheck = nullptr;
    bool asking = false;        // the close handler is running
    bool endingFatally = false; // a fatal error's prompt is waiting for its key
    bool stopping = false;      // a stop was raised: every later PollKey raises it again
    int stopStatus = 0;
};

RunState& TheRunState() {
    static RunState state;
    return state;
}

} // namespace

void StopProgram(int status) {
    RunState& run = TheRunState();
    run.stopping = true;
    run.stopStatus = status;
    throw ProgramStop{status};
}

void CloseRequested() {
    RunState& run = TheRunState();
    if (run.endingFatally) StopProgram(1);
    if (!run.closeHandler) StopProgram(0);
    if (run.asking) return;
    // The handler draws over the screen; keep it whole to put it back.
    const auto saved = std::make_unique<Screen>(TheScreen());
    run.asking = true;
    bool end = false;
    try {
        end = run.closeHandler();
    } catch (...) {
        run.asking = false;
        throw;
    }
    run.asking = false;
    if (end) StopProgram(0);
    TheScreen() = *saved;
    TheScreen().changed = true;
}

bool CloseWouldAsk() {
    const RunState& run = TheRunState();
    return run.closeHandler && run.closeQuestionCheck && !run.endingFatally &&
           run.closeQuestionCheck();
}

} // namespace detail

using detail::Screen;
using detail::TheScreen;

namespace {

constexpr int kDefaultColour = 15;
constexpr int kFatalTextColour = 7;

void FillScreen(Screen& s, std::uint8_t colour) {
    std::memset(s.pixels, colour, sizeof s.pixels);
    s.changed = true;
}

} // namespace

// ---- Modes and colour ----------------------------------------------------------------------
void EnterGraphicsMode() {
    Screen& s = TheScreen();
    s.graphicsMode = true;
    s.colour = kDefaultColour;
    s.cursorRow = 1;
    s.cursorColumn = 1;
    FillScreen(s, 0);
}

void EnterTextMode() {
    // The graphics picture is kept as it stood (screenshots show it); the backend
    // shows the cleared text screen instead.
    Screen& s = TheScreen();
    s.graphicsMode = false;
    s.cursorRow = 1;
    s.cursorColumn = 1;
    backend::TextModeEntered(s);
}

void ClearScreen() {
    Screen& s = TheScreen();
    FillScreen(s, 0);
    s.cursorRow = 1;
    s.cursorColumn = 1;
}

void SetColour(int c) {
    if (c < 0 || c >= kColourCount) FatalError("Illegal function call");
    TheScreen().colour = c;
}

// ---- DrawLine --------------------------------------------------------------------------------
namespace {

// Coordinates past this are clamped so that the line arithmetic stays in 64 bits; such
// lines lie far off screen anyway.
constexpr std::int64_t kCoordinateLimit = std::int64_t{1} << 28;

bool RoundCoordinate(float v, std::int64_t& out) {
    // Callers pass whole numbers: take those without the library's rounding call, which
    // costs more than drawing a short line.
    if (v > -65536.0f && v < 65536.0f) {
        const auto whole = static_cast<std::int32_t>(v);
        if (static_cast<float>(whole) == v) {
            out = whole;
            return true;
        }
    }
    if (!std::isfinite(v)) return false;
    double r = std::nearbyint(static_cast<double>(v));
    r = std::clamp(r, -static_cast<double>(kCoordinateLimit),
                   static_cast<double>(kCoordinateLimit));
    out = static_cast<std::int64_t>(r);
    return true;
}

// Fills one horizontal run. Kept out of line: inlined, the compiler knows that a run is at
// most one row long and puts a string instruction in place of the faster library fill.
[[gnu::noinline]] void FillRun(std::uint8_t* first, std::uint8_t colour, std::size_t count) {
    std::memset(first, colour, count);
}

bool OnScreen(std::int64_t x, std::int64_t y) {
    return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight;
}

} // namespace

void DrawLine(float x1, float y1, float x2, float y2) {
    std::int64_t ax, ay, bx, by;
    if (!RoundCoordinate(x1, ax) || !RoundCoordinate(y1, ay) || !RoundCoordinate(x2, bx) ||
        !RoundCoordinate(y2, by))
        return;
    Screen& s = TheScreen();
    const auto colour = static_cast<std::uint8_t>(s.colour);
    s.changed = true;

    if (ay == by) { // horizontal: one run of the row
        if (ay < 0 || ay >= kScreenHeight) return;
        const std::int64_t lo = std::max<std::int64_t>(std::min(ax, bx), 0);
        const std::int64_t hi = std::min<std::int64_t>(std::max(ax, bx), kScreenWidth - 1);
        if (lo <= hi) FillRun(&s.pixels[ay][lo], colour, static_cast<std::size_t>(hi - lo + 1));
        return;
    }
    if (ax == bx) { // vertical
        if (ax < 0 || ax >= kScreenWidth) return;
        const std::int64_t lo = std::max<std::int64_t>(std::min(ay, by), 0);
        const std::int64_t hi = std::min<std::int64_t>(std::max(ay, by), kScreenHeight - 1);
        for (std::int64_t y = lo; y <= hi; ++y)
            s.pixels[y][ax] = colour;
        return;
    }

    // General rule: from the end with the smaller x, pixel k lies k steps along the longer
    // axis and floor((4kS + 3L) / 4L) steps along the other, towards the far end.
    if (bx < ax) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const std::int64_t dx = bx - ax; // > 0
    const std::int64_t dy = by - ay;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    const std::int64_t stepY = dy < 0 ? -1 : 1;
    const std::int64_t longer = std::max(dx, ady);
    const std::int64_t shorter = std::min(dx, ady);
    const auto across = [&](std::int64_t k) {
        return (4 * k * shorter + 3 * longer) / (4 * longer);
    };

    std::int64_t kLo = 0, kHi = longer; // only the steps whose long coordinate is on screen
    if (dx >= ady) {
        kLo = std::max(kLo, -ax);
        kHi = std::min(kHi, kScreenWidth - 1 - ax);
        for (std::int64_t k = kLo; k <= kHi; ++k) {
            const std::int64_t x = ax + k, y = ay + stepY * across(k);
            if (OnScreen(x, y)) s.pixels[y][x] = colour;
        }
    } else {
        if (stepY > 0) {
            kLo = std::max(kLo, -ay);
            kHi = std::min(kHi, kScreenHeight - 1 - ay);
        } else {
            kLo = std::max(kLo, ay - (kScreenHeight - 1));
            kHi = std::min(kHi, ay);
        }
        for (std::int64_t k = kLo; k <= kHi; ++k) {
            const std::int64_t y = ay + stepY * k, x = ax + across(k);
            if (OnScreen(x, y)) s.pixels[y][x] = colour;
        }
    }
}

// ---- Keys, presses and bell ---------------------------------------------------------------------
namespace detail {

std::string PressText(int x, int y) {
    return PressKey() + std::to_string(x) + "," + std::to_string(y);
}

void ForgetPress() {
    TheRunState().press = PendingPress{};
}

} // namespace detail

namespace {

// The point of a backend's press text ("x,y" after the press key); false when it holds none.
bool ReadPressText(std::string_view text, Point& point) {
    if (text.size() <= 2 || !IsPress(text.substr(0, 2))) return false;
    const std::string_view rest = text.substr(2);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return false;
    const auto number = [](std::string_view digits, int& out) {
        if (digits.empty() || digits.size() > 6) return false;
        out = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    return number(rest.substr(0, comma), point.x) && number(rest.substr(comma + 1), point.y);
}

} // namespace

std::string PollKey() {
    // A stop that a program caught and went on from is raised again, at once, by each
    // later poll: a catch (...) in a program's loop cannot keep a closed window's program
    // running, nor make the user close it again.
    const detail::RunState& run = detail::TheRunState();
    if (run.stopping) throw detail::ProgramStop{run.stopStatus};
    detail::PendingPress& press = detail::TheRunState().press;
    if (press.again) {
        press.again = false;
        return PressKey();
    }
    std::string key = backend::NextKey(TheScreen());
    if (key.size() > 2 && IsPress(std::string_view(key).substr(0, 2))) {
        Point point{};
        if (!ReadPressText(key, point)) return "";
        const detail::Screen& screen = TheScreen();
        const std::uint8_t* pixels = &screen.pixels[0][0];
        press = detail::PendingPress{
            point, false, {}, std::vector<std::uint8_t>(pixels, pixels + sizeof screen.pixels)};
        return PressKey();
    }
    return key;
}

Point PressPoint() {
    return detail::TheRunState().press.point;
}

bool HandPressOn(float x1, float y1, float x2, float y2) {
    detail::PendingPress& press = detail::TheRunState().press;
    const std::array<int, 4> own{RoundHalfEven(x1), RoundHalfEven(y1), RoundHalfEven(x2),
                                 RoundHalfEven(y2)};
    if (std::find(press.declined.begin(), press.declined.end(), own) != press.declined.end()) {
        // Round the whole cycle: on no widget. The widgets it passed drew themselves as their
        // turns do (a field's long text by its end, the ring on each); the screen goes back to
        // the picture the press came on, so that the press leaves no trace.
        press.declined.clear();
        detail::Screen& screen = TheScreen();
        if (press.picture.size() == sizeof screen.pixels) {
            std::memcpy(&screen.pixels[0][0], press.picture.data(), press.picture.size());
            screen.changed = true;
        }
        press.picture.clear();
        return false;
    }
    press.declined.push_back(own);
    press.again = true;
    return true;
}

void AnnounceFocus(std::string_view kind, std::string_view text) {
    backend::FocusAnnounced(kind, text);
}

void Beep() {
    detail::TheRunLog().events.emplace_back("beep");
    backend::Beep();
}

// ---- PrintAt and the console -------------------------------------------------------------------
namespace {

// Moves the picture up by one text row when the cursor has gone below the last row.
void ScrollIfBelowLastRow(Screen& s) {
    while (s.cursorRow > kTextRows) {
        std::memmove(s.pixels[0], s.pixels[kCellHeight],
                     sizeof s.pixels - kCellHeight * sizeof s.pixels[0]);
        std::memset(s.pixels[kScreenHeight - kCellHeight], 0, kCellHeight * sizeof s.pixels[0]);
        s.cursorRow--;
        s.changed = true;
    }
}

// One 8x16 cell: the glyph in the current colour on colour 0.
void DrawCell(Screen& s, unsigned char ch) {
    ScrollIfBelowLastRow(s);
    const int top = (s.cursorRow - 1) * kCellHeight;
    const int left = (s.cursorColumn - 1) * kCellWidth;
    const auto colour = static_cast<std::uint8_t>(s.colour);
    for (int r = 0; r < kCellHeight; ++r) {
        const unsigned bits = detail::kConsoleFont[ch][r];
        for (int c = 0; c < kCellWidth; ++c)
            s.pixels[top + r][left + c] = (bits & (0x80u >> c)) ? colour : 0;
    }
    s.changed = true;
}

void NewLine(Screen& s) {
    s.cursorRow++;
    s.cursorColumn = 1;
}

void PutCharacter(Screen& s, unsigned char ch) {
    if (s.cursorColumn > kTextColumns) NewLine(s);
    DrawCell(s, ch);
    s.cursorColumn++;
}

// Writes text from the cursor, then moves the cursor to column 1 of the next row.
void WriteFromCursor(Screen& s, std::string_view text) {
    for (const char c : text) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch == static_cast<unsigned char>(kKeyTab)) {
            // Blanks up to the next of columns 9, 17, 25, ...
            do {
                PutCharacter(s, ' ');
            } while ((s.cursorColumn - 1) % 8 != 0 && s.cursorColumn <= kTextColumns);
        } else {
            PutCharacter(s, ch);
        }
    }
    NewLine(s);
}

// Writes one console line and a line feed to standard output or error: as UTF-8 for a
// backend whose console is a terminal (RunLog::terminalUtf8), else as the bytes they are.
void WriteTerminalLine(std::FILE* stream, std::string_view line) {
    if (detail::TheRunLog().terminalUtf8) {
        const std::string utf8 = Utf8FromCp437(line);
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
    } else {
        std::fwrite(line.data(), 1, line.size(), stream);
    }
    std::fputc('\n', stream);
}

} // namespace

void PrintAt(int row, int column, std::string_view text) {
    Screen& s = TheScreen();
    s.cursorRow = std::clamp(row, 1, kTextRows);
    s.cursorColumn = std::clamp(column, 1, kTextColumns);
    WriteFromCursor(s, text);
    detail::RunLog& log = detail::TheRunLog();
    log.consoleLines.emplace_back(text);
    if (log.echoConsole) {
        WriteTerminalLine(stdout, text);
        std::fflush(stdout);
    }
}

// ---- The window around the program --------------------------------------------------------------
void SetProgramTitle(std::string_view title) {
    static constexpr const char* kDash = " \xE2\x80\x94 "; // an em dash in UTF-8, between blanks
    backend::TitleChanged(std::string(title) + kDash + detail::TheRunState().programName);
}

void SetCloseHandler(CloseHandler handler) {
    detail::TheRunState().closeHandler = handler;
}

void SetCloseQuestionCheck(CloseQuestionCheck check) {
    detail::TheRunState().closeQuestionCheck = check;
}

// ---- The fatal-error path -----------------------------------------------------------------------
// ------------------------------------------------------------------------
void FatalError(std::string_view message) {
    static constexpr std::string_view kPrompt = "Hit any key to return to system";
    detail::TheRunState().endingFatally = true;
    Screen& s = TheScreen();
    detail::RunLog& log = detail::TheRunLog();
    s.colour = kFatalTextColour;
    if (s.cursorColumn != 1) NewLine(s);
    for (const std::string_view line : {message, kPrompt}) {
        WriteFromCursor(s, line);
        log.consoleLines.emplace_back(line);
        WriteTerminalLine(stderr, line);
    }
    std::fflush(stderr);
    while (PollKey().empty()) {
    }
    EnterTextMode();
    detail::StopProgram(1);
}

// ---- RunProgram ---------------------------------------------------------------------------------
namespace {

// Memory ran out somewhere in the program: what it had allocated is unwound and freed by now,
// so the fatal path has room for its message. Should even that fail, the run still ends with 1.
int EndOutOfMemory() {
    try {
        FatalError("Out of memory");
    } catch (const detail::ProgramStop& stop) {
        return stop.status;
    } catch (const std::bad_alloc&) {
        EnterTextMode();
    }
    return 1;
}

} // namespace

int RunProgram(std::string_view programName, const std::function<int()>& entry) {
    // A write past a file-size limit then fails with EFBIG, which the programs report as
    // "Disk full" like any full disk, instead of the signal killing them mid-write.
    ::signal(SIGXFSZ, SIG_IGN);
    int status = 0;
    detail::RunState& run = detail::TheRunState();
    run = detail::RunState{};
    run.programName = std::string(programName);
    try {
        backend::Open(programName);
        status = entry();
        EnterTextMode();
    } catch (const detail::ProgramStop& stop) {
        status = stop.status;
    } catch (const std::bad_alloc&) {
        status = EndOutOfMemory();
    }
    // A program that swallowed its stop and returned still ends with the stop's status.
    if (run.stopping) status = run.stopStatus;
    run = detail::RunState{}; // PollKey outside a run (a test's direct call) polls again
    backend::Close();
    return status;
}

void SetWindowIcon(const std::uint8_t* pixels, int size) {
    detail::TheWindowIcon() = detail::WindowIcon{pixels, pixels ? size : 0};
}

} // namespace display
