// or_fatal.h: the programs' bridge from a file operation's result to the display's fatal-error
// path. Kept out of fileio.h so that a library using the file unit needs no display.
#pragma once

#include <panelkit/display.h>
#include "fileio.h"

namespace fileio {

// Ends the program through the fatal-error path with the failure's message; nothing on success.
inline void OrFatal(const FileStatus& status) {
    if (!status.ok()) display::FatalError(status.error);
}

} // namespace fileio
