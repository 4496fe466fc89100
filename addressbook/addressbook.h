// addressbook.h: the address book program, contacts kept in "abook.csv": its one entry point,
// called by main.cpp in a window and by the tests and panelkit-replay headless.
#pragma once

namespace addressbook {

int RunAddressBook(); // the whole program; returns its exit status
void DrawIcon();      // its 64x64 icon at the screen's top left (panelkit-icons, at build time)

} // namespace addressbook
