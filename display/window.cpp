// window.cpp: the SDL2 window backend: shows the framebuffer in one window at a whole-number
// scale, turns SDL's keyboard events and presses into PollKey's key texts and plays the beep.
// Sections: state, the window's libraries, code page 437 text, key mapping, presenting, the
// window's size and frame, presses, events, quiet start, X errors, the beep, backend.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "code_page_437.h"
#include "internal/display_core.h"

namespace display {

namespace {

// ---- State -----------------------------------------------------------------------------------
// Empty polls are answered at once at first, then after a wait on the event queue (which a
// key, a click on the close box or an exposure ends at once), longer when idle for a while.
constexpr int kEmptyPollsBeforeWaiting = 4;
constexpr int kWaitMilliseconds = 10;
constexpr int kEmptyPollsBeforeLongWait = 100; // about a second of nothing
constexpr int kLongWaitMilliseconds = 25;

constexpr int kBeepFrequency = 800; // Hz
constexpr int kBeepMilliseconds = 200;
constexpr int kBeepRampMilliseconds = 5;      // fade in and out, so the tone does not click
constexpr double kBeepAmplitude = 6000.0;     // of 32767
constexpr int kBeepBacklogMilliseconds = 600; // beeps beyond this much queued sound are dropped
constexpr int kDrainMilliseconds = 300;       // how long Close lets a last beep finish

// How long the start waits for a window manager to put its frame around the window.
constexpr Uint32 kFrameWaitMilliseconds = 1000;

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool videoStarted = false;
    bool needPresent = true;     // the window lost its picture (exposed, resized)
    bool closeRequested = false; // the close box was clicked; asked at the end of the poll
    int emptyPolls = 0;
    std::deque<std::string> keys;
    // Sound: opened at the first beep; a failure is remembered and the terminal bell rings.
    bool audioTried = false;
    SDL_AudioDeviceID audio = 0;
    std::vector<std::int16_t> tone;
    int audioBytesPerSecond = 0;
};

Window& TheWindow() {
    static Window w;
    return w;
}

// ---- The window's libraries -------------------------------------------------------------------
// SDL2 and Xlib are opened when the first window is, not when the program starts: a run that
// opens no window (the address book's export, import, query and sync) does not pay for
// loading them and the many libraries under them (sound, Wayland, D-Bus), about ten
// milliseconds a start. The headers still give every type and constant; only the functions
// come through this table.
// clang-format off
#define PANELKIT_SDL_FUNCTIONS(F) \
    F(SDL_CloseAudioDevice) F(SDL_CreateRGBSurfaceWithFormat) F(SDL_CreateRenderer) \
    F(SDL_CreateTexture) F(SDL_CreateWindow) F(SDL_Delay) F(SDL_DestroyRenderer) \
    F(SDL_DestroyTexture) F(SDL_DestroyWindow) F(SDL_FreeSurface) F(SDL_GetCurrentVideoDriver) \
    F(SDL_GetDesktopDisplayMode) F(SDL_GetDisplayUsableBounds) F(SDL_GetError) \
    F(SDL_GetQueuedAudioSize) F(SDL_GetRendererOutputSize) F(SDL_GetTicks) \
    F(SDL_GetWindowBordersSize) F(SDL_GetWindowFlags) F(SDL_GetWindowSize) \
    F(SDL_GetWindowWMInfo) F(SDL_Init) F(SDL_InitSubSystem) F(SDL_LockTexture) \
    F(SDL_OpenAudioDevice) F(SDL_PauseAudioDevice) F(SDL_PollEvent) F(SDL_PumpEvents) \
    F(SDL_QueueAudio) F(SDL_Quit) F(SDL_RenderClear) F(SDL_RenderCopy) F(SDL_RenderPresent) \
    F(SDL_SetError) F(SDL_SetHint) F(SDL_SetRenderDrawColor) F(SDL_SetTextureScaleMode) \
    F(SDL_SetWindowFullscreen) F(SDL_SetWindowIcon) F(SDL_SetWindowMinimumSize) \
    F(SDL_SetWindowPosition) F(SDL_SetWindowSize) F(SDL_SetWindowTitle) F(SDL_StartTextInput) \
    F(SDL_UnlockTexture) F(SDL_WaitEventTimeout)
#define PANELKIT_X11_FUNCTIONS(F) \
    F(XChangeProperty) F(XFlush) F(XFree) F(XGetWindowProperty) F(XInternAtom) \
    F(XSetErrorHandler)
// clang-format on

// The libraries' names as their packages install them (their sonames).
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";
constexpr const char* kX11Library = "libX11.so.6";

struct WindowLibraries {
    // NOLINTNEXTLINE(bugprone-macro-parentheses): name is a declarator here
#define PANELKIT_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    PANELKIT_SDL_FUNCTIONS(PANELKIT_FUNCTION_POINTER)
    PANELKIT_X11_FUNCTIONS(PANELKIT_FUNCTION_POINTER)
#undef PANELKIT_FUNCTION_POINTER
    bool loaded = false;
};

// The table, filled by LoadWindowLibraries before any other use: the window's start and the
// first beep load it first.
WindowLibraries theLibraries;

const WindowLibraries& Lib() {
    return theLibraries;
}

// Opens library once (never closed: SDL keeps threads and handlers of its own); null with
// the reason in error when it cannot be.
void* OpenLibrary(const char* library, std::string& error) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* reason = ::dlerror();
        error = reason ? reason : library;
    }
    return handle;
}

// Sets out to the function name of the library at handle; false, with error, when it lacks it.
template <class Function>
bool Look(void* handle, const char* library, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!out) error = std::string(library) + " has no " + name;
    return out != nullptr;
}

// Fills the table; false with the reason in error. Xlib comes first: its error handler goes
// in before SDL starts (InstallXErrorHandler).
bool LoadWindowLibraries(std::string& error) {
    WindowLibraries& lib = theLibraries;
    if (lib.loaded) return true;
    void* const x11 = OpenLibrary(kX11Library, error);
    void* const sdl = x11 ? OpenLibrary(kSdlLibrary, error) : nullptr;
    bool ok = sdl != nullptr;
#define PANELKIT_LOOK_X11(name) ok = ok && Look(x11, kX11Library, #name, lib.name, error);
#define PANELKIT_LOOK_SDL(name) ok = ok && Look(sdl, kSdlLibrary, #name, lib.name, error);
    PANELKIT_X11_FUNCTIONS(PANELKIT_LOOK_X11)
    PANELKIT_SDL_FUNCTIONS(PANELKIT_LOOK_SDL)
#undef PANELKIT_LOOK_X11
#undef PANELKIT_LOOK_SDL
    lib.loaded = ok;
    return ok;
}

// ---- Code page 437 text ----------------------------------------------------------------------
// The code page 437 code of a typed character, or -1 when the code page lacks it. Only the
// printable ones: the symbols of codes 1-31 and 127 are not typed as such.
int Cp437FromCodePoint(std::uint32_t cp) {
    const int code = Cp437FromCharacter(cp);
    return code >= 0x20 && code != 0x7F ? code : -1;
}

// Splits UTF-8 text into code points; a malformed sequence yields nothing for its bytes.
std::vector<std::uint32_t> DecodeUtf8(const char* text) {
    std::vector<std::uint32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p++;
        int extra = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07u;
        } else {
            continue;
        }
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*p++ & 0x3Fu);
        }
        if (ok) out.push_back(cp);
    }
    return out;
}

// ---- Key mapping -----------------------------------------------------------------------------
// Keys taken from key-down events. Printable characters (Space among them) come only from
// text input, so no key is delivered twice.
struct KeyRow {
    SDL_Keycode sym;
    char code;     // the one character, or the scan code when extended
    bool extended; // true: delivered as code 0 then the scan code
    bool keypad;   // true: only with Num Lock off (with it on, the keypad types digits)
};

// clang-format off
constexpr KeyRow kKeyTable[] = {
    // sym           code            extended keypad
    {SDLK_TAB, kKeyTab, false, false},
    {SDLK_RETURN, kKeyEnter, false, false},
    {SDLK_KP_ENTER, kKeyEnter, false, false},
    {SDLK_BACKSPACE, kKeyBackspace, false, false},
    {SDLK_ESCAPE, kKeyEscape, false, false},
    {SDLK_UP, kScanUp, true, false},
    {SDLK_DOWN, kScanDown, true, false},
    {SDLK_LEFT, kScanLeft, true, false},
    {SDLK_RIGHT, kScanRight, true, false},
    {SDLK_HOME, kScanHome, true, false},
    {SDLK_END, kScanEnd, true, false},
    {SDLK_PAGEUP, kScanPgUp, true, false},
    {SDLK_PAGEDOWN, kScanPgDn, true, false},
    {SDLK_INSERT, kScanIns, true, false},
    {SDLK_DELETE, kScanDel, true, false},
    {SDLK_F1, kScanF1 + 0, true, false},
    {SDLK_F2, kScanF1 + 1, true, false},
    {SDLK_F3, kScanF1 + 2, true, false},
    {SDLK_F4, kScanF1 + 3, true, false},
    {SDLK_F5, kScanF1 + 4, true, false},
    {SDLK_F6, kScanF1 + 5, true, false},
    {SDLK_F7, kScanF1 + 6, true, false},
    {SDLK_F8, kScanF1 + 7, true, false},
    {SDLK_F9, kScanF1 + 8, true, false},
    {SDLK_F10, kScanF1 + 9, true, false},
    {SDLK_KP_8, kScanUp, true, true},
    {SDLK_KP_2, kScanDown, true, true},
    {SDLK_KP_4, kScanLeft, true, true},
    {SDLK_KP_6, kScanRight, true, true},
    {SDLK_KP_7, kScanHome, true, true},
    {SDLK_KP_1, kScanEnd, true, true},
    {SDLK_KP_9, kScanPgUp, true, true},
    {SDLK_KP_3, kScanPgDn, true, true},
    {SDLK_KP_0, kScanIns, true, true},
    {SDLK_KP_PERIOD, kScanDel, true, true},
};
// clang-format on

void ToggleFullscreen(Window& w);

// Key-down events, repeats of a held key included. Alt+Enter and F11 belong to the window:
// they toggle fullscreen and never reach the program.
void QueueKeyDown(Window& w, const SDL_KeyboardEvent& key) {
    const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    const SDL_Keycode sym = key.keysym.sym;
    if (sym == SDLK_F11 || (alt && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER))) {
        if (!key.repeat) ToggleFullscreen(w);
        return;
    }
    const bool numLock = (key.keysym.mod & KMOD_NUM) != 0;
    for (const KeyRow& row : kKeyTable) {
        if (row.sym != key.keysym.sym || (row.keypad && numLock)) continue;
        w.keys.push_back(row.extended ? ExtendedKey(row.code) : std::string(1, row.code));
        return;
    }
}

void QueueTypedText(Window& w, const char* utf8) {
    for (const std::uint32_t cp : DecodeUtf8(utf8)) {
        const int code = Cp437FromCodePoint(cp);
        if (code >= 0) w.keys.emplace_back(1, static_cast<char>(code));
    }
}

// ---- Presenting ------------------------------------------------------------------------------
// The largest whole-number scale at which the 640x480 picture fits the space given.
int FittingScale(int width, int height) {
    return std::max(1, std::min(width / kScreenWidth, height / kScreenHeight));
}

int DesktopScale() {
    SDL_Rect usable;
    if (Lib().SDL_GetDisplayUsableBounds(0, &usable) == 0) return FittingScale(usable.w, usable.h);
    SDL_DisplayMode mode;
    if (Lib().SDL_GetDesktopDisplayMode(0, &mode) == 0) return FittingScale(mode.w, mode.h);
    return 1;
}

// The picture's place in the renderer's output, which counts real pixels (HiDPI).
SDL_Rect PictureRect(Window& w) {
    int outW = kScreenWidth, outH = kScreenHeight;
    Lib().SDL_GetRendererOutputSize(w.renderer, &outW, &outH);
    int scaledW = 0, scaledH = 0;
    const int scale = std::min(outW / kScreenWidth, outH / kScreenHeight);
    if (scale >= 1) {
        scaledW = kScreenWidth * scale;
        scaledH = kScreenHeight * scale;
    } else { // smaller than the picture: keep its shape at least
        scaledW = std::min(outW, outH * kScreenWidth / kScreenHeight);
        scaledH = scaledW * kScreenHeight / kScreenWidth;
    }
    return SDL_Rect{(outW - scaledW) / 2, (outH - scaledH) / 2, scaledW, scaledH};
}

// Converts the colour indices through the palette into the streaming texture and shows it,
// centred on black. On the text screen the window only shows black.
void Present(Window& w, const detail::Screen& screen) {
    Lib().SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    Lib().SDL_RenderClear(w.renderer);
    if (!screen.graphicsMode) {
        Lib().SDL_RenderPresent(w.renderer);
        w.needPresent = false;
        return;
    }
    static const auto kRgb = [] {
        std::vector<std::uint32_t> rgb(256, 0);
        for (int i = 0; i < kColourCount; ++i)
            rgb[i] = 0xFF000000u | (std::uint32_t{kPalette[i].r} << 16) |
                     (std::uint32_t{kPalette[i].g} << 8) | kPalette[i].b;
        return rgb;
    }();
    void* texels = nullptr;
    int pitch = 0;
    if (Lib().SDL_LockTexture(w.texture, nullptr, &texels, &pitch) == 0) {
        for (int y = 0; y < kScreenHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(texels) +
                                                         static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* source = screen.pixels[y];
            for (int x = 0; x < kScreenWidth; ++x)
                row[x] = kRgb[source[x]];
        }
        Lib().SDL_UnlockTexture(w.texture);
    }
    const SDL_Rect target = PictureRect(w);
    Lib().SDL_RenderCopy(w.renderer, w.texture, nullptr, &target);
    Lib().SDL_RenderPresent(w.renderer);
    w.needPresent = false;
}

// The program's icon, through the palette, when it gave one.
void ShowIcon(Window& w) {
    const detail::WindowIcon& icon = detail::TheWindowIcon();
    if (!icon.pixels || icon.size <= 0) return;
    SDL_Surface* surface =
        Lib().SDL_CreateRGBSurfaceWithFormat(0, icon.size, icon.size, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    for (int y = 0; y < icon.size; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                             static_cast<std::ptrdiff_t>(y) * surface->pitch);
        for (int x = 0; x < icon.size; ++x) {
            const Rgb c = kPalette[icon.pixels[y * icon.size + x] % kColourCount];
            row[x] = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        }
    }
    Lib().SDL_SetWindowIcon(w.window, surface);
    Lib().SDL_FreeSurface(surface);
}

// ---- The window's size and frame -------------------------------------------------------------
// True when a window manager runs on the window's X display (it then frames the window).
bool WindowManagerRunning(Window& w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!Lib().SDL_GetWindowWMInfo(w.window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* x = info.info.x11.display;
    const Atom check = Lib().XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        Lib().XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                 &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && count == 1;
    if (data) Lib().XFree(data);
    return found;
}

// Waits a little for the window manager's frame, then shrinks the window to the largest
// scale at which window and frame fit the usable desktop.
void FitWindowWithFrame(Window& w, int scale) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (WindowManagerRunning(w)) {
        const Uint32 start = Lib().SDL_GetTicks();
        while (Lib().SDL_GetTicks() - start < kFrameWaitMilliseconds) {
            Lib().SDL_PumpEvents();
            if (Lib().SDL_GetWindowBordersSize(w.window, &top, &left, &bottom, &right) == 0 &&
                (top | left | bottom | right) != 0)
                break;
            Lib().SDL_Delay(5);
        }
    }
    SDL_Rect usable;
    if (Lib().SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
    const int fitting = FittingScale(usable.w - left - right, usable.h - top - bottom);
    if (fitting < scale) {
        Lib().SDL_SetWindowSize(w.window, kScreenWidth * fitting, kScreenHeight * fitting);
        Lib().SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
}

void ToggleFullscreen(Window& w) {
    const bool fullscreen = (Lib().SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) != 0;
    Lib().SDL_SetWindowFullscreen(w.window, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    w.needPresent = true;
}

// ---- Presses ------------------------------------------------------------------------------------
// A press of the primary button at a window point: through the renderer's output size (real
// pixels, HiDPI) to the picture's place and scale, then to a framebuffer pixel. A press beside
// the picture reaches no widget and is not queued.
void QueuePress(Window& w, double windowX, double windowY) {
    int windowW = 0, windowH = 0, outW = 0, outH = 0;
    Lib().SDL_GetWindowSize(w.window, &windowW, &windowH);
    if (windowW <= 0 || windowH <= 0 ||
        Lib().SDL_GetRendererOutputSize(w.renderer, &outW, &outH) != 0)
        return;
    const SDL_Rect picture = PictureRect(w);
    if (picture.w <= 0 || picture.h <= 0) return;
    const double outX = windowX * outW / windowW, outY = windowY * outH / windowH;
    const auto x = static_cast<int>(std::floor((outX - picture.x) * kScreenWidth / picture.w));
    const auto y = static_cast<int>(std::floor((outY - picture.y) * kScreenHeight / picture.h));
    if (x < 0 || x >= kScreenWidth || y < 0 || y >= kScreenHeight) return;
    w.keys.push_back(detail::PressText(x, y));
}

// The left button's press, and a finger's touch; SDL also makes a mouse press of each touch,
// which is left out so that a tap counts once.
void QueueButtonDown(Window& w, const SDL_MouseButtonEvent& button) {
    if (button.button != SDL_BUTTON_LEFT || button.which == SDL_TOUCH_MOUSEID) return;
    QueuePress(w, button.x + 0.5, button.y + 0.5);
}

void QueueFingerDown(Window& w, const SDL_TouchFingerEvent& finger) {
    int windowW = 0, windowH = 0;
    Lib().SDL_GetWindowSize(w.window, &windowW, &windowH);
    QueuePress(w, static_cast<double>(finger.x) * windowW, static_cast<double>(finger.y) * windowH);
}

// ---- Events ----------------------------------------------------------------------------------
// Turns one event into waiting keys; a click on the close box is noted and answered once
// the events are read.
void HandleEvent(Window& w, const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        w.closeRequested = true;
        break;
    case SDL_KEYDOWN:
        QueueKeyDown(w, e.key);
        break;
    case SDL_TEXTINPUT:
        QueueTypedText(w, e.text.text);
        break;
    case SDL_MOUSEBUTTONDOWN:
        QueueButtonDown(w, e.button);
        break;
    case SDL_FINGERDOWN:
        QueueFingerDown(w, e.tfinger);
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            w.closeRequested = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            w.needPresent = true;
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// ---- Quiet start -------------------------------------------------------------------------------
// A program started with standard input, output or error closed would have the X connection
// take that number, and its console lines would go into the X stream: /dev/null fills them.
void FillClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Runs start() with standard error on /dev/null. The libraries SDL tries print their own
// complaints there (Wayland without XDG_RUNTIME_DIR, ALSA without a sound card); what
// matters comes back through SDL_GetError.
template <class Start> auto WithoutLibraryNoise(Start start) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
    auto result = start();
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return result;
}

// ---- X errors --------------------------------------------------------------------------------
// SDL ends its wait on the event queue with a message that it sends to the window over a
// second X connection. One sent as the program ends can reach the X server after the window
// is gone: the server answers BadWindow, which is read when SDL closes that connection, and
// Xlib's default handler would then end the program with status 1 instead of its own. A
// message to a window that is gone reaches nobody, so that error is dropped; every other one
// goes on to the handler that was there before (Xlib's, which ends the program).
using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);

XErrorHandlerFunction& PreviousXErrorHandler() {
    static XErrorHandlerFunction previous = nullptr;
    return previous;
}

int DropMessagesToGoneWindows(Display* x, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    const XErrorHandlerFunction previous = PreviousXErrorHandler();
    return previous ? previous(x, error) : 0;
}

// Once, before SDL starts: SDL puts its own handler in front of this one, passes the errors
// it does not handle on to it, and gives it back before it closes its connections.
void InstallXErrorHandler() {
    static const bool installed = [] {
        PreviousXErrorHandler() = Lib().XSetErrorHandler(DropMessagesToGoneWindows);
        return true;
    }();
    static_cast<void>(installed);
}

// ---- The beep --------------------------------------------------------------------------------
void OpenAudio(Window& w) {
    w.audioTried = true;
    std::string missing;
    if (!LoadWindowLibraries(missing)) return;
    if (WithoutLibraryNoise([] { return Lib().SDL_InitSubSystem(SDL_INIT_AUDIO); }) != 0) return;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioSpec have{};
    w.audio =
        WithoutLibraryNoise([&] { return Lib().SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); });
    if (w.audio == 0) return;
    // A square wave, faded in and out over a few milliseconds.
    const int rate = want.freq;
    const int samples = rate * kBeepMilliseconds / 1000;
    const int ramp = rate * kBeepRampMilliseconds / 1000;
    w.tone.resize(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const bool high = (2 * i * kBeepFrequency / rate) % 2 == 0;
        const double fade = std::min(
            {1.0, static_cast<double>(i) / ramp, static_cast<double>(samples - 1 - i) / ramp});
        w.tone[i] = static_cast<std::int16_t>((high ? 1 : -1) * kBeepAmplitude * fade);
    }
    w.audioBytesPerSecond = rate * static_cast<int>(sizeof(std::int16_t));
    Lib().SDL_PauseAudioDevice(w.audio, 0);
}

// Only into a terminal: a bell character in a log or a pipe rings nothing.
void RingTerminalBell() {
    if (!isatty(STDERR_FILENO)) return;
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

} // namespace

// ---- Backend ---------------------------------------------------------------------------------
namespace backend {

void Open(std::string_view programName) {
    FillClosedStandardDescriptors();
    Window& w = TheWindow();
    w = Window{};
    detail::TheRunLog().terminalUtf8 = true; // the console is the terminal started from
    const std::string title(programName);
    const auto failFor = [&](const char* what, const char* why) {
        std::fprintf(stderr,
                     "%s: no display can be opened (%s: %s).\n"
                     "To run it without a display, use panelkit-replay (panelkit-replay --help).\n",
                     title.c_str(), what, why);
        detail::StopProgram(1);
    };
    std::string missing;
    if (!LoadWindowLibraries(missing)) failFor("libraries", missing.c_str());
    const auto fail = [&](const char* what) { failFor(what, Lib().SDL_GetError()); };
    // Ctrl-C and SIGTERM keep their usual effect (the program ends at once, status 130 or
    // 143) instead of SDL turning them into a click on the close box.
    Lib().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's class (WM_CLASS) is what the program's desktop entry names as its
    // StartupWMClass, whatever the executable is called. This SDL takes it from the
    // environment only (a class the user set there is kept).
    const std::string windowClass = "panelkit-" + title;
    ::setenv("SDL_VIDEO_X11_WMCLASS", windowClass.c_str(), 0);
    InstallXErrorHandler();
    if (WithoutLibraryNoise([] { return Lib().SDL_Init(SDL_INIT_VIDEO); }) != 0) fail("video");
    w.videoStarted = true;
    // When no real display answers, SDL falls back to drivers that draw nowhere.
    const char* driver = Lib().SDL_GetCurrentVideoDriver();
    for (const char* nowhere : {"offscreen", "dummy"})
        if (driver && std::strcmp(driver, nowhere) == 0) {
            Lib().SDL_SetError("only SDL's %s video driver started", nowhere);
            fail("video");
        }
    const int scale = DesktopScale();
    w.window = Lib().SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      kScreenWidth * scale, kScreenHeight * scale,
                                      SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE);
    if (!w.window) fail("window");
    // Never smaller than the picture at scale 1: below that it would be shrunk past reading.
    Lib().SDL_SetWindowMinimumSize(w.window, kScreenWidth, kScreenHeight);
    ShowIcon(w);
    FitWindowWithFrame(w, scale);
    // A 640x480 picture that changes only between key presses needs no graphics card: the
    // software renderer puts it on the window's own surface. That spares loading a GPU
    // driver (slow to start, threads of its own) and SDL's trial of one for the surface.
    Lib().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    w.renderer = Lib().SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (!w.renderer) fail("renderer");
    w.texture = Lib().SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, kScreenWidth, kScreenHeight);
    if (!w.texture) fail("texture");
    Lib().SDL_SetTextureScaleMode(w.texture, SDL_ScaleModeNearest);
    Lib().SDL_StartTextInput();
    Present(w, detail::TheScreen());
}

void Close() {
    Window& w = TheWindow();
    if (w.audio != 0) {
        // Let a beep given just before the end finish.
        for (int waited = 0;
             Lib().SDL_GetQueuedAudioSize(w.audio) > 0 && waited < kDrainMilliseconds; waited += 10)
            Lib().SDL_Delay(10);
        Lib().SDL_CloseAudioDevice(w.audio);
    }
    if (w.texture) Lib().SDL_DestroyTexture(w.texture);
    if (w.renderer) Lib().SDL_DestroyRenderer(w.renderer);
    if (w.window) Lib().SDL_DestroyWindow(w.window);
    if (w.videoStarted || w.audioTried) Lib().SDL_Quit();
    w = Window{};
}

std::string NextKey(detail::Screen& screen) {
    Window& w = TheWindow();
    if (screen.changed || w.needPresent) {
        screen.changed = false;
        Present(w, screen);
    }
    if (w.keys.empty()) {
        SDL_Event e;
        w.emptyPolls = std::min(w.emptyPolls + 1, kEmptyPollsBeforeLongWait + 1);
        if (w.emptyPolls <= kEmptyPollsBeforeWaiting) {
            while (Lib().SDL_PollEvent(&e))
                HandleEvent(w, e);
        } else if (Lib().SDL_WaitEventTimeout(&e, w.emptyPolls > kEmptyPollsBeforeLongWait
                                                      ? kLongWaitMilliseconds
                                                      : kWaitMilliseconds)) {
            // Nothing typed for a while: sleep on the event queue rather than spin.
            HandleEvent(w, e);
            while (Lib().SDL_PollEvent(&e))
                HandleEvent(w, e);
        }
        if (w.closeRequested) {
            // Keys typed before the click belong to the screen under the question.
            w.closeRequested = false;
            std::deque<std::string> typedBefore = std::move(w.keys);
            w.keys.clear();
            detail::CloseRequested();
            typedBefore.insert(typedBefore.end(), w.keys.begin(), w.keys.end());
            w.keys = std::move(typedBefore);
            w.needPresent = true;
            return "";
        }
        if (w.needPresent) Present(w, screen);
    }
    if (w.keys.empty()) return "";
    w.emptyPolls = 0;
    std::string key = std::move(w.keys.front());
    w.keys.pop_front();
    return key;
}

void Beep() {
    Window& w = TheWindow();
    if (!w.audioTried) OpenAudio(w);
    if (w.audio == 0) {
        RingTerminalBell();
        return;
    }
    const Uint32 backlog =
        static_cast<Uint32>(w.audioBytesPerSecond) * kBeepBacklogMilliseconds / 1000;
    if (Lib().SDL_GetQueuedAudioSize(w.audio) > backlog) return;
    Lib().SDL_QueueAudio(w.audio, w.tone.data(),
                         static_cast<Uint32>(w.tone.size() * sizeof(std::int16_t)));
}

void TextModeEntered(detail::Screen& screen) {
    // The window shows the cleared text screen; the framebuffer keeps the picture.
    Window& w = TheWindow();
    if (w.renderer) Present(w, screen);
}

void TitleChanged(std::string_view title) {
    Window& w = TheWindow();
    if (!w.window) return;
    const std::string text(title);
    Lib().SDL_SetWindowTitle(w.window, text.c_str());
    // In the C locale SDL cannot convert a title beyond ASCII for X11 and keeps the old one:
    // set both names as UTF-8 text directly.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!Lib().SDL_GetWindowWMInfo(w.window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* x = info.info.x11.display;
    const Atom utf8 = Lib().XInternAtom(x, "UTF8_STRING", False);
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"})
        Lib().XChangeProperty(x, info.info.x11.window, Lib().XInternAtom(x, name, False), utf8, 8,
                              PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()));
    Lib().XFlush(x);
}

// The window has nothing to show of it; screen readers get it in the page.
void FocusAnnounced(std::string_view, std::string_view) {}

} // namespace backend
} // namespace display
