// text_field_tests.cpp: the text field driven headless: editing, leaving, the sunken frame,
// the shown end of the text and its cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "golden.h"
#include "rings.h"
#include "run_headless.h"
#include "visible.h"
#include "widget_harness.h"

namespace {

using namespace widgettest::names;

// ---- Text field -------------------------------------------------------------------------------
// The applet page generator's first field: (255, 120) to 472, fit limit 208, text from
// (258, 123), framed from row 120 to row 134.
constexpr float kFieldX1 = 255, kFieldY1 = 120, kFieldX2 = 472;
constexpr int kPenX = 258, kPenY = 123;

// A run of the field's call: its status and the caller's text variable afterwards.
struct FieldRun {
    int status;
    std::string text;
};

FieldRun RunFieldWithKeys(std::string text, const std::vector<std::string>& keys) {
    const int status = RunWidgetWithKeys(
        keys, [&text] { panelkit::TextField(kFieldX1, kFieldY1, kFieldX2, 15, 1, text); });
    return {status, text};
}

FieldRun RunField(const std::string& text, const std::string& script) {
    return RunFieldWithKeys(text, testsupport::Keys(script));
}

struct FieldKeys {
    std::string text;
    const char* script;
    std::string edited; // the caller's variable afterwards
    std::string result;
};

std::ostream& operator<<(std::ostream& os, const FieldKeys& c) {
    return os << Visible(c.text) << " + " << c.script;
}

class TextFieldKeys : public ::testing::TestWithParam<FieldKeys> {};

TEST_P(TextFieldKeys, EditsTheVariableAndLeavesItWithOneTab) {
    const FieldKeys& c = GetParam();
    const FieldRun run = RunField(c.text, c.script);
    ASSERT_EQ(run.status, kLeft);
    EXPECT_EQ(run.text, c.edited) << Visible(run.text);
    EXPECT_EQ(WidgetResult, c.result) << Visible(WidgetResult);
    EXPECT_EQ(KeysLeft(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Results, TextFieldKeys,
    ::testing::Values(
        FieldKeys{"", "abc{Tab}", "abc", "abc\t"},
        FieldKeys{"", "abc{Enter}", "abc", "abc\t"},
        FieldKeys{"", "{Tab}", "", "\t"},
        FieldKeys{"", "{Bksp}{Bksp}{Tab}", "", "\t"},
        FieldKeys{"", "ab{Bksp}c{Enter}", "ac", "ac\t"},
        FieldKeys{"abc\t", "{Tab}", "abc", "abc\t"},
        FieldKeys{"abc\t\t\t", "{Tab}", "abc", "abc\t"},
        FieldKeys{"abc\t\t\t", "d{Enter}", "abcd", "abcd\t"},
        FieldKeys{"abc\t\t", "{Bksp}{Bksp}{Bksp}{Bksp}x{Tab}", "x", "x\t"},
        FieldKeys{"\t\t", "x{Tab}", "x", "x\t"},
        FieldKeys{"a\tb\t", "{Tab}", "a\tb", "a\tb\t"},
        // Control characters and extended keys are not added.
        FieldKeys{"", "{Esc}{#26}{#127}{#0}{#31}{#10}{Up}{Down}{Left}{Right}{F1}{Del}x{Tab}", "x",
                  "x\t"},
        // Every other one-character key is, glyph or not.
        FieldKeys{"", "{#32}{#126}{#128}{#219}{#255}${Tab}", " ~\x80\xDB\xFF$",
                  " ~\x80\xDB\xFF$\t"}));
// clang-format on

TEST(TextField, ExtendedKeysWithTheCodesOfLeavingKeysAreIgnored) {
    const std::vector<std::string> keys = {display::ExtendedKey(9), display::ExtendedKey(13),
                                           display::ExtendedKey(8), display::ExtendedKey('a')};
    const FieldRun run = RunFieldWithKeys("ab\t", keys);
    EXPECT_EQ(run.status, kStillWaiting);
    EXPECT_EQ(run.text, "ab");
    EXPECT_EQ(WidgetResult, kUntouched);
}

TEST(TextField, DisplayCallsReturnAtOnceAndLeaveTheResult) {
    const std::string texts[] = {" ", "abc", "a\tb", std::string(40, 'a'), "\t "};
    for (const std::string& text : texts) {
        const FieldRun run = RunField(text, "");
        EXPECT_EQ(run.status, kLeft) << Visible(text);
        EXPECT_EQ(run.text, text);
        EXPECT_EQ(WidgetResult, kUntouched) << Visible(text);
    }
}

TEST(TextField, FocusCallsWaitForTabOrEnter) {
    for (const std::string text : {"", "\t", "abc\t", "abc\t\t"}) {
        EXPECT_EQ(RunField(text, "xyz{Bksp}").status, kStillWaiting) << Visible(text);
        EXPECT_EQ(WidgetResult, kUntouched);
    }
}

// The frame of the worked example's field at its four corners (the screen starts black).
TEST(TextField, SunkenFrame) {
    ASSERT_EQ(RunField(" ", "").status, kLeft);
    // clang-format off
    EXPECT_TRUE(PixelsAre(254, 119, {"0000",
                                     "0888",
                                     "0800",
                                     "0801"}));  // top left
    EXPECT_TRUE(PixelsAre(470, 119, {"0000",
                                     "8870",
                                     "0170",
                                     "1170"}));  // top right
    EXPECT_TRUE(PixelsAre(254, 132, {"0801",
                                     "0811",
                                     "0777",
                                     "0000"}));  // bottom left
    EXPECT_TRUE(PixelsAre(470, 132, {"1170",
                                     "1170",
                                     "7770",
                                     "0000"}));  // bottom right
    // clang-format on
    for (int x = 256; x <= 471; ++x) {
        ASSERT_EQ(PixelAt(x, 121), x == 471 ? 1 : 0) << x;
        ASSERT_EQ(PixelAt(x, 127), x == 256 ? 0 : 1) << x;
        ASSERT_EQ(PixelAt(x, 134), 7) << x;
    }
    for (int y = 121; y <= 132; ++y)
        ASSERT_EQ(PixelAt(256, y), 0) << y;
}

// Typed abc: a from x 258, b from 264, c from 270; then resumed, it shows abc again.
TEST(TextField, WorkedExampleTypesShowsAndResumes) {
    ASSERT_EQ(RunField("", "abc{Tab}").status, kLeft);
    ASSERT_EQ(WidgetResult, "abc\t");
    const auto expectAbc = [] {
        // clang-format off
        EXPECT_TRUE(PixelsAre(kPenX, kPenY, {"1111.",   // a: nothing in rows 0 and 1
                                             "1111.",
                                             "1FFF1",   // a (1,2)-(3,2)
                                             "F111F"}));// a (0,3), (4,3)
        for (int y = kPenY; y <= kPenY + 7; ++y) EXPECT_EQ(PixelAt(264, y), 15) << y; // b stem
        // clang-format on
        for (int y = kPenY + 3; y <= kPenY + 6; ++y)
            EXPECT_EQ(PixelAt(270, y), 15) << y; // c
        for (int x = 275; x <= 470; ++x)
            for (int y = kPenY - 1; y <= kPenY + 9; ++y)
                ASSERT_EQ(PixelAt(x, y), 1) << x << "," << y;
    };
    expectAbc();
    const FieldRun resumed = RunField(WidgetResult, "");
    ASSERT_EQ(resumed.status, kStillWaiting); // resumed: shown, then waiting
    EXPECT_EQ(resumed.text, "abc");
    expectAbc();
    ASSERT_EQ(RunField("abc\t", "d{Tab}").status, kLeft);
    EXPECT_EQ(WidgetResult, "abcd\t");
}

// 36 letters a (216 pixels) in the 208-pixel field: the tail cut keeps 35 (210 pixels),
// shown from x 258; the last a covers 462..466 and the pen ends at 468.
TEST(TextField, ThirtySixLettersShowTheLastThirtyFive) {
    const FieldRun run = RunField("", std::string(36, 'a') + "{Tab}");
    ASSERT_EQ(run.status, kLeft);
    EXPECT_EQ(run.text, std::string(36, 'a'));
    for (int k = 0; k < 35; ++k) {
        const int x = kPenX + 6 * k;
        // clang-format off
        EXPECT_TRUE(PixelsAre(x, kPenY + 2, {"1FFF11",
                                             "F111F1",
                                             "1FFFF1",
                                             "F111F1",
                                             "F11FF1",
                                             "1FF1F1"}))
            // clang-format on
            << "letter " << k;
    }
    for (int x = 467; x <= 470; ++x)
        for (int y = 122; y <= 133; ++y)
            EXPECT_EQ(PixelAt(x, y), 1) << x << "," << y;
    EXPECT_TRUE(testsupport::MatchesGolden("panelkit/golden/widget_text_field_36a.png"));
}

// Typing into a full field shows the head cut of the tail cut: after 20 W and 3 i the tail
// cut is 19 W and the three i (215 pixels), and its head cut is the 19 W (209 pixels).
TEST(TextField, FullFieldShowsTheHeadCutOfTheTailCut) {
    ASSERT_EQ(RunField("", std::string(20, 'W') + "iii").status, kStillWaiting);
    const int lastW = kPenX + 11 * 18; // 456
    EXPECT_EQ(PixelAt(kPenX, kPenY), 15);
    EXPECT_EQ(PixelAt(lastW + 10, kPenY), 15);
    for (int y = kPenY - 1; y <= kPenY + 9; ++y)
        EXPECT_EQ(PixelAt(467, y), 1) << y; // no i
}

// Code 219 draws a bar but measures 0, which shows where the field compares the width with
// the fit limit: the redraw cuts only above it, the resume and show paths from it on.
struct WidthEdge {
    const char* name;
    std::string text;
    std::string script;
    int status;
    int x, y, colour;
};

std::ostream& operator<<(std::ostream& os, const WidthEdge& c) {
    return os << c.name;
}

class TextFieldWidthEdges : public ::testing::TestWithParam<WidthEdge> {};

TEST_P(TextFieldWidthEdges, BarAtTheCut) {
    const WidthEdge& c = GetParam();
    ASSERT_EQ(RunField(c.text, c.script).status, c.status);
    EXPECT_EQ(PixelAt(c.x, c.y), c.colour);
}

const std::string kBar = "\xDB";
const std::string kFull = std::string(34, 'a') + "r"; // exactly 208 pixels

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFieldWidthEdges,
    ::testing::Values(
        // typed: exactly L wide is shown whole, the bar in front included
        WidthEdge{"typed", "", "{#219}" + kFull, kStillWaiting, kPenX, kPenY + 1, 15},
        // one more letter makes it wider: the tail cut drops the bar
        WidthEdge{"typed_wider", "", "{#219}" + kFull + "a", kStillWaiting, kPenX, kPenY + 1, 1},
        // resumed: exactly L wide takes the tail cut, without the bar
        WidthEdge{"resumed", kBar + kFull + "\t", "", kStillWaiting, kPenX, kPenY + 1, 1},
        // shown: exactly L wide takes the head cut, without the bar at its end (x 466)
        WidthEdge{"shown", kFull + kBar, "", kLeft, 466, kPenY + 1, 1},
        WidthEdge{"shown_narrower", "ab" + kBar, "", kLeft, 270, kPenY + 1, 15},
        // the last letter of a text exactly L wide: the r at 462
        WidthEdge{"shown_whole", kFull, "", kLeft, 462, kPenY + 7, 15},
        WidthEdge{"typed_whole", "", kFull, kStillWaiting, 462, kPenY + 7, 15}),
    [](const ::testing::TestParamInfo<WidthEdge>& testCase) {
        return std::string(testCase.param.name);
    });

// A shown text wider than the field keeps the head that reaches the limit: 35 of 40 a.
TEST(TextField, ShownTextTooWideShowsItsHead) {
    ASSERT_EQ(RunField(std::string(40, 'a'), "").status, kLeft);
    EXPECT_EQ(PixelAt(258 + 6 * 34 + 4, kPenY + 4), 15); // the 35th a
    EXPECT_EQ(PixelAt(469, kPenY + 2), 1);               // no 36th a at 468
    EXPECT_EQ(PixelAt(470, kPenY + 4), 1);
    EXPECT_EQ(PixelAt(471, kPenY + 4), 1);
}

// Backspace on an empty text redraws the empty field: the blank's display call leaves the
// text colour current.
TEST(TextField, BackspaceOnEmptyRedraws) {
    std::string text;
    ASSERT_EQ(RunWidget("{Bksp}", [&text] { panelkit::TextField(10, 10, 100, 14, 2, text); }),
              kStillWaiting);
    EXPECT_EQ(text, "");
    EXPECT_EQ(CurrentColour(), 14);
    EXPECT_EQ(PixelAt(13, 13), 2);
}

} // namespace
