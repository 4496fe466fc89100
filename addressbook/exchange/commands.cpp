// commands.cpp: the subcommands export, import, query and sync (its vdir work in vdir_sync.cpp),
// run from the command line without a window; messages on standard error, the exit status as the
// result.
//
// Sections: messages and files; reading the book; export; reading cards and CSV; import;
// query; help texts; dispatch.
#include "exchange/commands.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contacts/contact_file.h"
#include "contacts/contact_writer.h"
#include "contacts/words.h"
#include "exchange/cp437.h"
#include "exchange/csv.h"
#include "exchange/input.h"
#include "exchange/mapping.h"
#include "exchange/originals.h"
#include "exchange/unicode.h"
#include "exchange/vcard.h"
#include "exchange/vdir_sync.h"
#include "exchange/workers.h"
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

// The file unit's message for errno left by an operation on path.
std::string ErrnoMessage(int err, const std::string& path = ".",
                         fileio::Access access = fileio::Access::Read) {
    return fileio::FailureForErrno(err, path, access).error;
}

// True when path names the contact file (through any other name for it).
bool IsContactFile(const std::string& path) {
    struct stat book, other;
    return !path.empty() && path != "-" && ::stat(kContactFileName, &book) == 0 &&
           ::stat(path.c_str(), &other) == 0 && book.st_dev == other.st_dev &&
           book.st_ino == other.st_ino;
}

// Output is written in pieces of about this size.
constexpr std::size_t kOutputPiece = std::size_t{1} << 20;
// The most one contact's card (its UID "urn:uuid:" and 36 more) or row can take.
constexpr std::size_t kOutputRoom = std::max(ContactVcardRoom(45), kContactCsvRowRoom);

bool IsStandardOutput(const std::string& path) {
    return path.empty() || path == "-" || path == "/dev/stdout";
}

// Where an export goes: standard output ("", "-" or /dev/stdout) or a device or pipe named,
// written as it comes; or a file, replaced through the crash-safe replace of every file the
// programs write, its bytes given to it as they come: the file is either the old one or the
// whole new one. A file made anew is the user's alone (mode 0600), as contacts are private; a
// replaced one keeps its mode. The bytes are made straight into one buffer of a piece and a
// contact's room, written whenever a piece is full.
class ExportOutput {
  public:
    // True when the export to path is written as it comes, where it cannot be taken back.
    static bool WrittenAsItComes(const std::string& path) {
        struct stat st;
        return IsStandardOutput(path) ||
               (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    }
    bool Open(const std::string& path, std::string& error) {
        path_ = path;
        if (!buffer_) buffer_.reset(new char[kOutputPiece + kOutputRoom]);
        used_ = 0;
        if (IsStandardOutput(path)) {
            fd_ = 1;
            shown_ = "standard output";
            return true;
        }
        shown_ = path;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            owned_ = fileio::Descriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (!owned_.valid()) {
                error = path + ": " + ErrnoMessage(errno, path, fileio::Access::Write);
                return false;
            }
            fd_ = owned_.get();
            return true;
        }
        const mode_t mask = ::umask(077);
        const fileio::FileStatus status = replacement_.Open(path);
        ::umask(mask);
        if (!status.ok()) {
            error = path + ": " + status.error;
            return false;
        }
        return true;
    }
    const std::string& shown() const { return shown_; }
    // Where the next bytes go, with room for kOutputRoom of them.
    char* End() { return buffer_.get() + used_; }
    // The bytes up to end are made: a piece is written once there is one.
    bool Made(const char* end, std::string& error) {
        used_ = static_cast<std::size_t>(end - buffer_.get());
        return used_ < kOutputPiece || Flush(error);
    }
    // Writes bytes made elsewhere after what has been made.
    bool Put(std::string_view bytes, std::string& error) {
        if (used_ + bytes.size() > kOutputPiece) {
            if (!Flush(error)) return false;
            if (bytes.size() > kOutputPiece) return WriteOut(bytes, error);
        }
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return true;
    }
    // Writes what has been made.
    bool Flush(std::string& error) {
        if (!WriteOut(std::string_view(buffer_.get(), used_), error)) return false;
        used_ = 0;
        return true;
    }
    // Forgets what has been made, for an export that starts again: false once some of it went
    // out where it cannot be taken back (a file being replaced is begun anew).
    // Keeps what would go out as it comes (up to kMostHeld bytes) until mayGo, called once,
    // says whether it may go: the first pass over the book, made meanwhile. Past that much, or
    // at the end, the writing waits for it; when it says no, nothing goes out and the writes
    // fail with no message (the caller tells the book's failure).
    void HoldUntil(std::function<bool()> mayGo) {
        mayGo_ = std::move(mayGo);
        holding_ = true;
        held_.reserve(kMostHeld);
    }
    bool Restart() {
        if (fd_ >= 0) {
            used_ = 0;
            held_.clear();
            return !wroteOut_;
        }
        std::string error;
        return Open(path_, error);
    }
    bool Finish(std::string& error) {
        if (!Flush(error) || !Release(error)) return false;
        if (fd_ >= 0) {
            if (owned_.valid()) {
                if (const int err = owned_.Close()) {
                    error = shown_ + ": " + ErrnoMessage(err, path_, fileio::Access::Write);
                    return false;
                }
            }
            return true;
        }
        const mode_t mask = ::umask(077);
        const fileio::FileStatus status = replacement_.Commit();
        ::umask(mask);
        if (!status.ok()) {
            error = path_ + ": " + status.error;
            return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kMostHeld = std::size_t{8} << 20;
    // Ends the hold: what was held goes out, or, when mayGo says no, nothing ever does.
    bool Release(std::string& error) {
        if (!holding_) return !refused_;
        holding_ = false;
        if (!mayGo_()) {
            refused_ = true;
            held_ = std::string();
            error.clear();
            return false;
        }
        std::string bytes;
        bytes.swap(held_);
        return WriteOut(bytes, error);
    }
    bool WriteOut(std::string_view bytes, std::string& error) {
        if (holding_) {
            if (held_.size() + bytes.size() <= kMostHeld) {
                held_.append(bytes.data(), bytes.size());
                return true;
            }
            if (!Release(error)) return false;
        }
        if (refused_) return false;
        if (fd_ < 0) {
            if (!replacement_.Write(bytes)) {
                error = path_ + ": " + replacement_.status().error;
                return false;
            }
        } else if (!bytes.empty()) {
            wroteOut_ = true;
            if (const int err = fileio::WriteAll(fd_, bytes.data(), bytes.size())) {
                error = shown_ + ": " + ErrnoMessage(err, path_, fileio::Access::Write);
                return false;
            }
        }
        return true;
    }
    std::string path_, shown_;
    std::function<bool()> mayGo_;
    std::string held_;
    bool holding_ = false, refused_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool wroteOut_ = false; // some bytes went out where they cannot be taken back
    fileio::Descriptor owned_;
    int fd_ = -1;
    fileio::FileReplacement replacement_; // abandoned unless Finish commits it
};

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

constexpr const char* kOutOfMemoryMessage = "Out of memory";

// The export of the book's records as they are read: each one's card or row made straight into
// the output, which writes it in pieces, its UID counted in book order. After a failed write
// the records are passed over, so that the book's own failure, should it have one, is the one
// told (as when the book was read whole before anything was written).
//
// Where threads may be used, the records go in batches to workers, which make the cards or rows
// of a batch (and each card's UID as the first of its fields); the main thread takes the
// batches back in order, counts the UIDs (a repeated contact's card gets the UID of its
// occurrence in place) and writes them. What waits is a few batches of kBatch records.
class ExportSink final : public RecordSink {
  public:
    ExportSink(Format format, ExportOutput& output)
        : format_(format), output_(output), threads_(WorkerCount()) {
        Begin();
    }
    void Take(const ContactRecord& record) override {
        if (failed_) return;
        if (threads_ > 0) {
            if (!batch_) batch_ = NewBatch();
            batch_->records.push_back(record);
            if (batch_->records.size() == kBatch) Submit();
            return;
        }
        char* end;
        if (format_ == Format::Csv) {
            end = WriteContactCsvRow(output_.End(), record);
        } else {
            // The card is made around a stand-in for the UID, then the UID is written in its
            // place: the count's table is read meanwhile.
            uids_.Begin(record);
            char* uidAt = nullptr;
            end = WriteContactVcard(output_.End(), record, version_, uid_, &uidAt);
            const std::string_view uid = uids_.Next(record);
            std::memcpy(uidAt + uid_.size() - uid.size(), uid.data(), uid.size());
        }
        failed_ = !output_.Made(end, error_);
    }
    // A piece of the book read ahead is a batch of its own (its records kept, not copied),
    // where threads make the batches; a small one (a book of a few records, say) goes a record
    // at a time.
    void TakeAll(std::vector<ContactRecord>& records) override {
        if (failed_ || threads_ == 0 || records.size() < kLeastPieceBatch) {
            for (const ContactRecord& record : records)
                Take(record);
            return;
        }
        if (batch_) Submit();
        batch_ = NewBatch();
        batch_->records.swap(records);
        Submit();
    }
    bool Restart() override {
        if (workers_) {
            while (!inFlight_.empty()) {
                workers_->TakeOldest();
                Recycle(std::move(inFlight_.front()));
                inFlight_.pop_front();
            }
        }
        if (batch_) Recycle(std::move(batch_));
        if (failed_ || !output_.Restart()) return false;
        uids_ = ContactUidCounter();
        Begin();
        return true;
    }
    // Writes what the workers still make: after the last record.
    void Finish() {
        if (failed_) return;
        if (batch_ && !workers_) { // fewer than a batch: made here
            Make(*batch_);
            WriteBatch(std::move(batch_));
            return;
        }
        if (batch_) Submit();
        while (!inFlight_.empty() && !failed_)
            WriteOldest();
    }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

  private:
    static constexpr std::size_t kBatch = 2048;
    static constexpr std::size_t kLeastPieceBatch = 512;
    struct Batch {
        std::vector<ContactRecord> records;
        std::string bytes; // their cards or rows
        // Per card: where its UID's 36 characters are in bytes, and the low half of its
        // fields' hash.
        std::vector<std::pair<std::size_t, std::uint64_t>> uids;
    };

    void Begin() {
        if (format_ == Format::Csv) {
            std::string header;
            AppendContactCsvHeader(header);
            std::memcpy(output_.End(), header.data(), header.size());
            failed_ = !output_.Made(output_.End() + header.size(), error_);
        }
    }

    std::unique_ptr<Batch> NewBatch() {
        if (spare_.empty()) {
            auto batch = std::make_unique<Batch>();
            batch->records.reserve(kBatch);
            return batch;
        }
        std::unique_ptr<Batch> batch = std::move(spare_.back());
        spare_.pop_back();
        return batch;
    }
    void Recycle(std::unique_ptr<Batch> batch) {
        batch->records.clear();
        batch->bytes.clear();
        batch->uids.clear();
        spare_.push_back(std::move(batch));
    }

    void Submit() {
        if (!workers_) workers_ = std::make_unique<PieceWorkers>(threads_);
        Batch* const batch = batch_.get();
        inFlight_.push_back(std::move(batch_));
        workers_->Submit([this, batch] { Make(*batch); });
        while (inFlight_.size() > workers_->Threads() + 1 && !failed_)
            WriteOldest();
    }

    // Any thread: the batch's bytes.
    void Make(Batch& batch) const {
        const std::size_t room = format_ == Format::Csv ? kContactCsvRowRoom : kOutputRoom;
        std::size_t used = 0;
        for (const ContactRecord& record : batch.records) {
            if (batch.bytes.size() - used < room)
                batch.bytes.resize(std::max(2 * batch.bytes.size(), used + room));
            char* const at = batch.bytes.data() + used;
            char* end;
            if (format_ == Format::Csv) {
                end = WriteContactCsvRow(at, record);
            } else {
                const Hash128 hash = ContactUidCounter::FieldsHash(record);
                char* uidAt = nullptr;
                end = WriteContactVcard(at, record, version_, uid_, &uidAt);
                char* const uid = uidAt + uid_.size() - kUidSize;
                ContactUidCounter::WriteFirstUid(hash, uid);
                batch.uids.emplace_back(static_cast<std::size_t>(uid - batch.bytes.data()),
                                        hash.low);
            }
            used = static_cast<std::size_t>(end - batch.bytes.data());
        }
        batch.bytes.resize(used);
    }

    // Main thread: the oldest batch's UIDs counted, and its bytes written (the batch's memory
    // kept for another).
    void WriteOldest() {
        workers_->TakeOldest();
        std::unique_ptr<Batch> batch = std::move(inFlight_.front());
        inFlight_.pop_front();
        WriteBatch(std::move(batch));
    }
    void WriteBatch(std::unique_ptr<Batch> batch) {
        for (std::size_t i = 0; i < batch->uids.size(); ++i) {
            const auto [at, low] = batch->uids[i];
            const int occurrence = uids_.Count(low);
            if (occurrence > 1)
                std::memcpy(batch->bytes.data() + at,
                            ContactUid(batch->records[i], occurrence).data(), kUidSize);
        }
        failed_ = !output_.Put(batch->bytes, error_);
        Recycle(std::move(batch));
    }

    static constexpr std::size_t kUidSize = 36;
    const Format format_;
    const VcardVersion version_ = format_ == Format::Vcard3 ? VcardVersion::V3 : VcardVersion::V4;
    // The UID property's value with a stand-in for the UID: "urn:uuid:" before it in 4.0.
    const std::string uid_ = CardUid(std::string(kUidSize, '0'), version_);
    ExportOutput& output_;
    ContactUidCounter uids_;
    const unsigned threads_; // to make the batches with: none, each record made as it comes
    bool failed_ = false;
    std::string error_;
    std::unique_ptr<Batch> batch_; // being filled
    std::deque<std::unique_ptr<Batch>> inFlight_;
    std::vector<std::unique_ptr<Batch>> spare_;
    std::unique_ptr<PieceWorkers> workers_; // goes first, waiting for the batches it makes
};

// The book's failure as the subcommands tell it.
std::string BookFailure(const fileio::FileStatus& status) {
    return std::string(kContactFileName) + ": " + status.error;
}

// Exports the book to output, read a record at a time as each is written: neither the book
// nor the output is held whole. The book's failures come before the output's, as they did
// when the book was read whole first: an output written as it comes is given nothing before
// a first read of the book found it sound, and any other failure looks at the book before it
// is told.
int ExportBook(const char* command, Format format, const std::string& output) {
    ContactFile book;
    fileio::FileStatus status = OpenContactFile(kContactFileName, ContactFileAccess::Read, book);
    if (!status.ok()) return Fail(command, BookFailure(status));
    auto failAfterBook = [&](const std::string& message) {
        const fileio::FileStatus read = CheckContactFile(book);
        return Fail(command, read.ok() ? message : BookFailure(read));
    };
    if (IsContactFile(output))
        return failAfterBook(output + ": is the contact file itself; export to another file");
    const bool asItComes = ExportOutput::WrittenAsItComes(output);
    // Output that goes out as it comes gets nothing before a first pass has found the book
    // sound. Where a thread may make that pass, the export reads the book meanwhile, and
    // what it makes waits (a few MiB of it) for the pass's verdict.
    struct FirstPass {
        PieceWorkers thread{1};
        FileStatus status;
        bool known = false;
        const FileStatus& Verdict() {
            if (!known) thread.TakeOldest();
            known = true;
            return status;
        }
    };
    std::unique_ptr<FirstPass> firstPass;
    if (asItComes && WorkerCount() > 0) {
        firstPass = std::make_unique<FirstPass>();
        if (firstPass->thread.Threads() == 1)
            firstPass->thread.Submit([&book, pass = firstPass.get()] {
                PieceWorkersRunner reading(std::min(kMostBookReaders, WorkerCount()));
                pass->status = CheckContactFile(book, &reading);
            });
        else
            firstPass.reset();
    }
    if (asItComes && !firstPass && !(status = CheckContactFile(book)).ok())
        return Fail(command, BookFailure(status));
    ExportOutput out;
    std::string error;
    if (!out.Open(output, error)) {
        if (firstPass && !firstPass->Verdict().ok())
            return Fail(command, BookFailure(firstPass->Verdict()));
        return asItComes ? Fail(command, error) : failAfterBook(error);
    }
    if (firstPass) out.HoldUntil([pass = firstPass.get()] { return pass->Verdict().ok(); });
    ExportSink sink(format, out);
    // The book's saved lines are made into records by threads of their own (the cards and rows
    // by the sink's).
    std::unique_ptr<PieceWorkersRunner> reading;
    if (const unsigned threads = std::min(kMostBookReaders, WorkerCount()))
        reading = std::make_unique<PieceWorkersRunner>(threads);
    status = StreamContactFile(book, sink, reading.get());
    if (status.ok()) sink.Finish();
    if (firstPass && !firstPass->Verdict().ok())
        return Fail(command, BookFailure(firstPass->Verdict()));
    const bool changed = !status.ok() && status.error == kChangedWhileRead;
    if (sink.failed() && (status.ok() || changed)) return Fail(command, sink.error());
    if (changed)
        return Fail(command, BookFailure(status) + "; what was written to " + out.shown() +
                                 " may be incomplete or mixed");
    if (!status.ok()) return Fail(command, BookFailure(status));
    if (!out.Finish(error)) return Fail(command, error);
    return 0;
}

// ---- Reading cards and CSV ------------------------------------------------------------------
// The book an import adds to: Contacts and the contacts added after them, a table that finds a
// contact among both by its fields, and the contacts whose text the code page could not hold
// whole, found by that text.
//
// The merge knows a contact by the 128-bit hash of its fields as Comparable gives them (its
// key, KeyedHash: two contacts share one with a chance of 1 in 2^128, and no input can be
// made for two to share one), 16 bytes a contact. The contacts
// added are not kept: each one's saved line goes to the new file as it is decided, so the
// import holds the book it loaded and 16 bytes more a contact. The keys and the lines of the
// input's contacts are made by whichever thread reads them (IncomingContact).
//
// The table is open addressing with linear probing over 2^bits 32-bit entries, 0 for none:
// the low bits of an entry hold the contact's index + 1 (the table is never full, so it fits),
// the rest the top bits of its key, so that a probe looks at a key only where those agree. The
// table grows from the keys. It is at most three quarters full, 1.3 to 2.7 entries (5 to 11
// bytes) a contact. The table is the program's own because it pays: an
// std::unordered_multimap from key to index takes a node per contact and was slower.
struct IncomingContact {
    Hash128 key;             // of its fields, or of its original text (byOriginal)
    bool byOriginal = false; // the code page lost some of its text: known by that text
    std::string_view line;   // its saved line
};

// The key of a record's fields as the merge compares them.
Hash128 MergeKey(const ContactRecord& record);

struct BookMerger {
    std::vector<std::uint32_t> table;
    unsigned bits = 0;        // table.size() is 2^bits
    std::vector<bool> byText; // contact i is known by its original text, not by its fields
    struct LowHalf {
        std::size_t operator()(const Hash128& hash) const { return hash.low; }
    };
    // The keys of the original texts (ImportNotes::lastOriginal) of such contacts: of those
    // the book holds (as originals knows them) and of those added.
    std::unordered_set<Hash128, LowHalf> byOriginal;
    KnownOriginals originals; // loaded before Start; written before the book
    int imported = 0, duplicates = 0;

    void Start();
    // Adds the contact unless it equals one of the book or one added before. A contact known
    // by its original text is the same contact only as another with that same text, and never
    // one by its fields alone. Its line must stay until the next WriteAdded.
    void Add(const IncomingContact& contact);
    // Writes the lines of the contacts added and not yet written (those that follow one
    // another in memory as one run), so that their memory may go.
    void WriteAdded();
    // Room for this many contacts in all.
    void Reserve(std::size_t contacts);
    // Writes what was added, and lets the tables' memory go.
    void Release();
    // The contacts of the book and those added.
    std::size_t Count() const { return keys_.size(); }
    // Where the book is written as the contacts settle (none for a dry run): opened when the
    // first contact is added, the book's own contacts first, so that the file is on its way
    // to the disk while the input is still read.
    ContactFileReplacement* output = nullptr;
    FileStatus written; // the first failure of opening or writing output, else success

  private:
    std::vector<Hash128> keys_; // of Contacts, then of the contacts added (none by text)
    // The lines added and not yet written: the lines of a piece lie one after another, and a
    // run of them goes to the file at once rather than a line at a time.
    std::string_view run_;
    // The book's contacts are keyed in chunks of this many, and written in chunks of this many.
    static constexpr std::size_t kBookChunk = 4096, kWriteChunk = 1024;
    void Append(const IncomingContact& contact);
    void Write(std::string_view line);
    void WriteBook(); // the book's own contacts, first in the new file
    // The entry of the first contact of this key (of those in the table), or the empty entry
    // where it would go.
    std::uint32_t& SlotOf(const Hash128& key);
    // The entry for contact index, and the mask of an entry's index part.
    std::uint32_t EntryFor(std::size_t index, const Hash128& key) const;
    std::uint32_t IndexMask() const { return static_cast<std::uint32_t>(table.size() - 1); }
    // True when the table cannot take this many contacts; a table made anew for so many.
    bool Full(std::size_t contacts) const { return 4 * contacts > 3 * table.size(); }
    void Grow(std::size_t contacts);

  public:
    // Starts fetching the table's memory where a contact of this key goes (the table is too
    // large for the processor's caches, and fetching it took as long as the rest of the merge).
    void Prefetch(const Hash128& key) const {
#if defined(__GNUC__)
        __builtin_prefetch(&table[key.low & (table.size() - 1)]);
#else
        (void)key;
#endif
    }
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

// A row or card that grows past this without ending is refused.
constexpr std::size_t kMaxPendingBytes = kMaxCardBytes + (std::size_t{1} << 20);
// Input is read in blocks of this size, and parsed in pieces of about kPieceRecords contacts
// each (what a piece gives is held until it is merged: a contact's key and line, some 330
// bytes, 2,048 of them about 680 KB), at most a block: kFirstPiece bytes while the rate of
// contacts to bytes is not known.
constexpr std::size_t kInputPiece = std::size_t{1} << 20;
constexpr std::size_t kPieceRecords = 2048;
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;
constexpr std::size_t kSmallestPiece = std::size_t{16} << 10;

// Reads one input, given in pieces as they come: its encoding (UTF-8 with or without a byte
// order mark, UTF-16 with one), its format, and its cards or rows, which go into the book.
class IncomingReader {
  public:
    IncomingReader(const std::string& name, Format format, BookMerger& book, ImportNotes& notes)
        : name_(name), shown_(name == "-" ? "standard input" : name), format_(format), book_(book),
          notes_(notes) {}

    // More bytes of the input; false with error set ("NAME: line N: what") on a fault.
    bool Add(std::string_view bytes, std::string& error) {
        pending_.erase(0, head_); // what pieces took
        head_ = 0;
        if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be)
            DecodeUtf16(bytes);
        else
            pending_.append(bytes.data(), bytes.size());
        return Process(false, error);
    }
    // The end of the input.
    bool Finish(std::string& error) {
        if (!raw_.empty()) {
            pending_ += "\xEF\xBF\xBD"; // half a UTF-16 character at the end
            raw_.clear();
        }
        if (!Process(true, error)) return false;
        if (format_ == Format::Csv && !haveHeader_ && sawText_) {
            error = shown_ + ": no header row";
            return false;
        }
        if (vcardState_.fallbackLine > 0)
            notes_.readAs.push_back(shown_ +
                                    ": text without a CHARSET read as Windows-1252 "
                                    "from line " +
                                    std::to_string(vcardState_.fallbackLine) +
                                    " on (it is not UTF-8)");
        return true;
    }

  private:
    enum class Encoding { Unknown, Utf8, Utf16Le, Utf16Be };

    bool Fault(std::string& error, int line, const std::string& what) {
        error = shown_ + ": line " + std::to_string(line) + ": " + what;
        return false;
    }

    void DecodeUtf16(std::string_view bytes) {
        raw_.append(bytes.data(), bytes.size());
        std::size_t at = 0;
        const bool little = encoding_ == Encoding::Utf16Le;
        auto unit = [&](std::size_t i) {
            const auto a = static_cast<unsigned char>(raw_[i]);
            const auto b = static_cast<unsigned char>(raw_[i + 1]);
            return static_cast<char32_t>(little ? a | (b << 8) : (a << 8) | b);
        };
        while (raw_.size() - at >= 2) {
            char32_t c = unit(at);
            if (c >= 0xD800 && c < 0xDC00) {
                if (raw_.size() - at < 4) break; // the other half comes with the next bytes
                const char32_t low = unit(at + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    at += 2;
                } else {
                    c = 0xFFFD;
                }
            } else if (c >= 0xDC00 && c < 0xE000) {
                c = 0xFFFD;
            }
            at += 2;
            AppendUtf8(pending_, c);
        }
        raw_.erase(0, at);
    }

    bool Process(bool final, std::string& error) {
        if (encoding_ == Encoding::Unknown) {
            if (pending_.size() < 4 && !final) return true;
            const std::string_view head(pending_);
            if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") {
                encoding_ = head[0] == '\xFF' ? Encoding::Utf16Le : Encoding::Utf16Be;
                const std::string bytes = pending_.substr(2);
                pending_.clear();
                DecodeUtf16(bytes);
            } else {
                encoding_ = Encoding::Utf8;
                // ASCII text in UTF-16 has a NUL in every other byte.
                if (head.size() >= 4 &&
                    ((head[0] != 0 && head[1] == 0 && head[2] != 0 && head[3] == 0) ||
                     (head[0] == 0 && head[1] != 0 && head[2] == 0 && head[3] != 0)))
                    return Fault(error, 1,
                                 "the text is UTF-16 without a byte-order mark; save it as "
                                 "UTF-8, or as UTF-16 with the mark");
                if (head.substr(0, 3) == "\xEF\xBB\xBF") pending_.erase(0, 3);
            }
        }
        if (format_ == Format::Auto) {
            if (pending_.size() < 64 && !final) return true;
            if (LooksLikeVcard(pending_) || EndsWithNoCase(name_, ".vcf") ||
                EndsWithNoCase(name_, ".vcard"))
                format_ = Format::Vcard4;
            else
                format_ = Format::Csv;
        }
        if (!sawText_) sawText_ = pending_.find_first_not_of(" \t\r\n", head_) != std::string::npos;
        return format_ == Format::Csv ? ProcessCsv(final, error) : ProcessVcards(final, error);
    }

    // Cards: pieces that end after an END:VCARD line, of about pieceBytes_ each where the
    // cards allow; at the end, the rest.
    bool ProcessVcards(bool final, std::string& error) {
        for (;;) {
            const std::size_t size = pending_.size() - head_;
            const std::size_t cut = size >= pieceBytes_ ? LastCardEnd() : 0;
            if (cut == 0) {
                if (final) return DispatchCards(size, true, error);
                // A card with no end in sight: read what there is, to refuse it as too large.
                if (size > kMaxPendingBytes) return DispatchCards(size, false, error);
                return true;
            }
            if (!DispatchCards(cut, false, error)) return false;
        }
    }

    // The end of the last END:VCARD line in the first pieceBytes_ bytes not yet read, else in
    // all of them; 0 for none. Looked for from there back: it is near.
    std::size_t LastCardEnd() const {
        const char* const data = pending_.data() + head_;
        const std::size_t size = pending_.size() - head_;
        for (std::size_t from : {std::min(pieceBytes_, size), size}) {
            std::size_t end = from;
            while (end > 0) {
                const void* found = ::memrchr(data, '\n', end);
                if (!found) break;
                const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
                const void* before = lf > 0 ? ::memrchr(data, '\n', lf) : nullptr;
                const std::size_t start =
                    before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1
                           : 0;
                std::string_view line(data + start, lf - start);
                while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                    line.remove_suffix(1);
                if (line.size() == 9) {
                    char upper[9];
                    for (std::size_t k = 0; k < 9; ++k)
                        upper[k] =
                            static_cast<char>(std::toupper(static_cast<unsigned char>(line[k])));
                    if (std::string_view(upper, 9) == "END:VCARD") return lf + 1;
                }
                end = lf;
            }
        }
        return 0;
    }

    bool DispatchCards(std::size_t cut, bool final, std::string& error) {
        std::unique_ptr<ParsedPiece> piece = TakePiece(cut, final);
        // The reader counts a line at each line feed: the next piece begins after them.
        line_ += static_cast<int>(CountOf(piece->bytes, '\n'));
        return Dispatch(std::move(piece), error);
    }

    // After the first piece: room in the merge table for as many contacts as the rest of the
    // input holds at the same rate, so that it is not made anew again and again.
    void ReserveForTheRest(std::size_t bytes) {
        bytesRead_ += bytes;
        if (reserved_ || sizeHint_ == 0 || bytesRead_ == 0) return;
        reserved_ = true;
        const std::size_t taken = book_.Count() - contactsBefore_;
        const double rate = static_cast<double>(taken) / static_cast<double>(bytesRead_);
        const auto expected =
            static_cast<std::size_t>(rate * static_cast<double>(sizeHint_) * 1.02);
        if (expected > taken) book_.Reserve(book_.Count() + (expected - taken) + 16);
    }

  public:
    // The size of the whole input, when known.
    void SetSizeHint(std::size_t size) {
        sizeHint_ = size;
        contactsBefore_ = book_.Count();
    }

  private:
    // ---- Pieces
    // A piece of the input and what it gives: its contacts and notes, made from its bytes
    // alone (by a worker thread for a large input), then merged into the book in input order.
    struct ParsedPiece {
        std::string bytes;
        int firstLine = 1;
        bool final = false; // the input's last
        // Cards: the charset state the piece is read with (a fresh one ahead of the pieces
        // before it), then as it left it.
        VcardReadState state;
        // Rows: read as Windows-1252 (converted first), or as UTF-8, checked per line.
        bool convert = false, checkUtf8 = false;
        bool inOrder = false;   // read after the pieces before it, with their charset state
        bool notUtf8 = false;   // read ahead as UTF-8, which it is not: not read
        bool highBytes = false; // read ahead: it has text beyond ASCII
        // The contacts read, their lines one after the other in lines (made here, as the
        // merge on the main thread would only copy them).
        std::vector<IncomingContact> contacts;
        std::string lines;
        std::vector<std::size_t> lineEnds;
        std::unique_ptr<ImportNotes> notes = std::make_unique<ImportNotes>();
        // The first fault: of the reader (which comes first), else of a row.
        bool readFailed = false;
        int faultLine = 0, rowFaultLine = 0;
        std::string fault, rowFault;

        // Empty again, keeping the memory of its bytes and records.
        void Reset() {
            bytes.clear();
            contacts.clear();
            lines.clear();
            lineEnds.clear();
            notes = std::make_unique<ImportNotes>();
            state = VcardReadState();
            final = convert = checkUtf8 = inOrder = notUtf8 = highBytes = readFailed = false;
            faultLine = rowFaultLine = 0;
            fault.clear();
            rowFault.clear();
        }
    };

    // The first cut bytes of pending_ as a piece, which begins on line_.
    std::unique_ptr<ParsedPiece> TakePiece(std::size_t cut, bool final) {
        std::unique_ptr<ParsedPiece> piece;
        if (spare_.empty()) {
            piece = std::make_unique<ParsedPiece>();
            piece->contacts.reserve(kPieceRecords + kPieceRecords / 4);
            piece->lineEnds.reserve(kPieceRecords + kPieceRecords / 4);
        } else {
            piece = std::move(spare_.back());
            spare_.pop_back();
            piece->Reset();
        }
        piece->firstLine = line_;
        piece->final = final;
        // Room for the bytes, and for the lines of as many contacts as they hold at the rate
        // so far, with a quarter to spare, so that a piece used again for a piece a little
        // larger is not made anew: new memory costs the clearing of its pages.
        if (piece->bytes.capacity() < cut) piece->bytes.reserve(cut + cut / 4);
        piece->bytes.assign(pending_, head_, cut);
        head_ += cut;
        if (mergedBytes_ > 0) {
            const std::size_t lines = cut * mergedRecords_ / mergedBytes_ * kSavedLineSize;
            if (piece->lines.capacity() < lines) piece->lines.reserve(lines + lines / 4);
        }
        return piece;
    }

    // Reads piece now, or hands it to a worker; merges what is done, in order, while as many
    // pieces wait as there are workers (each piece and what it gives take about 2 MiB). The
    // first pieces of a CSV file, up to its header row, are read here: the rest need it.
    bool Dispatch(std::unique_ptr<ParsedPiece> piece, std::string& error) {
        const bool ahead = format_ == Format::Vcard4 || haveHeader_;
        if (!workers_ && !piece->final && ahead && threads_ > 0)
            workers_ = std::make_unique<PieceWorkers>(threads_);
        if (!ahead || !workers_ || workers_->Threads() == 0) {
            if (!MergeAll(error)) return false;
            Read(*piece, true);
            const bool merged = Merge(*piece, error);
            spare_.push_back(std::move(piece));
            return merged;
        }
        ParsedPiece* const p = piece.get();
        pieces_.push_back(std::move(piece));
        workers_->Submit([this, p] { Read(*p, false); });
        if (p->final) return MergeAll(error);
        // One piece more than there are threads, ready when the oldest is taken (and for this
        // thread to read while it waits, where the threads are few).
        while (pieces_.size() > workers_->Threads() + 1)
            if (!MergeOldest(error)) return false;
        return true;
    }

    bool MergeOldest(std::string& error) {
        workers_->TakeOldest();
        std::unique_ptr<ParsedPiece> piece = std::move(pieces_.front());
        pieces_.pop_front();
        const bool merged = Merge(*piece, error);
        spare_.push_back(std::move(piece));
        return merged;
    }

    bool MergeAll(std::string& error) {
        while (!pieces_.empty())
            if (!MergeOldest(error)) return false;
        return true;
    }

    // Any thread: the piece's contacts and notes. inOrder: every piece before it is merged, so
    // the charset state is the file's (the main thread); else it is read ahead, as if it
    // began the file, and Merge reads it again where that differs.
    void Read(ParsedPiece& p, bool inOrder) {
        p.inOrder = inOrder;
        if (format_ == Format::Csv)
            inOrder ? ReadRowsInOrder(p) : ReadRowsAhead(p);
        else
            ReadCards(p, inOrder ? vcardState_ : VcardReadState());
    }

    void ReadCards(ParsedPiece& p, VcardReadState state) {
        state.firstLine = p.firstLine;
        p.state = state;
        VcardError problem;
        const bool ok = ReadVcards(
            p.bytes,
            [&](const Vcard& card) {
                if (IsGroupCard(card)) {
                    ++p.notes->groups;
                    return;
                }
                Keep(p, ContactFromVcard(card, shown_, card.line, *p.notes, nullptr));
            },
            problem, p.state);
        if (!ok) {
            p.readFailed = true;
            p.faultLine = problem.line;
            p.fault = problem.what;
        }
    }

    // A contact of the piece: its key and line for the merge.
    void Keep(ParsedPiece& p, const ContactRecord& record) const {
        IncomingContact contact;
        contact.byOriginal = !p.notes->lastOriginal.empty();
        contact.key = contact.byOriginal ? book_.originals.OriginalKey(p.notes->lastOriginal)
                                         : MergeKey(record);
        p.contacts.push_back(contact);
        AppendSavedLine(p.lines, record);
        p.lineEnds.push_back(p.lines.size());
    }

    // Main thread: the piece after the pieces before it, as their charset left the file: text
    // that is not UTF-8 makes the file Windows-1252 from there on, unless UTF-8 beyond ASCII
    // came before it (such a mix is refused at the line that is not UTF-8).
    void ReadRowsInOrder(ParsedPiece& p) {
        const std::string_view text = p.bytes;
        if (!windows1252_ && !IsValidUtf8(text)) {
            // UTF-8 beyond ASCII before the first byte that is not UTF-8 makes a mix, refused
            // at that byte's line as one across pieces is.
            for (std::size_t at = 0; at < text.size() && !sawUtf8_;) {
                char32_t c = 0;
                if (!DecodeUtf8(text, at, c)) break;
                sawUtf8_ = c >= 0x80;
            }
            if (sawUtf8_) {
                p.checkUtf8 = true;
            } else {
                windows1252_ = true;
                notes_.readAs.push_back(shown_ + ": read as Windows-1252 (it is not UTF-8)");
            }
        } else if (!windows1252_ && !sawUtf8_) {
            sawUtf8_ = HasHighByte(text);
        }
        p.convert = windows1252_;
        ReadRows(p);
    }

    // Any thread: the piece read as the charset was known when it was handed out.
    void ReadRowsAhead(ParsedPiece& p) {
        if (!p.convert) {
            if (!IsValidUtf8(p.bytes)) {
                p.notUtf8 = true;
                return;
            }
            p.highBytes = HasHighByte(p.bytes);
        }
        ReadRows(p);
    }

    void ReadRows(ParsedPiece& p) {
        std::string converted;
        std::string_view text = p.bytes;
        if (p.convert) {
            converted = Latin1ToUtf8(text, true);
            text = converted;
        }
        CsvOptions options;
        options.separator = separator_;
        options.firstLine = p.firstLine;
        options.checkUtf8 = p.checkUtf8;
        CsvError csvError;
        const bool ok = ReadCsvRowViews(
            text,
            [&](const std::vector<std::string_view>& row, int line) {
                if (p.rowFault.empty()) TakeRow(p, row, line);
            },
            csvError, options);
        if (!ok) {
            p.readFailed = true;
            p.faultLine = csvError.line;
            p.fault = csvError.what;
        }
    }

    void TakeRow(ParsedPiece& p, const std::vector<std::string_view>& row, int line) {
        if (!haveHeader_) { // the main thread: no piece is read ahead before the header
            haveHeader_ = true;
            const std::vector<std::string> header(row.begin(), row.end());
            if (!CsvColumnsFromHeader(header, columns_, p.rowFault)) p.rowFaultLine = line;
            return;
        }
        if (row.size() > columns_.role.size()) {
            p.rowFault = std::to_string(row.size()) + " fields where the header names " +
                         std::to_string(columns_.role.size());
            if (separator_ != ',')
                p.rowFault += std::string(" (separated by ") +
                              (separator_ == ';' ? "semicolons" : "the header's separator") + ")";
            p.rowFaultLine = line;
            return;
        }
        if (IsBlankCsvRow(row)) return;
        Keep(p, ContactFromCsvRow(row, columns_, shown_, line, *p.notes));
    }

    // Main thread, in input order: the piece's contacts into the book, its notes into the
    // import's, its charset state into the file's. A piece read ahead whose reading depended
    // on the pieces before it otherwise than assumed is read again first.
    bool Merge(ParsedPiece& p, std::string& error) {
        if (!p.inOrder && ReadAheadDiffers(p)) {
            ParsedPiece again;
            again.bytes.swap(p.bytes);
            again.firstLine = p.firstLine;
            again.final = p.final;
            Read(again, true);
            return Merge(again, error);
        }
        // Each contact's entry in the table is fetched a few contacts ahead of its turn.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < p.contacts.size() && i < kAhead; ++i)
            book_.Prefetch(p.contacts[i].key);
        for (std::size_t i = 0, start = 0; i < p.contacts.size(); start = p.lineEnds[i++]) {
            if (i + kAhead < p.contacts.size()) book_.Prefetch(p.contacts[i + kAhead].key);
            IncomingContact& contact = p.contacts[i];
            contact.line = std::string_view(p.lines).substr(start, p.lineEnds[i] - start);
            book_.Add(contact);
        }
        book_.WriteAdded(); // the piece's lines, whose memory serves the next piece
        MergeNotes(*p.notes);
        if (format_ == Format::Csv) {
            if (!p.inOrder && !windows1252_ && !sawUtf8_) sawUtf8_ = p.highBytes;
        } else {
            vcardState_.sawUtf8 = vcardState_.sawUtf8 || p.state.sawUtf8;
            if (vcardState_.fallbackLine == 0) vcardState_.fallbackLine = p.state.fallbackLine;
        }
        mergedBytes_ += p.bytes.size();
        mergedRecords_ += p.contacts.size();
        if (mergedRecords_ > 0)
            pieceBytes_ = std::clamp(mergedBytes_ * kPieceRecords / mergedRecords_, kSmallestPiece,
                                     kInputPiece);
        if (p.readFailed) return Fault(error, p.faultLine, p.fault);
        if (!p.rowFault.empty()) return Fault(error, p.rowFaultLine, p.rowFault);
        if (!p.final) ReserveForTheRest(p.bytes.size());
        return true;
    }

    // True when a piece read ahead would be read otherwise after the pieces before it.
    bool ReadAheadDiffers(const ParsedPiece& p) const {
        if (format_ == Format::Csv) // as UTF-8 where the file turned out Windows-1252
            return p.notUtf8 || (windows1252_ && !p.convert && p.highBytes);
        // Read as Windows-1252 where UTF-8 beyond ASCII came before: refused in order.
        return vcardState_.sawUtf8 && p.state.fallbackLine > 0;
    }

    void MergeNotes(ImportNotes& from) {
        notes_.replaced += from.replaced;
        notes_.transliterated += from.transliterated;
        from.cuts.ForEach([&](const std::string& line) { notes_.cuts.push_back(line); });
        from.changes.ForEach([&](const std::string& line) { notes_.changes.push_back(line); });
        for (const auto& [name, count] : from.leftOut)
            notes_.leftOut[name] += count;
        notes_.groups += from.groups;
    }

    // Rows: up to the end of the last whole row at hand (a line end outside quotes).
    bool ProcessCsv(bool final, std::string& error) {
        if (!haveSeparator_) {
            // The first line ends at CR LF, LF or a CR alone (the classic Mac OS's line end).
            const std::size_t end = pending_.find_first_of("\r\n");
            const bool whole = end != std::string::npos && end + 1 < pending_.size();
            if (!whole && !final && pending_.size() < kMaxPendingBytes) return true;
            const std::string_view first(pending_.data(),
                                         end == std::string::npos ? pending_.size() : end);
            std::size_t next = end == std::string::npos ? pending_.size() : end + 1;
            if (next < pending_.size() && pending_[end] == '\r' && pending_[next] == '\n') ++next;
            haveSeparator_ = true;
            // A spreadsheet's "sep=;" line names the separator.
            if (first.size() == 5 &&
                (first.substr(0, 4) == "sep=" || first.substr(0, 4) == "SEP=")) {
                separator_ = first[4];
                pending_.erase(0, next);
                ++line_;
            } else {
                separator_ = CsvSeparatorOf(first);
            }
        }
        for (;;) {
            const std::size_t size = pending_.size() - head_;
            const std::size_t cut = size >= pieceBytes_ ? ScanToRowEnd() : 0;
            if (cut == 0) {
                if (final) return DispatchRows(size, true, error);
                if (size > kMaxPendingBytes) {
                    if (!MergeAll(error)) return false; // a fault before this one
                    return Fault(error, line_,
                                 "the row begun here is larger than " +
                                     std::to_string(kMaxCardBytes >> 20) +
                                     " MB (a quote never closed?)");
                }
                return true;
            }
            if (!DispatchRows(cut, false, error)) return false;
        }
    }

    // The end of the last whole row (a line end outside quotes) in the first pieceBytes_ bytes
    // not yet read, else in all of them; 0 for none. One pass over the bytes not scanned
    // before: quotes, row ends, and the lines up to the last one.
    std::size_t ScanToRowEnd() {
        const char* const data = pending_.data() + head_;
        const std::size_t size = pending_.size() - head_;
        bool quoted = quoted_;
        int lines = linesScanned_;
        const auto look = [&](std::size_t at) {
            const char c = data[at];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\n' ||
                       (c == '\r' && !quoted && at + 1 < size && data[at + 1] != '\n')) {
                // A CR alone ends a row, but inside quotes no line (as the reader counts).
                ++lines;
                if (!quoted) {
                    rowEnd_ = at + 1;
                    linesToRowEnd_ = lines;
                }
            }
        };
        // Eight bytes at a time, looking only at the quotes and line ends among them.
        const auto scan = [&](std::size_t at, std::size_t stop) {
            for (; stop - at >= 8; at += 8) {
                const std::uint64_t word = LittleEndianWord(data + at);
                for (std::uint64_t found =
                         BytesEqual(word, '"') | BytesEqual(word, '\n') | BytesEqual(word, '\r');
                     found != 0; found &= found - 1)
                    look(at + FirstMarked(found));
            }
            for (; at < stop; ++at)
                look(at);
        };
        std::size_t stop = std::max(scanned_, std::min(pieceBytes_, size));
        scan(scanned_, stop);
        if (rowEnd_ == 0) {
            scan(stop, size);
            stop = size;
        }
        quoted_ = quoted;
        linesScanned_ = lines;
        // A CR at the end is looked at again with the byte after it.
        scanned_ = stop - (stop == size && data[size - 1] == '\r' ? 1 : 0);
        return rowEnd_;
    }

    bool DispatchRows(std::size_t cut, bool final, std::string& error) {
        std::unique_ptr<ParsedPiece> piece = TakePiece(cut, final);
        piece->convert = windows1252_; // as known so far: a piece read ahead is checked again
        if (!final) {
            line_ += linesToRowEnd_;
            linesScanned_ -= linesToRowEnd_;
            scanned_ -= cut;
            rowEnd_ = 0;
            linesToRowEnd_ = 0;
        }
        return Dispatch(std::move(piece), error);
    }

    const std::string name_, shown_;
    Format format_;
    BookMerger& book_;
    ImportNotes& notes_;
    Encoding encoding_ = Encoding::Unknown;
    // UTF-8 (or, for CSV, text of the file's charset) not yet read, from head_ on.
    std::string pending_;
    std::size_t head_ = 0;
    // The size of a piece: about kPieceRecords records' worth of the input, as read so far.
    std::size_t pieceBytes_ = kFirstPiece;
    std::size_t mergedBytes_ = 0, mergedRecords_ = 0;
    std::string raw_; // UTF-16 bytes not yet decoded
    int line_ = 1;    // the line pending_ begins on, at head_
    std::size_t scanned_ = 0, rowEnd_ = 0;
    int linesScanned_ = 0, linesToRowEnd_ = 0; // lines from the start of pending_
    std::size_t sizeHint_ = 0, bytesRead_ = 0; // of the input, for ReserveForTheRest
    std::size_t contactsBefore_ = 0;           // in the book before this input
    bool reserved_ = false;
    bool quoted_ = false, sawText_ = false;
    // CSV
    bool haveSeparator_ = false, haveHeader_ = false, sawUtf8_ = false, windows1252_ = false;
    char separator_ = ',';
    CsvColumns columns_;
    // vCard
    VcardReadState vcardState_;
    // Pieces handed to the workers, oldest first. The workers go first, waiting for the
    // pieces they read.
    std::deque<std::unique_ptr<ParsedPiece>> pieces_;
    std::vector<std::unique_ptr<ParsedPiece>> spare_; // merged, for their memory
    const unsigned threads_ = WorkerCount();          // for the pieces, once there is more than one
    std::unique_ptr<PieceWorkers> workers_;
};

// Reads a file (or standard input for "-") into the book as it comes, piece by piece.
bool ReadIncomingFile(const std::string& name, Format format, BookMerger& book, ImportNotes& notes,
                      std::string& error) {
    const std::string shown = name == "-" ? "standard input" : name;
    BoundedInput input;
    if (!input.Open(name, kMaxInputBytes, error)) {
        error = shown + ": " + error;
        return false;
    }
    IncomingReader reader(name, format, book, notes);
    reader.SetSizeHint(input.SizeHint());
    // Read into memory of its own, by a thread of its own where pieces are read by threads
    // too: the reader copies what it keeps. Only a file: a read from a pipe or a terminal may
    // wait for ever, and the thread with it when the import ends early.
    ReadAhead blocks([&](char* bytes, std::size_t max,
                         std::string& failure) { return input.Read(bytes, max, failure); },
                     kInputPiece, WorkerCount() > 0 && input.SizeHint() > kInputPiece);
    for (;;) {
        const char* bytes = nullptr;
        const long got = blocks.Next(bytes, error);
        if (got < 0) {
            error = shown + ": " + error;
            return false;
        }
        if (got == 0) return reader.Finish(error);
        if (!reader.Add(std::string_view(bytes, static_cast<std::size_t>(got)), error))
            return false;
        if (!book.written.ok()) return true; // the import has failed: FinishImport says why
    }
}

// ---- Import ---------------------------------------------------------------------------------
// A contact of the book as the merge compares it: without the blanks an edit leaves before a
// field's text, which an export drops, so that the export imported again is that contact.
// Most records have none, and are compared as they are.
bool HasLeadingBlank(const ContactRecord& record) {
    static const std::string kBlanks(kEmailWidth, ' '); // as wide as the widest field
    for (int f = 0; f < 9; ++f) {
        const std::string_view text = FieldText(record, static_cast<ContactField>(f));
        // A blank first, and not all blanks (an empty field).
        if (!text.empty() && text.front() == ' ' &&
            std::memcmp(text.data(), kBlanks.data(), text.size()) != 0)
            return true;
    }
    return false;
}
// The record itself, or its form without those blanks, made in room.
const ContactRecord& Comparable(const ContactRecord& record, ContactRecord& room) {
    if (!HasLeadingBlank(record)) return record;
    room = record;
    for (int f = 0; f < 9; ++f) {
        const auto field = static_cast<ContactField>(f);
        SetField(room, field, TrimmedField(FieldText(record, field)));
    }
    return room;
}

Hash128 MergeKey(const ContactRecord& record) {
    ContactRecord room;
    const ContactRecord& comparable = Comparable(record, room);
    return KeyedHash(
        std::string_view(reinterpret_cast<const char*>(&comparable), sizeof comparable));
}

std::uint32_t BookMerger::EntryFor(std::size_t index, const Hash128& key) const {
    const std::uint64_t tag = bits < 32 ? key.high >> (32 + bits) : 0;
    return static_cast<std::uint32_t>((tag << bits) | (index + 1));
}

std::uint32_t& BookMerger::SlotOf(const Hash128& key) {
    const std::size_t mask = table.size() - 1;
    const std::uint32_t indexMask = IndexMask();
    const std::uint32_t tag = EntryFor(0, key) & ~indexMask;
    for (std::size_t at = key.low & mask;; at = (at + 1) & mask) {
        std::uint32_t& slot = table[at];
        if (slot == 0) return slot;
        if ((slot & ~indexMask) != tag) continue;
        if (keys_[(slot & indexMask) - 1] == key) return slot;
    }
}

void BookMerger::Grow(std::size_t contacts) {
    unsigned size = 4;
    while (4 * contacts > (std::size_t{3} << size))
        ++size;
    if (size > 32) throw std::bad_alloc(); // more contacts than a 32-bit entry can count
    bits = size;
    table.assign(std::size_t{1} << bits, 0);
    // The contacts in order, each one's entry fetched a few contacts ahead of its turn.
    constexpr std::size_t kAhead = 8;
    const std::size_t count = keys_.size();
    for (std::size_t i = 0; i < count && i < kAhead; ++i)
        Prefetch(keys_[i]);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) Prefetch(keys_[i + kAhead]);
        if (byText[i]) continue;
        std::uint32_t& slot = SlotOf(keys_[i]);
        if (slot == 0) slot = EntryFor(i, keys_[i]); // the first of equal contacts is found
    }
}

void BookMerger::Reserve(std::size_t contacts) {
    byText.reserve(contacts);
    keys_.reserve(contacts);
    if (Full(contacts)) Grow(contacts);
}

void BookMerger::Release() {
    WriteAdded();
    table = {};
    bits = 0;
    byText = {};
    byOriginal = {};
    keys_ = {};
}

void BookMerger::Start() {
    keys_.assign(Contacts.size(), Hash128{});
    ForEachRange(Contacts.size(), kBookChunk, [this](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            keys_[i] = MergeKey(Contacts[i]);
    });
    byText.assign(keys_.size(), false);
    byOriginal.clear();
    for (const Hash128& original : originals.InBook(Contacts))
        byOriginal.insert(original);
    Grow(keys_.size());
}

void BookMerger::Append(const IncomingContact& contact) {
    keys_.push_back(contact.byOriginal ? Hash128{} : contact.key);
    byText.push_back(contact.byOriginal);
    if (contact.byOriginal) originals.Add(contact.line, contact.key);
    ++imported;
    if (output) Write(contact.line);
}

void BookMerger::Write(std::string_view line) {
    if (!written.ok()) return;
    if (!output->open()) {
        written = output->Open(kContactFileName);
        if (written.ok()) WriteBook();
        if (!written.ok()) return;
    }
    if (!run_.empty() && run_.data() + run_.size() == line.data()) {
        run_ = std::string_view(run_.data(), run_.size() + line.size());
        return;
    }
    WriteAdded();
    run_ = line;
}

void BookMerger::WriteAdded() {
    if (!run_.empty() && written.ok() && !output->AddSavedLine(run_)) written = output->status();
    run_ = {};
}

void BookMerger::WriteBook() {
    const unsigned threads = WorkerCount();
    if (threads == 0 || Contacts.size() <= kWriteChunk) {
        for (std::size_t i = 0; written.ok() && i < Contacts.size(); ++i)
            if (!output->Add(Contacts[i])) written = output->status();
        return;
    }
    // The lines of chunks of the book made by the workers, written in order. A chunk's memory
    // is made here, at its full size, and serves chunk after chunk: new memory costs the
    // system the clearing of its pages, and the chunks are below the size at which freed
    // memory goes back to the system.
    std::deque<std::string> lines;  // of the chunks handed out, oldest first
    std::vector<std::string> spare; // written, for their memory
    PieceWorkers workers(threads);  // goes first, waiting for the chunks it makes
    const auto writeOldest = [&] {
        workers.TakeOldest();
        if (written.ok() && !output->AddSavedLine(lines.front())) written = output->status();
        spare.push_back(std::move(lines.front()));
        lines.pop_front();
    };
    for (std::size_t from = 0; from < Contacts.size() && written.ok(); from += kWriteChunk) {
        std::string* const chunk = &lines.emplace_back();
        if (spare.empty()) {
            chunk->reserve(kWriteChunk * kSavedLineSize);
        } else {
            chunk->swap(spare.back());
            spare.pop_back();
            chunk->clear();
        }
        workers.Submit([chunk, from, to = std::min(Contacts.size(), from + kWriteChunk)] {
            for (std::size_t i = from; i < to; ++i)
                AppendSavedLine(*chunk, Contacts[i]);
        });
        while (lines.size() > workers.Threads() + 1)
            writeOldest();
    }
    while (!lines.empty())
        writeOldest();
}

void BookMerger::Add(const IncomingContact& contact) {
    if (contact.byOriginal) {
        if (!byOriginal.insert(contact.key).second) {
            ++duplicates;
            return;
        }
        Append(contact);
        return;
    }
    // Grown to twice the contacts, so that growing costs a constant time a contact.
    if (Full(Count() + 1)) Grow(2 * (Count() + 1));
    std::uint32_t& slot = SlotOf(contact.key);
    if (slot != 0) {
        ++duplicates;
        return;
    }
    Append(contact);
    slot = EntryFor(Count() - 1, contact.key);
}

void PrintImportSummary(const BookMerger& merged, const ImportNotes& notes, bool dryRun) {
    std::fprintf(stderr, "addressbook import: %d imported, %d skipped as duplicates%s\n",
                 merged.imported, merged.duplicates, dryRun ? " (dry run: nothing written)" : "");
    for (const std::string& note : notes.readAs)
        std::fprintf(stderr, "  %s\n", note.c_str());
    if (notes.groups > 0)
        std::fprintf(stderr, "  %d group cards (KIND:group) skipped: the book holds no groups\n",
                     notes.groups);
    if (!notes.cuts.empty()) {
        std::fprintf(stderr, "  %zu values cut to the field widths:\n", notes.cuts.size());
        notes.cuts.ForEach(
            [](const std::string& cut) { std::fprintf(stderr, "    %s\n", cut.c_str()); });
    }
    if (!notes.changes.empty()) {
        std::fprintf(stderr, "  %zu values changed for code page 437:\n", notes.changes.size());
        notes.changes.ForEach(
            [](const std::string& change) { std::fprintf(stderr, "    %s\n", change.c_str()); });
    }
    if (notes.transliterated > 0)
        std::fprintf(stderr, "  %d characters or words written in Latin letters\n",
                     notes.transliterated);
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
int BeginImport(bool dryRun, BookMerger& book, ImportNotes& notes) {
    // Under the same lock as the windowed address book: refused while one has the file, and
    // one started meanwhile is refused until the new file is in place. A missing file is made
    // locked, so that a second import waits its turn as on a file that was there.
    if (!dryRun) {
        const FileStatus locked =
            LockContactFile(fileio::LockWait::Refuse, kContactFileName, /*createMissing=*/true);
        if (!locked.ok()) return Fail("import", locked.error + " (nothing was imported)");
    }
    std::string error;
    bool missing = false;
    if (!LoadBook(error, &missing)) return Fail("import", error);
    std::string warning;
    book.originals.Load(warning);
    if (!warning.empty()) notes.readAs.push_back(warning);
    book.Start();
    return 0;
}

// Puts the book with what was added in place (written as the contacts came, in one crash-safe
// replace); prints the summary.
int FinishImport(const BookMerger& book, ContactFileReplacement& output, const ImportNotes& notes,
                 bool dryRun) {
    if (!dryRun && book.imported > 0) {
        // The originals first: should the import end between the two, the entries of contacts
        // the book does not hold count for nothing.
        std::string error;
        if (book.written.ok() && book.originals.Changed() && !book.originals.Write(error)) {
            output.Abandon();
            UnlockContactFile();
            return Fail("import", error + " (nothing was imported)");
        }
        const FileStatus status = book.written.ok() ? output.Commit() : book.written;
        output.Abandon();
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

// A value for a line of the query's output: a tab or line feed (the two bytes of the file
// that stay themselves in UTF-8) would split the line a mail program reads, so each is a blank.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n') c = ' ';
    return text;
}

int RunQuery(const std::string& text) {
    std::string error;
    if (!LoadBook(error)) return Fail("query", error);
    // The text as an import would have stored it. A character with no form in the code page
    // is in no contact as such (a '?' there stands for any one), so such text finds nothing.
    std::string normal = text;
    ToNfc(normal);
    std::string needleBytes;
    Cp437Counts counts;
    AppendCp437Transliterated(needleBytes, normal, counts);
    const std::string needle = Folded(needleBytes);
    std::string lines;
    int found = 0;
    for (const ContactRecord& r : Contacts) {
        if (counts.replaced > 0) break;
        const std::string first(TrimmedField(r.FirstName.view())),
            last(TrimmedField(r.LastName.view()));
        const std::string haystacks[] = {
            first + " " + std::string(TrimmedField(r.MiddleInitial.view())) + " " + last,
            first + " " + last, std::string(TrimmedField(r.Employer.view())),
            std::string(TrimmedField(r.Email.view()))};
        bool match = false;
        for (const std::string& h : haystacks)
            match = match || Folded(h).find(needle) != std::string::npos;
        if (!match || TrimmedField(r.Email.view()).empty()) continue;
        ++found;
        lines += OneLine(ExportText(r.Email.view())) + "\t" + OneLine(FullName(r)) + "\t" +
                 OneLine(ExportText(r.Employer.view())) + "\n";
    }
    const std::string status = "addressbook: " + std::to_string(found) +
                               (found == 1 ? " contact" : " contacts") + " found in " +
                               kContactFileName + "\n";
    std::string out = status + lines;
    if (const int err = fileio::WriteAll(1, out.data(), out.size()))
        return Fail("query", "standard output: " + ErrnoMessage(err, "-", fileio::Access::Write));
    return found > 0 ? 0 : 1;
}

// ---- Help texts -----------------------------------------------------------------------------
constexpr const char* kExportHelp =
    "Usage: addressbook export [--format vcard|vcard3|csv] [-o FILE]\n"
    "       addressbook export --vdir DIR [--format vcard|vcard3]\n"
    "Writes every contact of abook.csv, in file order, to standard output or FILE:\n"
    "vCard 4.0 (vcard, the default), vCard 3.0 (vcard3) or CSV with a header row (csv).\n"
    "With --vdir, the book's half of sync --vdir: writes the cards of new and changed\n"
    "contacts (a changed one in place, its other properties kept) and removes those of\n"
    "deleted ones; changes made in DIR wait for sync or import --vdir.\n"
    "  --format F   vcard, vcard3 or csv\n"
    "  -o FILE      write FILE (replaced whole; a new one mode 0600) instead of standard\n"
    "               output (- and /dev/stdout are standard output)\n"
    "  --vdir DIR   bring DIR up to the book's changes\n"
    "  --help       show this text\n";
constexpr const char* kImportHelp =
    "Usage: addressbook import [--format auto|vcard|csv] [--dry-run] FILE...\n"
    "       addressbook import --vdir DIR [--dry-run]\n"
    "Adds the contacts of vCard (2.1, 3.0, 4.0) or CSV files (- for standard input) to\n"
    "abook.csv, all in one replace of the file; contacts equal to one already there are\n"
    "skipped. A summary goes to standard error. A malformed file is refused with its line,\n"
    "and then nothing is written. Text is UTF-8 or UTF-16 with a byte-order mark; a CSV\n"
    "file or a card without CHARSET that is not UTF-8 is read as Windows-1252. Letters\n"
    "that code page 437 lacks are written in Latin ones where they have a Latin form.\n"
    "With --vdir, the folder's half of sync --vdir: cards new, changed or deleted in DIR\n"
    "are added, changed or deleted in abook.csv; the book's changes wait for sync or\n"
    "export --vdir.\n"
    "  --format F   auto (the default: by content and name), vcard or csv\n"
    "  --dry-run    print the summary, write nothing\n"
    "  --vdir DIR   bring the book up to DIR's changes\n"
    "  --help       show this text\n";
constexpr const char* kQueryHelp =
    "Usage: addressbook query TEXT\n"
    "Searches names, employer and e-mail of abook.csv for TEXT, without regard to case,\n"
    "for a mail client's query command. Prints one status line, then for every contact\n"
    "found that has an e-mail address: ADDRESS<Tab>NAME<Tab>EMPLOYER.\n"
    "Exit status 0 when something was found, 1 when nothing was.\n"
    "  --help       show this text\n";

constexpr const char* kSyncHelp =
    "Usage: addressbook sync --vdir DIR [--format vcard|vcard3] [--dry-run]\n"
    "Makes abook.csv and DIR, a folder of one NAME.vcf per contact (as khard reads it and\n"
    "vdirsyncer syncs it), agree: each contact added, changed or deleted on one side since\n"
    "the last sync is added, changed or deleted on the other. A card keeps everything the\n"
    "book cannot hold (more phones and e-mail addresses, notes, birthdays, photos): only the\n"
    "properties of changed fields are rewritten. A contact changed on both sides keeps the\n"
    "book's fields. DIR/.addressbook-sync remembers the last sync.\n"
    "  --format F   vcard (4.0, the default) or vcard3: the version of new cards\n"
    "  --dry-run    print the summary, write nothing\n"
    "  --vdir DIR   the folder to sync with (made when missing)\n"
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
        return RunVdirSync(vdir, VdirDirection::ToDir,
                           format == Format::Vcard3 ? VcardVersion::V3 : VcardVersion::V4, false);
    }
    return ExportBook(command, format, output);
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
        return RunVdirSync(vdir, VdirDirection::ToBook, VcardVersion::V4, dryRun);
    }
    if (files.empty()) return UsageError(command, "no file to import");
    ContactFileReplacement output;
    output.WithoutLaterCheck(); // the import ends with its commit
    BookMerger book;
    if (!dryRun) book.output = &output;
    ImportNotes notes;
    if (const int status = BeginImport(dryRun, book, notes)) return status;
    std::string error;
    for (const std::string& name : files) {
        if (!ReadIncomingFile(name, format, book, notes, error)) {
            output.Abandon();
            UnlockContactFile();
            return Fail(command, error + " (nothing was imported)");
        }
        if (!book.written.ok()) break;
    }
    // The tables have done their work (the last lines added are written first).
    book.Release();
    return FinishImport(book, output, notes, dryRun);
}

int RunSync(int argc, char** argv) {
    const char* command = "sync";
    Format format = Format::Vcard4;
    bool dryRun = false;
    std::string vdir;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kSyncHelp, stdout);
            return 0;
        } else if (arg == "--format" && hasValue) {
            if (!FormatFromName(argv[++i], format, false) || format == Format::Csv)
                return UsageError(command, std::string("unknown format ") + argv[i]);
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--vdir" && hasValue) {
            vdir = argv[++i];
        } else {
            return UsageError(command, "unexpected argument " + arg);
        }
    }
    if (vdir.empty()) return UsageError(command, "no --vdir DIR to sync with");
    return RunVdirSync(vdir, VdirDirection::Both,
                       format == Format::Vcard3 ? VcardVersion::V3 : VcardVersion::V4, dryRun);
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
    return a == "export" || a == "import" || a == "query" || a == "sync";
}

std::vector<std::string> WithPathsFrom(const std::string& base, std::vector<std::string> words) {
    const auto resolve = [&base](std::string& path) {
        if (!path.empty() && path != "-" && path[0] != '/') path = base + "/" + path;
    };
    const std::string command = words.empty() ? "" : words[0];
    bool optionsEnded = false;
    // The options as RunExport and RunImport read them: a value follows only when one is left.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& arg = words[i];
        const bool hasValue = i + 1 < words.size();
        if (command == "import" && (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')) {
            resolve(words[i]);
        } else if (command == "import" && arg == "--") {
            optionsEnded = true;
        } else if ((arg == "--vdir" ||
                    (command == "export" && (arg == "-o" || arg == "--output"))) &&
                   hasValue) {
            resolve(words[++i]);
        } else if (arg == "--format" && hasValue) {
            ++i;
        }
    }
    return words;
}

int RunExchangeCommand(int argc, char** argv) {
    // A write past a file-size limit fails with "Disk full" instead of killing the process.
    fileio::IgnoreFileSizeSignal();
#ifdef __GLIBC__
    // Large blocks (the file read at the start, the output) go back to the system when freed,
    // so that one freed is not still held while the next is made: glibc would otherwise raise
    // this threshold after the first such free and keep the memory.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "export") return RunExport(argc, argv);
        if (command == "import") return RunImport(argc, argv);
        if (command == "query") return RunQueryCommand(argc, argv);
        if (command == "sync") return RunSync(argc, argv);
    } catch (const std::bad_alloc&) {
        // Nothing half-done stays: an import writes the book only in its final replace.
        UnlockContactFile();
        const std::string name(command);
        return Fail(name.c_str(), std::string(kOutOfMemoryMessage) +
                                      (command == "import" ? " (nothing was imported)" : ""));
    }
    std::fprintf(stderr, "addressbook: unknown command\n");
    return 2;
}

} // namespace addressbook
