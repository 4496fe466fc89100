// main.cpp: hello in a window (linked with the window backend).
// The whole main: the run of RunHello, whose exit status is the program's.
#include <panelkit/display.h>
#include "hello.h"

int main() {
    return display::RunProgram("hello", RunHello);
}
