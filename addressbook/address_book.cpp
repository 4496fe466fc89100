// address_book.cpp: placeholder until the program is written.
#include "addressbook.h"

namespace addressbook {
int RunAddressBook() { return 0; }
} // namespace addressbook
