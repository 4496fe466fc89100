// run_headless.cpp: runs a program entry point headless with a key script.
// Console echo is turned off during the run, so a test's output stays readable.
#include "run_headless.h"

#include <gtest/gtest.h>

#include <panelkit/display.h>
#include <panelkit/headless.h>

namespace testsupport {

std::vector<std::string> Keys(const std::string& script) {
    std::vector<std::string> keys;
    std::string error;
    EXPECT_TRUE(display::headless::ParseKeyScript(script, keys, error)) << error;
    return keys;
}

int RunHeadless(const std::function<int()>& entry, const std::string& script) {
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    display::headless::QueueKeys(Keys(script));
    return display::RunProgram("test", entry);
}

} // namespace testsupport
