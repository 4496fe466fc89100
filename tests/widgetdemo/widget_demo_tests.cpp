// widget_demo_tests.cpp: the demonstration form driven headless by key scripts: the four
// result lines, the cycle kept round after round, and pictures of the form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <panelkit/headless.h>
#include "golden.h"
#include "rings.h"
#include "run_headless.h"
#include "widgetdemo.h"

namespace {

using display::headless::ConsoleLines;
using display::headless::PixelAt;
using testsupport::PixelRect;
using testsupport::RingHasNo;
using testsupport::RingIs;

constexpr int kStatusKeysUsedUp = display::headless::kStatusKeysUsedUp;

// The widgets' rectangles as given to the focus ring.
constexpr PixelRect kFirstNameRect{80, 30, 300, 44};
constexpr PixelRect kLastNameRect{80, 50, 300, 64};
constexpr PixelRect kCheckBoxRect{81, 73, 89, 81};
constexpr PixelRect kOptionsRect{25, 93, 33, 131};
constexpr PixelRect kButtonRect{129, 70, 208, 84};

// ---- Result lines ---------------------------------------------------------------------------

struct ResultCase {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const ResultCase& c) {
    return out << c.name;
}

const ResultCase kResults[] = {
    {"NothingChanged",
     "{Tab}{Tab}{Tab}{Tab}{Enter}",
     {"First Name:\t", "Last Name:\t", "Check Status:0", "Option Checked:1"}},
    {"BoxTickedAndTwoDowns",
     "{Tab}{Tab}{Space}{Tab}{Down}{Down}{Tab}{Enter}",
     {"First Name:\t", "Last Name:\t", "Check Status:1", "Option Checked:3"}},
    {"UpFromFirstOptionWraps",
     "{Tab}{Tab}{Tab}{Up}{Tab}{Enter}",
     {"First Name:\t", "Last Name:\t", "Check Status:0", "Option Checked:3"}},
    {"DownFromLastOptionWraps",
     "{Tab}{Tab}{Tab}{Down}{Down}{Down}{Tab}{Enter}",
     {"First Name:\t", "Last Name:\t", "Check Status:0", "Option Checked:1"}},
    {"TypedNamesKeepTheirTab",
     "Ada{Tab}Lovelace{Tab}{Tab}{Tab}{Space}",
     {"First Name:Ada\t", "Last Name:Lovelace\t", "Check Status:0", "Option Checked:1"}},
    {"NamesAsTypedWithBlanksAndBackspace",
     " Ada  {Tab}Lovx{Bksp}e {Tab}{Tab}{Tab}{Enter}",
     {"First Name: Ada  \t", "Last Name:Love \t", "Check Status:0", "Option Checked:1"}},
    {"EnterLeavesEveryWidgetAsTabDoes",
     "A{Enter}B{Enter}{Space}{Space}{Enter}{Space}{Enter}{Enter}",
     {"First Name:A\t", "Last Name:B\t", "Check Status:0", "Option Checked:2"}},
    {"OtherKeysOnTheButtonIgnored",
     "{Tab}{Tab}{Tab}{Tab}x{Esc}{Down}{Enter}",
     {"First Name:\t", "Last Name:\t", "Check Status:0", "Option Checked:1"}},
    // Tab on "Create Person" goes round again: the names resume for editing, the box and
    // the options start from where the user left them.
    {"SecondRoundKeepsEveryEntry",
     "Ada{Tab}Love{Tab}{Space}{Tab}{Down}{Tab}{Tab}"
     "m{Tab}{Bksp}{Tab}{Tab}{Down}{Tab}{Enter}",
     {"First Name:Adam\t", "Last Name:Lov\t", "Check Status:1", "Option Checked:3"}},
    {"ThirdRoundUnticksTheBox",
     "{Tab}{Tab}{Space}{Tab}{Tab}{Tab}"    // round 1: tick the box, pass the button
     "{Tab}{Tab}{Tab}{Tab}{Tab}"           // round 2: nothing changed
     "{Tab}{Tab}{Space}{Tab}{Tab}{Enter}", // round 3: untick, press
     {"First Name:\t", "Last Name:\t", "Check Status:0", "Option Checked:1"}},
};

class ResultLines : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultLines, FourLinesInColourSevenThenTheEnd) {
    const ResultCase& c = GetParam();
    EXPECT_EQ(testsupport::RunHeadless(widgetdemo::RunWidgetDemo, c.script), 0);
    EXPECT_EQ(ConsoleLines(), c.lines);
    EXPECT_EQ(display::headless::CurrentColour(), 7);
    EXPECT_EQ(display::headless::KeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ResultLines, ::testing::ValuesIn(kResults),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The lines stand in text rows 20 to 23 from column 1, under the window, which stays.
TEST(WidgetDemo, ResultLinesDrawnUnderTheKeptForm) {
    ASSERT_EQ(testsupport::RunHeadless(widgetdemo::RunWidgetDemo, "{Tab}{Tab}{Tab}{Tab}{Enter}"),
              0);
    for (int row = 20; row <= 23; ++row) {
        int lit = 0;
        for (int y = (row - 1) * 16; y < row * 16; ++y)
            for (int x = 0; x < 8; ++x)
                lit += PixelAt(x, y) == 7;
        EXPECT_GT(lit, 0) << "first cell of row " << row;
    }
    for (int y = 19 * 16; y < 23 * 16; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_TRUE(PixelAt(x, y) == 0 || PixelAt(x, y) == 7) << x << ", " << y;
    EXPECT_EQ(PixelAt(20, 10), 9) << "the window's frame is not cleared";
    EXPECT_TRUE(RingIs(kButtonRect, 1)) << "the ring is erased before the lines";
}

// ---- The cycle
// Scripts that run out while a widget has the keyboard: the ring shows which one.

struct RingCase {
    const char* name;
    const char* script;
    const PixelRect* rect;
};

std::ostream& operator<<(std::ostream& out, const RingCase& c) {
    return out << c.name;
}

const RingCase kRings[] = {
    {"Start", "", &kFirstNameRect},
    {"LastName", "{Tab}", &kLastNameRect},
    {"CheckBox", "{Tab}{Tab}", &kCheckBoxRect},
    {"Options", "{Tab}{Tab}{Tab}", &kOptionsRect},
    {"Button", "{Tab}{Tab}{Tab}{Tab}", &kButtonRect},
    {"TabOnButtonGoesRound", "{Tab}{Tab}{Tab}{Tab}{Tab}", &kFirstNameRect},
};

class FocusRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(FocusRing, OnlyTheCurrentWidgetHasItsRing) {
    const RingCase& c = GetParam();
    EXPECT_EQ(testsupport::RunHeadless(widgetdemo::RunWidgetDemo, c.script), kStatusKeysUsedUp);
    EXPECT_TRUE(ConsoleLines().empty());
    for (const PixelRect* rect :
         {&kFirstNameRect, &kLastNameRect, &kCheckBoxRect, &kOptionsRect, &kButtonRect}) {
        if (rect == c.rect)
            EXPECT_TRUE(RingIs(*rect, 9));
        else
            EXPECT_TRUE(RingHasNo(*rect, 9)); // erased, whatever lies under it
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, FocusRing, ::testing::ValuesIn(kRings),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Pictures ----------------------------------------------------------------------------------

// Each picture case: a key script that runs out before the button, and its golden.
struct GoldenCase {
    const char* name;
    const char* script;
    const PixelRect* ring; // the widget the ring is on when the script runs out, if checked
    const char* golden;    // under widgetdemo/golden/
};

std::ostream& operator<<(std::ostream& out, const GoldenCase& c) {
    return out << c.name << " (" << c.script << ")";
}

// clang-format off
const GoldenCase kGoldens[] = {
    // name                       script                                                  ring           golden
    {"FirstScreen",               "",                                                     nullptr,       "widgetdemo_first_screen.png"},
    {"EntriesTypedRingOnOptions", "Ada{Tab}Lovelace{Tab}{Space}{Tab}{Down}",              &kOptionsRect, "widgetdemo_entries_on_options.png"},
    // The form driven by clicks alone, but for the typed names.
    {"ClickedToTheOptions",       "Ada{Click 100,60}Lovelace{Click 81,81}{Click 33,127}", &kOptionsRect, "widgetdemo_clicked_to_the_options.png"},
};
// clang-format on

class WidgetDemoPicture : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(WidgetDemoPicture, MatchesGolden) {
    const GoldenCase& c = GetParam();
    EXPECT_EQ(testsupport::RunHeadless(widgetdemo::RunWidgetDemo, c.script), kStatusKeysUsedUp);
    if (c.ring) {
        EXPECT_TRUE(RingIs(*c.ring, 9));
    }
    EXPECT_TRUE(testsupport::MatchesGolden(std::string("widgetdemo/golden/") + c.golden));
}

INSTANTIATE_TEST_SUITE_P(Pictures, WidgetDemoPicture, ::testing::ValuesIn(kGoldens),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Presses ------------------------------------------------------------------------------------
// The form driven by clicks alone, but for the typed names: the press goes round the cycle to the
// widget under it, which acts as on its key.
TEST(WidgetDemo, ClicksTickTheBoxPickAnOptionAndPressTheButton) {
    EXPECT_EQ(testsupport::RunHeadless(widgetdemo::RunWidgetDemo,
                                       "Ada{Click 200,55}Lovelace{Click 85,77}{Click 29,112}"
                                       "{Click 150,77}"),
              0);
    EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{"First Name:Ada\t", "Last Name:Lovelace\t",
                                                        "Check Status:1", "Option Checked:2"}));
}

} // namespace
