// contact_writer.cpp: the contact file's two writers: AppendContact puts one line where the
// data ends, SaveContacts replaces the whole file through the file-writing unit.
//
// Sections: writing helpers; AppendContact; SaveContacts.
#include "contacts/contact_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "contacts/contact_file.h"
#include "contacts/words.h"

namespace addressbook {

// ---- Writing helpers ----------------------------------------------------------------------------
namespace {

// Bytes a written value never carries: a quote would end the quoted value early, and a
// byte 26 would end the data there, hiding every later contact.
bool IsUnwritable(char c) {
    return c == kQuote || c == kEndOfDataByte;
}

// Appends `"value"` to line, without the bytes the format cannot carry. With a width, the
// value is cut or filled with blanks to it.
void AppendQuoted(std::string& line, std::string_view value, std::size_t width, bool fullWidth) {
    line.push_back(kQuote);
    const std::string_view head = fullWidth ? value.substr(0, width) : value;
    if (head.find(kQuote) == std::string_view::npos &&
        head.find(kEndOfDataByte) == std::string_view::npos) {
        // The common case, every byte writable: the value as one piece.
        line.append(head.data(), head.size());
        if (fullWidth) line.append(width - head.size(), ' ');
        line.push_back(kQuote);
        return;
    }
    std::size_t written = 0;
    for (const char c : value) {
        if (fullWidth && written == width) break;
        if (IsUnwritable(c)) continue;
        line.push_back(c);
        ++written;
    }
    if (fullWidth) line.append(width - written, ' ');
    line.push_back(kQuote);
}

} // namespace

namespace {

// True when some byte of the record is one a written value never carries: eight bytes at a
// time, each compared with both at once.
bool HasUnwritableByte(const ContactRecord& record) {
    static_assert(sizeof record % 8 == 0, "a record is whole words");
    const char* const bytes = reinterpret_cast<const char*>(&record);
    std::uint64_t found = 0;
    for (std::size_t at = 0; at < sizeof record; at += 8) {
        const std::uint64_t word = LittleEndianWord(bytes + at);
        found |= BytesEqual(word, kQuote) | BytesEqual(word, kEndOfDataByte);
    }
    return found != 0;
}

} // namespace

void AppendSavedLine(std::string& out, const ContactRecord& record) {
    if (!HasUnwritableByte(record)) {
        // The common case: every field as it is, in quotes, the line made in one piece.
        char line[sizeof record + 3 * 9 + 1];
        char* at = line;
        ForEachFieldInFileOrder(record, [&at](const auto& field) {
            *at++ = kQuote;
            std::memcpy(at, field.view().data(), field.width);
            at += field.width;
            *at++ = kQuote;
            *at++ = ',';
            return true;
        });
        at[-1] = '\r';
        *at++ = '\n';
        out.append(line, static_cast<std::size_t>(at - line));
        return;
    }
    bool first = true;
    ForEachFieldInFileOrder(record, [&out, &first](const auto& field) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, field.view(), field.width, true);
        return true;
    });
    out.append("\r\n");
}

// What goes before the new line so that it starts an item of its own: an open quoted value
// is closed, an open unquoted item gets a blank (trimmed off again, and it ends a run of
// LFs, after which a CR would not end the item) and both a CR LF. Values keep their bytes.
std::string_view AppendLeadIn(DataEnd end) {
    switch (end) {
    case DataEnd::OpenUnquoted:
        return " \r\n";
    case DataEnd::OpenQuoted:
        return "\"\r\n";
    case DataEnd::Closed:
        break;
    }
    return {};
}

// ---- AppendContact ------------------------------------------------------------------------------
// The line goes where the data ends: at the file's first byte 26, wherever it is, else at the
// physical end, under the file's lock. The byte 26 and everything after it were never data, and
// left behind the new line they would become data, so the line replaces them. The old bytes the
// write covers are kept first; if the write fails they are put back and the file is cut to its old
// length.
namespace {

// Reads up to bytes.size() bytes at offset; bytes is cut to what the file held. 0 or errno.
int ReadAt(int fd, std::string& bytes, off_t offset) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return 0;
}

// Reads the open file again into Contacts and makes the held edits and deletions again on the
// records as read; ContactCount is the new list's size, and end (when given) where and how the
// data ends. A file that does not load leaves the list as it was held.
FileStatus ReloadKeepingHeldChanges(ContactFile& file, DataEndInFile* end = nullptr) {
    int count = 0;
    if (!ContactsHeldUnsaved()) {
        FileStatus status = ReadContactFile(file, Contacts, count, end);
        if (status.ok()) ContactCount = count;
        return status;
    }
    std::vector<ContactRecord> held = Contacts;
    FileStatus status = ReadContactFile(file, Contacts, count, end);
    if (!status.ok()) {
        Contacts = std::move(held);
        return status;
    }
    ReapplyContactEdits(held, file.path);
    return Success();
}

// Opens path for a write, locked. A missing file is made (locked before it has the name); it
// holds nothing to take in, so missing tells the caller not to look for changes.
FileStatus OpenForWriting(const std::string& path, ContactFile& file, bool& missing) {
    struct stat st;
    missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    return OpenContactFile(path, ContactFileAccess::Create, file);
}

// Replaces the open file's contents by bytes through the file unit, under its lock, and notes
// the new file's state.
FileStatus ReplaceOpenFile(ContactFile& file, std::string_view bytes) {
    fileio::Replaced replaced;
    // A new file is its owner's alone; a rewrite in place stays readable at every step to the
    // reader, which stops at a byte 26.
    FileStatus status = fileio::ReplaceFile(file.path, bytes, file.lock, &replaced,
                                            {kContactFileMode, kEndOfDataByte});
    if (!status.ok()) return status;
    std::uint64_t hash = 0;
    if (TimestampTooRecent(replaced.identity)) {
        const std::size_t stop = bytes.find(kEndOfDataByte);
        ContentHasher hasher;
        hasher.Add(bytes.data(), stop == std::string_view::npos ? bytes.size() : stop);
        hash = hasher.Value();
    }
    NoteContactFileState(file, replaced.identity, hash);
    return Success();
}

// The saved lines of records are made and written in pieces of about this size: the file's
// bytes are never held whole beside the records.
constexpr std::size_t kSavedPiece = std::size_t{1} << 20;

// The saved lines of records, written to a replacement piece by piece, with the hash of their
// bytes (a saved line holds no byte 26, where the hash of a file's data stops), for the check
// of a file whose timestamp cannot tell a change made within the same tick.
class SavedLineWriter {
  public:
    // hashing false: no hash is made (a check of the file after the commit sees it changed).
    FileStatus Open(const std::string& path, long long expectedRecords, bool hashing = true) {
        hashing_ = hashing;
        piece_.reserve(kSavedPiece + kSavedLineSize);
        const off_t expected =
            expectedRecords < 0 ? -1 : static_cast<off_t>(kSavedLineSize) * expectedRecords;
        return replacement_.Open(path, {kContactFileMode, kEndOfDataByte}, expected);
    }
    bool Add(const ContactRecord& record) {
        AppendSavedLine(piece_, record);
        return piece_.size() < kSavedPiece || Flush();
    }
    // One line or more, one after another: a long run goes out as it is, not copied.
    bool AddLine(std::string_view lines) {
        if (lines.size() < kDirectRun) {
            piece_.append(lines.data(), lines.size());
            return piece_.size() < kSavedPiece || Flush();
        }
        if (!piece_.empty() && !Flush()) return false;
        if (hashing_) hasher_.Add(lines.data(), lines.size());
        return replacement_.Write(lines);
    }
    // Writes the last piece and puts the file in place.
    FileStatus Commit(ContactFile& file) {
        if (!Flush()) return replacement_.status();
        fileio::Replaced replaced;
        FileStatus status = replacement_.Commit(file.lock, &replaced);
        if (!status.ok()) return status;
        NoteContactFileState(file, replaced.identity,
                             hashing_ && TimestampTooRecent(replaced.identity) ? hasher_.Value()
                                                                               : 0);
        return Success();
    }
    void Abandon() { replacement_.Abandon(); }
    const FileStatus& status() const { return replacement_.status(); }
    bool inPlace() const { return replacement_.inPlace(); }

  private:
    bool Flush() {
        if (hashing_) hasher_.Add(piece_.data(), piece_.size());
        const bool wrote = replacement_.Write(piece_);
        piece_.clear();
        return wrote;
    }

    static constexpr std::size_t kDirectRun = std::size_t{64} << 10;
    fileio::FileReplacement replacement_;
    std::string piece_;
    ContentHasher hasher_;
    bool hashing_ = true;
};

// Replaces the open file's contents by the saved lines of records, as ReplaceOpenFile would
// by their bytes, made and written piece by piece.
FileStatus ReplaceOpenFileWithRecords(ContactFile& file,
                                      const std::vector<ContactRecord>& records) {
    SavedLineWriter writer;
    FileStatus status = writer.Open(file.path, static_cast<long long>(records.size()));
    if (!status.ok()) return status;
    for (const ContactRecord& record : records)
        if (!writer.Add(record)) return writer.status();
    return writer.Commit(file);
}

} // namespace

FileStatus AppendContact(const FileOrderValues& values, const std::string& path) {
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line.push_back(',');
        AppendQuoted(line, values[i], 0, false);
    }
    line.append("\r\n");

    // The file the name leads to now, locked (the run's lock, or one for the append alone); a
    // missing file is made.
    ContactFile file;
    bool missing = false;
    FileStatus opened = OpenForWriting(path, file, missing);
    if (!opened.ok()) return opened;
    const int fd = file.fd.get();

    // Another program wrote the file since it was last read: its records count first, and a
    // file it left unloadable is not written to. The edits and deletions held in memory are
    // made again on the records as reloaded.
    // The read that takes the change in finds where the data ends as well; when the file
    // changed again after it, or did not change, that is looked for now.
    DataEndInFile end;
    bool endFound = false;
    if (!missing && ChangedSinceNoted(file)) {
        FileStatus status = ReloadKeepingHeldChanges(file, &end);
        if (!status.ok()) return status;
        endFound = !ChangedSinceNoted(file);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return FailureForErrno(errno, path, false);

    const off_t oldSize = st.st_size;
    if (!endFound) {
        FileStatus found = FindDataEnd(fd, oldSize, path, end);
        if (!found.ok()) return found;
    }
    const off_t at = end.at;
    const std::size_t tailSize = static_cast<std::size_t>(std::max<off_t>(0, oldSize - at));

    // A hand-made file may end inside an item, which would run on into the new line and
    // leave a file that no longer loads: the line then starts with what closes that item.
    line.insert(0, AppendLeadIn(end.how));

    // A line shorter than the tail is written with a byte 26 after it, inside the old length:
    // until the file is cut, the rest of the tail stays outside the data.
    const bool cutAfter = line.size() < tailSize;
    if (cutAfter) line.push_back(kEndOfDataByte);
    std::string replaced(std::min(tailSize, line.size()), '\0');
    if (const int err = ReadAt(fd, replaced, at)) return FailureForErrno(err, path, false);

    // One write: at the physical end in append mode, so that even a writer that takes no
    // lock cannot have its bytes overwritten; over a byte 26, at its offset.
    int err = 0;
    if (at == oldSize) {
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND) != 0) err = errno;
        if (err == 0) err = fileio::WriteAll(fd, line.data(), line.size());
    } else {
        err = fileio::WriteAll(fd, line.data(), line.size(), at);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
        // Overwriting bytes the file already held needs no new space; cutting it back to its
        // old length then drops whatever part of the line went past them.
        if (!replaced.empty()) fileio::WriteAll(fd, replaced.data(), replaced.size(), at);
        if (::ftruncate(fd, oldSize) == 0) ::fsync(fd);
        return FailureForErrno(err, path, false);
    }
    if (cutAfter) {
        // The line is on disk; now the old bytes after it go, with the byte 26 written
        // after it. Were the cut to fail, they would still lie behind that byte 26.
        if (::ftruncate(fd, at + static_cast<off_t>(line.size() - 1)) == 0) ::fsync(fd);
    }
    // The file as it now stands, read through the same descriptor, is the list the program
    // goes on with, the held edits and deletions made on it (a file that no longer loads fails
    // here).
    FileStatus reloaded = ReloadKeepingHeldChanges(file);
    if (!reloaded.ok()) return reloaded;
    if (const int closeError = file.fd.Close()) return FailureForErrno(closeError, path, false);
    return Success();
}

// ---- SaveContacts -------------------------------------------------------------------------------
FileStatus SaveContacts(const std::string& path) {
    ContactFile file;
    bool missing = false;
    FileStatus status = OpenForWriting(path, file, missing);
    if (!status.ok()) return status;
    // Another program changed the file since it was read (or renamed another file over it): its
    // records come in first, with the held edits and deletions made again on them, so that the
    // save loses neither.
    if (!missing && ChangedSinceNoted(file)) {
        status = ReloadKeepingHeldChanges(file);
        if (!status.ok()) return status;
    }
    status = ReplaceOpenFileWithRecords(file, Contacts);
    if (status.ok()) ForgetContactEdits(); // the file holds them now
    return status;
}

FileStatus ReplaceContactFile(std::string_view bytes, const std::string& path) {
    ContactFile file;
    bool missing = false;
    FileStatus status = OpenForWriting(path, file, missing);
    if (!status.ok()) return status;
    if (!missing && ChangedSinceNoted(file)) return Failure(ContactFileChangedMessage(path));
    return ReplaceOpenFile(file, bytes);
}

// ---- ContactFileReplacement ---------------------------------------------------------------------
struct ContactFileReplacement::State {
    std::string name; // as given, for messages
    ContactFile file;
    SavedLineWriter writer;
};

ContactFileReplacement::ContactFileReplacement() = default;
ContactFileReplacement::~ContactFileReplacement() = default;

FileStatus ContactFileReplacement::Open(const std::string& path, long long expectedRecords) {
    auto state = std::make_unique<State>();
    state->name = path;
    bool missing = false;
    FileStatus status = OpenForWriting(path, state->file, missing);
    if (!status.ok()) return status;
    if (!missing && ChangedSinceNoted(state->file)) return Failure(ContactFileChangedMessage(path));
    status = state->writer.Open(state->file.path, expectedRecords, laterCheck_);
    if (!status.ok()) return status;
    state_ = std::move(state);
    return Success();
}

bool ContactFileReplacement::open() const {
    return state_ != nullptr;
}

FileStatus ContactFileReplacement::status() const {
    return state_ ? state_->writer.status() : Success();
}

bool ContactFileReplacement::Add(const ContactRecord& record) {
    return state_ && state_->writer.Add(record);
}

bool ContactFileReplacement::AddSavedLine(std::string_view line) {
    return state_ && state_->writer.AddLine(line);
}

FileStatus ContactFileReplacement::Commit() {
    if (!state_) return Failure("no file open");
    std::unique_ptr<State> state = std::move(state_);
    if (!state->writer.status().ok()) return state->writer.status();
    // Another program that takes no lock may have changed the file while the records came (a
    // rewrite in place has changed it itself: its new bytes are past the old end), or put
    // another file in its place, as sed -i does, which the new file would take the name of.
    struct stat named;
    fileio::FileIdentity opened;
    const bool sameFile = ::stat(state->file.path.c_str(), &named) == 0 &&
                          fileio::IdentityOfDescriptor(state->file.fd.get(), opened) &&
                          named.st_dev == opened.device && named.st_ino == opened.inode;
    if (!sameFile || (!state->writer.inPlace() && ChangedSinceNoted(state->file))) {
        state->writer.Abandon();
        return Failure(ContactFileChangedMessage(state->name));
    }
    return state->writer.Commit(state->file);
}

void ContactFileReplacement::Abandon() {
    if (state_) state_->writer.Abandon();
    state_.reset();
}

} // namespace addressbook
