// contact_file.cpp: the contact list itself with the edits it holds unsaved, and the file's
// sharing state: the lock an address book holds for its whole run and the file's state as this
// program last saw it.
// (contact_reader.cpp reads the file, contact_writer.cpp writes it.)
#include "contacts/contact_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "contacts/contact_io.h"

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

std::vector<HeldEdit>& Edits() {
    static std::vector<HeldEdit> edits;
    return edits;
}

// A contact by name, as the list shows it: "Last, First", each trimmed of its blanks (just
// the one of them that is not blank, when the other is).
std::string ContactName(const ContactRecord& record) {
    const auto trimmed = [](std::string_view field) {
        const std::size_t first = field.find_first_not_of(' ');
        if (first == std::string_view::npos) return std::string();
        return std::string(field.substr(first, field.find_last_not_of(' ') - first + 1));
    };
    const std::string last = trimmed(record.LastName.view());
    const std::string first = trimmed(record.FirstName.view());
    return last.empty() || first.empty() ? last + first : last + ", " + first;
}

} // namespace

// ---- Edits not yet saved -----------------------------------------------------------------------
void NoteContactEdit(std::size_t index, const ContactRecord& before, const ContactRecord& after) {
    std::vector<HeldEdit>& edits = Edits();
    const auto held = std::find_if(edits.begin(), edits.end(),
                                   [index](const HeldEdit& edit) { return edit.index == index; });
    if (held == edits.end()) {
        if (before != after) edits.push_back({index, before, after});
    } else if (held->asRead == after) {
        edits.erase(held);
    } else {
        held->edited = after;
    }
}

const std::vector<HeldEdit>& HeldContactEdits() {
    return Edits();
}

void ForgetContactEdits() {
    Edits().clear();
}

void ReapplyContactEdits(const std::string& path) {
    std::vector<HeldEdit>& edits = Edits();
    std::vector<HeldEdit> kept;
    for (const HeldEdit& edit : edits) {
        if (edit.index < Contacts.size() && Contacts[edit.index] == edit.asRead) {
            Contacts[edit.index] = edit.edited;
            kept.push_back(edit);
            continue;
        }
        const std::string there =
            edit.index < Contacts.size()
                ? "that record now reads \"" + ContactName(Contacts[edit.index]) + "\""
                : "the file no longer holds that record";
        std::fprintf(stderr,
                     "addressbook: %s; the unsaved edit of \"%s\" (contact %zu) could not be "
                     "kept: %s.\n",
                     ContactFileChangedMessage(path).c_str(), ContactName(edit.edited).c_str(),
                     edit.index + 1, there.c_str());
    }
    std::fflush(stderr);
    edits = std::move(kept);
}

// ---- Sharing the file ---------------------------------------------------------------------------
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
