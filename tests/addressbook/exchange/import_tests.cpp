// import_tests.cpp: the import subcommand: refused input leaving abook.csv untouched, the lock,
// the import summary, CSV and files of other programs, and a vdir's foreign cards taken in.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/mapping.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

// ---- Refused input --------------------------------------------------------------------------
struct BadInputCase {
    const char* name;
    std::string data;
    const char* args;    // extra import arguments before the file
    const char* message; // part of the message
};

TEST_F(ExchangeTest, MalformedInputIsRefusedWithItsLineAndNothingIsWritten) {
    const std::string before = "\"Ann\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"ann@x\"\r\n";
    const std::string bigCard =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:" + std::string(100u << 20, 'x') + "\r\nEND:VCARD\r\n";
    const BadInputCase cases[] = {
        {"no END", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\n", "",
         "line 3: the card begun on line 1 has no END:VCARD"},
        {"broken folding", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A very long\r\nname\r\nEND:VCARD\r\n",
         "", "line 4: no colon"},
        {"fold before any line", " FN:x\r\n", "--format vcard", "line 1: a folded line"},
        {"unknown encoding", "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=ROT13:x\r\nEND:VCARD\r\n",
         "", "line 3: unknown encoding"},
        {"bad quoted-printable",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:=ZZ\r\nEND:VCARD\r\n", "",
         "line 3: bad quoted-printable"},
        {"unknown charset",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=X-NO-SUCH-SET:x\r\nEND:VCARD\r\n", "",
         "line 3: unknown charset"},
        {"not UTF-8 after UTF-8",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:J\xC3\xB6rg;;;;\r\nNOTE:\xFF\xFE\r\nEND:VCARD\r\n", "",
         "line 4: the text is not UTF-8, and lines before it were"},
        {"CHARSET=UTF-8 that is not",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:\xFF\r\nEND:VCARD\r\n", "",
         "line 3: the text is not UTF-8"},
        {"CSV not UTF-8 after UTF-8",
         "First Name\r\nJ\xC3\xB6rg\r\n" + std::string(2u << 20, 'a') + "\r\n\xFF\r\n", "",
         "line 4: the text is not UTF-8"},
        {"CSV not UTF-8 after UTF-8 in the same piece", "First Name\r\nJ\xC3\xB6rg\r\nCaf\xE9\r\n",
         "", "line 3: the text is not UTF-8"},
        {"UTF-16 without its mark", std::string("F\0i\0r\0s\0t\0\n\0", 12), "",
         "line 1: the text is UTF-16 without a byte-order mark"},
        {"CSV separated by bars", "First Name|Last Name\r\nAnn|Lee\r\n", "",
         "separated by something other than a comma or semicolon"},
        {"CSV row of 20 MB", "First Name\r\n\"" + std::string(20u << 20, 'a'), "",
         "line 2: the row begun here is larger than 16 MB"},
        {"unknown version", "BEGIN:VCARD\r\nVERSION:5.0\r\nEND:VCARD\r\n", "",
         "line 2: unknown vCard version"},
        {"binary junk",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0\xFF\xC3\x28",
                     13),
         "", "line 1"},
        {"binary junk as vCard", std::string("\x89PNG\r\n\x1A\n\0\0", 10), "--format vcard",
         "line 1"},
        {"CSV quote never closed", "First Name,E-mail Address\r\n\"Ann,a@x\r\n", "",
         "line 2: the quoted field"},
        {"CSV unknown header", "foo,bar\r\n1,2\r\n", "",
         "line 1: the header row names no contact field"},
        {"CSV row too long", "First Name\r\nA,B\r\n", "", "line 2: 2 fields"},
        {"a 100 MB card", bigCard, "", "is larger than 16 MB"},
    };
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", before));
        ASSERT_TRUE(testsupport::WriteFileBytes("in", c.data));
        std::vector<std::string> args = {"import"};
        if (*c.args) {
            std::string a = c.args;
            args.push_back(a.substr(0, a.find(' ')));
            args.push_back(a.substr(a.find(' ') + 1));
        }
        args.push_back("good.vcf");
        args.push_back("in");
        ASSERT_TRUE(testsupport::WriteFileBytes(
            "good.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Good;One;;;\r\nEND:VCARD\r\n"));
        const CommandResult r = RunCommand(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("in: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    }
    const CommandResult missing = RunCommand({"import", "not-there.vcf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("not-there.vcf: File not found"), std::string::npos) << missing.err;
    EXPECT_EQ(ReadFileBytes("abook.csv"), before);
}

// The input is read in pieces of 1 MB: the line of a fault in a later piece counts lines as
// the card and row readers do.
TEST_F(ExchangeTest, TheLineOfAFaultIsTheSameInAnyPieceOfTheInput) {
    const std::string lone = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lone\rCR;Ann;;;\r\nEND:VCARD\r\n";
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nEND:VCARD\r\n";
    for (const int cards : {10, 40000}) { // within the first piece, and past it
        SCOPED_TRACE(cards);
        std::string data = lone;
        for (int i = 0; i < cards; ++i)
            data += card;
        data += "BROKEN\r\n";
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        ASSERT_TRUE(testsupport::WriteFileBytes("in.vcf", data));
        const CommandResult r = RunCommand({"import", "in.vcf"});
        EXPECT_EQ(r.status, 1);
        const std::string line = std::to_string(4 + 4 * cards + 1);
        EXPECT_NE(r.err.find("in.vcf: line " + line + ": no colon in \"BROKEN\""),
                  std::string::npos)
            << r.err;
    }
    // In CSV a carriage return alone ends a row, but inside quotes (a line break of a
    // value, as a Mac spreadsheet writes it) it ends no line.
    for (const int rows : {10, 200000}) {
        SCOPED_TRACE(rows);
        std::string data = "First Name,Company\r\n";
        for (int i = 0; i < rows; ++i)
            data += "Ann" + std::to_string(i) + ",\"Big\rCo\"" + (i % 2 ? "\r" : "\r\n");
        data += "Bob,\"Big\"Co\r\n";
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", data));
        const CommandResult r = RunCommand({"import", "in.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find("in.csv: line " + std::to_string(rows + 2) + ": text after a closing quote"),
            std::string::npos)
            << r.err;
    }
}

// ---- The new book written as the contacts come -----------------------------------------------
// The new abook.csv is written while the input is still read. Whatever ends the import before
// the new file is in place, the old one stays as it was, no piece of the new one is left
// beside it, and the summary says nothing was imported: a fault in the input past the first
// MiBs of output, a file-size limit reached while writing, and a program that takes no lock
// putting another abook.csv in place meanwhile.
TEST_F(ExchangeTest, AnImportEndedBeforeItsFileIsInPlaceLeavesTheBookAsItWas) {
    const std::string before = "\"Ann\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"ann@x\"\r\n";
    const std::string outside = "\"Zed\",\"Outside\",\"\",\"\",\"\",\"\",\"\",\"\",\"z@x\"\r\n";
    // 20,000 rows of 130 bytes (a long note each, left out), some 6 MB of new book.
    std::string rows = "First Name,Last Name,E-mail,Notes\r\n";
    for (int i = 0; i < 20000; ++i)
        rows += "F" + std::to_string(i) + ",L,e" + std::to_string(i) + "@x," +
                std::string(110, 'n') + "\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", rows));
    ASSERT_TRUE(testsupport::WriteFileBytes("bad.csv", rows + "\"unclosed,x\r\n"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> prepare;
        std::string message, after;
    } cases[] = {
        {"a fault at the end of the input",
         {"import", "bad.csv"},
         [] {},
         "addressbook import: bad.csv: line 20002: ",
         before},
        {"a file-size limit past the first MiB",
         {"import", "in.csv"},
         [] {
             const rlimit limit{3u << 20, 3u << 20};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         "addressbook import: abook.csv: Disk full (nothing was imported)\n",
         before},
        {"another abook.csv put in place meanwhile",
         {"import", "-"},
         [&] {
             int ends[2];
             if (::pipe(ends) != 0) ::_exit(101);
             if (::fork() == 0) {
                 ::close(ends[0]);
                 // Half the rows, more than a piece the import reads at once: it has begun
                 // to write the new book. Then the other program's file, then the rest.
                 const std::size_t half = rows.size() / 2;
                 bool done = ::write(ends[1], rows.data(), half) == static_cast<ssize_t>(half);
                 done = done && testsupport::WriteFileBytes("other.tmp", outside) &&
                        ::rename("other.tmp", "abook.csv") == 0;
                 done = done && ::write(ends[1], rows.data() + half, rows.size() - half) ==
                                    static_cast<ssize_t>(rows.size() - half);
                 ::_exit(done ? 0 : 1);
             }
             ::close(ends[1]);
             ::dup2(ends[0], 0);
             ::close(ends[0]);
         },
         "addressbook import: abook.csv: abook.csv was changed by another program (nothing was "
         "imported)\n",
         outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", before));
        const CommandResult r = RunInChild(c.args, c.prepare);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(ReadFileBytes("abook.csv") == c.after); // (a long file when wrong)
        EXPECT_EQ(testsupport::DirectoryEntries("."),
                  (std::vector<std::string>{"abook.csv", "bad.csv", "in.csv"}));
    }
}

// Where no new file can be made beside the book (a directory its user cannot write), the new
// book goes past the old one's end as the contacts come: a whole import leaves the same file
// holding old and new, one refused at its end leaves it as it was.
TEST_F(ExchangeTest, AnImportWhereNoNewFileCanBeMadeRewritesTheBookInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a directory another user cannot write";
    const std::string before = "\"Ann\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"ann@x\"\r\n";
    std::string rows = "First Name,E-mail\r\n";
    for (int i = 0; i < 10000; ++i) // some 3 MB of new book
        rows += "F" + std::to_string(i) + ",e" + std::to_string(i) + "@x\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", rows));
    ASSERT_TRUE(testsupport::WriteFileBytes("bad.csv", rows + "\"unclosed,x\r\n"));
    ASSERT_EQ(::chmod(".", 0755), 0);
    ASSERT_EQ(::chmod("in.csv", 0644), 0);
    ASSERT_EQ(::chmod("bad.csv", 0644), 0);
    ASSERT_EQ(::mkdir("locked", 0755), 0);
    ASSERT_TRUE(testsupport::WriteFileBytes("locked/abook.csv", before));
    ASSERT_EQ(::chmod("locked/abook.csv", 0666), 0);
    ASSERT_EQ(::chmod("locked", 0555), 0);
    struct stat old {};
    ASSERT_EQ(::stat("locked/abook.csv", &old), 0);
    const auto importAs = [](const char* file) {
        return RunInChild({"import", file}, [] {
            if (::chdir("locked") != 0 || !testsupport::GiveUpRoot()) ::_exit(100);
        });
    };
    const CommandResult bad = importAs("../bad.csv");
    ASSERT_NE(bad.status, 100) << "could not give up root";
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find("../bad.csv: line 10002: "), std::string::npos) << bad.err;
    EXPECT_EQ(ReadFileBytes("locked/abook.csv"), before);
    const CommandResult good = importAs("../in.csv");
    EXPECT_EQ(good.status, 0) << good.err;
    struct stat now {};
    ASSERT_EQ(::stat("locked/abook.csv", &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    ::chmod("locked", 0755);
    testsupport::CurrentDirectory inLocked{"locked"};
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 10001u);
    EXPECT_EQ(TrimmedField(book[0].FirstName.view()), "Ann");
    EXPECT_EQ(TrimmedField(book[10000].Email.view()), "e9999@x");
    EXPECT_EQ(testsupport::DirectoryEntries("."), (std::vector<std::string>{"abook.csv"}));
}

TEST_F(ExchangeTest, ImportIsRefusedWhileTheFileIsLockedAndExportAndQueryStillRead) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"})});
    const std::string before = ReadFileBytes("abook.csv");
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob;;;\r\nEND:VCARD\r\n"));
    // What a windowed address book holds for its whole run.
    const int held = ::open("abook.csv", O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const CommandResult refused = RunCommand({"import", "in.vcf"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "addressbook import: abook.csv is open in another address book "
                           "(nothing was imported)\n");
    EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    EXPECT_EQ(RunCommand({"export", "-o", "out.vcf"}).status, 0);
    EXPECT_NE(ReadFileBytes("out.vcf").find("N:Lee;Ann;;;"), std::string::npos);
    EXPECT_EQ(RunCommand({"query", "ann"}).status, 0);
    EXPECT_EQ(RunCommand({"import", "--dry-run", "in.vcf"}).status, 0);
    ::close(held);
    EXPECT_EQ(RunCommand({"import", "in.vcf"}).status, 0);
    EXPECT_EQ(LoadBookFile().size(), 2u);
}

// ---- The import summary ---------------------------------------------------------------------
TEST_F(ExchangeTest, ImportSummaryCountsDuplicatesCutsReplacementsAndLeftOut) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"})});
    const std::string before = ReadFileBytes("abook.csv");
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nEMAIL:ann@x\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Averyveryverylongsurname;Bob \"B\" \xE2\x82\xAC;;;\r\n"
        "TEL:1\r\nTEL:2\r\nNOTE:x\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\nEND:VCARD\r\n"));
    const CommandResult dry = RunCommand({"import", "--dry-run", "in.vcf"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    const CommandResult r = RunCommand({"import", "in.vcf"});
    EXPECT_EQ(r.status, 0);
    const std::string expected =
        "addressbook import: 1 imported, 1 skipped as duplicates\n"
        "  1 values cut to the field widths:\n"
        "    in.vcf line 6 (Bob 'B' ? Averyveryverylongsur): Last Name\n"
        "  1 values changed for code page 437:\n"
        "    in.vcf line 6 (Bob 'B' ? Averyveryverylongsur): First Name \"Bob \"B\" \xE2\x82\xAC\" "
        "as "
        "\"Bob 'B' ?\"\n"
        "  3 characters replaced (by ? where code page 437 lacks them, a double quote by ')\n"
        "  3 properties left out: NOTE 1, PHOTO 1, TEL 1\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(dry.err, "addressbook import: 1 imported, 1 skipped as duplicates (dry run: "
                       "nothing written)" +
                           expected.substr(expected.find('\n')));
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[1],
              Record({"Bob 'B' ?", "Averyveryverylongsurname", "", "1", "", "", "", "", ""}));
}

TEST_F(ExchangeTest, CsvOfOtherProgramsImportsByItsColumnNames) {
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.csv", "\xEF\xBB\xBFGiven Name,Family Name,E-mail,Notes,Organization\n"
                  "Ann,Lee,ann@x,\"likes \"\"tea\"\"\",\"Smith, Jones\"\nBob\n"));
    const CommandResult r = RunCommand({"import", "in.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 properties left out: Notes 1"), std::string::npos) << r.err;
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0], Record({"Ann", "Lee", "", "", "", "", "", "Smith, Jones", "ann@x"}));
    EXPECT_EQ(book[1], Record({"Bob", "", "", "", "", "", "", "", ""}));
}

// The merge table grows as contacts come (from a table for a few up, and, past the first
// MiB of a file, to the room the rest of the file needs): duplicates of contacts in the book
// and of rows read before several growths are still found, the first of equal contacts the
// book held stays, and contacts whose text the code page lost are told apart by that text
// alone (a literal "?" is another contact than a Chinese name that became "?").
TEST_F(ExchangeTest, DuplicatesAreFoundAcrossGrowthsOfTheMergeTable) {
    for (const int rows : {3000, 40000}) {
        SCOPED_TRACE(rows);
        const std::vector<ContactRecord> book = {
            Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"}),
            Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"}),
            Record({"Bob", "Roe", "", "", "", "", "", "", ""})};
        SaveBook(book);
        const auto row = [](int i) {
            return "F" + std::to_string(i) + ",L" + std::to_string(i) + ",555-" +
                   std::to_string(i) + ",p" + std::to_string(i) + "@example.com\r\n";
        };
        std::string csv = "First Name,Last Name,Home Phone,E-mail Address\r\n";
        csv += "Ann,Lee,,ann@x\r\n";              // in the book, twice
        csv += "\xE4\xB8\xAD,\xE6\x96\x87,,\r\n"; // 中 文: lost to the code page
        for (int i = 0; i < rows; ++i)
            csv += row(i);
        for (int i = 0; i < rows; i += 97) // every 97th row again, after the growths
            csv += row(i);
        csv += "Bob,Roe,,\r\n";
        csv += "?,?,,\r\n";                       // the same bytes as 中 文 became
        csv += "\xE4\xB8\xAD,\xE6\x96\x87,,\r\n"; // the same text: a duplicate
        csv += "\xE6\x96\x87,\xE4\xB8\xAD,,\r\n"; // 文 中: the same bytes, other text
        ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", csv));
        const CommandResult r = RunCommand({"import", "in.csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        const int again = (rows + 96) / 97;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "addressbook import: " + std::to_string(rows + 3) + " imported, " +
                      std::to_string(again + 3) + " skipped as duplicates");
        std::vector<ContactRecord> expected = book;
        expected.push_back(Record({"?", "?", "", "", "", "", "", "", ""}));
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            expected.push_back(Record(
                {"F" + n, "L" + n, "", "555-" + n, "", "", "", "", "p" + n + "@example.com"}));
        }
        expected.push_back(Record({"?", "?", "", "", "", "", "", "", ""}));
        expected.push_back(Record({"?", "?", "", "", "", "", "", "", ""}));
        EXPECT_EQ(LoadBookFile(), expected);
    }
}

// A contact whose text lost characters is known again by that text when the same file is
// imported again, through .abook-originals beside the book, and never taken for another
// contact of other text stored as the same bytes; one deleted from the book comes in again.
TEST_F(ExchangeTest, ContactsThatLostCharactersAreFoundAgainByTheirText) {
    SaveBook({});
    const std::string header = "First Name,Last Name,E-mail Address\r\n";
    const std::string zhongWen = "\xE4\xB8\xAD,\xE6\x96\x87,a@x\r\n"; // 中 文
    const std::string wenZhong = "\xE6\x96\x87,\xE4\xB8\xAD,a@x\r\n"; // 文 中: the same bytes
    const std::string ziZi = "\xE5\xAD\x97,\xE5\xAD\x97,a@x\r\n";     // 字 字: the same bytes
    testsupport::WriteTestFile("one.csv", header + zhongWen + wenZhong + "Ann,Lee,ann@x\r\n");
    testsupport::WriteTestFile("two.csv", header + ziZi + zhongWen);
    const ContactRecord lost = Record({"?", "?", "", "", "", "", "", "", "a@x"});
    const ContactRecord ann = Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"});
    const struct {
        const char* file;
        const char* summary;
        std::vector<ContactRecord> book; // after it
    } rounds[] = {
        {"one.csv", "3 imported, 0 skipped", {lost, lost, ann}},
        {"one.csv", "0 imported, 3 skipped", {lost, lost, ann}},
        {"two.csv", "1 imported, 1 skipped", {lost, lost, ann, lost}},
        {"two.csv", "0 imported, 2 skipped", {lost, lost, ann, lost}},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.file);
        const CommandResult r = RunCommand({"import", round.file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find(" as duplicates")),
                  std::string("addressbook import: ") + round.summary);
        EXPECT_EQ(LoadBookFile(), round.book);
    }
    struct stat st;
    ASSERT_EQ(::stat(".abook-originals", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The last of them deleted in the book: 字 字 is no longer there, 中 文 still is.
    std::vector<ContactRecord> book = LoadBookFile();
    book.pop_back();
    SaveBook(book);
    CommandResult r = RunCommand({"import", "two.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "addressbook import: 1 imported, 1 skipped as duplicates");

    // A file of another kind is no help, and is said so; the import goes on, and makes it anew.
    testsupport::WriteTestFile(".abook-originals", "something else\n");
    SaveBook({ann});
    r = RunCommand({"import", "one.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(".abook-originals: not a file of this address book; contacts whose "
                         "text lost characters may be imported again"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(LoadBookFile(), (std::vector<ContactRecord>{ann, lost, lost}));
    r = RunCommand({"import", "one.csv"});
    EXPECT_EQ(r.err, "addressbook import: 0 imported, 3 skipped as duplicates\n"
                     "  4 values changed for code page 437:\n"
                     "    one.csv line 2 (? ?): First Name \"\xE4\xB8\xAD\" as \"?\"\n"
                     "    one.csv line 2 (? ?): Last Name \"\xE6\x96\x87\" as \"?\"\n"
                     "    one.csv line 3 (? ?): First Name \"\xE6\x96\x87\" as \"?\"\n"
                     "    one.csv line 3 (? ?): Last Name \"\xE4\xB8\xAD\" as \"?\"\n"
                     "  4 characters replaced (by ? where code page 437 lacks them, a double "
                     "quote by ')\n");

    // Never written through a symbolic link: an import that would add to it fails whole.
    testsupport::WriteTestFile("outside", "addressbook originals 1 0\n");
    ASSERT_EQ(::unlink(".abook-originals"), 0);
    ASSERT_EQ(::symlink("outside", ".abook-originals"), 0);
    SaveBook({ann});
    r = RunCommand({"import", "one.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(".abook-originals: a symbolic link; not written through (nothing was "
                         "imported)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(LoadBookFile(), std::vector<ContactRecord>{ann});
    EXPECT_EQ(ReadFileBytes("outside"), "addressbook originals 1 0\n");
    // A contact that lost nothing does not need it.
    testsupport::WriteTestFile("plain.csv", header + "Bob,Roe,bob@x\r\n");
    r = RunCommand({"import", "plain.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LoadBookFile().size(), 2u);
}

// ---- Files of other programs ----------------------------------------------------------------
// A hand-made file in fixtures/ and what importing it into an empty book gives: the records
// (in the file order, code page 437 bytes) and parts of the summary.
struct FixtureCase {
    const char* file;
    std::vector<FileOrderValues> records;
    std::vector<const char*> notes;
};

std::string Fixture(const char* name) {
    return std::string(PANELKIT_TEST_SOURCE_DIR) + "/addressbook/exchange/fixtures/" + name;
}

TEST_F(ExchangeTest, FilesOfOtherProgramsImportAsTheirUsersExpect) {
    const FixtureCase cases[] = {
        // A web mail's export: the split names, numbered phones by type (a mobile where a
        // card's goes, a fax left out), values joined by " ::: ", the split address
        // preferred to the formatted one, else the formatted one split at its line breaks,
        // a blank row skipped, a phone of another type to Home Phone.
        {"webmail.csv",
         {{"Ann", "Lee", "B", "07700 900123", "1 High St", "Leeds, West Yorkshire LS1 1AA, UK",
           "0113 496 0000", "Acme Ltd", "ann@example.com"},
          {"Bob", "Roe", "", "0113 496 0001", "2 Low Rd", "York", "", "", "bob@example.com"},
          {"Cy", "", "", "555", "", "", "", "", ""}},
         {"3 imported", "E-mail 2 - Value 1", "Notes 1", "Phone 2 - Value 1", "Phone 3 - Value 1"}},
        // The same web mail's later column names: "Label" for "Type", "Organization Name".
        {"webmail-labels.csv",
         {{"Ann", "Lee", "", "07700 900123", "1 High St", "York", "0113 496 0000", "Acme Ltd",
           "ann@example.com"}},
         {"properties left out: Address 1 - Street 1, Labels 1, Organization Title 1\n"}},
        // A mail client's: Display Name when the split names are empty, Home City and the
        // rest as line 2, Home Address 2 then joins line 1.
        {"mailclient.csv",
         {{"Ann", "Lee", "", "07700 900123", "1 High St, Flat 2",
           "Leeds, West Yorkshire LS1 1AA, UK", "0113 496 0000", "Acme Ltd", "ann@example.com"},
          {"Dee", "Fox", "", "0113 496 0003", "", "", "", "", "dee@example.com"}},
         {"2 imported"}},
        // A spreadsheet suite's classic export, in Windows-1252.
        {"spreadsheet.csv",
         {{"J\x94rg", "M\x81ller", "", "0170 555",
           "Hauptstra\xE1"
           "e 1",
           "K\x94ln, NRW 50667, Deutschland", "0221 123", "OEuvre ? GmbH", "jm@example.de"},
          {"Zo\x89", "Dupont", "", "0612", "", "Paris 75001, France", "", "", "zoe@example.fr"}},
         {"spreadsheet.csv: read as Windows-1252 (it is not UTF-8)",
          "spreadsheet.csv line 2 (J\xC3\xB6rg M\xC3\xBCller): Employed at \"\xC5\x92uvre "
          "\xE2\x82\xAC "
          "GmbH\" as \"OEuvre ? GmbH\""}},
        // A Display Name that only repeats the e-mail, employer or a phone, as a mail client
        // gives a contact without a name, is no name (as a nameless card's FN is not).
        {"nameless.csv",
         {{"", "", "", "", "", "", "", "", "bob@example.com"},
          {"", "", "", "", "", "", "", "Acme Ltd", ""},
          {"", "", "", "", "", "", "555 0100", "", ""},
          {"", "", "", "07700 900123", "", "", "", "", ""},
          {"Cy", "Doe", "", "", "", "", "", "Acme Ltd", "cy@example.com"}},
         {"5 imported"}},
        {"sep-line.csv",
         {{"Ann", "Lee", "", "", "", "", "", "Smith; Jones", "ann@example.com"}},
         {"1 imported"}},
        {"semicolons.csv",
         {{"Ann", "Lee", "", "", "", "", "", "Acme, Ltd", "ann@example.com"}},
         {}},
        // Cards: an empty N with an FN, KIND:org and KIND:group, PREF and TYPE=pref,
        // decomposed accents, Czech, Polish, Russian, Greek and Chinese names (two different
        // ones and one twice), line breaks in an address and an ORG.
        {"cards.vcf",
         {{"Ann", "Lee", "", "", "", "", "", "", "ann@example.com"},
          {"", "", "", "", "", "", "0113 496 0000", "Acme Ltd", ""},
          {"Four", "Pref", "", "222", "", "", "", "", "b@example.com"},
          {"Three", "Pref", "", "444", "", "", "", "", "d@example.com"},
          {"J\x94rg", "M\x81ller", "", "", "", "", "", "", ""},
          {"Lukasz", "Dvor\xA0k", "", "", "", "", "", "Skoda", ""},
          {"Ivan", "Petrov", "", "", "ul. Lenina 1", "Moskva, Rossia", "", "", ""},
          {"Giorgos", "Papadopoulos", "", "", "", "", "", "", ""},
          {"?", "?", "", "", "", "", "", "", "li@example.cn"},
          {"?", "?", "", "", "", "", "", "", "li@example.cn"},
          {"Street", "Breaks", "", "", "1 High St", "Flat 2", "", "Smith, Jones", ""},
          {"Town", "Breaks", "", "", "1 High St, Flat 2", "Leeds", "", "", ""}},
         {"12 imported, 1 skipped as duplicates", "1 group cards (KIND:group) skipped",
          "cards.vcf line 40 (Lukasz Dvor\xC3\xA1k): Last Name \"Dvo\xC5\x99\xC3\xA1k\" as "
          "\"Dvor\xC3\xA1k\"",
          "cards.vcf line 54 (? ?): Last Name \"\xE6\x9D\x8E\" as \"?\"", "EMAIL 2, TEL 2"}},
        {"latin2.vcf",
         {{"Pawel", "Kowalski", "", "", "ul. Piotrkowska 1",
           "L\xA2"
           "dz 90-001, Polska",
           "", "", ""}},
         {"First Name \"Pawe\xC5\x82\" as \"Pawel\""}},
        {"windows1252.vcf",
         {{"J\x94rg", "M\x81ller", "", "0170 555", "", "", "", "", ""}},
         {"windows1252.vcf: text without a CHARSET read as Windows-1252 from line 3 on"}},
        // Names, an employer and an address in two scripts (ALTID): the alternative the code
        // page holds, else the first; an alternative is no property left out. An N of another
        // ALTID is.
        {"altid.vcf",
         {{"Hanako", "Sato", "", "", "", "", "", "", "hanako@example.jp"},
          {"J\x94rg", "M\x81ller", "", "", "", "", "", "", ""},
          {"??", "?", "", "", "", "", "", "", ""},
          {"Giorgos", "Papadopoulos", "", "", "", "", "", "", ""},
          {"Wang", "Xiaoming", "", "", "", "", "", "", ""},
          {"Taro", "Tanaka", "", "", "1-1 Chiyoda", "Chiyoda-ku, Tokyo 100-0001, Japan", "",
           "Acme KK", ""}},
         {"6 imported", "properties left out: N 1\n"}},
        // Characters that show as nothing (a zero-width space or joiner, a direction mark, a
        // soft hyphen, a variation selector, a word joiner) are left out, not made '?', and
        // so are the blanks beside them at either end.
        {"invisible.vcf",
         {{"Mom ?", "", "", "", "", "", "", "", ""},
          {"Ann", "Lee", "", "", "", "", "", "AcmeCorp", "ann@example.com"},
          {"?? Jo", "Family", "", "", "", "", "", "", ""},
          {"Caf\x82", "Papadopoulos", "", "", "", "", "", "", ""},
          {"Bo", "Doe", "", "", "", "", "", "", ""}},
         {"5 imported, 0 skipped",
          "invisible.vcf line 5 (Ann Lee): First Name \"Ann\xE2\x80\x8E\" as \"Ann\"",
          "invisible.vcf line 5 (Ann Lee): Employed at \"Acme\xC2\xAD"
          "Corp\" as \"AcmeCorp\"",
          "3 characters replaced"}},
        // Accents with no letter of their own to compose with (a Yoruba o with a dot below
        // and a grave, a q with a tilde): the letter's Latin form, no '?' for the accent.
        {"stacked-accents.csv",
         {{"Ad\x82sol\xA0", "Ol\xA3sol\xA0", "", "", "", "", "", "", ""},
          {"q",
           "Z\x94"
           "e",
           "", "", "", "", "", "", ""}},
         {"stacked-accents.csv line 2 (Ad\xC3\xA9sol\xC3\xA1 Ol\xC3\xBAsol\xC3\xA1): First Name"}},
        // Control characters but the tab become '?', named in the summary.
        {"controls.csv",
         {{"Ann?", "Lee", "", "", "", "", "", "Acme?West?[1m", "ann@example.com"},
          {"Bob", "Roe?", "", "", "", "", "", "Big?Co", "bob@example.com"}},
         {"controls.csv line 2 (Ann? Lee): First Name \"Ann^G\" as \"Ann?\"",
          "controls.csv line 2 (Ann? Lee): Employed at \"Acme^KWest^[[1m\" as "
          "\"Acme?West?[1m\"",
          "controls.csv line 3 (Bob Roe?): Last Name \"Roe^L\" as \"Roe?\"",
          "controls.csv line 3 (Bob Roe?): Employed at \"Big^?Co\" as \"Big?Co\""}},
        // The line ends of the classic Mac OS, a carriage return alone: the sep= line and
        // the header's separator are read from the first line.
        {"mac-lines.csv",
         {{"Ann", "Lee", "", "", "", "", "", "Acme, Ltd", "ann@example.com"},
          {"Bob", "Roe", "", "", "", "", "", "Smith; Jones", "bob@example.com"}},
         {"2 imported"}},
        {"mac-lines-no-sep.csv", {{"Cy", "Doe", "", "", "", "", "", "Acme, Ltd", ""}}, {}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        const CommandResult r = RunCommand({"import", Fixture(c.file)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<ContactRecord> expected;
        for (const FileOrderValues& v : c.records)
            expected.push_back(Record(v));
        EXPECT_EQ(LoadBookFile(), expected);
        for (const char* note : c.notes)
            EXPECT_NE(r.err.find(note), std::string::npos) << note << "\n" << r.err;
        // No control byte but what the book had: no line break reaches the file, nor another
        // control character (a CR LF ends each record's line; a tab is kept).
        const std::string bytes = ReadFileBytes("abook.csv");
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            const bool lineEnd = (byte == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ||
                                 (byte == '\n' && at > 0 && bytes[at - 1] == '\r');
            EXPECT_TRUE(byte >= 32 || byte == '\t' || lineEnd)
                << "byte " << int(byte) << " at " << at;
        }
        std::string lines = bytes;
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(expected.size()));
    }
}

TEST_F(ExchangeTest, VdirImportTakesInForeignCardsAndTheNextExportKeepsThem) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", ""})});
    ASSERT_EQ(RunCommand({"export", "--vdir", "cards"}).status, 0);
    const std::string phoneCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-1\r\nFN:Cy "
                                  "Doe\r\nN:Doe;Cy;;;\r\nTEL;TYPE=CELL:9\r\nEND:VCARD\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("cards/phone-1.vcf", phoneCard));
    CommandResult r = RunCommand({"import", "--vdir", "cards", "--dry-run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(LoadBookFile().size(), 1u);
    r = RunCommand({"import", "--vdir", "cards"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "addressbook import: cards: book 1 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 1 unchanged\n");
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[1], Record({"Cy", "Doe", "", "9", "", "", "", "", ""}));
    // Its own cards, and the one taken in, are not taken in again.
    r = RunCommand({"import", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook import: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 2 unchanged\n");
    // The next export leaves the phone's card as it is: its contact did not change.
    r = RunCommand({"export", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 2 unchanged\n");
    EXPECT_EQ(ReadFileBytes("cards/phone-1.vcf"), phoneCard);
    EXPECT_EQ(VcfFiles("cards").size(), 2u);
}

} // namespace

} // namespace addressbook::exchangetest
