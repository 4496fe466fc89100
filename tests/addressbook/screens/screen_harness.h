// screen_harness.h: what the screen tests share: key scripts, the records of the fixtures, the
// main screen's geometry and pixel checks, and the fixture that runs the address book headless.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <panelkit/headless.h>
#include "addressbook.h"
#include "contacts/contact_file.h"
#include "golden.h"
#include "rings.h"
#include "run_headless.h"
#include "scratch.h"
#include "screens/screens.h"

namespace screentest {

namespace fs = std::filesystem;
namespace hl = display::headless;
using addressbook::ContactRecord;
using Pixels = std::vector<std::uint8_t>;

// ---- Key scripts from the list's focus (the state after start and after every screen) ------
inline const std::string kToAdd = "{Tab}{Enter}";
inline const std::string kToEdit = "{Tab}{Tab}{Enter}";
inline const std::string kToSave = "{Tab}{Tab}{Tab}{Enter}";
inline const std::string kToExit = "{Tab}{Tab}{Tab}{Tab}{Enter}";
inline const std::string kNineTabs = "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}";
// In either form, from the last field: press the accepting button, or pass it and cancel.
inline const std::string kAccept = "{Enter}";
inline const std::string kCancel = "{Tab}{Enter}";
// In the list: delete the selected contact with "Yes, Delete".
inline const std::string kDeleteYes = "{Del}{Tab}{Enter}";

std::string Repeat(const std::string& key, int times);

// ---- Records and file lines ---------------------------------------------------------------------
std::string Pad(std::string value, std::size_t width);

// A record as the file layer holds it, from values in the record's own order.
ContactRecord Record(const std::string& first, const std::string& middle, const std::string& last,
                     const std::string& home, const std::string& address1,
                     const std::string& address2, const std::string& work,
                     const std::string& employer, const std::string& email);

// A line as SaveContacts writes it: file order, every field at its full width.
std::string FullWidthLine(const ContactRecord& r);

// The records of fixtures/three.csv as loaded.
extern const ContactRecord kAnn, kBob, kMax;

// n short contacts in the append format; contact i lists as "Last07, First07 - Firm07".
std::string NumberedContacts(int n);
std::string NumberedRowText(int i);

// ---- Screen regions -----------------------------------------------------------------------------
using Rect = testsupport::PixelRect;
using testsupport::RingColour;

Pixels Crop(const Pixels& screen, Rect r);

// The region as draw() paints it on a screen filled with background. Resets the display.
Pixels Reference(Rect r, int background, const std::function<void()>& draw);

::testing::AssertionResult SamePixels(const Pixels& actual, const Pixels& expected, Rect r);

// The inside of a display-only text field showing text (frame excluded, text clipped at x2).
::testing::AssertionResult FieldShows(const Pixels& screen, int x1, int y1, int x2, int textColour,
                                      const std::string& text);

// ---- The main screen's geometry (window top 130, so T = 133) ------------------------------------
constexpr int kT = 133;
constexpr Rect kListRect{48, kT + 18, 245, kT + 185};
constexpr Rect kAddRect{252, kT + 192, 319, kT + 206};
constexpr Rect kEditRect{333, kT + 192, 397, kT + 206};
constexpr Rect kSaveRect{412, kT + 192, 506, kT + 206};
constexpr Rect kExitRect{520, kT + 192, 590, kT + 206};
inline const std::string kWelcome = "Welcome to Rolvane V 0.5";
inline const std::string kListStatus =
    "Press Enter for selected contacts details, or Tab for next element.";

// Row r (1..11) of the list: the bar's rows, inside the box's frame.
Rect ListRow(int r);

// Row r shows text (blue background, or the bar in white text when selected).
::testing::AssertionResult RowShows(const Pixels& screen, int r, const std::string& text,
                                    bool selected);

::testing::AssertionResult RowEmpty(const Pixels& screen, int r);

// The number of beeps of the last run.
int Beeps();

// ---- The fixture: a fresh directory with its own contact file -----------------------------------
class AddressBookScreens : public ::testing::Test {
  protected:
    void UseFixture(const std::string& name) {
        fs::copy_file(testsupport::TestSourcePath("addressbook/contacts/fixtures/" + name),
                      "abook.csv");
    }
    static void WriteContactFile(const std::string& bytes) {
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", bytes));
    }
    static std::string ContactFile() { return testsupport::ReadFileBytes("abook.csv"); }
    static std::string Fixture(const std::string& name) {
        return testsupport::ReadFileBytes(
            testsupport::TestSourcePath("addressbook/contacts/fixtures/" + name));
    }
    static int Run(const std::string& script) {
        return testsupport::RunHeadless(addressbook::RunAddressBook, script);
    }
    // Runs keys and then clicks, each on a fresh copy of the fixture: both end with the same
    // status, selection, picture, beeps, console and contact file.
    void ExpectClicksAsKeys(const std::string& fixture, const std::string& clicks,
                            const std::string& keys) {
        struct Outcome {
            int status, selected, beeps;
            Pixels picture;
            std::vector<std::string> console;
            std::string file;
        };
        const auto run = [&](const std::string& script) {
            fs::remove("abook.csv");
            UseFixture(fixture);
            const int status = Run(script);
            return Outcome{status,
                           addressbook::SelectedIndex,
                           Beeps(),
                           hl::Framebuffer(),
                           hl::ConsoleLines(),
                           ContactFile()};
        };
        const Outcome byKeys = run(keys), byClicks = run(clicks);
        EXPECT_EQ(byClicks.status, byKeys.status);
        EXPECT_EQ(byClicks.selected, byKeys.selected);
        EXPECT_EQ(byClicks.beeps, byKeys.beeps);
        EXPECT_TRUE(byClicks.picture == byKeys.picture) << "the pictures differ";
        EXPECT_EQ(byClicks.console, byKeys.console);
        EXPECT_EQ(byClicks.file, byKeys.file);
    }

  private:
    testsupport::ScratchDirectory scratch_{"abook_screens"};
    testsupport::CurrentDirectory inScratch_{scratch_.Path()};
};

} // namespace screentest
