// screen_harness.cpp: the screen tests' records, file lines, key script repeats and the
// pixel checks of the main screen's fields and list rows.
#include "screen_harness.h"

#include <panelkit/display.h>
#include <panelkit/panelkit.h>

namespace screentest {

// A count of zero or less gives the empty string, so a computed count needs no special case in a
// script.
std::string Repeat(const std::string& key, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += key;
    return out;
}

// ---- Records and file lines ---------------------------------------------------------------------
std::string Pad(std::string value, std::size_t width) {
    // One resize does both jobs: "Ann" at width 15 gains twelve blanks, and a value longer than
    // its field loses its end.
    value.resize(width, ' ');
    return value;
}

ContactRecord Record(const std::string& first, const std::string& middle, const std::string& last,
                     const std::string& home, const std::string& address1,
                     const std::string& address2, const std::string& work,
                     const std::string& employer, const std::string& email) {
    // The widths have to be those of the loaded fields, since the tests compare whole records,
    // blanks included. The arguments put the middle initial before the last name, unlike a file
    // line.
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

std::string FullWidthLine(const ContactRecord& r) {
    // The separator closes one quoted value and opens the next. With the nine padded fields adding
    // up to 272 characters, 18 quotes, 8 commas and CR LF, a line comes to 300 bytes.
    const std::string q = "\"", sep = "\",\"";
    return q + r.FirstName.str() + sep + r.LastName.str() + sep + r.MiddleInitial.str() + sep +
           r.HomePhone.str() + sep + r.AddressLine1.str() + sep + r.AddressLine2.str() + sep +
           r.WorkPhone.str() + sep + r.Employer.str() + sep + r.Email.str() + q + "\r\n";
}

// The extern declaration in the header gives these constants external linkage; a const without it
// would be private to this source file.
const ContactRecord kAnn = Record("Ann", "BX", "Lee", "555-0100", "1 Long Road", "Flat 2",
                                  "555-0199", "Acme Ltd", "ann@example.com");
const ContactRecord kBob =
    Record("Bob", "", "Marsh", "555-0111", "", "", "", "Marsh, Marsh and Co", "");
const ContactRecord kMax =
    Record("Maximilian", "Q", "Worthington-Smythe", "+44 20 7946 0000 ext", // cut at 20
           "Flat 12, The Old Rectory, Long Lane", "Little Snoring, Norfolk", "+44 20 7946 0999",
           "International Widgets Cor", // cut at 25
           "maximilian.worthington-smythe@international-widgets.example.com");

namespace {
// The value is taken modulo 100, so 7 gives "07" and 123 gives "23": labels repeat from contact
// 100 on.
std::string TwoDigits(int i) {
    return std::string{char('0' + i / 10 % 10), char('0' + i % 10)};
}
} // namespace

std::string NumberedContacts(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "\"First" + TwoDigits(i) + "\",\"Last" + TwoDigits(i) +
               "\",\"\",\"\",\"\",\"\",\"\",\"Firm" + TwoDigits(i) + "\",\"\"\r\n";
    return out;
}
std::string NumberedRowText(int i) {
    return "Last" + TwoDigits(i) + ", First" + TwoDigits(i) + " - Firm" + TwoDigits(i);
}

// ---- Screen regions -----------------------------------------------------------------------------

Pixels Crop(const Pixels& screen, Rect r) {
    Pixels out;
    for (int y = r.y1; y <= r.y2; ++y)
        for (int x = r.x1; x <= r.x2; ++x)
            out.push_back(screen[static_cast<std::size_t>(y) * display::kScreenWidth + x]);
    return out;
}

Pixels Reference(Rect r, int background, const std::function<void()>& draw) {
    // The reset discards the picture on the display, so a screen that is to be compared must have
    // been copied before this call.
    hl::Reset();
    display::EnterGraphicsMode();
    display::SetColour(background);
    for (int y = 0; y < display::kScreenHeight; ++y)
        display::DrawLine(0, static_cast<float>(y), display::kScreenWidth - 1,
                          static_cast<float>(y));
    draw();
    return Crop(hl::Framebuffer(), r);
}

::testing::AssertionResult SamePixels(const Pixels& actual, const Pixels& expected, Rect r) {
    // The width turns a flat index back into a screen position: in a region 194 pixels wide that
    // starts at x 50, index 200 is x 56, one line down.
    const int width = r.x2 - r.x1 + 1;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "first difference at (" << r.x1 + static_cast<int>(i) % width << ", "
                   << r.y1 + static_cast<int>(i) / width << "): expected " << int(expected[i])
                   << ", got " << int(actual[i]);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FieldShows(const Pixels& screen, int x1, int y1, int x2, int textColour,
                                      const std::string& text) {
    // For a field at (48, 325) that ends at x 245, this leaves x 50 to 243 and y 327 to 337.
    const Rect r{x1 + 2, y1 + 2, x2 - 2, y1 + 12};
    const Pixels expected = Reference(r, 1, [&] {
        std::string shown = text;
        panelkit::TextField(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                            static_cast<float>(textColour), 1, shown);
    });
    return SamePixels(Crop(screen, r), expected, r);
}

// The list box starts at y 151, so row 1 covers y 159 to 170 and row 2 starts at 173; the two
// lines between the bars belong to neither band.
Rect ListRow(int r) {
    return {50, kListRect.y1 + 14 * r - 6, 243, kListRect.y1 + 14 * r + 5};
}

::testing::AssertionResult RowShows(const Pixels& screen, int r, const std::string& text,
                                    bool selected) {
    const Rect band = ListRow(r);
    const Pixels expected = Reference(band, 1, [&] {
        if (selected) {
            display::SetColour(9);
            for (int y = band.y1; y <= band.y2; ++y)
                display::DrawLine(50, static_cast<float>(y), 243, static_cast<float>(y));
        }
        panelkit::DrawLabel(51, static_cast<float>(kListRect.y1 + 14 * r - 5), selected ? 15 : 7,
                            text);
    });
    return SamePixels(Crop(screen, band), expected, band);
}

::testing::AssertionResult RowEmpty(const Pixels& screen, int r) {
    // An empty row is plain background, 194 by 12 pixels of colour 1, so no reference has to be
    // drawn and the display is left as it is.
    const Rect band = ListRow(r);
    return SamePixels(
        Crop(screen, band),
        Pixels(static_cast<std::size_t>((band.x2 - band.x1 + 1) * (band.y2 - band.y1 + 1)), 1),
        band);
}

int Beeps() {
    int beeps = 0;
    for (const std::string& event : hl::Events())
        beeps += event == "beep" ? 1 : 0;
    return beeps;
}

} // namespace screentest
