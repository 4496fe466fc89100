// input_tests.cpp: reading input in pieces under a size limit: files larger than a piece import
// whole and count their lines, endless standard input is refused once a row passes it, and
// input of unknown size needs no second copy of the book.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts/contact_file.h"
#include "exchange/mapping.h"
#include "exchange/workers.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

// ---- Large files -----------------------------------------------------------------------------
// Files of several of the pieces the import reads at a time: every contact arrives whatever
// piece its row or card straddles, and a fault names its line counted from the file's start.
TEST_F(ExchangeTest, FilesLargerThanAPieceImportWholeAndCountTheirLines) {
    const int total = 90000;
    std::string csv = "First Name,Home Street,E-mail Address\r\n";
    std::string cards;
    int csvLines = 1, cardLines = 0;
    for (int i = 0; i < total; ++i) {
        const std::string n = std::to_string(i);
        // A quoted value with a line break in every tenth row; lone CRs never.
        csv += "F" + n + "," + (i % 10 == 0 ? "\"1 High St\r\nFlat " + n + "\"" : n + " Low Rd") +
               ",p" + n + "@example.com\r\n";
        csvLines += i % 10 == 0 ? 2 : 1;
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:L" + n + ";F" + n +
                 ";;;\r\nNOTE:a folded\r\n  note\r\nEND:VCARD\r\n";
        cardLines += 6;
    }
    struct {
        const char* name;
        std::string good, bad;
        int badLine;
    } files[] = {
        {"in.csv", csv, "\"unclosed,x\r\n", csvLines + 1},
        {"in.vcf", cards, "BEGIN:VCARD\r\nVERSION:3.0\r\nbroken\r\nEND:VCARD\r\n", cardLines + 3},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.good.size(), 3u << 20);
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        ASSERT_TRUE(testsupport::WriteFileBytes(f.name, f.good));
        const CommandResult r = RunCommand({"import", f.name});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<ContactRecord> book = LoadBookFile();
        ASSERT_EQ(book.size(), static_cast<std::size_t>(total));
        EXPECT_EQ(TrimmedField(book[total - 1].FirstName.view()), "F" + std::to_string(total - 1));
        if (std::string(f.name) == "in.csv") {
            EXPECT_EQ(TrimmedField(book[80000].AddressLine1.view()), "1 High St");
            EXPECT_EQ(TrimmedField(book[80000].AddressLine2.view()), "Flat 80000");
        }
        ASSERT_TRUE(testsupport::WriteFileBytes(f.name, f.good + f.bad));
        const CommandResult bad = RunCommand({"import", f.name});
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.err.find(std::string(f.name) + ": line " + std::to_string(f.badLine) + ": "),
                  std::string::npos)
            << bad.err;
    }
}

TEST_F(ExchangeTest, EndlessStandardInputIsRefusedOnceARowPassesTheLimit) {
    const std::string before = "\"Ann\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"ann@x\"\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", before));
    // With 200 MB of memory to spare: a reader holding all it read would fail long before
    // 1 GB, with another message.
    const CommandResult r = RunInChild(
        {"import", "-"}, [] { testsupport::LimitAddressSpace(200u << 20); }, "/dev/zero");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input: line 1: the row begun here is larger than 16 MB"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes("abook.csv"), before);
}

// ---- Pieces read by threads ------------------------------------------------------------------
// A large input is read in pieces by threads ahead of the main one, each piece as if the file's
// charset were still open; the main thread merges them in order and reads a piece again where
// the pieces before it decided otherwise. Each file here is imported with threads and without:
// the two must agree to the byte (status, summary, book), and each case's own point holds.
struct PieceCase {
    const char* name;
    std::string file;
    int status;
    std::string expected; // in the summary or the error
};

std::vector<PieceCase> PieceCases() {
    // Rows and cards of about 100 bytes: some 2.5 MB, many pieces.
    const int total = 25000;
    const auto rows = [&](int from, int to, const std::string& first) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += first + std::to_string(i) + ",Last,a" + std::to_string(i) +
                    "@example.com,12 Some Road of Some Length\r\n";
        return text;
    };
    const auto cards = [&](int from, int to, const std::string& first) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Last;" + first + std::to_string(i) +
                    ";;;\r\nEMAIL:a" + std::to_string(i) + "@example.com\r\nEND:VCARD\r\n";
        return text;
    };
    const std::string header = "First Name,Last Name,E-mail Address,Home Street\r\n";
    const int cardLine = 5 * (total / 2) + 3; // the N line of the card after the first half
    const int rowLine = total / 2 + 2;
    return {
        // UTF-8 beyond ASCII first: a value later that is not UTF-8 is refused, not read as
        // Windows-1252 as it would be were it the first text beyond ASCII.
        {"cards, UTF-8 then not",
         cards(0, 1, "J\xC3\xBCrgen") + cards(1, total / 2, "F") + cards(0, 1, "J\xFCrgen") +
             cards(1, total / 2, "G"),
         1,
         "line " + std::to_string(cardLine) + ": the text is not UTF-8, and lines before it were"},
        // Windows-1252 first: the file reads so from there, and UTF-8 after it still reads.
        {"cards, Windows-1252 then UTF-8",
         cards(0, total / 2, "F") + cards(0, 1, "J\xFCrgen") + cards(1, total / 2, "G") +
             cards(0, 1, "J\xC3\xBCrgen"),
         0,
         "text without a CHARSET read as Windows-1252 from line " + std::to_string(cardLine) +
             " on"},
        // A row that is not UTF-8 makes the file Windows-1252: bytes after it that would be
        // UTF-8 (C3 A9) are two characters of that charset, as in the pieces before.
        {"rows, Windows-1252 then bytes like UTF-8",
         header + rows(0, total / 2, "F") + rows(0, 1, "J\xFCrgen") + rows(1, total / 2, "G") +
             rows(0, 1,
                  "Ren\xC3\xA9"
                  "e"),
         0, "read as Windows-1252 (it is not UTF-8)"},
        {"rows, UTF-8 then not",
         header + rows(0, 1, "J\xC3\xBCrgen") + rows(1, total / 2, "F") + rows(0, 1, "J\xFCrgen") +
             rows(1, total / 2, "G"),
         1, "line " + std::to_string(rowLine) + ": "},
        // Two faults in pieces far apart: the first is told.
        {"rows, two faults",
         header + rows(0, total / 2, "F") + "\"unclosed\"x,a\r\n" + rows(0, total / 2, "G") +
             "a,b,c,d,e,f\r\n",
         1, "line " + std::to_string(rowLine) + ": "},
        {"cards, two faults",
         cards(0, total / 2, "F") + "BEGIN:VCARD\r\nbroken\r\nEND:VCARD\r\n" +
             cards(0, total / 2, "G") + "END:VCARD\r\n",
         1, "line " + std::to_string(5 * (total / 2) + 2) + ": no colon"},
        // A cut value in every row: the summary lists them all, in the order of the file.
        {"rows, a note each", header + rows(0, total, "Bartholomew-Maximilian"), 0,
         "    in.csv line " + std::to_string(total + 1) + " (Bartholomew-Max Last): First Name"},
    };
}

TEST_F(ExchangeTest, PiecesReadByThreadsImportAsPiecesReadInTurn) {
    for (const PieceCase& c : PieceCases()) {
        SCOPED_TRACE(c.name);
        const bool cards = c.file.rfind("BEGIN", 0) == 0;
        const std::string name = cards ? "in.vcf" : "in.csv";
        ASSERT_TRUE(testsupport::WriteFileBytes(name, c.file));
        CommandResult results[2];
        std::string books[2];
        for (int threads : {0, 3}) {
            SetWorkerCount(threads);
            ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
            results[threads ? 1 : 0] = RunCommand({"import", name});
            books[threads ? 1 : 0] = ReadFileBytes("abook.csv");
        }
        SetWorkerCount(-1);
        EXPECT_EQ(results[0].status, c.status) << results[0].err.substr(0, 400);
        EXPECT_NE(results[0].err.find(c.expected), std::string::npos)
            << results[0].err.substr(0, 400);
        EXPECT_EQ(results[1].status, results[0].status);
        EXPECT_TRUE(results[1].err == results[0].err) << results[1].err.substr(0, 400);
        EXPECT_TRUE(books[1] == books[0]);
    }
}

// A book of its own of several chunks: its contacts are keyed and written again by the
// threads, in chunks, in order, before those the import adds; the duplicates are found
// among them as without threads.
TEST_F(ExchangeTest, ImportIntoALargeBookWithThreadsEqualsImportInTurn) {
    std::vector<ContactRecord> book;
    std::string csv = "First Name,Last Name,E-mail Address\r\n";
    for (int i = 0; i < 12000; ++i) {
        const std::string n = std::to_string(i);
        book.push_back(Record({"F" + n, "Last", "", "", "", "", "", "", "e" + n + "@x"}));
        if (i % 2 == 0) csv += "F" + n + ",Last,e" + n + "@x\r\n"; // in the book
        csv += "G" + n + ",Last,e" + n + "@x\r\n";                 // new
    }
    ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", csv));
    std::string books[2];
    for (int threads : {0, 3}) {
        SetWorkerCount(threads);
        SaveBook(book);
        const CommandResult r = RunCommand({"import", "in.csv"});
        EXPECT_EQ(r.err, "addressbook import: 12000 imported, 6000 skipped as duplicates\n");
        books[threads ? 1 : 0] = ReadFileBytes("abook.csv");
    }
    SetWorkerCount(-1);
    EXPECT_TRUE(books[1] == books[0]);
    EXPECT_EQ(LoadBookFile().size(), 24000u);
}

// With threads, the import loads the book's saved lines a piece at a time ahead of their turn,
// and from the first piece that is not all saved lines reads the book in turn. Books that
// leave the saved lines at different places take an import as they do without threads: the
// same status, summary and book.
TEST_F(ExchangeTest, BooksLoadedInPiecesImportAsBooksLoadedInTurn) {
    std::vector<ContactRecord> records;
    for (int i = 0; i < 12000; ++i) {
        const std::string n = std::to_string(i);
        records.push_back(Record({"F" + n, "Last", "", "", "", "", "", "", "e" + n + "@x"}));
    }
    SaveBook(records);
    const std::string saved = ReadFileBytes("abook.csv"); // some 3.6 MB of saved lines
    // One contact of the book, one new.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.csv",
        "First Name,Last Name,E-mail Address\r\nF11999,Last,e11999@x\r\nNew,One,n@x\r\n"));
    for (const NamedBook& c : BooksLeavingSavedLines(saved)) {
        SCOPED_TRACE(c.name);
        CommandResult results[2];
        std::string books[2];
        for (int threads : {0, 3}) {
            SetWorkerCount(threads);
            ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", c.book));
            // Loaded into no records, as a new process loads it (a load reuses records).
            std::vector<ContactRecord>().swap(Contacts);
            results[threads ? 1 : 0] = RunCommand({"import", "in.csv"});
            books[threads ? 1 : 0] = ReadFileBytes("abook.csv");
        }
        SetWorkerCount(-1);
        EXPECT_EQ(results[1].status, results[0].status);
        EXPECT_EQ(results[1].err, results[0].err);
        EXPECT_TRUE(books[1] == books[0]);
        EXPECT_GT(results[0].err.size(), 0u);
    }
}

// From a pipe the import cannot know how many contacts will come. The records it adds must
// still need their own memory and a constant more, never a second copy of the book (as a
// growing array does each time it doubles).
TEST_F(ExchangeTest, ImportFromAPipeNeedsNoSecondCopyOfTheBook) {
    const std::size_t total = 200000;
    std::string csv = "First Name,Last Name,E-mail\r\n";
    for (std::size_t i = 0; i < total; ++i)
        csv += "F" + std::to_string(i) + ",L,e" + std::to_string(i) + "@x\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
    const CommandResult r = RunInChild({"import", "-"}, [&] {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(101);
        if (::fork() == 0) {
            ::close(ends[0]);
            const bool sent =
                ::write(ends[1], csv.data(), csv.size()) == static_cast<ssize_t>(csv.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(ends[1]);
        ::dup2(ends[0], 0);
        ::close(ends[0]);
        // The records themselves and 24 MiB: the first doubling past 131,072 records would
        // need 107 MB.
        if (!LimitMemory(total * sizeof(ContactRecord) + (std::size_t{24} << 20))) ::_exit(100);
    });
    if (r.status == 100) GTEST_SKIP() << "no limit on memory under AddressSanitizer";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LoadBookFile().size(), total);
}

// A summary line for each contact (each name here is transliterated) is no reason to hold
// them all: the import needs the records and a constant more however many lines it notes,
// and prints every one.
TEST_F(ExchangeTest, ImportNotingEveryContactHoldsNoMoreThanTheBook) {
    const std::size_t total = 150000;
    std::string csv = "First Name,Last Name,E-mail\r\n";
    for (std::size_t i = 0; i < total; ++i)
        csv += "\xC5\x81ukasz" + std::to_string(i) + ",Wi\xC5\x9Bniewski,e" + std::to_string(i) +
               "@x\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", csv));
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
    csv = std::string();
    // The records and 16 MiB: the 300,000 lines noted take some 40 MB.
    const CommandResult r = RunInChild({"import", "in.csv"}, [] {
        if (!LimitMemory(total * sizeof(ContactRecord) + (std::size_t{16} << 20))) ::_exit(100);
    });
    if (r.status == 100) GTEST_SKIP() << "no limit on memory under AddressSanitizer";
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(LoadBookFile().size(), total);
    EXPECT_NE(r.err.find("  300000 values changed for code page 437:\n"), std::string::npos);
    EXPECT_NE(r.err.find("    in.csv line 2 (Lukasz0 Wisniewski): First Name"), std::string::npos)
        << r.err.substr(0, 300);
    const std::string last = "    in.csv line " + std::to_string(total + 1) + " (Lukasz" +
                             std::to_string(total - 1) + " Wisniewski): Last Name";
    EXPECT_NE(r.err.find(last), std::string::npos);
}

} // namespace

} // namespace addressbook::exchangetest
