// commands.cpp: the subcommands export, import and query, and the vdir mirror, run from the
// command line without a window; messages on standard error, the exit status as the result.
//
// Sections: messages and files; reading the book; export; reading cards and CSV; import;
// query; the vdir mirror; help texts; dispatch.
#include "exchange/commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "contacts/contact_file.h"
#include "contacts/contact_writer.h"
#include "exchange/cp437.h"
#include "exchange/csv.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"
#include "fileio.h"

namespace addressbook {

namespace {

// ---- Messages and files ---------------------------------------------------------------------
int Fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "addressbook %s: %s\n", command, message.c_str());
    return 1;
}

int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "addressbook %s: %s\nTry 'addressbook %s --help'.\n", command,
                 message.c_str(), command);
    return 2;
}

std::string ErrnoMessage(int err) {
    switch (err) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
        return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
        return "Permission denied";
    case EISDIR:
        return "Is a directory";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    default:
        return std::strerror(err);
    }
}

// A file larger than this is refused before it is read.
constexpr off_t kMaxInputBytes = off_t{1} << 30;

// Reads the whole file, or standard input for "-".
bool ReadInput(const std::string& name, std::string& data, std::string& error) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoMessage(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && !standardInput) {
        if (S_ISDIR(st.st_mode)) {
            ::close(fd);
            error = "Is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            error = "not a regular file";
            return false;
        }
        if (st.st_size > kMaxInputBytes) {
            ::close(fd);
            error = "larger than 1 GB";
            return false;
        }
        data.reserve(static_cast<std::size_t>(st.st_size));
    }
    data.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = ErrnoMessage(errno);
            if (!standardInput) ::close(fd);
            return false;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > static_cast<std::size_t>(kMaxInputBytes)) {
            error = "larger than 1 GB";
            if (!standardInput) ::close(fd);
            return false;
        }
    }
    if (!standardInput) ::close(fd);
    return true;
}

int WriteAllTo(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t done = ::write(fd, data.data(), data.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? errno : EIO;
        data.remove_prefix(static_cast<std::size_t>(done));
    }
    return 0;
}

// Replaces path with data through the crash-safe replace of every file the programs write:
// the file is either the old one or the whole new one.
bool ReplaceFile(const std::string& path, std::string_view data, std::string& error) {
    const fileio::FileStatus status = fileio::ReplaceFile(path, data);
    error = status.error;
    return status.ok();
}

// To standard output when path is empty or "-", else replacing the file.
bool WriteOutput(const std::string& path, std::string_view data, std::string& error) {
    if (path.empty() || path == "-") {
        if (const int err = WriteAllTo(1, data)) {
            error = "standard output: " + ErrnoMessage(err);
            return false;
        }
        return true;
    }
    if (!ReplaceFile(path, data, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// True when path names the contact file (through any other name for it).
bool IsContactFile(const std::string& path) {
    struct stat book, other;
    return !path.empty() && path != "-" && ::stat(kContactFileName, &book) == 0 &&
           ::stat(path.c_str(), &other) == 0 && book.st_dev == other.st_dev &&
           book.st_ino == other.st_ino;
}

// ---- Reading the book -----------------------------------------------------------------------
// Loads abook.csv into Contacts. With missingIsEmpty, a missing file is an empty book.
bool LoadBook(std::string& error, bool missingIsEmpty = false) {
    int count = 0;
    FileStatus status = CountContacts(count);
    if (!status.ok()) {
        if (missingIsEmpty && status.error == "File not found") {
            Contacts.clear();
            ContactCount = 0;
            return true;
        }
        error = std::string(kContactFileName) + ": " + status.error;
        return false;
    }
    status = LoadContacts(count);
    if (!status.ok()) {
        error = std::string(kContactFileName) + ": " + status.error;
        return false;
    }
    ContactCount = count;
    return true;
}

// ---- Export ---------------------------------------------------------------------------------
enum class Format { Auto, Vcard4, Vcard3, Csv };

bool FormatFromName(std::string_view name, Format& format, bool forImport) {
    if (name == "vcard" || name == "vcard4")
        format = Format::Vcard4;
    else if (name == "vcard3" && !forImport)
        format = Format::Vcard3;
    else if (name == "csv")
        format = Format::Csv;
    else if (name == "auto" && forImport)
        format = Format::Auto;
    else
        return false;
    return true;
}

std::string ExportBook(Format format) {
    std::string out;
    out.reserve(Contacts.size() * (format == Format::Csv ? 160 : 300) + 200);
    if (format == Format::Csv) {
        AppendContactCsvHeader(out);
        for (const ContactRecord& r : Contacts)
            AppendContactCsvRow(out, r);
        return out;
    }
    const VcardVersion version = format == Format::Vcard3 ? VcardVersion::V3 : VcardVersion::V4;
    ContactUidCounter uids;
    uids.seen.reserve(Contacts.size());
    std::string uid = version == VcardVersion::V4 ? "urn:uuid:" : "";
    const std::size_t uidAt = uid.size();
    for (const ContactRecord& r : Contacts) {
        uid.replace(uidAt, std::string::npos, NextContactUid(uids, r));
        AppendContactVcard(out, r, version, uid);
    }
    return out;
}

int RunVdirExport(const std::string& dir, VcardVersion version);
int RunVdirImport(const std::string& dir, bool dryRun);

// ---- Reading cards and CSV ------------------------------------------------------------------
// The book an import adds to: Contacts, and a table that finds a record in it by its hash
// (open addressing, index + 1 in each slot, 0 for none).
struct BookMerger {
    std::vector<std::size_t> table;
    std::vector<std::uint64_t> hashes; // of Contacts[i]
    int imported = 0, duplicates = 0;

    void Start();
    // Adds record unless it equals a contact (one imported before included); its index.
    std::size_t Add(const ContactRecord& record);

  private:
    std::size_t& SlotOf(const ContactRecord& record, std::uint64_t hash);
    void Grow();
};

// Where a record of a vdir import came from, and where it went.
struct Incoming {
    int file = 0;          // the index of the file it came from, as the caller counts them
    std::string uid;       // the card's UID
    std::size_t index = 0; // in Contacts
};

bool LooksLikeVcard(std::string_view data) {
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    while (!data.empty() && (data.front() == ' ' || data.front() == '\t' || data.front() == '\r' ||
                             data.front() == '\n'))
        data.remove_prefix(1);
    if (data.size() < 11) return false;
    std::string head(data.substr(0, 11));
    for (char& c : head)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return head == "BEGIN:VCARD";
}

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
            suffix[i])
            return false;
    return true;
}

// Adds the records of one file's data to the book, and with track notes where each came
// from. False with error "NAME: line N: what" on a fault.
bool ReadIncoming(const std::string& name, std::string_view data, Format format, BookMerger& book,
                  ImportNotes& notes, std::string& error, std::vector<Incoming>* track = nullptr,
                  int fileIndex = 0) {
    if (format == Format::Auto) {
        if (LooksLikeVcard(data) || EndsWithNoCase(name, ".vcf") || EndsWithNoCase(name, ".vcard"))
            format = Format::Vcard4;
        else
            format = Format::Csv;
    }
    const std::string shown = name == "-" ? "standard input" : name;
    if (format != Format::Csv) {
        VcardError problem;
        const bool ok = ReadVcards(
            data,
            [&](const Vcard& card) {
                std::string uid;
                const std::size_t index = book.Add(
                    ContactFromVcard(card, shown, card.line, notes, track ? &uid : nullptr));
                if (track) track->push_back(Incoming{fileIndex, uid, index});
            },
            problem);
        if (!ok) {
            error = shown + ": line " + std::to_string(problem.line) + ": " + problem.what;
            return false;
        }
        return true;
    }
    CsvColumns columns;
    bool haveHeader = false;
    std::string problem;
    int problemLine = 0;
    CsvError csvError;
    const bool ok = ReadCsvRows(
        data,
        [&](const std::vector<std::string>& row, int line) {
            if (!problem.empty()) return;
            if (!haveHeader) {
                haveHeader = true;
                if (!CsvColumnsFromHeader(row, columns, problem)) problemLine = line;
                return;
            }
            if (row.size() > columns.field.size()) {
                problem = std::to_string(row.size()) + " fields where the header names " +
                          std::to_string(columns.field.size());
                problemLine = line;
                return;
            }
            book.Add(ContactFromCsvRow(row, columns, shown, line, notes));
        },
        csvError);
    if (!ok) {
        error = shown + ": line " + std::to_string(csvError.line) + ": " + csvError.what;
        return false;
    }
    if (!problem.empty()) {
        error = shown + ": line " + std::to_string(problemLine) + ": " + problem;
        return false;
    }
    if (!haveHeader && !data.empty() &&
        data.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        error = shown + ": no header row";
        return false;
    }
    return true;
}

// ---- Import ---------------------------------------------------------------------------------
std::uint64_t RecordHash(const ContactRecord& r) {
    return HashBytes(std::string_view(reinterpret_cast<const char*>(&r), sizeof r)).low;
}

std::size_t& BookMerger::SlotOf(const ContactRecord& record, std::uint64_t hash) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::size_t& slot = table[at];
        if (slot == 0 || (hashes[slot - 1] == hash && Contacts[slot - 1] == record)) return slot;
    }
}

// A table of at least four slots per contact (so it stays under half full until the next
// growth), filled anew.
void BookMerger::Grow() {
    std::size_t size = 16;
    while (size < 4 * (Contacts.size() + 1))
        size *= 2;
    table.assign(size, 0);
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        std::size_t& slot = SlotOf(Contacts[i], hashes[i]);
        if (slot == 0) slot = i + 1;
    }
}

void BookMerger::Start() {
    hashes.clear();
    hashes.reserve(Contacts.size());
    for (const ContactRecord& r : Contacts)
        hashes.push_back(RecordHash(r));
    Grow();
}

std::size_t BookMerger::Add(const ContactRecord& record) {
    if (2 * (Contacts.size() + 1) > table.size()) Grow();
    const std::uint64_t hash = RecordHash(record);
    std::size_t& slot = SlotOf(record, hash);
    if (slot != 0) {
        ++duplicates;
        return slot - 1;
    }
    Contacts.push_back(record);
    hashes.push_back(hash);
    slot = Contacts.size();
    ++imported;
    return slot - 1;
}

void PrintImportSummary(const BookMerger& merged, const ImportNotes& notes, bool dryRun) {
    std::fprintf(stderr, "addressbook import: %d imported, %d skipped as duplicates%s\n",
                 merged.imported, merged.duplicates, dryRun ? " (dry run: nothing written)" : "");
    if (!notes.cuts.empty()) {
        std::fprintf(stderr, "  %zu values cut to the field widths:\n", notes.cuts.size());
        for (const std::string& cut : notes.cuts)
            std::fprintf(stderr, "    %s\n", cut.c_str());
    }
    if (notes.replaced > 0)
        std::fprintf(stderr,
                     "  %d characters replaced (by ? where code page 437 lacks them, a double "
                     "quote by ')\n",
                     notes.replaced);
    if (!notes.leftOut.empty()) {
        std::string list;
        int total = 0;
        for (const auto& [name, count] : notes.leftOut) {
            list += (list.empty() ? "" : ", ") + name + " " + std::to_string(count);
            total += count;
        }
        std::fprintf(stderr, "  %d properties left out: %s\n", total, list.c_str());
    }
}

// Takes the lock and loads the book for an import. Status 0 or 1.
int BeginImport(bool dryRun, BookMerger& book) {
    // Under the same lock as the windowed address book: refused while one has the file, and
    // one started meanwhile is refused until the new file is in place. A missing file is made
    // locked, so that a second import waits its turn as on a file that was there.
    if (!dryRun) {
        const FileStatus locked =
            LockContactFile(fileio::LockWait::Refuse, kContactFileName, /*createMissing=*/true);
        if (!locked.ok()) return Fail("import", locked.error + " (nothing was imported)");
    }
    std::string error;
    if (!LoadBook(error, true)) return Fail("import", error);
    book.Start();
    return 0;
}

// Writes the book with what was added, in one crash-safe replace; prints the summary.
int FinishImport(const BookMerger& book, const ImportNotes& notes, bool dryRun) {
    ContactCount = static_cast<int>(Contacts.size());
    if (!dryRun && book.imported > 0) {
        std::string bytes;
        bytes.reserve(Contacts.size() * (sizeof(ContactRecord) + 30));
        for (const ContactRecord& r : Contacts)
            AppendSavedLine(bytes, r);
        const FileStatus status = ReplaceContactFile(bytes);
        UnlockContactFile();
        if (!status.ok())
            return Fail("import", std::string(kContactFileName) + ": " + status.error +
                                      " (nothing was imported)");
    }
    UnlockContactFile();
    PrintImportSummary(book, notes, dryRun);
    return 0;
}

// ---- Query ----------------------------------------------------------------------------------
std::string Folded(std::string_view cp437) {
    std::string out(cp437);
    for (char& c : out)
        c = static_cast<char>(Cp437Lower(static_cast<unsigned char>(c)));
    return out;
}

int RunQuery(const std::string& text) {
    std::string error;
    if (!LoadBook(error)) return Fail("query", error);
    int replaced = 0;
    const std::string needle = Folded(Utf8ToCp437(text, replaced));
    std::string lines;
    int found = 0;
    for (const ContactRecord& r : Contacts) {
        const std::string first(Trimmed(r.FirstName.view())), last(Trimmed(r.LastName.view()));
        const std::string haystacks[] = {
            first + " " + std::string(Trimmed(r.MiddleInitial.view())) + " " + last,
            first + " " + last, std::string(Trimmed(r.Employer.view())),
            std::string(Trimmed(r.Email.view()))};
        bool match = false;
        for (const std::string& h : haystacks)
            match = match || Folded(h).find(needle) != std::string::npos;
        if (!match || Trimmed(r.Email.view()).empty()) continue;
        ++found;
        lines += ExportText(r.Email.view()) + "\t" + FullName(r) + "\t" +
                 ExportText(r.Employer.view()) + "\n";
    }
    const std::string status = "addressbook: " + std::to_string(found) +
                               (found == 1 ? " contact" : " contacts") + " found in " +
                               kContactFileName + "\n";
    std::string out = status + lines;
    if (const int err = WriteAllTo(1, out))
        return Fail("query", "standard output: " + ErrnoMessage(err));
    return found > 0 ? 0 : 1;
}

// ---- The vdir mirror ------------------------------------------------------------------------
// DIR holds one card per file, NAME.vcf. The file .addressbook-vdir beside them lists what
// the address book wrote or took in: per file, the contact it belongs to (its UID, or "-"
// for a card taken in whose contact already has a file), the UID its card carries when that
// is not the contact's own, and the hash of the bytes last written or seen. A file not
// listed, or listed but changed since, was written by someone else.
constexpr const char* kManifestName = ".addressbook-vdir";
constexpr const char* kManifestHeader = "addressbook vdir 1";

struct VdirEntry {
    std::string key;  // the contact's UID, or "-"
    std::string file; // NAME.vcf
    std::string uid;  // the card's own UID when taken in, else empty
    std::string hash; // HashHex of the file's bytes
};

std::string HashOf(std::string_view bytes) {
    return HashHex(HashBytes(bytes));
}

std::vector<VdirEntry> ReadManifest(const std::string& dir) {
    std::vector<VdirEntry> entries;
    std::string data, error;
    if (!ReadInput(dir + "/" + kManifestName, data, error)) return entries;
    std::size_t pos = 0;
    bool first = true;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        const std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            if (line != kManifestHeader) return {};
            continue;
        }
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            parts.push_back(line.substr(start, tab - start));
        parts.push_back(line.substr(start));
        if (parts.size() != 4 || parts[1].empty() || parts[1].find('/') != std::string::npos)
            continue;
        entries.push_back(VdirEntry{parts[0], parts[1], parts[2], parts[3]});
    }
    return entries;
}

bool WriteManifest(const std::string& dir, const std::vector<VdirEntry>& entries,
                   std::string& error) {
    std::string out = std::string(kManifestHeader) + "\n";
    for (const VdirEntry& e : entries)
        out += e.key + "\t" + e.file + "\t" + e.uid + "\t" + e.hash + "\n";
    if (!ReplaceFile(dir + "/" + kManifestName, out, error)) {
        error = dir + "/" + kManifestName + ": " + error;
        return false;
    }
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The record a card file holds, if it reads as one card.
bool RecordOfCardFile(std::string_view data, ContactRecord& record) {
    ImportNotes notes;
    int cards = 0;
    VcardError problem;
    const bool ok = ReadVcards(
        data,
        [&](const Vcard& card) {
            if (++cards == 1) record = ContactFromVcard(card, "", 0, notes);
        },
        problem);
    return ok && cards == 1;
}

bool PrepareDirectory(const std::string& dir, std::string& error) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = dir + ": not a directory";
        return false;
    }
    if (errno == ENOENT && ::mkdir(dir.c_str(), 0755) == 0) return true;
    error = dir + ": " + ErrnoMessage(errno);
    return false;
}

int RunVdirExport(const std::string& dir, VcardVersion version) {
    const char* command = "export";
    std::string error;
    if (!LoadBook(error)) return Fail(command, error);
    if (!PrepareDirectory(dir, error)) return Fail(command, error);
    const std::vector<VdirEntry> old = ReadManifest(dir);
    std::unordered_map<std::string, std::size_t> byKey;
    for (std::size_t i = 0; i < old.size(); ++i)
        if (old[i].key != "-") byKey.emplace(old[i].key, i);

    const std::vector<std::string> keys = ContactUids(Contacts);
    std::vector<VdirEntry> entries;
    std::vector<std::string> notes;
    std::unordered_map<std::string, bool> current;
    int written = 0, unchanged = 0;
    std::string content, onDisk;
    for (std::size_t i = 0; i < Contacts.size(); ++i) {
        const std::string& key = keys[i];
        current[key] = true;
        const auto known = byKey.find(key);
        VdirEntry entry =
            known != byKey.end() ? old[known->second] : VdirEntry{key, key + ".vcf", "", ""};
        const std::string path = dir + "/" + entry.file;
        const bool exists = ReadInput(path, onDisk, error);
        if (!exists && FileExists(path)) {
            notes.push_back(entry.file + ": " + error + "; left as it is");
            if (known != byKey.end()) entries.push_back(entry);
            continue;
        }
        if (exists && known == byKey.end()) {
            notes.push_back(entry.file + ": not written by the address book; left as it is");
            continue;
        }
        content.clear();
        AppendContactVcard(content, Contacts[i], version,
                           entry.uid.empty() ? CardUid(key, version) : entry.uid);
        if (exists && HashOf(onDisk) != entry.hash) {
            ContactRecord there;
            if (RecordOfCardFile(onDisk, there) && there == Contacts[i]) {
                // Rewritten elsewhere (a server's own form of the card), same contact.
                entry.hash = HashOf(onDisk);
                entries.push_back(entry);
                ++unchanged;
            } else {
                notes.push_back(entry.file +
                                ": changed since the last export; left for import --vdir");
                entries.push_back(entry);
            }
            continue;
        }
        if (exists && onDisk == content) {
            ++unchanged;
        } else {
            if (!ReplaceFile(path, content, error)) return Fail(command, path + ": " + error);
            ++written;
        }
        entry.hash = HashOf(content);
        entries.push_back(entry);
    }
    int removed = 0;
    for (const VdirEntry& e : old) {
        if (e.key != "-" && current.count(e.key)) continue;
        const std::string path = dir + "/" + e.file;
        if (!ReadInput(path, onDisk, error)) continue; // gone already
        if (HashOf(onDisk) != e.hash) {
            if (e.key != "-")
                notes.push_back(e.file + ": changed since the last export; left for import --vdir");
            continue; // no longer listed: a card of someone else's now
        }
        if (e.key == "-") {
            entries.push_back(e);
            continue;
        }
        if (::unlink(path.c_str()) != 0) return Fail(command, path + ": " + ErrnoMessage(errno));
        ++removed;
    }
    if (!WriteManifest(dir, entries, error)) return Fail(command, error);
    std::fprintf(stderr, "addressbook export: %s: %d written, %d removed, %d unchanged\n",
                 dir.c_str(), written, removed, unchanged);
    for (const std::string& note : notes)
        std::fprintf(stderr, "  %s\n", note.c_str());
    return 0;
}

int RunVdirImport(const std::string& dir, bool dryRun) {
    const char* command = "import";
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return Fail(command, dir + ": " + ErrnoMessage(errno));
    std::vector<std::string> files;
    while (const dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name[0] != '.' && EndsWithNoCase(name, ".vcf")) files.push_back(name);
    }
    ::closedir(listing);
    std::sort(files.begin(), files.end());

    std::vector<VdirEntry> entries = ReadManifest(dir);
    std::unordered_map<std::string, std::size_t> byFile;
    for (std::size_t i = 0; i < entries.size(); ++i)
        byFile.emplace(entries[i].file, i);

    BookMerger book;
    if (const int status = BeginImport(dryRun, book)) return status;
    std::vector<Incoming> incoming;
    std::vector<std::string> hashes; // per incoming record: its file's hash, for the first card
    ImportNotes notes;
    std::string data, error;
    for (const std::string& name : files) {
        const std::string path = dir + "/" + name;
        if (!ReadInput(path, data, error)) return Fail(command, path + ": " + error);
        const std::string hash = HashOf(data);
        const auto known = byFile.find(name);
        if (known != byFile.end() && entries[known->second].hash == hash) continue;
        const std::size_t before = incoming.size();
        const int fileIndex = static_cast<int>(&name - files.data());
        if (!ReadIncoming(path, data, Format::Vcard4, book, notes, error, &incoming, fileIndex))
            return Fail(command, error + " (nothing was imported)");
        for (std::size_t k = before; k < incoming.size(); ++k)
            hashes.push_back(k == before ? hash : "");
    }
    if (const int status = FinishImport(book, notes, dryRun)) return status;
    if (dryRun) return 0;

    // The cards taken in belong to their contacts now: the next export writes them.
    const std::vector<std::string> keys = ContactUids(Contacts);
    std::unordered_map<std::string, bool> keyHasFile;
    for (std::size_t k = 0; k < incoming.size(); ++k) {
        if (hashes[k].empty()) continue;
        const auto known = byFile.find(files[static_cast<std::size_t>(incoming[k].file)]);
        if (known != byFile.end()) entries[known->second].file.clear(); // replaced below
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const VdirEntry& e) { return e.file.empty(); }),
                  entries.end());
    for (const VdirEntry& e : entries)
        if (e.key != "-") keyHasFile[e.key] = true;
    for (std::size_t k = 0; k < incoming.size(); ++k) {
        if (hashes[k].empty()) continue;
        const std::string& key = keys[incoming[k].index];
        VdirEntry entry{key, files[static_cast<std::size_t>(incoming[k].file)], incoming[k].uid,
                        hashes[k]};
        if (keyHasFile[key]) entry.key = "-";
        keyHasFile[key] = true;
        entries.push_back(entry);
    }
    if (!WriteManifest(dir, entries, error)) return Fail(command, error);
    return 0;
}

// ---- Help texts -----------------------------------------------------------------------------
constexpr const char* kExportHelp =
    "Usage: addressbook export [--format vcard|vcard3|csv] [-o FILE]\n"
    "       addressbook export --vdir DIR [--format vcard|vcard3]\n"
    "Writes every contact of abook.csv, in file order, to standard output or FILE:\n"
    "vCard 4.0 (vcard, the default), vCard 3.0 (vcard3) or CSV with a header row (csv).\n"
    "With --vdir, keeps DIR a folder of one NAME.vcf per contact: writes new and changed\n"
    "contacts, removes the cards it wrote for contacts that are gone, and leaves every\n"
    "other file alone.\n"
    "  --format F   vcard, vcard3 or csv\n"
    "  -o FILE      write FILE (replaced whole) instead of standard output\n"
    "  --vdir DIR   mirror the book into DIR\n"
    "  --help       show this text\n";
constexpr const char* kImportHelp =
    "Usage: addressbook import [--format auto|vcard|csv] [--dry-run] FILE...\n"
    "       addressbook import --vdir DIR [--dry-run]\n"
    "Adds the contacts of vCard (2.1, 3.0, 4.0) or CSV files (- for standard input) to\n"
    "abook.csv, all in one replace of the file; contacts equal to one already there are\n"
    "skipped. A summary goes to standard error. A malformed file is refused with its line,\n"
    "and then nothing is written.\n"
    "With --vdir, takes in the cards of DIR that the address book did not write.\n"
    "  --format F   auto (the default: by content and name), vcard or csv\n"
    "  --dry-run    print the summary, write nothing\n"
    "  --vdir DIR   import from a folder mirrored by export --vdir\n"
    "  --help       show this text\n";
constexpr const char* kQueryHelp =
    "Usage: addressbook query TEXT\n"
    "Searches names, employer and e-mail of abook.csv for TEXT, without regard to case,\n"
    "for a mail client's query command. Prints one status line, then for every contact\n"
    "found that has an e-mail address: ADDRESS<Tab>NAME<Tab>EMPLOYER.\n"
    "Exit status 0 when something was found, 1 when nothing was.\n"
    "  --help       show this text\n";

// ---- Dispatch -------------------------------------------------------------------------------
int RunExport(int argc, char** argv) {
    const char* command = "export";
    Format format = Format::Vcard4;
    std::string output, vdir;
    bool formatGiven = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kExportHelp, stdout);
            return 0;
        } else if (arg == "--format" && hasValue) {
            if (!FormatFromName(argv[++i], format, false))
                return UsageError(command, std::string("unknown format ") + argv[i]);
            formatGiven = true;
        } else if ((arg == "-o" || arg == "--output") && hasValue) {
            output = argv[++i];
        } else if (arg == "--vdir" && hasValue) {
            vdir = argv[++i];
        } else {
            return UsageError(command, "unexpected argument " + arg);
        }
    }
    if (!vdir.empty()) {
        if (!output.empty()) return UsageError(command, "--vdir and -o exclude each other");
        if (formatGiven && format == Format::Csv)
            return UsageError(command, "a vdir holds vCards, not CSV");
        return RunVdirExport(vdir, format == Format::Vcard3 ? VcardVersion::V3 : VcardVersion::V4);
    }
    std::string error;
    if (!LoadBook(error)) return Fail(command, error);
    if (IsContactFile(output))
        return Fail(command, output + ": is the contact file itself; export to another file");
    if (!WriteOutput(output, ExportBook(format), error)) return Fail(command, error);
    return 0;
}

int RunImport(int argc, char** argv) {
    const char* command = "import";
    Format format = Format::Auto;
    bool dryRun = false, optionsEnded = false;
    std::string vdir;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help") {
            std::fputs(kImportHelp, stdout);
            return 0;
        } else if (arg == "--format" && hasValue) {
            if (!FormatFromName(argv[++i], format, true))
                return UsageError(command, std::string("unknown format ") + argv[i]);
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--vdir" && hasValue) {
            vdir = argv[++i];
        } else {
            return UsageError(command, "unexpected argument " + arg);
        }
    }
    if (!vdir.empty()) {
        if (!files.empty()) return UsageError(command, "--vdir takes no files");
        return RunVdirImport(vdir, dryRun);
    }
    if (files.empty()) return UsageError(command, "no file to import");
    BookMerger book;
    if (const int status = BeginImport(dryRun, book)) return status;
    ImportNotes notes;
    std::string data, error;
    for (const std::string& name : files) {
        if (!ReadInput(name, data, error))
            return Fail(command, (name == "-" ? "standard input" : name) + ": " + error +
                                     " (nothing was imported)");
        if (!ReadIncoming(name, data, format, book, notes, error))
            return Fail(command, error + " (nothing was imported)");
    }
    return FinishImport(book, notes, dryRun);
}

int RunQueryCommand(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "--help") {
        std::fputs(kQueryHelp, stdout);
        return 0;
    }
    if (argc != 3) return UsageError("query", "one TEXT to search for");
    return RunQuery(argv[2]);
}

} // namespace

bool IsExchangeCommand(const char* arg) {
    const std::string_view a = arg ? arg : "";
    return a == "export" || a == "import" || a == "query";
}

int RunExchangeCommand(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "export") return RunExport(argc, argv);
    if (command == "import") return RunImport(argc, argv);
    if (command == "query") return RunQueryCommand(argc, argv);
    std::fprintf(stderr, "addressbook: unknown command\n");
    return 2;
}

} // namespace addressbook
