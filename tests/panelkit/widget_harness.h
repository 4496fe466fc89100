// widget_harness.h: what the widget tests share: a widget call run headless with keys
// queued, and the screen compared with rows of colour digits.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <panelkit/headless.h>
#include <panelkit/panelkit.h>
#include "visible.h"

namespace widgettest {

constexpr int kLeft = 0; // status when the widget gave the keyboard back
constexpr int kStillWaiting = display::headless::kStatusKeysUsedUp;
extern const std::string kUntouched; // WidgetResult before every run

// Runs call with the given keys queued; kLeft when it returned, kStillWaiting when it
// polled after the keys ran out (it still holds the keyboard).
int RunWidgetWithKeys(const std::vector<std::string>& keys, std::function<void()> call);
int RunWidget(const std::string& script, std::function<void()> call);

// Compares the screen from (x, y) with rows of hexadecimal colour digits; '.' is not checked.
::testing::AssertionResult PixelsAre(int x, int y, const std::vector<std::string>& rows);

// The names the widget tests use unqualified (using namespace widgettest::names).
namespace names {
using display::headless::CurrentColour;
using display::headless::KeysLeft;
using display::headless::PixelAt;
using panelkit::WidgetResult;
using testsupport::Visible;
using widgettest::kLeft;
using widgettest::kStillWaiting;
using widgettest::kUntouched;
using widgettest::PixelsAre;
using widgettest::RunWidget;
using widgettest::RunWidgetWithKeys;
} // namespace names

} // namespace widgettest
