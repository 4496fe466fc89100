// page_file.cpp: composing the nine-line HTML page and writing it to the file the user named
// through the shared file-writing unit.
#include "page_file.h"

#include "code_page_437.h"

namespace appletpage {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

} // namespace

std::string ComposePage(const PageTexts& texts) {
    std::string page;
    const auto line = [&page](std::string_view text) {
        page += text;
        page += kLineEnd;
    };
    line("<HTML>");
    line("<HEAD>");
    line("<TITLE>" + texts.pageTitle + "</TITLE>");
    line("</HEAD>");
    line("<BODY>");
    line("<APPLET CODE=\"" + texts.classFile + "\" WIDTH=" + texts.appletWidth +
         " HEIGHT=" + texts.appletHeight + ">");
    line("</APPLET>");
    line("</BODY>");
    page += "</HTML>"; // the last line has no line end
    return page;
}

fileio::FileStatus WritePageFile(const std::string& name, std::string_view bytes) {
    if (name.empty()) return fileio::Failure(fileio::kBadFileNameOrNumber);
    // The platform's names end at the first NUL byte: a name holding one cannot be opened
    // as typed.
    if (name.find('\0') != std::string::npos) return fileio::Failure(fileio::kBadFileName);
    // The name is typed in code page 437; the file system's names are UTF-8 ("zo\x89.html"
    // becomes "zoë.html", not a name with an invalid byte). The page's bytes stay as typed.
    return fileio::ReplaceFile(display::Utf8FromCp437(name), bytes);
}

} // namespace appletpage
