// draw_line_tests.cpp: DrawLine against the line rule, worked out here a second time,
// slowly and straight from its words, for every octant, both directions, clipping, halves.
// Sections: the rule written out, worked examples, every octant, random lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "internal/display_core.h"

namespace {

using Pixel = std::pair<long long, long long>; // x, y
using PixelSet = std::set<Pixel>;

constexpr std::uint8_t kBackground = 3;
constexpr int kLineColour = 9;

struct Line {
    float x1, y1, x2, y2;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "DrawLine(" << l.x1 << ", " << l.y1 << ", " << l.x2 << ", " << l.y2 << ")";
}

// "Rounded to the nearest integer, halves to the even neighbour", without the library's
// rounding functions.
long long RoundHalfToEven(double v) {
    const double below = std::floor(v);
    const double fraction = v - below;
    const auto n = static_cast<long long>(below);
    if (fraction > 0.5) return n + 1;
    if (fraction < 0.5) return n;
    return n % 2 == 0 ? n : n + 1;
}

// With L and S the larger and smaller of |x2-x1| and |y2-y1|: L+1 pixels; from the end
// with the smaller x, pixel k lies k steps along the longer axis and
// floor((4kS + 3L) / 4L) steps along the other, towards the far end; off-screen pixels
// are not drawn.
PixelSet ReferenceLine(const Line& line) {
    long long ax = RoundHalfToEven(line.x1), ay = RoundHalfToEven(line.y1);
    long long bx = RoundHalfToEven(line.x2), by = RoundHalfToEven(line.y2);
    if (bx < ax) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const long long dx = bx - ax, dy = by - ay;
    const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const long long sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const long long L = adx > ady ? adx : ady;
    const long long S = adx > ady ? ady : adx;
    PixelSet pixels;
    for (long long k = 0; k <= L; ++k) {
        const long long other = L == 0 ? 0 : (4 * k * S + 3 * L) / (4 * L);
        const long long x = adx >= ady ? ax + sx * k : ax + sx * other;
        const long long y = adx >= ady ? ay + sy * other : ay + sy * k;
        if (x >= 0 && x < display::kScreenWidth && y >= 0 && y < display::kScreenHeight)
            pixels.insert({x, y});
    }
    return pixels;
}

void StartScreen() {
    display::headless::Reset();
    display::EnterGraphicsMode();
    std::memset(display::detail::TheScreen().pixels, kBackground,
                sizeof display::detail::TheScreen().pixels);
    display::SetColour(kLineColour);
}

// The pixels in the line colour; fails when any pixel has a third colour (a line must
// leave every other pixel as it was).
PixelSet DrawnPixels() {
    PixelSet pixels;
    int other = 0;
    const auto& screen = display::detail::TheScreen().pixels;
    for (int y = 0; y < display::kScreenHeight; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x) {
            if (screen[y][x] == kLineColour)
                pixels.insert({x, y});
            else if (screen[y][x] != kBackground)
                ++other;
        }
    EXPECT_EQ(other, 0) << "pixels neither in the line colour nor left as they were";
    return pixels;
}

PixelSet Draw(const Line& l) {
    StartScreen();
    display::DrawLine(l.x1, l.y1, l.x2, l.y2);
    return DrawnPixels();
}

std::string Describe(const PixelSet& pixels) {
    std::string s;
    for (const Pixel& p : pixels)
        s += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
    return s.empty() ? "nothing" : s;
}

// ---- Worked examples, pixel by pixel -------------------------------------------------------
struct Example {
    Line line;
    PixelSet pixels;
};

const Example kExamples[] = {
    // line                 exactly these pixels
    {{4, 1, 0, 0}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
    {{0, 0, 4, 1}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
    {{10, 5, 10, 5}, {{10, 5}}},
    {{0, 0, 5, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
    {{0, 0, 2, 5}, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
    {{5, 3, 0, 5}, {{0, 5}, {1, 4}, {2, 4}, {3, 4}, {4, 3}, {5, 3}}},
    {{3, 0, 0, 10},
     {{0, 10}, {1, 9}, {1, 8}, {1, 7}, {1, 6}, {2, 5}, {2, 4}, {2, 3}, {3, 2}, {3, 1}, {3, 0}}},
    {{2, 2, 5, 5}, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},
    // halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4, -0.5 -> 0, 1.5 -> 2
    {{2.5f, 3.5f, 2.5f, 3.5f}, {{2, 4}}},
    {{3.5f, 2.5f, 3.5f, 2.5f}, {{4, 2}}},
    {{-0.5f, -0.5f, -0.5f, -0.5f}, {{0, 0}}},
    {{1.5f, 0.4f, 1.5f, 0.6f}, {{2, 0}, {2, 1}}},
    {{2.5f, 7, 3.5f, 7}, {{2, 7}, {3, 7}, {4, 7}}},
    {{638.5f, 478.5f, 638.5f, 478.5f}, {{638, 478}}},
    {{639.5f, 479.5f, 639.5f, 479.5f}, {}}, // rounds to (640, 480): off screen
    // clipped at the edges
    {{-3, 0, 2, 0}, {{0, 0}, {1, 0}, {2, 0}}},
    {{639, 477, 639, 482}, {{639, 477}, {639, 478}, {639, 479}}},
    {{-2, -1, 2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
};

std::ostream& operator<<(std::ostream& os, const Example& e) {
    return os << e.line;
}

class DrawLineExample : public ::testing::TestWithParam<Example> {};

TEST_P(DrawLineExample, SetsExactlyThesePixels) {
    const Example& e = GetParam();
    EXPECT_EQ(Describe(Draw(e.line)), Describe(e.pixels)) << e.line;
}

INSTANTIATE_TEST_SUITE_P(Examples, DrawLineExample, ::testing::ValuesIn(kExamples));

// ---- Every octant, both directions, against the rule ----------------------------------------
std::vector<Line> OctantLines() {
    // (dx, dy) steps from a centre, in every sign combination and both directions.
    const int steps[][2] = {{7, 3},   {3, 7},   {5, 5}, {10, 0}, {0, 10},  {13, 1},  {1, 13},
                            {40, 17}, {17, 40}, {9, 8}, {8, 9},  {100, 1}, {1, 100}, {0, 0}};
    std::vector<Line> lines;
    for (const auto& step : steps)
        for (const int sx : {1, -1})
            for (const int sy : {1, -1}) {
                const float cx = 320, cy = 240;
                const Line l{cx, cy, cx + sx * step[0], cy + sy * step[1]};
                lines.push_back(l);
                lines.push_back({l.x2, l.y2, l.x1, l.y1});
            }
    return lines;
}

std::vector<Line> OffScreenLines() {
    // clang-format off
    return {
        {-5, -3, 20, 7},        {630, 470, 660, 500},   {-50, 240, 700, 240},
        {320, -100, 320, 600},  {-10, -10, -1, -50},    {640, 0, 700, 479},
        {0, 480, 639, 480},     {-1, 0, -1, 479},       {-20, 500, 30, -40},
        {-3000, -2000, 4000, 3000}, {700, -30, -60, 520}, {650, 100, 600, 800},
        {-100, 479, 739, 478},  {639, -1000, 0, 1500},  {-1, -1, 640, 480},
    };
    // clang-format on
}

class DrawLineRule : public ::testing::TestWithParam<Line> {};

TEST_P(DrawLineRule, MatchesTheRule) {
    const Line& l = GetParam();
    EXPECT_EQ(Describe(Draw(l)), Describe(ReferenceLine(l))) << l;
}

INSTANTIATE_TEST_SUITE_P(Octants, DrawLineRule, ::testing::ValuesIn(OctantLines()));
INSTANTIATE_TEST_SUITE_P(OffScreen, DrawLineRule, ::testing::ValuesIn(OffScreenLines()));

// Reversing a line gives the same pixels (both run from the end with the smaller x).
TEST(DrawLine, BothDirectionsSetTheSamePixels) {
    for (const Line& l : OctantLines()) {
        EXPECT_EQ(Describe(Draw(l)), Describe(Draw({l.x2, l.y2, l.x1, l.y1}))) << l;
    }
}

// ---- Random lines: the horizontal and vertical fast paths, and the rest -----------------
float RandomCoordinate(std::mt19937& random, int low, int high) {
    const int whole = std::uniform_int_distribution<int>(low, high)(random);
    // One coordinate in four is a half, to cover rounding on every path.
    return std::uniform_int_distribution<int>(0, 3)(random) == 0 ? whole + 0.5f
                                                                 : static_cast<float>(whole);
}

TEST(DrawLine, HorizontalAndVerticalFastPathsFollowTheRule) {
    std::mt19937 random(20240611);
    for (int i = 0; i < 1500; ++i) {
        const float a = RandomCoordinate(random, -100, 740);
        const float b = RandomCoordinate(random, -100, 740);
        const float at = RandomCoordinate(random, -20, 660);
        const Line horizontal{a, at, b, at};
        const Line vertical{at, a, at, b};
        // Nearly level: ends whose rounded y values are equal take the horizontal path.
        const Line nearlyLevel{a, at - 0.3f, b, at + 0.3f};
        for (const Line& l : {horizontal, vertical, nearlyLevel}) {
            ASSERT_EQ(Describe(Draw(l)), Describe(ReferenceLine(l))) << l << " (case " << i << ")";
        }
    }
}

TEST(DrawLine, RandomSlantedLinesFollowTheRule) {
    std::mt19937 random(7041979);
    for (int i = 0; i < 1500; ++i) {
        const Line l{RandomCoordinate(random, -200, 840), RandomCoordinate(random, -200, 680),
                     RandomCoordinate(random, -200, 840), RandomCoordinate(random, -200, 680)};
        ASSERT_EQ(Describe(Draw(l)), Describe(ReferenceLine(l))) << l << " (case " << i << ")";
    }
}

TEST(DrawLine, DrawsInTheCurrentColour) {
    for (int c = 0; c < display::kColourCount; ++c) {
        display::headless::Reset();
        display::EnterGraphicsMode();
        display::SetColour(c);
        display::DrawLine(5, 6, 25, 16);
        EXPECT_EQ(display::headless::PixelAt(5, 6), c);
        EXPECT_EQ(display::headless::PixelAt(25, 16), c);
        EXPECT_EQ(display::headless::PixelAt(15, 11), c);
    }
}

TEST(DrawLine, FarOffScreenWholeRowsAndColumns) {
    StartScreen();
    display::DrawLine(-1e9f, 17, 1e9f, 17);
    display::DrawLine(33, 1e9f, 33, -1e9f);
    PixelSet expected;
    for (int x = 0; x < display::kScreenWidth; ++x)
        expected.insert({x, 17});
    for (int y = 0; y < display::kScreenHeight; ++y)
        expected.insert({33, y});
    EXPECT_EQ(Describe(DrawnPixels()), Describe(expected));
}

} // namespace
