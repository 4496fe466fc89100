// applet_page.cpp: the applet page generator's form and focus cycle: five fields, "Create HTML"
// with its width and height checks, and "Cancel".
#include "appletpage.h"

#include <cstdio>
#include <string>

#include "display.h"
#include "page_file.h"
#include "panelkit.h"

namespace appletpage {

namespace {

// ---- Colours (the form itself is drawn in the toolkit's form colours) ---------------------
constexpr float kTextColour = 15, kFaceColour = 1; // fields and buttons: white on blue
constexpr float kRingOn = 9, kRingOff = 1;

// ---- The form, drawn once in this order ----------------------------------------------------
using E = panelkit::FormElement;

// clang-format off
constexpr panelkit::FormRow kForm[] = {
    // element  x1   y1   x2   y2   text
    {E::Window, 200, 100, 480, 220, "Tagweaver"},
    {E::Label,  205, 123,   0,   0, "Class File"},
    {E::Label,  205, 143,   0,   0, "HTML Output File"},
    {E::Label,  205, 163,   0,   0, "Width"},
    {E::Label,  340, 163,   0,   0, "Height"},
    {E::Label,  205, 183,   0,   0, "HTML Title"},
    {E::Field,  255, 120, 472,   0, ""},  // class file
    {E::Field,  290, 140, 472,   0, ""},  // output file
    {E::Field,  237, 160, 333,   0, ""},  // width
    {E::Field,  374, 160, 472,   0, ""},  // height
    {E::Field,  258, 180, 472,   0, ""},  // title
    {E::Button, 255, 200,   0,   0, "Create HTML"},
    {E::Button, 380, 200,   0,   0, "Cancel"},
};
// clang-format on

// ---- The focus cycle ---------------------------------------------------------------------------
// The five texts, each what its field last left in WidgetResult (the text and one Tab).
enum Text { kClassFile, kOutputFile, kAppletWidth, kAppletHeight, kPageTitle, kTextCount };

struct Stop {
    float ringX1, ringY1, ringX2, ringY2; // the widget's rectangle for FocusFrame
    bool isButton;
    float x, y, x2;      // field: x1, y1, x2; button: x, y
    const char* caption; // button only
    Text text;           // field only: the text it edits
};

constexpr int kStopCount = 7, kCreateStop = 5, kCancelStop = 6;

// clang-format off
constexpr Stop kStops[kStopCount] = {
    // ring x1, y1, x2, y2  button  x    y    x2   caption        text
    {255, 120, 472, 134,    false,  255, 120, 472, "",            kClassFile},
    {290, 140, 472, 154,    false,  290, 140, 472, "",            kOutputFile},
    {237, 160, 333, 174,    false,  237, 160, 333, "",            kAppletWidth},
    {374, 160, 472, 174,    false,  374, 160, 472, "",            kAppletHeight},
    {258, 180, 472, 194,    false,  258, 180, 472, "",            kPageTitle},
    {255, 200, 327, 214,    true,   255, 200,   0, "Create HTML", kTextCount},
    {380, 200, 423, 214,    true,   380, 200,   0, "Cancel",      kTextCount},
};
// clang-format on

// One visit: ring, focus call, result stored, ring erased. Returns 1 for a pressed
// button, 0 for a button passed by with Tab and for every field.
float VisitStop(const Stop& stop, std::string (&texts)[kTextCount]) {
    panelkit::FocusFrame(stop.ringX1, stop.ringY1, stop.ringX2, stop.ringY2, kRingOn, kRingOff, 1);
    float chosen = 0;
    if (stop.isButton) {
        panelkit::PushButton(stop.x, stop.y, kTextColour, kFaceColour, stop.caption, 1);
        chosen = static_cast<float>(panelkit::TextToNumber(panelkit::WidgetResult));
    } else {
        std::string& text = texts[stop.text];
        panelkit::TextField(stop.x, stop.y, stop.x2, kTextColour, kFaceColour, text);
        text = panelkit::WidgetResult;
    }
    panelkit::FocusFrame(stop.ringX1, stop.ringY1, stop.ringX2, stop.ringY2, kRingOn, kRingOff, 0);
    return chosen;
}

// A stored text without the Tab its field appended.
std::string AsTyped(const std::string& stored) {
    return stored.empty() ? stored : stored.substr(0, stored.size() - 1);
}

} // namespace

int RunAppletPage() {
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
        const std::string error = WritePageFile(page.outputFile, bytes);
        if (!error.empty()) display::FatalError(error);
        // The screen only clears: the terminal is told what was written.
        std::printf("appletpage: wrote \"%s\", %zu bytes\n", page.outputFile.c_str(), bytes.size());
        std::fflush(stdout);
        display::ClearScreen();
        return 0;
    }
}

} // namespace appletpage
