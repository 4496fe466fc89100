// dialogs_tests.cpp: the save, exit and delete dialogs driven headless: the refusing button
// first, saving only when accepted, the delete dialog over the main screen, the exit.
#include <gtest/gtest.h>

#include <string>

#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "screen_harness.h"

namespace screentest {
namespace {

// ---- Dialogs and the exit -----------------------------------------------------------------------

TEST_F(AddressBookScreens, DialogFocusStartsOnTheRefusingButton) {
    struct Case {
        std::string script;
        Rect focused, other;
    };
    const Rect yesSave{255, 230, 316, 244}, noSave{345, 230, 425, 244};
    const Rect yesQuit{260, 230, 315, 244}, noQuit{347, 230, 421, 244};
    const Rect yesDelete{250, 230, 316, 244}, noDelete{345, 230, 430, 244};
    const Case cases[] = {
        {kToSave, noSave, yesSave},
        {kToSave + "{Tab}", yesSave, noSave},
        {kToSave + "{Tab}{Tab}", noSave, yesSave},
        {kToExit, noQuit, yesQuit},
        {kToExit + "{Tab}", yesQuit, noQuit},
        {kToExit + "{Tab}{Esc}{Up}q", yesQuit, noQuit},
        {"{Del}", noDelete, yesDelete},
        {"{Del}{Tab}", yesDelete, noDelete},
        {"{Del}{Tab}{Tab}", noDelete, yesDelete},
        {"{Del}{Esc}{Del}x", noDelete, yesDelete},
    };
    UseFixture("three.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), hl::kStatusKeysUsedUp);
        EXPECT_EQ(RingColour(hl::Framebuffer(), c.focused), 9);
        EXPECT_EQ(RingColour(hl::Framebuffer(), c.other), 1);
    }
}

TEST_F(AddressBookScreens, SavingRewritesTheFileAtFullWidthOnlyWhenAccepted) {
    const ContactRecord annEdited = Record("Anne", "B", "Lee", "555-0100", "1 Long Road", "Flat 2",
                                           "555-0199", "Acme Ltd", "ann@example.com");
    const std::string editAnn = kToEdit + "e" + kNineTabs + kAccept;
    struct Case {
        const char* name;
        std::string script;
        bool saved;
        ContactRecord first;
    };
    const Case cases[] = {
        {"refused with Enter at once", editAnn + kToSave + "{Enter}", false, annEdited},
        {"refused with Space after Tab back and forth", editAnn + kToSave + "{Tab}{Tab}{Space}",
         false, annEdited},
        {"Escape does not close it", editAnn + kToSave + "{Esc}x{Enter}", false, annEdited},
        {"accepted after an edit", editAnn + kToSave + "{Tab}{Enter}", true, annEdited},
        {"accepted without a change", kToSave + "{Tab}{Space}", true,
         Record("Ann", "BX", "Lee", "555-0100", "1 Long Road", "Flat 2", "555-0199", "Acme Ltd",
                "ann@example.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        UseFixture("three.csv");
        EXPECT_EQ(Run(c.script), hl::kStatusKeysUsedUp);
        const std::string rewritten =
            FullWidthLine(c.first) + FullWidthLine(kBob) + FullWidthLine(kMax);
        EXPECT_EQ(ContactFile(), c.saved ? rewritten : Fixture("three.csv"));
        EXPECT_EQ(addressbook::Contacts[0], c.first);
        EXPECT_EQ(addressbook::Contacts[2], kMax);
        EXPECT_EQ(RingColour(hl::Framebuffer(), kListRect), 9) << "back on the main screen";
    }
}

TEST_F(AddressBookScreens, TheDeleteDialogDrawsOverTheMainScreenWithoutTheListsRing) {
    // Del ends a find first: the status line behind the dialog is the list's again.
    UseFixture("three.csv");
    EXPECT_EQ(Run("mar{Del}"), hl::kStatusKeysUsedUp);
    const Pixels screen = hl::Framebuffer();
    // The dialog covers the ring's right edge; the rest of it is erased as after Tab.
    for (int y = kListRect.y1 - 2; y <= kListRect.y2 + 2; ++y)
        EXPECT_EQ(hl::PixelAt(kListRect.x1 - 2, y), 1) << "ring at y " << y;
    for (int x = kListRect.x1 - 2; x < 240; ++x) {
        EXPECT_EQ(hl::PixelAt(x, kListRect.y1 - 2), 1) << "ring at x " << x;
        EXPECT_EQ(hl::PixelAt(x, kListRect.y2 + 2), 1) << "ring at x " << x;
    }
    EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kListStatus));
    EXPECT_TRUE(FieldShows(screen, 48, kT + 192, 245, 14, "Browse Current Contacts"));
    EXPECT_EQ(Beeps(), 0);
}

// Clicks on the dialogs' buttons press them from either button, a click on nothing of a dialog
// (its frame, a ring's pixel, the main screen under it) is dropped after both buttons: each as
// the keys to the same button. Saving by clicks writes what saving by keys writes.
TEST_F(AddressBookScreens, ClicksInTheDialogsActAsTheKeysOfTheButtonUnderThem) {
    struct Case {
        const char* name;
        std::string clicks, keys;
    };
    const Case cases[] = {
        {"Yes, Save by a click", kToSave + "{Click 255,230}", kToSave + "{Tab}{Enter}"},
        {"No, don't Save from Yes", kToSave + "{Tab}{Click 425,244}",
         kToSave + "{Tab}{Tab}{Enter}"},
        {"a ring pixel of the save dialog", kToSave + "{Click 253,228}{Enter}",
         kToSave + "{Enter}"},
        {"the main screen under the save dialog", kToSave + "{Tab}{Click 260,330}{Enter}",
         kToSave + "{Tab}{Enter}"},
        {"Yes, Delete by a click, then saved", "{Del}{Click 316,244}" + kToSave + "{Click 300,237}",
         "{Del}{Tab}{Enter}" + kToSave + "{Tab}{Enter}"},
        {"No, don't Delete by a click", "{Del}{Tab}{Click 345,230}", "{Del}{Tab}{Tab}{Enter}"},
        {"the delete dialog's frame", "{Del}{Click 240,205}{Click 440,255}{Tab}{Enter}",
         "{Del}{Tab}{Enter}"},
        {"No, don't Quit by a click", kToExit + "{Tab}{Click 421,244}",
         kToExit + "{Tab}{Tab}{Enter}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectClicksAsKeys("three.csv", c.clicks, c.keys);
    }
}

TEST_F(AddressBookScreens, ExitNeedsTheAcceptingButton) {
    struct Case {
        const char* name;
        std::string script;
        int status;
    };
    const Case cases[] = {
        {"Enter at once refuses", kToExit + "{Enter}", hl::kStatusKeysUsedUp},
        {"Tab there and back refuses", kToExit + "{Tab}{Tab}{Enter}", hl::kStatusKeysUsedUp},
        {"Escape and letters do nothing", kToExit + "{Esc}y{Space}", hl::kStatusKeysUsedUp},
        {"Yes, Quit with Enter", kToExit + "{Tab}{Enter}", 0},
        {"Yes, Quit with Space after a refusal", kToExit + "{Enter}" + kToExit + "{Tab}{Space}", 0},
        {"an unsaved edit is dropped on the way out",
         kToEdit + "Zed" + kNineTabs + kAccept + kToExit + "{Tab}{Enter}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        UseFixture("three.csv");
        EXPECT_EQ(Run(c.script), c.status);
        EXPECT_EQ(hl::InGraphicsMode(), c.status != 0);
        if (c.status != 0) {
            EXPECT_EQ(RingColour(hl::Framebuffer(), kListRect), 9)
                << "the list has the keyboard again";
            EXPECT_EQ(addressbook::SelectedIndex, 0);
        }
        EXPECT_EQ(ContactFile(), Fixture("three.csv"));
    }
}

TEST_F(AddressBookScreens, ExitDialogAnswersYesOrNope) {
    UseFixture("three.csv");
    // Stopped in the main screen's list after the refusal: WidgetResult still holds the answer
    // until the list's first key.
    EXPECT_EQ(Run(kToExit + "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(panelkit::WidgetResult, "Nope");
}

} // namespace
} // namespace screentest
