// forms_tests.cpp: widget rectangles, the display-only field and the focus turns of forms.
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

} // namespace

// ---- Widget rectangles and focus turns ----------------------------------------------------------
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
