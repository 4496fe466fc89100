// hello_test.cpp: hello run headless with typed keys: what it prints, and its picture.
// hello-test [SCREENSHOT.png]   exits 0 when hello printed what was typed.
#include <iostream>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include "hello.h"

namespace {

// Runs hello on the keys of a script; returns its status and what it printed.
int Run(const std::string& script, std::vector<std::string>& printed) {
    std::vector<std::string> keys;
    std::string error;
    if (!display::headless::ParseKeyScript(script, keys, error)) {
        std::cerr << error << "\n";
        return -1;
    }
    display::headless::Reset();
    display::headless::SetConsoleEcho(false);
    display::headless::QueueKeys(keys);
    const int status = display::RunProgram("hello", RunHello);
    printed = display::headless::ConsoleLines();
    return status;
}

bool Expect(const std::string& script, int status, const std::vector<std::string>& printed) {
    std::vector<std::string> got;
    const int gotStatus = Run(script, got);
    if (gotStatus == status && got == printed) return true;
    std::cerr << "keys " << script << ": status " << gotStatus << ", printed";
    for (const std::string& line : got)
        std::cerr << " [" << line << "]";
    std::cerr << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    bool ok = true;
    // Type a name, pass the check box, press the button.
    ok &= Expect("Ada{Tab}{Tab}{Enter}", 0, {"Hello, Ada!"});
    // Tick the check box on the way: the greeting is shouted.
    ok &= Expect("Ada{Tab}{Space}{Tab}{Space}", 0, {"HELLO, ADA!"});
    // Tab past the button goes round again, and the field keeps its text for more typing.
    ok &= Expect("Ad{Tab}{Tab}{Tab}a{Tab}{Tab}{Enter}", 0, {"Hello, Ada!"});
    // Keys used up while the program waits: the headless run stops with status 3.
    ok &= Expect("Ada", display::headless::kStatusKeysUsedUp, {});

    if (argc > 1) { // the picture just before the button is pressed
        std::vector<std::string> printed;
        Run("Ada{Tab}{Space}{Tab}", printed);
        std::string error;
        if (!display::headless::WriteScreenshot(argv[1], error)) {
            std::cerr << error << "\n";
            ok = false;
        }
    }
    std::cout << (ok ? "hello-test: passed\n" : "hello-test: FAILED\n");
    return ok ? 0 : 1;
}
