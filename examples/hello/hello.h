// hello.h: a small program on the installed Panelkit toolkit: a name, a check box, a button.
#pragma once

int RunHello(); // the whole program; returns its exit status
