// vdir_sync.cpp: the vdir mirror: export --vdir and import --vdir.
#include "exchange/vdir_sync.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "contacts/contact_file.h"
#include "exchange/command_parts.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"

namespace addressbook {

using namespace command_parts;

namespace {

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

} // namespace

int RunVdirExport(const std::string& dir, VcardVersion version) {
    const char* command = "export";
    std::string error;
    if (!LoadBook(error, false)) return Fail(command, error);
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

} // namespace addressbook
