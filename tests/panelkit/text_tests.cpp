// text_tests.cpp: the toolkit's text layer: number conversions, the stroke font and DrawText,
// text width and trimming, the focus ring and the window frame, checked to the pixel.
// Sections: numbers written as text, texts read as numbers, glyph advances and text width,
// trimming, DrawText, FocusFrame, DrawWindow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "golden.h"
#include "visible.h"

namespace {

using display::kScreenHeight;
using display::kScreenWidth;
using display::headless::CurrentColour;
using display::headless::Framebuffer;
using display::headless::PixelAt;
using testsupport::Visible;

class Screen : public ::testing::Test {
  protected:
    void SetUp() override {
        display::headless::Reset();
        display::EnterGraphicsMode();
    }
};

// A picture as rows of characters, one per pixel: '.' is colour 0, a hex digit is that colour.
// Checks the picture with its top-left corner at (left, top), and that every pixel of the
// screen outside it still has colour 0.
::testing::AssertionResult ShowsPicture(int left, int top, const std::vector<std::string>& rows) {
    const std::vector<std::uint8_t> pixels = Framebuffer();
    int failures = 0;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    const auto expectedAt = [&](int x, int y) -> int {
        const int row = y - top, column = x - left;
        if (row < 0 || row >= static_cast<int>(rows.size())) return 0;
        if (column < 0 || column >= static_cast<int>(rows[row].size())) return 0;
        const char c = rows[row][column];
        if (c == '.') return 0;
        return c <= '9' ? c - '0' : c - 'A' + 10;
    };
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const int actual = pixels[static_cast<std::size_t>(y) * kScreenWidth + x];
            const int expected = expectedAt(x, y);
            if (actual == expected) continue;
            if (failures++ < 10)
                result << "(" << x << ", " << y << "): expected " << expected << ", got " << actual
                       << "\n";
        }
    }
    if (failures == 0) return ::testing::AssertionSuccess();
    return result << failures << " pixels differ";
}

int CountLitPixels() {
    int count = 0;
    for (std::uint8_t p : Framebuffer())
        count += p != 0;
    return count;
}

// ---- Numbers written as text --------------------------------------------------------------------

struct NumberCase {
    double value;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const NumberCase& c) {
    return out << c.value << " -> \"" << c.text << "\"";
}

class NumberToTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberToTextTest, WritesShortestFormWithSignPlace) {
    EXPECT_EQ(panelkit::NumberToText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, NumberToTextTest,
    ::testing::Values(NumberCase{0, " 0"}, NumberCase{-0.0, " 0"}, NumberCase{11, " 11"},
                      NumberCase{-5, "-5"}, NumberCase{1, " 1"}, NumberCase{42, " 42"},
                      NumberCase{100000, " 100000"}, NumberCase{1100000, " 1100000"},
                      NumberCase{16777216, " 16777216"}, NumberCase{-32768, "-32768"},
                      NumberCase{1.5, " 1.5"}, NumberCase{-2.25, "-2.25"}, NumberCase{0.5, " .5"},
                      NumberCase{-0.25, "-.25"}, NumberCase{static_cast<double>(0.1f), " .1"},
                      NumberCase{static_cast<double>(3.3f), " 3.3"},
                      NumberCase{static_cast<double>(1.0f / 3.0f), " .33333334"},
                      NumberCase{1e20, " 1E+20"}, NumberCase{-1e20, "-1E+20"}));

// ---- Texts read as numbers ----------------------------------------------------------------------

struct TextNumberCase {
    std::string text;
    double value;
};

std::ostream& operator<<(std::ostream& out, const TextNumberCase& c) {
    return out << Visible(c.text) << " -> " << c.value;
}

class TextToNumberTest : public ::testing::TestWithParam<TextNumberCase> {};

TEST_P(TextToNumberTest, ReadsLongestLeadingNumber) {
    EXPECT_DOUBLE_EQ(panelkit::TextToNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, TextToNumberTest,
    ::testing::Values(
        // Plain decimals and their signs.
        TextNumberCase{"", 0}, TextNumberCase{"abc", 0}, TextNumberCase{"0", 0},
        TextNumberCase{" 300", 300}, TextNumberCase{"-5", -5}, TextNumberCase{"+7", 7},
        TextNumberCase{" 11", 11}, TextNumberCase{"2.5", 2.5}, TextNumberCase{".5", 0.5},
        TextNumberCase{"5.", 5}, TextNumberCase{"-.25", -0.25}, TextNumberCase{"0007", 7},
        // Where the number stops.
        TextNumberCase{"300px", 300}, TextNumberCase{"1 , 1", 1}, TextNumberCase{"1,5", 1},
        TextNumberCase{"1.2.3", 1.2}, TextNumberCase{"--5", 0}, TextNumberCase{"-", 0},
        TextNumberCase{".", 0}, TextNumberCase{"-.", 0}, TextNumberCase{"x1", 0},
        TextNumberCase{"0x10", 0}, TextNumberCase{std::string{'7', '\0', '8'}, 7},
        // Blanks, tabs, LF and CR are ignored wherever they stand.
        TextNumberCase{"1 0", 10}, TextNumberCase{"- 5", -5}, TextNumberCase{"1 2 3 4", 1234},
        TextNumberCase{"\t1\r\n2", 12}, TextNumberCase{" \t\r\n", 0}, TextNumberCase{"1 . 5", 1.5},
        TextNumberCase{"1 E 2", 100},
        // Exponents with E or D, letters read as capitals.
        TextNumberCase{"1E2", 100}, TextNumberCase{"1e2", 100}, TextNumberCase{"1D2", 100},
        TextNumberCase{"1d2", 100}, TextNumberCase{"1E-2", 0.01}, TextNumberCase{"1E+2", 100},
        TextNumberCase{"2.5E1x", 25}, TextNumberCase{"1E", 1}, TextNumberCase{"1E+", 1},
        TextNumberCase{"1Ex", 1}, TextNumberCase{"1e2e3", 100}, TextNumberCase{"E2", 0},
        TextNumberCase{"D2", 0}, TextNumberCase{".5E1", 5},
        // Hexadecimal and octal.
        TextNumberCase{"&H1F", 31}, TextNumberCase{"&h1f", 31}, TextNumberCase{"&HfF", 255},
        TextNumberCase{"&H 1 F", 31}, TextNumberCase{"&H1G", 1}, TextNumberCase{"&H", 0},
        TextNumberCase{"&O17", 15}, TextNumberCase{"&o17", 15}, TextNumberCase{"&17", 15},
        TextNumberCase{"&18", 1}, TextNumberCase{"&8", 0}, TextNumberCase{"&", 0},
        TextNumberCase{"&O", 0}, TextNumberCase{"& 1 7", 15}, TextNumberCase{"&H.5", 0}));

TEST(Conversions, WholeNumbersSurviveTheRoundTrip) {
    for (double value : {0.0, 1.0, -1.0, 7.0, 15.0, 208.0, 640.0, -480.0, 99999.0, 16777215.0})
        EXPECT_EQ(panelkit::TextToNumber(panelkit::NumberToText(value)), value) << value;
}

TEST(Conversions, HugeTextsNeitherHangNorOverflow) {
    const std::string manyNines(100000, '9');
    EXPECT_TRUE(std::isinf(panelkit::TextToNumber(manyNines)));
    EXPECT_TRUE(std::isinf(panelkit::TextToNumber("&H" + std::string(100000, 'F'))));
    EXPECT_TRUE(std::isinf(panelkit::TextToNumber("1e999999")));
    EXPECT_TRUE(std::isinf(panelkit::TextToNumber("1e" + std::string(100000, '9'))));
    EXPECT_TRUE(std::isinf(panelkit::TextToNumber("-1e999999")));
    EXPECT_LT(panelkit::TextToNumber("-1e999999"), 0);
    EXPECT_EQ(panelkit::TextToNumber("1e-999999"), 0);
    EXPECT_EQ(panelkit::TextToNumber("0." + std::string(100000, '0') + "1"), 0);
    // Leading zeros are no digits of the value; digits past the first few still scale it.
    EXPECT_EQ(panelkit::TextToNumber(std::string(100000, '0') + "5"), 5);
    EXPECT_DOUBLE_EQ(panelkit::TextToNumber("1" + std::string(400, '0') + "e-400"), 1);
    EXPECT_DOUBLE_EQ(panelkit::TextToNumber("1." + std::string(100000, '0') + "1e2"), 100);
    EXPECT_DOUBLE_EQ(panelkit::TextToNumber("1e" + std::string(100000, '0') + "1"), 10);
    EXPECT_DOUBLE_EQ(panelkit::TextToNumber(std::string(100000, ' ') + "12"), 12);
}

TEST(Conversions, WidgetResultStartsEmpty) {
    EXPECT_EQ(panelkit::WidgetResult, "");
}

// ---- Glyph advances and text width --------------------------------------------------------------

// The advance of every character, grouped as the font lists them; every other code has none.
struct AdvanceGroup {
    int advance;
    std::string characters;
};

const std::vector<AdvanceGroup> kAdvanceGroups = {
    // advance, characters
    {2, ":Iijl'"},
    {3, " !,.t"},
    {4, "()-/\\fr"},
    {5, "1Jk"},
    {6, "#02356789?EFLPTabcdeghnopqsuvxyz"},
    {7, "4BCDHKNRSUVXZ"},
    {8, "AGMOQYm"},
    {10, "w"},
    {11, "W@"},
};

int GroupedAdvance(int code) {
    for (const AdvanceGroup& group : kAdvanceGroups)
        if (group.characters.find(static_cast<char>(code)) != std::string::npos)
            return group.advance;
    return 0;
}

TEST(Advances, EveryCodeHasItsListedAdvance) {
    int withWidth = 0;
    for (int code = 0; code < 256; ++code) {
        const int expected = GroupedAdvance(code);
        withWidth += expected != 0;
        EXPECT_EQ(panelkit::GlyphAdvance(static_cast<unsigned char>(code)), expected)
            << "code " << code;
        EXPECT_EQ(panelkit::TextWidthPixels(std::string(1, static_cast<char>(code))), expected)
            << "code " << code;
    }
    EXPECT_EQ(withWidth, 76); // 75 drawn characters and the blank
}

struct WidthCase {
    std::string text;
    std::string width;
};

std::ostream& operator<<(std::ostream& out, const WidthCase& c) {
    return out << Visible(c.text) << " -> \"" << c.width << "\"";
}

class TextWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(TextWidthTest, MeasuresLikeThePen) {
    const std::string text = GetParam().text;
    EXPECT_EQ(panelkit::TextWidth(text), GetParam().width);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(panelkit::TextWidthPixels(text), panelkit::TextToNumber(GetParam().width));
}

INSTANTIATE_TEST_SUITE_P(
    Measurement, TextWidthTest,
    ::testing::Values(WidthCase{"", " 0"}, WidthCase{"Ab", " 14"}, WidthCase{"Wi", " 13"},
                      WidthCase{" ", " 3"}, WidthCase{"a$b", " 12"}, WidthCase{"\xdb", " 0"},
                      WidthCase{"\xdbl", " 2"}, WidthCase{"$%&*+;<=>[]^_`{|}~\"", " 0"},
                      WidthCase{std::string("a\0b\t\r\n", 6), " 12"},
                      WidthCase{"Create HTML", " 62"}, WidthCase{"\x80\xff", " 0"},
                      WidthCase{std::string(100000, 'W'), " 1100000"}));

// ---- Trimming -----------------------------------------------------------------------------------

struct TrimCase {
    std::string text;
    std::string trimmed;
};

std::ostream& operator<<(std::ostream& out, const TrimCase& c) {
    return out << Visible(c.text) << " -> " << Visible(c.trimmed);
}

class TrimTextTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTextTest, TrimsInPlaceAndReturnsTheResult) {
    std::string text = GetParam().text;
    EXPECT_EQ(panelkit::TrimText(text), GetParam().trimmed);
    EXPECT_EQ(text, GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Measurement, TrimTextTest,
                         ::testing::Values(TrimCase{"abc   ", "abc"}, TrimCase{"  abc", "  abc"},
                                           TrimCase{"", " "}, TrimCase{" ", " "},
                                           TrimCase{"     ", " "},
                                           TrimCase{std::string(100000, ' '), " "},
                                           TrimCase{"a b ", "a b"}, TrimCase{"abc\t", "abc\t"},
                                           TrimCase{"abc\t ", "abc\t"},
                                           TrimCase{std::string("a\0 ", 3), std::string("a\0", 2)},
                                           TrimCase{std::string("\0", 1), std::string("\0", 1)},
                                           TrimCase{"\t", "\t"}, TrimCase{"x", "x"}));

// ---- DrawText -----------------------------------------------------------------------------------

using DrawTextTest = Screen;

// Every code in a 16 x 16 grid, one cell per code, then the printable characters in one run and
// a spaced text. The golden is the font as it is meant to look.
TEST_F(DrawTextTest, AllGlyphsMatchGolden) {
    for (int code = 0; code < 256; ++code) {
        float x = 40.0f + 32.0f * static_cast<float>(code % 16);
        std::string text(1, static_cast<char>(code));
        float flag = 0;
        panelkit::DrawText(x, 40.0f + 24.0f * static_cast<float>(code / 16), 15, text, flag);
    }
    std::string run;
    for (int code = 32; code < 127; ++code)
        run += static_cast<char>(code);
    run += '\xdb';
    float x = 20, flag = 0;
    panelkit::DrawText(x, 436, 14, run, flag);
    x = 20;
    flag = 1;
    std::string title = "Spaced (mode) Title, j@q";
    panelkit::DrawText(x, 456, 15, title, flag);
    EXPECT_TRUE(testsupport::MatchesGolden("panelkit/golden/stroke_font_glyphs.png"));
}

// One call of DrawText on a black screen: the pen, text and flag it leaves, the current
// colour (the call's, rounded), and the whole screen afterwards: the picture with its top left
// corner at (left, top), colour 0 everywhere else (no picture: nothing drawn at all).
struct DrawTextCase {
    const char* name;
    float x, y, colour;
    std::string text;
    float flag;
    float xAfter;
    std::string textAfter;
    float flagAfter;
    int left, top;
    std::vector<std::string> picture;
};

std::ostream& operator<<(std::ostream& out, const DrawTextCase& c) {
    return out << c.name;
}

// clang-format off
const std::vector<std::string> kHi = {
    "F....F.F",
    "F....F..",
    "F....F.F",
    "FFFFFF.F",
    "F....F.F",
    "F....F.F",
    "F....F.F",
    "F....F.F",
};

const DrawTextCase kDrawTextCases[] = {
    // Plain text moves the pen by each advance.
    {"plain", 10, 20, 15, "Ab", 0, 24, "Ab", 0, 10, 20,
     {"...F....F.....",
      "..F.F...F.....",
      "..F.F...F.FF..",
      "..F.F...FF..F.",
      ".F...F..F...F.",
      ".FFFFF..F...F.",
      "F.....F.FF..F.",
      "F.....F.F.FF.."}},
    // Spaced mode (flag exactly 1) draws two passes of the spaced text and clears the flag.
    {"spaced", 100, 50, 15, "Hi", 1, 115, "H i ", 0, 100, 50,
     {"F7...F7...F7",
      "F7...F7.....",
      "F7...F7...F7",
      "FFFFFF7...F7",
      "F7...F7...F7",
      "F7...F7...F7",
      "F7...F7...F7",
      "F7...F7...F7"}},
    {"spaced_empty",     33, 50, 12, "",   1, 33, "",     0, 0, 0, {}},
    // A glyphless text still advances by the blanks.
    {"spaced_glyphless", 40, 50, 15, "$%", 1, 46, "$ % ", 0, 0, 0, {}},
    // Only exactly 1 selects spaced mode; any other flag is left as it is.
    {"flag_0",       100, 50, 15, "Hi", 0,       109, "Hi", 0,       100, 50, kHi},
    {"flag_2",       100, 50, 15, "Hi", 2,       109, "Hi", 2,       100, 50, kHi},
    {"flag_half",    100, 50, 15, "Hi", 0.5f,    109, "Hi", 0.5f,    100, 50, kHi},
    {"flag_minus_1", 100, 50, 15, "Hi", -1,      109, "Hi", -1,      100, 50, kHi},
    {"flag_above_1", 100, 50, 15, "Hi", 1.0001f, 109, "Hi", 1.0001f, 100, 50, kHi},
    {"flag_below_1", 100, 50, 15, "Hi", 0.9999f, 109, "Hi", 0.9999f, 100, 50, kHi},
    // The full block does not move the pen.
    {"full_block", 30, 20, 14, "\xdbl", 0, 32, "\xdbl", 0, 30, 20,
     {"E", "E", "E", "E", "E", "E", "E", "E", "E", "E"}},
    // Each stroke end is the pen plus a whole offset, rounded on its own by DrawLine (halves
    // to even): the glyph "1" at 10.5 puts its dot at 10 and both other strokes at 12.
    {"pen_x_10",   10,    20,    15, "1", 0, 15,    "1", 0, 10, 20,
     {"..F", ".FF", "F.F", "..F", "..F", "..F", "..F", "..F"}},
    {"pen_x_10_5", 10.5f, 20,    15, "1", 0, 15.5f, "1", 0, 10, 20,
     {"..F", "..F", "F.F", "..F", "..F", "..F", "..F", "..F"}},
    {"pen_x_11_5", 11.5f, 20,    15, "1", 0, 16.5f, "1", 0, 12, 20,
     {"..F", "F.F", "F.F", "..F", "..F", "..F", "..F", "..F"}},
    {"pen_y_20_5", 10,    20.5f, 15, "1", 0, 15,    "1", 0, 10, 20,
     {"..F", "..F", "FFF", "..F", "..F", "..F", "..F", "..F", "..F"}},
};
// clang-format on

class DrawTextCall : public Screen, public ::testing::WithParamInterface<DrawTextCase> {};

TEST_P(DrawTextCall, PenTextFlagColourAndPicture) {
    const DrawTextCase& c = GetParam();
    float x = c.x, flag = c.flag;
    std::string text = c.text;
    panelkit::DrawText(x, c.y, c.colour, text, flag);
    EXPECT_EQ(x, c.xAfter);
    EXPECT_EQ(text, c.textAfter);
    EXPECT_EQ(flag, c.flagAfter);
    EXPECT_EQ(CurrentColour(), static_cast<int>(c.colour));
    EXPECT_TRUE(ShowsPicture(c.left, c.top, c.picture));
}

INSTANTIATE_TEST_SUITE_P(DrawText, DrawTextCall, ::testing::ValuesIn(kDrawTextCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(DrawTextTest, CharactersWithoutGlyphDrawNothingAndKeepThePen) {
    std::string text;
    for (int code = 0; code < 256; ++code)
        if (GroupedAdvance(code) == 0 && code != 219) text += static_cast<char>(code);
    ASSERT_EQ(text.size(), 256u - 77u);
    float x = 50, flag = 0;
    panelkit::DrawText(x, 50, 15, text, flag);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(CountLitPixels(), 0);
    EXPECT_EQ(CurrentColour(), 15);

    // Between drawn characters they change nothing either.
    text = "l$\n\rl";
    panelkit::DrawText(x, 50, 15, text, flag);
    EXPECT_EQ(x, 54);
    EXPECT_TRUE(ShowsPicture(50, 50, {"F.F", "F.F", "F.F", "F.F", "F.F", "F.F", "F.F", "F.F"}));
}

TEST_F(DrawTextTest, StrokesLeftOfAndAboveTheScreenAreDropped) {
    float x = 0, flag = 0;
    std::string text = "j";
    panelkit::DrawText(x, 100, 15, text, flag);
    EXPECT_EQ(x, 2);
    EXPECT_TRUE(ShowsPicture(0, 100, {"F", ".", "F", "F", "F", "F", "F", "F", "F", "."}));

    display::headless::Reset();
    display::EnterGraphicsMode();
    x = 300;
    text = "'";
    panelkit::DrawText(x, 0, 15, text, flag);
    EXPECT_EQ(x, 302);
    EXPECT_TRUE(ShowsPicture(300, 0, {"F", "F"}));

    // Far off the screen on every side: nothing drawn, the pen still moves.
    for (float px : {-1e9f, -20.0f, 700.0f, 1e9f}) {
        x = px;
        text = "W@";
        panelkit::DrawText(x, -500, 15, text, flag);
        EXPECT_EQ(x, px + 22);
    }
    EXPECT_TRUE(ShowsPicture(300, 0, {"F", "F"}));
}

TEST_F(DrawTextTest, LeavesTheCallersColourRoundedHalfToEven) {
    struct ColourCase {
        float colour;
        float flag;
        int current;
    };
    const ColourCase cases[] = {
        // colour, flag, current colour afterwards
        {14, 0, 14},  {14, 1, 14},  {12.5f, 0, 12}, {13.5f, 0, 14},
        {0.5f, 1, 0}, {7.4f, 0, 7}, {3, 1, 3},
    };
    for (const ColourCase& c : cases) {
        float x = 10, flag = c.flag, colour = c.colour;
        std::string text = "A";
        panelkit::DrawText(x, 10, colour, text, flag);
        EXPECT_EQ(CurrentColour(), c.current) << "colour " << c.colour << " flag " << c.flag;
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(PixelAt(13, 10), c.current) << "colour " << c.colour << " flag " << c.flag;
    }
}

TEST_F(DrawTextTest, LongTextIsDrawnOnOneLine) {
    // 300 letters l: the first 320 columns of row 200 hold bars at every even column, and
    // the pen ends 600 pixels on, far past the screen's edge.
    std::string text(300, 'l');
    text += "\r\nl";
    float x = 0, flag = 0;
    panelkit::DrawText(x, 200, 9, text, flag);
    EXPECT_EQ(x, 602);
    for (int column = 0; column < kScreenWidth; ++column)
        EXPECT_EQ(PixelAt(column, 200), column % 2 == 0 && column < 602 ? 9 : 0) << column;
    EXPECT_EQ(PixelAt(0, 208), 0);
}

TEST_F(DrawTextTest, LabelDrawsPlainOnCopies) {
    const float pen = panelkit::DrawLabel(10, 20, 15, "Ab");
    EXPECT_EQ(pen, 24);
    EXPECT_EQ(CurrentColour(), 15);
    const std::vector<std::uint8_t> label = Framebuffer();

    display::headless::Reset();
    display::EnterGraphicsMode();
    float x = 10, flag = 0;
    std::string text = "Ab";
    panelkit::DrawText(x, 20, 15, text, flag);
    EXPECT_EQ(Framebuffer(), label);
}

// ---- FocusFrame ---------------------------------------------------------------------------------

using FrameTest = Screen;

void FillRectangle(int x1, int y1, int x2, int y2, int colour) {
    display::SetColour(colour);
    for (int y = y1; y <= y2; ++y)
        display::DrawLine(static_cast<float>(x1), static_cast<float>(y), static_cast<float>(x2),
                          static_cast<float>(y));
}

TEST_F(FrameTest, FocusRingLiesTwoPixelsOutside) {
    struct RingCase {
        float shown;
        int colour;
    };
    const RingCase cases[] = {
        // shown, ring colour
        {1, 9}, {2, 9}, {-1, 9}, {0.5f, 9}, {0, 1},
    };
    for (const RingCase& c : cases) {
        display::headless::Reset();
        display::EnterGraphicsMode();
        panelkit::FocusFrame(50, 60, 58, 68, 9, 1, c.shown);
        std::vector<std::string> ring(13, std::string(13, '.'));
        const char mark = "0123456789ABCDEF"[c.colour];
        for (int i = 0; i < 13; ++i)
            ring[0][i] = ring[12][i] = ring[i][0] = ring[i][12] = mark;
        EXPECT_TRUE(ShowsPicture(48, 58, ring)) << "shown " << c.shown;
        EXPECT_EQ(CurrentColour(), c.colour);
    }
}

TEST_F(FrameTest, ErasingTheRingRestoresTheBody) {
    FillRectangle(20, 20, 300, 200, 1);
    FillRectangle(100, 80, 180, 94, 15); // the widget, a field's 15-row box
    FillRectangle(102, 82, 178, 92, 7);
    const std::vector<std::uint8_t> before = Framebuffer();

    panelkit::FocusFrame(100, 80, 180, 94, 9, 1, 1);
    EXPECT_EQ(PixelAt(98, 78), 9);
    EXPECT_EQ(PixelAt(182, 96), 9);
    EXPECT_EQ(PixelAt(140, 78), 9);
    EXPECT_EQ(PixelAt(99, 79), 1); // the gap of body between ring and widget
    for (int x = 100; x <= 180; ++x)
        EXPECT_EQ(PixelAt(x, 80), 15);

    panelkit::FocusFrame(100, 80, 180, 94, 9, 1, 0);
    EXPECT_EQ(Framebuffer(), before);
}

// ---- DrawWindow ---------------------------------------------------------------------------------

// The window as it must look, built pixel by pixel from the given rectangle: three outlines,
// 13 bar rows from the inner top, body rows from 13 below the inner top down to the inner
// bottom, then the title's own pixels (drawn alone on a blank screen) over it.
std::vector<std::uint8_t> ExpectedWindow(int x1, int y1, int x2, int y2, const std::string& title,
                                         int frame, int mid, int bar, int body, int titleColour) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, 0);
    const auto set = [&](int x, int y, int colour) {
        if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight)
            pixels[static_cast<std::size_t>(y) * kScreenWidth + x] =
                static_cast<std::uint8_t>(colour);
    };
    const int lineColours[] = {frame, mid, frame};
    for (int step = 0; step < 3; ++step) {
        for (int x = x1 + step; x <= x2 - step; ++x) {
            set(x, y1 + step, lineColours[step]);
            set(x, y2 - step, lineColours[step]);
        }
        for (int y = y1 + step; y <= y2 - step; ++y) {
            set(x1 + step, y, lineColours[step]);
            set(x2 - step, y, lineColours[step]);
        }
    }
    for (int y = y1 + 3; y <= y1 + 15; ++y)
        for (int x = x1 + 3; x <= x2 - 3; ++x)
            set(x, y, bar);
    for (int y = y1 + 16; y <= y2 - 3; ++y)
        for (int x = x1 + 3; x <= x2 - 3; ++x)
            set(x, y, body);

    display::headless::Reset();
    display::EnterGraphicsMode();
    float titleX = static_cast<float>(x1 + 6), flag = 1;
    std::string titleText = title;
    panelkit::DrawText(titleX, static_cast<float>(y1 + 4), static_cast<float>(titleColour),
                       titleText, flag);
    const std::vector<std::uint8_t> titlePixels = Framebuffer();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (titlePixels[i] != 0) pixels[i] = titlePixels[i];

    display::headless::Reset();
    display::EnterGraphicsMode();
    return pixels;
}

TEST_F(FrameTest, WindowOfTheAppletPageForm) {
    const std::string title = "Applet Page Generator";
    const std::vector<std::uint8_t> expected =
        ExpectedWindow(200, 100, 480, 220, title, 9, 7, 9, 1, 15);
    float x1 = 200, y1 = 100, x2 = 480, y2 = 220;
    panelkit::DrawWindow(x1, y1, x2, y2, title, 9, 7, 9, 1, 15);
    EXPECT_EQ(x1, 203);
    EXPECT_EQ(y1, 103);
    EXPECT_EQ(x2, 477);
    EXPECT_EQ(y2, 217);
    EXPECT_EQ(Framebuffer(), expected);
    EXPECT_EQ(CurrentColour(), 15);
    // Spot checks that do not lean on the model above.
    EXPECT_EQ(PixelAt(200, 100), 9);
    EXPECT_EQ(PixelAt(201, 219), 7);
    EXPECT_EQ(PixelAt(478, 150), 9);
    EXPECT_EQ(PixelAt(203, 103), 9);
    EXPECT_EQ(PixelAt(477, 115), 9);
    EXPECT_EQ(PixelAt(203, 116), 1);
    EXPECT_EQ(PixelAt(477, 217), 1);
    EXPECT_EQ(PixelAt(209, 104), 15); // the apex of the title's A, second pass
    EXPECT_EQ(PixelAt(210, 104), 7);  // and of its first pass, one pixel right
}

// Colour of each row down one column of the window, top frame line first: F frame, M middle
// line, B title bar, b body, . untouched. Colours differ so that every row shows who drew it.
struct HeightCase {
    int height; // y2 - y1 of the given rectangle
    std::string column;
};

std::ostream& operator<<(std::ostream& out, const HeightCase& c) {
    return out << "y2 - y1 = " << c.height;
}

const std::string kBar(13, 'B');

class WindowHeightTest : public Screen, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(WindowHeightTest, TitleBarAlwaysHasThirteenRows) {
    const HeightCase& c = GetParam();
    float x1 = 100, y1 = 100, x2 = 300, y2 = static_cast<float>(100 + c.height);
    panelkit::DrawWindow(x1, y1, x2, y2, "", 4, 12, 9, 1, 15);
    EXPECT_EQ(y1, 103);
    EXPECT_EQ(y2, static_cast<float>(97 + c.height));
    std::string column;
    for (int y = 100; y < 100 + static_cast<int>(c.column.size()); ++y) {
        switch (PixelAt(200, y)) {
        case 4:
            column += 'F';
            break;
        case 12:
            column += 'M';
            break;
        case 9:
            column += 'B';
            break;
        case 1:
            column += 'b';
            break;
        case 0:
            column += '.';
            break;
        default:
            column += '?';
        }
    }
    EXPECT_EQ(column, c.column);
    // Across a bar row the bar spans the inner rectangle's columns only.
    EXPECT_EQ(PixelAt(102, 103), 4);
    EXPECT_EQ(PixelAt(103, 103), 9);
    EXPECT_EQ(PixelAt(297, 115), 9);
    EXPECT_EQ(PixelAt(298, 103), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WindowHeightTest,
    ::testing::Values(HeightCase{40, "FMF" + kBar + std::string(22, 'b') + "FMF.."},
                      HeightCase{19, "FMF" + kBar + "bFMF.."}, // one body row
                      HeightCase{18, "FMF" + kBar + "FMF.."},  // bar fills the inside
                      HeightCase{17, "FMF" + kBar + "MF.."},   // bar over the inner line
                      HeightCase{16, "FMF" + kBar + "F.."},
                      HeightCase{10, "FMF" + kBar + ".."}, // bar past the whole frame
                      HeightCase{6, "FMF" + kBar + ".."}));

TEST_F(FrameTest, WindowTwiceDrawsTheSecondInsideTheFirst) {
    float x1 = 200, y1 = 100, x2 = 480, y2 = 220;
    panelkit::DrawWindow(x1, y1, x2, y2, "One", 9, 7, 9, 1, 15);
    panelkit::DrawWindow(x1, y1, x2, y2, "Two", 4, 12, 4, 1, 15);
    EXPECT_EQ(x1, 206);
    EXPECT_EQ(y1, 106);
    EXPECT_EQ(x2, 474);
    EXPECT_EQ(y2, 214);
    EXPECT_EQ(PixelAt(202, 102), 9);  // first window's inner line
    EXPECT_EQ(PixelAt(203, 103), 4);  // second window's outer line on the first's bar
    EXPECT_EQ(PixelAt(204, 150), 12); // its middle line on the first's body
    EXPECT_EQ(PixelAt(205, 214), 4);
    EXPECT_EQ(PixelAt(206, 118), 4); // its bar: rows 106 to 118
    EXPECT_EQ(PixelAt(206, 119), 1);
}

TEST_F(FrameTest, WideTitleRunsOverTheFrame) {
    float x1 = 100, y1 = 100, x2 = 140, y2 = 160;
    panelkit::DrawWindow(x1, y1, x2, y2, "WWWWWWWW", 9, 7, 9, 1, 15);
    // The spaced text ends far right of the window; its letters cross the frame lines.
    int litRight = 0;
    for (int x = 141; x < 260; ++x)
        for (int y = 104; y <= 111; ++y)
            litRight += PixelAt(x, y) != 0;
    EXPECT_GT(litRight, 0);
    // On the right frame line x 140: the third W of the first pass (at 135) has its top point
    // there, that of the second pass (at 134) a stroke in rows 105 to 107.
    EXPECT_EQ(PixelAt(140, 104), 7);
    EXPECT_EQ(PixelAt(140, 105), 15);
    EXPECT_EQ(PixelAt(140, 108), 9);
}

TEST_F(FrameTest, HugeWindowFillsTheScreenAtOnce) {
    float x1 = -1e9f, y1 = -1e9f, x2 = 1e9f, y2 = 1e9f;
    panelkit::DrawWindow(x1, y1, x2, y2, "Big", 9, 7, 9, 1, 15);
    EXPECT_EQ(PixelAt(0, 0), 1);
    EXPECT_EQ(PixelAt(639, 479), 1);
    EXPECT_EQ(PixelAt(320, 240), 1);
}

} // namespace
