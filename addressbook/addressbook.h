// addressbook.h: the address book program, contacts kept in "abook.csv".
#pragma once

namespace addressbook {

int RunAddressBook(); // the whole program; returns its exit status

} // namespace addressbook
