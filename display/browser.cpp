// browser.cpp: the browser backend (Emscripten): paints the framebuffer into the page's canvas
// through the VGA palette, takes the keys the page queued and sleeps in the browser while none
// waits. Sections: the page's imports, state, presenting, backend, the C library's calls.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/display_core.h"

// ---- The page's imports -------------------------------------------------------------------------
// Implemented in display/browser/library.js, which hands each call to the page (page.js).
// panelkit_wait_for_key and panelkit_sync_files sleep: the program's stack is unwound
// (Asyncify), the browser runs, and the program resumes where it was.
extern "C" {
void panelkit_paint(const std::uint32_t* rgba);           // 640x480 pixels, R G B A bytes
int panelkit_take_key(unsigned char* key);                // its length (up to 16), 0: none queued
void panelkit_wait_for_key(int milliseconds);             // until a key is queued or time is up
void panelkit_console_line(const char* text, int length); // code page 437 bytes
void panelkit_beep();
void panelkit_focus(const char* kind, int kindLength, const char* text, int textLength);
int panelkit_sync_files(); // the working directory into IndexedDB: 0, or a kSync... failure
void panelkit_close_question(int asks); // 1 while closing would ask the program's question
int panelkit_program_busy();            // 0, or a kBusy... when another tab runs the program
}

namespace display {

namespace {

// ---- State --------------------------------------------------------------------------------------
// Empty polls yield to the browser at once at first, then wait a little, and after about a
// second of nothing wait longer; a key ends any wait at once.
constexpr int kEmptyPollsBeforeWaiting = 4;
constexpr int kWaitMilliseconds = 10;
constexpr int kEmptyPollsBeforeLongWait = 100; // about a second of nothing
constexpr int kLongWaitMilliseconds = 250;

constexpr int kLongestKey = 16; // what panelkit_take_key may copy

// What panelkit_sync_files reports besides 0.
constexpr int kSyncStorageFull = 1;

// What panelkit_program_busy reports besides 0 when another tab of this browser runs the
// program: 1 for a program that locks its file and says itself that it is busy when the lock
// is refused, kBusyAtStart for any other, refused at its start.
constexpr int kBusyAtStart = 2;

struct Page {
    int emptyPolls = 0;
    std::size_t consoleLinesSent = 0;
    std::uint32_t rgba[kScreenHeight * kScreenWidth];
};

Page& ThePage() {
    static Page page;
    return page;
}

// ---- Presenting ---------------------------------------------------------------------------------
// The palette as the canvas takes it: bytes R, G, B, A in memory order (little-endian words).
constexpr std::uint32_t CanvasColour(const Rgb& c) {
    return 0xFF000000u | (std::uint32_t{c.b} << 16) | (std::uint32_t{c.g} << 8) | c.r;
}

struct CanvasPalette {
    std::uint32_t colour[256]; // by colour index; indices past 15 never occur
};

constexpr CanvasPalette MakeCanvasPalette() {
    CanvasPalette p{};
    for (int i = 0; i < kColourCount; ++i)
        p.colour[i] = CanvasColour(kPalette[i]);
    return p;
}

void Paint(Page& page, const detail::Screen& screen) {
    static constexpr CanvasPalette kCanvasPalette = MakeCanvasPalette();
    std::uint32_t* out = page.rgba;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            *out++ = kCanvasPalette.colour[screen.pixels[y][x]];
    panelkit_paint(page.rgba);
}

// Console lines written since the last call go to the page's console panel.
void SendConsoleLines(Page& page) {
    const auto& lines = detail::TheRunLog().consoleLines;
    for (; page.consoleLinesSent < lines.size(); ++page.consoleLinesSent) {
        const std::string& line = lines[page.consoleLinesSent];
        panelkit_console_line(line.data(), static_cast<int>(line.size()));
    }
}

} // namespace

// ---- Backend ------------------------------------------------------------------------------------
namespace backend {

void Open(std::string_view programName) {
    Page& page = ThePage();
    page.emptyPolls = 0;
    page.consoleLinesSent = detail::TheRunLog().consoleLines.size();
    // Standard output is the browser's developer console; the page has its own panel.
    detail::TheRunLog().echoConsole = false;
    detail::TheRunLog().terminalUtf8 = true; // the fatal lines on standard error, as UTF-8
    panelkit_close_question(0);
    if (panelkit_program_busy() == kBusyAtStart)
        FatalError(std::string(programName) + " is already running in another tab");
}

void Close() {
    SendConsoleLines(ThePage());
    panelkit_close_question(0);
}

std::string NextKey(detail::Screen& screen) {
    Page& page = ThePage();
    SendConsoleLines(page);
    if (screen.changed) {
        screen.changed = false;
        Paint(page, screen);
    }
    // Before every poll the page learns whether leaving it now would lose work.
    panelkit_close_question(detail::CloseWouldAsk() ? 1 : 0);
    // A key is one or two bytes; a press is the press key followed by its point, "x,y".
    unsigned char key[kLongestKey];
    int length = panelkit_take_key(key);
    if (length == 0) {
        page.emptyPolls = std::min(page.emptyPolls + 1, kEmptyPollsBeforeLongWait + 1);
        const int wait = page.emptyPolls <= kEmptyPollsBeforeWaiting    ? 0
                         : page.emptyPolls <= kEmptyPollsBeforeLongWait ? kWaitMilliseconds
                                                                        : kLongWaitMilliseconds;
        panelkit_wait_for_key(wait);
        length = panelkit_take_key(key);
    }
    if (length == 0) return "";
    page.emptyPolls = 0;
    return std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(length));
}

void Beep() {
    panelkit_beep();
}

void TextModeEntered(detail::Screen& screen) {
    // The text screen is shown cleared: nothing of the graphics picture stays on the canvas.
    std::fill(&screen.pixels[0][0], &screen.pixels[0][0] + kScreenWidth * kScreenHeight, 0);
    screen.changed = false;
    Paint(ThePage(), screen);
}

// The page carries its own title.
void TitleChanged(std::string_view) {}

// The page reads out which widget has the keyboard, and focuses its text input for a field.
void FocusAnnounced(std::string_view kind, std::string_view text) {
    panelkit_focus(kind.data(), static_cast<int>(kind.size()), text.data(),
                   static_cast<int>(text.size()));
}

} // namespace backend
} // namespace display

// ---- The C library's calls that the browser answers differently ---------------------------------
// fsync: the working directory lives in memory and is kept in IndexedDB, so a file is durable
// once the directory's copy there is stored; fsync waits for that.
extern "C" int fsync(int fd) {
    if (fcntl(fd, F_GETFD) < 0) return -1; // errno EBADF
    const int failure = panelkit_sync_files();
    if (failure == 0) return 0;
    errno = failure == display::kSyncStorageFull ? ENOSPC : EIO;
    return -1;
}

// flock (linked with --wrap=flock, in place of the C library's, which always succeeds): the
// page holds the program's lock (a Web Lock) for the whole run, which stands for every file
// lock of the directory; in a tab that could not take it every lock is refused, as another
// process's flock would refuse it.
extern "C" int __wrap_flock(int fd, int operation) {
    if (fcntl(fd, F_GETFD) < 0) return -1; // errno EBADF
    if ((operation & LOCK_UN) == 0 && panelkit_program_busy() != 0) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return 0;
}

// getrandom and getgrouplist are missing from Emscripten's C library. The browser's
// crypto.getRandomValues (behind getentropy) is the random source.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned /*flags*/) {
    constexpr std::size_t kLongestEntropy = 256; // getentropy's limit per call
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t done = 0; done < length; done += kLongestEntropy) {
        if (getentropy(out + done, std::min(kLongestEntropy, length - done)) != 0) return -1;
    }
    return static_cast<ssize_t>(length);
}

// The page's file system has one user in one group: the user's own group is the only one.
extern "C" int getgrouplist(const char* /*user*/, gid_t group, gid_t* groups, int* count) {
    const bool room = *count >= 1;
    if (room) groups[0] = group;
    *count = 1;
    return room ? 1 : -1;
}
