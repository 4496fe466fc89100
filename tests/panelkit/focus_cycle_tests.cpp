// focus_cycle_tests.cpp: the widgets together: every display call side by side, a focus
// cycle over one widget of each kind, presses in the cycle, and what each widget announces.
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

// Two fields that show stored values wider than themselves, by their heads, then take turns
// editing them (each turn shows its value by its end). A press on no widget goes round both
// turns and is dropped: the screen is then as the press found it, though a full turn of Tabs
// leaves the second field shown by its end.
int RunTwoLongFields() {
    display::EnterGraphicsMode();
    std::string values[] = {"The first value, far wider than its field",
                            "The second value, far wider than its field"};
    const float ys[] = {150, 170};
    for (int i = 0; i < 2; ++i) {
        panelkit::TextField(250, ys[i], 350, 15, 1, values[i]);
        values[i] += '\t';
    }
    for (;;) {
        for (int i = 0; i < 2; ++i) {
            panelkit::FocusTurn(panelkit::FieldRect(250, ys[i], 350),
                                [&] { panelkit::TextField(250, ys[i], 350, 15, 1, values[i]); });
            values[i] = panelkit::WidgetResult;
        }
    }
}

TEST(FocusCyclePresses, PressOnNoWidgetPutsTheScreenBackAsThePressFoundIt) {
    ASSERT_EQ(testsupport::RunHeadless(RunTwoLongFields, ""), kStillWaiting);
    const std::vector<std::uint8_t> before = display::headless::Framebuffer();
    ASSERT_EQ(testsupport::RunHeadless(RunTwoLongFields, "{Tab}{Tab}"), kStillWaiting);
    EXPECT_FALSE(display::headless::Framebuffer() == before) << "a turn shows a value by its end";
    for (const char* clicks : {"{Click 600,20}", "{Click 249,150}{Click 351,184}"}) {
        SCOPED_TRACE(clicks);
        ASSERT_EQ(testsupport::RunHeadless(RunTwoLongFields, clicks), kStillWaiting);
        EXPECT_TRUE(display::headless::Framebuffer() == before) << "the pictures differ";
    }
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

} // namespace
