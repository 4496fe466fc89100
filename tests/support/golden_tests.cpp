// golden_tests.cpp: the golden comparison itself: a matching picture passes, and a mismatch
// fails naming the pixels, leaves <case>_actual.png and <case>_diff.png and gives the command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "golden.h"

namespace {

// support/golden/black_screen.png: the graphics screen just after EnterGraphicsMode.
constexpr const char* kBlackScreen = "support/golden/black_screen.png";

bool Regenerating() {
    const char* regenerate = std::getenv("PANELKIT_REGENERATE_GOLDENS");
    return regenerate && std::string(regenerate) == "1";
}

TEST(Golden, TheSamePicturePasses) {
    display::headless::Reset();
    display::EnterGraphicsMode();
    EXPECT_TRUE(testsupport::MatchesGolden(kBlackScreen));
}

TEST(Golden, AMismatchLeavesActualAndDiffInTheBuildTreeAndPrintsTheCommand) {
    // Regeneration would write the mismatching picture over the fixture.
    if (Regenerating()) GTEST_SKIP() << "this case's picture differs from its golden on purpose";
    namespace fs = std::filesystem;
    const fs::path out = fs::path(PANELKIT_TEST_BINARY_DIR) / "golden-output";
    const fs::path actual = out / "black_screen_actual.png", diff = out / "black_screen_diff.png";
    fs::remove(actual);
    fs::remove(diff);

    display::headless::Reset();
    display::EnterGraphicsMode();
    display::SetColour(14);
    display::DrawLine(10, 20, 12, 20);
    const ::testing::AssertionResult result = testsupport::MatchesGolden(kBlackScreen);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("3 pixels differ"), std::string::npos) << message;
    EXPECT_NE(message.find("first at (10, 20): expected 0, got 14"), std::string::npos) << message;
    EXPECT_NE(message.find("cmake --build " PANELKIT_BUILD_DIR " --target regenerate-goldens"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(actual.string()), std::string::npos) << message;
    EXPECT_NE(message.find(diff.string()), std::string::npos) << message;

    // The actual picture as it was drawn; the diff white where they differ, black elsewhere.
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(display::headless::ReadPng(actual.string(), pixels, width, height, error)) << error;
    EXPECT_TRUE(pixels == display::headless::Framebuffer());
    ASSERT_TRUE(display::headless::ReadPng(diff.string(), pixels, width, height, error)) << error;
    ASSERT_EQ(pixels.size(), std::size_t{display::kScreenWidth} * display::kScreenHeight);
    for (int y = 0; y < display::kScreenHeight; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x)
            ASSERT_EQ(pixels[static_cast<std::size_t>(y) * display::kScreenWidth + x],
                      y == 20 && x >= 10 && x <= 12 ? 15 : 0)
                << x << ", " << y;
    // The golden itself is untouched: a failing run never regenerates.
    display::headless::Reset();
    display::EnterGraphicsMode();
    EXPECT_TRUE(testsupport::MatchesGolden(kBlackScreen));
}

} // namespace
