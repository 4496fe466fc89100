// applet_page.cpp: the applet page generator's form and focus cycle: five fields, "Create HTML"
// with its width and height checks, and "Cancel".
#include "appletpage.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

#include "code_page_437.h"
#include "display.h"
#include "or_fatal.h"
#include "page_file.h"
#include "panelkit.h"

namespace appletpage {

namespace {

// ---- The form, drawn once in this order ----------------------------------------------------
using E = panelkit::FormElement;

// The rows by name, in table order. kForm has exactly these rows (checked below), so that a
// row inserted in one and not the other is an error, not a stop that silently moved.
enum Row : std::size_t {
    kWindowRow,
    kClassFileLabel,
    kOutputFileLabel,
    kWidthLabel,
    kHeightLabel,
    kTitleLabel,
    kClassFileField,
    kOutputFileField,
    kWidthField,
    kHeightField,
    kTitleField,
    kCreateButton,
    kCancelButton,
    kRowCount
};

// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element  x1   y1   x2   y2   text                  row
    {E::Window, 200, 100, 480, 220, "Tagweaver"},        // kWindowRow
    {E::Label,  205, 123,   0,   0, "Class File"},       // kClassFileLabel
    {E::Label,  205, 143,   0,   0, "HTML Output File"}, // kOutputFileLabel
    {E::Label,  205, 163,   0,   0, "Width"},            // kWidthLabel
    {E::Label,  340, 163,   0,   0, "Height"},           // kHeightLabel
    {E::Label,  205, 183,   0,   0, "HTML Title"},       // kTitleLabel
    {E::Field,  255, 120, 472,   0, ""},                 // kClassFileField
    {E::Field,  290, 140, 472,   0, ""},                 // kOutputFileField
    {E::Field,  237, 160, 333,   0, ""},                 // kWidthField
    {E::Field,  374, 160, 472,   0, ""},                 // kHeightField
    {E::Field,  258, 180, 472,   0, ""},                 // kTitleField
    {E::Button, 255, 200,   0,   0, "Create HTML"},      // kCreateButton
    {E::Button, 380, 200,   0,   0, "Cancel"},           // kCancelButton
};
// clang-format on
static_assert(std::size(kForm) == kRowCount, "every row of kForm has its name in Row");

// ---- The focus cycle ---------------------------------------------------------------------------
// The five texts, each what its field last left in WidgetResult (the text and one Tab).
enum Text { kClassFile, kOutputFile, kAppletWidth, kAppletHeight, kPageTitle, kTextCount };

// The stops in turn order: a row of kForm, and for a field the text it edits.
struct Stop {
    std::size_t row;
    Text text; // kTextCount for a button
};

// clang-format off
constexpr Stop kStops[] = {
    // row                text
    {kClassFileField,     kClassFile},
    {kOutputFileField,    kOutputFile},
    {kWidthField,         kAppletWidth},
    {kHeightField,        kAppletHeight},
    {kTitleField,         kPageTitle},
    {kCreateButton,       kTextCount},
    {kCancelButton,       kTextCount},
};
// clang-format on
constexpr int kStopCount = static_cast<int>(std::size(kStops));
// The place in kStops of a row's stop.
constexpr int StopOf(Row row) {
    for (int stop = 0; stop < kStopCount; ++stop)
        if (kStops[stop].row == row) return stop;
    return -1;
}
constexpr int kCreateStop = StopOf(kCreateButton), kCancelStop = StopOf(kCancelButton);
static_assert(kCreateStop >= 0 && kCancelStop >= 0, "both buttons are stops of the cycle");

constexpr bool StopsMatchTheForm() {
    for (const Stop& stop : kStops) {
        const panelkit::FormElement element = kForm[stop.row].element;
        if (element != (stop.text == kTextCount ? E::Button : E::Field)) return false;
    }
    return true;
}
static_assert(StopsMatchTheForm(), "every stop is a field with its text or a button");

// One visit: the row's focus turn, its result stored. Returns the numeric value of a
// button's answer (1 pressed, 0 passed by with Tab), 0 for every field.
float VisitStop(const Stop& stop, std::string (&texts)[kTextCount]) {
    std::string answer; // a button's
    std::string& value = stop.text == kTextCount ? answer : texts[stop.text];
    panelkit::FormTurn(kForm[stop.row], value);
    return static_cast<float>(panelkit::TextToNumber(answer));
}

// A stored text without the Tab its field appended.
std::string AsTyped(const std::string& stored) {
    return stored.empty() ? stored : stored.substr(0, stored.size() - 1);
}

} // namespace

int RunAppletPage() {
    display::SetProgramTitle("Tagweaver");
    display::EnterGraphicsMode();
    panelkit::DrawForm(kForm);

    std::string texts[kTextCount]; // empty at start: the first visit edits from scratch
    for (int stop = 0;; stop = (stop + 1) % kStopCount) {
        const float chosen = VisitStop(kStops[stop], texts);
        if (chosen != 1) continue;
        if (stop == kCancelStop) {
            display::ClearScreen();
            return 0;
        }
        if (stop != kCreateStop) continue;

        // Width and height are single-precision numbers: "1e-50" is 0 and fails.
        const auto positive = [&](int text) {
            return static_cast<float>(panelkit::TextToNumber(texts[text])) > 0;
        };
        if (!positive(kAppletWidth)) {
            display::Beep();
            continue; // on to "Cancel"
        }
        if (!positive(kAppletHeight)) continue; // silently on to "Cancel"

        const PageTexts page{AsTyped(texts[kClassFile]), AsTyped(texts[kOutputFile]),
                             AsTyped(texts[kAppletWidth]), AsTyped(texts[kAppletHeight]),
                             AsTyped(texts[kPageTitle])};
        const std::string bytes = ComposePage(page);
        fileio::OrFatal(WritePageFile(page.outputFile, bytes));
        // The screen only clears: the terminal is told what was written.
        // The file's name as the file system has it (UTF-8), not the typed bytes.
        std::printf("appletpage: wrote \"%s\", %zu bytes\n",
                    display::Utf8FromCp437(page.outputFile).c_str(), bytes.size());
        std::fflush(stdout);
        display::ClearScreen();
        return 0;
    }
}

} // namespace appletpage
