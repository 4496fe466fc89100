// main_menu_tests.cpp: the main screen driven headless: the focus cycle over the list and the
// four buttons with their hint and status lines, what a press leaves, the blank details.
#include <gtest/gtest.h>

#include <string>

#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "screen_harness.h"

namespace screentest {
namespace {

constexpr Rect kMainRings[] = {kListRect, kAddRect, kEditRect, kSaveRect, kExitRect};

// ---- Main screen --------------------------------------------------------------------------------

TEST_F(AddressBookScreens, FocusMovesThroughListAndButtonsWithHintAndStatusLines) {
    struct Case {
        std::string script;
        int focused; // index into kMainRings
        std::string hint, status;
    };
    const Case cases[] = {
        {"", 0, "Browse Current Contacts", kListStatus},
        {"{Tab}", 1, "Add a new Contact", kWelcome},
        {"{Tab}{Tab}", 2, "Edit an Existing Contact", kWelcome},
        {"{Tab}{Tab}{Tab}", 3, "Search for a Contact", kWelcome},
        {"{Tab}{Tab}{Tab}{Tab}", 4, "Exit Rolvane", kWelcome},
        {"{Tab}{Tab}{Tab}{Tab}{Tab}", 0, "Browse Current Contacts", kListStatus},
        {"{Enter}{Tab}", 1, "Add a new Contact", kWelcome},    // Enter keeps the focus
        {"{Tab}x{Esc}{Up}", 1, "Add a new Contact", kWelcome}, // a button ignores other keys
        {"{Right}{Esc}q", 0, "Browse Current Contacts", kListStatus},
    };
    UseFixture("three.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), hl::kStatusKeysUsedUp);
        const Pixels screen = hl::Framebuffer();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(RingColour(screen, kMainRings[i]), i == c.focused ? 9 : 1) << "ring " << i;
        EXPECT_TRUE(FieldShows(screen, 48, kT + 192, 245, 14, c.hint));
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, c.status));
        EXPECT_EQ(addressbook::SelectedIndex, 0);
    }
}

TEST_F(AddressBookScreens, AButtonPressLeavesItsDigitAndTheSelection) {
    // Each script stops in the chosen screen before any of its widgets has written.
    struct Case {
        int contacts;
        std::string script, result;
    };
    const Case cases[] = {
        {3, "{Tab}{Enter}", "1 0"},
        {3, "{Tab}{Space}", "1 0"},
        {3, "{Space}{Space}{Tab}{Tab}{Enter}", "2 2"},
        {12, Repeat("{Space}", 11) + "{Tab}{Tab}{Tab}{Enter}", "3 11"},
        {12, "{Tab}{Tab}{Tab}{Tab}{Tab}{Space}{Tab}{Tab}{Tab}{Tab}{Enter}", "4 1"},
        {3, "{Space}{Del}", "5 1"}, // Del in the list
        {12, "{End}{Del}", "5 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        WriteContactFile(NumberedContacts(c.contacts));
        EXPECT_EQ(Run(c.script), hl::kStatusKeysUsedUp);
        EXPECT_EQ(panelkit::WidgetResult, c.result);
        EXPECT_EQ(addressbook::SelectedIndex,
                  static_cast<int>(panelkit::TextToNumber(c.result.substr(1))));
    }
}

TEST_F(AddressBookScreens, DetailsAreBlankAgainWhenTheMainScreenIsRedrawn) {
    UseFixture("three.csv");
    EXPECT_EQ(Run("{Enter}" + kToExit + "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 285, kT + 17, 380, 7, " "));
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 337, kT + 147, 590, 7, " "));
}

} // namespace
} // namespace screentest
