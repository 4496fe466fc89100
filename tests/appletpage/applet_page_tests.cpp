// applet_page_tests.cpp: the applet page generator driven headless by key scripts, in a fresh
// temporary directory per test: pages written byte for byte, checks, the cycle, file errors.
// Sections: pages written, the checks on "Create HTML", "Cancel" and the way round, file
// errors, runs in a child process, full disks and limits, pictures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <panelkit/headless.h>
#include "appletpage.h"
#include "golden.h"
#include "page_file.h"
#include "rings.h"
#include "run_headless.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using display::headless::ConsoleLines;
using display::headless::Events;
using testsupport::DirectoryEntries;
using testsupport::ReadWholeFile;
using testsupport::WriteTestFile;

constexpr int kStatusKeysUsedUp = display::headless::kStatusKeysUsedUp;
constexpr const char* kPrompt = "Hit any key to return to system";

// The keys that fill the five fields in order, each left with Tab, ending on "Create HTML".
std::string FillForm(const std::string& classFile, const std::string& outputFile,
                     const std::string& width, const std::string& height,
                     const std::string& title) {
    return classFile + "{Tab}" + outputFile + "{Tab}" + width + "{Tab}" + height + "{Tab}" + title +
           "{Tab}";
}

// The page the program must write, spelled out line by line.
std::string Page(const std::string& title, const std::string& classFile, const std::string& width,
                 const std::string& height) {
    return "<HTML>\r\n<HEAD>\r\n<TITLE>" + title + "</TITLE>\r\n</HEAD>\r\n<BODY>\r\n" +
           "<APPLET CODE=\"" + classFile + "\" WIDTH=" + width + " HEIGHT=" + height +
           ">\r\n</APPLET>\r\n</BODY>\r\n</HTML>";
}

// The widgets' rectangles as given to the focus ring.
constexpr testsupport::PixelRect kClassFileRect{255, 120, 472, 134};
constexpr testsupport::PixelRect kCreateRect{255, 200, 327, 214};
constexpr testsupport::PixelRect kCancelRect{380, 200, 423, 214};

bool ScreenIsBlack() {
    for (const auto pixel : display::headless::Framebuffer())
        if (pixel != 0) return false;
    return true;
}

// Each test runs in a fresh temporary directory, which is removed afterwards.
class AppletPage : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch_{"appletpage-test"};
    testsupport::CurrentDirectory inScratch_{scratch_.Path()};
    const fs::path dir_ = scratch_.Path();
};

// ---- Pages written --------------------------------------------------------------------------

struct PageCase {
    const char* name;
    std::string script;
    const char* outputFile;
    std::string page;
};

std::ostream& operator<<(std::ostream& out, const PageCase& c) {
    return out << c.name;
}

const PageCase kPageCases[] = {
    {"WidthWithUnitWrittenAsTyped", FillForm("A.class", "p.htm", "12px", "34", "T") + "{Enter}",
     "p.htm", Page("T", "A.class", "12px", "34")},
    {"WidthWithLeadingBlankWrittenAsTyped",
     FillForm("A.class", "p.htm", " 300", "2", "T") + "{Enter}", "p.htm",
     Page("T", "A.class", " 300", "2")},
    {"FractionsAndInnerBlanksCountAsNumbers",
     FillForm("A.class", "p.htm", "0.5", "1 0", "T") + "{Enter}", "p.htm",
     Page("T", "A.class", "0.5", "1 0")},
    {"TextsNeitherTrimmedNorEscaped",
     FillForm(" My Applet.class ", "out page.html", "300 ", "200", " <b>\"Tom & Jerry\"</b> ") +
         "{Enter}",
     "out page.html", Page(" <b>\"Tom & Jerry\"</b> ", " My Applet.class ", "300 ", "200")},
    {"SpacePressesCreate", FillForm("A", "p", "1", "1", "") + "{Space}", "p",
     Page("", "A", "1", "1")},
    {"EnterLeavesFieldsAsTabDoes", "A{Enter}p{Enter}7{Enter}8{Enter}T{Enter}{Enter}", "p",
     Page("T", "A", "7", "8")},
    {"BackspaceEditsTheText", FillForm("Abcd{Bksp}{Bksp}", "p", "9{Bksp}5", "6", "") + "{Enter}",
     "p", Page("", "Ab", "5", "6")},
    {"IntoAnExistingSubdirectory", FillForm("A", "sub/p.html", "1", "2", "") + "{Enter}",
     "sub/p.html", Page("", "A", "1", "2")},
    {"SecondRoundEditsKeptEntries",
     FillForm("A", "p", "3", "2", "T") + "{Tab}{Tab}" + FillForm("B", "", "0", "", "itle") +
         "{Enter}",
     "p", Page("Title", "AB", "30", "2")},
    // The name is typed in code page 437 (0x89 is e diaeresis): the file is named in UTF-8;
    // the page keeps the typed byte.
    {"NameTypedInCodePage437IsAUtf8FileName",
     FillForm("A", "zo{#137}.html", "1", "2", "Zo{#137}") + "{Enter}", "zo\xc3\xab.html",
     Page("Zo\x89", "A", "1", "2")},
    {"CorrectedAfterRejectedWidth",
     FillForm("A", "p", "0", "2", "") + "{Enter}{Tab}" + FillForm("", "", "{Bksp}5", "", "") +
         "{Enter}",
     "p", Page("", "A", "5", "2")},
};

class PageWritten : public AppletPage, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageWritten, FileHoldsExactlyThePage) {
    const PageCase& c = GetParam();
    fs::create_directory("sub");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage, c.script), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "appletpage: wrote \"" + std::string(c.outputFile) + "\", " +
                  std::to_string(c.page.size()) + " bytes\n")
        << "one line names the file and its size";
    EXPECT_EQ(ReadWholeFile(c.outputFile), c.page);
    EXPECT_TRUE(ConsoleLines().empty());
    EXPECT_TRUE(ScreenIsBlack()) << "the screen is cleared after writing";
}

INSTANTIATE_TEST_SUITE_P(Scripts, PageWritten, ::testing::ValuesIn(kPageCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AppletPage, EmptyClassFileAndTitleGiveThe116BytePage) {
    ASSERT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                       FillForm("", "page.html", "300", "200", "") + "{Enter}"),
              0);
    const std::optional<std::string> page = ReadWholeFile("page.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 116u);
    EXPECT_EQ(*page, "<HTML>\r\n"
                     "<HEAD>\r\n"
                     "<TITLE></TITLE>\r\n"
                     "</HEAD>\r\n"
                     "<BODY>\r\n"
                     "<APPLET CODE=\"\" WIDTH=300 HEIGHT=200>\r\n"
                     "</APPLET>\r\n"
                     "</BODY>\r\n"
                     "</HTML>");
    EXPECT_TRUE(Events().empty()) << "no beep for a valid form";
}

TEST_F(AppletPage, LongerExistingFileIsOverwrittenToExactlyTheNewPage) {
    WriteTestFile("page.html", std::string(5000, 'x') + "\r\n old page \r\n");
    ASSERT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                       FillForm("A", "page.html", "3", "4", "") + "{Enter}"),
              0);
    EXPECT_EQ(ReadWholeFile("page.html"), Page("", "A", "3", "4"));
}

// ---- Checks on "Create HTML" -------------------------------------------------------------------
// Each script ends with the keyboard handed to the next stop; the run stops there.

struct CheckCase {
    const char* name;
    std::string script;
    bool beeps;
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c) {
    return out << c.name;
}

const CheckCase kRejected[] = {
    {"WidthZero", FillForm("A", "p", "0", "200", "") + "{Enter}", true},
    {"WidthNegative", FillForm("A", "p", "-5", "200", "") + "{Enter}", true},
    {"WidthLetters", FillForm("A", "p", "abc", "200", "") + "{Enter}", true},
    {"WidthEmpty", FillForm("A", "p", "", "200", "") + "{Enter}", true},
    {"WidthBlankOnly", FillForm("A", "p", " ", "200", "") + "{Enter}", true},
    // Below the smallest single-precision number: it reads as 0.
    {"WidthTooSmallForSinglePrecision", FillForm("A", "p", "1e-50", "200", "") + "{Enter}", true},
    {"WidthAndHeightBothBad", FillForm("A", "p", "0", "0", "") + "{Enter}", true},
    {"WidthZeroWithSpace", FillForm("A", "p", "0", "200", "") + "{Space}", true},
    {"HeightZero", FillForm("A", "p", "300", "0", "") + "{Enter}", false},
    {"HeightNegative", FillForm("A", "p", "300", "-1", "") + "{Enter}", false},
    {"HeightLetters", FillForm("A", "p", "300", "px", "") + "{Enter}", false},
    {"HeightEmpty", FillForm("A", "p", "300", "", "") + "{Enter}", false},
    // Tab passes "Create HTML" by: nothing is checked, so not even a bad width beeps.
    {"TabOnCreateWithValidForm", FillForm("A", "p", "300", "200", "") + "{Tab}", false},
    {"TabOnCreateWithBadWidth", FillForm("A", "p", "0", "0", "") + "{Tab}", false},
    // Keys other than Tab, Enter and Space leave the focus on the button.
    {"OtherKeysOnCreateIgnored", FillForm("A", "p", "0", "0", "") + "x{Esc}{Down}{Tab}", false},
};

class NotWritten : public AppletPage, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(NotWritten, FocusMovesToCancelAndNoFileAppears) {
    const CheckCase& c = GetParam();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage, c.script), kStatusKeysUsedUp);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing written, nothing said";
    EXPECT_EQ(Events(), c.beeps ? std::vector<std::string>{"beep"} : std::vector<std::string>{});
    EXPECT_TRUE(testsupport::RingIs(kCancelRect, 9)) << "the keyboard is with \"Cancel\"";
    EXPECT_TRUE(testsupport::RingIs(kCreateRect, 1)) << "the ring of \"Create HTML\" is erased";
    EXPECT_TRUE(DirectoryEntries(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, NotWritten, ::testing::ValuesIn(kRejected),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(AppletPage, EveryRejectedPressBeepsAgain) {
    const std::string round = "{Enter}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}";
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                       FillForm("A", "p", "0", "1", "") + round + "{Enter}"),
              kStatusKeysUsedUp);
    EXPECT_EQ(Events(), (std::vector<std::string>{"beep", "beep"}));
    EXPECT_TRUE(DirectoryEntries(dir_).empty());
}

// ---- "Cancel" and the way round -----------------------------------------------------------------

TEST_F(AppletPage, CancelClearsTheScreenAndWritesNothing) {
    for (const char* press : {"{Enter}", "{Space}"}) {
        SCOPED_TRACE(press);
        EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                           FillForm("A", "p", "3", "4", "T") + "{Tab}" + press),
                  0);
        EXPECT_TRUE(ScreenIsBlack());
        EXPECT_TRUE(DirectoryEntries(dir_).empty());
        EXPECT_TRUE(ConsoleLines().empty());
    }
}

TEST_F(AppletPage, CancelAfterRejectedWidthWritesNothing) {
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                       FillForm("A", "p", "abc", "4", "") + "{Enter}{Enter}"),
              0);
    EXPECT_TRUE(DirectoryEntries(dir_).empty());
}

TEST_F(AppletPage, TabOnCancelReturnsToTheClassFileField) {
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                       FillForm("A", "p", "3", "4", "T") + "{Tab}{Tab}"),
              kStatusKeysUsedUp);
    EXPECT_TRUE(testsupport::RingIs(kClassFileRect, 9));
    EXPECT_TRUE(testsupport::RingIs(kCancelRect, 1));
    EXPECT_TRUE(DirectoryEntries(dir_).empty());
}

// ---- Presses ---------------------------------------------------------------------------------
// A click on a field gives it the keyboard, one on a button presses it (with the checks of
// "Create HTML", beep and all), one on nothing is dropped: each click script ends with the same
// status, picture, beeps, console and files as its key script.
struct PressCase {
    const char* name;
    std::string clicks, keys;
};

std::ostream& operator<<(std::ostream& out, const PressCase& c) {
    return out << c.name << " \"" << c.clicks << "\"";
}

// clang-format off
const PressCase kPresses[] = {
    // name                        clicks                                                      keys
    {"FieldsByClicksThenCreate",   "A{Click 472,154}p{Click 237,160}3{Click 374,174}4{Click 258,194}T{Click 255,200}",
                                   FillForm("A", "p", "3", "4", "T") + "{Enter}"},
    {"CreateWithBadWidthBeeps",    "A{Click 300,147}p{Click 327,214}",                        FillForm("A", "p", "", "", "") + "{Enter}"},
    {"BadHeightGoesOnSilently",    "{Click 290,140}p{Click 300,167}3{Click 260,205}",         "{Tab}p{Tab}3{Tab}{Tab}{Tab}{Enter}"},
    {"CreateAgainFromCancel",      "{Click 290,140}p{Click 260,205}{Click 260,205}",          "{Tab}p{Tab}{Tab}{Tab}{Tab}{Enter}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}"},
    {"CancelAfterTheBeep",         "{Click 260,205}{Click 423,214}",                          "{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}{Enter}"},
    {"CancelByClickWritesNothing", "A{Click 380,200}",                                        "A{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}"},
    {"WrapFromCancelToTheFirst",   "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Click 255,120}x",          "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}x"},
    {"RingPixelIsNoWidget",        "{Tab}{Tab}{Click 235,158}x",                              "{Tab}{Tab}x"},
    {"LabelAndFrameAreNoWidget",   "{Click 210,165}{Click 200,100}{Click 0,0}{Click 639,479}x", "x"},
    {"BesideTheButtonIsNoWidget",  "{Tab}{Tab}{Tab}{Tab}{Tab}{Click 328,207}{Enter}",         "{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}"},
};
// clang-format on

class Presses : public AppletPage, public ::testing::WithParamInterface<PressCase> {};

TEST_P(Presses, DoWhatTheKeysOfTheWidgetUnderThemDo) {
    const PressCase& c = GetParam();
    fs::create_directory("keys");
    fs::create_directory("clicks");
    const auto run = [](const std::string& dir, const std::string& script) {
        const testsupport::CurrentDirectory in(dir);
        ::testing::internal::CaptureStdout();
        const int status = testsupport::RunHeadless(appletpage::RunAppletPage, script);
        const std::string said = ::testing::internal::GetCapturedStdout();
        return std::make_tuple(status, said, display::headless::Framebuffer(), Events(),
                               ConsoleLines(), DirectoryEntries(dir));
    };
    const auto byKeys = run((dir_ / "keys").string(), c.keys);
    const auto byClicks = run((dir_ / "clicks").string(), c.clicks);
    EXPECT_EQ(std::get<0>(byClicks), std::get<0>(byKeys)) << c;
    EXPECT_EQ(std::get<1>(byClicks), std::get<1>(byKeys)) << c;
    EXPECT_TRUE(std::get<2>(byClicks) == std::get<2>(byKeys)) << c << ": the pictures differ";
    EXPECT_EQ(std::get<3>(byClicks), std::get<3>(byKeys)) << c;
    EXPECT_EQ(std::get<4>(byClicks), std::get<4>(byKeys)) << c;
    EXPECT_EQ(std::get<5>(byClicks), std::get<5>(byKeys)) << c;
    EXPECT_EQ(ReadWholeFile((dir_ / "clicks" / "p").string()),
              ReadWholeFile((dir_ / "keys" / "p").string()))
        << c;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Presses, ::testing::ValuesIn(kPresses),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- File errors
// The run ends through the fatal-error path: message, prompt, a key, status 1.

struct FileErrorCase {
    const char* name;
    std::string outputScript; // the output file name as keys
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const FileErrorCase& c) {
    return out << c.name;
}

const FileErrorCase kFileErrors[] = {
    {"EmptyName", "", "Bad file name or number"},
    {"MissingDirectory", "missing/page.html", "Path not found"},
    {"FileUsedAsDirectory", "plain.txt/page.html", "Path not found"},
    {"DirectoryAsName", "sub", "Path/File access error"},
    {"CurrentDirectoryAsName", ".", "Path/File access error"},
    {"ComponentTooLong", std::string(300, 'n'), "Bad file name"},
    // A device is not a page: refused before it is opened (writing to it once gave "Disk full").
    {"DeviceThatIsAlwaysFull", "/dev/full", "Path/File access error"},
};

class FileError : public AppletPage, public ::testing::WithParamInterface<FileErrorCase> {};

TEST_P(FileError, EndsWithTheMessageAfterAKey) {
    const FileErrorCase& c = GetParam();
    fs::create_directory("sub");
    WriteTestFile("plain.txt", "keep");
    const std::vector<std::string> before = DirectoryEntries(dir_);
    const std::string script = FillForm("A", c.outputScript, "300", "200", "T") + "{Enter}";

    // The prompt waits for a key: without one the run is still waiting.
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage, script), kStatusKeysUsedUp);
    EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{c.message, kPrompt}));

    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage, script + "x"), 1);
    EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{c.message, kPrompt}));
    EXPECT_FALSE(ScreenIsBlack()) << "no success path: the form and the report stay";
    EXPECT_EQ(DirectoryEntries(dir_), before);
    EXPECT_EQ(ReadWholeFile("plain.txt"), "keep");
    EXPECT_TRUE(fs::is_empty("sub"));
}

INSTANTIATE_TEST_SUITE_P(Names, FileError, ::testing::ValuesIn(kFileErrors),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Runs in a child process --------------------------------------------------------------
// Some failures need the process changed (a file size limit, a user that permissions
// stop): the run happens in a forked child, which sends its console lines back through a
// pipe and exits with the run's status.

constexpr int kChildCannotPrepare = 100;

struct ChildRun {
    int status = -1;   // the run's status, or kChildCannotPrepare
    std::string lines; // console lines, each followed by LF
};

// prepare runs in the child before the program; false means the child cannot be set up.
// before runs after it, and after adds to the lines what the child sees once the run ended
// (both for a child whose mounts the test cannot see).
ChildRun RunInChild(const std::function<bool()>& prepare, const std::string& script,
                    const std::function<void()>& before = {},
                    const std::function<void(std::string&)>& after = {}) {
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!prepare()) return kChildCannotPrepare;
        if (before) before();
        const int status = testsupport::RunHeadless(appletpage::RunAppletPage, script);
        for (const std::string& line : ConsoleLines())
            text += line + "\n";
        if (after) after(text);
        return status;
    });
    return ChildRun{child.status, child.text};
}

// Permissions do not stop root: as root, the child gives up root for an unprivileged user.
bool BecomeUnprivileged() {
    return testsupport::GiveUpRoot();
}

std::string FatalLines(const std::string& message) {
    return message + "\n" + kPrompt + "\n";
}

// The unprivileged child must be able to enter the test directory.
void OpenTestDirectoryToAll(const fs::path& dir) {
    fs::permissions(dir, fs::perms::all);
}

TEST_F(AppletPage, ReadOnlyFileIsNotWritten) {
    OpenTestDirectoryToAll(dir_);
    WriteTestFile("locked.html", "old");
    fs::permissions("locked.html",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ChildRun run =
        RunInChild(BecomeUnprivileged, FillForm("A", "locked.html", "3", "4", "") + "{Enter}x");
    if (run.status == kChildCannotPrepare) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, FatalLines("Permission denied"));
    EXPECT_EQ(ReadWholeFile("locked.html"), "old");
}

TEST_F(AppletPage, ReadOnlyDirectoryTakesNoNewFile) {
    OpenTestDirectoryToAll(dir_);
    fs::create_directory("locked");
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const ChildRun run =
        RunInChild(BecomeUnprivileged, FillForm("A", "locked/p.html", "3", "4", "") + "{Enter}x");
    if (run.status == kChildCannotPrepare) GTEST_SKIP() << "cannot give up root here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, FatalLines("Permission denied"));
    EXPECT_FALSE(fs::exists("locked/p.html"));
}

// The keyboard delivers no NUL byte into a field, but a name holding one must not be cut
// short at it and create the file named by its head.
TEST_F(AppletPage, NameWithNulByteIsRefusedBeforeOpening) {
    EXPECT_EQ(appletpage::WritePageFile(std::string("a\0b", 3), "page").error, "Bad file name");
    EXPECT_TRUE(DirectoryEntries(dir_).empty());
}

// ---- Full disks, file-size limits, pipes and devices ----------------------------------------
// A failed write leaves the old page as it was and no new file behind, whether the page was
// there before or not.
struct DiskFullCase {
    const char* name;
    const char* oldPage; // the page before, or null for a new name
};

std::ostream& operator<<(std::ostream& out, const DiskFullCase& c) {
    return out << c.name;
}

const DiskFullCase kDiskFullCases[] = {
    {"OverAnExistingPage", "<HTML>old page</HTML>"},
    {"NewName", nullptr},
};

class DiskFull : public AppletPage, public ::testing::WithParamInterface<DiskFullCase> {};

// A file-size limit below the page's size. The test leaves SIGXFSZ alone: the program must
// keep the signal from ending it, so that the write fails as on a full disk.
TEST_P(DiskFull, FileSizeLimitEndsWithDiskFullAndTheOldPageWhole) {
    const DiskFullCase& c = GetParam();
    if (c.oldPage) WriteTestFile("page.html", c.oldPage);
    const std::vector<std::string> before = DirectoryEntries(dir_);
    const ChildRun run = RunInChild([] { return testsupport::SetFileSizeLimit(40); },
                                    FillForm("A", "page.html", "300", "200", "T") + "{Enter}x");
    ASSERT_NE(run.status, kChildCannotPrepare);
    EXPECT_EQ(run.status, 1) << "the child did not exit (killed by SIGXFSZ?)";
    EXPECT_EQ(run.lines, FatalLines("Disk full"));
    EXPECT_EQ(DirectoryEntries(dir_), before);
    if (c.oldPage) {
        EXPECT_EQ(ReadWholeFile("page.html"), c.oldPage);
    }
}

// A tmpfs filled to the brim, mounted in the child's own mount namespace.
TEST_P(DiskFull, FullTmpfsEndsWithDiskFullAndTheOldPageWhole) {
    const DiskFullCase& c = GetParam();
    const std::string oldPage = c.oldPage ? c.oldPage : "";
    const ChildRun run = RunInChild(
        [] {
            return testsupport::EnterOwnMountNamespace() && ::mkdir("full", 0755) == 0 &&
                   ::mount("tmpfs", "full", "tmpfs", 0, "size=64k") == 0;
        },
        FillForm("A", "full/page.html", "300", "200", "T") + "{Enter}x",
        [&] {
            if (c.oldPage) testsupport::WriteFileBytes("full/page.html", oldPage);
            testsupport::WriteFileBytes("full/filler", std::string(1 << 20, 'f'));
        },
        [&](std::string& text) {
            text += ReadWholeFile("full/page.html").value_or("(none)") + "|";
            for (const std::string& name : DirectoryEntries("full"))
                text += name + " ";
        });
    if (run.status == kChildCannotPrepare) GTEST_SKIP() << "mounting is not allowed here";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, FatalLines("Disk full") + (c.oldPage ? oldPage : "(none)") + "|" +
                             (c.oldPage ? "filler page.html " : "filler "));
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFull, ::testing::ValuesIn(kDiskFullCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A pipe or device as the page's name: refused at once with "Path/File access error", not
// left hanging in open until something reads the pipe. The child is given ten seconds.
TEST_F(AppletPage, PipeOrDeviceAsThePageNameIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo("pipe", 0644), 0);
    fs::create_symlink("pipe", "link-to-pipe");
    for (const char* name : {"pipe", "link-to-pipe", "/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(name);
        const ChildRun run = RunInChild([] { return ::alarm(10), true; },
                                        FillForm("A", name, "300", "200", "T") + "{Enter}x");
        EXPECT_EQ(run.status, 1) << "the child did not exit (still waiting in open?)";
        EXPECT_EQ(run.lines, FatalLines("Path/File access error"));
    }
    EXPECT_EQ(DirectoryEntries(dir_), (std::vector<std::string>{"link-to-pipe", "pipe"}));
}

// An existing page is replaced, not rewritten: its mode stays, a symbolic link to it stays
// a link, and a reader that had the old page open still reads the old page whole.
TEST_F(AppletPage, ExistingPageKeepsItsModeItsLinkAndItsOldReaders) {
    fs::create_directory("site");
    WriteTestFile("site/page.html", "<HTML>old page</HTML>");
    ASSERT_EQ(::chmod("site/page.html", 0640), 0);
    fs::create_symlink("site/page.html", "page.html");
    const int reader = ::open("site/page.html", O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage,
                                       FillForm("A", "page.html", "3", "4", "") + "{Enter}"),
              0);
    EXPECT_TRUE(fs::is_symlink("page.html"));
    EXPECT_EQ(ReadWholeFile("site/page.html"), Page("", "A", "3", "4"));
    struct stat st {};
    ASSERT_EQ(::stat("site/page.html", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char old[64] = {};
    EXPECT_EQ(::pread(reader, old, sizeof old, 0), 21);
    EXPECT_STREQ(old, "<HTML>old page</HTML>");
    ::close(reader);
    EXPECT_EQ(DirectoryEntries("site"), std::vector<std::string>{"page.html"});
}

// ---- Pictures ----------------------------------------------------------------------------------

// Each picture case: a key script that runs out with the ring on one widget, and its golden.
struct GoldenCase {
    const char* name;
    std::string script;
    const testsupport::PixelRect* ring; // the widget the ring is on when the script runs out
    const char* golden;                 // under appletpage/golden/
};

std::ostream& operator<<(std::ostream& out, const GoldenCase& c) {
    return out << c.name << " (" << c.script << ")";
}

// clang-format off
const GoldenCase kGoldens[] = {
    // name                  script                                                     ring             golden
    {"FirstScreen",          "",                                                        &kClassFileRect, "appletpage_first_screen.png"},
    {"EntriesTypedOnCreate", FillForm("Hello.class", "hello.html", "300", "200", "Hello, applet"),
                                                                                        &kCreateRect,    "appletpage_entries_on_create.png"},
};
// clang-format on

class AppletPagePicture : public AppletPage, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(AppletPagePicture, MatchesGolden) {
    const GoldenCase& c = GetParam();
    EXPECT_EQ(testsupport::RunHeadless(appletpage::RunAppletPage, c.script), kStatusKeysUsedUp);
    EXPECT_TRUE(testsupport::RingIs(*c.ring, 9));
    EXPECT_TRUE(testsupport::MatchesGolden(std::string("appletpage/golden/") + c.golden));
}

INSTANTIATE_TEST_SUITE_P(Pictures, AppletPagePicture, ::testing::ValuesIn(kGoldens),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
