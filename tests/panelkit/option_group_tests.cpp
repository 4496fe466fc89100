// option_group_tests.cpp: the option group driven headless: the dot, the result, display
// calls, resuming.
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

} // namespace
