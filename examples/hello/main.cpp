// main.cpp: hello in a window (linked with the window backend).
#include <panelkit/display.h>
#include "hello.h"

int main() {
    return display::RunProgram("hello", RunHello);
}
