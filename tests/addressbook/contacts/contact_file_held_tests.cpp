// contact_file_held_tests.cpp: the edits and deletions the list holds unsaved while another
// program changes the file: kept where their records stand, the file changed only on a save.

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "fileio.h"
#include "or_fatal.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace sharingtest {
namespace {

namespace fs = std::filesystem;

// ---- Edits held while another program changes the file ----------------------------------------
// The address book has read Ann and Bob and holds edits from the edit form (X appended to a first
// name) when another program appends to the file or rewrites it. The user then adds Cy, which
// reloads the file first, and saves. An edit whose record the other program left as it was read
// is kept, shown and saved; so is one whose record it changed or removed (the user's edit wins),
// with one line on standard error naming it and nothing on the screen.
struct HeldEditsCase {
    const char* name;
    std::vector<int> edits;          // the contacts edited, in order
    bool rewrite;                    // the other program rewrites the file (else it appends)
    std::string outside;             // what it writes
    std::vector<std::string> listed; // first names listed after the add, saved by the save
    std::string stderrText;
    bool unsavedAfterAdd = true;
};

std::ostream& operator<<(std::ostream& out, const HeldEditsCase& c) {
    return out << c.name;
}

const std::string kKeptAnnX = "addressbook: abook.csv was changed by another program; the unsaved "
                              "edit of \"AnnX\" (contact 1) was kept over its change of that "
                              "record, which read \"Anna\".\n";
const std::string kKeptBobX = "addressbook: abook.csv was changed by another program; the unsaved "
                              "edit of \"BobX\" (contact 2) was kept although it had removed "
                              "that record.\n";

const HeldEditsCase kHeldEditsCases[] = {
    {"Appended", {0}, false, AppendedLine("Outsider"), {"AnnX", "Bob", "Outsider", "Cy"}, ""},
    {"AppendedAfterTwoEditsOfOne",
     {0, 0},
     false,
     AppendedLine("Outsider"),
     {"AnnXX", "Bob", "Outsider", "Cy"},
     ""},
    {"EditedRecordRewritten",
     {0, 1},
     true,
     AppendedLine("Anna") + AppendedLine("Bob") + AppendedLine("Outsider"),
     {"AnnX", "BobX", "Outsider", "Cy"},
     kKeptAnnX},
    {"EditedRecordRemoved", {1}, true, AppendedLine("Ann"), {"Ann", "BobX", "Cy"}, kKeptBobX},
    {"EditedRecordMovedByALineBeforeIt",
     {1},
     true,
     AppendedLine("Zed") + AppendedLine("Ann") + AppendedLine("Bob"),
     {"Zed", "Ann", "BobX", "Cy"},
     ""},
};

const HeldEditsCase* gHeldEdits = nullptr;
std::vector<std::string> gListedAfterAdd;
bool gUnsavedAfterAdd = false;

// The screens as the program runs them: the edit forms, the other program, the add form, the
// save dialog.
int EditThenChangedOutsideThenAddAndSave() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::UnsavedEdits = false;
    addressbook::ForgetContactEdits();
    for (const int index : gHeldEdits->edits)
        addressbook::EditContactForm(index);
    if (gHeldEdits->rewrite)
        OutsideRewrite(gHeldEdits->outside);
    else
        OutsideAppend(gHeldEdits->outside);
    addressbook::AddContactForm();
    gListedAfterAdd = ListedFirstNames();
    gUnsavedAfterAdd = addressbook::UnsavedEdits;
    addressbook::SaveChangesDialog();
    return 0;
}

class HeldEditsMeetAnOutsideChange : public SharingTest,
                                     public ::testing::WithParamInterface<HeldEditsCase> {};

TEST_P(HeldEditsMeetAnOutsideChange, KeepTheEditsWhoseRecordsStand) {
    const HeldEditsCase& c = GetParam();
    Write(AppendedLine("Ann") + AppendedLine("Bob"));
    gHeldEdits = &c;
    std::string script;
    for (std::size_t i = 0; i < c.edits.size(); ++i)
        script += "X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
    script += FirstContactScript("Cy") + "{Tab}{Enter}"; // the add, then "Yes, Save"
    ::testing::internal::CaptureStderr();
    const int status = testsupport::RunHeadless(EditThenChangedOutsideThenAddAndSave, script);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RunReport(status), "status 0") << "nothing shown on the screen";
    EXPECT_EQ(stderrText, c.stderrText);
    EXPECT_EQ(gListedAfterAdd, c.listed);
    EXPECT_EQ(gUnsavedAfterAdd, c.unsavedAfterAdd) << "whether the close box still asks";

    std::string saved;
    for (const std::string& name : c.listed)
        saved += SavedLine(name);
    EXPECT_EQ(ReadFileBytes("abook.csv"), saved);
    EXPECT_FALSE(addressbook::UnsavedEdits);
    EXPECT_TRUE(addressbook::HeldContactEdits().empty()) << "the save wrote them";
}

INSTANTIATE_TEST_SUITE_P(Changes, HeldEditsMeetAnOutsideChange,
                         ::testing::ValuesIn(kHeldEditsCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Deletions held while another program changes the file ------------------------------------
// The address book has read Ann, Bob and Cy and holds deletions (and edits from the edit form, X
// appended to a first name) when another program appends to the file or rewrites it, or leaves
// it alone. The user then adds Dee, which writes only Dee's line and reloads the file, and saves,
// which writes the list without the deleted records. A deletion whose record still stands in
// the file, where it was or moved by the other program's lines, is made again; one whose record
// the other program changed is made as well (the user's deletion wins), one line on standard
// error naming it.
struct HeldStep {
    bool edit; // else a deletion
    int index;
};

struct HeldDeletionsCase {
    const char* name;
    std::vector<HeldStep> steps;
    int outsideKind; // 0: none, 1: append, 2: rewrite
    std::string outside;
    std::vector<std::string> listedBefore; // first names listed before the add
    std::vector<std::string> listed;       // after the add, and saved by the save
    std::string stderrText;
    bool unsavedAfterAdd = true;
};

std::ostream& operator<<(std::ostream& out, const HeldDeletionsCase& c) {
    return out << c.name;
}

const HeldDeletionsCase kHeldDeletionsCases[] = {
    {"NoOutsideChange", {{false, 1}}, 0, "", {"Ann", "Cy"}, {"Ann", "Cy", "Dee"}, ""},
    {"OutsideAppend",
     {{false, 0}},
     1,
     AppendedLine("Outsider"),
     {"Bob", "Cy"},
     {"Bob", "Cy", "Outsider", "Dee"},
     ""},
    {"EditAfterTheDeletedOneMovesUp",
     {{true, 2}, {false, 0}},
     1,
     AppendedLine("Outsider"),
     {"Bob", "CyX"},
     {"Bob", "CyX", "Outsider", "Dee"},
     ""},
    {"EditedThenDeletedDeletesTheRecordAsRead",
     {{true, 1}, {false, 1}},
     2,
     AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy") + AppendedLine("Eve"),
     {"Ann", "Cy"},
     {"Ann", "Cy", "Eve", "Dee"},
     ""},
    {"TwoDeletionsInARow",
     {{false, 0}, {false, 0}},
     1,
     AppendedLine("Outsider"),
     {"Cy"},
     {"Cy", "Outsider", "Dee"},
     ""},
    {"DeletedRecordMovedByAnOutsideLineBeforeIt",
     {{false, 1}, {true, 1}},
     2,
     AppendedLine("Zed") + AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"),
     {"Ann", "CyX"},
     {"Zed", "Ann", "CyX", "Dee"},
     ""},
    {"DeletedRecordAlsoRemovedOutside",
     {{false, 1}},
     2,
     AppendedLine("Ann") + AppendedLine("Cy"),
     {"Ann", "Cy"},
     {"Ann", "Cy", "Dee"},
     "",
     false},
    {"DeletedRecordChangedOutside",
     {{false, 1}},
     2,
     AppendedLine("Ann") + AppendedLine("Bobby") + AppendedLine("Cy"),
     {"Ann", "Cy"},
     {"Ann", "Cy", "Dee"},
     "addressbook: abook.csv was changed by another program; the unsaved deletion of \"Bob\" "
     "(contact 2) was kept over its change of that record, which read \"Bobby\".\n"},
};

const HeldDeletionsCase* gHeldDeletions = nullptr;
std::vector<std::string> gListedBeforeAdd;

int DeleteThenChangedOutsideThenAddAndSave() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::UnsavedEdits = false;
    addressbook::ForgetContactEdits();
    for (const HeldStep& step : gHeldDeletions->steps) {
        if (step.edit) {
            addressbook::EditContactForm(step.index);
        } else {
            addressbook::DeleteHeldContact(static_cast<std::size_t>(step.index));
            if (ContactCount != static_cast<int>(Contacts.size())) return 11;
        }
    }
    if (!addressbook::ContactsHeldUnsaved()) return 12;
    if (gHeldDeletions->outsideKind == 1) OutsideAppend(gHeldDeletions->outside);
    if (gHeldDeletions->outsideKind == 2) OutsideRewrite(gHeldDeletions->outside);
    gListedBeforeAdd = ListedFirstNames();
    addressbook::AddContactForm();
    gListedAfterAdd = ListedFirstNames();
    gUnsavedAfterAdd = addressbook::ContactsHeldUnsaved();
    addressbook::SaveChangesDialog();
    return 0;
}

class HeldDeletionsMeetAnOutsideChange : public SharingTest,
                                         public ::testing::WithParamInterface<HeldDeletionsCase> {};

TEST_P(HeldDeletionsMeetAnOutsideChange, TheFileChangesOnlyOnTheSave) {
    const HeldDeletionsCase& c = GetParam();
    const std::string old = AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy");
    Write(old);
    gHeldDeletions = &c;
    std::string script;
    for (const HeldStep& step : c.steps)
        if (step.edit) script += "X{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
    script += FirstContactScript("Dee") + "{Tab}{Enter}"; // the add, then "Yes, Save"
    ::testing::internal::CaptureStderr();
    const int status = testsupport::RunHeadless(DeleteThenChangedOutsideThenAddAndSave, script);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RunReport(status), "status 0");
    EXPECT_EQ(gListedBeforeAdd, c.listedBefore);
    EXPECT_EQ(stderrText, c.stderrText);
    EXPECT_EQ(gListedAfterAdd, c.listed);
    EXPECT_EQ(gUnsavedAfterAdd, c.unsavedAfterAdd) << "whether the close box still asks";

    std::string saved;
    for (const std::string& name : c.listed)
        saved += SavedLine(name);
    EXPECT_EQ(ReadFileBytes("abook.csv"), saved);
    EXPECT_FALSE(addressbook::ContactsHeldUnsaved()) << "the save wrote them";
}

INSTANTIATE_TEST_SUITE_P(Changes, HeldDeletionsMeetAnOutsideChange,
                         ::testing::ValuesIn(kHeldDeletionsCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Until the save, a deletion leaves the file as it was: the add writes only its own line.
TEST_F(SharingTest, HeldDeletionLeavesTheFileUntilTheSave) {
    const std::string old = AppendedLine("Ann") + AppendedLine("Bob");
    Write(old);
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    ASSERT_TRUE(addressbook::LoadContacts(count).ok());
    addressbook::ForgetContactEdits();
    addressbook::DeleteHeldContact(0);
    EXPECT_EQ(ReadFileBytes("abook.csv"), old);
    ASSERT_TRUE(addressbook::AppendContact({"Cy"}).ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), old + AppendedLine("Cy"));
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Bob", "Cy"}));
    EXPECT_EQ(ContactCount, 2);
    ASSERT_EQ(addressbook::HeldContactDeletions().size(), 1u);
    EXPECT_EQ(addressbook::HeldContactDeletions()[0].fileIndex, 0u);
    ASSERT_TRUE(addressbook::SaveContacts().ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("Bob") + SavedLine("Cy"));
    EXPECT_FALSE(addressbook::ContactsHeldUnsaved());
    addressbook::UnlockContactFile();
}

// An edited record that another program removed comes back on the add; deleting it then holds
// nothing (the file does not have it), and the edit of the record after it moves up with it.
TEST_F(SharingTest, DeletingARecordThatCameBackHoldsNothing) {
    Write(AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"));
    ASSERT_TRUE(addressbook::LockContactFile().ok());
    int count = 0;
    ASSERT_TRUE(addressbook::CountContacts(count).ok());
    ASSERT_TRUE(addressbook::LoadContacts(count).ok());
    ContactCount = count;
    addressbook::ForgetContactEdits();
    const auto edit = [](std::size_t index, const char* firstName) {
        const addressbook::ContactRecord before = Contacts[index];
        Contacts[index].FirstName = firstName;
        addressbook::NoteContactEdit(index, before, Contacts[index]);
    };
    edit(1, "BobX");
    edit(2, "CyX");
    OutsideRewrite(AppendedLine("Ann") + AppendedLine("Cy"));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(addressbook::AppendContact({"Dee"}).ok());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("\"BobX\" (contact 2) was kept"),
              std::string::npos);
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Ann", "BobX", "CyX", "Dee"}));
    addressbook::DeleteHeldContact(1);
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Ann", "CyX", "Dee"}));
    EXPECT_TRUE(addressbook::HeldContactDeletions().empty());
    ASSERT_EQ(addressbook::HeldContactEdits().size(), 1u);
    EXPECT_EQ(addressbook::HeldContactEdits()[0].index, 1u);
    ASSERT_TRUE(addressbook::SaveContacts().ok());
    EXPECT_EQ(ReadFileBytes("abook.csv"), SavedLine("Ann") + SavedLine("CyX") + SavedLine("Dee"));
    EXPECT_FALSE(addressbook::ContactsHeldUnsaved());
    addressbook::UnlockContactFile();
}

// The selection stays on a contact when another program's rewrite leaves fewer records than
// the list held: Cy, the last of three, is selected; the file is rewritten with Ann alone; the
// add of Dee lists two contacts, and the main screen after it shows the last of them.
int gSelectedAfterAdd = -1;

int SelectLastThenShrunkOutsideThenAdd() {
    fileio::OrFatal(addressbook::LockContactFile());
    int count = 0;
    fileio::OrFatal(addressbook::CountContacts(count));
    ContactCount = count;
    fileio::OrFatal(addressbook::LoadContacts(ContactCount));
    addressbook::SelectedIndex = ContactCount - 1;
    OutsideRewrite(AppendedLine("Ann"));
    addressbook::AddContactForm();
    gSelectedAfterAdd = addressbook::SelectedIndex;
    if (gSelectedAfterAdd < 0 || gSelectedAfterAdd >= ContactCount)
        return 10; // would draw past the list
    float top = 130, bottom = 350;
    addressbook::MainMenu(top, bottom, addressbook::SelectedIndex);
    return 0;
}

TEST_F(SharingTest, SelectionStaysInsideAListThatAnOutsideChangeShortened) {
    Write(AppendedLine("Ann") + AppendedLine("Bob") + AppendedLine("Cy"));
    EXPECT_EQ(
        testsupport::RunHeadless(SelectLastThenShrunkOutsideThenAdd, FirstContactScript("Dee")), 3)
        << "the main screen waits for a key";
    EXPECT_EQ(ListedFirstNames(), (std::vector<std::string>{"Ann", "Dee"}));
    EXPECT_EQ(gSelectedAfterAdd, 1);
}

} // namespace
} // namespace sharingtest
