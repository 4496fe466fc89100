// golden.h: comparing the headless framebuffer with a golden indexed PNG, the expected picture
// of one test case, named after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Compares the current framebuffer with tests/<relativePath> (for example
// "panelkit/golden/push_button.png"). On a mismatch writes <name>_actual.png and
// <name>_diff.png to the build tree and prints the command that regenerates. With the environment
// variable PANELKIT_REGENERATE_GOLDENS=1 (the regenerate-goldens target) it writes the
// golden instead and passes.
::testing::AssertionResult MatchesGolden(const std::string& relativePath);

// Absolute path of a file under tests/ in the source tree.
std::string TestSourcePath(const std::string& relativePath);

} // namespace testsupport
