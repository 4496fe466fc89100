// contact_list_tests.cpp: the main screen's contact list driven headless: paging and moving,
// finding by row text, presses on rows, the details panel, deleting with Del.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "screen_harness.h"

namespace screentest {
namespace {

// The shortest head at least `limit` wide, measured head by head with TextWidthPixels.
std::string HeadCutByDefinition(const std::string& text, int limit) {
    // A text narrower than the limit has no head that wide, so it comes back whole. The check is
    // also what ends the loop below: substr clips a count past the end, so for such a text the
    // width would stop growing short of the limit and the loop would run forever.
    if (panelkit::TextWidthPixels(text) < limit) return text;
    // No end condition is needed here, since the whole text is at least `limit` wide and stops the
    // loop at k = text.size() at the latest. A text exactly as wide as the limit takes this way
    // too.
    for (std::size_t k = 0;; ++k)
        if (panelkit::TextWidthPixels(text.substr(0, k)) >= limit) return text.substr(0, k);
}

// ---- Contact list -------------------------------------------------------------------------------

TEST_F(AddressBookScreens, SpaceMovesThroughPagesOfElevenAndWraps) {
    // `selected` is the expected index from 0, which is `spaces` modulo `contacts`.
    struct Case {
        int contacts, spaces, selected;
    };
    // The counts sit around the page edge and the wrap: with 12 contacts 11 Spaces reach contact
    // 11, alone on the second page, and a 12th goes back to 0; with 25 contacts 27 Spaces give 27
    // - 25 = 2.
    const Case cases[] = {
        {1, 1, 0},   {1, 3, 0},    {11, 10, 10}, {11, 11, 0},  {12, 10, 10}, {12, 11, 11},
        {12, 12, 0}, {25, 21, 21}, {25, 22, 22}, {25, 24, 24}, {25, 25, 0},  {25, 27, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.contacts << " contacts, " << c.spaces << " spaces");
        WriteContactFile(NumberedContacts(c.contacts));
        EXPECT_EQ(Run(Repeat("{Space}", c.spaces)), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        const Pixels screen = hl::Framebuffer();
        // Integer division gives the first contact of the page: for 24 it is 24 / 11 * 11 = 22, so
        // rows 1 to 3 show contacts 22 to 24 and rows 4 to 11 must be empty.
        const int first = c.selected / 11 * 11;
        for (int r = 1; r <= 11; ++r) {
            const int i = first + r - 1;
            if (i < c.contacts)
                EXPECT_TRUE(RowShows(screen, r, NumberedRowText(i), i == c.selected))
                    << "row " << r;
            else
                EXPECT_TRUE(RowEmpty(screen, r)) << "row " << r;
        }
    }
}

TEST_F(AddressBookScreens, ArrowPageAndEndKeysMoveTheSelectionLikeSpace) {
    // `keys` starts from contact 0, as Run begins a new session that loads the file again.
    struct Case {
        int contacts;
        std::string keys;
        int selected;
    };
    // Single steps wrap at both ends while page steps stop there. With 25 contacts PgDn goes 0,
    // 11, 22 and then 24 rather than 33; from 24 PgUp goes 13, 2 and then 0. With 300 contacts 22
    // PgDn reach 22 * 11 = 242 and two Downs 244.
    const Case cases[] = {
        {25, "{Down}", 1},
        {25, "{Down}{Down}{Space}{Down}", 4},
        {25, Repeat("{Down}", 24), 24},
        {25, Repeat("{Down}", 25), 0}, // from the last back to the first
        {25, "{Up}", 24},              // from the first to the last
        {25, "{Up}{Up}{Up}", 22},
        {25, "{Down}{Down}{Up}", 1},
        {25, "{PgDn}", 11},
        {25, "{PgDn}{PgDn}", 22},
        {25, "{PgDn}{PgDn}{PgDn}", 24}, // stops at the last
        {25, "{Space}{Space}{PgDn}", 13},
        {25, "{End}{PgUp}", 13},
        {25, "{End}{PgUp}{PgUp}", 2},
        {25, "{End}{PgUp}{PgUp}{PgUp}", 0}, // stops at the first
        {25, "{PgUp}", 0},
        {25, "{End}", 24},
        {25, "{PgDn}{Down}{Home}", 0},
        {25, "{End}{Space}", 0},
        {1, "{Down}{Up}{PgDn}{PgUp}{End}{Home}", 0},
        {300, "{End}", 299},
        {300, Repeat("{PgDn}", 22) + "{Down}{Down}", 244}, // contact 241 and on without 240 Spaces
        {25, "{Left}{Right}{Ins}{F1}{F2}{F10}{Esc}q", 0},  // other keys still do nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.contacts << " contacts, " << c.keys);
        WriteContactFile(NumberedContacts(c.contacts));
        EXPECT_EQ(Run(c.keys), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        const Pixels screen = hl::Framebuffer();
        // Colour 9 is the ring of the widget that has the keyboard; an arrow or page key that left
        // the list would show here.
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
        const int first = c.selected / 11 * 11;
        for (int r = 1; r <= 11; ++r) {
            const int i = first + r - 1;
            if (i < c.contacts)
                EXPECT_TRUE(RowShows(screen, r, NumberedRowText(i), i == c.selected))
                    << "row " << r;
            else
                EXPECT_TRUE(RowEmpty(screen, r)) << "row " << r;
        }
        // The same keys run once more with a Tab at the end, because the list gives its result
        // only when it is left. The pictures above had to be taken first, with the list still
        // focused.
        EXPECT_EQ(Run(c.keys + "{Tab}"), hl::kStatusKeysUsedUp);
        // The expected value goes through NumberToText since the result is text with a leading
        // blank, such as " 11" for contact 11.
        EXPECT_EQ(panelkit::WidgetResult, panelkit::NumberToText(c.selected));
    }
}

TEST_F(AddressBookScreens, MovingInTheListRedrawsOnlyTheListBox) {
    // After Enter the details of contact 0 stay as they are while the selection moves, as
    // with Space: only the box is redrawn.
    const Rect outsideList{250, kT + 14, 595, kT + 165};
    // The reference picture is taken with contact 0 both selected and shown; later sessions move
    // the selection away from it.
    WriteContactFile(NumberedContacts(25));
    EXPECT_EQ(Run("{Enter}"), hl::kStatusKeysUsedUp);
    const Pixels detailsShown = Crop(hl::Framebuffer(), outsideList);
    for (const std::string key :
         {"{Space}", "{Down}", "{Up}", "{PgDn}", "{PgUp}", "{End}", "{Home}"}) {
        SCOPED_TRACE(key);
        // The Space before the key puts the selection on contact 1, so that Up, PgUp and Home have
        // somewhere to go: from contact 0, PgUp and Home would leave the selection where it is and
        // prove nothing about redrawing.
        EXPECT_EQ(Run("{Enter}{Space}" + key), hl::kStatusKeysUsedUp);
        EXPECT_TRUE(SamePixels(Crop(hl::Framebuffer(), outsideList), detailsShown, outsideList));
    }
}

// There is no capacity limit: a file of 10,000 contacts loads, its pages browse, and a new
// contact goes on after the last of them.
TEST_F(AddressBookScreens, TenThousandContactsLoadBrowseAndTakeOneMore) {
    // The lines hold the first name, then the last name, and "E" as the eighth value, the
    // employer; a row shows them in the order last, first, employer.
    std::string file;
    for (int i = 0; i < 10000; ++i)
        file += "\"F" + std::to_string(i) + "\",\"L" + std::to_string(i) +
                "\",\"\",\"\",\"\",\"\",\"\",\"E\",\"\"\r\n";
    WriteContactFile(file);
    // 250 / 11 * 11 = 242 is the first contact of the page, so contact 250 stands 8 rows below it,
    // in row 9.
    const int spaces = 250; // page 22, row 9
    EXPECT_EQ(Run(Repeat("{Space}", spaces)), hl::kStatusKeysUsedUp);
    // ASSERT rather than EXPECT, because the row checks that follow mean nothing if the load
    // stopped early.
    ASSERT_EQ(addressbook::ContactCount, 10000);
    EXPECT_EQ(addressbook::SelectedIndex, spaces);
    const Pixels screen = hl::Framebuffer();
    EXPECT_TRUE(RowShows(screen, 1, "L242, F242 - E", false));
    EXPECT_TRUE(RowShows(screen, 9, "L250, F250 - E", true));

    // Tab to "Add Person", press it, type a first name, create.
    EXPECT_EQ(Run("{Tab}{Enter}Zed" + kNineTabs + kAccept), hl::kStatusKeysUsedUp);
    // This must stop the test on a wrong count, as the next line reads Contacts[10000], which
    // exists only after the add.
    ASSERT_EQ(addressbook::ContactCount, 10001);
    // The stored name is padded with blanks to the width of its field, so only its first three
    // characters are compared.
    EXPECT_EQ(addressbook::Contacts[10000].FirstName.view().substr(0, 3), "Zed");
    // The add appends one line and leaves the 10,000 before it byte for byte as they were, without
    // padding them to full width.
    EXPECT_EQ(ContactFile(), file + "\"Zed\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
}

TEST_F(AddressBookScreens, TabLeavesTheListWithTheSelectionKept) {
    WriteContactFile(NumberedContacts(12));
    // Contact 11 is the first of the second page, so the test also shows that the page, and not
    // only the index, stays when the list is left.
    EXPECT_EQ(Run(Repeat("{Space}", 11) + "{Tab}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(panelkit::WidgetResult, " 11");
    EXPECT_EQ(RingColour(hl::Framebuffer(), kAddRect), 9);
    // The bar of the selected row stays drawn although the ring has gone to "Add Person".
    EXPECT_TRUE(RowShows(hl::Framebuffer(), 1, NumberedRowText(11), true));
}

// ---- Finding in the list ------------------------------------------------------------------------

// Keys typed in the list, each case from the start: the selection, the beeps, the status line and
// the ring the keys end with. three.csv lists as "Lee, Ann - Acme Ltd", "Marsh, Bob - Marsh,
// Marsh and Co", "Worthington-Smythe, Maximilian - International Widgets Cor".
TEST_F(AddressBookScreens, TypingFindsAContactByItsRowText) {
    // The struct holds one typing session and the state expected after its last key.
    struct Case {
        const char* name;
        int contacts; // 0: three.csv, else NumberedContacts
        std::string keys;
        // A beep is counted for a character that no row matches and for an F3 that finds no other
        // contact.
        int selected, beeps;
        std::string status; // the status line at the end ("" when the list no longer has it)
    };
    const std::string findMar = "Find: mar";
    // A search runs after each character, from the selected contact on. For "max", "m" stays on
    // contact 0 because of "Acme", "ma" moves to Marsh, and "max" moves to Maximilian. In
    // "marx{Bksp}r" the refused "x" was never added, so Backspace takes the "r" and the next "r"
    // brings "mar" back. Backspace itself does not move the selection.
    const Case cases[] = {
        {"a match is selected", 0, "mar", 1, 0, findMar},
        {"capitals find small letters", 0, "MARSH", 1, 0, "Find: MARSH"},
        {"small letters find capitals", 0, "worth", 2, 0, "Find: worth"},
        {"the row text includes the employer", 0, "widg", 2, 0, "Find: widg"},
        {"punctuation counts like letters", 0, "n-s", 2, 0, "Find: n-s"},
        {"no match: a beep, the character is not added", 0, "marz", 1, 1, findMar},
        {"no match at the start changes nothing", 0, "z", 0, 1, kListStatus},
        {"the selected contact itself is looked at first", 0, "a", 0, 0, "Find: a"},
        {"the search starts at the selected contact", 0, "{Space}{Space}a", 2, 0, "Find: a"},
        {"typing on moves on once the selected one no longer matches", 0, "max", 2, 0, "Find: max"},
        {"typing past the last wraps to the first", 0, "{End}lee", 0, 0, "Find: lee"},
        {"Backspace takes the last character back", 0, "mar{Bksp}", 1, 0, "Find: ma"},
        {"Backspace to empty restores the status", 0, "ma{Bksp}{Bksp}", 1, 0, kListStatus},
        {"Backspace with nothing to take does nothing", 0, "{Bksp}{Bksp}", 0, 0, kListStatus},
        {"after Backspace a character finds again", 0, "marx{Bksp}r", 1, 1, findMar},
        {"F3 goes to the next contact that matches", 0, "a{F3}", 1, 0, "Find: a"},
        {"F3 wraps past the last", 0, "a{F3}{F3}{F3}", 0, 0, "Find: a"},
        {"F3 beeps when no other contact matches", 0, "lee{F3}", 0, 1, "Find: lee"},
        {"F3 beeps without a find text", 0, "{F3}", 0, 1, kListStatus},
        {"Escape empties the find text", 0, "mar{Esc}", 1, 0, kListStatus},
        {"after Escape typing starts afresh", 0, "mar{Esc}lee", 0, 0, "Find: lee"},
        {"Space empties it and moves", 0, "mar{Space}", 2, 0, kListStatus},
        {"Down empties it and moves", 0, "mar{Down}", 2, 0, kListStatus},
        {"Up empties it and moves", 0, "mar{Up}", 0, 0, kListStatus},
        {"PgDn empties it and moves", 0, "mar{PgDn}", 2, 0, kListStatus},
        {"PgUp empties it and moves", 0, "mar{PgUp}", 0, 0, kListStatus},
        {"Home empties it and moves", 0, "mar{Home}", 0, 0, kListStatus},
        {"End empties it and moves", 0, "mar{End}", 2, 0, kListStatus},
        {"Enter keeps the find text", 0, "mar{Enter}sh", 1, 0, "Find: marsh"},
        {"the find text starts empty at every visit", 0, "mar" + Repeat("{Tab}", 5) + "lee", 0, 0,
         "Find: lee"},
        {"Tab leaves as before", 0, "mar{Tab}", 1, 0, ""},
        {"code 127 and control keys are no find characters", 0, "{#127}{#1}{#31}{Left}{F2}", 0, 0,
         kListStatus},
        {"a character above 127 is one", 0, "{#130}", 0, 1, kListStatus},
        {"across pages", 25, "last17", 17, 0, "Find: last17"},
        {"across pages, wrapping", 25, "{End}last0", 0, 0, "Find: last0"},
        {"F3 across pages and back", 25, "first2{F3}{F3}{F3}{F3}{F3}", 20, 0, "Find: first2"},
        {"one contact: F3 finds no other", 1, "last{F3}", 0, 1, "Find: last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases alternate between the fixture and numbered files, so the file of the case
        // before is removed first.
        fs::remove("abook.csv");
        if (c.contacts == 0)
            UseFixture("three.csv");
        else
            WriteContactFile(NumberedContacts(c.contacts));
        EXPECT_EQ(Run(c.keys), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        EXPECT_EQ(Beeps(), c.beeps);
        const Pixels screen = hl::Framebuffer();
        // An empty status marks the case that leaves the list: the ring is then on "Add Person"
        // and the status line shows its text. The `continue` skips the checks below, which expect
        // the list to have the keyboard.
        if (c.status.empty()) {
            EXPECT_EQ(RingColour(screen, kAddRect), 9);
            EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kWelcome));
            continue;
        }
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, c.status));
        // Only the numbered files have their rows checked, as NumberedRowText gives the expected
        // text for those alone.
        if (c.contacts > 0) {
            const int first = c.selected / 11 * 11;
            // The second condition ends the loop at the last contact, so rows below it are not
            // looked at here.
            for (int r = 1; r <= 11 && first + r - 1 < c.contacts; ++r)
                EXPECT_TRUE(RowShows(screen, r, NumberedRowText(first + r - 1),
                                     first + r - 1 == c.selected))
                    << "row " << r;
        }
    }
}

TEST_F(AddressBookScreens, AFindRedrawsTheBoxAsSpaceDoesAndTheStatusLineAfterIt) {
    // The same contact reached by Space and by finding, after Enter showed the details: the
    // screens differ only in the status line, which the find draws after the box.
    const Rect status{252, kT + 168, 590, kT + 182};
    // The picture is taken by value, so blanking the status line changes a copy and the
    // framebuffer's own picture stays whole.
    const auto withoutStatus = [&](Pixels screen) {
        // Pixels are stored row by row, hence y * kScreenWidth + x; the cast makes the product a
        // size_t before it is used as an index.
        for (int y = status.y1; y <= status.y2; ++y)
            for (int x = status.x1; x <= status.x2; ++x)
                screen[static_cast<std::size_t>(y) * display::kScreenWidth + x] = 0;
        return screen;
    };
    struct Case {
        std::string bySpace, byFind;
    };
    // Both sessions of a case must end on the same contact. In the last one "wid" selects contact
    // 2, F3 finds no other and stays, and three Backspaces empty the find text without moving,
    // which equals two Spaces.
    const Case cases[] = {
        {"{Enter}{Space}", "{Enter}mar"},
        {"{Enter}{Space}{Space}", "{Enter}a{F3}{F3}"},
        {"{Enter}{Space}{Space}", "{Enter}wid{F3}{Bksp}{Bksp}{Bksp}"},
    };
    UseFixture("three.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byFind);
        EXPECT_EQ(Run(c.bySpace), hl::kStatusKeysUsedUp);
        // Kept in a variable because the next Run draws over the framebuffer.
        const Pixels bySpace = hl::Framebuffer();
        EXPECT_EQ(Run(c.byFind), hl::kStatusKeysUsedUp);
        EXPECT_EQ(withoutStatus(hl::Framebuffer()), withoutStatus(bySpace));
    }
    // A row that reaches past the box's right edge is overdrawn by the status line.
    EXPECT_EQ(Run("worth"), hl::kStatusKeysUsedUp);
    // "worth" selects the third contact, whose row is the wide one; the status text must still
    // read cleanly over whatever that row drew there.
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 252, kT + 168, 590, 14, "Find: worth"));
}

TEST_F(AddressBookScreens, RowsWiderThanTheListShowTheirHeadCut) {
    UseFixture("three.csv");
    EXPECT_EQ(Run("{Space}{Space}"), hl::kStatusKeysUsedUp);
    const Pixels screen = hl::Framebuffer();
    const std::string wide = "Worthington-Smythe, Maximilian - International Widgets Cor";
    // Guards the test itself: if the text were not wider than 188 pixels, nothing would be cut and
    // the next check would pass without testing the cut.
    ASSERT_GT(panelkit::TextWidthPixels(wide), 188);
    // The cut head may pass 188 by part of its last character, as it is the shortest head that
    // reaches the limit and not the longest that fits.
    EXPECT_TRUE(RowShows(screen, 3, HeadCutByDefinition(wide, 188), true));
    EXPECT_TRUE(RowShows(screen, 2, "Marsh, Bob - Marsh, Marsh and Co", false));
}

// Compares the library's cut with the slow search above, which measures one head after another, so
// the two must agree on any shortcut the library takes.
TEST(HeadCut, IsTheShortestHeadAtLeastTheLimitWide) {
    const std::string texts[] = {"",
                                 " ",
                                 "a",
                                 "Wi",
                                 "aaaaaaaaaa",
                                 "A$b$$c",
                                 "Lee, Ann - Acme Ltd",
                                 "Worthington-Smythe, Maximilian - International Widgets Cor"};
    for (const std::string& text : texts) {
        const int width = panelkit::TextWidthPixels(text);
        // The limits around `width` test the edge: at width + 1 the text is too narrow and comes
        // back whole, while at width - 1 a head one or more characters shorter may already do.
        // Limit 0 is met by the empty head, and for the empty text width - 1 is negative.
        for (const int limit : {0, 1, 6, width - 1, width, width + 1, 89, 188}) {
            SCOPED_TRACE(::testing::Message() << '"' << text << "\" limit " << limit);
            // The cast loses nothing, since a float holds whole numbers of this size exactly.
            EXPECT_EQ(panelkit::HeadCut(text, static_cast<float>(limit)),
                      HeadCutByDefinition(text, limit));
        }
    }
}

// A press on a row selects that contact, a second press on the selected row shows its details
// as Enter; one outside the box leaves as Tab and goes on to the button under it. Each click
// session gives the same selection, status and picture as its key session (25 contacts; the box
// is (48, 151)-(245, 318), row r's bar from 151 + 14r - 6 to 151 + 14r + 5).
struct ListPressCase {
    // Also becomes part of the test's name, so it must be unique in the table and made of letters
    // and digits only.
    const char* name;
    // Screen coordinates of the presses, mixed with keys where needed. Row 2's bar starts at 151 +
    // 28 - 6 = 173, so a press at y 172 still counts for row 1, whose bar ends at 170, and one at
    // 173 selects row 2.
    const char* clicks;
    // The keys that must end in the same state. A press on no widget equals five Tabs on the main
    // screen, once round its widgets, and two in the exit dialog, once round its buttons.
    const char* keys;
};

// Used by the failure messages below, and by GoogleTest when it prints the parameter of a failed
// test; without it the parameter would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const ListPressCase& c) {
    return out << c.name << " \"" << c.clicks << "\"";
}

// clang-format off
const ListPressCase kListPresses[] = {
    // name                          clicks                           keys
    {"RowTwoSelected",               "{Click 100,179}",               "{Space}"},
    {"SecondPressShowsTheDetails",   "{Click 100,179}{Click 200,182}", "{Space}{Enter}"},
    {"SelectedRowShowsTheDetails",   "{Click 60,165}",                "{Enter}"},
    {"LastRowOfThePage",             "{Click 240,305}",               "{Down}{Down}{Down}{Down}{Down}{Down}{Down}{Down}{Down}{Down}"},
    {"RowsOfTheSecondPage",          "{PgDn}{Click 100,179}",         "{PgDn}{Space}"},
    {"SelectedRowOfTheSecondPage",   "{PgDn}{Click 100,165}",         "{PgDn}{Enter}"},
    {"BelowTheLastContact",          "{End}{Click 100,250}",          "{End}"},
    {"AboveTheFirstBar",             "{Click 100,158}",               ""},
    {"RowsUnderABarBelongToIt",      "{Click 100,172}",               "{Enter}"},
    {"NextBarStartsTheNextRow",      "{Click 100,173}",               "{Space}"},
    {"FrameCornerIsInTheBox",        "{Click 245,318}",               ""},
    {"AddPersonFromTheList",         "{Click 260,330}",               "{Tab}{Enter}"},
    {"ExitProgramFromTheList",       "{Click 589,339}",               "{Tab}{Tab}{Tab}{Tab}{Enter}"},
    {"ListFromEditPerson",           "{Tab}{Tab}{Click 100,193}",     "{Tab}{Tab}{Tab}{Tab}{Tab}{Space}{Space}"},
    {"NoWidgetGoesRoundOnce",        "{Click 400,200}{Space}",        "{Tab}{Tab}{Tab}{Tab}{Tab}{Space}"},
    {"NoWidgetFromSaveAllChanges",   "{Tab}{Tab}{Tab}{Click 5,5}{Enter}", "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}"},
    // a find going on in the list: a press on nothing comes back to it with the find kept
    {"NoWidgetKeepsTheFindText",     "last1{Click 5,5}",              "last1"},
    {"AFindGoesOnAfterNoWidget",     "last1{Click 400,200}7",         "last17"},
    {"F3GoesOnAfterNoWidget",        "first2{Click 5,5}{F3}",         "first2{F3}"},
    {"NoWidgetTwiceDuringAFind",     "last2{Click 5,5}{Click 620,400}", "last2"},
    {"ARowEndsTheFindAsAMoveDoes",   "last1{Click 100,165}7",         "last1{Home}7"},
    // the exit dialog's two buttons, "No, don't Quit" with the keyboard first
    {"YesQuitInTheExitDialog",       "{Click 589,339}{Click 270,235}", "{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}"},
    {"NoWidgetOfTheExitDialog",      "{Click 589,339}{Click 100,100}{Enter}", "{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Tab}{Enter}"},
};
// clang-format on

class ListPresses : public AddressBookScreens,
                    public ::testing::WithParamInterface<ListPressCase> {};

TEST_P(ListPresses, ActAsTheKeysOfTheRowOrButtonUnderThePress) {
    const ListPressCase& c = GetParam();
    WriteContactFile(NumberedContacts(25));
    // The key session runs first and its results are copied at once, because the click session
    // overwrites the selected index and the framebuffer.
    const int keysStatus = Run(c.keys);
    const int keysSelected = addressbook::SelectedIndex;
    const Pixels keysPicture = hl::Framebuffer();
    const int clicksStatus = Run(c.clicks);
    // Comparing the status covers sessions that end the program too, such as the one pressing
    // "Yes, Quit".
    EXPECT_EQ(clicksStatus, keysStatus) << c;
    EXPECT_EQ(addressbook::SelectedIndex, keysSelected) << c;
    // Compared inside EXPECT_TRUE so that a failure prints the case and not a dump of pixel
    // values.
    EXPECT_TRUE(hl::Framebuffer() == keysPicture) << c << ": the pictures differ";
    // One file serves both sessions because no case saves or adds; this check would show one that
    // did.
    EXPECT_EQ(ContactFile(), NumberedContacts(25)) << c;
}

INSTANTIATE_TEST_SUITE_P(MainScreen, ListPresses, ::testing::ValuesIn(kListPresses),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AddressBookScreens, PressedRowIsSelectedAndToldToTheDisplay) {
    WriteContactFile(NumberedContacts(25));
    // PgDn selects contact 11, the first of its page. The press at y 193 falls in row 3, whose bar
    // runs from 187 to 198, so the selection becomes 11 + 2 = 13.
    EXPECT_EQ(Run("{PgDn}{Click 100,193}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(addressbook::SelectedIndex, 13);
    EXPECT_EQ(hl::FocusKind(), "list");
    // The text told to the display counts contacts from 1, so index 13 is "14 of 25".
    EXPECT_EQ(hl::FocusText(), NumberedRowText(13) + ", 14 of 25");
    EXPECT_EQ(RingColour(hl::Framebuffer(), kListRect), 9);
}

TEST_F(AddressBookScreens, EnterShowsTheNineFieldsOfTheSelectedContact) {
    // Where the details panel shows one field: its left and right edge, and its y measured from
    // kT.
    struct Box {
        int x1, x2, yOffset;
        addressbook::ContactField field;
    };
    using addressbook::ContactField;
    const Box boxes[] = {
        {285, 380, 17, ContactField::FirstName},    {385, 400, 17, ContactField::MiddleInitial},
        {405, 590, 17, ContactField::LastName},     {337, 590, 52, ContactField::HomePhone},
        {346, 590, 72, ContactField::AddressLine1}, {346, 590, 92, ContactField::AddressLine2},
        {492, 590, 127, ContactField::Employer},    {337, 420, 127, ContactField::WorkPhone},
        {337, 590, 147, ContactField::Email},
    };
    UseFixture("three.csv");
    for (const auto& [spaces, contact] :
         {std::pair{0, kAnn}, std::pair{1, kBob}, std::pair{2, kMax}}) {
        // The script stands on contact 2 after its first Enter, so (spaces + 1) % 3 further Spaces
        // wrap to the wanted one: 1 Space for contact 0, 2 for contact 1, none for contact 2.
        // Remains of the wide details drawn first would show up in the boxes checked below.
        SCOPED_TRACE(spaces);
        // The widest contact's details first, then Enter twice on the contact (the second redraws).
        EXPECT_EQ(
            Run("{Space}{Space}{Enter}" + Repeat("{Space}", (spaces + 1) % 3) + "{Enter}{Enter}"),
            hl::kStatusKeysUsedUp);
        const Pixels screen = hl::Framebuffer();
        for (const Box& box : boxes) {
            // FieldText gives the value at its full stored width; it is trimmed before the
            // comparison with what the box shows.
            std::string value(addressbook::FieldText(contact, box.field));
            EXPECT_TRUE(
                FieldShows(screen, box.x1, kT + box.yOffset, box.x2, 7, panelkit::TrimText(value)))
                << "box at " << box.x1 << ", " << box.yOffset;
        }
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
    }
    EXPECT_EQ(addressbook::Contacts[2], kMax) << "showing changes no record";
}

TEST_F(AddressBookScreens, AFieldEndingInTabFromAHandMadeFileIsOnlyShown) {
    // A quoted value may end in a Tab; showing it must not start an edit in the panel.
    WriteContactFile("\"Ann\t\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
    // With a single contact Space wraps to the same one, and Tab then leaves the list. Had showing
    // the name opened an edit, these two keys would have gone into it and the ring would not be on
    // "Add Person".
    EXPECT_EQ(Run("{Enter}{Space}{Tab}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(RingColour(hl::Framebuffer(), kAddRect), 9) << "Space and Tab still reached the list";
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 285, kT + 17, 380, 7, "Ann"));
    // The Tab character stays in the record, padded with blanks to 15; it is merely left out of
    // what the panel shows.
    EXPECT_EQ(addressbook::Contacts[0].FirstName.view(), Pad("Ann\t", 15));
}

// ---- Deleting a contact -------------------------------------------------------------------------

TEST_F(AddressBookScreens, DelAsksAndYesTakesTheContactOutOfTheListOnly) {
    struct Case {
        const char* name;
        std::string script;
        // The contacts expected in memory after the script, in list order.
        std::vector<ContactRecord> listed;
        int selected;
    };
    const std::vector<ContactRecord> all{kAnn, kBob, kMax};
    // A deletion keeps the index, so the contact after the deleted one becomes selected: without
    // Bob, index 1 is Max. Only when the last contact goes does the index drop by one, from 2 to
    // 1.
    const Case cases[] = {
        {"Enter at once refuses", "{Space}{Del}{Enter}", all, 1},
        {"Tab there and back refuses", "{Space}{Del}{Tab}{Tab}{Space}", all, 1},
        {"Escape and letters do nothing", "{Space}{Del}{Esc}y{Enter}", all, 1},
        {"Yes, Delete keeps the index", "{Space}" + kDeleteYes, {kAnn, kMax}, 1},
        {"Yes, Delete with Space", "{Space}{Del}{Tab}{Space}", {kAnn, kMax}, 1},
        {"the first", kDeleteYes, {kBob, kMax}, 0},
        {"the last: the selection goes to the new last", "{End}" + kDeleteYes, {kAnn, kBob}, 1},
        {"a found contact", "worth" + kDeleteYes, {kAnn, kBob}, 1},
        {"two, down to the last one", kDeleteYes + kDeleteYes, {kMax}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        UseFixture("three.csv");
        EXPECT_EQ(Run(c.script), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::Contacts, c.listed);
        // The count is kept apart from the vector, so a deletion has to change both.
        EXPECT_EQ(addressbook::ContactCount, static_cast<int>(c.listed.size()));
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        EXPECT_EQ(ContactFile(), Fixture("three.csv")) << "a deletion does not reach the file";
        // The main screen again, redrawn, the list focused.
        const Pixels screen = hl::Framebuffer();
        EXPECT_EQ(RingColour(screen, kListRect), 9);
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kListStatus));
        EXPECT_TRUE(FieldShows(screen, 285, kT + 17, 380, 7, " ")) << "details blank again";
        // Three rows are enough, as the fixture has three contacts; after a deletion the rows past
        // the shorter list must have been erased.
        for (int r = 1; r <= 3; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - 1);
            if (i < c.listed.size()) {
                // The stored fields are padded with blanks, so they are trimmed before being
                // joined into the row's text.
                std::string last(c.listed[i].LastName.view()), first(c.listed[i].FirstName.view()),
                    employer(c.listed[i].Employer.view());
                const std::string row = panelkit::TrimText(last) + ", " +
                                        panelkit::TrimText(first) + " - " +
                                        panelkit::TrimText(employer);
                // Max's row is wider than the list, so the expected text is cut at 188 pixels just
                // as the list cuts it.
                EXPECT_TRUE(RowShows(screen, r, HeadCutByDefinition(row, 188), r - 1 == c.selected))
                    << "row " << r;
            } else {
                EXPECT_TRUE(RowEmpty(screen, r)) << "row " << r;
            }
        }
    }
}

TEST_F(AddressBookScreens, TheLastContactCannotBeDeleted) {
    struct Case {
        const char* name;
        int contacts;
        std::string keys;
        int beeps;
    };
    // A Del on the only contact beeps and opens no dialog, so a second Del reaches the list again
    // and beeps too. In the second case two of three contacts are deleted first and only the third
    // Del is refused.
    const Case cases[] = {
        {"alone in the file", 1, "{Del}", 1},
        {"alone after the others were deleted", 3, kDeleteYes + kDeleteYes + "{Del}", 1},
        {"Del twice", 1, "{Del}{Del}", 2},
        {"Del during a find", 1, "last{Del}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        WriteContactFile(NumberedContacts(c.contacts));
        // Taken before the session. In the second case it still holds three lines afterwards,
        // although only one contact is left in memory.
        const std::string file = ContactFile();
        EXPECT_EQ(Run(c.keys), hl::kStatusKeysUsedUp);
        EXPECT_EQ(Beeps(), c.beeps);
        ASSERT_EQ(addressbook::ContactCount, 1);
        EXPECT_EQ(addressbook::SelectedIndex, 0);
        EXPECT_EQ(ContactFile(), file);
        const Pixels screen = hl::Framebuffer();
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kListStatus)) << "the find ended";
    }
}

TEST_F(AddressBookScreens, ADeletionReachesTheFileOnlyWithSaveAllChanges) {
    // Bob deleted: the save writes the list without him; a refused save writes nothing.
    UseFixture("three.csv");
    // Enter at once presses the refusing button of the save dialog, so Bob is gone from memory but
    // not from the file.
    EXPECT_EQ(Run("{Space}" + kDeleteYes + kToSave + "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), Fixture("three.csv"));
    // The new session loads the file with Bob still in it, so the script deletes him again; the
    // Tab moves to the accepting button.
    EXPECT_EQ(Run("{Space}" + kDeleteYes + kToSave + "{Tab}{Enter}"), hl::kStatusKeysUsedUp);
    // A save rewrites the whole file with fields at full width, also for the contacts nobody
    // changed.
    EXPECT_EQ(ContactFile(), FullWidthLine(kAnn) + FullWidthLine(kMax));
    const std::vector<ContactRecord> saved{kAnn, kMax};
    EXPECT_EQ(addressbook::Contacts, saved);
    EXPECT_EQ(addressbook::SelectedIndex, 1);

    // An edit and a deletion together; the edited record moves up with the list.
    const ContactRecord maxEdited =
        Record("Maximilian", "Q", "Worthington-Smythe", "+44 20 7946 0000 ext",
               "Flat 12, The Old Rectory, Long Lane", "Little Snoring, Norfolk", "+44 20 7946 0999",
               "Z", "maximilian.worthington-smythe@international-widgets.example.com");
    // The accepted save above replaced the file, so the fixture is put back before the next
    // session.
    fs::remove("abook.csv");
    UseFixture("three.csv");
    // End selects Max. Six Tabs in the form reach the employer, 25 Backspaces empty it for the
    // "Z", and three more Tabs lead to the button. Back in the list Space wraps from Max to Ann,
    // who is deleted, so Max's record moves from index 2 to 1 with its edit.
    EXPECT_EQ(Run("{End}" + kToEdit + Repeat("{Tab}", 6) + Repeat("{Bksp}", 25) + "Z" +
                  Repeat("{Tab}", 3) + kAccept + "{Space}" + kDeleteYes + kToSave + "{Tab}{Enter}"),
              hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), FullWidthLine(kBob) + FullWidthLine(maxEdited));
}

TEST_F(AddressBookScreens, AnAddAfterADeletionKeepsTheDeletion) {
    const ContactRecord cy = Record("Cy", "", "Nash", "", "", "", "", "", "");
    // Two Tabs go from the first name past the middle initial to the last name, and seven more to
    // the button, nine in all.
    const std::string deleteBobThenAdd =
        "{Space}" + kDeleteYes + kToAdd + "Cy{Tab}{Tab}Nash" + Repeat("{Tab}", 7) + kAccept;
    UseFixture("three.csv");
    EXPECT_EQ(Run(deleteBobThenAdd), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(),
              Fixture("three.csv") + "\"Cy\",\"Nash\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n")
        << "the add appends its line; Bob stays in the file until a save";
    const std::vector<ContactRecord> listed{kAnn, kMax, cy};
    // The new contact goes after the last one in memory, into the place the deletion left free, so
    // the count is 3 again.
    EXPECT_EQ(addressbook::Contacts, listed);
    EXPECT_EQ(addressbook::ContactCount, 3);
    // The add does not move the selection: index 1 is Max, who moved up when Bob was deleted.
    EXPECT_EQ(addressbook::SelectedIndex, 1);
    const Pixels screen = hl::Framebuffer();
    // With a blank employer the row still has its dash, followed by two blanks.
    EXPECT_TRUE(RowShows(screen, 3, "Nash, Cy -  ", false));
    EXPECT_TRUE(RowEmpty(screen, 4));

    // The first session appended Cy's line to the file; without a fresh fixture the second would
    // load him and add him twice.
    fs::remove("abook.csv");
    UseFixture("three.csv");
    // Only the save brings the file in line with memory: Bob's line goes, and Cy's is written
    // once, now at full width.
    EXPECT_EQ(Run(deleteBobThenAdd + kToSave + "{Tab}{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), FullWidthLine(kAnn) + FullWidthLine(kMax) + FullWidthLine(cy));
}

// After deletions the main screen is the one a start on the file without those contacts shows
// with the same contact selected, pixel for pixel: the page, the bar, the rows below the last
// contact, the blank details, the status and hint lines, the list's ring.
TEST_F(AddressBookScreens, AfterDeletionsTheMainScreenIsAsIfTheyHadNeverBeen) {
    struct Case {
        const char* name;
        int contacts;
        std::string keys;
        // Numbers from the original file, not positions at the time of deletion. In "three from
        // the end" the selection goes 22, 21, 20, then Up to 19, so contacts 22, 21 and 19 are
        // deleted and contact 20 ends up selected as the last.
        std::vector<int> deleted;  // in the order deleted, as numbered in the file
        // After the find case contact 20 is selected at index 18, since 17 and 19 before it are
        // gone; PgDn and seven Downs give 11 + 7 = 18.
        std::string sameSelection; // keys selecting the same contact on the shorter list
    };
    const Case cases[] = {
        {"the first of twelve", 12, kDeleteYes, {0}, ""},
        {"the last, alone on its page: back to page 0", 12, "{End}" + kDeleteYes, {11}, "{End}"},
        {"the first of page 1: the page moves up", 23, "{PgDn}" + kDeleteYes, {11}, "{PgDn}"},
        {"the last of a full page 1", 22, "{End}" + kDeleteYes, {21}, "{End}"},
        {"three from the end",
         23,
         "{End}" + kDeleteYes + kDeleteYes + "{Up}" + kDeleteYes,
         {22, 21, 19},
         "{End}"},
        {"after a find on page 1",
         25,
         "last17" + kDeleteYes + "first1{F3}" + kDeleteYes,
         {17, 19},
         "{PgDn}" + Repeat("{Down}", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        WriteContactFile(NumberedContacts(c.contacts));
        EXPECT_EQ(Run(c.keys), hl::kStatusKeysUsedUp);
        const Pixels afterDeletions = hl::Framebuffer();
        // No beep means that the finds matched and no deletion was refused, so the script did what
        // `deleted` says.
        EXPECT_EQ(Beeps(), 0);

        std::vector<std::string> lines;
        const std::string all = NumberedContacts(c.contacts);
        // Splits the file into lines that keep their line ends. It relies on the last line ending
        // in CRLF too: find would otherwise return npos, and adding 2 to that wraps round to 1.
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find("\r\n", at) + 2;
            lines.push_back(all.substr(at, end - at));
            at = end;
        }
        // The lines are emptied and not erased, so the remaining ones keep their numbers and
        // `deleted` can be applied in any order; an empty string adds nothing to the shorter file.
        for (const int i : c.deleted)
            lines[static_cast<std::size_t>(i)].clear();
        std::string shorter;
        for (const std::string& line : lines)
            shorter += line;
        fs::remove("abook.csv");
        WriteContactFile(shorter);
        // A new session on the shorter file, where nothing was ever deleted, draws the picture to
        // compare with.
        EXPECT_EQ(Run(c.sameSelection), hl::kStatusKeysUsedUp);
        EXPECT_TRUE(afterDeletions == hl::Framebuffer());
    }
}

} // namespace
} // namespace screentest
