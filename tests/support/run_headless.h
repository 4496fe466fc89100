// run_headless.h: running a program entry point headless with a key script.
// Scripts use the key script language of panelkit-replay (display/headless.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Resets the headless display, queues the keys of script (key script syntax), runs entry
// through display::RunProgram and returns its status (3 when the script was used up).
// Console echo to standard output is off during the run.
int RunHeadless(const std::function<int()>& entry, const std::string& script);

// The keys of a key script; fails the current test on a malformed script.
std::vector<std::string> Keys(const std::string& script);

} // namespace testsupport
