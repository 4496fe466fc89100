// page_file.cpp: composing the nine-line HTML page and writing it to the file the user named,
// with every failure of the file system turned into one of the system's messages.
#include "page_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace appletpage {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Closes fd and returns the errno of a failed close, 0 when it closed cleanly.
int CloseFile(int fd) {
    // A close interrupted by a signal has released the descriptor on Linux: no retry.
    if (close(fd) == 0) return 0;
    return errno == EINTR ? 0 : errno;
}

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

std::string FileErrorMessage(int error) {
    switch (error) {
    case ENAMETOOLONG:
        return "Bad file name";
    case ENOENT:
    case ENOTDIR:
        return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
        return "Permission denied";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    default: // EISDIR, ELOOP, ETXTBSY, EIO and the rest
        return "Path/File access error";
    }
}

std::string WritePageFile(const std::string& name, std::string_view bytes) {
    if (name.empty()) return "Bad file name or number";
    // The platform's names end at the first NUL byte: a name holding one cannot be opened
    // as typed.
    if (name.find('\0') != std::string::npos) return "Bad file name";

    int fd;
    do {
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FileErrorMessage(errno);

    // write may take only part of the bytes (a file size limit, a nearly full disk);
    // keep going until all are written or the system refuses.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Nothing taken without an error is a full device as well.
            const int error = n < 0 ? errno : ENOSPC;
            CloseFile(fd);
            return FileErrorMessage(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a full disk or quota only at close.
    if (const int error = CloseFile(fd); error != 0) return FileErrorMessage(error);
    return "";
}

} // namespace appletpage
