// widget_tests.cpp: the push button, text field, check box and option group driven headless:
// what each focus call leaves, the keys each ignores, their exact pixels, and a focus cycle.
// Sections: running a widget call, pixel pictures, push button, text field, check box, option
// group, every widget side by side, a focus cycle, presses, announcements, rectangles and turns.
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

namespace {

using display::headless::CurrentColour;
using display::headless::KeysLeft;
using display::headless::PixelAt;
using panelkit::WidgetResult;

constexpr int kLeft = 0; // status when the widget gave the keyboard back
constexpr int kStillWaiting = display::headless::kStatusKeysUsedUp;
const std::string kUntouched = "untouched"; // WidgetResult before every run

// ---- Running a widget call headless ----------------------------------------------------------
// Runs call with the given keys queued; kLeft when it returned, kStillWaiting when it
// polled after the keys ran out (it still holds the keyboard).
int RunWidgetWithKeys(const std::vector<std::string>& keys, std::function<void()> call) {
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    display::headless::QueueKeys(keys);
    WidgetResult = kUntouched;
    return display::RunProgram("widget", [&call] {
        call();
        return 0;
    });
}

int RunWidget(const std::string& script, std::function<void()> call) {
    return RunWidgetWithKeys(testsupport::Keys(script), std::move(call));
}

using testsupport::Visible;

// ---- Pixel pictures ----------------------------------------------------------------------------
// Compares the screen from (x, y) with rows of hexadecimal colour digits; '.' is not checked.
::testing::AssertionResult PixelsAre(int x, int y, const std::vector<std::string>& rows) {
    std::string errors;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const char want = rows[r][c];
            if (want == '.') continue;
            const int expected = want <= '9' ? want - '0' : want - 'A' + 10;
            const int px = x + static_cast<int>(c), py = y + static_cast<int>(r);
            const int actual = PixelAt(px, py);
            if (actual != expected)
                errors += " (" + std::to_string(px) + "," + std::to_string(py) + ") is " +
                          std::to_string(actual) + " not " + std::to_string(expected) + ";";
        }
    }
    if (errors.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixels differ:" << errors;
}

// ---- Push button -------------------------------------------------------------------------------
struct ButtonKeys {
    const char* script;
    int status;
    std::string result;
    size_t keysLeft;
};

std::ostream& operator<<(std::ostream& os, const ButtonKeys& c) {
    return os << c.script;
}

class PushButtonKeys : public ::testing::TestWithParam<ButtonKeys> {};

TEST_P(PushButtonKeys, LeavesByTabEnterOrSpaceOnly) {
    const ButtonKeys& c = GetParam();
    const int status = RunWidget(c.script, [] { panelkit::PushButton(100, 50, 15, 1, "OK", 1); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(WidgetResult, c.result) << Visible(WidgetResult);
    EXPECT_EQ(KeysLeft(), c.keysLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Results, PushButtonKeys,
    ::testing::Values(
        ButtonKeys{"{Tab}", kLeft, "", 0}, ButtonKeys{"{Enter}", kLeft, "1", 0},
        ButtonKeys{"{Space}", kLeft, "1", 0},
        ButtonKeys{"{Enter}{Tab}", kLeft, "1", 1}, // the first leaving key ends the call
        ButtonKeys{"{Esc}aZ1{Up}{Down}{Left}{Right}{Home}{F1}{Bksp}{#0}{#10}{Tab}", kLeft, "", 0},
        ButtonKeys{"{Esc}aZ1{Up}{Down}{Left}{Right}{Home}{F1}{Bksp}", kStillWaiting, kUntouched,
                   0}));

TEST(PushButton, ExtendedKeysWithTheCodesOfLeavingKeysAreIgnored) {
    const std::vector<std::string> keys = {display::ExtendedKey(9), display::ExtendedKey(13),
                                           display::ExtendedKey(32)};
    EXPECT_EQ(RunWidgetWithKeys(keys, [] { panelkit::PushButton(10, 10, 15, 1, "OK", 1); }),
              kStillWaiting);
    EXPECT_EQ(WidgetResult, kUntouched);
}

TEST(PushButton, OnlyFocusedExactlyOneTakesTheKeyboard) {
    for (const float focused : {0.0f, 2.0f, -1.0f, 0.5f, 1.0001f}) {
        // No keys queued: a call that polled would stop with kStillWaiting.
        const int status =
            RunWidget("", [focused] { panelkit::PushButton(10, 10, 15, 1, "OK", focused); });
        EXPECT_EQ(status, kLeft) << "focused " << focused;
        EXPECT_EQ(WidgetResult, kUntouched) << "focused " << focused;
    }
}

TEST(PushButton, FaceEdgesAndCaption) {
    // "OK" is 15 pixels wide: the face spans x 100..125, y 50..64.
    RunWidget("", [] { panelkit::PushButton(100, 50, 15, 1, "OK", 0); });
    // clang-format off
    EXPECT_TRUE(PixelsAre(99, 49, {"00000",
                                   "07777",
                                   "07111",
                                   "07111"}));       // top left
    EXPECT_TRUE(PixelsAre(123, 49, {"00000",
                                    "77700",
                                    "11800",
                                    "11800"}));      // top right
    EXPECT_TRUE(PixelsAre(99, 62, {"07111",
                                   "07111",
                                   "07888",
                                   "00000"}));       // bottom left
    EXPECT_TRUE(PixelsAre(123, 62, {"11800",
                                    "11800",
                                    "88800",
                                    "00000"}));      // bottom right
    // clang-format on
    // Caption from (106, 53): the top of O (108..110) and the stem of K (x 114).
    EXPECT_TRUE(PixelsAre(106, 53, {"11FFF111F"}));
    for (int y = 53; y <= 60; ++y)
        EXPECT_EQ(PixelAt(114, y), 15) << y;
    EXPECT_EQ(CurrentColour(), 15);
}

TEST(PushButton, EmptyCaptionGivesAnElevenPixelFace) {
    RunWidget("", [] { panelkit::PushButton(10, 10, 15, 2, "", 0); });
    // clang-format off
    EXPECT_TRUE(PixelsAre(9, 9, {"0000000000000",
                                 "0777777777770",
                                 "0722222222280",
                                 ".............",
                                 }));
    EXPECT_TRUE(PixelsAre(9, 23, {"0722222222280",
                                  "0788888888880",
                                  "0000000000000"}));
    // clang-format on
}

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

// ---- Check box ----------------------------------------------------------------------------------
// Drawn with mark 14, shade 4 and fill 2 so that every colour tells its source.
// clang-format off
const std::vector<std::string> kBlankBox = {
    "888888887",
    "800000027",
    "802222227",
    "802222227",
    "802222227",
    "802222227",
    "802222227",
    "822222227",
    "777777777",
};
// clang-format on
// clang-format off
const std::vector<std::string> kTickedBox = {
    "888888887",
    "800000047",
    "8022224E4",
    "802224EE4",
    "80424EE47",
    "84E4EE427",
    "84EEE4227",
    "824E42227",
    "777477777",
};
// clang-format on

// The check box's call on state, the caller's variable.
std::function<void()> CheckBoxCall(const std::string& state) {
    return [state] { panelkit::CheckBox(30, 40, 14, 4, 2, state); };
}

struct BoxCase {
    std::string state;
    const char* script;
    int status;
    std::string result;
    bool ticked; // the picture when the run stopped
};

std::ostream& operator<<(std::ostream& os, const BoxCase& c) {
    return os << Visible(c.state) << " + " << c.script;
}

class CheckBoxCalls : public ::testing::TestWithParam<BoxCase> {};

TEST_P(CheckBoxCalls, ResultAndPicture) {
    const BoxCase& c = GetParam();
    EXPECT_EQ(RunWidget(c.script, CheckBoxCall(c.state)), c.status);
    EXPECT_EQ(WidgetResult, c.result) << Visible(WidgetResult);
    EXPECT_TRUE(PixelsAre(30, 40, c.ticked ? kTickedBox : kBlankBox));
    EXPECT_EQ(KeysLeft(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBoxCalls,
    ::testing::Values(
        // display calls: no keys polled, the result untouched
        BoxCase{"0", "", kLeft, kUntouched, false}, BoxCase{"1", "", kLeft, kUntouched, true},
        BoxCase{"5", "", kLeft, kUntouched, false}, BoxCase{"-1", "", kLeft, kUntouched, false},
        BoxCase{"9.5", "", kLeft, kUntouched, false}, BoxCase{"", "", kLeft, kUntouched, false},
        BoxCase{" 1", "", kLeft, kUntouched, true},
        // focus calls
        BoxCase{"10", "{Tab}", kLeft, "1 0", false},
        BoxCase{"10", "{Space}{Tab}", kLeft, "1 1", true},
        BoxCase{"10", "{Space}{Space}{Enter}", kLeft, "1 0", false},
        BoxCase{"1 1", "{Tab}", kLeft, "1 1", true},
        BoxCase{"11", "{Enter}", kLeft, "1 1", true},
        BoxCase{"1 0", "{Space}{Enter}", kLeft, "1 1", true},
        BoxCase{"12", "{Tab}", kLeft, "1 2", false},
        BoxCase{"12", "{Space}{Tab}", kLeft, "1 1", true},
        BoxCase{"25", "{Tab}", kLeft, "1 5", false},
        // the state is the last character of the value written as a number, not of the text
        BoxCase{"10.5", "{Tab}", kLeft, "1 5", false},
        BoxCase{"10.5", "{Space}{Tab}", kLeft, "1 1", true},
        BoxCase{"1e2", "{Tab}", kLeft, "1 0", false},
        BoxCase{"&H1F", "{Tab}", kLeft, "1 1", true},
        BoxCase{"10", "{Space}", kStillWaiting, kUntouched, true},
        BoxCase{"11", "aZ{Bksp}{Up}{Down}{Left}{Right}{Esc}{#0}", kStillWaiting, kUntouched, true},
        BoxCase{"10", "aZ{Bksp}{Up}{Down}{Left}{Right}{Esc}{Tab}", kLeft, "1 0", false}));
// clang-format on

TEST(CheckBox, ExtendedKeysWithTheCodesOfItsKeysAreIgnored) {
    const std::vector<std::string> keys = {display::ExtendedKey(32), display::ExtendedKey(9),
                                           display::ExtendedKey(13)};
    EXPECT_EQ(RunWidgetWithKeys(keys, CheckBoxCall("10")), kStillWaiting);
    EXPECT_EQ(WidgetResult, kUntouched);
    EXPECT_TRUE(PixelsAre(30, 40, kBlankBox));
}

TEST(CheckBox, ResultResumesTheSameState) {
    ASSERT_EQ(RunWidget("{Space}{Tab}", CheckBoxCall("10")), kLeft);
    ASSERT_EQ(RunWidget("{Tab}", CheckBoxCall(WidgetResult)), kLeft);
    EXPECT_EQ(WidgetResult, "1 1");
    ASSERT_EQ(RunWidget("{Space}{Tab}", CheckBoxCall(WidgetResult)), kLeft);
    EXPECT_EQ(WidgetResult, "1 0");
}

// ---- Option group -------------------------------------------------------------------------------
// Drawn with dot 14, shade 4 and fill 2.
// clang-format off
const std::vector<std::string> kEmptyOption = {
    "222888222",
    "228002722",
    "280222272",
    "802222227",
    "802222227",
    "802222227",
    "280222272",
    "228022722",
    "222777222",
};
// clang-format on
// clang-format off
const std::vector<std::string> kDottedOption = {
    "222888222",
    "228002722",
    "280444272",
    "8044E4427",
    "804EEE427",
    "8044E4427",
    "280444272",
    "228022722",
    "222777222",
};
// clang-format on

constexpr int kGroupX = 40, kGroupY = 60;
// The option group's call with count options on selection, the caller's variable.
std::function<void()> OptionGroupCall(float count, const std::string& selection) {
    return
        [count, selection] { panelkit::OptionGroup(kGroupX, kGroupY, 14, 4, 2, count, selection); };
}

// The option of count whose button shows the dot, 0 when none does; fails on a damaged
// button.
int DottedOption(float count) {
    int dotted = 0;
    for (int i = 1; i <= static_cast<int>(count); ++i) {
        const int y = kGroupY + 15 * (i - 1);
        if (PixelsAre(kGroupX, y, kDottedOption)) {
            EXPECT_EQ(dotted, 0) << "two dots";
            dotted = i;
        } else {
            EXPECT_TRUE(PixelsAre(kGroupX, y, kEmptyOption)) << "option " << i;
        }
    }
    return dotted;
}

struct OptionCase {
    float count;
    std::string selection;
    const char* script; // keys before the leaving key
    int dotted;         // after those keys
    std::string result; // after Tab, and after Enter
};

std::ostream& operator<<(std::ostream& os, const OptionCase& c) {
    return os << c.count << " options, " << Visible(c.selection) << " + " << c.script;
}

class OptionGroupKeys : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionGroupKeys, DotAndResult) {
    const OptionCase& c = GetParam();
    ASSERT_EQ(RunWidget(c.script, OptionGroupCall(c.count, c.selection)), kStillWaiting);
    EXPECT_EQ(WidgetResult, kUntouched);
    EXPECT_EQ(DottedOption(c.count), c.dotted);
    for (const char* leave : {"{Tab}", "{Enter}"}) {
        ASSERT_EQ(RunWidget(std::string(c.script) + leave, OptionGroupCall(c.count, c.selection)),
                  kLeft)
            << leave;
        EXPECT_EQ(WidgetResult, c.result) << leave << " " << Visible(WidgetResult);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionGroupKeys,
    ::testing::Values(
        OptionCase{3, "11", "", 1, " 11"},
        OptionCase{3, "11", "{Down}", 2, " 12"},
        OptionCase{3, "11", "{Down}{Down}", 3, " 13"},
        OptionCase{3, "11", "{Down}{Down}{Down}", 1, " 11"},
        OptionCase{3, "11", "{Up}", 3, " 13"},
        OptionCase{3, "13", "{Up}{Up}", 1, " 11"},
        OptionCase{3, "11", "{Space}{Space}", 3, " 13"},
        OptionCase{3, "13", "{Space}", 1, " 11"},
        OptionCase{3, " 12", "", 2, " 12"},
        OptionCase{3, "1 2", "", 2, " 12"},
        // the current option is the last character of the text, not of its number
        OptionCase{3, "12 ", "", 0, " 10"},
        OptionCase{3, "12 ", "{Down}", 1, " 11"},
        OptionCase{3, "&HC", "", 0, " 10"},
        OptionCase{3, "&HC", "{Up}", 3, " 13"},
        OptionCase{3, "11", "HhPp{Left}{Right}{Home}{End}{PgDn}{Esc}{Bksp}", 1, " 11"},
        // a last digit that names no option: no dot until a move
        OptionCase{3, "19", "", 0, " 19"},
        OptionCase{3, "19", "{Down}", 1, " 11"},
        OptionCase{3, "19", "{Space}", 1, " 11"},
        OptionCase{3, "19", "{Up}", 0, " 18"},
        OptionCase{3, "19", "{Up}{Up}", 0, " 17"},
        OptionCase{9, "11", "{Up}", 9, " 19"},
        OptionCase{9, "19", "{Down}", 1, " 11"},
        OptionCase{9, "15", "{Down}{Down}", 7, " 17"},
        OptionCase{5, "15", "", 5, " 15"}));
// clang-format on

TEST(OptionGroup, ExtendedKeysCountByTheirLastCharacter) {
    struct Case {
        std::vector<std::string> keys;
        int status;
        std::string result;
    };
    // clang-format off
    const Case cases[] = {
        {{display::ExtendedKey('H')}, kStillWaiting, kUntouched},
        {{display::ExtendedKey('H'), "\t"}, kLeft, " 13"},
        {{display::ExtendedKey('P'), "\r"}, kLeft, " 12"},
        {{display::ExtendedKey(9)}, kLeft, " 11"},               // acts as Tab
        {{display::ExtendedKey(13)}, kLeft, " 11"},              // acts as Enter
        {{display::ExtendedKey(32), "\t"}, kLeft, " 12"},        // acts as Space
        {{std::string{'\0', 'x', 'P'}, "\t"}, kLeft, " 12"},     // only the last one counts
        {{display::ExtendedKey(display::kScanLeft), "\t"}, kLeft, " 11"},
        // clang-format on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunWidgetWithKeys(c.keys, OptionGroupCall(3, "11")), c.status)
            << Visible(c.keys[0]);
        EXPECT_EQ(WidgetResult, c.result) << Visible(c.keys[0]);
    }
}

TEST(OptionGroup, DisplayCalls) {
    struct Case {
        float count;
        std::string selection;
        int dotted;
    };
    // clang-format off
    const Case cases[] = {
        {3, "1", 1}, {3, "3", 3}, {3, " 2", 2}, {3, "4", 0}, {3, "10", 0}, {3, "10.9", 0},
        {12, "11", 11}, // at most count: shown, even from 11 on
        {1, "1", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(RunWidget("", OptionGroupCall(c.count, c.selection)), kLeft)
            << Visible(c.selection);
        EXPECT_EQ(WidgetResult, kUntouched);
        EXPECT_EQ(DottedOption(c.count), c.dotted) << c.count << " " << Visible(c.selection);
        // Nothing below the last button.
        const int below = kGroupY + 15 * static_cast<int>(c.count);
        for (int x = kGroupX - 1; x <= kGroupX + 9; ++x)
            EXPECT_EQ(PixelAt(x, below - 6), 0) << x;
    }
}

TEST(OptionGroup, ResultResumesTheSameOption) {
    ASSERT_EQ(RunWidget("{Down}{Tab}", OptionGroupCall(3, "11")), kLeft);
    ASSERT_EQ(RunWidget("{Down}{Enter}", OptionGroupCall(3, WidgetResult)), kLeft);
    EXPECT_EQ(WidgetResult, " 13");
}

// ---- Display calls of every widget, side by side ------------------------------------------------
int DrawGallery() {
    display::EnterGraphicsMode();
    panelkit::PushButton(20, 20, 15, 1, "OK", 0);
    panelkit::PushButton(60, 20, 15, 4, "Yes, Quit", 0);
    panelkit::PushButton(140, 20, 15, 1, "", 0);
    // clang-format off
    const std::pair<float, std::string> fields[] = {
        {200, " "}, {200, "Panelkit fields"}, {120, "A text wider than its field"}, {35, "Wide"},
    };
    // clang-format on
    float y = 50;
    for (const auto& [x2, text] : fields) {
        std::string value = text;
        panelkit::TextField(20, y, x2, 15, 1, value);
        y += 20;
    }
    std::string status = "Status line in yellow";
    panelkit::TextField(20, y, 300, 14, 1, status);
    panelkit::CheckBox(20, 150, 15, 8, 1, "0");
    panelkit::CheckBox(40, 150, 15, 8, 1, "1");
    panelkit::OptionGroup(20, 170, 15, 8, 1, 3, "2");
    panelkit::OptionGroup(40, 170, 15, 8, 1, 3, "4");
    return 0;
}

TEST(WidgetGallery, MatchesGolden) {
    ASSERT_EQ(testsupport::RunHeadless(DrawGallery, ""), 0);
    EXPECT_TRUE(testsupport::MatchesGolden("panelkit/golden/widget_gallery.png"));
}

// ---- A focus cycle over one widget of each kind -------------------------------------------------
// The program pattern: window, labels, every widget by a display call, then the cycle of
// ring, focus call, stored result, ring erased, until the button is pressed.
constexpr float kRingOn = 9, kRingOff = 1;

enum class SampleWidget { Field, Box, Options, Button };

struct SampleStop {
    SampleWidget widget;
    float x1, y1, x2, y2; // the rectangle the ring goes around
};

// clang-format off
constexpr SampleStop kSampleStops[] = {
    // widget                  x1   y1   x2   y2
    {SampleWidget::Field,     250, 150, 470, 164},
    {SampleWidget::Box,       250, 175, 258, 183},
    {SampleWidget::Options,   250, 195, 258, 233},
    {SampleWidget::Button,    250, 250, 285, 264}, // "Done" is 25 pixels wide
};
// clang-format on

struct SampleVariables {
    std::string name, box, option;
    int buttonVisits = 0;
};
// The sample program; sample holds its variables, where the test can read them afterwards.
int RunFocusCycleSample(SampleVariables& sample) {
    display::EnterGraphicsMode();
    float x1 = 160, y1 = 120, x2 = 490, y2 = 290;
    panelkit::DrawWindow(x1, y1, x2, y2, "Sample", 9, 7, 9, 1, 15);
    panelkit::DrawLabel(170, 153, 7, "Name");
    panelkit::DrawLabel(170, 176, 7, "Keep");
    panelkit::DrawLabel(265, 196, 7, "One");
    panelkit::DrawLabel(265, 211, 7, "Two");
    panelkit::DrawLabel(265, 226, 7, "Three");
    std::string blank = " ";
    panelkit::TextField(250, 150, 470, 15, 1, blank);
    panelkit::CheckBox(250, 175, 15, 8, 1, "0");
    panelkit::OptionGroup(250, 195, 15, 8, 1, 3, "1");
    panelkit::PushButton(250, 250, 15, 1, "Done", 0);

    sample = SampleVariables{"", "10", "11", 0};
    for (;;) {
        for (const SampleStop& stop : kSampleStops) {
            panelkit::FocusFrame(stop.x1, stop.y1, stop.x2, stop.y2, kRingOn, kRingOff, 1);
            bool pressed = false;
            switch (stop.widget) {
            case SampleWidget::Field:
                panelkit::TextField(stop.x1, stop.y1, stop.x2, 15, 1, sample.name);
                sample.name = WidgetResult;
                break;
            case SampleWidget::Box:
                panelkit::CheckBox(stop.x1, stop.y1, 15, 8, 1, sample.box);
                sample.box = WidgetResult;
                break;
            case SampleWidget::Options:
                panelkit::OptionGroup(stop.x1, stop.y1, 15, 8, 1, 3, sample.option);
                sample.option = WidgetResult;
                break;
            case SampleWidget::Button:
                panelkit::PushButton(stop.x1, stop.y1, 15, 1, "Done", 1);
                sample.buttonVisits++;
                pressed = panelkit::TextToNumber(WidgetResult) == 1;
                break;
            }
            panelkit::FocusFrame(stop.x1, stop.y1, stop.x2, stop.y2, kRingOn, kRingOff, 0);
            if (pressed) return 0;
        }
    }
}

TEST(FocusCycleSample, TwoRoundsUntilTheButtonIsPressed) {
    SampleVariables sample;
    const int status =
        testsupport::RunHeadless([&sample] { return RunFocusCycleSample(sample); },
                                 "Hi{Tab}{Space}{Tab}{Down}{Tab}{Tab}" // round 1, button passed by
                                 "!{Enter}{Tab}{Up}{Up}{Tab}{Space}"); // round 2, button pressed
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sample.name, "Hi!\t");
    EXPECT_EQ(sample.box, "1 1");
    EXPECT_EQ(sample.option, " 13");
    EXPECT_EQ(sample.buttonVisits, 2);
    EXPECT_EQ(KeysLeft(), 0u);
    EXPECT_TRUE(testsupport::MatchesGolden("panelkit/golden/widget_focus_cycle.png"));
}

TEST(FocusCycleSample, RingAroundTheWidgetThatHasTheKeyboard) {
    SampleVariables sample;
    const int status = testsupport::RunHeadless([&sample] { return RunFocusCycleSample(sample); },
                                                "Hi{Tab}{Space}");
    EXPECT_EQ(status, kStillWaiting);
    EXPECT_EQ(sample.name, "Hi\t");
    EXPECT_EQ(sample.box, "10"); // not stored yet: the box still has the keyboard
    // The ring 2 pixels outside the box, the field's ring erased.
    for (int x = 248; x <= 260; ++x) {
        EXPECT_EQ(PixelAt(x, 173), 9) << x;
        EXPECT_EQ(PixelAt(x, 185), 9) << x;
        EXPECT_EQ(PixelAt(x, 148), 1) << x;
    }
    EXPECT_TRUE(testsupport::MatchesGolden("panelkit/golden/widget_focus_cycle_ring.png"));
}

// ---- Presses in the focus cycle -----------------------------------------------------------------
// A press acts on the widget under it as that widget's key would, reached from the widget that
// had the keyboard by leaving each one before it as on Tab: every click script gives the same
// variables, status and pixels as its key script. The sample's rectangles:
// field (250, 150)-(470, 164), box (250, 175)-(258, 183), options at rows 195, 210, 225,
// button (250, 250)-(285, 264).
struct PressCase {
    const char* name;
    const char* clicks;
    const char* keys; // the same session on the keyboard
};

std::ostream& operator<<(std::ostream& os, const PressCase& c) {
    return os << c.name << " \"" << c.clicks << "\"";
}

// clang-format off
const PressCase kPressCases[] = {
    // name                          clicks                              keys
    // button: pressed as by Enter, reached from any stop; passed by when the press is elsewhere
    {"ButtonPressedFromTheField",    "{Click 260,255}",                  "{Tab}{Tab}{Tab}{Enter}"},
    {"ButtonPressedOnItsCorner",     "Hi{Click 285,264}",                "Hi{Tab}{Tab}{Tab}{Enter}"},
    {"ButtonPressedFromTheOptions",  "{Tab}{Tab}{Click 250,250}",        "{Tab}{Tab}{Tab}{Space}"},
    {"ButtonLeftForTheField",        "{Tab}{Tab}{Tab}{Click 300,157}",   "{Tab}{Tab}{Tab}{Tab}"},
    {"ButtonJustBelowIsNoButton",    "{Tab}{Tab}{Tab}{Click 260,265}",   "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}"},
    // text field: a press on it keeps the keyboard; from elsewhere it gets the keyboard
    {"FieldKeepsTheKeyboard",        "Hi{Click 400,160}!",               "Hi!"},
    {"FieldFromTheBox",              "{Tab}{Click 470,150}Yo",           "{Tab}{Tab}{Tab}{Tab}Yo"},
    {"FieldLeftForTheBox",           "Hi{Click 254,179}",                "Hi{Tab}{Space}"},
    {"FieldRowBelowIsNoField",       "Hi{Click 300,165}!",               "Hi{Tab}{Tab}{Tab}{Tab}!"},
    // check box: toggled as by Space
    {"BoxToggledFromTheField",       "{Click 254,179}",                  "{Tab}{Space}"},
    {"BoxToggledTwiceOnItsCorners",  "{Click 250,175}{Click 258,183}",   "{Tab}{Space}{Space}"},
    {"BoxLeftForTheButton",          "{Tab}{Click 255,260}",             "{Tab}{Tab}{Tab}{Enter}"},
    {"BoxColumnRightIsNoBox",        "{Tab}{Click 259,179}{Space}",      "{Tab}{Tab}{Tab}{Tab}{Tab}{Space}"},
    // option group: the option under the press selected, the rows between shared halfway
    {"OptionThreeFromTheField",      "{Click 254,229}",                  "{Tab}{Tab}{Down}{Down}"},
    {"OptionTwoWhileItHasIt",        "{Tab}{Tab}{Click 252,212}",        "{Tab}{Tab}{Down}"},
    {"GapRowNearerOptionOne",        "{Click 254,206}",                  "{Tab}{Tab}"},
    {"GapRowNearerOptionTwo",        "{Click 254,207}",                  "{Tab}{Tab}{Down}"},
    {"OptionsTopRowAndBottomRow",    "{Click 250,195}{Click 258,233}",   "{Tab}{Tab}{Down}{Down}"},
    {"OptionThenBackToOne",          "{Click 254,229}{Click 254,199}",   "{Tab}{Tab}{Down}{Down}{Down}"},
    // a press on no widget goes round once, then is dropped: the widget keeps the keyboard
    {"NoWidgetFromTheField",         "{Click 10,10}Hi",                  "{Tab}{Tab}{Tab}{Tab}Hi"},
    {"NoWidgetFromTheBox",           "{Tab}{Click 270,198}{Space}",      "{Tab}{Tab}{Tab}{Tab}{Tab}{Space}"},
    {"NoWidgetFromTheButton",        "{Tab}{Tab}{Tab}{Click 639,479}{Enter}", "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}"},
    {"NoWidgetTwiceThenTheBox",      "{Click 0,0}{Click 0,0}{Click 251,176}", "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Space}"},
};
// clang-format on

class FocusCyclePresses : public ::testing::TestWithParam<PressCase> {};

TEST_P(FocusCyclePresses, ActAsTheKeysOfTheWidgetUnderThePress) {
    const PressCase& c = GetParam();
    SampleVariables byKeys, byClicks;
    const int keysStatus =
        testsupport::RunHeadless([&byKeys] { return RunFocusCycleSample(byKeys); }, c.keys);
    const std::vector<std::uint8_t> keysPicture = display::headless::Framebuffer();
    const int clicksStatus =
        testsupport::RunHeadless([&byClicks] { return RunFocusCycleSample(byClicks); }, c.clicks);
    EXPECT_EQ(clicksStatus, keysStatus) << c;
    EXPECT_EQ(byClicks.name, byKeys.name) << c;
    EXPECT_EQ(byClicks.box, byKeys.box) << c;
    EXPECT_EQ(byClicks.option, byKeys.option) << c;
    EXPECT_EQ(byClicks.buttonVisits, byKeys.buttonVisits) << c;
    EXPECT_TRUE(display::headless::Framebuffer() == keysPicture) << c << ": the pictures differ";
}

INSTANTIATE_TEST_SUITE_P(Sample, FocusCyclePresses, ::testing::ValuesIn(kPressCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The outcomes themselves, for a few of the sessions above.
TEST(FocusCyclePresses, PressedButtonEndsTheCycleWithTheEntries) {
    SampleVariables sample;
    EXPECT_EQ(testsupport::RunHeadless([&sample] { return RunFocusCycleSample(sample); },
                                       "Hi{Click 254,179}{Click 254,229}{Click 260,255}"),
              0);
    EXPECT_EQ(sample.name, "Hi\t");
    EXPECT_EQ(sample.box, "1 1");
    EXPECT_EQ(sample.option, " 13");
    EXPECT_EQ(sample.buttonVisits, 1);
    EXPECT_EQ(KeysLeft(), 0u);
}

TEST(FocusCyclePresses, PressOnNoWidgetLeavesTheRingWhereItWas) {
    SampleVariables sample;
    EXPECT_EQ(testsupport::RunHeadless([&sample] { return RunFocusCycleSample(sample); },
                                       "{Tab}{Click 600,20}"),
              kStillWaiting);
    EXPECT_EQ(sample.buttonVisits, 1) << "the press went round the whole cycle once";
    EXPECT_TRUE(testsupport::RingIs({250, 175, 258, 183}, 9));
    for (const testsupport::PixelRect& other :
         {testsupport::PixelRect{250, 150, 470, 164}, testsupport::PixelRect{250, 195, 258, 233},
          testsupport::PixelRect{250, 250, 285, 264}})
        EXPECT_TRUE(testsupport::RingHasNo(other, 9));
}

// ---- What each widget tells the display when it takes the keyboard ------------------------------
struct AnnounceCase {
    const char* name;
    const char* keys;
    std::function<void()> call;
    const char* kind;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const AnnounceCase& c) {
    return os << c.name;
}

TEST(AnnounceFocus, KindAndLabelOrTextOfTheWidgetThatHasTheKeyboard) {
    std::string resumed = "Ada\t";
    std::string empty;
    const AnnounceCase cases[] = {
        {"button", "", [] { panelkit::PushButton(10, 10, 15, 1, "Create Person", 1); }, "button",
         "Create Person"},
        {"field", "", [&] { panelkit::TextField(10, 10, 200, 15, 1, resumed); }, "text field",
         "Ada"},
        {"empty field", "", [&] { panelkit::TextField(10, 10, 200, 15, 1, empty); }, "text field",
         ""},
        {"box", "", [] { panelkit::CheckBox(10, 10, 15, 8, 1, "10"); }, "check box", "not checked"},
        {"box toggled", "{Space}", [] { panelkit::CheckBox(10, 10, 15, 8, 1, "10"); }, "check box",
         "checked"},
        {"options", "", [] { panelkit::OptionGroup(10, 10, 15, 8, 1, 3, "12"); }, "option group",
         "option 2 of 3"},
        {"option moved", "{Up}{Up}", [] { panelkit::OptionGroup(10, 10, 15, 8, 1, 3, "12"); },
         "option group", "option 3 of 3"},
    };
    for (const AnnounceCase& c : cases) {
        RunWidget(c.keys, c.call);
        EXPECT_EQ(display::headless::FocusKind(), c.kind) << c;
        EXPECT_EQ(display::headless::FocusText(), c.text) << c;
    }
    // Display calls tell nothing.
    RunWidget("", [] {
        panelkit::PushButton(10, 10, 15, 1, "OK", 0);
        panelkit::CheckBox(10, 30, 15, 8, 1, "1");
    });
    EXPECT_EQ(display::headless::FocusKind(), "");
}

// ---- Widget rectangles and focus turns ----------------------------------------------------------
} // namespace

namespace panelkit {
bool operator==(const Rect& a, const Rect& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x1 << ", " << r.y1 << ")-(" << r.x2 << ", " << r.y2 << ")";
}
} // namespace panelkit

namespace {

using panelkit::Rect;

// The rectangles the programs' focus rings go around, as their layouts give them.
struct RectCase {
    const char* name;
    Rect actual;
    Rect expected;
};

TEST(WidgetRects, TheRingRectanglesOfThePrograms) {
    // clang-format off
    const RectCase cases[] = {
        {"Add Person", panelkit::ButtonRect(252, 325, "Add Person"), {252, 325, 319, 339}},
        {"Edit Person", panelkit::ButtonRect(333, 325, "Edit Person"), {333, 325, 397, 339}},
        {"Save all Changes", panelkit::ButtonRect(412, 325, "Save all Changes"),
         {412, 325, 506, 339}},
        {"Exit Program", panelkit::ButtonRect(520, 325, "Exit Program"), {520, 325, 590, 339}},
        {"Create New Contact", panelkit::ButtonRect(225, 320, "Create New Contact"),
         {225, 320, 333, 334}},
        {"Update Contact", panelkit::ButtonRect(225, 320, "Update Contact"), {225, 320, 309, 334}},
        {"Cancel (contact)", panelkit::ButtonRect(375, 320, "Cancel"), {375, 320, 418, 334}},
        {"Yes, Save", panelkit::ButtonRect(255, 230, "Yes, Save"), {255, 230, 316, 244}},
        {"No, don't Save", panelkit::ButtonRect(345, 230, "No, don't Save"), {345, 230, 425, 244}},
        {"Yes, Quit", panelkit::ButtonRect(260, 230, "Yes, Quit"), {260, 230, 315, 244}},
        {"No, don't Quit", panelkit::ButtonRect(347, 230, "No, don't Quit"), {347, 230, 421, 244}},
        {"Create HTML", panelkit::ButtonRect(255, 200, "Create HTML"), {255, 200, 327, 214}},
        {"Cancel (page)", panelkit::ButtonRect(380, 200, "Cancel"), {380, 200, 423, 214}},
        {"Create Person", panelkit::ButtonRect(129, 70, "Create Person"), {129, 70, 208, 84}},
        {"empty caption", panelkit::ButtonRect(10, 20, ""), {10, 20, 20, 34}},
        {"class file field", panelkit::FieldRect(255, 120, 472), {255, 120, 472, 134}},
        {"middle initial box", panelkit::FieldRect(413, 155, 439), {413, 155, 439, 169}},
        {"check box", panelkit::CheckBoxRect(81, 73), {81, 73, 89, 81}},
        {"three options", panelkit::OptionGroupRect(25, 93, 3), {25, 93, 33, 131}},
        {"one option", panelkit::OptionGroupRect(25, 93, 1), {25, 93, 33, 101}},
        {"nine options", panelkit::OptionGroupRect(0, 0, 9), {0, 0, 8, 128}},
    };
    // clang-format on
    for (const RectCase& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    // The fit limit: the page's class file field and the address book's list.
    EXPECT_EQ(panelkit::FieldFitLimit(255, 472), 208);
    EXPECT_EQ(panelkit::FieldFitLimit(48, 245), 188);
}

// The smallest rectangle holding every pixel that is not black.
Rect PaintedRect() {
    const std::vector<std::uint8_t> pixels = display::headless::Framebuffer();
    int x1 = display::kScreenWidth, y1 = display::kScreenHeight, x2 = -1, y2 = -1;
    for (int y = 0; y < display::kScreenHeight; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x)
            if (pixels[static_cast<std::size_t>(y * display::kScreenWidth + x)] != 0) {
                x1 = std::min(x1, x);
                y1 = std::min(y1, y);
                x2 = std::max(x2, x);
                y2 = std::max(y2, y);
            }
    return {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
            static_cast<float>(y2)};
}

// A display call of each widget on a black screen paints its rectangle to the edges and
// nothing outside it.
TEST(WidgetRects, EachWidgetPaintsExactlyItsRectangle) {
    struct Painted {
        const char* name;
        std::function<void()> draw;
        Rect rect;
    };
    const Painted cases[] = {
        {"button", [] { panelkit::PushButton(255, 200, 15, 1, "Create HTML", 0); },
         panelkit::ButtonRect(255, 200, "Create HTML")},
        {"empty button", [] { panelkit::PushButton(10, 20, 15, 1, "", 0); },
         panelkit::ButtonRect(10, 20, "")},
        {"field with a text",
         [] {
             std::string text = "300px";
             panelkit::TextField(237, 160, 333, 15, 1, text);
         },
         panelkit::FieldRect(237, 160, 333)},
        {"ticked check box", [] { panelkit::CheckBox(81, 73, 15, 8, 1, "1"); },
         panelkit::CheckBoxRect(81, 73)},
        {"three options", [] { panelkit::OptionGroup(25, 93, 15, 8, 1, 3, "3"); },
         panelkit::OptionGroupRect(25, 93, 3)},
        {"nine options", [] { panelkit::OptionGroup(300, 40, 15, 8, 1, 9, "9"); },
         panelkit::OptionGroupRect(300, 40, 9)},
    };
    for (const Painted& c : cases) {
        ASSERT_EQ(RunWidget("", c.draw), kLeft) << c.name;
        EXPECT_EQ(PaintedRect(), c.rect) << c.name;
    }
}

// ShowField never takes the keyboard, and shows what a display call of the field shows: an
// empty text as the blank, a text ending in Tab as the text without it.
TEST(ShowField, NeverTakesTheKeyboardAndShowsWhatTheFieldShows) {
    struct Shown {
        std::string text;
        std::string displayed; // a TextField display call that paints the same
    };
    const std::string wide(40, 'a');
    // clang-format off
    const Shown cases[] = {
        {"", " "},
        {"\t", " "},
        {"abc\t", "abc"},
        {"ab\tcd", "ab\tcd"}, // a Tab inside a text only shows
        {wide + "\t", wide},   // the head of a text wider than the field
        {wide, wide},
    };
    // clang-format on
    for (const Shown& c : cases) {
        SCOPED_TRACE(Visible(c.text));
        ASSERT_EQ(RunWidget("x{Tab}", [&] { panelkit::ShowField(255, 120, 472, 15, 1, c.text); }),
                  kLeft);
        EXPECT_EQ(WidgetResult, kUntouched);
        EXPECT_EQ(KeysLeft(), 2u) << "no key was read";
        const std::vector<std::uint8_t> shown = display::headless::Framebuffer();
        std::string displayed = c.displayed;
        RunWidget("", [&] { panelkit::TextField(255, 120, 472, 15, 1, displayed); });
        EXPECT_TRUE(shown == display::headless::Framebuffer());
    }
}

// FormTurn: the ring around the row's widget while it has the keyboard, the focus call with
// the variable, the answer stored in it, the ring erased with the body colour.
struct TurnCase {
    const char* name;
    panelkit::FormRow row;
    std::string value;
    std::string keys;
    std::string left; // the variable afterwards
    Rect ring;        // the widget's rectangle, as the programs' layouts give it
};

std::ostream& operator<<(std::ostream& os, const TurnCase& c) {
    return os << c.name;
}

class FormTurn : public ::testing::TestWithParam<TurnCase> {};

using E = panelkit::FormElement;
// clang-format off
const TurnCase kTurns[] = {
    {"field", {E::Field, 80, 30, 300, 0, ""}, "", "Hi{Tab}", "Hi\t", {80, 30, 300, 44}},
    {"resumed_field", {E::Field, 80, 30, 300, 0, ""}, "Hi\t", "!{Enter}", "Hi!\t",
     {80, 30, 300, 44}},
    {"button_passed", {E::Button, 129, 70, 0, 0, "Create Person"}, "x", "{Tab}", "",
     {129, 70, 208, 84}},
    {"button_pressed", {E::Button, 129, 70, 0, 0, "Create Person"}, "", "{Space}", "1",
     {129, 70, 208, 84}},
    {"check_box", {E::CheckBox, 81, 73, 0, 0, "0"}, "10", "{Space}{Tab}", "1 1",
     {81, 73, 89, 81}},
    {"options", {E::Options, 25, 93, 0, 0, "1", 3}, "11", "{Up}{Tab}", " 13", {25, 93, 33, 131}},
};
// clang-format on

TEST_P(FormTurn, RingFocusCallStoredAnswerRingErased) {
    const TurnCase& c = GetParam();
    EXPECT_EQ(panelkit::FormRowRect(c.row), c.ring);

    std::string value = c.value;
    ASSERT_EQ(RunWidget("", [&] { panelkit::FormTurn(c.row, value); }), kStillWaiting);
    EXPECT_TRUE(testsupport::RingAndGapAre(testsupport::ToPixelRect(c.ring), 9, 0))
        << "the ring while the widget waits";

    value = c.value;
    ASSERT_EQ(RunWidget(c.keys, [&] { panelkit::FormTurn(c.row, value); }), kLeft);
    EXPECT_EQ(value, c.left);
    EXPECT_EQ(WidgetResult, c.left);
    EXPECT_TRUE(testsupport::RingAndGapAre(testsupport::ToPixelRect(c.ring), 1, 0))
        << "the ring erased in the body colour";
    EXPECT_EQ(KeysLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormTurn, ::testing::ValuesIn(kTurns),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
