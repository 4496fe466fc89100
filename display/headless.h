// headless.h: test and replay hooks of the headless backend: scripted keys, the
// framebuffer, the console and event logs, indexed PNG files. Programs never include it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <panelkit/display.h>

namespace display::headless {

// ---- Run state ---------------------------------------------------------------------------
void Reset();                   // black text-mode screen, no keys, empty logs
void QueueKey(std::string key); // one key as PollKey returns it
void QueueKeys(const std::vector<std::string>& keys);
// A click on a window's close box, in the queue's order: the program's close handler is
// asked (display::SetCloseHandler), and the PollKey it interrupts returns "".
void QueueCloseRequest();
// Something that happens outside the program between two keys (another process writing a
// file): run in the queue's order by the PollKey it stands for, which then returns "".
void QueueAction(std::function<void()> action);
// A press of the primary button at (x, y) in framebuffer pixels: ClickKey is its entry in a key
// list (what a key script's {Click X,Y} gives), which QueueKey takes as the press.
std::string ClickKey(int x, int y);
void QueueClick(int x, int y);
std::size_t KeysLeft();
// true (default): polling with no key left ends the run with status 3.
// false: PollKey returns "" as on a real keyboard with nothing typed.
void SetStopWhenKeysRunOut(bool stop);
void SetConsoleEcho(bool echo); // PrintAt lines also to standard output (default on)

constexpr int kStatusKeysUsedUp = 3;

// ---- Reading the display ---------------------------------------------------------------------
std::uint8_t PixelAt(int x, int y);      // colour index; 255 off screen
std::vector<std::uint8_t> Framebuffer(); // 640*480 indices, row by row
int CurrentColour();
int CursorRow();
int CursorColumn();
bool InGraphicsMode();
const std::string& WindowTitle(); // what SetProgramTitle made of it, "" before
const std::vector<std::string>& ConsoleLines();
const std::vector<std::string>& Events();
// What the last AnnounceFocus said (nothing of it reaches the screen or the logs); "" before.
const std::string& FocusKind();
const std::string& FocusText();

// ---- Indexed PNG files -------------------------------------------------------------------------
// 8-bit colour type 3 with the 16-entry VGA palette: pixel value = colour index.
bool WritePng(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
              int height, std::string& error);
bool WriteScreenshot(const std::string& path, std::string& error);
// Reads an 8-bit indexed PNG's indices (palette ignored).
bool ReadPng(const std::string& path, std::vector<std::uint8_t>& pixels, int& width, int& height,
             std::string& error);

// ---- Key scripts --------------------------------------------------------------------------------
// Every character but '{' is the key with that code (CR and LF are ignored); "{{" is '{';
// {Tab} {Enter} {Bksp} {Esc} {Space}, {Up} {Down} {Left} {Right} {Home} {End} {PgUp}
// {PgDn} {Ins} {Del} {F1}..{F10} (extended keys), {#N} the key with code N (0..255),
// {Click X,Y} a press of the primary button at framebuffer pixel (X, Y), 0..639 and 0..479.
// Names are case-insensitive. On a malformed script, returns false and an error naming
// the 1-based position of the offending '{'.
bool ParseKeyScript(std::string_view script, std::vector<std::string>& keys, std::string& error);

} // namespace display::headless
