// main.cpp: addressbook in a window.
#include "display.h"
#include "addressbook.h"

int main() { return display::RunProgram("addressbook", addressbook::RunAddressBook); }
