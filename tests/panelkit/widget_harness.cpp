// widget_harness.cpp: the widget tests' headless runs and pixel pictures.
#include "widget_harness.h"

#include <utility>

#include <panelkit/display.h>
#include <panelkit/panelkit.h>
#include "run_headless.h"

namespace widgettest {

using display::headless::PixelAt;

// Runs a widget call on a freshly reset headless display and compares the screen it leaves with
// expected colours. RunWidget turns a script into keys for RunWidgetWithKeys; PixelsAre must read
// the screen before another run resets it.
const std::string kUntouched = "untouched";

int RunWidgetWithKeys(const std::vector<std::string>& keys, std::function<void()> call) {
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    display::headless::QueueKeys(keys);
    // Still in place after the run if the call set no result.
    panelkit::WidgetResult = kUntouched;
    return display::RunProgram("widget", [&call] {
        call();
        // Reached only when call returns, so this 0 is the kLeft status.
        return 0;
    });
}

int RunWidget(const std::string& script, std::function<void()> call) {
    return RunWidgetWithKeys(testsupport::Keys(script), std::move(call));
}

::testing::AssertionResult PixelsAre(int x, int y, const std::vector<std::string>& rows) {
    std::string errors;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const char want = rows[r][c];
            if (want == '.') continue;
            // Letters must be upper case: 'E' gives 69 - 65 + 10 = 14, but 'e' would give 46.
            const int expected = want <= '9' ? want - '0' : want - 'A' + 10;
            const int px = x + static_cast<int>(c), py = y + static_cast<int>(r);
            const int actual = PixelAt(px, py);
            // Mismatches accumulate, so one failure lists every differing pixel.
            if (actual != expected)
                errors += " (" + std::to_string(px) + "," + std::to_string(py) + ") is " +
                          std::to_string(actual) + " not " + std::to_string(expected) + ";";
        }
    }
    if (errors.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixels differ:" << errors;
}

} // namespace widgettest
