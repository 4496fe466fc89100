// vdir_sync.h: the address book and a vdir (a folder of one vCard per contact, as khard
// reads it and vdirsyncer syncs it with a CardDAV server), kept in agreement both ways.
#pragma once

#include <string>

#include "exchange/vcard.h"

namespace addressbook {

enum class VdirDirection {
    Both,   // sync --vdir: every change on either side goes to the other
    ToDir,  // export --vdir: the book's changes go to DIR; DIR's wait for a sync or import
    ToBook, // import --vdir: DIR's changes go to the book; the book's wait
};

// Brings abook.csv (in the current directory) and the vdir DIR into agreement, or with
// direction one of them up to the other's changes; new cards are written as version. With
// dryRun, says what it would do and writes nothing. Messages on standard error; returns the
// exit status: 0 done, 1 failed.
int RunVdirSync(const std::string& dir, VdirDirection direction, VcardVersion version, bool dryRun);

// For tests: when set, called after each file a sync writes, renames or removes, with their
// number so far (a test may end the process there, as a kill would).
extern void (*SyncWriteHook)(int writes);

} // namespace addressbook
