// address_book_tests.cpp: the address book's top level driven headless: every screen's picture
// from the start, start-up and its failures, the close box, the selection across screens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "golden.h"
#include "screen_harness.h"

namespace screentest {
namespace {

// ---- The screens' pictures ---------------------------------------------------------------------
// Each screen reached by its key script from "three.csv", waiting for the next key.
struct GoldenCase {
    // The name becomes the suffix of the generated test's name, so it must be unique in the table
    // and hold just letters, digits and underscores. A space or a hyphen would make GoogleTest
    // reject the suite.
    const char* name;
    std::string script;
    const char* golden; // under tests/addressbook/screens/golden/
};

// GoogleTest finds this operator by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the struct as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const GoldenCase& c) {
    return out << c.name;
}

// clang-format off
const GoldenCase kGoldens[] = {
    // name         script                      golden
    {"main_screen", "",                         "main_screen.png"},
    {"details",     "{Space}{Space}{Enter}",    "details_shown.png"},
    {"add_form",    kToAdd + "Cy{Tab}D",        "add_form.png"},
    {"edit_form",   kToEdit,                    "edit_form.png"},
    {"save_dialog", kToSave,                    "save_dialog.png"},
    {"exit_dialog", kToExit,                    "exit_dialog.png"},
    {"find",        "{Enter}marsh",             "find_status.png"},
    {"delete",      "{Enter}mar{Del}",          "delete_dialog.png"},
};
// clang-format on

class ScreenPicture : public AddressBookScreens,
                      public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(ScreenPicture, MatchesGolden) {
    UseFixture("three.csv");
    // This status says that the script ran out while the program was waiting for a key, so the
    // framebuffer holds a settled screen. The empty script of main_screen stops at the first such
    // wait.
    EXPECT_EQ(Run(GetParam().script), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(
        testsupport::MatchesGolden(std::string("addressbook/screens/golden/") + GetParam().golden));
}

// The last argument turns a case into its test name, so one screen can be picked with a filter
// such as Screens/ScreenPicture.MatchesGolden/add_form instead of by its position in the table.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenPicture, ::testing::ValuesIn(kGoldens),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Start --------------------------------------------------------------------------------------

TEST_F(AddressBookScreens, StartFailuresEndThroughTheFatalPathAfterAKey) {
    // Standard error gets the screen's two lines and one more that names the file and what
    // to do: the offset is where the data ends (the file's end, or its first byte 26).
    const std::string path = (fs::current_path() / "abook.csv").string();
    // The message holds the absolute path, so the expected text is built from the directory the
    // test runs in and not written out as a constant.
    const std::string notFound = "addressbook: " + path +
                                 " does not exist. Create an empty one with \"touch abook.csv\" "
                                 "in that directory, or start the address book in the directory "
                                 "that holds it (addressbook -C DIR).";
    const auto pastEnd = [&](int offset) {
        return "addressbook: " + path + ": reading ran out at byte " + std::to_string(offset) +
               ", inside a record. Each record is one line of nine values, and lines must end "
               "in CR LF (an empty line reads as one more value).";
    };
    const std::string twoContacts = NumberedContacts(2);
    struct Case {
        const char* name;
        bool fileExists;
        std::string bytes;
        std::string message;
        std::string hint;
    };
    // The offsets follow from the bytes. The text "a","b" is 7 bytes long and its CR LF makes 9.
    // With a byte 26 after the seventh byte the data ends at 7, although more bytes follow. The
    // extra empty line adds 2 bytes of CR LF to the two whole records, so reading runs out at
    // their size plus 2.
    const Case cases[] = {
        {"missing file", false, "", "File not found", notFound},
        {"extra empty line", true, twoContacts + "\r\n", "Input past end of file",
         pastEnd(static_cast<int>(twoContacts.size()) + 2)},
        {"incomplete record", true, "\"a\",\"b\"\r\n", "Input past end of file", pastEnd(9)},
        {"incomplete record before a byte 26", true, "\"a\",\"b\"\x1a\"c\",\"d\"\r\n",
         "Input past end of file", pastEnd(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so the file of the case before has to go first. The
        // missing-file case depends on finding none.
        fs::remove("abook.csv");
        if (c.fileExists) WriteContactFile(c.bytes);
        ::testing::internal::CaptureStderr();
        // Each case runs twice. With no keys the run has to stop at the message's wait; its
        // standard error is captured just to keep it out of the test log. The second run supplies
        // a key and is the one whose output is checked.
        EXPECT_EQ(Run(""), hl::kStatusKeysUsedUp) << "waits for a key after the message";
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run("x"), 1);
        // The whole text is compared, so the order counts too: the long hint comes first, then the
        // short message, then the prompt.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  c.hint + "\n" + c.message + "\nHit any key to return to system\n");
        // The hint is left out here on purpose: it goes to standard error, while the console shows
        // the two short lines alone.
        const std::vector<std::string> expected{c.message, "Hit any key to return to system"};
        EXPECT_EQ(hl::ConsoleLines(), expected) << "the screen keeps its messages exactly";
        EXPECT_FALSE(hl::InGraphicsMode());
        if (c.fileExists) {
            EXPECT_EQ(ContactFile(), c.bytes);
        } else {
            EXPECT_FALSE(fs::exists("abook.csv")) << "the start never creates the file";
        }
    }
}

TEST_F(AddressBookScreens, EveryStartFailureShowsItsMessageOnTheGraphicsScreen) {
    // The screen the fatal path draws on the cleared graphics screen, waiting for its key.
    const auto fatalScreen = [](const std::string& message) {
        ::testing::internal::CaptureStderr();
        // The expected picture comes from a tiny program that does nothing but fail with the
        // message. Its empty script runs out at the wait inside FatalError, so the return 0 is not
        // reached and the status is the one for used-up keys.
        EXPECT_EQ(testsupport::RunHeadless(
                      [&] {
                          display::EnterGraphicsMode();
                          display::ClearScreen();
                          display::FatalError(message);
                          return 0;
                      },
                      ""),
                  hl::kStatusKeysUsedUp);
        ::testing::internal::GetCapturedStderr();
        // Drawing the expected picture replaces the contents of the headless framebuffer. A caller
        // has to take its own picture before it calls this lambda.
        return hl::Framebuffer();
    };
    struct Case {
        const char* name;
        std::string bytes; // "": no file
        bool heldByAnother;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", "", false, "File not found"},
        {"damaged file", "\"a\",\"b\"\r\n", false, "Input past end of file"},
        {"file open in another address book", NumberedContacts(2), true,
         "abook.csv is open in another address book"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        if (!c.bytes.empty()) WriteContactFile(c.bytes);
        // What a running address book holds on its file: a lock on an open file of its own.
        const int held = c.heldByAnother ? ::open("abook.csv", O_RDONLY) : -1;
        if (c.heldByAnother) {
            ASSERT_GE(held, 0);
            // An flock lock belongs to the open file description, not to the process. A second
            // open of the same file conflicts with it even inside this one test process, so no
            // child process is needed. LOCK_NB makes an unexpected holder fail the test instead of
            // hanging it.
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run(""), hl::kStatusKeysUsedUp) << "waits for a key after the message";
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(hl::InGraphicsMode());
        // The copy has to be taken here, because fatalScreen on the next line starts a run of its
        // own and overwrites the framebuffer.
        const Pixels shown = hl::Framebuffer();
        EXPECT_TRUE(shown == fatalScreen(c.message)) << "the message as the fatal path draws it";
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run("x"), 1);
        ::testing::internal::GetCapturedStderr();
        const std::vector<std::string> expected{c.message, "Hit any key to return to system"};
        EXPECT_EQ(hl::ConsoleLines(), expected);
        // The lock has to last through both runs, since each of them opens the file anew. Closing
        // the descriptor releases it; for the cases without a lock it is -1 and there is nothing
        // to close.
        if (held >= 0) ::close(held);
        if (!c.bytes.empty()) {
            EXPECT_EQ(ContactFile(), c.bytes);
        }
    }
}

TEST_F(AddressBookScreens, EmptyFileAsksForTheFirstContactOnABlackScreen) {
    UseFixture("empty.csv");
    // The script has no kToAdd: with an empty file the add form is the first screen, and the
    // typing goes straight into its first box.
    EXPECT_EQ(Run("Cy{Tab}D"), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(testsupport::MatchesGolden("addressbook/screens/golden/add_form_first_run.png"));
    EXPECT_EQ(hl::PixelAt(100, 100), 0);
    EXPECT_EQ(hl::PixelAt(45, 200), 0) << "no main screen behind the form";
}

TEST_F(AddressBookScreens, FirstContactOfAnEmptyFileLeadsToTheMainScreen) {
    UseFixture("empty.csv");
    // Works goes into the seventh box: three boxes are typed in, four Tabs after Nash pass the
    // next three, and three more Tabs go from the seventh box to the accepting button.
    EXPECT_EQ(Run("Cy{Tab}D{Tab}Nash{Tab}{Tab}{Tab}{Tab}Works{Tab}{Tab}{Tab}" + kAccept),
              hl::kStatusKeysUsedUp);
    // The file's order is not the form's. The last name comes before the initial, and Works, typed
    // in the seventh box, is the eighth value of the line.
    EXPECT_EQ(ContactFile(), "\"Cy\",\"Nash\",\"D\",\"\",\"\",\"\",\"\",\"Works\",\"\"\r\n");
    ASSERT_EQ(addressbook::ContactCount, 1);
    EXPECT_EQ(addressbook::Contacts[0], Record("Cy", "D", "Nash", "", "", "", "", "Works", ""));
    EXPECT_EQ(addressbook::SelectedIndex, 0);
    const Pixels screen = hl::Framebuffer();
    EXPECT_EQ(RingColour(screen, kListRect), 9);
    EXPECT_TRUE(RowShows(screen, 1, "Nash, Cy - Works", true));
    EXPECT_TRUE(RowEmpty(screen, 2));
}

TEST_F(AddressBookScreens, CancellingTheFirstFormEndsTheProgramAndLeavesTheFileEmpty) {
    // Both scripts start on the accepting button, nine Tabs from the first box. The second one
    // spells out the way to "Cancel", one Tab further on, and presses it with Space.
    for (const std::string& press : {kCancel, std::string("{Tab}{Space}")}) {
        SCOPED_TRACE(press);
        fs::remove("abook.csv");
        UseFixture("empty.csv");
        // Status 0 tells an ended program from one that went on to the main screen, which would
        // wait for a key and give the used-up status.
        EXPECT_EQ(Run("Ann{Tab}" + Repeat("{Tab}", 8) + press), 0);
        EXPECT_FALSE(hl::InGraphicsMode());
        EXPECT_EQ(fs::file_size("abook.csv"), 0u);
        EXPECT_EQ(addressbook::ContactCount, 0);
    }
}

// ---- The close box
// A run in which the window's close box is clicked after the keys of `before`, then the keys of
// `after` follow.
int RunWithCloseRequest(const std::string& before, const std::string& after) {
    hl::Reset();
    hl::SetConsoleEcho(false);
    // The three calls queue their input in order, so the click arrives once the keys of before are
    // used up. Keys of after that the program did not read remain in the queue, where KeysLeft
    // counts them.
    hl::QueueKeys(testsupport::Keys(before));
    hl::QueueCloseRequest();
    hl::QueueKeys(testsupport::Keys(after));
    return display::RunProgram("addressbook", addressbook::RunAddressBook);
}

const std::string kEditAnn = kToEdit + "abel" + kNineTabs + kAccept; // Ann becomes Annabel

TEST_F(AddressBookScreens, TheCloseBoxEndsAtOnceWhenNothingIsUnsaved) {
    struct Case {
        const char* name;
        bool emptyFile;
        std::string before;
        bool writes; // the keys before the click write the file
    };
    // What counts as unsaved is a difference in values, not the fact that keys were typed. Four
    // letters added and then removed, in one visit to the form or by a second update, leave
    // nothing to ask about. An add reaches the file at once, so it leaves nothing unsaved either.
    const Case cases[] = {
        {"at start", false, "", false},
        {"in the first add form of an empty file", true, "", false},
        {"after an edit cancelled", false, kToEdit + "abel" + kNineTabs + kCancel, false},
        {"after an update that changed nothing", false,
         kToEdit + "{Tab}" + Repeat("{Tab}", 8) + kAccept, false},
        {"in the edit form before typing", false, kToEdit + "{Tab}{Tab}", false},
        {"in the add form, typing taken back", false, kToAdd + "Cy{Bksp}{Bksp}{Tab}", false},
        {"in the edit form, a field typed back to its value", false,
         kToEdit + "x{Bksp}{Tab}{Tab}ab{Bksp}{Bksp}", false},
        {"after an edit saved", false, kEditAnn + kToSave + "{Tab}{Enter}", true},
        {"after an add", false, kToAdd + "Cy" + kNineTabs + kAccept, true},
        {"after an edit undone by a second one", false,
         kEditAnn + kToEdit + Repeat("{Bksp}", 4) + kNineTabs + kAccept, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        // A first contact without a hand-made two-letter initial, so Tab through changes nothing.
        WriteContactFile(c.emptyFile ? "" : NumberedContacts(1) + Fixture("three.csv"));
        const std::string file = ContactFile();
        // If the question did appear, these two keys would answer it with "Yes, Quit" and the
        // status would still be 0. The status alone proves nothing here; the two unread keys
        // checked next show that the program ended at the click.
        EXPECT_EQ(RunWithCloseRequest(c.before, "{Tab}{Enter}"), 0);
        EXPECT_EQ(hl::KeysLeft(), 2u) << "no question was asked";
        // Saving and adding change the file before the click, so the comparison with the earlier
        // bytes holds just for the other cases.
        if (!c.writes) {
            EXPECT_EQ(ContactFile(), file) << "closing writes nothing";
        }
    }
}

TEST_F(AddressBookScreens, TheCloseBoxAsksOverTheCurrentScreenWhenAnEditIsUnsaved) {
    UseFixture("three.csv");
    EXPECT_EQ(RunWithCloseRequest(kEditAnn, ""), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(testsupport::MatchesGolden("addressbook/screens/golden/close_box_question.png"));
    EXPECT_EQ(RingColour(hl::Framebuffer(), {347, 230, 421, 244}), 9)
        << "\"No, don't Quit\" has the keyboard first";

    // "No, don't Quit": the screen comes back as it was and keeps the keyboard.
    EXPECT_EQ(Run(kEditAnn), hl::kStatusKeysUsedUp);
    const Pixels before = hl::Framebuffer();
    EXPECT_EQ(RunWithCloseRequest(kEditAnn, "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(hl::Framebuffer(), before);
    // A matching picture does not show where the keys go. The extra Space has to reach the list,
    // where it moves the selection from 0 to 1.
    EXPECT_EQ(RunWithCloseRequest(kEditAnn, "{Enter}{Space}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(addressbook::SelectedIndex, 1) << "the list had the keyboard again";

    // "Yes, Quit": ends with status 0 and writes nothing.
    EXPECT_EQ(RunWithCloseRequest(kEditAnn, "{Tab}{Enter}"), 0);
    EXPECT_EQ(ContactFile(), Fixture("three.csv"));
}

TEST_F(AddressBookScreens, TheCloseBoxAsksWhileAFormHoldsTypedText) {
    struct Case {
        const char* name;
        bool emptyFile;
        std::string before;
        std::string backInForm; // after "No, don't Quit": the rest of the form's keys
        ContactRecord added;    // what the form then creates (last) or updates (the first)
    };
    const Case cases[] = {
        {"the first add form of an empty file", true, "Cy", "{Tab}{Tab}Nash" + Repeat("{Tab}", 7),
         Record("Cy", "", "Nash", "", "", "", "", "", "")},
        {"the add form, in its field", false, kToAdd + "Cy", "{Tab}{Tab}Nash" + Repeat("{Tab}", 7),
         Record("Cy", "", "Nash", "", "", "", "", "", "")},
        {"the add form, text left in an earlier field", false, kToAdd + "{Tab}{Tab}Nash{Tab}",
         Repeat("{Tab}", 6), Record("", "", "Nash", "", "", "", "", "", "")},
        {"the add form, on its button", false, kToAdd + "Cy" + kNineTabs, "",
         Record("Cy", "", "", "", "", "", "", "", "")},
        {"the edit form, in its field", false, kToEdit + "abel", kNineTabs,
         Record("Annabel", "B", "Lee", "555-0100", "1 Long Road", "Flat 2", "555-0199", "Acme Ltd",
                "ann@example.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        if (c.emptyFile)
            UseFixture("empty.csv");
        else
            UseFixture("three.csv");
        const std::string file = ContactFile();
        // Asked over the form; "Yes, Quit" ends without writing.
        EXPECT_EQ(RunWithCloseRequest(c.before, ""), hl::kStatusKeysUsedUp);
        EXPECT_EQ(RingColour(hl::Framebuffer(), {347, 230, 421, 244}), 9) << "the exit question";
        EXPECT_EQ(RunWithCloseRequest(c.before, "{Tab}{Enter}"), 0);
        EXPECT_EQ(ContactFile(), file);
        // "No, don't Quit": the form goes on with its text.
        EXPECT_EQ(RunWithCloseRequest(c.before, "{Enter}" + c.backInForm + kAccept),
                  hl::kStatusKeysUsedUp);
        // Contacts[0] and back() are undefined on an empty vector, so an empty list must stop the
        // test here.
        ASSERT_FALSE(addressbook::Contacts.empty());
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the script begins with kToEdit. An edit case looks at the first record, which it
        // updated; the others look at the last one, which they appended.
        EXPECT_EQ(c.before.rfind(kToEdit, 0) == 0 ? addressbook::Contacts[0]
                                                  : addressbook::Contacts.back(),
                  c.added);
    }
}

TEST_F(AddressBookScreens, TheCloseBoxAsksAfterADeletionUntilItIsSaved) {
    UseFixture("three.csv");
    EXPECT_EQ(RunWithCloseRequest("{Space}" + kDeleteYes, ""), hl::kStatusKeysUsedUp);
    EXPECT_EQ(RingColour(hl::Framebuffer(), {347, 230, 421, 244}), 9) << "the exit question";
    EXPECT_EQ(RunWithCloseRequest("{Space}" + kDeleteYes, "{Tab}{Enter}"), 0);
    EXPECT_EQ(ContactFile(), Fixture("three.csv")) << "\"Yes, Quit\" drops the deletion";

    // Refused in the dialog, or saved: nothing is held, and the close box ends at once.
    for (const std::string& before :
         {std::string("{Space}{Del}{Enter}"), "{Space}" + kDeleteYes + kToSave + "{Tab}{Enter}"}) {
        SCOPED_TRACE(before);
        // As in the test of unsaved edits, the status would be 0 even if the question were asked
        // and answered. The two keys left over are the proof that it was not.
        EXPECT_EQ(RunWithCloseRequest(before, "{Tab}{Enter}"), 0);
        EXPECT_EQ(hl::KeysLeft(), 2u) << "no question was asked";
    }
}

TEST_F(AddressBookScreens, TheCloseBoxQuestionComesBackToTheFormItInterrupted) {
    // With Ann's update unsaved, the close box is clicked while Bob's last name is typed: after
    // "No, don't Quit" the field goes on where it was, and a second click still asks.
    UseFixture("three.csv");
    // Space moves the selection to Bob, two Tabs reach the last name, and five Backspaces take
    // away Marsh. The script stops in mid-word at Hi, so that a later ll can show that the field
    // went on.
    const std::string editBob = "{Space}" + kToEdit + "{Tab}{Tab}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}Hi";
    EXPECT_EQ(Run(kEditAnn + editBob), hl::kStatusKeysUsedUp);
    const Pixels inForm = hl::Framebuffer();
    EXPECT_EQ(RunWithCloseRequest(kEditAnn + editBob, "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(hl::Framebuffer(), inForm);
    // The ll joins the Hi typed before the click, and seven Tabs lead from the third box to the
    // button. A form that was opened afresh would give another last name.
    EXPECT_EQ(RunWithCloseRequest(kEditAnn + editBob, "{Enter}ll" + Repeat("{Tab}", 7) + kAccept),
              hl::kStatusKeysUsedUp);
    EXPECT_EQ(addressbook::Contacts[1].LastName.view(), Pad("Hill", 20));
    EXPECT_EQ(addressbook::Contacts[0].FirstName.view(), Pad("Annabel", 15));
    EXPECT_EQ(RunWithCloseRequest(kEditAnn + editBob, "{Tab}{Enter}"), 0);
    EXPECT_EQ(ContactFile(), Fixture("three.csv"));
}

TEST_F(AddressBookScreens, TheCloseBoxDuringAFatalErrorEndsWithItsStatus) {
    // No file was set up, so the start fails and waits for a key. The click ends that wait with
    // the fatal status 1, and the x stays unread, which rules out that the key did it.
    EXPECT_EQ(RunWithCloseRequest("", "x"), 1) << "the missing file's message was waiting";
    EXPECT_EQ(hl::KeysLeft(), 1u);
}

TEST_F(AddressBookScreens, TheWindowIsTitledWithTheProgramsTitleAndName) {
    UseFixture("three.csv");
    EXPECT_EQ(RunWithCloseRequest("", ""), 0);
    // The three escaped bytes are the UTF-8 form of an em dash. The space after them also ends the
    // last hex escape, which would otherwise take in a following hex digit.
    EXPECT_EQ(hl::WindowTitle(), "Rolvane V 0.5 \xE2\x80\x94 addressbook");
}

// ---- The selection across screens ---------------------------------------------------------------

TEST_F(AddressBookScreens, TheSelectionSurvivesEveryScreen) {
    struct Case {
        const char* name;
        std::string screen;
    };
    const Case cases[] = {
        {"add cancelled", kToAdd + kNineTabs + kCancel},
        {"add created", kToAdd + kNineTabs + kAccept},
        {"edit cancelled", kToEdit + kNineTabs + kCancel},
        {"edit updated", kToEdit + kNineTabs + kAccept},
        {"save refused", kToSave + "{Enter}"},
        {"save accepted", kToSave + "{Tab}{Enter}"},
        {"exit refused", kToExit + "{Enter}"},
        {"all of them", kToAdd + kNineTabs + kAccept + kToEdit + kNineTabs + kAccept + kToSave +
                            "{Tab}{Enter}" + kToExit + "{Enter}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        // Written anew for each case, because the cases that add or save leave a different file
        // behind.
        WriteContactFile(NumberedContacts(14));
        EXPECT_EQ(Run(Repeat("{Space}", 12) + c.screen), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::SelectedIndex, 12);
        const Pixels screen = hl::Framebuffer();
        EXPECT_EQ(RingColour(screen, kListRect), 9);
        // The selected contact stands in the second row with its predecessor above it, so the list
        // is scrolled. Checking both rows shows that the scroll position survives as well as the
        // index.
        EXPECT_TRUE(RowShows(screen, 2, NumberedRowText(12), true));
        EXPECT_TRUE(RowShows(screen, 1, NumberedRowText(11), false));
    }
}

} // namespace
} // namespace screentest
