// page_file.h: the applet page's bytes and the file they go to. The writer reports every
// failure as the system's message, which the program hands to the fatal-error path.
#pragma once

#include <string>
#include <string_view>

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

// Creates or empties the file called name (relative to the current directory), writes
// bytes in full and closes it. Returns "" on success, else the message for the failure:
// "Bad file name or number", "Bad file name", "Path not found", "Permission denied",
// "Path/File access error" or "Disk full". No file is left open either way.
std::string WritePageFile(const std::string& name, std::string_view bytes);

// The message for an errno value from opening, writing or closing the page file.
std::string FileErrorMessage(int error);

} // namespace appletpage
