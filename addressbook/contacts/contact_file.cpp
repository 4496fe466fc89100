// contact_file.cpp: the contact list itself with the edits it holds unsaved, and the file's
// sharing state: the lock an address book holds for its whole run and the file's state as this
// program last saw it.
// (contact_reader.cpp reads the file, contact_writer.cpp writes it.)
#include "contacts/contact_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <functional>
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

std::vector<HeldDeletion>& Deletions() {
    static std::vector<HeldDeletion> deletions;
    return deletions;
}

// The indices in Contacts of records the file does not hold: edits kept over another program's
// removal of their records, which the next save writes again.
std::vector<std::size_t>& Restored() {
    static std::vector<std::size_t> restored;
    return restored;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// What the list holds on one record of the file as last read.
struct HeldChange {
    enum What : unsigned char { Kept, Edited, Deleted } what = Kept;
    std::size_t which = 0; // the held edit's index in Edits()
};

struct FileAsRead {
    std::vector<ContactRecord> records;
    std::vector<HeldChange> changes; // one for each record
    // For each restored record of the list: the index of the file's record before it, or
    // kNone when it comes first.
    std::vector<std::pair<std::size_t, std::size_t>> restoredAfter; // (file index, list index)
};

// The records of the file as last read, rebuilt from the list held: its edits undone, its
// deletions put back at their places, its restored records left out.
FileAsRead RebuildFileAsRead(const std::vector<ContactRecord>& held,
                             const std::vector<HeldEdit>& edits,
                             const std::vector<HeldDeletion>& deletions,
                             const std::vector<std::size_t>& restored) {
    FileAsRead base;
    base.records.reserve(held.size() + deletions.size());
    base.changes.reserve(held.size() + deletions.size());
    std::vector<std::size_t> fileIndexOfHeld(held.size(), kNone);
    std::vector<bool> isRestored(held.size(), false);
    for (const std::size_t i : restored)
        if (i < held.size()) isRestored[i] = true;
    auto deletion = deletions.begin();
    for (std::size_t i = 0;; ++i) {
        while (deletion != deletions.end() &&
               (deletion->fileIndex <= base.records.size() || i == held.size())) {
            base.records.push_back(deletion->asRead);
            base.changes.push_back({HeldChange::Deleted, 0});
            ++deletion;
        }
        if (i == held.size()) break;
        if (isRestored[i]) {
            base.restoredAfter.emplace_back(base.records.empty() ? kNone : base.records.size() - 1,
                                            i);
            continue;
        }
        fileIndexOfHeld[i] = base.records.size();
        base.records.push_back(held[i]);
        base.changes.push_back({});
    }
    for (std::size_t e = 0; e < edits.size(); ++e) {
        if (edits[e].index >= held.size() || fileIndexOfHeld[edits[e].index] == kNone) continue;
        const std::size_t at = fileIndexOfHeld[edits[e].index];
        base.records[at] = edits[e].asRead;
        base.changes[at] = {HeldChange::Edited, e};
    }
    return base;
}

std::size_t HashOf(const ContactRecord& record) {
    std::size_t hash = 0;
    ForEachFieldInFileOrder(record, [&hash](const auto& field) {
        hash = hash * 1000003u ^ std::hash<std::string_view>{}(field.view());
        return true;
    });
    return hash;
}

// For each record of before, the index of the same record in after, or kNone: the records
// both share, in order. The common start and end are matched first; between them each record
// of before goes to the first equal record of after past the last one matched.
std::vector<std::size_t> MatchRecords(const std::vector<ContactRecord>& before,
                                      const std::vector<ContactRecord>& after) {
    std::vector<std::size_t> match(before.size(), kNone);
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        match[head] = head;
        ++head;
    }
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        match[before.size() - 1 - tail] = after.size() - 1 - tail;
        ++tail;
    }
    std::vector<std::pair<std::size_t, std::size_t>> byHash; // (hash, index in after)
    byHash.reserve(after.size() - tail - head);
    for (std::size_t j = head; j < after.size() - tail; ++j)
        byHash.emplace_back(HashOf(after[j]), j);
    std::sort(byHash.begin(), byHash.end());
    std::size_t next = head;
    for (std::size_t i = head; i < before.size() - tail; ++i) {
        const std::size_t hash = HashOf(before[i]);
        for (auto it = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(hash, next));
             it != byHash.end() && it->first == hash; ++it) {
            if (after[it->second] == before[i]) {
                match[i] = it->second;
                next = it->second + 1;
                break;
            }
        }
    }
    return match;
}

} // namespace

// ---- Edits and deletions not yet saved ----------------------------------------------------------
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

void DeleteHeldContact(std::size_t index) {
    assert(index < Contacts.size());
    ContactRecord asRead = Contacts[index];
    std::vector<HeldEdit>& edits = Edits();
    for (auto edit = edits.begin(); edit != edits.end();) {
        if (edit->index == index) {
            asRead = edit->asRead;
            edit = edits.erase(edit);
            continue;
        }
        if (edit->index > index) --edit->index;
        ++edit;
    }
    // A restored record is not in the file: it just goes.
    std::vector<std::size_t>& restored = Restored();
    const std::size_t wasRestored = restored.size();
    restored.erase(std::remove(restored.begin(), restored.end(), index), restored.end());
    for (std::size_t& i : restored)
        if (i > index) --i;
    if (restored.size() == wasRestored) {
        // Its place in the file: its index less the restored records before it, plus one for
        // each deletion held before it.
        std::size_t fileIndex =
            index -
            static_cast<std::size_t>(std::count_if(restored.begin(), restored.end(),
                                                   [index](std::size_t i) { return i < index; }));
        std::vector<HeldDeletion>& deletions = Deletions();
        auto at = deletions.begin();
        for (; at != deletions.end() && at->fileIndex <= fileIndex; ++at)
            ++fileIndex;
        deletions.insert(at, {fileIndex, asRead});
    }
    Contacts.erase(Contacts.begin() + static_cast<std::ptrdiff_t>(index));
    ContactCount = static_cast<int>(Contacts.size());
}

const std::vector<HeldEdit>& HeldContactEdits() {
    return Edits();
}

const std::vector<HeldDeletion>& HeldContactDeletions() {
    return Deletions();
}

bool ContactsHeldUnsaved() {
    return !Edits().empty() || !Deletions().empty() || !Restored().empty();
}

void ForgetContactEdits() {
    Edits().clear();
    Deletions().clear();
    Restored().clear();
}

void ReapplyContactEdits(const std::vector<ContactRecord>& held, const std::string& path) {
    std::vector<HeldEdit>& edits = Edits();
    std::vector<HeldDeletion>& deletions = Deletions();
    std::vector<std::size_t>& restored = Restored();
    if (edits.empty() && deletions.empty() && restored.empty()) {
        ContactCount = static_cast<int>(Contacts.size());
        return;
    }
    const std::vector<ContactRecord>& now = Contacts;
    const FileAsRead base = RebuildFileAsRead(held, edits, deletions, restored);
    const std::vector<std::size_t> match = MatchRecords(base.records, now);

    std::vector<ContactRecord> merged;
    merged.reserve(now.size() + restored.size());
    std::vector<HeldEdit> keptEdits;
    std::vector<HeldDeletion> keptDeletions;
    std::vector<std::size_t> keptRestored;
    const std::string changed = ContactFileChangedMessage(path);
    auto restoredAfter = base.restoredAfter.begin();
    const auto emitRestoredAfter = [&](std::size_t fileIndex) {
        for (; restoredAfter != base.restoredAfter.end() && restoredAfter->first == fileIndex;
             ++restoredAfter) {
            keptRestored.push_back(merged.size());
            merged.push_back(held[restoredAfter->second]);
        }
    };
    // What becomes of record i of the file as read, which the file now holds as now[j] (the
    // same record, or the other program's version of it), or no longer holds (j == kNone).
    const auto outcome = [&](std::size_t i, std::size_t j) {
        const HeldChange& change = base.changes[i];
        const bool same = j != kNone && now[j] == base.records[i];
        std::string there;
        if (!same)
            there = j != kNone ? "over its change of that record, which read \"" +
                                     ContactName(now[j]) + "\""
                               : "although it had removed that record";
        switch (change.what) {
        case HeldChange::Kept:
            if (j != kNone) merged.push_back(now[j]);
            break;
        case HeldChange::Edited: {
            const HeldEdit& edit = edits[change.which];
            if (j == kNone)
                keptRestored.push_back(merged.size());
            else if (now[j] != edit.edited)
                keptEdits.push_back({merged.size(), now[j], edit.edited});
            merged.push_back(edit.edited);
            if (!same)
                std::fprintf(stderr,
                             "addressbook: %s; the unsaved edit of \"%s\" (contact %zu) "
                             "was kept %s.\n",
                             changed.c_str(), ContactName(edit.edited).c_str(), edit.index + 1,
                             there.c_str());
            break;
        }
        case HeldChange::Deleted:
            if (j == kNone) break; // removed there as well
            keptDeletions.push_back({j, now[j]});
            if (!same)
                std::fprintf(stderr,
                             "addressbook: %s; the unsaved deletion of \"%s\" (contact "
                             "%zu) was kept %s.\n",
                             changed.c_str(), ContactName(base.records[i]).c_str(), i + 1,
                             there.c_str());
            break;
        }
        emitRestoredAfter(i);
    };

    // Between two records both hold, the records of the file as read that the file no longer
    // holds are paired in order with the records it now holds there instead: the other
    // program's versions of them; the rest were removed, or added by it.
    emitRestoredAfter(kNone);
    std::size_t i = 0, j = 0;
    for (;;) {
        std::size_t gapEnd = i;
        while (gapEnd < match.size() && match[gapEnd] == kNone)
            ++gapEnd;
        const std::size_t nowEnd = gapEnd < match.size() ? match[gapEnd] : now.size();
        for (std::size_t k = 0; i + k < gapEnd || j + k < nowEnd; ++k) {
            if (i + k < gapEnd)
                outcome(i + k, j + k < nowEnd ? j + k : kNone);
            else
                merged.push_back(now[j + k]);
        }
        if (gapEnd == match.size()) break;
        outcome(gapEnd, nowEnd);
        i = gapEnd + 1;
        j = nowEnd + 1;
    }
    std::fflush(stderr);
    Contacts = std::move(merged);
    ContactCount = static_cast<int>(Contacts.size());
    edits = std::move(keptEdits);
    deletions = std::move(keptDeletions);
    restored = std::move(keptRestored);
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
