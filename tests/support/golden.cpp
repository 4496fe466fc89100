// golden.cpp: golden image comparison for the headless framebuffer: on a mismatch the actual
// picture and a difference picture in the build tree, and the command that regenerates.
#include "golden.h"

#include <cstdlib>
#include <filesystem>

#include <panelkit/headless.h>

namespace testsupport {

// Checks the display's framebuffer, one byte per pixel, against a PNG stored in the source tree.
// The environment is looked at first: when regenerating, the framebuffer overwrites the golden and
// nothing is compared. Otherwise the golden is read, its size checked, and the pixels compared in
// one pass that counts the differences and fills the difference picture together. Pictures of a
// failure go to golden-output in the build tree.
std::string TestSourcePath(const std::string& relativePath) {
    return std::string(PANELKIT_TEST_SOURCE_DIR) + "/" + relativePath;
}

::testing::AssertionResult MatchesGolden(const std::string& relativePath) {
    namespace fs = std::filesystem;
    using display::kScreenHeight;
    using display::kScreenWidth;
    const std::string goldenPath = TestSourcePath(relativePath);
    const std::vector<std::uint8_t> actual = display::headless::Framebuffer();
    std::string error;

    const char* regenerate = std::getenv("PANELKIT_REGENERATE_GOLDENS");
    // Only the exact value "1" regenerates; unset, empty, "0" and "true" all compare.
    if (regenerate && std::string(regenerate) == "1") {
        fs::create_directories(fs::path(goldenPath).parent_path());
        if (!display::headless::WritePng(goldenPath, actual, kScreenWidth, kScreenHeight, error))
            return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }

    std::vector<std::uint8_t> expected;
    int width = 0, height = 0;
    const std::string stem = fs::path(relativePath).stem().string();
    const std::string outDir = std::string(PANELKIT_TEST_BINARY_DIR) + "/golden-output";
    const std::string hint =
        "\n  regenerate (only for an intended change): cmake --build " PANELKIT_BUILD_DIR
        " --target regenerate-goldens";
    // Run only on failing paths, so a passing comparison writes no pictures. A failed PNG write
    // changes nothing in the result, which is a failure already.
    const auto writeActual = [&] {
        fs::create_directories(outDir);
        std::string ignored;
        display::headless::WritePng(outDir + "/" + stem + "_actual.png", actual, kScreenWidth,
                                    kScreenHeight, ignored);
        return outDir + "/" + stem + "_actual.png";
    };
    if (!display::headless::ReadPng(goldenPath, expected, width, height, error))
        return ::testing::AssertionFailure()
               << error << "; actual picture: " << writeActual() << hint;
    // The loop below reads expected at positions taken from actual, so a golden of another size
    // has to be turned away before it.
    if (width != kScreenWidth || height != kScreenHeight)
        return ::testing::AssertionFailure() << goldenPath << " is not 640x480" << hint;

    std::vector<std::uint8_t> diff(actual.size(), 0);
    int differing = 0, firstX = -1, firstY = -1;
    // Pixels lie row by row: with a width of 640, index 12810 is x = 12810 % 640 = 10, y = 12810 /
    // 640 = 20.
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        diff[i] = 15;
        if (differing++ == 0) {
            firstX = static_cast<int>(i % kScreenWidth);
            firstY = static_cast<int>(i / kScreenWidth);
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    // Must come before the difference picture is written, since writeActual is what creates
    // outDir.
    const std::string actualPath = writeActual();
    const std::string diffPath = outDir + "/" + stem + "_diff.png";
    display::headless::WritePng(diffPath, diff, kScreenWidth, kScreenHeight, error);
    const size_t first = static_cast<size_t>(firstY) * kScreenWidth + firstX;
    return ::testing::AssertionFailure()
           << differing << " pixels differ from " << goldenPath << ", first at (" << firstX << ", "
           << firstY << "): expected " << int(expected[first]) << ", got " << int(actual[first])
           << "\n  actual: " << actualPath << "\n  diff: " << diffPath << hint;
}

} // namespace testsupport
