// headless.cpp: the backend without a window. Keys come from a queue filled in advance;
// when it is empty and the program polls, the run stops (status 3).
#include <panelkit/headless.h>

#include <cstring>
#include <deque>
#include <functional>

#include "internal/display_core.h"

namespace display {

namespace {

// A queued key, or in its place a request to close the window or an action to run.
struct Queued {
    std::string key;
    bool closeRequest = false;
    std::function<void()> action;
};

struct HeadlessState {
    std::deque<Queued> keys;
    bool stopWhenKeysRunOut = true;
    std::string title;                // what a window would be titled
    std::string focusKind, focusText; // the last AnnounceFocus, for tests
};

HeadlessState& State() {
    static HeadlessState state;
    return state;
}

} // namespace

// ---- Backend ---------------------------------------------------------------------------------
namespace backend {

void Open(std::string_view) {}
void Close() {}

std::string NextKey(detail::Screen& screen) {
    screen.changed = false; // nothing to present; keeps the state as a window would
    HeadlessState& state = State();
    if (state.keys.empty()) {
        if (state.stopWhenKeysRunOut) detail::StopProgram(headless::kStatusKeysUsedUp);
        return "";
    }
    Queued next = std::move(state.keys.front());
    state.keys.pop_front();
    if (next.closeRequest) {
        detail::CloseRequested(); // as a window's close box; "" when the program goes on
        return "";
    }
    if (next.action) {
        next.action(); // the world outside the program, between two keys
        return "";
    }
    return std::move(next.key);
}

void Beep() {}
void TextModeEntered(detail::Screen&) {}
void TitleChanged(std::string_view title) {
    State().title = std::string(title);
}

void FocusAnnounced(std::string_view kind, std::string_view text) {
    State().focusKind = std::string(kind);
    State().focusText = std::string(text);
}

} // namespace backend

// ---- Test hooks --------------------------------------------------------------------------------
namespace headless {

void Reset() {
    detail::Screen& s = detail::TheScreen();
    std::memset(s.pixels, 0, sizeof s.pixels);
    s.colour = 15;
    s.cursorRow = 1;
    s.cursorColumn = 1;
    s.graphicsMode = false;
    s.changed = true;
    detail::RunLog& log = detail::TheRunLog();
    log.consoleLines.clear();
    log.events.clear();
    State().keys.clear();
    State().stopWhenKeysRunOut = true;
    State().title.clear();
    detail::ForgetPress();
    State().focusKind.clear();
    State().focusText.clear();
}

std::string ClickKey(int x, int y) {
    return detail::PressText(x, y);
}
void QueueClick(int x, int y) {
    QueueKey(ClickKey(x, y));
}
const std::string& FocusKind() {
    return State().focusKind;
}
const std::string& FocusText() {
    return State().focusText;
}

void QueueKey(std::string key) {
    State().keys.push_back(Queued{std::move(key), false, {}});
}
void QueueCloseRequest() {
    State().keys.push_back(Queued{{}, true, {}});
}
void QueueAction(std::function<void()> action) {
    State().keys.push_back(Queued{{}, false, std::move(action)});
}
const std::string& WindowTitle() {
    return State().title;
}

void QueueKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
        QueueKey(key);
}

std::size_t KeysLeft() {
    return State().keys.size();
}
void SetStopWhenKeysRunOut(bool stop) {
    State().stopWhenKeysRunOut = stop;
}
void SetConsoleEcho(bool echo) {
    detail::TheRunLog().echoConsole = echo;
}

std::uint8_t PixelAt(int x, int y) {
    if (x < 0 || x >= kScreenWidth || y < 0 || y >= kScreenHeight) return 255;
    return detail::TheScreen().pixels[y][x];
}

std::vector<std::uint8_t> Framebuffer() {
    const detail::Screen& s = detail::TheScreen();
    const std::size_t count = std::size_t{kScreenWidth} * kScreenHeight;
    return {&s.pixels[0][0], &s.pixels[0][0] + count};
}

int CurrentColour() {
    return detail::TheScreen().colour;
}
int CursorRow() {
    return detail::TheScreen().cursorRow;
}
int CursorColumn() {
    return detail::TheScreen().cursorColumn;
}
bool InGraphicsMode() {
    return detail::TheScreen().graphicsMode;
}
const std::vector<std::string>& ConsoleLines() {
    return detail::TheRunLog().consoleLines;
}
const std::vector<std::string>& Events() {
    return detail::TheRunLog().events;
}

bool WriteScreenshot(const std::string& path, std::string& error) {
    return WritePng(path, Framebuffer(), kScreenWidth, kScreenHeight, error);
}

} // namespace headless
} // namespace display
