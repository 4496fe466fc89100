// push_button_tests.cpp: the push button driven headless: what its focus call leaves, the
// keys it ignores, its face and caption to the pixel.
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

} // namespace
