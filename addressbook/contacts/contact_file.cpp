// contact_file.cpp: the contact list itself with the edits and deletions it holds unsaved, and
// the file's sharing state: the lock an address book holds for its whole run, the open file as
// one value, and the file's state as this program last saw it.
// (contact_reader.cpp reads the file, contact_writer.cpp writes it.)
#include "contacts/contact_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <utility>

#include "contacts/words.h"

namespace addressbook {

std::vector<ContactRecord> Contacts;
int ContactCount = 0;

namespace {

// The lock, and the state of the file as last read or written, each with the path it is for.
struct SharingState {
    std::string lockedPath;
    fileio::FileLock lock;
    bool madeEmpty = false; // the run made the file (LockContactFile(..., true))
    std::string notedPath;  // empty: nothing noted
    fileio::FileIdentity noted;
    bool tooRecent = false;      // the noted time could hide a rewrite: the bytes are compared
    std::uint64_t contentHash{}; // the noted bytes' hash, where tooRecent
    std::uint64_t generation = 0;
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

// A contact by name, as the list shows it: "Last, First", each trimmed (just the one of them
// that is not blank, when the other is).
std::string ContactName(const ContactRecord& record) {
    const std::string_view last = Trimmed(record.LastName.view());
    const std::string_view first = Trimmed(record.FirstName.view());
    if (last.empty() || first.empty()) return std::string(last) + std::string(first);
    return std::string(last) + ", " + std::string(first);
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

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the exclusive lock on the open file fd at once, or fails with the busy message while
// another holds it. A file system without locks (ENOLCK) cannot keep two programs apart; the
// file is still used, as it was before there were locks.
FileStatus LockDescriptor(int fd, const std::string& path) {
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0 && errno == EWOULDBLOCK) return Failure(ContactFileBusyMessage(path));
    if (result != 0 && errno != ENOLCK) return FailureForErrno(errno, path, true);
    return Success();
}

// A second descriptor of fd's open file, which keeps its lock after fd is closed.
fileio::Descriptor Duplicate(int fd) {
    return fileio::Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Opens path, making it when it is missing and create is set: made with O_EXCL (at the end of
// its symbolic links, under the file unit's sticky-directory rules, for its owner alone), so that
// of two programs making it at once one makes it and the other opens the one made.
fileio::Descriptor OpenOrCreate(const std::string& path, int flags, bool create) {
    constexpr int kOpen = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0;; ++attempt) {
        fileio::Descriptor fd(::open(path.c_str(), flags | kOpen));
        if (fd.valid() || errno != ENOENT || !create || attempt == 8) return fd;
        fileio::Descriptor made(
            fileio::OpenForWriting(path, O_RDWR | O_CREAT | O_EXCL | kOpen, kContactFileMode));
        if (made.valid() || errno != EEXIST) return made;
    }
}

} // namespace

FileStatus LockContactFile(fileio::LockWait wait, const std::string& path, bool createMissing) {
    UnlockContactFile();
    SharingState& state = Sharing();
    state.notedPath.clear(); // a new run starts from a read
    if (createMissing) {
        // Made locked: a program that opens it before the lock is taken is refused, or makes
        // this one be refused, exactly as on a file that was there.
        fileio::Descriptor made(fileio::OpenForWriting(
            path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, kContactFileMode));
        if (made.valid()) {
            FileStatus locked = LockDescriptor(made.get(), path);
            if (!locked.ok()) return locked;
            struct stat ours, named;
            if (::fstat(made.get(), &ours) == 0 && ::stat(path.c_str(), &named) == 0 &&
                SameFile(ours, named)) {
                state.lock.fd = std::move(made);
                state.lockedPath = path;
                state.madeEmpty = true;
                return Success();
            }
        } else if (errno != EEXIST) {
            return FailureForErrno(errno, path, false);
        }
    }
    FileStatus status = fileio::LockFile(path, wait, ContactFileBusyMessage(path), state.lock);
    if (!status.ok()) return status;
    state.lockedPath = path;
    fileio::RemoveLeftovers(fileio::FollowLinks(path));
    return Success();
}

void UnlockContactFile() {
    SharingState& state = Sharing();
    // A file this run made and left empty goes again, before its lock does.
    if (state.madeEmpty && state.lock.held()) {
        struct stat ours, named;
        if (::fstat(state.lock.fd.get(), &ours) == 0 && ours.st_size == 0 &&
            ::stat(state.lockedPath.c_str(), &named) == 0 && SameFile(ours, named))
            ::unlink(state.lockedPath.c_str());
    }
    state.madeEmpty = false;
    state.lock.fd.Reset();
    state.lockedPath.clear();
}

fileio::FileLock* HeldContactFileLock(const std::string& path) {
    SharingState& state = Sharing();
    return state.lock.held() && state.lockedPath == path ? &state.lock : nullptr;
}

FileStatus OpenContactFile(const std::string& path, ContactFileAccess access, ContactFile& file) {
    const bool writing = access != ContactFileAccess::Read;
    file.path = path;
    // A name that keeps leading to another file between the open and the lock is given up on.
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.lock = nullptr;
        file.ownLock.fd.Reset();
        file.fd =
            OpenOrCreate(path, writing ? O_RDWR : O_RDONLY, access == ContactFileAccess::Create);
        if (!file.fd.valid()) return FailureForErrno(errno, path, !writing);
        struct stat st;
        if (::fstat(file.fd.get(), &st) != 0) return FailureForErrno(errno, path, !writing);
        if (!S_ISREG(st.st_mode)) return Failure(kAccessError);

        fileio::FileLock* run = HeldContactFileLock(path);
        struct stat locked;
        if (run && ::fstat(run->fd.get(), &locked) == 0 && SameFile(locked, st)) {
            file.lock = run;
        } else if (run || writing) {
            // Another file has the name than the run's lock is on, or the write has no lock:
            // the file that has the name now is locked.
            FileStatus status = LockDescriptor(file.fd.get(), path);
            if (!status.ok()) return status;
            file.ownLock.fd = Duplicate(file.fd.get());
            if (!file.ownLock.held()) return FailureForErrno(errno, path, !writing);
            file.lock = &file.ownLock;
        }
        // A lock counts only on the file that has the name now.
        struct stat named;
        if (file.lock && (::stat(path.c_str(), &named) != 0 || !SameFile(named, st))) continue;
        if (run && file.lock == &file.ownLock) {
            // The run's lock moves to the new file; the old one is let go.
            run->fd = std::move(file.ownLock.fd);
            file.lock = run;
        }
        file.identity = fileio::IdentityOf(st);
        return Success();
    }
    return Failure(kAccessError);
}

namespace {

// How long ago the file's time is, in nanoseconds (below zero for a time ahead of the clock).
long long AgeNs(const fileio::FileIdentity& identity) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec - identity.modified.tv_sec) * 1000000000LL +
           (now.tv_nsec - identity.modified.tv_nsec);
}

} // namespace

bool TimestampTooRecent(const fileio::FileIdentity& identity) {
    const long granularityNs = identity.modified.tv_nsec == 0 ? 2000000000L : 100000000L;
    return AgeNs(identity) <= granularityNs;
}

bool WriteMayBeUnderway(const fileio::FileIdentity& identity) {
    return AgeNs(identity) <= 3000000000LL;
}

bool HashFileData(int fd, off_t size, std::uint64_t& hash) {
    ContentHasher hasher;
    std::string buffer(std::min<off_t>(size, static_cast<off_t>(kReadChunkSize)), '\0');
    for (off_t at = 0; at < size;) {
        const ssize_t got =
            ::pread(fd, buffer.data(), std::min<off_t>(size - at, buffer.size()), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        const char* stop =
            static_cast<const char*>(std::memchr(buffer.data(), kEndOfDataByte, got));
        hasher.Add(buffer.data(), stop ? stop - buffer.data() : got);
        if (stop) break;
        at += got;
    }
    hash = hasher.Value();
    return true;
}

namespace {

constexpr std::uint64_t kMultiplier = 0x9fb21c651e98df25u;

// One word into a lane: different words always leave different lanes (each step is
// invertible).
std::uint64_t Mixed(std::uint64_t lane, std::uint64_t word) {
    lane = (lane ^ word) * kMultiplier;
    return lane ^ (lane >> 29);
}

} // namespace

void ContentHasher::Add(const char* bytes, std::size_t size) {
    const char* p = bytes;
    const char* const end = p + size;
    // The word begun by the bytes before, a byte at a time.
    for (; p != end && count_ % 8 != 0; ++p, ++count_) {
        begun_ |= std::uint64_t{static_cast<unsigned char>(*p)} << (8 * (count_ % 8));
        if (count_ % 8 == 7) {
            std::uint64_t& lane = lanes_[(count_ / 8) % kLanes];
            lane = Mixed(lane, begun_);
            begun_ = 0;
        }
    }
    // Whole words, on a copy of the lanes (kept in registers), four side by side.
    std::uint64_t lanes[kLanes];
    std::copy(std::begin(lanes_), std::end(lanes_), lanes);
    const std::uint64_t firstWord = count_ / 8;
    std::uint64_t word = firstWord;
    for (; end - p >= 8 && word % kLanes != 0; p += 8, ++word)
        lanes[word % kLanes] = Mixed(lanes[word % kLanes], LittleEndianWord(p));
    for (; static_cast<std::size_t>(end - p) >= 8 * kLanes; p += 8 * kLanes, word += kLanes)
        for (std::size_t i = 0; i < kLanes; ++i)
            lanes[i] = Mixed(lanes[i], LittleEndianWord(p + 8 * i));
    for (; end - p >= 8; p += 8, ++word)
        lanes[word % kLanes] = Mixed(lanes[word % kLanes], LittleEndianWord(p));
    std::copy(std::begin(lanes), std::end(lanes), lanes_);
    count_ += 8 * (word - firstWord);
    // The rest begins a word.
    for (; p != end; ++p, ++count_)
        begun_ |= std::uint64_t{static_cast<unsigned char>(*p)} << (8 * (count_ % 8));
}

std::uint64_t ContentHasher::Value() const {
    std::uint64_t hash = kSeed;
    for (const std::uint64_t lane : lanes_)
        hash = Mixed(hash, lane);
    hash = Mixed(Mixed(hash, begun_), count_);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    return hash ^ (hash >> 33);
}

std::uint64_t ContactFileStateGeneration() {
    return Sharing().generation;
}

void NoteContactFileState(const ContactFile& file, const fileio::FileIdentity& identity,
                          std::uint64_t contentHash) {
    SharingState& state = Sharing();
    ++state.generation;
    state.notedPath = file.path;
    state.noted = identity;
    state.tooRecent = TimestampTooRecent(identity);
    state.contentHash = contentHash;
}

bool ChangedSinceNoted(const ContactFile& file) {
    SharingState& state = Sharing();
    if (state.notedPath != file.path) return false;
    fileio::FileIdentity now;
    if (!fileio::IdentityOfDescriptor(file.fd.get(), now) || now != state.noted) return true;
    if (!state.tooRecent) return false;
    // Same size and time as noted, but a time too recent to tell: the bytes decide.
    std::uint64_t hash = 0;
    if (!HashFileData(file.fd.get(), now.size, hash) || hash != state.contentHash) return true;
    state.tooRecent = TimestampTooRecent(now);
    return false;
}

bool ContactFileChanged(const std::string& path) {
    if (Sharing().notedPath != path) return false;
    ContactFile file;
    if (!OpenContactFile(path, ContactFileAccess::Read, file).ok()) return true;
    return ChangedSinceNoted(file);
}

} // namespace addressbook
