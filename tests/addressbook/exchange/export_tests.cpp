// export_tests.cpp: the export subcommand: export then import gives the same records, the book
// it refuses to write over, blanks and nameless cards, its targets and modes, the vdir mirror.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "contacts/contact_reader.h"
#include "exchange/workers.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

// ---- Round trip -----------------------------------------------------------------------------
// Records as a full-width save holds them: values with the characters each format escapes,
// code page 437 above 127, symbols below 32, blanks at the start, and every field full.
std::vector<ContactRecord> SpecialRecords() {
    std::string full[9];
    const std::size_t widths[9] = {15, 20, 2, 20, 50, 50, 20, 25, 70};
    for (int i = 0; i < 9; ++i)
        for (std::size_t k = 0; k < widths[i]; ++k)
            full[i].push_back(static_cast<char>('a' + (k + i) % 26));
    return {
        Record({"Ann", "Lee", "B", "555-0100", "1, High St; Flat 2", "Leeds\\York", "555,0199",
                "Smith, Jones; Co", "ann,x@example.com"}),
        Record({"J\x94rg", "M\x81ller", "\x9A", "\xE1\xE2\xE3", "\xB0\xB1\xB2 \xDB box", "caf\x82",
                "\xF1"
                "1",
                "\x80"
                "a\xA5",
                "\xFE@x"}),
        Record({full[0], full[1], full[2], full[3], full[4], full[5], full[6], full[7], full[8]}),
        Record({"  lead", "", "", "", "line\none", "cr\rhere\ttab", "", "", ""}),
        Record({"", "", "", "", "", "", "", "Only Employer", ""}),
        Record({"", "", "", "", "", "", "", "", ""}),
        Record({"\x01\x1B\x7F", "semi;colon", "\\", ";", ",", "\\n", "", "", "a\\;b"}),
        // Phone numbers that only look like tel: addresses, and no name at all.
        Record({"", "", "", "tel:555-0100", "", "", "TEL:Lee", "", ""}),
    };
}

// Every fixture of the contact file tests that loads, and the records above.
std::vector<std::vector<ContactRecord>> RoundTripBooks() {
    std::vector<std::vector<ContactRecord>> books = {SpecialRecords()};
    for (const char* dir :
         {"/addressbook/contacts/fixtures", "/addressbook/contacts/fuzz_corpus"}) {
        const std::string path = std::string(PANELKIT_TEST_SOURCE_DIR) + dir;
        DIR* d = ::opendir(path.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string data = ReadFileBytes(name);
            int count = 0;
            std::vector<ContactRecord> records;
            if (!CountRecordsInData(data, count).ok() || count == 0) continue;
            if (!ReadRecordsFromData(data, count, records).ok()) continue;
            books.push_back(records);
        }
    }
    return books;
}

// A value's pieces between line feeds, without their blanks, empty ones left out.
std::vector<std::string> Pieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(at, end - at);
        while (!piece.empty() && piece.front() == ' ')
            piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ')
            piece.remove_suffix(1);
        if (!piece.empty()) pieces.emplace_back(piece);
        at = end + 1;
    }
    return pieces;
}

std::string Joined(const std::vector<std::string>& pieces, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < pieces.size(); ++i)
        out += (out.empty() ? "" : ", ") + pieces[i];
    return out;
}

// What an export and import make of a record: no blanks before or after a value, and a line
// feed in it (the code page keeps byte 10 as one) the border of lines 1 and 2 of an address
// when line 2 is empty, else ", ".
ContactRecord AsImported(const ContactRecord& record) {
    ContactRecord r;
    for (int f = 0; f < 9; ++f) {
        const auto field = static_cast<ContactField>(f);
        SetField(r, field, Joined(Pieces(FieldText(record, field))));
    }
    const std::vector<std::string> line1 = Pieces(FieldText(record, ContactField::AddressLine1));
    if (line1.size() > 1 && Pieces(FieldText(record, ContactField::AddressLine2)).empty()) {
        SetField(r, ContactField::AddressLine1, line1[0]);
        SetField(r, ContactField::AddressLine2, Joined(line1, 1));
    }
    return r;
}

TEST_F(ExchangeTest, ExportThenImportIntoAnEmptyBookGivesIdenticalRecords) {
    const std::vector<std::vector<ContactRecord>> books = RoundTripBooks();
    ASSERT_GE(books.size(), 3u);
    for (const char* format : {"vcard", "vcard3", "csv"}) {
        for (std::size_t b = 0; b < books.size(); ++b) {
            SCOPED_TRACE(std::string(format) + ", book " + std::to_string(b));
            SaveBook(books[b]);
            const CommandResult exported = RunCommand({"export", "--format", format, "-o", "out"});
            ASSERT_EQ(exported.status, 0) << exported.err;
            ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
            const CommandResult imported = RunCommand({"import", "out"});
            ASSERT_EQ(imported.status, 0) << imported.err;
            // Equal records in one book are one contact after an import; an empty one is a
            // blank CSV row, which is no contact.
            std::vector<ContactRecord> expected;
            for (const ContactRecord& r : books[b])
                if (!(std::string(format) == "csv" && AsImported(r) == ContactRecord()) &&
                    std::find(expected.begin(), expected.end(), AsImported(r)) == expected.end())
                    expected.push_back(AsImported(r));
            const std::vector<ContactRecord> got = LoadBookFile();
            EXPECT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i)
                EXPECT_EQ(got[i], expected[i]) << "record " << i;
        }
    }
}

// An edit that empties a field and types again leaves a blank before the text, which an
// export drops: the export imported into the same book is still the contacts it holds.
TEST_F(ExchangeTest, ExportImportedIntoItsOwnBookAddsNothing) {
    const std::vector<ContactRecord> book = {
        Record({" Ann", "  Lee", "", "", "", "", "", "", " ann@example.com"}),
        Record({"", "", " B", " 555-0100", " 1 High St", "", "", " Acme", ""}),
        Record({" ", "", "", "", "", "", "", "", ""}),
        Record({"Bob", "Roe", "", "", "", "", "", "", ""})};
    for (const char* format : {"vcard", "vcard3", "csv"}) {
        SCOPED_TRACE(format);
        SaveBook(book);
        const std::string before = ReadFileBytes("abook.csv");
        ASSERT_EQ(RunCommand({"export", "--format", format, "-o", "out"}).status, 0);
        const CommandResult r = RunCommand({"import", "out"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find(',')), "addressbook import: 0 imported") << r.err;
        EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    }
}

// A large book's cards and rows are made by threads in batches and written in order by the
// main thread, which counts the UIDs: a contact that appears again, in another batch, gets the
// UID of its occurrence as when every card is made in turn. The two agree to the byte, to a
// file and to standard output.
TEST_F(ExchangeTest, ExportMadeByThreadsEqualsExportMadeInTurn) {
    std::vector<ContactRecord> book;
    for (int i = 0; i < 9000; ++i) {
        const std::string n = std::to_string(i % 2500); // each contact three or four times
        book.push_back(Record({"First" + n, "Last", "", "555-" + n, "", "", "", "", ""}));
    }
    SaveBook(book);
    for (const char* format : {"vcard", "vcard3", "csv"}) {
        SCOPED_TRACE(format);
        std::string files[2], outs[2];
        for (int threads : {0, 3}) {
            SetWorkerCount(threads);
            EXPECT_EQ(RunCommand({"export", "--format", format, "-o", "out"}).status, 0);
            files[threads ? 1 : 0] = ReadFileBytes("out");
            outs[threads ? 1 : 0] = RunCommand({"export", "--format", format}).out;
        }
        SetWorkerCount(-1);
        EXPECT_TRUE(files[1] == files[0]);
        EXPECT_TRUE(outs[1] == files[0]);
        EXPECT_TRUE(outs[0] == files[0]);
        if (std::string(format) != "csv") {
            std::vector<std::string> uids;
            for (std::size_t at = files[0].find("\r\nUID:"); at != std::string::npos;
                 at = files[0].find("\r\nUID:", at + 1))
                uids.push_back(files[0].substr(at, files[0].find("\r\n", at + 2) - at));
            EXPECT_EQ(uids.size(), book.size());
            std::sort(uids.begin(), uids.end());
            EXPECT_TRUE(std::adjacent_find(uids.begin(), uids.end()) == uids.end());
        }
    }
}

// With threads, the book's saved lines are read and made into records a piece at a time ahead
// of their turn, and from the first piece that is not all saved lines the book is read in turn
// from that record on. Books that leave the saved lines at different places (a hand-made record,
// a value with a line break across a piece's end, a line longer than a piece, a byte 26 that
// ends the data, a NUL, a last line without its line end, a record cut short) export the same
// with threads and without: status, message and bytes.
TEST_F(ExchangeTest, BooksReadInPiecesExportAsBooksReadInTurn) {
    std::vector<ContactRecord> records;
    for (int i = 0; i < 12000; ++i) {
        const std::string n = std::to_string(i);
        records.push_back(Record({"First" + n, "Last", "", "555-" + n, "", "", "", "", "e@x"}));
    }
    SaveBook(records);
    const std::string saved = ReadFileBytes("abook.csv"); // some 3.6 MB of saved lines
    for (const NamedBook& c : BooksLeavingSavedLines(saved)) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", c.book));
        CommandResult results[2];
        std::string files[2];
        for (int threads : {0, 3}) {
            SetWorkerCount(threads);
            results[threads ? 1 : 0] = RunCommand({"export", "--format", "csv"});
            ::unlink("out.csv");
            RunCommand({"export", "--format", "csv", "-o", "out.csv"});
            files[threads ? 1 : 0] = ReadFileBytes("out.csv");
        }
        SetWorkerCount(-1);
        EXPECT_EQ(results[1].status, results[0].status);
        EXPECT_EQ(results[1].err, results[0].err);
        EXPECT_TRUE(results[1].out == results[0].out);
        EXPECT_TRUE(files[1] == files[0]);
        EXPECT_GT(results[0].out.size() + results[0].err.size(), 0u);
    }
}

TEST_F(ExchangeTest, ExportOfAMissingBookFailsWithTheFilesMessage) {
    const CommandResult r = RunCommand({"export"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "addressbook export: abook.csv: File not found\n");
}

TEST_F(ExchangeTest, ExportNeverWritesOverTheContactFile) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", ""})});
    const std::string before = ReadFileBytes("abook.csv");
    ASSERT_EQ(::symlink("abook.csv", "book-link"), 0);
    for (const char* target : {"abook.csv", "./abook.csv", "book-link"}) {
        const CommandResult r = RunCommand({"export", "-o", target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find("is the contact file itself"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    }
}

// The book is read as the export is written; a book that fails to read still fails before a
// byte goes out, whatever the output, and its failure is told before the output's own. With
// threads, the first pass over the book is made beside the export's own read, and what the
// export makes waits for it: here more than it keeps waiting (some 10 MB of cards).
TEST_F(ExchangeTest, ExportOfABrokenBookWritesNothingAndTellsTheBooksFailure) {
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        SetWorkerCount(threads);
        std::string book;
        for (int i = 0; i < 60000; ++i)
            book += "\"F" + std::to_string(i) + "\",\"Lee\",,,,,,,\"f@example.com\"\r\n";
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", book + "\"cut\",\"short\"\r\n"));
        const struct {
            std::vector<std::string> args;
            const char* file; // the output file, which must not be made
        } cases[] = {
            {{"export"}, nullptr},
            {{"export", "--format", "csv", "-o", "-"}, nullptr},
            {{"export", "-o", "out.vcf"}, "out.vcf"},
            {{"export", "--format", "csv", "-o", "missing/out.csv"}, nullptr},
            {{"export", "-o", "abook.csv"}, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.back());
            const CommandResult r = RunCommand(c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "addressbook export: abook.csv: Input past end of file\n");
            EXPECT_EQ(r.out, "");
            if (c.file) {
                EXPECT_NE(::access(c.file, F_OK), 0);
            }
        }
        // The book whole: the output's failure.
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", book));
        const CommandResult r = RunCommand({"export", "-o", "missing/out.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "addressbook export: missing/out.csv: Path not found\n");
        const CommandResult whole = RunCommand({"export"});
        EXPECT_EQ(whole.status, 0);
        EXPECT_GT(whole.out.size(), 9u << 20); // more than the export keeps waiting
    }
    SetWorkerCount(-1);
}

// Another program rewrites the whole book in place (each contact's name changed, in one write)
// again and again while exports run, to a file and to standard output past its first piece,
// and queries, which load the book whole: each either gives the book as it stood at one
// moment, whole, or fails saying so; never a mix of two. (A write sets the file's time as it
// begins: one begun before a read and still going on changes the bytes under it with no
// further change of time or size.)
TEST_F(ExchangeTest, ExportDuringRewritesInPlaceGivesOneStateOrFails) {
    std::string states[2], exported[2], found[2];
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 12000; ++i)
            states[k] += std::string("\"") + "AB"[k] + std::to_string(i) +
                         "\",\"Lee\",,,,,,,\"a@example.com\"\r\n";
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", states[k]));
        exported[k] = RunCommand({"export"}).out;
        ASSERT_GT(exported[k].size(), std::size_t{1} << 20);
        found[k] = RunCommand({"query", "lee"}).out;
    }
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open("abook.csv", O_WRONLY);
        for (int i = 0;; ++i) {
            const std::string& state = states[i % 2];
            if (::pwrite(fd, state.data(), state.size(), 0) != static_cast<ssize_t>(state.size()))
                ::_exit(1);
            const timespec pause{0, 15 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    const std::string changed = "addressbook export: abook.csv: changed by another program while "
                                "it was read; what was written to standard output may be "
                                "incomplete or mixed\n";
    int whole = 0;
    for (int run = 0; run < 45; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run % 3 == 2) {
            const CommandResult q = RunCommand({"query", "lee"});
            if (q.status == 0) {
                EXPECT_TRUE(q.out == found[0] || q.out == found[1]);
                ++whole;
            } else {
                EXPECT_EQ(q.err, "addressbook query: abook.csv: Path/File access error\n");
            }
            continue;
        }
        const bool toFile = run % 3 == 0;
        const CommandResult r =
            toFile ? RunCommand({"export", "-o", "out.vcf"}) : RunCommand({"export"});
        if (r.status == 0) {
            const std::string out = toFile ? ReadFileBytes("out.vcf") : r.out;
            EXPECT_TRUE(out == exported[0] || out == exported[1]);
            ++whole;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err == "addressbook export: abook.csv: Path/File access error\n" ||
                        (!toFile && r.err == changed))
                << r.err;
        }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    std::cout << whole << " of 45 exports and queries whole\n";
}

// ---- Export details -------------------------------------------------------------------------
TEST_F(ExchangeTest, ExportTrimsBlanksAndNamesANamelessCardByOneThing) {
    SaveBook({Record({" ", " Lee ", "", "", "", "", "", " ", ""}),
              Record({"", "", "", "555-0100", "", "", "555-0199", "Acme", "a@example.com"}),
              Record({"", "", "", "555-0100", "", "", "555-0199", "", "a@example.com"}),
              Record({"", "", "", "", "", "", "555-0199", "", ""})});
    const CommandResult r = RunCommand({"export", "--format", "vcard3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("FN:Lee\r\nN:Lee;;;;\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ORG: "), std::string::npos);
    EXPECT_NE(r.out.find("FN:Acme\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FN:a@example.com\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FN:555-0199\r\n"), std::string::npos) << r.out;
    const CommandResult csv = RunCommand({"export", "--format", "csv"});
    EXPECT_NE(csv.out.find("\r\n,,Lee,,,,,,\r\n"), std::string::npos) << csv.out;
}

TEST_F(ExchangeTest, ExportGoesToStandardOutputDevicesAndPrivateFiles) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", ""})});
    for (const char* target : {"-", "/dev/stdout"}) {
        const CommandResult r = RunCommand({"export", "-o", target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("N:Lee;Ann;;;"), std::string::npos) << target;
    }
    EXPECT_EQ(RunCommand({"export", "-o", "/dev/null"}).status, 0);
    const mode_t mask = ::umask(022);
    EXPECT_EQ(RunCommand({"export", "-o", "new.vcf"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat("new.vcf", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file that exists keeps its mode.
    ASSERT_EQ(::chmod("new.vcf", 0640), 0);
    EXPECT_EQ(RunCommand({"export", "--format", "csv", "-o", "new.vcf"}).status, 0);
    ASSERT_EQ(::stat("new.vcf", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The cards of a vdir and the sync's own files, too.
    EXPECT_EQ(RunCommand({"export", "--vdir", "cards"}).status, 0);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("cards")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0) << entry.path();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
    EXPECT_GE(files, 1) << "no card written";
    ::umask(mask);
    EXPECT_EQ(ReadFileBytes("new.vcf").rfind("First Name,", 0), 0u);
}

bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// (sync --vdir itself, and these halves in more detail: vdir_sync_tests.cpp.)
TEST_F(ExchangeTest, VdirMirrorWritesChangesRemovesItsOwnAndLeavesOthersAlone) {
    const ContactRecord ann = Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"});
    const ContactRecord bob = Record({"Bob", "Roe", "", "", "", "", "", "", ""});
    SaveBook({ann, bob});
    ASSERT_EQ(::mkdir("cards", 0755), 0);
    ASSERT_TRUE(testsupport::WriteFileBytes("cards/phone.vcf", "not even a card"));
    const std::string phoneNote = "  phone.vcf: not one vCard; left as it is\n";
    CommandResult r = RunCommand({"export", "--vdir", "cards"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 2 "
                     "written, 0 removed, 0 unchanged\n" +
                         phoneNote);
    const std::vector<std::string> files = VcfFiles("cards");
    ASSERT_EQ(files.size(), 3u);
    std::string annFile, bobFile;
    for (const std::string& f : files) {
        if (f == "phone.vcf") continue;
        const std::string card = ReadFileBytes("cards/" + f);
        EXPECT_NE(card.find("UID:urn:uuid:" + f.substr(0, 36) + "\r\n"), std::string::npos);
        (card.find("FN:Ann Lee") != std::string::npos ? annFile : bobFile) = f;
    }
    const std::string annCard = ReadFileBytes("cards/" + annFile);

    r = RunCommand({"export", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 2 unchanged\n" +
                         phoneNote);

    // Bob changes: his card is changed in place; Ann's and the phone's stay.
    const ContactRecord bob2 = Record({"Bob", "Roe", "", "555", "", "", "", "", ""});
    SaveBook({ann, bob2});
    r = RunCommand({"export", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 1 "
                     "written, 0 removed, 1 unchanged\n" +
                         phoneNote);
    EXPECT_EQ(VcfFiles("cards"), files);
    const std::string bobCard = ReadFileBytes("cards/" + bobFile);
    EXPECT_NE(bobCard.find("TEL;VALUE=text;TYPE=home:555\r\n"), std::string::npos) << bobCard;
    EXPECT_EQ(ReadFileBytes("cards/phone.vcf"), "not even a card");
    EXPECT_EQ(ReadFileBytes("cards/" + annFile), annCard);

    // Bob goes: so does his card.
    SaveBook({ann});
    r = RunCommand({"export", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 1 removed, 1 unchanged\n" +
                         phoneNote);
    EXPECT_FALSE(FileExists("cards/" + bobFile));
}

} // namespace

} // namespace addressbook::exchangetest
