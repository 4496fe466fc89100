// vdir_sync.cpp: the two-way sync of the book with a vdir, and its one-way halves.
//
// Sections: files in DIR; the sync state; the cards of DIR; matching the book to the state;
// deciding; writing; the command.
//
// DIR/.addressbook-sync remembers, per card file, the contact as last synced (its nine
// fields), in the book's order, and what the card file was then (the hash of its bytes, its
// size, modification time and inode: a card whose file still looks the same is not read).
// A run that changes anything first writes the state it is heading for, marked "pending",
// each entry holding both the record before the run (base) and the one after (target); then
// it writes the cards, then abook.csv, then the state again, clean. A run that finds a
// pending state counts either record as unchanged on either side, so whatever of the writes
// happened before a kill or a full disk, the next run finishes the same decisions: nothing is
// taken twice, left behind or brought back.
#include "exchange/vdir_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contacts/contact_file.h"
#include "contacts/contact_writer.h"
#include "contacts/words.h"
#include "exchange/card_update.h"
#include "exchange/input.h"
#include "exchange/mapping.h"
#include "exchange/originals.h"
#include "exchange/vcard.h"
#include "fileio.h"

namespace addressbook {

void (*SyncWriteHook)(int writes) = nullptr;

namespace {

constexpr const char* kStateName = ".addressbook-sync";
constexpr const char* kStateHeader = "addressbook sync 1";
// What export --vdir kept before the sync state: per file, "KEY<Tab>FILE<Tab>UID<Tab>HASH".
constexpr const char* kOldManifestName = ".addressbook-vdir";
constexpr const char* kOldManifestHeader = "addressbook vdir 1";
// A state larger than this is not read (a million contacts take about 300 MB).
constexpr off_t kMaxStateBytes = off_t{1} << 30;

int Fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "addressbook %s: %s\n", command, message.c_str());
    return 1;
}

std::string HashOf(std::string_view bytes) {
    return HashHex(HashBytes(bytes));
}

std::uint64_t RecordHash(const ContactRecord& r) {
    return HashBytes(std::string_view(reinterpret_cast<const char*>(&r), sizeof r)).low;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A name in DIR: its contact's name, or the file's.
std::string Shown(const ContactRecord& record, const std::string& file) {
    const std::string name = FullName(record);
    return name.empty() ? file : name + " (" + file + ")";
}

// ---- Files in DIR ---------------------------------------------------------------------------
// What tells one state of a card file from another.
struct Stamp {
    long long size = -1; // -1: not known
    long long seconds = 0, nanoseconds = 0;
    unsigned long long inode = 0;
    bool operator==(const Stamp& o) const {
        return size == o.size && seconds == o.seconds && nanoseconds == o.nanoseconds &&
               inode == o.inode;
    }
};

Stamp StampOf(const struct stat& st) {
    return Stamp{static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                 static_cast<long long>(st.st_mtim.tv_nsec),
                 static_cast<unsigned long long>(st.st_ino)};
}

struct Folder {
    std::string path;
    fileio::Descriptor fd;
    int writes = 0;

    std::string PathOf(const std::string& name) const { return path + "/" + name; }
    void Wrote() {
        ++writes;
        if (SyncWriteHook) SyncWriteHook(writes);
    }
};

// Reads the regular file name in DIR, never through a symbolic link. False with error.
bool ReadEntry(const Folder& dir, const std::string& name, off_t limit, std::string& data,
               Stamp& stamp, std::string& error) {
    struct stat st;
    if (!ReadRegularFileAt(dir.fd.get(), name, dir.PathOf(name), limit, data, st, error))
        return false;
    stamp = StampOf(st);
    return true;
}

std::string RandomLetters(std::size_t count) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32] = {};
    if (::getrandom(bytes, sizeof bytes, 0) < 0) {
        // Unpredictable enough for a new file's name, which O_EXCL guards anyway.
        const auto seed = static_cast<unsigned long long>(::getpid()) ^
                          static_cast<unsigned long long>(::time(nullptr)) * 2654435761ULL;
        for (std::size_t k = 0; k < sizeof bytes; ++k)
            bytes[k] = static_cast<unsigned char>(seed >> (k % 8 * 8));
    }
    std::string out;
    for (std::size_t k = 0; k < count && k < sizeof bytes; ++k)
        out.push_back(kLetters[bytes[k] % 36]);
    return out;
}

// A random UUID (version 4), which a new card keeps for good.
std::string NewUuid() {
    unsigned char b[16] = {};
    if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        const std::string letters = RandomLetters(16);
        std::memcpy(b, letters.data(), sizeof b);
        const Hash128 h = HashBytes(std::string(reinterpret_cast<char*>(b), sizeof b) +
                                    std::to_string(::getpid()) + std::to_string(::time(nullptr)));
        for (int k = 0; k < 8; ++k) {
            b[k] = static_cast<unsigned char>(h.high >> (8 * k));
            b[8 + k] = static_cast<unsigned char>(h.low >> (8 * k));
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) out.push_back('-');
        out.push_back(kHex[b[k] >> 4]);
        out.push_back(kHex[b[k] & 15]);
    }
    return out;
}

// Makes name in DIR hold bytes: a new file (mode 0600, or mode when the old one had another)
// written, flushed when durable, and renamed over the name, which replaces a symbolic link
// there rather than writing through it. stamp is the new file's.
bool WriteEntry(Folder& dir, const std::string& name, std::string_view bytes, mode_t mode,
                bool durable, Stamp& stamp, std::string& error) {
    const std::string temp =
        fileio::NewFilePrefix(name) + std::to_string(::getpid()) + "-" + RandomLetters(12);
    fileio::Descriptor fd(::openat(dir.fd.get(), temp.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    auto failed = [&](int err) {
        error = fileio::FailureForErrno(err, dir.PathOf(name), fileio::Access::Write).error;
        ::unlinkat(dir.fd.get(), temp.c_str(), 0);
        return false;
    };
    if (!fd.valid()) {
        error = fileio::FailureForErrno(errno, dir.PathOf(name), fileio::Access::Write).error;
        return false;
    }
    if (const int err = fileio::WriteAll(fd.get(), bytes.data(), bytes.size())) return failed(err);
    if ((mode & 07777) != 0600 && ::fchmod(fd.get(), mode & 07777) != 0) return failed(errno);
    if (durable && ::fsync(fd.get()) != 0) return failed(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    stamp = StampOf(st);
    if (const int err = fd.Close()) return failed(err);
    if (::renameat(dir.fd.get(), temp.c_str(), dir.fd.get(), name.c_str()) != 0)
        return failed(errno);
    if (durable) ::fsync(dir.fd.get());
    dir.Wrote();
    return true;
}

bool RemoveEntry(Folder& dir, const std::string& name, std::string& error) {
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        error = fileio::FailureForErrno(errno, dir.PathOf(name), fileio::Access::Write).error;
        return false;
    }
    dir.Wrote();
    return true;
}

// True for the new file of a write that never finished: NAME.new-PID-LETTERS, NAME a card's
// or the state's.
bool IsLeftover(std::string_view name) {
    const std::size_t mark = name.rfind(".new-");
    if (mark == std::string_view::npos) return false;
    const std::string_view target = name.substr(0, mark), tail = name.substr(mark + 5);
    if (!EndsWith(target, ".vcf") && target != kStateName && target != kOldManifestName)
        return false;
    const std::size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return false;
    for (std::size_t k = 0; k < tail.size(); ++k)
        if (k != dash && !std::isalnum(static_cast<unsigned char>(tail[k]))) return false;
    return tail.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos;
}

// The cards of DIR (NAME.vcf, not hidden), with the leftovers of killed runs removed once:
// every writer of DIR holds its lock, so none of them is still writing.
bool ListFolder(Folder& dir, bool sweep, std::vector<std::string>& cards, std::string& error) {
    const int copy = ::dup(dir.fd.get());
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        if (copy >= 0) ::close(copy);
        error = fileio::FailureForErrno(errno, dir.path, fileio::Access::Read).error;
        return false;
    }
    ::rewinddir(listing);
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name.empty() || name[0] == '.') {
            if (sweep && IsLeftover(name)) leftovers.emplace_back(name);
            continue;
        }
        if (EndsWith(name, ".vcf"))
            cards.emplace_back(name);
        else if (sweep && IsLeftover(name))
            leftovers.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : leftovers)
        ::unlinkat(dir.fd.get(), name.c_str(), 0);
    std::sort(cards.begin(), cards.end());
    return true;
}

// ---- The sync state -------------------------------------------------------------------------
struct Entry {
    std::string file; // NAME.vcf in DIR
    std::string hash; // of the card's bytes when last written or read; empty when not known
    Stamp stamp;      // of the card file then
    bool hasBase = false, hasTarget = false;
    ContactRecord base, target; // see the head of this file
    bool pending = false;       // written before its run's writes: either record may be there
    // A pending entry without a base: new on one side, its contact on its way to the other.
    // Which side it came from tells a contact deleted there after a stopped run from one not
    // yet taken across (neither set: a state of an older run, which did not say).
    bool intoDir = false, intoBook = false;
    bool fresh = false; // decided in this run (not kept from the state as it was)

    // The record as synced: the target, or for an entry on its way out its base.
    const ContactRecord& Synced() const { return hasTarget ? target : base; }
    bool Holds(const ContactRecord& r) const {
        return (hasTarget && target == r) || (hasBase && base == r);
    }
};

struct State {
    std::vector<Entry> entries;
    Hash128 read; // of the file's bytes as read
};

void AppendField(std::string& out, std::string_view field) {
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    for (const char c : field) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
}

void AppendRecord(std::string& out, const ContactRecord& r, bool present) {
    for (int f = 0; f < 9; ++f) {
        out.push_back('\t');
        if (present) AppendField(out, FieldText(r, static_cast<ContactField>(f)));
    }
}

std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\' || k + 1 == text.size()) {
            out.push_back(text[k]);
            continue;
        }
        const char e = text[++k];
        out.push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    }
    return out;
}

// The state file's bytes; asClean, those of the state after the run: the entries decided in
// it with their one record, those on their way out gone.
std::string StateBytes(const State& state, bool asClean) {
    bool pending = false;
    for (const Entry& e : state.entries)
        pending = pending || (e.pending && !(asClean && e.fresh));
    std::string out = std::string(kStateHeader) + "\n" + (pending ? "pending" : "clean") + "\n";
    out.reserve(state.entries.size() * 200 + out.size());
    Entry cleaned;
    for (const Entry& entry : state.entries) {
        if (asClean && entry.fresh && !entry.hasTarget) continue;
        const bool clean = asClean && entry.fresh && (entry.hasBase || entry.pending);
        if (clean) {
            cleaned = entry;
            cleaned.hasBase = cleaned.pending = cleaned.intoDir = cleaned.intoBook = false;
        }
        const Entry& e = clean ? cleaned : entry;
        AppendField(out, e.file); // escaped: a peer's file name may hold a tab or a line feed
        out += '\t';
        out += e.hash;
        for (const long long v : {e.stamp.size, e.stamp.seconds, e.stamp.nanoseconds,
                                  static_cast<long long>(e.stamp.inode)}) {
            out += '\t';
            out += std::to_string(v);
        }
        out += '\t';
        out += e.hasBase ? 'b' : '-';
        out += e.hasTarget ? 't' : '-';
        out += e.pending ? 'p' : '-';
        if (e.intoDir || e.intoBook) out += e.intoDir ? 'd' : 'a';
        AppendRecord(out, e.target, e.hasTarget);
        AppendRecord(out, e.base, e.hasBase);
        out += '\n';
    }
    return out;
}

bool ValidCardName(std::string_view name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
           EndsWith(name, ".vcf");
}

// Reads DIR's state. A line that does not read is skipped with a note (its card then counts
// as new, and is matched to an equal contact). False with error for a state that may not be
// read at all.
bool ReadState(const Folder& dir, State& state, bool& found, std::vector<std::string>& notes,
               std::string& error) {
    std::string data;
    Stamp ignored;
    found = false;
    struct stat st;
    if (::fstatat(dir.fd.get(), kStateName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = dir.PathOf(kStateName) + ": " +
                fileio::FailureForErrno(errno, dir.PathOf(kStateName), fileio::Access::Read).error;
        return false;
    }
    if (!ReadEntry(dir, kStateName, kMaxStateBytes, data, ignored, error)) {
        error = dir.PathOf(kStateName) + ": " + error;
        return false;
    }
    found = true;
    state.read = HashBytes(data);
    // An entry a line, after the two of the head: room for them at once.
    const std::size_t lines = CountOf(data, '\n');
    state.entries.reserve(lines > 2 ? lines - 2 : 0);
    std::size_t pos = 0;
    int lineNo = 0;
    std::vector<std::string_view> parts;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        const std::string_view line(data.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (lineNo == 1) {
            if (line != kStateHeader) {
                error = dir.PathOf(kStateName) + ": not a sync state of this address book";
                return false;
            }
            continue;
        }
        if (lineNo == 2) continue; // "pending" or "clean", for whoever looks

        parts.clear();
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos;
             start = tab + 1)
            parts.push_back(line.substr(start, tab - start));
        parts.push_back(line.substr(start));
        Entry e;
        e.file = parts.size() == 25 ? Unescaped(parts[0]) : std::string();
        bool ok = parts.size() == 25 && ValidCardName(e.file) &&
                  (parts[6].size() == 3 || parts[6].size() == 4);
        if (ok) {
            e.hash = std::string(parts[1]);
            long long values[4] = {};
            for (std::size_t k = 0; k < 4 && ok; ++k) {
                char* stop = nullptr;
                const std::string text(parts[2 + k]);
                values[k] = std::strtoll(text.c_str(), &stop, 10);
                ok = !text.empty() && *stop == '\0';
            }
            e.stamp =
                Stamp{values[0], values[1], values[2], static_cast<unsigned long long>(values[3])};
            e.hasBase = parts[6][0] == 'b';
            e.hasTarget = parts[6][1] == 't';
            e.pending = parts[6][2] == 'p';
            e.intoDir = parts[6].size() == 4 && parts[6][3] == 'd';
            e.intoBook = parts[6].size() == 4 && parts[6][3] == 'a';
            ok = ok && (e.hasBase || e.hasTarget) && (e.pending || !e.hasBase);
            for (std::size_t f = 0; f < 9 && ok; ++f) {
                SetField(e.target, static_cast<ContactField>(f), Unescaped(parts[7 + f]));
                SetField(e.base, static_cast<ContactField>(f), Unescaped(parts[16 + f]));
            }
        }
        if (!ok) {
            notes.push_back(std::string(kStateName) + ": line " + std::to_string(lineNo) +
                            " does not read; skipped");
            continue;
        }
        state.entries.push_back(std::move(e));
    }
    return true;
}

// The state a vdir written by export --vdir before the sync state gives: every card it wrote
// and nobody changed since, as synced, in the book's order as it wrote them. A card changed
// or deleted since (a phone's edit, through the server) was written for the contact its KEY
// names (the UID export made from the contact's fields): while the book still holds that
// contact as it was, it is what was synced, and the card's change or deletion reaches it.
void StateFromOldManifest(const Folder& dir, const std::vector<ContactRecord>& book, State& state) {
    std::string data, error, card;
    Stamp stamp;
    if (!ReadEntry(dir, kOldManifestName, kMaxStateBytes, data, stamp, error)) return;
    std::unordered_map<std::string, std::size_t> byKey;
    {
        const std::vector<std::string> keys = ContactUids(book);
        byKey.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            byKey.emplace(keys[i], i);
    }
    std::size_t pos = 0;
    bool first = true;
    std::unordered_set<std::string> seen;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            if (line != kOldManifestHeader) return;
            continue;
        }
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            parts.push_back(line.substr(start, tab - start));
        parts.push_back(line.substr(start));
        if (parts.size() != 4 || !ValidCardName(parts[1]) || !seen.insert(parts[1]).second)
            continue;
        Entry e;
        e.file = parts[1];
        e.hash = parts[3];
        e.hasTarget = true;
        const bool unchanged =
            ReadEntry(dir, parts[1], static_cast<off_t>(kMaxCardBytes), card, stamp, error) &&
            HashOf(card) == parts[3] && RecordOfCard(card, e.target);
        if (unchanged) {
            e.stamp = stamp;
        } else {
            const auto written = byKey.find(parts[0]);
            if (parts[0] == "-" || written == byKey.end()) continue;
            e.target = book[written->second];
        }
        state.entries.push_back(std::move(e));
    }
}

bool WriteState(Folder& dir, const State& state, bool asClean, std::string& error) {
    struct stat st;
    if (::fstatat(dir.fd.get(), kStateName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        error = dir.PathOf(kStateName) + ": a symbolic link; not written through";
        return false;
    }
    Stamp stamp;
    if (!WriteEntry(dir, kStateName, StateBytes(state, asClean), 0600, true, stamp, error)) {
        error = dir.PathOf(kStateName) + ": " + error;
        return false;
    }
    return true;
}

// ---- The cards of DIR -----------------------------------------------------------------------
struct Card {
    enum class Status { Missing, Same, Read, Skipped } status = Status::Missing;
    ContactRecord record;
    std::string bytes; // when read
    std::string hash;
    Stamp stamp;
    mode_t mode = 0600;
    std::string original; // read: its text where the code page lost some (lastOriginal)
};

// The card file of an entry: not read when it looks as the state last saw it.
Card LookAtCard(const Folder& dir, const Entry& entry, std::vector<std::string>& notes) {
    Card card;
    struct stat st;
    if (::fstatat(dir.fd.get(), entry.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return card;
        notes.push_back(
            entry.file + ": " +
            fileio::FailureForErrno(errno, dir.PathOf(entry.file), fileio::Access::Read).error +
            "; left as it is");
        card.status = Card::Status::Skipped;
        return card;
    }
    card.mode = st.st_mode & 07777;
    if (!entry.pending && entry.stamp.size >= 0 && S_ISREG(st.st_mode) &&
        StampOf(st) == entry.stamp) {
        card.status = Card::Status::Same;
        card.record = entry.Synced();
        card.hash = entry.hash;
        card.stamp = entry.stamp;
        return card;
    }
    std::string error;
    if (!ReadEntry(dir, entry.file, static_cast<off_t>(kMaxCardBytes), card.bytes, card.stamp,
                   error)) {
        notes.push_back(entry.file + ": " + error + "; left as it is");
        card.status = Card::Status::Skipped;
        return card;
    }
    card.hash = HashOf(card.bytes);
    bool group = false;
    if (!RecordOfCard(card.bytes, card.record, &group, &card.original)) {
        notes.push_back(entry.file + (group ? ": a group card (KIND:group) now; left as it is"
                                            : ": not one vCard; left as it is"));
        card.status = Card::Status::Skipped;
        return card;
    }
    card.status = Card::Status::Read;
    return card;
}

// ---- Matching the book to the state ---------------------------------------------------------
// Two records that may be one contact edited: some field, not blank, is the same.
bool Similar(const ContactRecord& a, const ContactRecord& b) {
    for (int f = 0; f < 9; ++f) {
        const std::string_view x = FieldText(a, static_cast<ContactField>(f));
        if (x == FieldText(b, static_cast<ContactField>(f)) &&
            x.find_first_not_of(' ') != std::string_view::npos)
            return true;
    }
    return false;
}

// A record with a first or a last name.
bool Named(const ContactRecord& r) {
    return !Trimmed(r.FirstName.view()).empty() || !Trimmed(r.LastName.view()).empty();
}

// Two records with the same first or the same last name, not blank.
bool SharesName(const ContactRecord& a, const ContactRecord& b) {
    return (a.FirstName == b.FirstName && !Trimmed(a.FirstName.view()).empty()) ||
           (a.LastName == b.LastName && !Trimmed(a.LastName.view()).empty());
}

// How far two records agree: fields equal and not blank, and fields that differ.
void Compare(const ContactRecord& a, const ContactRecord& b, int& same, int& differ) {
    same = differ = 0;
    for (int f = 0; f < 9; ++f) {
        const std::string_view x = FieldText(a, static_cast<ContactField>(f));
        if (x != FieldText(b, static_cast<ContactField>(f)))
            ++differ;
        else if (x.find_first_not_of(' ') != std::string_view::npos)
            ++same;
    }
}

// Contacts edited in a book that was also put in another order (sorted in the window) stand
// nowhere near their entries. Each contact still unmatched takes the first entry left (of
// rest) with the same first and last name, or that differs in one field only and agrees in
// two, found through the values of its fields; a value that more than a few entries share
// does not tell them apart and is not followed.
void MatchMoved(const std::vector<ContactRecord>& book, const std::vector<Entry>& entries,
                const std::vector<long>& rest, std::vector<long>& match, std::vector<bool>& taken) {
    constexpr std::size_t kCommon = 8;
    std::unordered_map<std::string, std::vector<long>> byValue;
    auto key = [](int f, std::string_view value) {
        std::string k(1, static_cast<char>('0' + f));
        k.append(value.data(), value.size());
        return k;
    };
    for (const long k : rest) {
        if (taken[static_cast<std::size_t>(k)]) continue;
        const ContactRecord& r = entries[static_cast<std::size_t>(k)].Synced();
        for (int f = 0; f < 9; ++f) {
            const std::string_view value = FieldText(r, static_cast<ContactField>(f));
            if (value.find_first_not_of(' ') == std::string_view::npos) continue;
            std::vector<long>& list = byValue[key(f, value)];
            if (list.size() <= kCommon) list.push_back(k);
        }
    }
    if (byValue.empty()) return;
    for (std::size_t i = 0; i < book.size(); ++i) {
        if (match[i] >= 0) continue;
        long best = -1;
        for (int f = 0; f < 9 && best < 0; ++f) {
            const std::string_view value = FieldText(book[i], static_cast<ContactField>(f));
            if (value.find_first_not_of(' ') == std::string_view::npos) continue;
            const auto found = byValue.find(key(f, value));
            if (found == byValue.end() || found->second.size() > kCommon) continue;
            for (const long k : found->second) {
                if (taken[static_cast<std::size_t>(k)]) continue;
                const ContactRecord& r = entries[static_cast<std::size_t>(k)].Synced();
                int same = 0, differ = 0;
                Compare(book[i], r, same, differ);
                const bool named =
                    r.FirstName == book[i].FirstName && r.LastName == book[i].LastName &&
                    (Trimmed(r.FirstName.view()).size() + Trimmed(r.LastName.view()).size()) > 0;
                if (named || (differ <= 1 && same >= 2)) {
                    best = k;
                    break;
                }
            }
        }
        if (best < 0) continue;
        match[i] = best;
        taken[static_cast<std::size_t>(best)] = true;
    }
}

// For each contact of the book, the entry of the state it is, or -1. First the contacts that
// equal a record of an entry, in order; then, between two such, the others by position, an
// edited contact taking the place of the entry where it stood (when they have a field in
// common). Entries on their way out of a pending state, or into the book, match only by
// equality.
std::vector<long> MatchBook(const std::vector<ContactRecord>& book,
                            const std::vector<Entry>& entries) {
    const long none = -1;
    std::vector<long> match(book.size(), none);
    std::vector<bool> taken(entries.size(), false);
    std::unordered_map<std::uint64_t, std::vector<long>> byRecord;
    byRecord.reserve(entries.size() * 2);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        if (e.hasTarget) byRecord[RecordHash(e.target)].push_back(static_cast<long>(k));
        if (e.hasBase && !(e.hasTarget && e.base == e.target))
            byRecord[RecordHash(e.base)].push_back(static_cast<long>(k));
    }
    std::unordered_map<std::uint64_t, std::size_t> cursor;
    for (std::size_t i = 0; i < book.size(); ++i) {
        const std::uint64_t h = RecordHash(book[i]);
        const auto found = byRecord.find(h);
        if (found == byRecord.end()) continue;
        std::size_t& at = cursor[h];
        std::vector<long>& list = found->second;
        while (at < list.size() && taken[static_cast<std::size_t>(list[at])])
            ++at;
        for (std::size_t k = at; k < list.size(); ++k) {
            const auto e = static_cast<std::size_t>(list[k]);
            if (taken[e] || !entries[e].Holds(book[i])) continue;
            match[i] = list[k];
            taken[e] = true;
            break;
        }
    }
    // The entries left, in order, that may match by position: not those on their way out, nor
    // those on their way into the book, where a contact like them may be another; one on its
    // way into DIR came from the book, where it may have been edited since.
    std::vector<long> rest;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        if (!taken[k] && e.hasTarget && (e.hasBase || !e.pending || e.intoDir))
            rest.push_back(static_cast<long>(k));
    }
    // The landmarks: contacts matched to an entry that stays. (One on its way out of a pending
    // state stands at the state's end, not where its contact stands in the book.)
    auto landmark = [&](std::size_t i) {
        return match[i] != none && entries[static_cast<std::size_t>(match[i])].hasTarget;
    };
    std::vector<long> nextAnchor(book.size() + 1, static_cast<long>(entries.size()));
    for (std::size_t i = book.size(); i-- > 0;)
        nextAnchor[i] = landmark(i) ? match[i] : nextAnchor[i + 1];
    // A contact alone between two landmarks (or the book's start and one), with one entry
    // alone between theirs, is that entry edited, though in every field it has: the book adds
    // contacts at its end, never between. (At the end, it may as well be a contact deleted and
    // another added, and is left to the rules below.)
    std::vector<long> alone(book.size(), none);
    {
        std::vector<std::size_t> unmatchedBefore(book.size() + 1, 0), nextLandmark(book.size() + 1);
        for (std::size_t i = 0; i < book.size(); ++i)
            unmatchedBefore[i + 1] = unmatchedBefore[i] + (match[i] == none ? 1 : 0);
        nextLandmark[book.size()] = book.size();
        for (std::size_t i = book.size(); i-- > 0;)
            nextLandmark[i] = landmark(i) ? i : nextLandmark[i + 1];
        long before = none;   // the entry of the last landmark
        std::size_t from = 0; // the contact after it
        for (std::size_t i = 0; i < book.size(); ++i) {
            if (landmark(i)) {
                before = match[i];
                from = i + 1;
                continue;
            }
            if (match[i] != none) continue;
            const std::size_t hi = nextLandmark[i + 1];
            if (hi == book.size() || unmatchedBefore[hi] - unmatchedBefore[from] != 1) continue;
            const long after = match[hi];
            const auto at = std::upper_bound(rest.begin(), rest.end(), before);
            if (at != rest.end() && *at < after && (at + 1 == rest.end() || at[1] > after))
                alone[i] = *at;
        }
    }
    long lastAnchor = -1;
    std::size_t p = 0;
    constexpr std::size_t kLookAhead = 8;
    for (std::size_t i = 0; i < book.size(); ++i) {
        if (match[i] != none) {
            if (landmark(i)) lastAnchor = std::max(lastAnchor, match[i]);
            continue;
        }
        while (p < rest.size() && rest[p] <= lastAnchor)
            ++p;
        // Of the entries in reach, the one most like it (more fields the same, then fewer
        // that differ, then the first): not merely the first with a field in common, which
        // may be a contact deleted beside it at the same employer.
        const long limit = nextAnchor[i + 1];
        // Past the book's last unchanged contact, a contact may as well have been added, after
        // one deleted there: sharing a field (an employer, a town) does not make a person
        // another with neither name the same.
        const bool atEnd = limit == static_cast<long>(entries.size());
        std::size_t best = rest.size();
        int bestSame = 0, bestDiffer = 10;
        for (std::size_t q = p; q < rest.size() && q < p + kLookAhead && rest[q] < limit; ++q) {
            const Entry& e = entries[static_cast<std::size_t>(rest[q])];
            if (!Similar(book[i], e.Synced())) continue;
            int same = 0, differ = 0;
            Compare(book[i], e.Synced(), same, differ);
            if (atEnd && Named(book[i]) && Named(e.Synced()) && !SharesName(book[i], e.Synced()))
                continue;
            if (same > bestSame || (same == bestSame && differ < bestDiffer)) {
                best = q;
                bestSame = same;
                bestDiffer = differ;
            }
        }
        if (best == rest.size() && alone[i] != none && !taken[static_cast<std::size_t>(alone[i])]) {
            best = static_cast<std::size_t>(std::lower_bound(rest.begin(), rest.end(), alone[i]) -
                                            rest.begin());
        }
        if (best < rest.size()) {
            match[i] = rest[best];
            taken[static_cast<std::size_t>(rest[best])] = true;
            lastAnchor = rest[best];
            p = best + 1;
        }
    }
    MatchMoved(book, entries, rest, match, taken);
    return match;
}

// ---- Deciding -------------------------------------------------------------------------------
enum class Way { Both, ToDir, ToBook };

struct Counts {
    int bookAdded = 0, bookChanged = 0, bookDeleted = 0;
    int cardsWritten = 0, cardsRemoved = 0, cardsUnchanged = 0;
};

// A card to write or remove.
struct CardWrite {
    std::size_t entry = 0; // in the new state
    bool remove = false;
    std::string bytes;
    mode_t mode = 0600;
};

// What the book becomes: each contact kept, changed or deleted, then those appended; and the
// entry of the new state for each.
struct BookPlan {
    std::vector<int> fate; // per contact: 0 kept, 1 changed, 2 deleted
    std::unordered_map<std::size_t, ContactRecord> changedTo;
    std::vector<long> entryOf; // per contact: in the new state, or -1
    std::vector<ContactRecord> appended;
    std::vector<long> appendedEntry;
    bool changed = false;
};

struct Plan {
    State pending; // entries in the order of the book as it will be, then those on their way out
    std::vector<CardWrite> writes;
    BookPlan book;
    // The cards read whose text the code page lost some of: each one's record and that text,
    // for .abook-originals, so that an import of such a card finds the contact it became.
    std::vector<std::pair<ContactRecord, std::string>> originals;
    std::vector<std::string> notes;
    Counts counts;
};

class Planner {
  public:
    Planner(Folder& dir, Way way, VcardVersion version, const State& old,
            const std::vector<ContactRecord>& book)
        : dir_(dir), way_(way), version_(version), old_(old), book_(book) {}

    Plan Run(const std::vector<std::string>& names, std::vector<std::string>& notes);

  private:
    bool WritesBook() const { return way_ != Way::ToDir; }
    bool WritesCards() const { return way_ != Way::ToBook; }
    void NoteOriginal(const Card& card) {
        if (card.status != Card::Status::Skipped && !card.original.empty())
            plan_.originals.emplace_back(card.record, card.original);
    }
    long Add(Entry e) {
        staged_.push_back(std::move(e));
        return static_cast<long>(staged_.size() - 1);
    }
    void Decide(std::size_t k, long contact, Card& card);
    void Keep(std::size_t k, long contact);
    void FindRenamedCards(const std::vector<std::string>& names,
                          const std::unordered_set<std::string>& known,
                          const std::vector<bool>& first,
                          std::unordered_map<std::size_t, Card>& cards,
                          std::unordered_set<std::string>& claimed);
    bool CardFor(const ContactRecord& record, Card& card, const Entry& entry, CardWrite& write,
                 ContactRecord& readsAs);

    Folder& dir_;
    Way way_;
    VcardVersion version_;
    const State& old_;
    const std::vector<ContactRecord>& book_;
    Plan plan_;
    std::vector<Entry> staged_;
    std::vector<long> tail_; // staged entries with no contact in the book (on their way out)
    // Per entry of the state: the file its card was renamed to in DIR, or "".
    std::vector<std::string> renamed_;
};

// The bytes a card gets to read as record: its own card changed in place, or a new card.
bool Planner::CardFor(const ContactRecord& record, Card& card, const Entry& entry, CardWrite& write,
                      ContactRecord& readsAs) {
    if (card.status == Card::Status::Same) {
        std::string error;
        if (!ReadEntry(dir_, entry.file, static_cast<off_t>(kMaxCardBytes), card.bytes, card.stamp,
                       error)) {
            plan_.notes.push_back(entry.file + ": " + error + "; left as it is");
            return false;
        }
        card.status = Card::Status::Read;
    }
    write.mode = card.mode;
    if (card.status == Card::Status::Read) {
        if (!UpdateCardFields(card.bytes, record, write.bytes, readsAs)) {
            plan_.notes.push_back(entry.file + ": cannot be changed in place; left as it is");
            return false;
        }
        return true;
    }
    // A new card, under the file's name; its UID is the name's when that is one.
    std::string uid = entry.file.substr(0, entry.file.size() - 4);
    if (uid.size() != 36 || uid.find_first_not_of("0123456789abcdef-") != std::string::npos)
        uid = NewUuid();
    write.bytes.clear();
    AppendContactVcard(write.bytes, record, version_, CardUid(uid, version_));
    readsAs = record;
    write.mode = 0600;
    return true;
}

// Cards whose file is gone from DIR while a new file reads as the contact last synced: a peer
// that names its files after a server's hrefs renamed it. Each such entry takes the new file
// (its card, read, in cards; the name in renamed_ and claimed) instead of its contact being
// deleted and added again, or, edited in the book, written twice.
void Planner::FindRenamedCards(const std::vector<std::string>& names,
                               const std::unordered_set<std::string>& known,
                               const std::vector<bool>& first,
                               std::unordered_map<std::size_t, Card>& cards,
                               std::unordered_set<std::string>& claimed) {
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> missing;
    for (std::size_t k = 0; k < old_.entries.size(); ++k) {
        const Entry& e = old_.entries[k];
        // An entry whose card was only on its way into DIR had no file to rename.
        if (!first[k] || !e.hasTarget || (e.pending && !e.hasBase)) continue;
        struct stat st;
        if (::fstatat(dir_.fd.get(), e.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT)
            continue;
        missing[RecordHash(e.target)].push_back(k);
        if (e.hasBase && !(e.base == e.target)) missing[RecordHash(e.base)].push_back(k);
    }
    if (missing.empty()) return;
    std::string error;
    for (const std::string& name : names) {
        if (known.count(name)) continue;
        Card card;
        if (!ReadEntry(dir_, name, static_cast<off_t>(kMaxCardBytes), card.bytes, card.stamp,
                       error) ||
            !RecordOfCard(card.bytes, card.record, nullptr, &card.original))
            continue; // the loop over new cards says why
        const auto found = missing.find(RecordHash(card.record));
        if (found == missing.end()) continue;
        for (const std::size_t k : found->second) {
            if (cards.count(k) || !old_.entries[k].Holds(card.record)) continue;
            card.status = Card::Status::Read;
            card.hash = HashOf(card.bytes);
            struct stat st;
            if (::fstatat(dir_.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                card.mode = st.st_mode & 07777;
            renamed_[k] = name;
            claimed.insert(name);
            cards.emplace(k, std::move(card));
            break;
        }
    }
}

// The entry stays as it was: nothing of it is done in this run.
void Planner::Keep(std::size_t k, long contact) {
    Entry kept = old_.entries[k];
    if (!renamed_[k].empty()) {
        kept.file = renamed_[k];
        kept.stamp = Stamp{};
    }
    const long at = Add(std::move(kept));
    if (contact >= 0)
        plan_.book.entryOf[static_cast<std::size_t>(contact)] = at;
    else
        tail_.push_back(at);
}

void Planner::Decide(std::size_t k, long contact, Card& card) {
    const Entry& old = old_.entries[k];
    if (card.status == Card::Status::Skipped) return Keep(k, contact);
    const bool inBook = contact >= 0, inDir = card.status != Card::Status::Missing;
    if (!inBook && !inDir) return; // gone from both
    const ContactRecord* b = inBook ? &book_[static_cast<std::size_t>(contact)] : nullptr;
    const ContactRecord* c = inDir ? &card.record : nullptr;
    const bool bookSame = b && old.Holds(*b), cardSame = c && old.Holds(*c);

    // The outcome: the record both sides get, or none for a contact deleted on both.
    bool remove = false;
    ContactRecord target;
    if (b && c) {
        if (*b == *c || (!bookSame && cardSame))
            target = *b; // the same on both sides, or changed in the book only
        else if (bookSame && cardSame)
            target = old.hasTarget ? old.target : *b; // a pending run's outcome
        else if (bookSame)
            target = *c; // changed in DIR only
        else {
            target = *b;
            plan_.notes.push_back(Shown(*b, old.file) +
                                  ": changed on both sides; the address book's fields kept");
        }
    } else if (b) {
        // New on one side in a stopped run, on its way to the other.
        const bool arriving = old.pending && !old.hasBase;
        if (arriving ? old.intoBook : bookSame) {
            remove = true; // deleted in DIR (since a stopped run took its card into the book)
        } else if (arriving) {
            target = *b; // its card was on its way into DIR
        } else {
            target = *b;
            plan_.notes.push_back(Shown(*b, old.file) +
                                  ": deleted in DIR but changed in the book; written again");
        }
    } else {
        // A card whose bytes changed since the last sync was edited in DIR, though perhaps
        // only in what the book does not hold (a note, a photo): that edit is not thrown away.
        // (A pending entry may hold either record, and its card either of their bytes.)
        const bool cardBytesSame = old.pending || old.hash.empty() || card.hash == old.hash;
        if (old.pending && !old.hasBase && !old.intoDir) {
            target = *c; // on its way into the book
        } else if (cardSame && cardBytesSame) {
            remove = true; // deleted in the book
        } else {
            target = *c;
            plan_.notes.push_back(Shown(*c, old.file) +
                                  ": deleted in the book but changed in DIR; added again");
        }
    }

    // What it takes on each side, and whether this run may do it.
    const bool bookWrite = remove ? inBook : (!inBook || *b != target);
    const bool cardWrite = remove ? inDir : (!inDir || *c != target);
    if ((bookWrite && !WritesBook()) || (cardWrite && !WritesCards())) return Keep(k, contact);

    Entry e;
    e.file = renamed_[k].empty() ? old.file : renamed_[k];
    e.hash = card.hash;
    e.stamp = card.stamp;
    e.pending = e.fresh = true;
    if (remove) {
        // On its way out: the record of the side still to go.
        e.hasBase = true;
        e.base = inBook ? *b : *c;
        const long at = Add(e);
        tail_.push_back(at);
        if (inBook) {
            plan_.book.fate[static_cast<std::size_t>(contact)] = 2;
            plan_.book.changed = true;
            ++plan_.counts.bookDeleted;
        } else {
            plan_.writes.push_back(CardWrite{static_cast<std::size_t>(at), true, {}, 0600});
            ++plan_.counts.cardsRemoved;
        }
        return;
    }
    e.hasTarget = true;
    e.target = target;
    e.intoDir = !inDir;
    e.intoBook = !inBook;
    if (cardWrite) {
        CardWrite w;
        ContactRecord readsAs;
        if (!CardFor(target, card, old, w, readsAs)) return Keep(k, contact);
        if (inDir) {
            e.hasBase = true;
            e.base = *c;
        }
        e.hash = HashOf(w.bytes);
        e.stamp = Stamp{};
        const long at = Add(e);
        w.entry = static_cast<std::size_t>(at);
        plan_.writes.push_back(std::move(w));
        ++plan_.counts.cardsWritten;
        if (inBook)
            plan_.book.entryOf[static_cast<std::size_t>(contact)] = at;
        else {
            plan_.book.appended.push_back(target);
            plan_.book.appendedEntry.push_back(at);
        }
        if (!inBook) {
            plan_.book.changed = true;
            ++plan_.counts.bookAdded;
        }
        return;
    }
    ++plan_.counts.cardsUnchanged;
    if (bookWrite && inBook) {
        e.hasBase = true;
        e.base = *b;
    }
    e.pending = bookWrite;
    const long at = Add(e);
    if (inBook) {
        plan_.book.entryOf[static_cast<std::size_t>(contact)] = at;
        if (bookWrite) {
            plan_.book.fate[static_cast<std::size_t>(contact)] = 1;
            plan_.book.changedTo[static_cast<std::size_t>(contact)] = target;
            plan_.book.changed = true;
            ++plan_.counts.bookChanged;
        }
    } else {
        plan_.book.appended.push_back(target);
        plan_.book.appendedEntry.push_back(at);
        plan_.book.changed = true;
        ++plan_.counts.bookAdded;
    }
}

Plan Planner::Run(const std::vector<std::string>& names, std::vector<std::string>& notes) {
    plan_.notes = std::move(notes);
    const std::size_t n = book_.size();
    plan_.book.fate.assign(n, 0);
    plan_.book.entryOf.assign(n, -1);

    // Each entry's card and contact, decided in the state's order.
    const std::vector<long> match = MatchBook(book_, old_.entries);
    // An entry for each of the state's and for each contact it does not know.
    staged_.reserve(old_.entries.size() +
                    static_cast<std::size_t>(std::count(match.begin(), match.end(), -1L)));
    std::vector<long> contactOf(old_.entries.size(), -1);
    for (std::size_t i = 0; i < n; ++i)
        if (match[i] >= 0) contactOf[static_cast<std::size_t>(match[i])] = static_cast<long>(i);
    std::unordered_set<std::string> known;
    known.reserve(old_.entries.size() * 2);
    std::vector<bool> first(old_.entries.size(), false);
    for (std::size_t k = 0; k < old_.entries.size(); ++k)
        first[k] = known.insert(old_.entries[k].file).second; // a file listed twice: its first
    renamed_.assign(old_.entries.size(), std::string());
    std::unordered_map<std::size_t, Card> renamedCards;
    std::unordered_set<std::string> claimed;
    FindRenamedCards(names, known, first, renamedCards, claimed);
    for (std::size_t k = 0; k < old_.entries.size(); ++k) {
        if (!first[k]) continue;
        const auto renamed = renamedCards.find(k);
        Card card = renamed != renamedCards.end() ? std::move(renamed->second)
                                                  : LookAtCard(dir_, old_.entries[k], plan_.notes);
        NoteOriginal(card);
        Decide(k, contactOf[k], card);
    }

    // Cards new in DIR: each equal to a contact new in the book is that contact; the others
    // come into the book.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> newContacts;
    for (std::size_t i = 0; i < n; ++i)
        if (match[i] < 0) newContacts[RecordHash(book_[i])].push_back(i);
    std::vector<bool> linked(n, false);
    std::string error;
    int groups = 0;
    for (const std::string& name : names) {
        if (known.count(name) || claimed.count(name)) continue;
        Entry e;
        e.file = name;
        e.pending = e.fresh = true;
        Card card;
        if (!ReadEntry(dir_, name, static_cast<off_t>(kMaxCardBytes), card.bytes, card.stamp,
                       error)) {
            plan_.notes.push_back(name + ": " + error + "; left as it is");
            continue;
        }
        bool group = false;
        if (!RecordOfCard(card.bytes, card.record, &group, &card.original)) {
            if (group)
                ++groups; // a server's group: no contact of the book's
            else
                plan_.notes.push_back(name + ": not one vCard; left as it is");
            continue;
        }
        e.hash = HashOf(card.bytes);
        e.stamp = card.stamp;
        e.hasTarget = true;
        e.target = card.record;
        NoteOriginal(card);
        const auto found = newContacts.find(RecordHash(card.record));
        long contact = -1;
        if (found != newContacts.end()) {
            for (std::size_t& i : found->second) {
                if (i == n || linked[i] || book_[i] != card.record) continue;
                contact = static_cast<long>(i);
                linked[i] = true;
                i = n;
                break;
            }
        }
        if (contact >= 0) {
            e.pending = false;
            plan_.book.entryOf[static_cast<std::size_t>(contact)] = Add(e);
            ++plan_.counts.cardsUnchanged;
            continue;
        }
        if (!WritesBook()) continue;
        e.intoBook = true;
        plan_.book.appended.push_back(card.record);
        plan_.book.appendedEntry.push_back(Add(e));
        plan_.book.changed = true;
        ++plan_.counts.bookAdded;
    }

    if (groups > 0)
        plan_.notes.push_back(std::to_string(groups) +
                              (groups == 1 ? " group card" : " group cards") +
                              " (KIND:group) left as " + (groups == 1 ? "it is" : "they are") +
                              ": the book holds no groups");

    // Contacts new in the book: a new card each, under a new UID.
    for (std::size_t i = 0; i < n; ++i) {
        if (match[i] >= 0 || linked[i] || !WritesCards()) continue;
        Entry e;
        e.pending = e.fresh = e.intoDir = true;
        e.hasTarget = true;
        e.target = book_[i];
        const std::string uid = NewUuid();
        e.file = uid + ".vcf";
        CardWrite w;
        AppendContactVcard(w.bytes, book_[i], version_, CardUid(uid, version_));
        e.hash = HashOf(w.bytes);
        const long at = Add(e);
        w.entry = static_cast<std::size_t>(at);
        plan_.writes.push_back(std::move(w));
        plan_.book.entryOf[i] = at;
        ++plan_.counts.cardsWritten;
    }

    // The new state in the book's new order, then the entries on their way out.
    std::vector<bool> placed(staged_.size(), false);
    std::vector<long> order;
    order.reserve(staged_.size());
    auto place = [&](long at) {
        if (at < 0 || placed[static_cast<std::size_t>(at)]) return;
        placed[static_cast<std::size_t>(at)] = true;
        order.push_back(at);
    };
    for (std::size_t i = 0; i < n; ++i)
        if (plan_.book.fate[i] != 2) place(plan_.book.entryOf[i]);
    for (const long at : plan_.book.appendedEntry)
        place(at);
    for (const long at : tail_)
        place(at);
    for (std::size_t k = 0; k < staged_.size(); ++k)
        place(static_cast<long>(k));
    std::vector<long> newIndex(staged_.size(), -1);
    for (std::size_t k = 0; k < order.size(); ++k)
        newIndex[static_cast<std::size_t>(order[k])] = static_cast<long>(k);
    for (CardWrite& w : plan_.writes)
        w.entry = static_cast<std::size_t>(newIndex[w.entry]);
    // Each entry to its place, in place (a second list of them took as much memory again):
    // every swap puts one where it belongs.
    for (std::size_t k = 0; k < staged_.size(); ++k) {
        while (newIndex[k] != static_cast<long>(k)) {
            const auto to = static_cast<std::size_t>(newIndex[k]);
            std::swap(staged_[k], staged_[to]);
            std::swap(newIndex[k], newIndex[to]);
        }
    }
    plan_.pending.entries = std::move(staged_);
    staged_ = {};
    return std::move(plan_);
}

// ---- Writing --------------------------------------------------------------------------------
std::vector<ContactRecord> NewBook(const std::vector<ContactRecord>& book, const BookPlan& plan) {
    std::vector<ContactRecord> out;
    out.reserve(book.size() + plan.appended.size());
    for (std::size_t i = 0; i < book.size(); ++i) {
        if (plan.fate[i] == 2) continue;
        const auto changed = plan.changedTo.find(i);
        out.push_back(changed != plan.changedTo.end() ? changed->second : book[i]);
    }
    out.insert(out.end(), plan.appended.begin(), plan.appended.end());
    return out;
}

// Releases the book's lock however the run ends.
struct BookLock {
    bool held = false;
    ~BookLock() {
        if (held) UnlockContactFile();
    }
};

} // namespace

// ---- The command ----------------------------------------------------------------------------
int RunVdirSync(const std::string& path, VdirDirection direction, VcardVersion version,
                bool dryRun) {
    const Way way = direction == VdirDirection::Both    ? Way::Both
                    : direction == VdirDirection::ToDir ? Way::ToDir
                                                        : Way::ToBook;
    const char* command = way == Way::Both ? "sync" : way == Way::ToDir ? "export" : "import";
    const char* nothing = way == Way::Both    ? " (nothing was synced)"
                          : way == Way::ToDir ? " (nothing was exported)"
                                              : " (nothing was imported)";
    fileio::IgnoreFileSizeSignal();
    Folder dir;
    dir.path = path;
    dir.fd = fileio::Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.fd.valid() && errno == ENOENT && way != Way::ToBook && !dryRun &&
        ::mkdir(path.c_str(), 0700) == 0)
        dir.fd = fileio::Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.fd.valid()) {
        const int err = errno;
        return Fail(command,
                    path + ": " +
                        (err == ENOTDIR
                             ? std::string("not a directory")
                             : fileio::FailureForErrno(err, path, fileio::Access::Read).error));
    }
    // One run at a time on DIR, for its whole length.
    if (::flock(dir.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Fail(command,
                    path + ": " +
                        (errno == EWOULDBLOCK ? std::string("being synced by another address book")
                                              : std::string(std::strerror(errno))) +
                        nothing);

    // The book, under the lock of every writer of abook.csv, unless this run only reads it.
    BookLock bookLock;
    if (way != Way::ToDir && !dryRun) {
        const FileStatus locked = LockContactFile(fileio::LockWait::Refuse);
        struct stat st;
        const bool missing = ::stat(kContactFileName, &st) != 0 && errno == ENOENT;
        if (!locked.ok() && !missing) return Fail(command, locked.error + nothing);
        bookLock.held = locked.ok();
    }
    std::string error;
    bool bookMissing = false;
    if (!LoadBook(error, &bookMissing)) return Fail(command, error);

    std::vector<std::string> notes;
    State old;
    bool found = false;
    if (!ReadState(dir, old, found, notes, error)) return Fail(command, error + nothing);
    const bool fromOldManifest = !found;
    if (!found) StateFromOldManifest(dir, Contacts, old);
    std::vector<std::string> names;
    if (!ListFolder(dir, !dryRun, names, error)) return Fail(command, path + ": " + error);

    // A side that is empty as a whole, or missing, after contacts were synced is far more
    // likely a wrong folder, an unmounted disk or a lost file than a deliberate deletion of
    // everything, which the other side would then take over.
    const auto synced = static_cast<std::size_t>(std::count_if(
        old.entries.begin(), old.entries.end(), [](const Entry& e) { return e.hasTarget; }));
    if (synced > 0 && way != Way::ToBook && bookMissing)
        return Fail(command, std::string(kContactFileName) + ": " + fileio::kFileNotFound + " (" +
                                 path + " was synced with " + std::to_string(synced) +
                                 " contacts)" + nothing);
    if (synced > 0 && way != Way::ToBook && Contacts.empty() && !names.empty())
        return Fail(command, std::string(kContactFileName) + " is empty but " + path +
                                 " was synced with " + std::to_string(synced) +
                                 " contacts; to delete them all, delete their cards too" + nothing);
    if (synced > 0 && way != Way::ToDir && names.empty() && !Contacts.empty())
        return Fail(command,
                    path + " holds no cards but was synced with " + std::to_string(synced) +
                        " contacts; to delete them all, delete them in the book too" + nothing);
    Planner planner(dir, way, version, old, Contacts);
    Plan plan = planner.Run(names, notes);
    old.entries.clear();
    old.entries.shrink_to_fit();

    const bool stateChanged = !found || !(HashBytes(StateBytes(plan.pending, true)) == old.read);
    const bool acts = !plan.writes.empty() || plan.book.changed;
    if (!dryRun && (acts || stateChanged)) {
        const std::string again = "; the next run finishes it";
        if (acts) {
            if (!WriteState(dir, plan.pending, false, error)) return Fail(command, error + nothing);
        }
        for (CardWrite& w : plan.writes) {
            Entry& e = plan.pending.entries[w.entry];
            if (w.remove) {
                if (!RemoveEntry(dir, e.file, error)) return Fail(command, error + again);
                continue;
            }
            if (!WriteEntry(dir, e.file, w.bytes, w.mode, false, e.stamp, error))
                return Fail(command, dir.PathOf(e.file) + ": " + error + again);
        }
        // Before the book, as the import keeps them: the original texts of the cards read whose
        // text the code page lost some of, so that an import of such a card later finds the
        // contact it is. Not having them only lets such an import add the contact again: a
        // failure is a line in the summary.
        const auto keepOriginals = [&](const std::vector<ContactRecord>& book) {
            if (way == Way::ToDir || plan.originals.empty()) return;
            KnownOriginals originals;
            std::string warning;
            originals.Load(warning);
            if (!warning.empty()) plan.notes.push_back(warning);
            originals.TakeFromCards(book, plan.originals);
            if (originals.Changed() && !originals.Write(warning))
                plan.notes.push_back(warning +
                                     "; contacts whose text lost characters may be imported again");
        };
        if (plan.book.changed) {
            std::string bytes;
            std::vector<ContactRecord> now = NewBook(Contacts, plan.book);
            keepOriginals(now);
            bytes.reserve(now.size() * (sizeof(ContactRecord) + 30));
            for (const ContactRecord& r : now)
                AppendSavedLine(bytes, r);
            const FileStatus status = ReplaceContactFile(bytes);
            if (!status.ok())
                return Fail(command, std::string(kContactFileName) + ": " + status.error + again);
            Contacts = std::move(now);
            ContactCount = static_cast<int>(Contacts.size());
            dir.Wrote();
        } else {
            keepOriginals(Contacts);
        }
        // The cards on disk before the state says they are done.
        if (!plan.writes.empty()) ::syncfs(dir.fd.get());
        if (!WriteState(dir, plan.pending, true, error)) return Fail(command, error + again);
        if (fromOldManifest) ::unlinkat(dir.fd.get(), kOldManifestName, 0);
    }
    const Counts& c = plan.counts;
    std::fprintf(stderr,
                 "addressbook %s: %s: book %d added, %d changed, %d deleted; cards %d written, %d "
                 "removed, %d unchanged%s\n",
                 command, path.c_str(), c.bookAdded, c.bookChanged, c.bookDeleted, c.cardsWritten,
                 c.cardsRemoved, c.cardsUnchanged, dryRun ? " (dry run: nothing written)" : "");
    for (const std::string& note : plan.notes)
        std::fprintf(stderr, "  %s\n", note.c_str());
    return 0;
}

} // namespace addressbook
