// console_tests.cpp: PrintAt (cells, Tab stops, cursor rows, console lines), SetColour's
// range, and the fatal-error path (lines, prompt, one key, text screen, status 1).
// Sections: PrintAt cells and colour, Tab stops, cursor rows, the console, SetColour, the
// fatal-error path.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "internal/console_font.h"
#include "internal/display_core.h"
#include "run_headless.h"

namespace {

constexpr std::uint8_t kBackground = 5;
constexpr const char* kPrompt = "Hit any key to return to system";

void StartScreen() {
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    display::EnterGraphicsMode();
    std::memset(display::detail::TheScreen().pixels, kBackground,
                sizeof display::detail::TheScreen().pixels);
}

// A cell shows ch: its glyph's set bits in colour, the rest in colour 0.
::testing::AssertionResult CellShows(int row, int column, unsigned char ch, int colour) {
    const int top = (row - 1) * 16, left = (column - 1) * 8;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 8; ++c) {
            const bool set = display::detail::kConsoleFont[ch][r] & (0x80 >> c);
            const int want = set ? colour : 0;
            const int got = display::headless::PixelAt(left + c, top + r);
            if (got != want)
                return ::testing::AssertionFailure()
                       << "cell row " << row << " column " << column << " should show code "
                       << int(ch) << " in colour " << colour << ": pixel (" << left + c << ", "
                       << top + r << ") is " << got;
        }
    return ::testing::AssertionSuccess();
}

// Pixels outside the cells [firstColumn, lastColumn] of row are still the background.
int TouchedOutside(int row, int firstColumn, int lastColumn) {
    int touched = 0;
    for (int y = 0; y < display::kScreenHeight; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x) {
            const int r = y / 16 + 1, c = x / 8 + 1;
            const bool inside = r == row && c >= firstColumn && c <= lastColumn;
            if (!inside && display::headless::PixelAt(x, y) != kBackground) ++touched;
        }
    return touched;
}

// ---- PrintAt cells and colour --------------------------------------------------------------
TEST(PrintAt, DrawsEachCharacterInItsCellInTheCurrentColourOnColour0) {
    StartScreen();
    display::SetColour(14);
    display::PrintAt(2, 3, "A g\x82");
    EXPECT_TRUE(CellShows(2, 3, 'A', 14));
    EXPECT_TRUE(CellShows(2, 4, ' ', 14)); // a blank clears its cell to colour 0
    EXPECT_TRUE(CellShows(2, 5, 'g', 14));
    EXPECT_TRUE(CellShows(2, 6, 0x82, 14));
    EXPECT_EQ(TouchedOutside(2, 3, 6), 0);
}

TEST(PrintAt, LastCellOfTheScreen) {
    StartScreen();
    display::SetColour(1);
    display::PrintAt(30, 80, "Z");
    EXPECT_TRUE(CellShows(30, 80, 'Z', 1));
    EXPECT_EQ(TouchedOutside(30, 80, 80), 0);
}

// ---- Tab stops -------------------------------------------------------------------------------
struct TabCase {
    int column;       // where PrintAt starts
    const char* text; // ends with 'x'
    int row, xColumn; // where the 'x' lands
};

std::ostream& operator<<(std::ostream& os, const TabCase& c) {
    std::string shown;
    for (const char* p = c.text; *p; ++p)
        shown += *p == '\t' ? std::string("\\t") : std::string(1, *p);
    return os << "PrintAt(3, " << c.column << ", \"" << shown << "\")";
}

// clang-format off
const TabCase kTabCases[] = {
    // column  text                 row  x column
    {1, "\tx", 3, 9},
    {1, "abc\tx", 3, 9},
    {2, "abcdefg\tx", 3, 17},  // the Tab stands at column 9: on to 17
    {1, "abcdefgh\tx", 3, 17},
    {5, "\tx", 3, 9},
    {8, "\tx", 3, 9},
    {9, "\tx", 3, 17},
    {10, "\tx", 3, 17},
    {1, "\t\tx", 3, 17},
    {1, "a\tb\tx", 3, 17},
    {60, "\t\tx", 3, 73},
    {73, "\tx", 4, 1}, // blanks to the end of the row: 'x' at column 1 of the next
};
// clang-format on

class PrintAtTab : public ::testing::TestWithParam<TabCase> {};

TEST_P(PrintAtTab, BlanksUpToTheNextStop) {
    const TabCase& c = GetParam();
    StartScreen();
    display::SetColour(15);
    display::PrintAt(3, c.column, c.text);
    const int row = c.row;
    EXPECT_TRUE(CellShows(row, c.xColumn, 'x', 15)) << c;
    // Every cell from the start to the 'x' is written: the Tab's blanks clear theirs.
    if (row == 3) {
        EXPECT_EQ(TouchedOutside(3, c.column, c.xColumn), 0) << c;
        for (int col = c.column; col < c.xColumn; ++col)
            EXPECT_NE(display::headless::PixelAt((col - 1) * 8, 2 * 16 + 15), kBackground)
                << c << ": column " << col << " not written";
    }
    EXPECT_EQ(display::headless::CursorRow(), row + 1) << c;
    EXPECT_EQ(display::headless::CursorColumn(), 1) << c;
}

INSTANTIATE_TEST_SUITE_P(Stops, PrintAtTab, ::testing::ValuesIn(kTabCases));

// ---- Cursor rows and long lines ---------------------------------------------------------------
TEST(PrintAt, CursorGoesToColumn1OfTheNextRow) {
    struct Case {
        int row, column;
        const char* text;
        int cursorRow;
    };
    const std::string eighty(80, 'w');
    const Case cases[] = {
        // row column text      cursor row after
        {1, 1, "", 2},
        {1, 40, "abc", 2},
        {7, 1, "hello", 8},
        {3, 75, "0123456789", 5}, // wraps at column 80 onto row 4
        {12, 1, eighty.c_str(), 13},
    };
    for (const Case& c : cases) {
        StartScreen();
        display::PrintAt(c.row, c.column, c.text);
        EXPECT_EQ(display::headless::CursorRow(), c.cursorRow) << c.row << "," << c.column;
        EXPECT_EQ(display::headless::CursorColumn(), 1) << c.row << "," << c.column;
    }
}

TEST(PrintAt, LongLineWrapsAtColumn80) {
    StartScreen();
    display::SetColour(7);
    display::PrintAt(3, 75, "0123456789");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(CellShows(3, 75 + i, '0' + i, 7));
    for (int i = 6; i < 10; ++i)
        EXPECT_TRUE(CellShows(4, i - 5, '0' + i, 7));
}

// ---- The console --------------------------------------------------------------------------------
TEST(PrintAt, RecordsEachLineAndEchoesItToStandardOutput) {
    StartScreen();
    display::headless::SetConsoleEcho(true);
    ::testing::internal::CaptureStdout();
    display::PrintAt(1, 1, "Name:\tAda");
    display::PrintAt(5, 9, "");
    display::PrintAt(2, 1, "\x82t\xe9");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Name:\tAda\n\n\x82t\xe9\n");
    const std::vector<std::string> lines = {"Name:\tAda", "", "\x82t\xe9"};
    EXPECT_EQ(display::headless::ConsoleLines(), lines);
}

// ---- SetColour ----------------------------------------------------------------------------------
TEST(SetColour, TakesEveryColourFrom0To15) {
    StartScreen();
    for (int c = 0; c < display::kColourCount; ++c) {
        display::SetColour(c);
        EXPECT_EQ(display::headless::CurrentColour(), c);
    }
}

int badColour = 0;
int SetBadColour() {
    display::EnterGraphicsMode();
    display::SetColour(badColour);
    return 0;
}

TEST(SetColour, OutOfRangeEndsTheProgramThroughTheFatalErrorPath) {
    for (const int c : {-1, 16, 17, 255, -1000, 1 << 30}) {
        badColour = c;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(testsupport::RunHeadless(SetBadColour, "k"), 1) << c;
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::vector<std::string> lines = {"Illegal function call", kPrompt};
        EXPECT_EQ(display::headless::ConsoleLines(), lines) << c;
        EXPECT_EQ(err, "Illegal function call\n" + std::string(kPrompt) + "\n") << c;
        EXPECT_FALSE(display::headless::InGraphicsMode()) << c;
        // Without a key the program still waits at the prompt when the script runs out.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(testsupport::RunHeadless(SetBadColour, ""), 3) << c;
        ::testing::internal::GetCapturedStderr();
    }
}

// ---- The fatal-error path -----------------------------------------------------------------------
int FailAfterALine() {
    display::EnterGraphicsMode();
    display::SetColour(14);
    display::PrintAt(3, 1, "abc");
    display::FatalError("Disk full");
}

int ShowWhatTheFatalPathShows() {
    display::EnterGraphicsMode();
    display::SetColour(14);
    display::PrintAt(3, 1, "abc");
    display::SetColour(7);
    display::PrintAt(4, 1, "Disk full");
    display::PrintAt(5, 1, kPrompt);
    return 0;
}

TEST(FatalError, MessageAndPromptOnNewLinesThenOneKeyThenStatus1) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(testsupport::RunHeadless(FailAfterALine, "xy"), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Disk full\n" + std::string(kPrompt) + "\n");
    const std::vector<std::string> lines = {"abc", "Disk full", kPrompt};
    EXPECT_EQ(display::headless::ConsoleLines(), lines);
    EXPECT_EQ(display::headless::KeysLeft(), 1u) << "the prompt takes exactly one key";
    EXPECT_FALSE(display::headless::InGraphicsMode()) << "back to the text screen";
    const std::vector<std::uint8_t> failed = display::headless::Framebuffer();

    // The picture it leaves is the line, then the message and prompt in colour 7 below it.
    EXPECT_EQ(testsupport::RunHeadless(ShowWhatTheFatalPathShows, ""), 0);
    EXPECT_TRUE(failed == display::headless::Framebuffer());
}

TEST(FatalError, WaitsAtThePromptUntilAKeyComes) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(testsupport::RunHeadless(FailAfterALine, ""), 3);
    ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = {"abc", "Disk full", kPrompt};
    EXPECT_EQ(display::headless::ConsoleLines(), lines);
}

// Memory running out anywhere in a program ends it through the fatal path, as any failure
// does, rather than leaving std::bad_alloc to terminate the process.
int RunOutOfMemoryAfterALine() {
    display::EnterGraphicsMode();
    display::SetColour(14);
    display::PrintAt(3, 1, "abc");
    const std::vector<char> held(1000, 'x'); // freed on the way out, before the message
    throw std::bad_alloc();
}

TEST(FatalError, OutOfMemoryIsReportedThroughThePathAndEndsWithStatus1) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(testsupport::RunHeadless(RunOutOfMemoryAfterALine, "xy"), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Out of memory\n" + std::string(kPrompt) + "\n");
    const std::vector<std::string> lines = {"abc", "Out of memory", kPrompt};
    EXPECT_EQ(display::headless::ConsoleLines(), lines);
    EXPECT_EQ(display::headless::KeysLeft(), 1u) << "the prompt takes exactly one key";
    EXPECT_FALSE(display::headless::InGraphicsMode()) << "back to the text screen";

    // Without a key it waits at the prompt like any fatal error.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(testsupport::RunHeadless(RunOutOfMemoryAfterALine, ""), 3);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(display::headless::ConsoleLines(), lines);
}

} // namespace
