// hello.h: a small program on the installed Panelkit toolkit: a name, a check box, a button.
// The entry point that main.cpp runs in a window and hello_test.cpp runs headless.
#pragma once

int RunHello(); // the whole program; returns its exit status
