// originals.h: what the import keeps beside abook.csv of the contacts whose text code page 437
// could not hold whole (a Chinese name stored as "??"), so that importing the same file again
// finds them in the book, while two such contacts of different text are never one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "exchange/mapping.h"

namespace addressbook {

// Beside abook.csv, in the same directory.
constexpr const char* kOriginalsName = ".abook-originals";
// A larger file (some 800,000 contacts' worth) is not read.
constexpr std::size_t kMaxOriginalsBytes = std::size_t{64} << 20;

// Each contact of the book that lost characters when it was imported, as the hash of the line
// it was stored as and the hash of its original text (ImportNotes::lastOriginal), both keyed
// by a random key of the file's own (KeyedHash): the file holds no text of its own, and no
// input can be made for two texts to share a hash. An entry counts only while the book holds
// a contact of that line (as many entries of one line as the book holds contacts of it, the
// first ones): a contact deleted or edited in the book since is no longer found, and comes in
// again as a new one.
//
// The file: a line "addressbook originals 1 KEY", then a line "LINE ORIGINAL" an entry, each
// hash in 32 lower-case hexadecimal digits, in the order the contacts were added.
class KnownOriginals {
  public:
    // Reads the file; a missing one holds nothing. Another that cannot be used (unreadable,
    // larger than kMaxOriginalsBytes, a symbolic link, not of this form) holds nothing either,
    // and warning says why: the next import that adds such a contact makes it anew.
    void Load(std::string& warning);
    // The hash of an original text, as the file keeps it.
    Hash128 OriginalKey(std::string_view original) const;
    // The keys of the originals of the book's contacts that the file knows. Entries of lines
    // the book no longer holds are dropped.
    std::vector<Hash128> InBook(const std::vector<ContactRecord>& book);
    // A contact added: its saved line (as AppendSavedLine makes it) and its original's key.
    void Add(std::string_view line, const Hash128& original);
    // For a sync, which takes contacts in from cards: entries of lines book no longer holds
    // are dropped (InBook), and each record of found that book holds, with the original text
    // its card had, gets an entry unless that text has one, ahead of the entries before.
    void TakeFromCards(const std::vector<ContactRecord>& book,
                       const std::vector<std::pair<ContactRecord, std::string>>& found);
    // True when the file would be written otherwise than it was read.
    bool Changed() const { return changed_; }
    // Writes the entries kept and added, crash-safely and mode 0600, never through a symbolic
    // link; false with error set ("Disk full", say).
    bool Write(std::string& error) const;

  private:
    struct Entry {
        Hash128 line, original;
    };
    HashKey key_;
    Hash128 LineKey(const ContactRecord& record, std::string& line) const;
    struct HeldLines;
    HeldLines LinesOf(const std::vector<ContactRecord>& book) const;
    // The entries of the lines held, as many of each as held counts (the first ones); the
    // keys of their originals.
    std::vector<Hash128> KeepHeld(HeldLines held);
    std::vector<Entry> entries_;
    bool changed_ = false;
};

} // namespace addressbook
