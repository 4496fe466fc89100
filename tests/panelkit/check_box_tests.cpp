// check_box_tests.cpp: the check box driven headless: results, pictures, resuming.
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

} // namespace
