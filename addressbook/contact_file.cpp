// contact_file.cpp: the contact list itself, and the file's sharing state: the lock an
// address book holds for its whole run and the file's state as this program last saw it.
// (contact_reader.cpp reads the file, contact_writer.cpp writes it.)
#include "contact_file.h"

#include <sys/stat.h>

#include "contact_io.h"

namespace addressbook {

std::vector<ContactRecord> Contacts;
int ContactCount = 0;

namespace {

// The lock, and the state of the file as last read or written, each with the path it is for.
struct SharingState {
    std::string lockedPath;
    fileio::FileLock lock;
    std::string notedPath; // empty: nothing noted
    fileio::FileIdentity noted;
};

SharingState& Sharing() {
    static SharingState state;
    return state;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string ContactFileBusyMessage(const std::string& path) {
    return FileNameOf(path) + " is open in another address book";
}

std::string ContactFileChangedMessage(const std::string& path) {
    return FileNameOf(path) + " was changed by another program";
}

FileStatus LockContactFile(fileio::LockWait wait, const std::string& path) {
    UnlockContactFile();
    SharingState& state = Sharing();
    state.notedPath.clear(); // a new run starts from a read
    FileStatus status = fileio::LockFile(path, wait, ContactFileBusyMessage(path), state.lock);
    if (!status.ok()) return status;
    state.lockedPath = path;
    fileio::RemoveLeftovers(fileio::FollowLinks(path));
    return Success();
}

void UnlockContactFile() {
    SharingState& state = Sharing();
    state.lock.fd.Reset();
    state.lockedPath.clear();
}

fileio::FileLock* HeldContactFileLock(const std::string& path) {
    SharingState& state = Sharing();
    return state.lock.held() && state.lockedPath == path ? &state.lock : nullptr;
}

void NoteContactFileState(const std::string& path, const fileio::FileIdentity& identity) {
    Sharing().notedPath = path;
    Sharing().noted = identity;
}

void NoteContactFileState(const std::string& path, int fd) {
    fileio::FileIdentity identity;
    if (fileio::IdentityOfDescriptor(fd, identity)) NoteContactFileState(path, identity);
}

bool ChangedSinceNoted(const std::string& path, int fd) {
    const SharingState& state = Sharing();
    if (state.notedPath != path) return false;
    fileio::FileIdentity now;
    return !fileio::IdentityOfDescriptor(fd, now) || now != state.noted;
}

bool ContactFileChanged(const std::string& path) {
    const SharingState& state = Sharing();
    if (state.notedPath != path) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 || fileio::IdentityOf(st) != state.noted;
}

} // namespace addressbook
