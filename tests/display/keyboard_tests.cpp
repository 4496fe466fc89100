// keyboard_tests.cpp: PollKey on the headless backend (order, empty polls, the end of the
// script, a stop raised again after a program caught it) and the key script language.
// Sections: PollKey, key scripts, presses.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "run_headless.h"

namespace {

using Keys = std::vector<std::string>;

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

std::string Hex(const Keys& keys) {
    std::string out;
    for (const std::string& k : keys)
        out += "[" + Hex(k) + "]";
    return out;
}

// ---- PollKey ------------------------------------------------------------------------------
TEST(PollKey, TypedAheadKeysComeBackOnePerCallInOrder) {
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    const Keys typed = {"a", "\t", std::string{'\0', 72}, "\r", std::string(1, '\0'), "\xff", " "};
    display::headless::QueueKeys(typed);
    Keys got;
    for (size_t i = 0; i < typed.size(); ++i)
        got.push_back(display::PollKey());
    EXPECT_EQ(Hex(got), Hex(typed));
}

TEST(PollKey, ReturnsTheEmptyTextWhenNothingWaits) {
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    EXPECT_EQ(display::PollKey(), "");
    EXPECT_EQ(display::PollKey(), "");
    display::headless::QueueKey("x");
    EXPECT_EQ(display::PollKey(), "x");
    EXPECT_EQ(display::PollKey(), "");
    EXPECT_EQ(display::headless::KeysLeft(), 0u);
}

// A program that keeps what it polls; it never ends by itself.
Keys polled;
int PollForever() {
    polled.clear();
    for (;;) {
        std::string key = display::PollKey();
        if (!key.empty()) polled.push_back(key);
    }
}

TEST(PollKey, UsedUpScriptStopsTheRunWithStatus3) {
    EXPECT_EQ(testsupport::RunHeadless(PollForever, "ab{Up}"), 3);
    EXPECT_EQ(Hex(polled), Hex(Keys{"a", "b", std::string{'\0', 'H'}}));
    EXPECT_EQ(testsupport::RunHeadless(PollForever, ""), 3);
    EXPECT_TRUE(polled.empty());
}

// A toolkit user's loop that swallows every exception, the display's stop among them, and
// counts the stops it caught; it gives up after five and returns a status of its own.
int swallowedStops = 0;
int SwallowEverything() {
    swallowedStops = 0;
    polled.clear();
    while (swallowedStops < 5) {
        try {
            std::string key = display::PollKey();
            if (!key.empty()) polled.push_back(key);
        } catch (...) {
            ++swallowedStops;
        }
    }
    return 7;
}

TEST(PollKey, AStopOnceRaisedIsRaisedAgainByEveryLaterPoll) {
    struct Case {
        const char* name;
        bool closeBox; // the close box is clicked after "a"; else the script runs out
        int status;
    };
    const Case cases[] = {
        {"the close box, no close handler", true, 0},
        {"the script used up", false, display::headless::kStatusKeysUsedUp},
    };
    for (const Case& c : cases) {
        display::headless::Reset();
        display::headless::SetConsoleEcho(false);
        display::headless::QueueKey("a");
        if (c.closeBox) {
            display::headless::QueueCloseRequest();
            display::headless::QueueKeys({"b", "c"}); // typed after the click: never polled
        }
        EXPECT_EQ(display::RunProgram("test", SwallowEverything), c.status) << c.name;
        EXPECT_EQ(swallowedStops, 5) << c.name;
        EXPECT_EQ(Hex(polled), Hex(Keys{"a"})) << c.name;
        EXPECT_EQ(display::headless::KeysLeft(), c.closeBox ? 2u : 0u) << c.name;
    }
    // The stop belongs to the run: outside it, PollKey polls again.
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    display::headless::QueueKey("x");
    EXPECT_EQ(display::PollKey(), "x");
}

// ---- Key scripts --------------------------------------------------------------------------
struct ScriptCase {
    const char* script;
    Keys keys;
};

std::ostream& operator<<(std::ostream& os, const ScriptCase& c) {
    return os << "script \"" << c.script << "\"";
}

std::string Ext(int scan) {
    return std::string{'\0', static_cast<char>(scan)};
}

const ScriptCase kScripts[] = {
    // script                   keys
    {"{Tab}", {"\t"}},
    {"{TAB}{tab}{tAb}", {"\t", "\t", "\t"}},
    {"{Enter}{ENTER}", {"\r", "\r"}},
    {"{Bksp}{bksp}", {"\b", "\b"}},
    {"{Esc}{ESC}", {"\x1b", "\x1b"}},
    {"{Space}{SPACE}", {" ", " "}},
    {"{Up}{Down}{Left}{Right}", {Ext(72), Ext(80), Ext(75), Ext(77)}},
    {"{Home}{End}{PgUp}{PgDn}{Ins}{Del}", {Ext(71), Ext(79), Ext(73), Ext(81), Ext(82), Ext(83)}},
    {"{UP}{down}{pgup}{PGDN}{del}", {Ext(72), Ext(80), Ext(73), Ext(81), Ext(83)}},
    {"{F1}{F2}{F3}{F4}{F5}", {Ext(59), Ext(60), Ext(61), Ext(62), Ext(63)}},
    {"{F6}{F7}{F8}{F9}{F10}{f10}", {Ext(64), Ext(65), Ext(66), Ext(67), Ext(68), Ext(68)}},
    {"ab{{c", {"a", "b", "{", "c"}},
    {"{{{{", {"{", "{"}},
    {"{{Tab}", {"{", "T", "a", "b", "}"}},
    {"}", {"}"}},
    {"{#0}", {std::string(1, '\0')}},
    {"{#255}", {"\xff"}},
    {"{#65}{#009}{#13}", {"A", "\t", "\r"}},
    {"a\r\nb\nc\r", {"a", "b", "c"}},
    {"{#10}{#13}", {"\n", "\r"}}, // line ends as keys only by number
    {" x\t", {" ", "x", "\t"}},
    {"\x82\xe1", {"\x82", "\xe1"}}, // code page 437 bytes as themselves
    {"", {}},
    {"{Click 0,0}{click 639,479}{CLICK 12,345}",
     {display::headless::ClickKey(0, 0), display::headless::ClickKey(639, 479),
      display::headless::ClickKey(12, 345)}},
    {"a{Click 5,6}b", {"a", display::headless::ClickKey(5, 6), "b"}},
};

class KeyScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScript, GivesTheseKeys) {
    const ScriptCase& c = GetParam();
    Keys keys;
    std::string error;
    ASSERT_TRUE(display::headless::ParseKeyScript(c.script, keys, error)) << c << ": " << error;
    EXPECT_EQ(Hex(keys), Hex(c.keys)) << c;
}

INSTANTIATE_TEST_SUITE_P(Scripts, KeyScript, ::testing::ValuesIn(kScripts));

struct BadScript {
    const char* script;
    int position; // 1-based, of the offending '{'
};

std::ostream& operator<<(std::ostream& os, const BadScript& c) {
    return os << "script \"" << c.script << "\"";
}

// clang-format off
const BadScript kBadScripts[] = {
    // script         position
    {"{#256}", 1},
    {"{#1000}", 1},
    {"{#}", 1},
    {"{#-1}", 1},
    {"{#1a}", 1},
    {"ab{Foo}", 3},
    {"{}", 1},
    {"{F11}", 1},
    {"{F0}", 1},
    {"{ Tab}", 1},
    {"x{", 2},
    {"{Tab", 1},
    {"{Tab}{Enter", 6},
    {"ok{{{bad}", 5},
    {"a\r\n{Foo}", 4}, // line ends count as positions though they give no key
    {"{Click}", 1},
    {"{Click 10}", 1},
    {"{Click 10,}", 1},
    {"{Click ,10}", 1},
    {"ab{Click 640,0}", 3},
    {"{Click 0,480}", 1},
    {"{Click -1,0}", 1},
    {"{Click 1,2,3}", 1},
    {"{Click 1, 2}", 1},
    {"{Click1,2}", 1},
    {"{Clicks 1,2}", 1},
    {"{Click 0x10,2}", 1},
    {"x{Click 1,2", 2},
};
// clang-format on

// True when the message says "position N" for exactly this N.
bool NamesPosition(const std::string& message, int position) {
    const std::string words = "position " + std::to_string(position);
    const size_t at = message.find(words);
    if (at == std::string::npos) return false;
    const size_t after = at + words.size();
    return after == message.size() || !std::isdigit(static_cast<unsigned char>(message[after]));
}

class MalformedKeyScript : public ::testing::TestWithParam<BadScript> {};

TEST_P(MalformedKeyScript, IsRefusedNamingThePosition) {
    const BadScript& c = GetParam();
    Keys keys;
    std::string error;
    EXPECT_FALSE(display::headless::ParseKeyScript(c.script, keys, error)) << c;
    EXPECT_TRUE(NamesPosition(error, c.position)) << c << ": " << error;
}

INSTANTIATE_TEST_SUITE_P(Scripts, MalformedKeyScript, ::testing::ValuesIn(kBadScripts));

// ---- Presses ---------------------------------------------------------------------------------
// A click comes from PollKey as the press key, its point from PressPoint; a press handed on comes
// again from the next poll, before the keys typed after it, until a rectangle that already
// declined it declines it again.
TEST(PollKey, ClickComesAsThePressKeyWithItsPoint) {
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    display::headless::QueueKeys(Keys{"a", display::headless::ClickKey(17, 301), "b"});
    EXPECT_EQ(display::PollKey(), "a");
    const std::string press = display::PollKey();
    EXPECT_EQ(Hex(press), Hex(Ext(0xF0)));
    EXPECT_TRUE(display::IsPress(press));
    EXPECT_EQ(display::PressPoint().x, 17);
    EXPECT_EQ(display::PressPoint().y, 301);
    EXPECT_EQ(display::PollKey(), "b");
    EXPECT_EQ(display::PollKey(), "");
}

TEST(PollKey, NoKeyboardKeyIsAPress) {
    const std::string notPresses[] = {
        Ext(72), Ext(83), Ext(68), std::string(1, '\0'), "\xf0", std::string{'\0', '\xf0', 'x'}};
    for (const std::string& key : notPresses)
        EXPECT_FALSE(display::IsPress(key)) << Hex(key);
}

TEST(PollKey, HandedOnPressComesAgainUntilARectangleDeclinesItTwice) {
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    display::headless::QueueKeys(Keys{display::headless::ClickKey(300, 200), "x"});
    ASSERT_TRUE(display::IsPress(display::PollKey()));
    EXPECT_TRUE(display::HandPressOn(10, 10, 50, 24)); // the first widget of a cycle
    ASSERT_TRUE(display::IsPress(display::PollKey())) << "again, before the typed x";
    EXPECT_TRUE(display::HandPressOn(10, 30, 50, 44)); // the second
    ASSERT_TRUE(display::IsPress(display::PollKey()));
    EXPECT_EQ(display::PressPoint().x, 300);
    EXPECT_FALSE(display::HandPressOn(10, 10, 50, 24)) << "round the whole cycle: dropped";
    EXPECT_EQ(display::PollKey(), "x");
    EXPECT_EQ(display::PollKey(), "");
}

// A new press starts its own turn: the rectangles that declined the last one do not count.
TEST(PollKey, EveryPressHasItsOwnTurn) {
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    display::headless::QueueClick(1, 1);
    display::headless::QueueClick(2, 2);
    ASSERT_TRUE(display::IsPress(display::PollKey()));
    EXPECT_TRUE(display::HandPressOn(10, 10, 50, 24));
    ASSERT_TRUE(display::IsPress(display::PollKey())); // the first again
    EXPECT_EQ(display::PressPoint().x, 1);
    ASSERT_TRUE(display::IsPress(display::PollKey())); // taken by a widget; now the second
    EXPECT_EQ(display::PressPoint().x, 2);
    EXPECT_TRUE(display::HandPressOn(10, 10, 50, 24));
}

// A press handed on but never taken again does not outlive a Reset.
TEST(PollKey, ResetForgetsAPressOnItsWay) {
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    display::headless::QueueClick(3, 4);
    ASSERT_TRUE(display::IsPress(display::PollKey()));
    ASSERT_TRUE(display::HandPressOn(10, 10, 20, 20));
    display::headless::Reset();
    display::headless::SetStopWhenKeysRunOut(false);
    EXPECT_EQ(display::PollKey(), "");
    EXPECT_EQ(display::PressPoint().x, 0);
}

} // namespace
