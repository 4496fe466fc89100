// screen_tests.cpp: the address book driven headless by key scripts, each run in a fresh
// directory with its own "abook.csv": start-up, main screen, list, forms, dialogs, exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "addressbook.h"
#include "contacts/contact_file.h"
#include "golden.h"
#include "rings.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace {

namespace fs = std::filesystem;
namespace hl = display::headless;
using addressbook::ContactRecord;
using Pixels = std::vector<std::uint8_t>;

// ---- Key scripts from the list's focus (the state after start and after every screen) ------
const std::string kToAdd = "{Tab}{Enter}";
// The number of Tabs is the button's place in the focus cycle counted from the list, so these
// scripts only work while the list has the keyboard. After one screen closes they can be chained,
// because the focus is then back on the list.
const std::string kToEdit = "{Tab}{Tab}{Enter}";
const std::string kToSave = "{Tab}{Tab}{Tab}{Enter}";
const std::string kToExit = "{Tab}{Tab}{Tab}{Tab}{Enter}";
// Nine Tabs lead from the first field of a form past the ninth onto the accepting button. Scripts
// that type into fields on the way must still add up to nine, or the closing Enter lands on
// another widget.
const std::string kNineTabs = "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}";
// In either form, from the last field: press the accepting button, or pass it and cancel.
const std::string kAccept = "{Enter}";
const std::string kCancel = "{Tab}{Enter}";

// Zero repeats give an empty string, which the tables rely on: a case that selects the first
// contact simply asks for no Spaces.
std::string Repeat(const std::string& key, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += key;
    return out;
}

// ---- Records and file lines ---------------------------------------------------------------------
std::string Pad(std::string value, std::size_t width) {
    // Resizing fills with blanks or cuts, whichever the width asks for. Both happen in these
    // tests: "Zed" in a first name gains twelve blanks, and an overlong last name is cut at 20.
    value.resize(width, ' ');
    return value;
}

// A record as the file layer holds it, from values in the record's own order.
ContactRecord Record(const std::string& first, const std::string& middle, const std::string& last,
                     const std::string& home, const std::string& address1,
                     const std::string& address2, const std::string& work,
                     const std::string& employer, const std::string& email) {
    // Records are compared whole, so each value must have the exact width of its field. Note the
    // argument order: the middle initial comes before the last name, and the work phone before the
    // employer. The form instead visits the employer before the work phone, so typed keys and
    // arguments differ there.
    ContactRecord r;
    r.FirstName = Pad(first, 15);
    r.MiddleInitial = Pad(middle, 2);
    r.LastName = Pad(last, 20);
    r.HomePhone = Pad(home, 20);
    r.AddressLine1 = Pad(address1, 50);
    r.AddressLine2 = Pad(address2, 50);
    r.WorkPhone = Pad(work, 20);
    r.Employer = Pad(employer, 25);
    r.Email = Pad(email, 70);
    return r;
}

// A line as SaveContacts writes it: file order, every field at its full width.
std::string FullWidthLine(const ContactRecord& r) {
    // The order here is that of the file, with the last name before the initial. Every value keeps
    // its trailing blanks, which is how a saved line differs from one appended by the add form,
    // whose values are written as typed.
    const std::string q = "\"", sep = "\",\"";
    return q + r.FirstName.str() + sep + r.LastName.str() + sep + r.MiddleInitial.str() + sep +
           r.HomePhone.str() + sep + r.AddressLine1.str() + sep + r.AddressLine2.str() + sep +
           r.WorkPhone.str() + sep + r.Employer.str() + sep + r.Email.str() + q + "\r\n";
}

// The records of fixtures/three.csv as loaded.
const ContactRecord kAnn = Record("Ann", "BX", "Lee", "555-0100", "1 Long Road", "Flat 2",
                                  "555-0199", "Acme Ltd", "ann@example.com");
// Bob has an empty initial, address, work phone and e-mail, which lets the tests see how blanks
// are shown and edited. The comma in the employer checks that a quoted comma does not split the
// value.
const ContactRecord kBob =
    Record("Bob", "", "Marsh", "555-0111", "", "", "", "Marsh, Marsh and Co", "");
// Max has the longest row in the list, wider than the box, and two values that fill their fields
// completely. That makes him the contact for the tests of cut rows and of details that overwrite
// longer ones.
const ContactRecord kMax =
    Record("Maximilian", "Q", "Worthington-Smythe", "+44 20 7946 0000 ext", // cut at 20
           "Flat 12, The Old Rectory, Long Lane", "Little Snoring, Norfolk", "+44 20 7946 0999",
           "International Widgets Cor", // cut at 25
           "maximilian.worthington-smythe@international-widgets.example.com");

// n short contacts in the append format; contact i lists as "Last07, First07 - Firm07".
std::string TwoDigits(int i) {
    // Only the last two digits survive, so contact 244 is labelled "44" like contact 144. Tests
    // with 300 contacts therefore have to check the selected index as well as the row text.
    return std::string{char('0' + i / 10 % 10), char('0' + i % 10)};
}
// The contact's index in the loaded list equals the number in its name, as long as n is at most
// 100. The eighth value is the employer; the other values after the last name stay empty, and each
// line ends in CR LF as the reader demands.
std::string NumberedContacts(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "\"First" + TwoDigits(i) + "\",\"Last" + TwoDigits(i) +
               "\",\"\",\"\",\"\",\"\",\"\",\"Firm" + TwoDigits(i) + "\",\"\"\r\n";
    return out;
}
// This is the row the list builds from a numbered contact: last name, first name and employer,
// trimmed of their padding. For 7 it gives "Last07, First07 - Firm07".
std::string NumberedRowText(int i) {
    return "Last" + TwoDigits(i) + ", First" + TwoDigits(i) + " - Firm" + TwoDigits(i);
}

// ---- Screen regions -----------------------------------------------------------------------------
using Rect = testsupport::PixelRect;
using testsupport::RingColour;

// Both corners belong to the region, and the pixels come out line by line from the top. The
// rectangle has to lie within the screen, since the index is computed without a check.
Pixels Crop(const Pixels& screen, Rect r) {
    Pixels out;
    for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x)
            out.push_back(screen[static_cast<std::size_t>(y) * display::kScreenWidth + x]);
    return out;
}

// The region as draw() paints it on a screen filled with background. Resets the display.
Pixels Reference(Rect r, int background, const std::function<void()>& draw) {
    // The expected picture is drawn with the library's own calls instead of being stored, so a
    // change of font does not break the tests. It takes over the one headless display, so the
    // picture of a run has to be copied before a check draws its reference.
    hl::Reset();
    display::EnterGraphicsMode();
    display::SetColour(background);
    for (int y = 0; y < display::kScreenHeight; ++y)
        display::DrawLine(0, static_cast<float>(y), display::kScreenWidth - 1,
                          static_cast<float>(y));
    // The drawing comes after the fill, because text and fields are painted on top of the
    // background colour that the main screen would have there.
    draw();
    return Crop(hl::Framebuffer(), r);
}

::testing::AssertionResult SamePixels(const Pixels& actual, const Pixels& expected, Rect r) {
    // Both vectors must come from the same rectangle r. The first differing index is divided by
    // the width to report a screen position: with a width of 194 and x1 50, index 200 is reported
    // as x 56, y1 + 1.
    const int width = r.x2 - r.x1 + 1;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "first difference at (" << r.x1 + static_cast<int>(i) % width << ", "
                   << r.y1 + static_cast<int>(i) / width << "): expected " << int(expected[i])
                   << ", got " << int(actual[i]);
    return ::testing::AssertionSuccess();
}

// The inside of a display-only text field showing text (frame excluded, text clipped at x2).
::testing::AssertionResult FieldShows(const Pixels& screen, int x1, int y1, int x2, int textColour,
                                      const std::string& text) {
    // Leaving out two pixels at each side keeps the frame out of the comparison, so a check is
    // about the text alone. The field is drawn from a copy because TextField receives the string
    // as a variable it can change.
    const Rect r{x1 + 2, y1 + 2, x2 - 2, y1 + 12};
    const Pixels expected = Reference(r, 1, [&] {
        std::string shown = text;
        panelkit::TextField(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                            static_cast<float>(textColour), 1, shown);
    });
    return SamePixels(Crop(screen, r), expected, r);
}

// ---- The main screen's geometry (window top 130, so T = 133) ------------------------------------
constexpr int kT = 133;
// With T at 133 the box runs from (48, 151) to (245, 318). The row bands, the ring checks and the
// coordinates of the click tests are all derived from these corners, so moving the box means
// changing the literal click positions too.
constexpr Rect kListRect{48, kT + 18, 245, kT + 185};
// The four buttons share the lines y 325 to 339, which is why a click at y 330 or 339 in the press
// table reaches one of them while y 318 is still the list.
constexpr Rect kAddRect{252, kT + 192, 319, kT + 206};
constexpr Rect kEditRect{333, kT + 192, 397, kT + 206};
constexpr Rect kSaveRect{412, kT + 192, 506, kT + 206};
constexpr Rect kExitRect{520, kT + 192, 590, kT + 206};
// The order is that of the focus cycle, so an index here equals the number of Tabs from the list,
// and five Tabs lead back to index 0.
constexpr Rect kMainRings[] = {kListRect, kAddRect, kEditRect, kSaveRect, kExitRect};
const std::string kWelcome = "Welcome to Rolvane V 0.5";
const std::string kListStatus =
    "Press Enter for selected contacts details, or Tab for next element.";

// Row r (1..11) of the list: the bar's rows, inside the box's frame.
Rect ListRow(int r) {
    // The rows are 14 apart but a bar is 12 high: row 1 covers y 159 to 170, row 2 covers 173 to
    // 184, and row 11 ends at 310, inside the box that ends at 318.
    return {50, kListRect.y1 + 14 * r - 6, 243, kListRect.y1 + 14 * r + 5};
}

// Row r shows text (blue background, or the bar in white text when selected).
::testing::AssertionResult RowShows(const Pixels& screen, int r, const std::string& text,
                                    bool selected) {
    // The whole band is compared, not just the letters, so a leftover of the bar or of a longer
    // earlier row makes the check fail too.
    const Rect band = ListRow(r);
    const Pixels expected = Reference(band, 1, [&] {
        if (selected) {
            display::SetColour(9);
            for (int y = band.y1; y <= band.y2; ++y)
                display::DrawLine(50, static_cast<float>(y), 243, static_cast<float>(y));
        }
        // The label starts one pixel inside the bar, at x 51 and one line below the band's top. It
        // has to be drawn after the bar, which would cover it otherwise.
        panelkit::DrawLabel(51, static_cast<float>(kListRect.y1 + 14 * r - 5), selected ? 15 : 7,
                            text);
    });
    return SamePixels(Crop(screen, band), expected, band);
}

::testing::AssertionResult RowEmpty(const Pixels& screen, int r) {
    // The expected band is built directly as 194 times 12 pixels of background colour 1, without
    // painting a reference.
    const Rect band = ListRow(r);
    return SamePixels(
        Crop(screen, band),
        Pixels(static_cast<std::size_t>((band.x2 - band.x1 + 1) * (band.y2 - band.y1 + 1)), 1),
        band);
}

// The shortest head at least `limit` wide, measured head by head with TextWidthPixels.
std::string HeadCutByDefinition(const std::string& text, int limit) {
    // A text narrower than the limit is returned whole, and this also makes the loop below end: at
    // the latest the full text reaches the limit. A limit of 0 gives the empty head, since that is
    // already wide enough.
    if (panelkit::TextWidthPixels(text) < limit) return text;
    for (std::size_t k = 0;; ++k)
        if (panelkit::TextWidthPixels(text.substr(0, k)) >= limit) return text.substr(0, k);
}

// ---- The fixture: a fresh directory with its own contact file -----------------------------------
class AddressBookScreens : public ::testing::Test {
  protected:
    // copy_file without options refuses to overwrite and throws when "abook.csv" exists. Tests
    // that go through several cases therefore remove the file between them.
    void UseFixture(const std::string& name) {
        fs::copy_file(testsupport::TestSourcePath("addressbook/contacts/fixtures/" + name),
                      "abook.csv");
    }
    // The assertion ends only this helper when the write fails; the calling test goes on and fails
    // at its own checks.
    static void WriteContactFile(const std::string& bytes) {
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", bytes));
    }
    static std::string ContactFile() { return testsupport::ReadFileBytes("abook.csv"); }
    static std::string Fixture(const std::string& name) {
        return testsupport::ReadFileBytes(
            testsupport::TestSourcePath("addressbook/contacts/fixtures/" + name));
    }
    // The result tells how the run stopped: kStatusKeysUsedUp when the program was still waiting
    // after the last key, 0 after a regular quit, 1 after a fatal error. The globals of the
    // address book and the display keep their state afterwards, and that is what the tests
    // inspect.
    static int Run(const std::string& script) {
        return testsupport::RunHeadless(addressbook::RunAddressBook, script);
    }

  private:
    // The order of these two members matters. The directory must exist before the second one
    // enters it, and members are destroyed in reverse, so the test leaves the directory before it
    // goes away.
    testsupport::ScratchDirectory scratch_{"abook_screens"};
    testsupport::CurrentDirectory inScratch_{scratch_.Path()};
};

// ---- The screens' pictures ---------------------------------------------------------------------
// Each screen reached by its key script from "three.csv", waiting for the next key.
struct GoldenCase {
    // The name also becomes the suffix of the generated test, so it may hold only letters, digits
    // and underscores and must be unique in the table.
    const char* name;
    std::string script;
    const char* golden; // under tests/addressbook/screens/golden/
};

// GoogleTest uses this to print the parameter; without it a failure would show the bytes of the
// struct.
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

// The picture compared is the one the run left on the display, so nothing may draw between the run
// and the comparison. A script that ends in a dialog is stopped there, because the keys run out
// while the dialog waits.
TEST_P(ScreenPicture, MatchesGolden) {
    UseFixture("three.csv");
    EXPECT_EQ(Run(GetParam().script), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(
        testsupport::MatchesGolden(std::string("addressbook/screens/golden/") + GetParam().golden));
}

// The generator makes one test per table row and names it after the row, as in
// Screens/ScreenPicture.MatchesGolden/add_form.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenPicture, ::testing::ValuesIn(kGoldens),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Start --------------------------------------------------------------------------------------

TEST_F(AddressBookScreens, StartFailuresEndThroughTheFatalPathAfterAKey) {
    // Standard error gets the screen's two lines and one more that names the file and what
    // to do: the offset is where the data ends (the file's end, or its first byte 26).
    const std::string path = (fs::current_path() / "abook.csv").string();
    const std::string notFound = "addressbook: " + path +
                                 " does not exist. Create an empty one with \"touch abook.csv\" "
                                 "in that directory, or start the address book in the directory "
                                 "that holds it (addressbook -C DIR).";
    // The expected offset is worked out by hand per case. The line "a","b" has 7 bytes and CR LF
    // makes 9, so the short file runs out at 9; with a byte 26 in place of the line end the data
    // stops at 7, although more bytes follow.
    const auto pastEnd = [&](int offset) {
        return "addressbook: " + path + ": reading ran out at byte " + std::to_string(offset) +
               ", inside a record. Each record is one line of nine values, and lines must end "
               "in CR LF (an empty line reads as one more value).";
    };
    // Two good records come first in the empty-line case, so the failure arises only when the
    // reader starts a third one from the extra line. That line adds two bytes, hence the size plus
    // 2.
    const std::string twoContacts = NumberedContacts(2);
    struct Case {
        const char* name;
        bool fileExists;
        std::string bytes;
        std::string message;
        std::string hint;
    };
    const Case cases[] = {
        {"missing file", false, "", "File not found", notFound},
        {"extra empty line", true, twoContacts + "\r\n", "Input past end of file",
         pastEnd(static_cast<int>(twoContacts.size()) + 2)},
        {"incomplete record", true, "\"a\",\"b\"\r\n", "Input past end of file", pastEnd(9)},
        {"incomplete record before a byte 26", true, "\"a\",\"b\"\x1a\"c\",\"d\"\r\n",
         "Input past end of file", pastEnd(7)},
    };
    // Every case is run twice. The run without keys shows that the program waits at the message
    // instead of ending; the run with a key gives the exit status and the complete error output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("abook.csv");
        if (c.fileExists) WriteContactFile(c.bytes);
        ::testing::internal::CaptureStderr();
        // The error output of this first run is captured and dropped, since the second run below
        // checks the same text in full.
        EXPECT_EQ(Run(""), hl::kStatusKeysUsedUp) << "waits for a key after the message";
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run("x"), 1);
        // The order is part of the check: the hint that names the file comes first, then the two
        // lines that also appear on the screen.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  c.hint + "\n" + c.message + "\nHit any key to return to system\n");
        const std::vector<std::string> expected{c.message, "Hit any key to return to system"};
        // The console holds exactly two lines, so the longer hint went to standard error alone.
        EXPECT_EQ(hl::ConsoleLines(), expected) << "the screen keeps its messages exactly";
        EXPECT_FALSE(hl::InGraphicsMode());
        if (c.fileExists) {
            EXPECT_EQ(ContactFile(), c.bytes);
        } else {
            EXPECT_FALSE(fs::exists("abook.csv")) << "the start never creates the file";
        }
    }
}

// The messages are compared as pictures here. The same fatal path is run on its own by a small
// program, and the address book's screen must equal the result pixel for pixel.
TEST_F(AddressBookScreens, EveryStartFailureShowsItsMessageOnTheGraphicsScreen) {
    // The screen the fatal path draws on the cleared graphics screen, waiting for its key.
    const auto fatalScreen = [](const std::string& message) {
        ::testing::internal::CaptureStderr();
        // This is a second headless run, which replaces the display of the address book's run. The
        // caller therefore copies its own picture before calling.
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
        return hl::Framebuffer();
    };
    // An empty bytes value means that the file is not created at all, so this table cannot hold a
    // case with an existing empty file.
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
        // flock ties a lock to the open file, not to the process. The separate open here therefore
        // conflicts with the one the address book makes, although both happen in this test
        // process.
        if (c.heldByAnother) {
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run(""), hl::kStatusKeysUsedUp) << "waits for a key after the message";
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(hl::InGraphicsMode());
        // The copy is needed because fatalScreen runs another program on the same display in the
        // next statement.
        const Pixels shown = hl::Framebuffer();
        EXPECT_TRUE(shown == fatalScreen(c.message)) << "the message as the fatal path draws it";
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Run("x"), 1);
        ::testing::internal::GetCapturedStderr();
        // The console is read after the run with the key, since the comparison run above had
        // replaced the console of the first one.
        const std::vector<std::string> expected{c.message, "Hit any key to return to system"};
        EXPECT_EQ(hl::ConsoleLines(), expected);
        // The lock has to last through both runs of the address book; closing the descriptor then
        // releases it before the next case.
        if (held >= 0) ::close(held);
        if (!c.bytes.empty()) {
            EXPECT_EQ(ContactFile(), c.bytes);
        }
    }
}

TEST_F(AddressBookScreens, EmptyFileAsksForTheFirstContactOnABlackScreen) {
    UseFixture("empty.csv");
    // The script stops in the second field, so the golden picture shows one finished value and one
    // being typed.
    EXPECT_EQ(Run("Cy{Tab}D"), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(testsupport::MatchesGolden("addressbook/screens/golden/add_form_first_run.png"));
    EXPECT_EQ(hl::PixelAt(100, 100), 0);
    EXPECT_EQ(hl::PixelAt(45, 200), 0) << "no main screen behind the form";
}

TEST_F(AddressBookScreens, FirstContactOfAnEmptyFileLeadsToTheMainScreen) {
    UseFixture("empty.csv");
    // After the last name four Tabs pass home phone and both address lines to reach the employer,
    // and three more pass work phone and e-mail to the button. That is nine moves in all.
    EXPECT_EQ(Run("Cy{Tab}D{Tab}Nash{Tab}{Tab}{Tab}{Tab}Works{Tab}{Tab}{Tab}" + kAccept),
              hl::kStatusKeysUsedUp);
    // The line holds the typed values without padding, while the loaded record checked below has
    // them at full width. The employer is the eighth value in the file although the form asks for
    // it seventh.
    EXPECT_EQ(ContactFile(), "\"Cy\",\"Nash\",\"D\",\"\",\"\",\"\",\"\",\"Works\",\"\"\r\n");
    ASSERT_EQ(addressbook::ContactCount, 1);
    EXPECT_EQ(addressbook::Contacts[0], Record("Cy", "D", "Nash", "", "", "", "", "Works", ""));
    EXPECT_EQ(addressbook::SelectedIndex, 0);
    const Pixels screen = hl::Framebuffer();
    EXPECT_EQ(RingColour(screen, kListRect), 9);
    EXPECT_TRUE(RowShows(screen, 1, "Nash, Cy - Works", true));
    EXPECT_TRUE(RowEmpty(screen, 2));
}

// Without a first contact there is no list to go back to, so cancelling this form ends the program
// with status 0. On a file with contacts the same button returns to the main screen.
TEST_F(AddressBookScreens, CancellingTheFirstFormEndsTheProgramAndLeavesTheFileEmpty) {
    for (const std::string& press : {kCancel, std::string("{Tab}{Space}")}) {
        SCOPED_TRACE(press);
        fs::remove("abook.csv");
        UseFixture("empty.csv");
        // One Tab after the name and eight more reach the accepting button, and the Tab inside the
        // press moves on to "Cancel". Enter and Space are both tried as the press.
        EXPECT_EQ(Run("Ann{Tab}" + Repeat("{Tab}", 8) + press), 0);
        EXPECT_FALSE(hl::InGraphicsMode());
        EXPECT_EQ(fs::file_size("abook.csv"), 0u);
        EXPECT_EQ(addressbook::ContactCount, 0);
    }
}

// ---- Main screen --------------------------------------------------------------------------------

TEST_F(AddressBookScreens, FocusMovesThroughListAndButtonsWithHintAndStatusLines) {
    // Each case gives the keys, the ring that must be lit and the two text lines. The status line
    // changes to the list's own text only while the list has the focus.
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
    // One copy of the fixture serves all cases, since none of the scripts saves or adds anything.
    UseFixture("three.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), hl::kStatusKeysUsedUp);
        const Pixels screen = hl::Framebuffer();
        // All five rings are checked each time: colour 9 for the focused one and the background
        // colour 1 for the others, so a ring that was not erased is noticed.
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
    // The digit is the button's place in the cycle, and 5 stands for Del in the list. In the fifth
    // case five Tabs come back to the list, Space selects contact 1, and four Tabs reach the last
    // button: "4 1".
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
        // Cutting off the first character leaves the blank and the number, for example " 11" from
        // "3 11", and TextToNumber turns that into the expected index.
        EXPECT_EQ(addressbook::SelectedIndex,
                  static_cast<int>(panelkit::TextToNumber(c.result.substr(1))));
    }
}

// ---- Contact list -------------------------------------------------------------------------------

TEST_F(AddressBookScreens, SpaceMovesThroughPagesOfElevenAndWraps) {
    struct Case {
        int contacts, spaces, selected;
    };
    // The selection is the number of Spaces modulo the number of contacts: 27 Spaces on 25
    // contacts end at 2. The counts 11 and 12 lie on both sides of the page limit.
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
        // The integer division gives the first contact of the page that holds the selection. For
        // 24 it is 24 / 11 * 11 = 22, so rows 1 to 3 show contacts 22 to 24 and rows 4 to 11 must
        // be empty.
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
    struct Case {
        int contacts;
        std::string keys;
        int selected;
    };
    // Single steps wrap at both ends while page steps stop there. From 24, PgUp gives 13, then 2,
    // then 0; from 0, PgDn gives 11, then 22, then 24. With 300 contacts 22 pages and two steps
    // make 244.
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
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
        const int first = c.selected / 11 * 11;
        for (int r = 1; r <= 11; ++r) {
            // The page arithmetic is the same as for Space, so any key that moves the selection
            // must also bring the right page up. For 299 of 300 the page starts at 297 and has
            // three rows.
            const int i = first + r - 1;
            if (i < c.contacts)
                EXPECT_TRUE(RowShows(screen, r, NumberedRowText(i), i == c.selected))
                    << "row " << r;
            else
                EXPECT_TRUE(RowEmpty(screen, r)) << "row " << r;
        }
        // The script is run again with a Tab at the end, because the list reports its selection in
        // WidgetResult when it is left. The expected text comes from NumberToText, which puts a
        // blank before the digits.
        EXPECT_EQ(Run(c.keys + "{Tab}"), hl::kStatusKeysUsedUp);
        EXPECT_EQ(panelkit::WidgetResult, panelkit::NumberToText(c.selected));
    }
}

TEST_F(AddressBookScreens, MovingInTheListRedrawsOnlyTheListBox) {
    // After Enter the details of contact 0 stay as they are while the selection moves, as
    // with Space: only the box is redrawn.
    const Rect outsideList{250, kT + 14, 595, kT + 165};
    WriteContactFile(NumberedContacts(25));
    // This picture, with the details of contact 0 and no movement yet, is what each of the
    // following runs has to reproduce outside the box.
    EXPECT_EQ(Run("{Enter}"), hl::kStatusKeysUsedUp);
    const Pixels detailsShown = Crop(hl::Framebuffer(), outsideList);
    for (const std::string key :
         {"{Space}", "{Down}", "{Up}", "{PgDn}", "{PgUp}", "{End}", "{Home}"}) {
        SCOPED_TRACE(key);
        // The extra Space first puts the selection on contact 1, so that every key in the list has
        // somewhere to go: Up, PgUp and Home lead back to 0, the others lead forward.
        EXPECT_EQ(Run("{Enter}{Space}" + key), hl::kStatusKeysUsedUp);
        EXPECT_TRUE(SamePixels(Crop(hl::Framebuffer(), outsideList), detailsShown, outsideList));
    }
}

// There is no capacity limit: a file of 10,000 contacts loads, its pages browse, and a new
// contact goes on after the last of them.
TEST_F(AddressBookScreens, TenThousandContactsLoadBrowseAndTakeOneMore) {
    // The values are unpadded and numbered without leading zeros, so contact 250 is found as
    // "L250, F250 - E" and no two rows are alike.
    std::string file;
    for (int i = 0; i < 10000; ++i)
        file += "\"F" + std::to_string(i) + "\",\"L" + std::to_string(i) +
                "\",\"\",\"\",\"\",\"\",\"\",\"E\",\"\"\r\n";
    WriteContactFile(file);
    // 250 is 22 * 11 + 8, so the page starts at contact 242 and the selection is in its ninth row.
    const int spaces = 250; // page 22, row 9
    EXPECT_EQ(Run(Repeat("{Space}", spaces)), hl::kStatusKeysUsedUp);
    ASSERT_EQ(addressbook::ContactCount, 10000);
    EXPECT_EQ(addressbook::SelectedIndex, spaces);
    const Pixels screen = hl::Framebuffer();
    EXPECT_TRUE(RowShows(screen, 1, "L242, F242 - E", false));
    EXPECT_TRUE(RowShows(screen, 9, "L250, F250 - E", true));

    // Tab to "Add Person", press it, type a first name, create.
    EXPECT_EQ(Run("{Tab}{Enter}Zed" + kNineTabs + kAccept), hl::kStatusKeysUsedUp);
    // The second run loads the file again and adds to it, so the new contact has index 10000. The
    // file must be the old bytes plus one line; the existing records are not rewritten.
    ASSERT_EQ(addressbook::ContactCount, 10001);
    EXPECT_EQ(addressbook::Contacts[10000].FirstName.view().substr(0, 3), "Zed");
    EXPECT_EQ(ContactFile(), file + "\"Zed\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
}

TEST_F(AddressBookScreens, TabLeavesTheListWithTheSelectionKept) {
    WriteContactFile(NumberedContacts(12));
    // Contact 11 is the first of the second page, so the kept selection shows in row 1. The page
    // must stay up after the focus has moved to the button.
    EXPECT_EQ(Run(Repeat("{Space}", 11) + "{Tab}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(panelkit::WidgetResult, " 11");
    EXPECT_EQ(RingColour(hl::Framebuffer(), kAddRect), 9);
    EXPECT_TRUE(RowShows(hl::Framebuffer(), 1, NumberedRowText(11), true));
}

// ---- Finding in the list ------------------------------------------------------------------------

// The number of beeps of the last run.
int Beeps() {
    // The count covers the events recorded on the display, where a beep appears as the text "beep"
    // among other events.
    int beeps = 0;
    for (const std::string& event : hl::Events())
        beeps += event == "beep" ? 1 : 0;
    return beeps;
}

// Keys typed in the list, each case from the start: the selection, the beeps, the status line and
// the ring the keys end with. three.csv lists as "Lee, Ann - Acme Ltd", "Marsh, Bob - Marsh,
// Marsh and Co", "Worthington-Smythe, Maximilian - International Widgets Cor".
TEST_F(AddressBookScreens, TypingFindsAContactByItsRowText) {
    struct Case {
        const char* name;
        // With 0 the case uses the three contacts of different names, otherwise that many numbered
        // ones. An empty status marks the case that leaves the list, where the button's lines are
        // expected instead.
        int contacts; // 0: three.csv, else NumberedContacts
        std::string keys;
        int selected, beeps;
        std::string status; // the status line at the end ("" when the list no longer has it)
    };
    const std::string findMar = "Find: mar";
    // The search starts at the selected row and keeps it while it still matches. For "max", "m"
    // stays on contact 0 because of "Acme", "ma" moves on to Marsh, and "max" to Maximilian. In
    // "marx{Bksp}r" the x is refused with a beep, so Backspace takes the r, and typing r completes
    // "mar" again.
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
        // The previous case leaves its file behind, and the fixture copy would throw on it.
        fs::remove("abook.csv");
        if (c.contacts == 0)
            UseFixture("three.csv");
        else
            WriteContactFile(NumberedContacts(c.contacts));
        EXPECT_EQ(Run(c.keys), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        EXPECT_EQ(Beeps(), c.beeps);
        const Pixels screen = hl::Framebuffer();
        // Leaving the list ends the find, so the status line is back to the welcome text and the
        // ring is on the first button. The row checks below do not apply to this case.
        if (c.status.empty()) {
            EXPECT_EQ(RingColour(screen, kAddRect), 9);
            EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kWelcome));
            continue;
        }
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, c.status));
        // Only numbered contacts have a row text that can be computed here. The bound on the
        // contact count also keeps the loop off the empty rows of a last page, such as contacts 22
        // to 24 of 25.
        if (c.contacts > 0) {
            const int first = c.selected / 11 * 11;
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
    // The lambda takes its own copy of the picture and sets the status line's area to one colour.
    // Two pictures treated this way can then be compared as a whole, with everything else still
    // counting.
    const auto withoutStatus = [&](Pixels screen) {
        for (int y = status.y1; y <= status.y2; ++y)
            for (int x = status.x1; x <= status.x2; ++x)
                screen[static_cast<std::size_t>(y) * display::kScreenWidth + x] = 0;
        return screen;
    };
    struct Case {
        std::string bySpace, byFind;
    };
    // Each pair must end on the same contact. In the last one "wid" selects contact 2, F3 finds no
    // other match, and three Backspaces empty the find text without moving the selection, which
    // equals two Spaces.
    const Case cases[] = {
        {"{Enter}{Space}", "{Enter}mar"},
        {"{Enter}{Space}{Space}", "{Enter}a{F3}{F3}"},
        {"{Enter}{Space}{Space}", "{Enter}wid{F3}{Bksp}{Bksp}{Bksp}"},
    };
    UseFixture("three.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byFind);
        EXPECT_EQ(Run(c.bySpace), hl::kStatusKeysUsedUp);
        // The first picture has to be copied, as the run by finding replaces it on the display.
        const Pixels bySpace = hl::Framebuffer();
        EXPECT_EQ(Run(c.byFind), hl::kStatusKeysUsedUp);
        EXPECT_EQ(withoutStatus(hl::Framebuffer()), withoutStatus(bySpace));
    }
    // A row that reaches past the box's right edge is overdrawn by the status line.
    EXPECT_EQ(Run("worth"), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 252, kT + 168, 590, 14, "Find: worth"));
}

TEST_F(AddressBookScreens, RowsWiderThanTheListShowTheirHeadCut) {
    UseFixture("three.csv");
    EXPECT_EQ(Run("{Space}{Space}"), hl::kStatusKeysUsedUp);
    const Pixels screen = hl::Framebuffer();
    const std::string wide = "Worthington-Smythe, Maximilian - International Widgets Cor";
    // This guards the test itself: if the row fitted into 188 pixels, nothing would be cut and the
    // next check would show nothing.
    ASSERT_GT(panelkit::TextWidthPixels(wide), 188);
    EXPECT_TRUE(RowShows(screen, 3, HeadCutByDefinition(wide, 188), true));
    EXPECT_TRUE(RowShows(screen, 2, "Marsh, Bob - Marsh, Marsh and Co", false));
}

TEST(HeadCut, IsTheShortestHeadAtLeastTheLimitWide) {
    // The texts include the empty one, a single blank, letters of different shapes and "$" between
    // them, since the head has to be measured as the library measures it and not by counting
    // characters.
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
        // The limits just below, at and just above the text's own width are where an off-by-one
        // would show: at the width the whole text is returned, and above it as well. For the empty
        // text the first of them is negative.
        for (const int limit : {0, 1, 6, width - 1, width, width + 1, 89, 188}) {
            SCOPED_TRACE(::testing::Message() << '"' << text << "\" limit " << limit);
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
    // Clicks and keys are two scripts for the same result. The keys side is taken as correct,
    // because the key handling has tests of its own in this file.
    const char* name;
    const char* clicks;
    const char* keys;
};

// The click script is printed with the name, so a failure shows which coordinates were pressed.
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
    // the exit dialog's two buttons, "No, don't Quit" with the keyboard first
    {"YesQuitInTheExitDialog",       "{Click 589,339}{Click 270,235}", "{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Enter}"},
    {"NoWidgetOfTheExitDialog",      "{Click 589,339}{Click 100,100}{Enter}", "{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Tab}{Enter}"},
};
// clang-format on

class ListPresses : public AddressBookScreens,
                    public ::testing::WithParamInterface<ListPressCase> {};

TEST_P(ListPresses, ActAsTheKeysOfTheRowOrButtonUnderThePress) {
    // As an example, a click at y 179 falls into row 2, whose bar covers 173 to 184, and must act
    // like one Space. A click on no widget acts like a full round of five Tabs: from the save
    // button it ends there again, which makes eight Tabs from the list.
    const ListPressCase& c = GetParam();
    WriteContactFile(NumberedContacts(25));
    const int keysStatus = Run(c.keys);
    // The selection and picture of the key session are stored in locals, because the click session
    // starts the address book again and overwrites both.
    const int keysSelected = addressbook::SelectedIndex;
    const Pixels keysPicture = hl::Framebuffer();
    const int clicksStatus = Run(c.clicks);
    EXPECT_EQ(clicksStatus, keysStatus) << c;
    EXPECT_EQ(addressbook::SelectedIndex, keysSelected) << c;
    EXPECT_TRUE(hl::Framebuffer() == keysPicture) << c << ": the pictures differ";
    // The file was written once and neither session may have changed it, including the ones that
    // open the add form or quit.
    EXPECT_EQ(ContactFile(), NumberedContacts(25)) << c;
}

INSTANTIATE_TEST_SUITE_P(MainScreen, ListPresses, ::testing::ValuesIn(kListPresses),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AddressBookScreens, PressedRowIsSelectedAndToldToTheDisplay) {
    WriteContactFile(NumberedContacts(25));
    // PgDn brings up contacts 11 to 21, and y 193 lies in row 3, which covers 187 to 198. The
    // press therefore selects contact 13.
    EXPECT_EQ(Run("{PgDn}{Click 100,193}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(addressbook::SelectedIndex, 13);
    EXPECT_EQ(hl::FocusKind(), "list");
    // The text given to the display counts from 1, so index 13 is announced as 14 of 25.
    EXPECT_EQ(hl::FocusText(), NumberedRowText(13) + ", 14 of 25");
    EXPECT_EQ(RingColour(hl::Framebuffer(), kListRect), 9);
}

TEST_F(AddressBookScreens, EnterShowsTheNineFieldsOfTheSelectedContact) {
    struct Box {
        int x1, x2, yOffset;
        addressbook::ContactField field;
    };
    using addressbook::ContactField;
    // Each box is given by its left and right edge and its distance from T, together with the
    // field it shows. The edges matter because the expected text is cut at x2, as with the narrow
    // work phone box that ends at 420.
    const Box boxes[] = {
        {285, 380, 17, ContactField::FirstName},    {385, 400, 17, ContactField::MiddleInitial},
        {405, 590, 17, ContactField::LastName},     {337, 590, 52, ContactField::HomePhone},
        {346, 590, 72, ContactField::AddressLine1}, {346, 590, 92, ContactField::AddressLine2},
        {492, 590, 127, ContactField::Employer},    {337, 420, 127, ContactField::WorkPhone},
        {337, 590, 147, ContactField::Email},
    };
    UseFixture("three.csv");
    // The first script part shows contact 2, and (spaces + 1) % 3 further Spaces lead to the
    // wanted one: for contact 1 that is two Spaces, from 2 over 0 to 1. Any part of the longer
    // values left in a box would then be visible.
    for (const auto& [spaces, contact] :
         {std::pair{0, kAnn}, std::pair{1, kBob}, std::pair{2, kMax}}) {
        SCOPED_TRACE(spaces);
        // The widest contact's details first, then Enter twice on the contact (the second redraws).
        EXPECT_EQ(
            Run("{Space}{Space}{Enter}" + Repeat("{Space}", (spaces + 1) % 3) + "{Enter}{Enter}"),
            hl::kStatusKeysUsedUp);
        const Pixels screen = hl::Framebuffer();
        for (const Box& box : boxes) {
            // The value is trimmed before the comparison, as the record holds it padded to its
            // full width.
            std::string value(addressbook::FieldText(contact, box.field));
            EXPECT_TRUE(
                FieldShows(screen, box.x1, kT + box.yOffset, box.x2, 7, panelkit::TrimText(value)))
                << "box at " << box.x1 << ", " << box.yOffset;
        }
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
    }
    EXPECT_EQ(addressbook::Contacts[2], kMax) << "showing changes no record";
}

TEST_F(AddressBookScreens, DetailsAreBlankAgainWhenTheMainScreenIsRedrawn) {
    UseFixture("three.csv");
    // Enter shows the details, then the exit dialog is opened and refused. That is the shortest
    // way to have the main screen drawn again without changing a contact.
    EXPECT_EQ(Run("{Enter}" + kToExit + "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 285, kT + 17, 380, 7, " "));
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 337, kT + 147, 590, 7, " "));
}

TEST_F(AddressBookScreens, AFieldEndingInTabFromAHandMadeFileIsOnlyShown) {
    // A quoted value may end in a Tab; showing it must not start an edit in the panel.
    WriteContactFile("\"Ann\t\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
    // There is just one contact, so Space wraps onto it, and Tab moves to the first button. If a
    // field had started an edit, it would have taken these keys and the ring would not be there.
    EXPECT_EQ(Run("{Enter}{Space}{Tab}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(RingColour(hl::Framebuffer(), kAddRect), 9) << "Space and Tab still reached the list";
    EXPECT_TRUE(FieldShows(hl::Framebuffer(), 285, kT + 17, 380, 7, "Ann"));
    // The record still holds the Tab character; showing the value changes the picture but not the
    // data.
    EXPECT_EQ(addressbook::Contacts[0].FirstName.view(), Pad("Ann\t", 15));
}

// ---- Add-contact form ---------------------------------------------------------------------------

// The ring follows the form's turns: nine boxes, the accepting button, "Cancel", round again.
TEST_F(AddressBookScreens, FormFocusFollowsTheTurns) {
    // The boxes are listed in the order of the turns, which is not the order in the file: the
    // employer at y 255 comes before the work phone at 275.
    const Rect boxes[] = {{258, 155, 343, 169}, {413, 155, 439, 169}, {258, 175, 439, 189},
                          {272, 195, 439, 209}, {248, 215, 439, 229}, {248, 235, 439, 249},
                          {264, 255, 439, 269}, {272, 275, 439, 289}, {277, 295, 439, 309}};
    const Rect cancel{375, 320, 418, 334};
    struct Form {
        std::string open;
        Rect accept;
    };
    // The accepting buttons of the two forms start at the same place but differ in width, ending
    // at x 333 and 309, so each form needs its own rectangle. "Cancel" is at the same place in
    // both.
    const Form forms[] = {{kToAdd, {225, 320, 333, 334}}, {kToEdit, {225, 320, 309, 334}}};
    UseFixture("three.csv");
    for (const Form& form : forms) {
        std::vector<Rect> rings(std::begin(boxes), std::end(boxes));
        rings.push_back(form.accept);
        rings.push_back(cancel);
        // Nine boxes and two buttons make a cycle of eleven, so 11 Tabs light the first box again
        // and 12 the second. Going up to 12 shows that the cycle closes and continues.
        for (int tabs = 0; tabs <= 12; ++tabs) {
            SCOPED_TRACE(::testing::Message() << form.open << " then " << tabs << " Tabs");
            EXPECT_EQ(Run(form.open + Repeat("{Tab}", tabs)), hl::kStatusKeysUsedUp);
            const Pixels screen = hl::Framebuffer();
            for (std::size_t i = 0; i < rings.size(); ++i)
                EXPECT_EQ(RingColour(screen, rings[i]), static_cast<int>(i) == tabs % 11 ? 9 : 1)
                    << "ring " << i;
        }
    }
}

TEST_F(AddressBookScreens, DialogFocusStartsOnTheRefusingButton) {
    struct Case {
        std::string script;
        Rect focused, other;
    };
    // The pairs are close to each other but not equal in the three dialogs, so a ring check also
    // tells which of the dialogs is open.
    const Rect yesSave{255, 230, 316, 244}, noSave{345, 230, 425, 244};
    const Rect yesQuit{260, 230, 315, 244}, noQuit{347, 230, 421, 244};
    const Rect yesDelete{250, 230, 316, 244}, noDelete{345, 230, 430, 244};
    // Each dialog starts on the button that refuses, and two Tabs lead round to it again. Escape,
    // letters, arrows and a second Del must leave the focus where it is.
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

TEST_F(AddressBookScreens, AddingAppendsTheTypedLineAndReloads) {
    struct Case {
        const char* name;
        // The typed part has to end on the accepting button, since kAccept is just an Enter.
        // Counting the field moves in it must give nine, or nine plus whole rounds of eleven.
        std::string typed; // the nine fields in screen order, ending on the last field
        std::string line;
        ContactRecord loaded;
    };
    // The first name has 18 characters and is read back as 15, "Bartholomewswor". The last name
    // has 24, and the Q added where it is used makes 25, of which 20 are read back:
    // "Featherstonehaugh-Wy".
    const std::string eighteen = "Bartholomewsworths";
    const std::string lastName25 = "Featherstonehaugh-Wyvern";
    // Each case states the line in the file and the record loaded from it, because they differ for
    // long values. In the last case the keys reach the accepting button, go on over "Cancel" and
    // two fields to the last name, and append "sh" to the "Na" typed in the first round.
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
        // The Space before the form selects Bob, so the checks below can tell a kept selection
        // from one reset to 0.
        EXPECT_EQ(Run("{Space}" + kToAdd + c.typed + kAccept), hl::kStatusKeysUsedUp);
        // The old content must be there byte for byte, followed by the new line. An add that
        // rewrote the file would show here, since the fixture is not at full width.
        EXPECT_EQ(ContactFile(), Fixture("three.csv") + c.line);
        ASSERT_EQ(addressbook::ContactCount, 4);
        ASSERT_EQ(addressbook::Contacts.size(), 4u);
        // The new contact is loaded at the end, at index 3, and has its values cut and padded like
        // any record read from the file.
        EXPECT_EQ(addressbook::Contacts[3], c.loaded);
        EXPECT_EQ(addressbook::Contacts[1], kBob);
        EXPECT_EQ(addressbook::SelectedIndex, 1) << "the selection survives the add";
        EXPECT_TRUE(RowShows(hl::Framebuffer(), 2, "Marsh, Bob - Marsh, Marsh and Co", true));
    }
}

TEST_F(AddressBookScreens, CancellingTheAddFormChangesNothing) {
    UseFixture("three.csv");
    // Two Tabs between the typed values and seven after them make the nine moves to the accepting
    // button, which kCancel then passes.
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
        // The number serves twice: as the count of Spaces before the form and as the index of the
        // record that must have changed.
        int spaces; // selects the contact
        std::string typed;
        ContactRecord edited;
    };
    // An empty field starts with one blank and typing goes on after it. Hence "Flat 9" becomes "
    // Flat 9", and a Q typed into a blank initial is dropped, since only the first character is
    // kept, unless Backspace removes the blank first. Ann's "BX" becomes "B" by merely passing
    // through the form.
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
        // The other two records are compared with their loaded values, so an update written to a
        // wrong index is noticed.
        const std::array<ContactRecord, 3> loaded{kAnn, kBob, kMax};
        for (std::size_t i = 0; i < 3; ++i) {
            if (static_cast<int>(i) != c.spaces) {
                EXPECT_EQ(addressbook::Contacts[i], loaded[i]);
            }
        }
        EXPECT_EQ(ContactFile(), Fixture("three.csv")) << "an edit does not reach the file";
        EXPECT_EQ(addressbook::SelectedIndex, c.spaces);
        // The file is removed at the end of each round so that the next copy of the fixture finds
        // no file in its way.
        fs::remove("abook.csv");
    }
}

TEST_F(AddressBookScreens, TheListShowsAnEditedName) {
    UseFixture("three.csv");
    // Two Tabs reach the last name, five Backspaces remove "Marsh", and seven Tabs lead on to the
    // button. The list must build its row anew from the changed record.
    EXPECT_EQ(Run("{Space}" + kToEdit + "{Tab}{Tab}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}Hill" +
                  Repeat("{Tab}", 7) + kAccept),
              hl::kStatusKeysUsedUp);
    EXPECT_TRUE(RowShows(hl::Framebuffer(), 2, "Hill, Bob - Marsh, Marsh and Co", true));
}

TEST_F(AddressBookScreens, CancellingTheEditFormKeepsTheRecord) {
    UseFixture("three.csv");
    // Text is typed into three fields before the cancel. The record must still have its two-letter
    // initial, which an accepted pass through the form would have cut.
    EXPECT_EQ(Run(kToEdit + "Zed{Tab}K{Tab}Zz" + Repeat("{Tab}", 7) + kCancel),
              hl::kStatusKeysUsedUp);
    EXPECT_EQ(addressbook::Contacts[0], kAnn);
}

TEST_F(AddressBookScreens, AnEditIsKeptWhenAContactIsAddedBeforeSaving) {
    // Ann becomes Annabel (the hand-made initial BX is cut to B by the update), then a contact
    // is added: the file gets the new line only, and the list keeps Annabel.
    const ContactRecord annabel = Record("Annabel", "B", "Lee", "555-0100", "1 Long Road", "Flat 2",
                                         "555-0199", "Acme Ltd", "ann@example.com");
    // The contact added has just a first and a last name, so its row ends after the dash.
    const ContactRecord cy = Record("Cy", "", "Nash", "", "", "", "", "", "");
    // The script chains two screens. That works because the edit form gives the focus back to the
    // list, from where kToAdd counts its Tab.
    const std::string editThenAdd = kToEdit + "abel" + kNineTabs + kAccept + kToAdd +
                                    "Cy{Tab}{Tab}Nash" + Repeat("{Tab}", 7) + kAccept;
    UseFixture("three.csv");
    EXPECT_EQ(Run(editThenAdd), hl::kStatusKeysUsedUp);
    // The file still has Ann under her old name here. An add appends one line, and the pending
    // edit stays in memory.
    EXPECT_EQ(ContactFile(),
              Fixture("three.csv") + "\"Cy\",\"Nash\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
    ASSERT_EQ(addressbook::ContactCount, 4);
    const std::vector<ContactRecord> expected{annabel, kBob, kMax, cy};
    // The order matters too: after the add has read the file again, the edited record must still
    // be at its old place and the new one at the end.
    EXPECT_EQ(addressbook::Contacts, expected);
    const Pixels screen = hl::Framebuffer();
    EXPECT_TRUE(RowShows(screen, 1, "Lee, Annabel - Acme Ltd", true));
    EXPECT_TRUE(RowShows(screen, 4, "Nash, Cy -  ", false));

    // A later save writes both.
    fs::remove("abook.csv");
    UseFixture("three.csv");
    // Each run starts from the file alone, so the edit and the add are repeated on a fresh fixture
    // before the save.
    EXPECT_EQ(Run(editThenAdd + kToSave + "{Tab}{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), FullWidthLine(annabel) + FullWidthLine(kBob) + FullWidthLine(kMax) +
                                 FullWidthLine(cy));
    EXPECT_EQ(addressbook::Contacts, expected);
}

// ---- Dialogs and the exit -----------------------------------------------------------------------

TEST_F(AddressBookScreens, SavingRewritesTheFileAtFullWidthOnlyWhenAccepted) {
    // The initial is "B" and not "BX" because this Ann has gone through the edit form. The last
    // case of the table saves without an edit and therefore expects "BX" in the file.
    const ContactRecord annEdited = Record("Anne", "B", "Lee", "555-0100", "1 Long Road", "Flat 2",
                                           "555-0199", "Acme Ltd", "ann@example.com");
    const std::string editAnn = kToEdit + "e" + kNineTabs + kAccept;
    struct Case {
        const char* name;
        std::string script;
        bool saved;
        ContactRecord first;
    };
    // The dialog starts on the refusing button, so Enter alone refuses, and so do two Tabs and
    // Space. In the refused cases the edit remains in memory, which is why they expect the edited
    // Ann as well.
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
        // A save rewrites the unedited records too, padded to full width. Max is written as he was
        // loaded, with the values that had been cut on reading.
        const std::string rewritten =
            FullWidthLine(c.first) + FullWidthLine(kBob) + FullWidthLine(kMax);
        EXPECT_EQ(ContactFile(), c.saved ? rewritten : Fixture("three.csv"));
        EXPECT_EQ(addressbook::Contacts[0], c.first);
        EXPECT_EQ(addressbook::Contacts[2], kMax);
        EXPECT_EQ(RingColour(hl::Framebuffer(), kListRect), 9) << "back on the main screen";
    }
}

// ---- Deleting a contact -------------------------------------------------------------------------

const std::string kDeleteYes = "{Del}{Tab}{Enter}";

TEST_F(AddressBookScreens, DelAsksAndYesTakesTheContactOutOfTheListOnly) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<ContactRecord> listed;
        int selected;
    };
    // This is the list expected whenever the dialog is refused, with the selection still on the
    // contact that Del was pressed for.
    const std::vector<ContactRecord> all{kAnn, kBob, kMax};
    // The index stays and the list closes up, so after Bob the selection is on Max at index 1. If
    // the last contact goes, the index steps back from 2 to 1. Deleting twice from the start
    // removes Ann and then Bob, who has moved to index 0.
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
        EXPECT_EQ(addressbook::ContactCount, static_cast<int>(c.listed.size()));
        EXPECT_EQ(addressbook::SelectedIndex, c.selected);
        // The script ends before any save, so the file must be unchanged even where the list has
        // become shorter.
        EXPECT_EQ(ContactFile(), Fixture("three.csv")) << "a deletion does not reach the file";
        // The main screen again, redrawn, the list focused.
        const Pixels screen = hl::Framebuffer();
        EXPECT_EQ(RingColour(screen, kListRect), 9);
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kListStatus));
        EXPECT_TRUE(FieldShows(screen, 285, kT + 17, 380, 7, " ")) << "details blank again";
        // The expected rows are built from the records that should remain, cut to the box like any
        // wide row. The rows after them must be blank, so a row left over from the longer list is
        // noticed.
        for (int r = 1; r <= 3; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - 1);
            if (i < c.listed.size()) {
                std::string last(c.listed[i].LastName.view()), first(c.listed[i].FirstName.view()),
                    employer(c.listed[i].Employer.view());
                const std::string row = panelkit::TrimText(last) + ", " +
                                        panelkit::TrimText(first) + " - " +
                                        panelkit::TrimText(employer);
                EXPECT_TRUE(RowShows(screen, r, HeadCutByDefinition(row, 188), r - 1 == c.selected))
                    << "row " << r;
            } else {
                EXPECT_TRUE(RowEmpty(screen, r)) << "row " << r;
            }
        }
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
    // The ring lies two pixels outside the box, at x 46 and at y 149 and 320. The horizontal parts
    // are followed up to x 239, short of the area that the dialog covers.
    for (int x = kListRect.x1 - 2; x < 240; ++x) {
        EXPECT_EQ(hl::PixelAt(x, kListRect.y1 - 2), 1) << "ring at x " << x;
        EXPECT_EQ(hl::PixelAt(x, kListRect.y2 + 2), 1) << "ring at x " << x;
    }
    EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kListStatus));
    EXPECT_TRUE(FieldShows(screen, 48, kT + 192, 245, 14, "Browse Current Contacts"));
    EXPECT_EQ(Beeps(), 0);
}

TEST_F(AddressBookScreens, TheLastContactCannotBeDeleted) {
    struct Case {
        const char* name;
        int contacts;
        std::string keys;
        int beeps;
    };
    // With one contact left, Del beeps and opens no dialog, so a second Del beeps again. The case
    // of three contacts shows that the number in memory counts, since its file still holds all
    // three.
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
        // The bytes are kept for comparison because neither the refused Del nor the deletions
        // before it may write.
        const std::string file = ContactFile();
        EXPECT_EQ(Run(c.keys), hl::kStatusKeysUsedUp);
        EXPECT_EQ(Beeps(), c.beeps);
        ASSERT_EQ(addressbook::ContactCount, 1);
        EXPECT_EQ(addressbook::SelectedIndex, 0);
        EXPECT_EQ(ContactFile(), file);
        const Pixels screen = hl::Framebuffer();
        EXPECT_EQ(RingColour(screen, kListRect), 9) << "the list keeps the keyboard";
        // The list's own status line is back, so Del ends a find even when it then refuses the
        // deletion.
        EXPECT_TRUE(FieldShows(screen, 252, kT + 168, 590, 14, kListStatus)) << "the find ended";
    }
}

TEST_F(AddressBookScreens, ADeletionReachesTheFileOnlyWithSaveAllChanges) {
    // Bob deleted: the save writes the list without him; a refused save writes nothing.
    UseFixture("three.csv");
    EXPECT_EQ(Run("{Space}" + kDeleteYes + kToSave + "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), Fixture("three.csv"));
    // The refused run before left the file as it was, so this run can load Bob once more and
    // delete him again.
    EXPECT_EQ(Run("{Space}" + kDeleteYes + kToSave + "{Tab}{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), FullWidthLine(kAnn) + FullWidthLine(kMax));
    const std::vector<ContactRecord> saved{kAnn, kMax};
    EXPECT_EQ(addressbook::Contacts, saved);
    EXPECT_EQ(addressbook::SelectedIndex, 1);

    // An edit and a deletion together; the edited record moves up with the list.
    const ContactRecord maxEdited =
        Record("Maximilian", "Q", "Worthington-Smythe", "+44 20 7946 0000 ext",
               "Flat 12, The Old Rectory, Long Lane", "Little Snoring, Norfolk", "+44 20 7946 0999",
               "Z", "maximilian.worthington-smythe@international-widgets.example.com");
    fs::remove("abook.csv");
    UseFixture("three.csv");
    // End selects Max, six Tabs reach the employer, and 25 Backspaces empty the full field before
    // the Z. Back in the list, Space wraps from the last contact to Ann, who is deleted, and the
    // save then writes Bob and the edited Max.
    EXPECT_EQ(Run("{End}" + kToEdit + Repeat("{Tab}", 6) + Repeat("{Bksp}", 25) + "Z" +
                  Repeat("{Tab}", 3) + kAccept + "{Space}" + kDeleteYes + kToSave + "{Tab}{Enter}"),
              hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(), FullWidthLine(kBob) + FullWidthLine(maxEdited));
}

TEST_F(AddressBookScreens, AnAddAfterADeletionKeepsTheDeletion) {
    const ContactRecord cy = Record("Cy", "", "Nash", "", "", "", "", "", "");
    // Bob is deleted first and the add follows without a save, so the address book has to combine
    // a file that still holds him with a list that does not.
    const std::string deleteBobThenAdd =
        "{Space}" + kDeleteYes + kToAdd + "Cy{Tab}{Tab}Nash" + Repeat("{Tab}", 7) + kAccept;
    UseFixture("three.csv");
    EXPECT_EQ(Run(deleteBobThenAdd), hl::kStatusKeysUsedUp);
    EXPECT_EQ(ContactFile(),
              Fixture("three.csv") + "\"Cy\",\"Nash\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n")
        << "the add appends its line; Bob stays in the file until a save";
    // Reading the file again for the add must not bring Bob back, and the new contact goes after
    // Max, not into the gap.
    const std::vector<ContactRecord> listed{kAnn, kMax, cy};
    EXPECT_EQ(addressbook::Contacts, listed);
    EXPECT_EQ(addressbook::ContactCount, 3);
    // The index still names Max, who moved up to 1 when Bob was taken out.
    EXPECT_EQ(addressbook::SelectedIndex, 1);
    const Pixels screen = hl::Framebuffer();
    EXPECT_TRUE(RowShows(screen, 3, "Nash, Cy -  ", false));
    EXPECT_TRUE(RowEmpty(screen, 4));

    fs::remove("abook.csv");
    UseFixture("three.csv");
    // The same keys are repeated from a fresh fixture, now with a save at the end, and this time
    // the file loses Bob's line.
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
        // The numbers are those of the original file, not the positions at the moment of deletion.
        // In the case of three from the end, the third deletion happens at index 19 of a list of
        // 21 and is contact 19.
        std::vector<int> deleted;  // in the order deleted, as numbered in the file
        std::string sameSelection; // keys selecting the same contact on the shorter list
    };
    // In the find case contact 17 goes first, which leaves the selection on 18. Typing "first1"
    // keeps it there, F3 moves on to contact 19, and that one is deleted. The selection is then at
    // index 18, on contact 20, which PgDn and seven Downs reach on the shorter list.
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
        // The picture is copied before the second run, which starts the address book on a file
        // that never held the deleted contacts.
        const Pixels afterDeletions = hl::Framebuffer();
        EXPECT_EQ(Beeps(), 0);

        std::vector<std::string> lines;
        const std::string all = NumberedContacts(c.contacts);
        // The text is split behind each CR LF, so every piece keeps its line end and the pieces
        // can be joined again as they are. NumberedContacts ends each line that way, so the search
        // finds an end every time.
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find("\r\n", at) + 2;
            lines.push_back(all.substr(at, end - at));
            at = end;
        }
        // The lines are emptied and not erased, because the numbers in the case refer to the
        // original positions, which must not shift.
        for (const int i : c.deleted)
            lines[static_cast<std::size_t>(i)].clear();
        std::string shorter;
        for (const std::string& line : lines)
            shorter += line;
        fs::remove("abook.csv");
        WriteContactFile(shorter);
        EXPECT_EQ(Run(c.sameSelection), hl::kStatusKeysUsedUp);
        EXPECT_TRUE(afterDeletions == hl::Framebuffer());
    }
}

TEST_F(AddressBookScreens, ExitNeedsTheAcceptingButton) {
    struct Case {
        const char* name;
        std::string script;
        int status;
    };
    // Enter at once, Space after ignored keys and a full round of Tabs all press the refusing
    // button, and the run then goes on until the keys are used up. Only one Tab before the press
    // ends the program with status 0.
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
        // A program that ended has left graphics mode, while one that still waits for keys has
        // not, so the ring and the selection are checked only in the second case.
        EXPECT_EQ(hl::InGraphicsMode(), c.status != 0);
        if (c.status != 0) {
            EXPECT_EQ(RingColour(hl::Framebuffer(), kListRect), 9)
                << "the list has the keyboard again";
            EXPECT_EQ(addressbook::SelectedIndex, 0);
        }
        // No way through the dialog writes the file. This includes the case with an unsaved edit,
        // which quits without asking for a save.
        EXPECT_EQ(ContactFile(), Fixture("three.csv"));
    }
}

TEST_F(AddressBookScreens, ExitDialogAnswersYesOrNope) {
    UseFixture("three.csv");
    // Stopped in the main screen's list after the refusal: WidgetResult still holds the answer
    // until the list's first key.
    EXPECT_EQ(Run(kToExit + "{Enter}"), hl::kStatusKeysUsedUp);
    // The refusing button of the exit dialog answers with this word and not with a number like the
    // main screen's buttons, and the tests pin it down.
    EXPECT_EQ(panelkit::WidgetResult, "Nope");
}

// ---- The close box
// A run in which the window's close box is clicked after the keys of `before`, then the keys of
// `after` follow.
int RunWithCloseRequest(const std::string& before, const std::string& after) {
    // The steps are queued by hand because the close request has to stand between two groups of
    // keys, which a single key script cannot express here. The reset must come first, as the
    // queues are filled before the program starts.
    hl::Reset();
    hl::SetConsoleEcho(false);
    hl::QueueKeys(testsupport::Keys(before));
    hl::QueueCloseRequest();
    hl::QueueKeys(testsupport::Keys(after));
    return display::RunProgram("addressbook", addressbook::RunAddressBook);
}

const std::string kEditAnn = kToEdit + "abel" + kNineTabs + kAccept; // Ann becomes Annabel

TEST_F(AddressBookScreens, TheCloseBoxEndsAtOnceWhenNothingIsUnsaved) {
    struct Case {
        const char* name;
        // Cases with an empty file begin in the first add form instead of the main screen.
        bool emptyFile;
        std::string before;
        bool writes; // the keys before the click write the file
    };
    // What counts is whether a value differs now, not whether a key was pressed: text typed and
    // taken back, an edit reversed by a second one, and an update without a change all let the
    // program end at once. A cancelled edit leaves nothing to lose either.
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
        // The content is taken after the setup, so the cases that write nothing are compared with
        // exactly the bytes they started from.
        const std::string file = ContactFile();
        EXPECT_EQ(RunWithCloseRequest(c.before, "{Tab}{Enter}"), 0);
        // The status alone would not tell the difference, since Tab and Enter would answer a
        // question with "Yes, Quit" and give 0 as well. Both keys being left over shows that
        // nothing read them.
        EXPECT_EQ(hl::KeysLeft(), 2u) << "no question was asked";
        if (!c.writes) {
            EXPECT_EQ(ContactFile(), file) << "closing writes nothing";
        }
    }
}

TEST_F(AddressBookScreens, TheCloseBoxAsksOverTheCurrentScreenWhenAnEditIsUnsaved) {
    UseFixture("three.csv");
    // No keys follow the click, so the run stops while the question waits, and its picture can be
    // compared.
    EXPECT_EQ(RunWithCloseRequest(kEditAnn, ""), hl::kStatusKeysUsedUp);
    EXPECT_TRUE(testsupport::MatchesGolden("addressbook/screens/golden/close_box_question.png"));
    EXPECT_EQ(RingColour(hl::Framebuffer(), {347, 230, 421, 244}), 9)
        << "\"No, don't Quit\" has the keyboard first";

    // "No, don't Quit": the screen comes back as it was and keeps the keyboard.
    EXPECT_EQ(Run(kEditAnn), hl::kStatusKeysUsedUp);
    const Pixels before = hl::Framebuffer();
    // The picture after the refusal must equal the one of a run that never saw the click, details,
    // ring and status line included.
    EXPECT_EQ(RunWithCloseRequest(kEditAnn, "{Enter}"), hl::kStatusKeysUsedUp);
    EXPECT_EQ(hl::Framebuffer(), before);
    // The Space after the refusal has to reach the list and move the selection from 0 to 1. This
    // shows that the keyboard went back to the list and not only the picture.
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
        // These keys complete the nine moves that the first part began. Where three Tabs were
        // pressed before the click, six follow; on the button none are left.
        std::string backInForm; // after "No, don't Quit": the rest of the form's keys
        ContactRecord added;    // what the form then creates (last) or updates (the first)
    };
    // The typed text may be in the current field, in a field already left or behind the focus on
    // the button; the question must come in all three situations. The expected record has the text
    // typed before the click, so the form cannot have started afresh.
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
        // The three runs of a case can share one file, since the first stops at the question and
        // the second quits without writing.
        EXPECT_EQ(RunWithCloseRequest(c.before, "{Tab}{Enter}"), 0);
        EXPECT_EQ(ContactFile(), file);
        // "No, don't Quit": the form goes on with its text.
        EXPECT_EQ(RunWithCloseRequest(c.before, "{Enter}" + c.backInForm + kAccept),
                  hl::kStatusKeysUsedUp);
        // The check must stop the test here, because the next one reads the first or last element
        // of the list.
        ASSERT_FALSE(addressbook::Contacts.empty());
        // rfind with position 0 asks whether the script begins with the keys of the edit form.
        // Those cases change the first contact, while the add form puts its contact at the end.
        EXPECT_EQ(c.before.rfind(kToEdit, 0) == 0 ? addressbook::Contacts[0]
                                                  : addressbook::Contacts.back(),
                  c.added);
    }
}

TEST_F(AddressBookScreens, TheCloseBoxAsksAfterADeletionUntilItIsSaved) {
    UseFixture("three.csv");
    // A deletion counts as an unsaved change like an edit, so the click brings up the question
    // although no form is open.
    EXPECT_EQ(RunWithCloseRequest("{Space}" + kDeleteYes, ""), hl::kStatusKeysUsedUp);
    EXPECT_EQ(RingColour(hl::Framebuffer(), {347, 230, 421, 244}), 9) << "the exit question";
    EXPECT_EQ(RunWithCloseRequest("{Space}" + kDeleteYes, "{Tab}{Enter}"), 0);
    EXPECT_EQ(ContactFile(), Fixture("three.csv")) << "\"Yes, Quit\" drops the deletion";

    // Refused in the dialog, or saved: nothing is held, and the close box ends at once.
    for (const std::string& before :
         {std::string("{Space}{Del}{Enter}"), "{Space}" + kDeleteYes + kToSave + "{Tab}{Enter}"}) {
        SCOPED_TRACE(before);
        // Tab and Enter are queued again only to be left over, as the two remaining keys in the
        // next check show that no question took them.
        EXPECT_EQ(RunWithCloseRequest(before, "{Tab}{Enter}"), 0);
        EXPECT_EQ(hl::KeysLeft(), 2u) << "no question was asked";
    }
}

TEST_F(AddressBookScreens, TheCloseBoxQuestionComesBackToTheFormItInterrupted) {
    // With Ann's update unsaved, the close box is clicked while Bob's last name is typed: after
    // "No, don't Quit" the field goes on where it was, and a second click still asks.
    UseFixture("three.csv");
    // Space goes to Bob, two Tabs reach his last name, and five Backspaces remove it before "Hi"
    // is typed. The click thus falls into the middle of a value, with Ann's change already
    // waiting.
    const std::string editBob = "{Space}" + kToEdit + "{Tab}{Tab}{Bksp}{Bksp}{Bksp}{Bksp}{Bksp}Hi";
    EXPECT_EQ(Run(kEditAnn + editBob), hl::kStatusKeysUsedUp);
    const Pixels inForm = hl::Framebuffer();
    EXPECT_EQ(RunWithCloseRequest(kEditAnn + editBob, "{Enter}"), hl::kStatusKeysUsedUp);
    // The half-typed name, the ring and the rest of the form must be restored exactly as the
    // dialog found them.
    EXPECT_EQ(hl::Framebuffer(), inForm);
    // The letters "ll" complete "Hill", so the typing position has survived the question. Seven
    // Tabs then lead from the last name to the button.
    EXPECT_EQ(RunWithCloseRequest(kEditAnn + editBob, "{Enter}ll" + Repeat("{Tab}", 7) + kAccept),
              hl::kStatusKeysUsedUp);
    EXPECT_EQ(addressbook::Contacts[1].LastName.view(), Pad("Hill", 20));
    // Ann's earlier update must have survived as well, both the question and the second edit.
    EXPECT_EQ(addressbook::Contacts[0].FirstName.view(), Pad("Annabel", 15));
    EXPECT_EQ(RunWithCloseRequest(kEditAnn + editBob, "{Tab}{Enter}"), 0);
    EXPECT_EQ(ContactFile(), Fixture("three.csv"));
}

TEST_F(AddressBookScreens, TheCloseBoxDuringAFatalErrorEndsWithItsStatus) {
    // No file is written in this test, so the start fails and waits at its message. The key x
    // would end it with the same status 1, and the count below therefore checks that the click
    // came first and the key was never read.
    EXPECT_EQ(RunWithCloseRequest("", "x"), 1) << "the missing file's message was waiting";
    EXPECT_EQ(hl::KeysLeft(), 1u);
}

TEST_F(AddressBookScreens, TheWindowIsTitledWithTheProgramsTitleAndName) {
    UseFixture("three.csv");
    // With nothing unsaved the close request ends the run at once, with status 0. The title is
    // still known to the display afterwards.
    EXPECT_EQ(RunWithCloseRequest("", ""), 0);
    EXPECT_EQ(hl::WindowTitle(), "Rolvane V 0.5 \xE2\x80\x94 addressbook");
}

// ---- The selection across screens ---------------------------------------------------------------

TEST_F(AddressBookScreens, TheSelectionSurvivesEveryScreen) {
    struct Case {
        const char* name;
        std::string screen;
    };
    // Each script goes into one screen and out again, by refusing and by accepting. The last case
    // passes through all four in one run, which works because each of them returns to the list.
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
        WriteContactFile(NumberedContacts(14));
        // Twelve Spaces select contact 12, the second row of page 1, so a reset to the first
        // contact, to the first page or to the top of the page would each be noticed.
        EXPECT_EQ(Run(Repeat("{Space}", 12) + c.screen), hl::kStatusKeysUsedUp);
        EXPECT_EQ(addressbook::SelectedIndex, 12);
        const Pixels screen = hl::Framebuffer();
        EXPECT_EQ(RingColour(screen, kListRect), 9);
        EXPECT_TRUE(RowShows(screen, 2, NumberedRowText(12), true));
        // The row above the selection must show contact 11 without the bar, which confirms the
        // page as well as the index.
        EXPECT_TRUE(RowShows(screen, 1, NumberedRowText(11), false));
    }
}

} // namespace
