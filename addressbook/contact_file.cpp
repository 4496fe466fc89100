// contact_file.cpp: the contact list itself and the file messages the reader and writer
// share (contact_reader.cpp reads the file, contact_writer.cpp writes it).
#include "contact_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "contact_io.h"

namespace addressbook {

std::vector<ContactRecord> Contacts;
int ContactCount = 0;

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

FileStatus FailureForErrno(int err, const std::string& path, bool reading) {
    switch (err) {
    case ENOENT:
        if (reading && IsDirectory(DirectoryOf(path))) return Failure(kFileNotFound);
        return Failure(kPathNotFound);
    case ENOTDIR:
        return Failure(kPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
        return Failure(kPermissionDenied);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Failure(kDiskFull);
    default:
        return Failure(kAccessError);
    }
}

} // namespace addressbook
