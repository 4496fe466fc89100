// contact_forms_tests.cpp: the add-contact and edit-contact forms driven headless: the focus
// turns, what adding appends and reloads, what editing changes in memory, cancelling.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <panelkit/headless.h>
#include "screen_harness.h"

namespace screentest {
namespace {

// ---- Add-contact form ---------------------------------------------------------------------------

// The ring follows the form's turns: nine boxes, the accepting button, "Cancel", round again.
TEST_F(AddressBookScreens, FormFocusFollowsTheTurns) {
    // Each rectangle is a widget's own area as left, top, right and bottom, in the order the Tabs
    // visit them. The first two share a line, so the second differs from the first in its left and
    // right edges and not in its height.
    const Rect boxes[] = {{258, 155, 343, 169}, {413, 155, 439, 169}, {258, 175, 439, 189},
                          {272, 195, 439, 209}, {248, 215, 439, 229}, {248, 235, 439, 249},
                          {264, 255, 439, 269}, {272, 275, 439, 289}, {277, 295, 439, 309}};
    const Rect cancel{375, 320, 418, 334};
    struct Form {
        std::string open;
        Rect accept;
    };
    // The two forms differ in the accepting button alone, which ends at 333 in the add form and at
    // 309 in the edit form. The boxes and "Cancel" are shared.
    const Form forms[] = {{kToAdd, {225, 320, 333, 334}}, {kToEdit, {225, 320, 309, 334}}};
    UseFixture("three.csv");
    for (const Form& form : forms) {
        std::vector<Rect> rings(std::begin(boxes), std::end(boxes));
        rings.push_back(form.accept);
        rings.push_back(cancel);
        // There are eleven widgets, so 11 Tabs come back to the first box and 12 end on the second
        // (12 % 11 = 1). Going past the turn shows that the round continues and does not just stop
        // at its start.
        for (int tabs = 0; tabs <= 12; ++tabs) {
            SCOPED_TRACE(::testing::Message() << form.open << " then " << tabs << " Tabs");
            EXPECT_EQ(Run(form.open + Repeat("{Tab}", tabs)), hl::kStatusKeysUsedUp);
            const Pixels screen = hl::Framebuffer();
            // Every ring is looked at after each Tab count: the one in turn must be 9 and the
            // other ten 1. This also catches a ring that stays lit after the keyboard has moved
            // on.
            for (std::size_t i = 0; i < rings.size(); ++i)
                EXPECT_EQ(RingColour(screen, rings[i]), static_cast<int>(i) == tabs % 11 ? 9 : 1)
                    << "ring " << i;
        }
    }
}

// A click on a box gives it the keyboard, one on a button presses it, one on nothing (a label,
// the frame, a ring's pixel) is dropped after a full turn: each as the keys to the same widget.
TEST_F(AddressBookScreens, ClicksInTheFormsActAsTheKeysOfTheWidgetUnderThem) {
    struct Case {
        const char* name;
        std::string clicks, keys;
    };
    // The points lie on edges where an error of one pixel would show. The corners (439,309) and
    // (333,334) still belong to their widgets, while (310,327) is one pixel to the right of
    // "Update Contact". The ring pixel (411,153) is two pixels above and to the left of the second
    // box, which starts at (413,155). kAccept presses whichever button has the keyboard, so after
    // ten Tabs it stands for a click on "Cancel".
    const Case cases[] = {
        {"add by clicks", kToAdd + "Ann{Click 300,180}Lee{Click 230,325}",
         kToAdd + "Ann{Tab}{Tab}Lee" + Repeat("{Tab}", 7) + kAccept},
        {"the last box's far corner", kToAdd + "{Click 439,309}x{Click 333,334}",
         kToAdd + Repeat("{Tab}", 8) + "x{Tab}" + kAccept},
        {"cancel by a click", kToAdd + "Ann{Click 418,320}",
         kToAdd + "Ann" + Repeat("{Tab}", 10) + kAccept},
        {"from Cancel round to the first box", kToAdd + Repeat("{Tab}", 10) + "{Click 258,155}Q",
         kToAdd + Repeat("{Tab}", 11) + "Q"},
        {"a label is no widget", kToAdd + "{Tab}{Tab}{Click 205,228}x", kToAdd + "{Tab}{Tab}x"},
        {"a ring pixel is no widget", kToAdd + "{Click 411,153}x", kToAdd + "x"},
        {"the window frame is no widget", kToAdd + Repeat("{Tab}", 9) + "{Click 195,135}{Enter}",
         kToAdd + Repeat("{Tab}", 9) + kAccept},
        {"edit the initial by clicks", kToEdit + "{Click 413,169}{Bksp}Z{Click 309,320}",
         kToEdit + "{Tab}{Bksp}Z" + Repeat("{Tab}", 8) + kAccept},
        {"cancel the edit by a click", kToEdit + "x{Click 400,327}",
         kToEdit + "x" + Repeat("{Tab}", 10) + kAccept},
        // Max's values are wider than their boxes: shown by their heads until their turns
        {"nothing in the edit form of long values", "{End}" + kToEdit + "{Click 5,5}",
         "{End}" + kToEdit},
        {"nothing, then typing in the edit form", "{End}" + kToEdit + "{Tab}{Click 5,5}x",
         "{End}" + kToEdit + "{Tab}x"},
        {"beside Update Contact is no widget",
         kToEdit + Repeat("{Tab}", 9) + "{Click 310,327}{Enter}",
         kToEdit + Repeat("{Tab}", 9) + kAccept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectClicksAsKeys("three.csv", c.clicks, c.keys);
    }
}

TEST_F(AddressBookScreens, AddingAppendsTheTypedLineAndReloads) {
    struct Case {
        const char* name;
        std::string typed; // the nine fields in screen order, ending on the last field
        std::string line;
        ContactRecord loaded;
    };
    const std::string eighteen = "Bartholomewsworths";
    // The text is 24 characters long, and the case that uses it adds a Q to make 25. The record
    // keeps the first 20, Featherstonehaugh-Wy, while the file gets all of them.
    const std::string lastName25 = "Featherstonehaugh-Wyvern";
    // In the second-round case the first pass ends on the accepting button. Four more Tabs go over
    // "Cancel" and the first two boxes to the third one, where sh is added to Na. Typed text
    // therefore has to outlast a whole round of the form.
    const Case cases[] = {
        {"every field",
         "Cy{Tab}D{Tab}Nash{Tab}555-0123{Tab}2 High St{Tab}Leeds{Tab}Nash Works{Tab}555-0124{Tab}"
         "cy@nash.example{Tab}",
         "\"Cy\",\"Nash\",\"D\",\"555-0123\",\"2 High St\",\"Leeds\",\"555-0124\",\"Nash Works\","
         "\"cy@nash.example\"\r\n",
         Record("Cy", "D", "Nash", "555-0123", "2 High St", "Leeds", "555-0124", "Nash Works",
                "cy@nash.example")},
        {"nothing typed", kNineTabs, "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n",
         Record("", "", "", "", "", "", "", "", "")},
        {"Enter moves on like Tab, initial keeps its first character",
         "Al{Enter}XYZ{Enter}Bo{Enter}{Enter}{Enter}{Enter}, Ltd{Enter}{Enter}{Enter}",
         "\"Al\",\"Bo\",\"X\",\"\",\"\",\"\",\"\",\", Ltd\",\"\"\r\n",
         Record("Al", "X", "Bo", "", "", "", "", ", Ltd", "")},
        {"long values are written whole and read cut",
         eighteen + "{Tab}{Tab}" + lastName25 + "Q{Tab}" + Repeat("{Tab}", 6),
         "\"" + eighteen + "\",\"" + lastName25 + "Q\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n",
         Record(eighteen.substr(0, 15), "", (lastName25 + "Q").substr(0, 20), "", "", "", "", "",
                "")},
        {"typed double quotes are dropped first",
         "Jo\"e{Tab}\"A{Tab}\"{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}\"a\"b\"{Tab}",
         "\"Joe\",\"\",\"A\",\"\",\"\",\"\",\"\",\"\",\"ab\"\r\n",
         Record("Joe", "A", "", "", "", "", "", "", "ab")},
        {"a quote alone in the initial gives no initial", "{Tab}\"{Tab}" + Repeat("{Tab}", 7),
         "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n",
         Record("", "", "", "", "", "", "", "", "")},
        {"Backspace edits, a second round resumes each field",
         "Cx{Bksp}y{Tab}{Tab}Na{Tab}" + Repeat("{Tab}", 6) + "{Tab}{Tab}{Tab}{Tab}sh{Tab}" +
             Repeat("{Tab}", 6),
         "\"Cy\",\"Nash\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n",
         Record("Cy", "", "Nash", "", "", "", "", "", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        UseFixture("three.csv");
        // The leading Space selects Bob before the form opens. With the selection still at 0, a
        // list that fell back to its start after the reload would go unnoticed.
        EXPECT_EQ(Run("{Space}" + kToAdd + c.typed + kAccept), hl::kStatusKeysUsedUp);
        // Comparing the whole file shows that the old lines keep their exact bytes: adding puts a
        // line at the end and does not rewrite what was there.
        EXPECT_EQ(ContactFile(), Fixture("three.csv") + c.line);
        // These two checks stop the test if the contact was not added, since reading Contacts[3]
        // would then be out of bounds.
        ASSERT_EQ(addressbook::ContactCount, 4);
        ASSERT_EQ(addressbook::Contacts.size(), 4u);
        EXPECT_EQ(addressbook::Contacts[3], c.loaded);
        EXPECT_EQ(addressbook::Contacts[1], kBob);
        EXPECT_EQ(addressbook::SelectedIndex, 1) << "the selection survives the add";
        EXPECT_TRUE(RowShows(hl::Framebuffer(), 2, "Marsh, Bob - Marsh, Marsh and Co", true));
    }
}

TEST_F(AddressBookScreens, CancellingTheAddFormChangesNothing) {
    UseFixture("three.csv");
    // Seven Tabs lead from the third box to the accepting button, where kCancel takes over, as it
    // does after kNineTabs from the first box.
    EXPECT_EQ(Run(kToAdd + "Cy{Tab}D{Tab}Nash" + Repeat("{Tab}", 7) + kCancel),
              hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), Fixture("three.csv"));
    EXPECT_EQ(addressbook::ContactCount, 3);
    EXPECT_TRUE(RowEmpty(hl::Framebuffer(), 4));
}

// ---- Edit-contact form --------------------------------------------------------------------------

TEST_F(AddressBookScreens, EditingChangesTheRecordInMemoryOnly) {
    struct Case {
        const char* name;
        // The number of Spaces is also the index of the edited record, because the selection
        // starts at 0 and each Space moves it on by one.
        int spaces; // selects the contact
        std::string typed;
        ContactRecord edited;
    };
    // Boxes open with their stored text and typing is added at its end, which explains several
    // results. Lee and the 18 typed characters make 21, so the last one is cut. Bob's blank
    // initial already fills its box: a Q is dropped unless Backspace clears the blank first. A
    // stored blank stays in front of typed text, as in " Flat 9".
    const Case cases[] = {
        {"Tab through: unchanged but the hand-made two-letter initial", 0, kNineTabs,
         Record("Ann", "B", "Lee", "555-0100", "1 Long Road", "Flat 2", "555-0199", "Acme Ltd",
                "ann@example.com")},
        {"typing goes on at the end", 1,
         "by{Tab}{Bksp}Q{Tab}{Tab}{Tab}Flat 9{Tab}{Tab}{Tab}{Tab}{Tab}",
         Record("Bobby", "Q", "Marsh", "555-0111", " Flat 9", "", "", "Marsh, Marsh and Co", "")},
        {"a letter typed after a blank initial is dropped", 1, "{Tab}Q{Tab}" + Repeat("{Tab}", 7),
         kBob},
        {"an emptied initial stays empty", 0, "{Tab}{Bksp}{Tab}" + Repeat("{Tab}", 7),
         Record("Ann", "", "Lee", "555-0100", "1 Long Road", "Flat 2", "555-0199", "Acme Ltd",
                "ann@example.com")},
        {"a lengthened last name is cut at 20", 0,
         "{Tab}{Tab}-Featherstonehaugh{Tab}" + Repeat("{Tab}", 6),
         Record("Ann", "B", "Lee-Featherstonehaug", "555-0100", "1 Long Road", "Flat 2", "555-0199",
                "Acme Ltd", "ann@example.com")},
        {"typed quotes are dropped", 0,
         "\"{Tab}{Bksp}\"C{Tab}{Tab}{Tab}{Tab}{Tab}\"Co\"{Tab}{Tab}{Tab}",
         Record("Ann", "C", "Lee", "555-0100", "1 Long Road", "Flat 2", "555-0199", "Acme LtdCo",
                "ann@example.com")},
        {"a field emptied with Backspace", 2,
         "{Tab}{Tab}{Tab}" + Repeat("{Bksp}", 21) + "{Tab}" + Repeat("{Tab}", 5),
         Record("Maximilian", "Q", "Worthington-Smythe", "", "Flat 12, The Old Rectory, Long Lane",
                "Little Snoring, Norfolk", "+44 20 7946 0999", "International Widgets Cor",
                "maximilian.worthington-smythe@international-widgets.example.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseFixture("three.csv");
        EXPECT_EQ(Run(Repeat("{Space}", c.spaces) + kToEdit + c.typed + kAccept),
                  hl::kStatusKeysUsedUp);
        ASSERT_EQ(addressbook::Contacts.size(), 3u);
        EXPECT_EQ(addressbook::Contacts[static_cast<std::size_t>(c.spaces)], c.edited);
        const std::array<ContactRecord, 3> loaded{kAnn, kBob, kMax};
        // The records that were not selected must equal what the file loads, so an update that
        // wrote to the wrong index would show up here.
        for (std::size_t i = 0; i < 3; ++i) {
            if (static_cast<int>(i) != c.spaces) {
                EXPECT_EQ(addressbook::Contacts[i], loaded[i]);
            }
        }
        EXPECT_EQ(ContactFile(), Fixture("three.csv")) << "an edit does not reach the file";
        EXPECT_EQ(addressbook::SelectedIndex, c.spaces);
        // The edit leaves the file as it was, but the next case still starts from a directory
        // without one and puts the fixture in place itself.
        fs::remove("abook.csv");
    }
}

TEST_F(AddressBookScreens, TheListShowsAnEditedName) {
    UseFixture("three.csv");
    // Five Backspaces empty the last name Marsh before Hill is typed. Without them the row would
    // show both names run together.
    EXPECT_EQ(Run("{Space}" + kToEdit + "{Tab}{Tab}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}Hill" +
                  Repeat("{Tab}", 7) + kAccept),
              hl::kStatusKeysUsedUp);
    EXPECT_TRUE(RowShows(hl::Framebuffer(), 2, "Hill, Bob - Marsh, Marsh and Co", true));
}

TEST_F(AddressBookScreens, CancellingTheEditFormKeepsTheRecord) {
    UseFixture("three.csv");
    EXPECT_EQ(Run(kToEdit + "Zed{Tab}K{Tab}Zz" + Repeat("{Tab}", 7) + kCancel),
              hl::kStatusKeysUsedUp);
    // The comparison is with the record as loaded, whose initial still has two letters. Cancelling
    // must therefore skip the cut to one letter too, which an update makes even when nothing is
    // typed.
    EXPECT_EQ(addressbook::Contacts[0], kAnn);
}

TEST_F(AddressBookScreens, AnEditIsKeptWhenAContactIsAddedBeforeSaving) {
    // Ann becomes Annabel (the hand-made initial BX is cut to B by the update), then a contact
    // is added: the file gets the new line only, and the list keeps Annabel.
    const ContactRecord annabel = Record("Annabel", "B", "Lee", "555-0100", "1 Long Road", "Flat 2",
                                         "555-0199", "Acme Ltd", "ann@example.com");
    const ContactRecord cy = Record("Cy", "", "Nash", "", "", "", "", "", "");
    // The order matters: the edit is made first and held in memory, and then the add reloads the
    // list. A reload that simply took over the file's records would lose Annabel.
    const std::string editThenAdd = kToEdit + "abel" + kNineTabs + kAccept + kToAdd +
                                    "Cy{Tab}{Tab}Nash" + Repeat("{Tab}", 7) + kAccept;
    UseFixture("three.csv");
    EXPECT_EQ(Run(editThenAdd), hl::kStatusKeysUsedUp);
    // Ann's line is still the fixture's. The add writes its own line and does not carry the
    // pending edit into the file.
    EXPECT_EQ(ContactFile(),
              Fixture("three.csv") + "\"Cy\",\"Nash\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
    ASSERT_EQ(addressbook::ContactCount, 4);
    const std::vector<ContactRecord> expected{annabel, kBob, kMax, cy};
    EXPECT_EQ(addressbook::Contacts, expected);
    const Pixels screen = hl::Framebuffer();
    EXPECT_TRUE(RowShows(screen, 1, "Lee, Annabel - Acme Ltd", true));
    EXPECT_TRUE(RowShows(screen, 4, "Nash, Cy -  ", false));

    // A later save writes both.
    fs::remove("abook.csv");
    UseFixture("three.csv");
    // The same steps run again from a fresh fixture, now followed by the save dialog, where one
    // Tab leads to the button that saves.
    EXPECT_EQ(Run(editThenAdd + kToSave + "{Tab}{Enter}"), hl::kStatusKeysUsedUp);
    // Saving rewrites the file from memory with all four records at full width. The short line
    // that the add had appended for Cy is replaced by a padded one as well.
    EXPECT_EQ(ContactFile(), FullWidthLine(annabel) + FullWidthLine(kBob) + FullWidthLine(kMax) +
                                 FullWidthLine(cy));
    EXPECT_EQ(addressbook::Contacts, expected);
}

} // namespace
} // namespace screentest
