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

// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element  x1   y1   x2   y2   text                  row
    {E::Window, 200, 100, 480, 220, "Tagweaver"},        //  0
    {E::Label,  205, 123,   0,   0, "Class File"},       //  1
    {E::Label,  205, 143,   0,   0, "HTML Output File"}, //  2
    {E::Label,  205, 163,   0,   0, "Width"},            //  3
    {E::Label,  340, 163,   0,   0, "Height"},           //  4
    {E::Label,  205, 183,   0,   0, "HTML Title"},       //  5
    {E::Field,  255, 120, 472,   0, ""},                 //  6 class file
    {E::Field,  290, 140, 472,   0, ""},                 //  7 output file
    {E::Field,  237, 160, 333,   0, ""},                 //  8 width
    {E::Field,  374, 160, 472,   0, ""},                 //  9 height
    {E::Field,  258, 180, 472,   0, ""},                 // 10 title
    {E::Button, 255, 200,   0,   0, "Create HTML"},      // 11
    {E::Button, 380, 200,   0,   0, "Cancel"},           // 12
};
// clang-format on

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
    // row  text
    {6,     kClassFile},
    {7,     kOutputFile},
    {8,     kAppletWidth},
    {9,     kAppletHeight},
    {10,    kPageTitle},
    {11,    kTextCount},  // "Create HTML"
    {12,    kTextCount},  // "Cancel"
};
// clang-format on
constexpr int kStopCount = static_cast<int>(std::size(kStops));
constexpr int kCreateStop = 5, kCancelStop = 6;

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
