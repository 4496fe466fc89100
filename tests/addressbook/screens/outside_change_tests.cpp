// outside_change_tests.cpp: the address book run whole, headless, while another program (a
// real process) changes "abook.csv" between two of its keys: sed -i, touch, an appended line,
// a rewrite in place within the same second, records removed under the selection.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "addressbook.h"
#include "contacts/contact_file.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace {

namespace hl = display::headless;

using testsupport::RunShell;

// A run in steps: keys of a key script, and between them commands of the other program.
struct Step {
    std::string keys;
    std::string command = {}; // run after the keys; "" for none
};

bool gCommandsRan = true;

int RunWithOutsideCommands(const std::vector<Step>& steps) {
    hl::Reset();
    hl::SetConsoleEcho(false);
    gCommandsRan = true;
    for (const Step& step : steps) {
        hl::QueueKeys(testsupport::Keys(step.keys));
        if (!step.command.empty())
            hl::QueueAction(
                [command = step.command] { gCommandsRan = RunShell(command) && gCommandsRan; });
    }
    return display::RunProgram("addressbook", addressbook::RunAddressBook);
}

std::string Line(const std::string& first) {
    return "\"" + first + "\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
}
std::string Saved(const std::string& first) {
    std::string line;
    addressbook::AppendSavedLine(line, addressbook::RecordFromFileOrder({first}));
    return line;
}
// The shell command that prints a contact's line with a first name; one that appends it.
std::string PrintLine(const std::string& first) {
    return "printf '\"" + first + "\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\\r\\n'";
}
std::string Appended(const std::string& first) {
    return PrintLine(first) + " >> abook.csv";
}

// From the list's focus, each back on the list: X appended to the selected contact's first
// name; the selected contact deleted; a contact with a first name added; "Save all Changes".
const std::string kEditX = "{Tab}{Tab}{Enter}X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
const std::string kDelete = "{Del}{Tab}{Enter}";
const std::string kSave = "{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}";
std::string Add(const std::string& first) {
    return "{Tab}{Enter}" + first + "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
}
const std::string kChanged = "addressbook: abook.csv was changed by another program; ";

class OutsideChange : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch_{"abook_outside"};
    testsupport::CurrentDirectory inScratch_{scratch_.Path()};
};

// Ann, Bob and Cy read; the user edits, deletes, adds and saves while the other program works
// between the screens: every change of both is in the file at the end.
TEST_F(OutsideChange, NoChangeOfEitherProgramIsLost) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string saved;
        std::string stderrText;
        bool wholeSeconds = false; // file times in whole seconds, as a coarse file system has
    };
    const Case cases[] = {
        {"sed -i on another record",
         {{kEditX, "sed -i s/Bob/Bobby/ abook.csv"}, {kSave}},
         Saved("AnnX") + Saved("Bobby") + Saved("Cy"),
         ""},
        {"sed -i on the edited record",
         {{kEditX, "sed -i s/Ann/Anna/ abook.csv"}, {kSave}},
         Saved("AnnX") + Saved("Bob") + Saved("Cy"),
         kChanged + "the unsaved edit of \"AnnX\" (contact 1) was kept over its change of that "
                    "record, which read \"Anna\".\n"},
        {"sed -i twice, a deletion between",
         {{kEditX, "sed -i s/Cy/Cyd/ abook.csv"},
          {"{Space}" + kDelete, "sed -i s/Cyd/Cyde/ abook.csv"},
          {kSave}},
         Saved("AnnX") + Saved("Cyde"),
         ""},
        {"sed -i removes the deleted record too",
         {{"{Space}" + kDelete, "sed -i /Bob/d abook.csv"}, {kSave}},
         Saved("Ann") + Saved("Cy"),
         ""},
        {"sed -i, then an add",
         {{"{Space}" + kDelete, "sed -i s/Ann/Anne/ abook.csv"}, {Add("Dee") + kSave}},
         Saved("Anne") + Saved("Cy") + Saved("Dee"),
         ""},
        {"touch",
         {{"{Space}" + kDelete, "touch -d '+1 minute' abook.csv"}, {kSave}},
         Saved("Ann") + Saved("Cy"),
         ""},
        {"a line appended, then an add",
         {{kEditX, Appended("Out")}, {Add("Dee") + kSave}},
         Saved("AnnX") + Saved("Bob") + Saved("Cy") + Saved("Out") + Saved("Dee"),
         ""},
        {"a changed file moved over the saved one",
         {{kEditX + kSave, "sed s/Cy/Cyd/ abook.csv > n && mv n abook.csv"}, {kEditX + kSave}},
         Saved("AnnXX") + Saved("Bob") + Saved("Cyd"),
         ""},
        {"the same bytes moved over the saved one",
         {{kEditX + kSave, "cp abook.csv n && mv n abook.csv"}, {kEditX + kSave}},
         Saved("AnnXX") + Saved("Bob") + Saved("Cy"),
         ""},
        {"an edited record removed, then deleted after an add",
         {{"{Space}" + kEditX, "sed -i /Bob/d abook.csv"}, {Add("Dee") + kDelete + kSave}},
         Saved("Ann") + Saved("Cy") + Saved("Dee"),
         kChanged + "the unsaved edit of \"BobX\" (contact 2) was kept although it had removed "
                    "that record.\n"},
        {"an edited record removed, then edited again",
         {{"{Space}" + kEditX, "sed -i /Bob/d abook.csv"}, {Add("Dee") + kEditX + kSave}},
         Saved("Ann") + Saved("BobXX") + Saved("Cy") + Saved("Dee"),
         kChanged + "the unsaved edit of \"BobX\" (contact 2) was kept although it had removed "
                    "that record.\n"},
        {"a deletion, then a line added before the deleted record",
         {{"{End}" + kDelete, "{ " + PrintLine("Zed") + "; cat abook.csv; } > t && mv t abook.csv"},
          {kSave}},
         Saved("Zed") + Saved("Ann") + Saved("Bob"),
         ""},
        {"same size in place within the second",
         {{kEditX, "touch -r abook.csv ref && sed s/Bob/Bab/ abook.csv > t && cat t > abook.csv "
                   "&& touch -r ref abook.csv"},
          {kSave}},
         Saved("AnnX") + Saved("Bab") + Saved("Cy"),
         "",
         true},
        {"same bytes in place within the second",
         {{"{Space}" + kDelete, "touch -r abook.csv ref && cat abook.csv > t && cat t > "
                                "abook.csv && touch -r ref abook.csv"},
          {kSave}},
         Saved("Ann") + Saved("Cy"),
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            testsupport::WriteFileBytes("abook.csv", Line("Ann") + Line("Bob") + Line("Cy")));
        if (c.wholeSeconds) {
            ASSERT_TRUE(RunShell("touch -d @$(date +%s) abook.csv"));
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RunWithOutsideCommands(c.steps), hl::kStatusKeysUsedUp)
            << (hl::ConsoleLines().empty() ? "" : hl::ConsoleLines()[0]);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
        EXPECT_TRUE(gCommandsRan);
        EXPECT_EQ(testsupport::ReadFileBytes("abook.csv"), c.saved);
        EXPECT_FALSE(addressbook::UnsavedEdits);
    }
}

// A save that takes in another program's removals can leave fewer contacts than the selection
// needs: the selection goes to the last one, and the main screen shows it, the list focused. A
// save that leaves no contact at all asks for a first one, as the start does on an empty file.
TEST_F(OutsideChange, ASaveThatShortensTheListKeepsTheSelectionInIt) {
    const std::string toExitAndBack = "{Tab}{Tab}{Tab}{Tab}{Enter}{Enter}";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int status;
        std::string file;
        std::vector<std::string> listed;
        int selected;
    };
    const Case cases[] = {
        {"the selected contact removed",
         {{"{End}" + toExitAndBack, "sed -i 2,3d abook.csv"}, {kSave}},
         hl::kStatusKeysUsedUp,
         Saved("Ann"),
         {"Ann"},
         0},
        {"the one after it removed",
         {{"{Space}" + toExitAndBack, "sed -i 3d abook.csv"}, {kSave}},
         hl::kStatusKeysUsedUp,
         Saved("Ann") + Saved("Bob"),
         {"Ann", "Bob"},
         1},
        {"every contact removed: the first is asked for",
         {{toExitAndBack, "sed -i d abook.csv"},
          {kSave + "Dee{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}"
                   "{Tab}{Tab}{Enter}"}},
         hl::kStatusKeysUsedUp,
         Line("Dee"),
         {"Dee"},
         0},
        {"every contact removed, and the form cancelled",
         {{toExitAndBack, "sed -i d abook.csv"},
          {kSave + "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}"
                   "{Tab}{Tab}{Tab}{Enter}"}},
         0,
         "",
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            testsupport::WriteFileBytes("abook.csv", Line("Ann") + Line("Bob") + Line("Cy")));
        EXPECT_EQ(RunWithOutsideCommands(c.steps), c.status);
        EXPECT_TRUE(gCommandsRan);
        EXPECT_EQ(testsupport::ReadFileBytes("abook.csv"), c.file);
        std::vector<std::string> listed;
        for (const addressbook::ContactRecord& contact : addressbook::Contacts) {
            std::string name = contact.FirstName.str();
            listed.push_back(name.erase(name.find_last_not_of(' ') + 1));
        }
        if (c.status == 0) continue;
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        EXPECT_EQ(hl::PixelAt(48 - 2, 151 - 2), 9) << "the list has the keyboard";
    }
}

// After another program renamed a new file over the book, the next write takes that file's
// lock, and the save's own new file keeps it: a program that asks for the lock then is refused.
TEST_F(OutsideChange, TheLockFollowsTheNameAfterAWrite) {
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", Line("Ann") + Line("Bob")));
    bool lockFree = false, lockTaken = true;
    hl::Reset();
    hl::SetConsoleEcho(false);
    hl::QueueKeys(testsupport::Keys(kEditX));
    hl::QueueAction([&] {
        RunShell("sed -i s/Bob/Bobby/ abook.csv");
        lockFree = RunShell("flock -n abook.csv true"); // the run's lock is on the old file
    });
    hl::QueueKeys(testsupport::Keys(kSave));
    hl::QueueAction([&] { lockTaken = !RunShell("flock -n abook.csv true"); });
    EXPECT_EQ(display::RunProgram("addressbook", addressbook::RunAddressBook),
              hl::kStatusKeysUsedUp);
    EXPECT_TRUE(lockFree);
    EXPECT_TRUE(lockTaken);
    EXPECT_EQ(testsupport::ReadFileBytes("abook.csv"), Saved("AnnX") + Saved("Bobby"));
}

} // namespace
