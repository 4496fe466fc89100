// applet_page.cpp: the applet page generator's form and focus cycle: five fields, "Create HTML"
// with its width and height checks, and "Cancel".
#include "appletpage.h"

#include <string>

#include "display.h"
#include "page_file.h"
#include "panelkit.h"

namespace appletpage {

namespace {

// ---- Colours ------------------------------------------------------------------------------
constexpr float kFrameColour = 9, kMidColour = 7, kTitleBarColour = 9, kBodyColour = 1,
                kTitleColour = 15;
constexpr float kLabelColour = 7;
constexpr float kTextColour = 15, kFaceColour = 1; // fields and buttons: white on blue
constexpr float kRingOn = 9, kRingOff = 1;

// ---- The form, drawn once in this order ----------------------------------------------------
enum class Element { Window, Label, Field, Button };

struct FormRow {
    Element element;
    float x1, y1, x2, y2; // a label's or button's x, y in x1, y1; a field's bottom is y1 + 14
    const char* text;     // window title, label or button caption
};

// clang-format off
constexpr FormRow kForm[] = {
    // element         x1   y1   x2   y2   text
    {Element::Window, 200, 100, 480, 220, "Tagweaver"},
    {Element::Label,  205, 123,   0,   0, "Class File"},
    {Element::Label,  205, 143,   0,   0, "HTML Output File"},
    {Element::Label,  205, 163,   0,   0, "Width"},
    {Element::Label,  340, 163,   0,   0, "Height"},
    {Element::Label,  205, 183,   0,   0, "HTML Title"},
    {Element::Field,  255, 120, 472,   0, ""},  // class file
    {Element::Field,  290, 140, 472,   0, ""},  // output file
    {Element::Field,  237, 160, 333,   0, ""},  // width
    {Element::Field,  374, 160, 472,   0, ""},  // height
    {Element::Field,  258, 180, 472,   0, ""},  // title
    {Element::Button, 255, 200,   0,   0, "Create HTML"},
    {Element::Button, 380, 200,   0,   0, "Cancel"},
};
// clang-format on

void DrawFormRow(const FormRow& row) {
    switch (row.element) {
    case Element::Window: {
        float x1 = row.x1, y1 = row.y1, x2 = row.x2, y2 = row.y2;
        panelkit::DrawWindow(x1, y1, x2, y2, row.text, kFrameColour, kMidColour, kTitleBarColour,
                             kBodyColour, kTitleColour);
        break;
    }
    case Element::Label:
        panelkit::DrawLabel(row.x1, row.y1, kLabelColour, row.text);
        break;
    case Element::Field: {
        std::string blank = " "; // a scratch blank: shows an empty field, takes no keys
        panelkit::TextField(row.x1, row.y1, row.x2, kTextColour, kFaceColour, blank);
        break;
    }
    case Element::Button:
        panelkit::PushButton(row.x1, row.y1, kTextColour, kFaceColour, row.text, 0);
        break;
    }
}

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
    for (const FormRow& row : kForm)
        DrawFormRow(row);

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
        const std::string error = WritePageFile(page.outputFile, ComposePage(page));
        if (!error.empty()) display::FatalError(error);
        display::ClearScreen();
        return 0;
    }
}

} // namespace appletpage
