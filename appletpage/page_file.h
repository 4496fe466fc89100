// page_file.h: the applet page's bytes and the file they go to. The writer reports every
// failure as the system's message, which the program hands to the fatal-error path.
#pragma once

#include <string>
#include <string_view>

#include "fileio.h"

namespace appletpage {

// The five texts of the form as the user typed them (their fields' Tab already removed).
struct PageTexts {
    std::string classFile;
    std::string outputFile;
    std::string appletWidth;
    std::string appletHeight;
    std::string pageTitle;
};

// The nine-line page: CR LF after lines 1 to 8, nothing after line 9; the texts go in
// as they stand, nothing trimmed or escaped.
std::string ComposePage(const PageTexts& texts);

// Makes the file called name (relative to the current directory; code page 437 as typed, the
// file's name is its UTF-8 form) hold exactly bytes, through
// fileio::ReplaceFile: an existing page is replaced whole or left as it was, never emptied
// or cut off. The failures: "Bad file name or number" (an empty name), "Bad file name",
// "Path not found", "Permission denied", "Path/File access error" (also for a directory,
// pipe or device as the name) or "Disk full".
fileio::FileStatus WritePageFile(const std::string& name, std::string_view bytes);

} // namespace appletpage
