// main.cpp: hello in a window (linked with the window backend).
#include "display.h"
#include "hello.h"

int main() {
    return display::RunProgram("hello", RunHello);
}
