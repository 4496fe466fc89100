// vdir_sync.h: the address book and a vdir (a folder of one vCard per contact, as khard
// reads it and vdirsyncer syncs it with a CardDAV server).
#pragma once

#include <string>

#include "exchange/vcard.h"

namespace addressbook {

// export --vdir DIR: the book mirrored into DIR. Returns the exit status.
int RunVdirExport(const std::string& dir, VcardVersion version);
// import --vdir DIR: the cards of DIR the address book did not write, added to the book.
int RunVdirImport(const std::string& dir, bool dryRun);

} // namespace addressbook
