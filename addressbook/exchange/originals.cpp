// originals.cpp: the file of the original texts' hashes beside abook.csv, read before an
// import and written with it.
#include "exchange/originals.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contacts/contact_writer.h"
#include "exchange/input.h"
#include "fileio.h"

namespace addressbook {

namespace {

// Reads and writes a text file of keyed hash pairs and matches the pairs against the contacts now
// in the book. Load comes first, since it reads or makes the key that the hashes depend on. InBook
// or TakeFromCards then drops the pairs whose contact is gone, Add and TakeFromCards bring in new
// ones, and Write puts out the key and the pairs in their current order. That order matters: where
// pairs outnumber the contacts of a line, the earlier ones win.
constexpr std::string_view kHeader = "addressbook originals 1 ";
constexpr std::size_t kHexDigits = 32;

bool HexDigit(char c, unsigned& value) {
    if (c >= '0' && c <= '9') {
        value = static_cast<unsigned>(c - '0');
        return true;
    }
    if (c >= 'a' && c <= 'f') {
        value = static_cast<unsigned>(c - 'a' + 10);
        return true;
    }
    return false;
}

// 32 lower-case hexadecimal digits, as HashHex writes them (high half first).
bool HashFromHex(std::string_view hex, Hash128& hash) {
    if (hex.size() != kHexDigits) return false;
    hash = {};
    for (std::size_t i = 0; i < kHexDigits; ++i) {
        unsigned digit = 0;
        if (!HexDigit(hex[i], digit)) return false;
        unsigned long long& half = i < 16 ? hash.high : hash.low;
        // Sixteen digits of 4 bits fill a 64-bit half exactly; "1f" gives 1 * 16 + 15 = 31.
        half = (half << 4) | digit;
    }
    return true;
}

struct HashOfHash {
    // Half the hash is enough to pick a bucket, as the containers still compare whole hashes.
    std::size_t operator()(const Hash128& hash) const { return hash.low; }
};

} // namespace

void KnownOriginals::Load(std::string& warning) {
    entries_.clear();
    changed_ = false;
    std::string data, error;
    bool missing = false;
    struct stat st;
    const bool read =
        ReadRegularFileAt(AT_FDCWD, kOriginalsName, kOriginalsName,
                          static_cast<off_t>(kMaxOriginalsBytes), data, st, error, &missing);
    if (error == kSymbolicLinkRefused) error += "; not read";
    // Leaves changed_ false, so an unusable file is not by itself a reason to write.
    const auto refuse = [&](const std::string& why) {
        warning = std::string(kOriginalsName) + ": " + why +
                  "; contacts whose text lost characters may be imported again";
        entries_.clear(); // made anew by the next write, when there is one
        key_ = NewHashKey();
    };
    if (!read) {
        // No file yet is the normal first run, so there is no warning.
        if (missing)
            key_ = NewHashKey();
        else
            refuse(error);
        return;
    }
    std::string_view rest(data);
    const std::size_t headerEnd = rest.find('\n');
    Hash128 key;
    // The order of the tests matters: kHeader has no line end, so once it matches, headerEnd is
    // not below its size and the subtraction cannot wrap.
    if (headerEnd == std::string_view::npos || rest.substr(0, kHeader.size()) != kHeader ||
        !HashFromHex(rest.substr(kHeader.size(), headerEnd - kHeader.size()), key)) {
        refuse("not a file of this address book");
        return;
    }
    key_ = {key.high, key.low};
    rest.remove_prefix(headerEnd + 1);
    // 32 + 1 + 32 + 1 = 66 bytes: two hashes, the space and the line end.
    constexpr std::size_t kLine = 2 * kHexDigits + 2;
    while (!rest.empty()) {
        Entry e;
        // The size test guards the fixed positions after it. One bad or cut-off line gives up the
        // entries already read too.
        if (rest.size() < kLine || rest[kHexDigits] != ' ' || rest[kLine - 1] != '\n' ||
            !HashFromHex(rest.substr(0, kHexDigits), e.line) ||
            !HashFromHex(rest.substr(kHexDigits + 1, kHexDigits), e.original)) {
            refuse("not a file of this address book");
            return;
        }
        entries_.push_back(e);
        rest.remove_prefix(kLine);
    }
}

Hash128 KnownOriginals::OriginalKey(std::string_view original) const {
    return KeyedHash(original, key_.k0, key_.k1);
}

// line is the caller's scratch buffer, cleared here, so that a loop over many contacts reuses its
// memory.
Hash128 KnownOriginals::LineKey(const ContactRecord& record, std::string& line) const {
    line.clear();
    AppendSavedLine(line, record);
    return KeyedHash(line, key_.k0, key_.k1);
}

// How many contacts of each line a book holds, of those with a '?' (where each character the
// code page lost went): only those are made into lines and hashed.
struct KnownOriginals::HeldLines {
    std::unordered_map<Hash128, int, HashOfHash> counts;
};

KnownOriginals::HeldLines KnownOriginals::LinesOf(const std::vector<ContactRecord>& book) const {
    HeldLines held;
    std::string line;
    for (const ContactRecord& record : book)
        if (std::memchr(&record, '?', sizeof record)) ++held.counts[LineKey(record, line)];
    return held;
}

std::vector<Hash128> KnownOriginals::InBook(const std::vector<ContactRecord>& book) {
    // With no entries there is nothing to match or drop, so the book is not hashed.
    if (entries_.empty()) return {};
    return KeepHeld(LinesOf(book));
}

// Takes held by value because it uses the counts up: with three entries of a line and two
// contacts, the first two stay and the third goes.
std::vector<Hash128> KnownOriginals::KeepHeld(HeldLines held) {
    std::vector<Hash128> found;
    std::vector<Entry> kept;
    for (const Entry& e : entries_) {
        const auto it = held.counts.find(e.line);
        if (it == held.counts.end() || it->second == 0) {
            changed_ = true;
            continue;
        }
        --it->second;
        kept.push_back(e);
        found.push_back(e.original);
    }
    entries_ = std::move(kept);
    return found;
}

void KnownOriginals::Add(std::string_view line, const Hash128& original) {
    entries_.push_back({KeyedHash(line, key_.k0, key_.k1), original});
    changed_ = true;
}

void KnownOriginals::TakeFromCards(
    const std::vector<ContactRecord>& book,
    const std::vector<std::pair<ContactRecord, std::string>>& found) {
    // Kept whole for the loop below; KeepHeld counts down a copy.
    const HeldLines held = LinesOf(book);
    const std::vector<Hash128> known = KeepHeld(held);
    std::unordered_set<Hash128, HashOfHash> have(known.begin(), known.end());
    std::string line;
    // The cards' entries go first: of the entries of a line, those the book holds as many
    // contacts of count, and a card changed to other text of the same bytes (a name of the
    // same length) is that contact now, not what it was.
    std::vector<Entry> fresh;
    for (const auto& [record, original] : found) {
        const Hash128 lineKey = LineKey(record, line);
        const Hash128 key = OriginalKey(original);
        // The line is tested first, so a text whose record the book lacks is not marked as had.
        // The insert also stops a text that comes twice in found.
        if (!held.counts.count(lineKey) || !have.insert(key).second) continue;
        fresh.push_back({lineKey, key});
    }
    if (fresh.empty()) return;
    // With one contact of a line, old entry A and new entry B, both are kept for now as B, A; the
    // next KeepHeld keeps B and drops A.
    fresh.insert(fresh.end(), entries_.begin(), entries_.end());
    entries_ = std::move(fresh);
    changed_ = true;
}

bool KnownOriginals::Write(std::string& error) const {
    struct stat st;
    // lstat looks at the link itself, not its target. When it fails, as for a file not there yet,
    // the write goes ahead.
    if (::lstat(kOriginalsName, &st) == 0 && S_ISLNK(st.st_mode)) {
        error = std::string(kOriginalsName) + ": a symbolic link; not written through";
        return false;
    }
    std::string bytes(kHeader);
    // k0 goes out as the high half, as Load takes it back; swapped, no stored hash would match
    // again.
    bytes += HashHex(Hash128{key_.k0, key_.k1});
    bytes += '\n';
    bytes.reserve(bytes.size() + entries_.size() * (2 * kHexDigits + 2));
    for (const Entry& e : entries_) {
        bytes += HashHex(e.line);
        bytes += ' ';
        bytes += HashHex(e.original);
        bytes += '\n';
    }
    const fileio::FileStatus status =
        fileio::ReplaceFile(kOriginalsName, bytes, nullptr, nullptr, {0600, -1});
    if (!status.ok()) {
        error = std::string(kOriginalsName) + ": " + status.error;
        return false;
    }
    // changed_ stays as it was, so Changed() can still be true after a write, until the next Load.
    return true;
}

} // namespace addressbook
