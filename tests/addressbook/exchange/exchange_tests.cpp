// exchange_tests.cpp: the exchange subcommands: export then import gives the same records,
// what cards of other programs read to, refused input leaving abook.csv untouched, the
// import summary, query, the vdir mirror, and the paths a subcommand names under -C.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "exchange/commands.h"
#include "exchange/cp437.h"
#include "exchange/csv.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"
#include "scratch.h"

namespace addressbook {

namespace {

using testsupport::ReadFileBytes;

// ---- Helpers --------------------------------------------------------------------------------
struct CommandResult {
    // WEXITSTATUS cannot give -1, so a result that was never filled in does not pass for a
    // success.
    int status = -1;
    std::string out, err;
};

// Runs a subcommand in the current directory with standard output and error caught.
CommandResult RunCommand(std::vector<std::string> args) {
    // RunExchangeCommand takes the same arguments as main, so the program's name has to stand at
    // index 0 and the subcommand at index 1.
    args.insert(args.begin(), "addressbook");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // argv borrows the characters of args, and data() lets the command write to them. Adding to
    // args after this point could move the strings and leave the pointers dangling. The closing
    // null is not counted in the argc passed below.
    argv.push_back(nullptr);
    // mkstemp writes the name it picks over the six X's, so these must be arrays that can be
    // changed, not pointers to literals.
    char outName[] = "/tmp/exchange-out-XXXXXX", errName[] = "/tmp/exchange-err-XXXXXX";
    const int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
    // stdout and stderr are buffered above the descriptors. Without these flushes, text the test
    // printed earlier would be written after the switch and appear as the command's output.
    std::fflush(stdout);
    std::fflush(stderr);
    // The copies keep the test's own output and error reachable while 1 and 2 point at the files.
    // They are put back before this returns, so that a failed expectation is printed where the
    // user sees it.
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    CommandResult result;
    result.status = RunExchangeCommand(static_cast<int>(args.size()), argv.data());
    // The order matters: flush, then put the descriptors back, then read the files. Flushing later
    // would send the command's last output to the test's terminal and leave the caught text short.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(outFd);
    ::close(errFd);
    // The files are read by name, from the start, whatever the offset the command's writes left.
    // They lie in /tmp, outside the current directory, so they do not turn up among the files a
    // test makes or lists there.
    result.out = ReadFileBytes(outName);
    result.err = ReadFileBytes(errName);
    ::unlink(outName);
    ::unlink(errName);
    return result;
}

// The count comes first because LoadContacts is told how many contacts to read. Both work on
// abook.csv in the current directory, which for an ExchangeTest is its scratch directory, and the
// result is returned by value, so a later load does not change it.
std::vector<ContactRecord> LoadBookFile() {
    int count = 0;
    EXPECT_TRUE(CountContacts(count).ok());
    // Contacts outlives each test. With an empty book the load below is skipped, and without this
    // line the caller would get the records of an earlier load.
    Contacts.clear();
    if (count > 0) {
        EXPECT_TRUE(LoadContacts(count).ok());
    }
    return Contacts;
}

// abook.csv as a save writes it.
void SaveBook(const std::vector<ContactRecord>& records) {
    std::string bytes;
    for (const ContactRecord& r : records)
        AppendSavedLine(bytes, r);
    // A failed ASSERT returns from this function but not from the test that called it; gtest
    // permits it here because the function returns void.
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", bytes));
}

// Text is given as the bytes of code page 437, as abook.csv holds it, not as UTF-8: the name a
// card spells Jörg is written "J\x94rg" here.
ContactRecord Record(const FileOrderValues& values) {
    return RecordFromFileOrder(values);
}

// Members are built in the order they are declared and destroyed in reverse: the directory exists
// before it becomes the current one, and is no longer in use by here when scratch is destroyed.
// This is why the tests can name abook.csv and the rest by relative paths.
class ExchangeTest : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch{"exchange"};
    testsupport::CurrentDirectory here{scratch.Path()};
};

// ---- Round trip -----------------------------------------------------------------------------
// Records as a full-width save holds them: values with the characters each format escapes,
// code page 437 above 127, symbols below 32, blanks at the start, and every field full.
std::vector<ContactRecord> SpecialRecords() {
    // One value for each field, exactly as long as the field is wide, in file order. Each begins
    // one letter later than the one before: full[0] is the 15 letters from a to o, full[2] is
    // "cd". A value cut by one character, or two fields exchanged, therefore shows in the
    // comparison.
    std::string full[9];
    const std::size_t widths[9] = {15, 20, 2, 20, 50, 50, 20, 25, 70};
    for (int i = 0; i < 9; ++i)
        for (std::size_t k = 0; k < widths[i]; ++k)
            full[i].push_back(static_cast<char>('a' + (k + i) % 26));
    // Some literals are split right after a hex escape, because an escape takes in the hex digits
    // that follow it: "\xF11" would be read as one number too large for a char, while "\xF1" "1"
    // is two characters.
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
    // The special records are book 0, and the books from the two directories follow. The failing
    // test names a book by its index, so the order has to be the same in each run.
    std::vector<std::vector<ContactRecord>> books = {SpecialRecords()};
    for (const char* dir :
         {"/addressbook/contacts/fixtures", "/addressbook/contacts/fuzz_corpus"}) {
        const std::string path = std::string(PANELKIT_TEST_SOURCE_DIR) + dir;
        DIR* d = ::opendir(path.c_str());
        // A directory that cannot be opened adds nothing here. If both were missing, one book
        // would be left, and the caller's check for at least 3 books would fail instead of the
        // test passing on too little.
        if (!d) continue;
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
        ::closedir(d);
        // readdir returns names in no set order; sorted, "book 4" in a failure means the same file
        // next time.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string data = ReadFileBytes(name);
            int count = 0;
            std::vector<ContactRecord> records;
            // Some of these files are there to be refused. One that cannot be counted or read, or
            // that holds no record, has nothing to compare after an import and is passed over.
            if (!CountRecordsInData(data, count).ok() || count == 0) continue;
            if (!ReadRecordsFromData(data, count, records).ok()) continue;
            books.push_back(records);
        }
    }
    return books;
}

// A value's pieces between line feeds, without their blanks, empty ones left out.
std::vector<std::string> Pieces(std::string_view text) {
    // As an example, " a \n\n b" gives "a" and "b": the middle piece is empty once trimmed and is
    // dropped. Text of blanks alone gives no pieces, which lets callers use an empty result as the
    // test for an empty field.
    std::vector<std::string> pieces;
    std::size_t at = 0;
    // With <= the rest after a final line feed gets a turn of its own, even when it is empty. For
    // the last piece end is the text's size, so at becomes size + 1 and the loop ends; empty text
    // takes one turn.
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

// Starting at from, so Joined({"a", "b", "c"}, 1) is "b, c". Whether a separator is needed is
// judged by out being empty, which works because Pieces returns no empty piece.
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
    // The general rule comes first, for the nine fields alike: "line\none" becomes "line, one",
    // and the blanks in "  lead" go. The address lines may then be set again below.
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
    // The special records are one book, so this asks for at least two more from the fixture
    // directories. It guards against a wrong source path quietly reducing the test to a single
    // book.
    ASSERT_GE(books.size(), 3u);
    for (const char* format : {"vcard", "vcard3", "csv"}) {
        for (std::size_t b = 0; b < books.size(); ++b) {
            SCOPED_TRACE(std::string(format) + ", book " + std::to_string(b));
            SaveBook(books[b]);
            const CommandResult exported = RunCommand({"export", "--format", format, "-o", "out"});
            ASSERT_EQ(exported.status, 0) << exported.err;
            // The book is emptied after the export and before the import. Left as it was, its
            // contacts would make the imported ones duplicates, and the old records would pass for
            // a successful round trip.
            ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
            // No --format is given and the name "out" has no extension, so the import has to tell
            // vCard from CSV by the data.
            const CommandResult imported = RunCommand({"import", "out"});
            ASSERT_EQ(imported.status, 0) << imported.err;
            // Equal records in one book are one contact after an import; an empty one is a
            // blank CSV row, which is no contact.
            std::vector<ContactRecord> expected;
            // The expected list is made by the same rules as the import: the first of several
            // equal records stays in its place and later ones are dropped. Records are compared as
            // imported, so two that differ in outer blanks alone count as equal. The blank record
            // is left out for CSV but expected from both vCard versions.
            for (const ContactRecord& r : books[b])
                if (!(std::string(format) == "csv" && AsImported(r) == ContactRecord()) &&
                    std::find(expected.begin(), expected.end(), AsImported(r)) == expected.end())
                    expected.push_back(AsImported(r));
            const std::vector<ContactRecord> got = LoadBookFile();
            // Not an ASSERT, so that a wrong count is still followed by the first records that
            // differ; the loop stops at the shorter list.
            EXPECT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i)
                EXPECT_EQ(got[i], expected[i]) << "record " << i;
        }
    }
}

TEST(ExchangeTextTest, CodePage437RoundTripsThroughUtf8) {
    // Bytes 1 to 255 go through in one string. If two bytes became the same UTF-8 character, they
    // could not both come back, so the equality below also shows that the conversion tells these
    // 255 bytes apart.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp437ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    int replaced = 0;
    EXPECT_EQ(Utf8ToCp437(utf8, replaced), all);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(Cp437ToUtf8("\x82t\xE9"), "\xC3\xA9t\xCE\x98"); // é, Θ
    // One ? stands for one lost character, not for one byte: the euro sign has three bytes, the
    // emoji four, and the last is a lead byte whose second byte is missing. The two blanks stay.
    // replaced is 0 before this call, so 3 is the count of this text alone.
    EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3", replaced),
              "? ? ?"); // €, emoji, cut
    EXPECT_EQ(replaced, 3);
}

TEST(ExchangeTextTest, FoldedLinesKeepTo75OctetsAndWholeCharacters) {
    // The second value is what tests whole characters. In UTF-8 a block character takes 3 bytes,
    // and after the 5 of "NOTE:" a line can hold 23 of them: 5 + 69 = 74. A 24th would make 77, so
    // the line has to end one octet short instead of cutting a character at 75.
    for (const std::string& value :
         {std::string(200, 'x'), Cp437ToUtf8(std::string(120, '\xDB')), std::string(75, 'y'),
          std::string(74, 'z') + "\xC3\xA9" + std::string(80, 'w')}) {
        std::string out;
        AppendFoldedLine(out, "NOTE:" + value);
        // The lines are joined again as a reader would do it: the first whole, the later ones
        // without their first character. Comparing the result with the input shows that folding
        // added nothing beyond the line ends and one blank each.
        std::string unfolded;
        std::size_t pos = 0;
        while (pos < out.size()) {
            const std::size_t end = out.find("\r\n", pos);
            // An ASSERT, because end is used for substr and for the next pos; going on without a
            // line end would not move through the text properly.
            ASSERT_NE(end, std::string::npos);
            const std::string line = out.substr(pos, end - pos);
            EXPECT_LE(line.size(), 75u);
            EXPECT_TRUE(IsValidUtf8(line)) << line;
            unfolded += pos == 0 ? line : line.substr(1);
            // pos is 0 for the first line alone, so this checks the continuation lines, which are
            // known by their leading blank.
            if (pos != 0) {
                EXPECT_EQ(line[0], ' ');
            }
            pos = end + 2;
        }
        EXPECT_EQ(unfolded, "NOTE:" + value);
    }
}

TEST(ExchangeTextTest, CsvFieldsRoundTripQuotesCommasAndLineBreaks) {
    // The values are those a careless writer or reader would change: a separator, quotes, a line
    // break, a blank at either end, an empty field in the middle, and a value that is one quote,
    // which has to be doubled inside its own quotes.
    const std::vector<std::string> fields = {"plain", "a,b", "say \"hi\"", "two\r\nlines",
                                             " lead", "",    "\"",         "trail "};
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) text += ",";
        AppendCsvField(text, fields[i]);
    }
    text += "\r\n";
    std::vector<std::vector<std::string>> rows;
    CsvError error;
    ASSERT_TRUE(ReadCsvRows(
        text, [&](const std::vector<std::string>& row, int) { rows.push_back(row); }, error));
    // The line break in "two\r\nlines" lies inside quotes. If it ended the row there would be two
    // rows, and the eight fields would be spread over them.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], fields);
}

// ---- Cards of other programs ----------------------------------------------------------------
struct CardCase {
    const char* name;
    const char* card;
    FileOrderValues
        expected; // file order: first, last, middle, home, addr1, addr2, work, org, email
};

// clang-format off
const CardCase kCardCases[] = {
    {"version 2.1, quoted-printable with a soft break, bare types",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=\r\n=B6rg;;;\r\n"
     "TEL;CELL:0170 1\r\nTEL;WORK;VOICE:0221 2\r\nEMAIL;INTERNET:j@example.de\r\nEND:VCARD\r\n",
     {"J\x94rg", "M\x81ller", "", "0170 1", "", "", "0221 2", "", "j@example.de"}},
    {"version 3.0 folded with a tab, escapes, structured address",
     "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nN:Lee;Ann;;Dr.;\nTEL;TYPE=HOME,VOICE:555\nADR;TYPE=WORK:;Suite 5;1 Main\n\t St;Spring\\, field;IL;62701;USA\n"
     "ORG:Acme\\, Inc.;Sales\nEMAIL;TYPE=INTERNET;TYPE=PREF:ann@x.org\nNOTE:hi\nEND:VCARD\n",
     {"Ann", "Lee", "", "555", "1 Main St, Suite 5", "Spring, field, IL 62701, USA", "", "Acme, Inc., Sales", "ann@x.org"}},
    {"version 4.0, tel URI, home address preferred, formatted name only",
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mary Ann Smith\r\nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-0100\r\n"
     "ADR;TYPE=work:;;Work St;;;;\r\nADR;TYPE=home:;;Home St;Town;;;\r\nEND:VCARD\r\n",
     {"Mary Ann", "Smith", "", "+1-555-0100", "Home St", "Town", "", "", ""}},
    {"Latin-1 charset and a group name",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nitem1.N;CHARSET=ISO-8859-1:G\xF6tz;Ren\xE9\r\nEND:VCARD\r\n",
     {"Ren\x82", "G\x94tz", "", "", "", "", "", "", ""}},
};
// clang-format on

TEST(VcardReaderTest, CardsOfOtherProgramsReadToTheMappedFields) {
    // In the first card the soft break falls between =C3 and =B6, the two bytes of one ö, so lines
    // are joined and decoded before the charset is applied. In the second, unfolding removes the
    // line end and the tab but keeps the blank after it: "1 Main St". The street goes before the
    // suite, "Spring\\, field" loses its backslash, and the two ORG parts are joined by a comma.
    for (const CardCase& c : kCardCases) {
        SCOPED_TRACE(c.name);
        std::vector<ContactRecord> records;
        // The third card has no N, so the last word of FN becomes the last name: "Mary Ann" and
        // "Smith". Its "tel:" prefix is removed from the number, and the home address is chosen
        // although the work address comes first. In the fourth, the Latin-1 bytes F6 and E9 end as
        // 94 and 82 in code page 437.
        ImportNotes notes;
        VcardError error;
        ASSERT_TRUE(ReadVcards(
            c.card,
            [&](const Vcard& card) { records.push_back(ContactFromVcard(card, "x", 1, notes)); },
            error))
            << error.line << ": " << error.what;
        // An ASSERT, since records[0] is read next and would not exist if the card had been passed
        // over.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], Record(c.expected));
    }
}

TEST(VcardReaderTest, SeveralCardsAndBlankLinesBetween) {
    // The text opens with a UTF-8 byte-order mark, which must not become part of the first line's
    // name. The literal is split after \xBF because B and E are hex digits and would be taken into
    // the escape. The second card is in lower case, since property names and BEGIN and END do not
    // depend on case.
    const std::string text = "\xEF\xBB\xBF"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;;;;\r\nEND:VCARD\r\n\r\n"
                             "begin:vcard\r\nversion:4.0\r\nn:B;;;;\r\nend:vcard\r\n";
    int cards = 0;
    VcardError error;
    ASSERT_TRUE(ReadVcards(
        text, [&](const Vcard&) { ++cards; }, error))
        << error.what;
    EXPECT_EQ(cards, 2);
}

// ---- Refused input --------------------------------------------------------------------------
struct BadInputCase {
    const char* name;
    // A std::string and not a pointer, because some inputs contain the byte 0. Those are built
    // with an explicit length, such as 12 for six UTF-16 units, as a literal alone would end at
    // its first 0.
    std::string data;
    const char* args;    // extra import arguments before the file
    const char* message; // part of the message
};

TEST_F(ExchangeTest, MalformedInputIsRefusedWithItsLineAndNothingIsWritten) {
    // The book is compared with this byte for byte after each case, so a rewrite that kept the
    // contact but changed the form of its line would fail too.
    const std::string before = "\"Ann\",\"Lee\",\"\",\"\",\"\",\"\",\"\",\"\",\"ann@x\"\r\n";
    // 100u << 20 is 104,857,600 characters on one line, more than six times the 16 MB a card may
    // have.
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
        // The option and its value are split at the first blank: "--format vcard" becomes two
        // arguments. An args text must therefore be empty or hold exactly one option with one
        // value.
        if (*c.args) {
            std::string a = c.args;
            args.push_back(a.substr(0, a.find(' ')));
            args.push_back(a.substr(a.find(' ') + 1));
        }
        // The good file is named first, so a contact is ready to be added when the fault in the
        // second is found. The book must stay as it was all the same: an import takes all its
        // files or none.
        args.push_back("good.vcf");
        args.push_back("in");
        ASSERT_TRUE(testsupport::WriteFileBytes(
            "good.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Good;One;;;\r\nEND:VCARD\r\n"));
        const CommandResult r = RunCommand(args);
        EXPECT_EQ(r.status, 1);
        // The message has to name the faulty file, as two were given, as well as the line and the
        // reason.
        EXPECT_NE(r.err.find("in: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    }
    // A file that cannot be opened gives status 1, like bad contents, and not the 2 of a wrong
    // command line.
    const CommandResult missing = RunCommand({"import", "not-there.vcf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("not-there.vcf: File not found"), std::string::npos) << missing.err;
    EXPECT_EQ(ReadFileBytes("abook.csv"), before);
}

TEST_F(ExchangeTest, UsageErrorsGiveStatus2AndEveryCommandHasHelp) {
    // In turn: an unknown format, an unknown option, no file to import, vcard3, which export takes
    // but import does not, no text to look for, two texts where one is allowed, and --vdir
    // together with a format. None of them needs a book, and the scratch directory has none.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"export", "--format", "pdf"},
                                               {"export", "--bogus"},
                                               {"import"},
                                               {"import", "--format", "vcard3", "x"},
                                               {"query"},
                                               {"query", "a", "b"},
                                               {"export", "--vdir", "d", "--format", "csv"}}) {
        const CommandResult r = RunCommand(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args.back();
        EXPECT_NE(r.err.find("--help"), std::string::npos);
    }
    for (const char* command : {"export", "import", "query"}) {
        const CommandResult r = RunCommand({command, "--help"});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match at the start alone, so this asks that the help begin
        // with the usage line. It goes to standard output with status 0, whereas the errors above
        // mention --help on standard error.
        EXPECT_EQ(r.out.rfind(std::string("Usage: addressbook ") + command, 0), 0u) << r.out;
    }
}

TEST_F(ExchangeTest, ExportOfAMissingBookFailsWithTheFilesMessage) {
    // The fresh directory has no abook.csv. The whole of standard error is compared, so an
    // additional message would fail as well.
    const CommandResult r = RunCommand({"export"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "addressbook export: abook.csv: File not found\n");
}

TEST_F(ExchangeTest, ExportNeverWritesOverTheContactFile) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", ""})});
    const std::string before = ReadFileBytes("abook.csv");
    // The three targets below are one file under three names. Comparing the text given with
    // "abook.csv" would catch the first but not the path with ./ or the symbolic link.
    ASSERT_EQ(::symlink("abook.csv", "book-link"), 0);
    for (const char* target : {"abook.csv", "./abook.csv", "book-link"}) {
        const CommandResult r = RunCommand({"export", "-o", target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find("is the contact file itself"), std::string::npos) << r.err;
        // Opening the target for writing with truncation would have emptied the book before it was
        // read, so the refusal has to come before that.
        EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    }
}

TEST_F(ExchangeTest, ImportIsRefusedWhileTheFileIsLockedAndExportAndQueryStillRead) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"})});
    const std::string before = ReadFileBytes("abook.csv");
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob;;;\r\nEND:VCARD\r\n"));
    // What a windowed address book holds for its whole run.
    const int held = ::open("abook.csv", O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file, not to the process. The import opens abook.csv anew,
    // so it meets this lock as it would that of another program, although both run in this
    // process. LOCK_NB makes a lock already held a failure here instead of a wait.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const CommandResult refused = RunCommand({"import", "in.vcf"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "addressbook import: abook.csv is open in another address book "
                           "(nothing was imported)\n");
    EXPECT_EQ(ReadFileBytes("abook.csv"), before);
    // Reading needs no lock: export and query work beside a running address book, and so does a
    // dry run, which writes nothing.
    EXPECT_EQ(RunCommand({"export", "-o", "out.vcf"}).status, 0);
    EXPECT_NE(ReadFileBytes("out.vcf").find("N:Lee;Ann;;;"), std::string::npos);
    EXPECT_EQ(RunCommand({"query", "ann"}).status, 0);
    EXPECT_EQ(RunCommand({"import", "--dry-run", "in.vcf"}).status, 0);
    ::close(held);
    // The same command as the refused one succeeds once the descriptor is closed, since that
    // releases the lock. Two contacts then show that Bob was added once, and that neither the
    // refused import nor the dry run had added him.
    EXPECT_EQ(RunCommand({"import", "in.vcf"}).status, 0);
    EXPECT_EQ(LoadBookFile().size(), 2u);
}

// ---- The import summary ---------------------------------------------------------------------
TEST_F(ExchangeTest, ImportSummaryCountsDuplicatesCutsReplacementsAndLeftOut) {
    // This contact is the same as the first card of the input, so that card is the one skipped as
    // a duplicate.
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"})});
    const std::string before = ReadFileBytes("abook.csv");
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nEMAIL:ann@x\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Averyveryverylongsurname;Bob \"B\" \xE2\x82\xAC;;;\r\n"
        "TEL:1\r\nTEL:2\r\nNOTE:x\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\nEND:VCARD\r\n"));
    // The dry run goes first, against the same book, so its counts can be compared with those of
    // the real import. The other way round, the second card would already be in the book and count
    // as a duplicate.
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
    // From the first line feed on, the summaries must be the same; the dry run differs in the end
    // of its first line alone.
    EXPECT_EQ(dry.err, "addressbook import: 1 imported, 1 skipped as duplicates (dry run: "
                       "nothing written)" +
                           expected.substr(expected.find('\n')));
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 2u);
    // The name is written here in full; Record has to cut it to the same 20 letters as the import
    // for the two to be equal.
    EXPECT_EQ(book[1],
              Record({"Bob 'B' ?", "Averyveryverylongsurname", "", "1", "", "", "", "", ""}));
}

TEST_F(ExchangeTest, CsvOfOtherProgramsImportsByItsColumnNames) {
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
    // The byte-order mark stands right before "Given Name"; if it stayed there, the first column
    // would not be recognised and Ann would lose her first name. The last row has one field of
    // five, and the missing ones are read as empty.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.csv", "\xEF\xBB\xBFGiven Name,Family Name,E-mail,Notes,Organization\n"
                  "Ann,Lee,ann@x,\"likes \"\"tea\"\"\",\"Smith, Jones\"\nBob\n"));
    const CommandResult r = RunCommand({"import", "in.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Notes is a column without a field in the book. It is counted once, for Ann's row, since
    // Bob's row ends before it.
    EXPECT_NE(r.err.find("1 properties left out: Notes 1"), std::string::npos) << r.err;
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0], Record({"Ann", "Lee", "", "", "", "", "", "Smith, Jones", "ann@x"}));
    EXPECT_EQ(book[1], Record({"Bob", "", "", "", "", "", "", "", ""}));
}

// ---- Files of other programs ----------------------------------------------------------------
// A hand-made file in fixtures/ and what importing it into an empty book gives: the records
// (in the file order, code page 437 bytes) and parts of the summary.
struct FixtureCase {
    const char* file;
    std::vector<FileOrderValues> records;
    // Each text has to occur somewhere in the summary, which may hold more. An empty list, as for
    // semicolons.csv, leaves the records as the check.
    std::vector<const char*> notes;
};

// The tests run in a scratch directory, so a fixture is reached through the source directory and
// not relative to the current one.
std::string Fixture(const char* name) {
    return std::string(PANELKIT_TEST_SOURCE_DIR) + "/addressbook/exchange/fixtures/" + name;
}

TEST_F(ExchangeTest, FilesOfOtherProgramsImportAsTheirUsersExpect) {
    // Letters the code page lacks are replaced by near ones where there are such: Łukasz Dvořák
    // becomes Lukasz Dvorák, whose á exists as byte A0. Chinese names have none and become ?. That
    // is why cards.vcf expects two records that look the same: they came from different names and
    // are both kept, while the one that occurs twice is skipped once.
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
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        // Each file is imported into an empty book, so no contact of an earlier case can count as
        // a duplicate or appear in the comparison.
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        const CommandResult r = RunCommand({"import", Fixture(c.file)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<ContactRecord> expected;
        for (const FileOrderValues& v : c.records)
            expected.push_back(Record(v));
        // The whole lists are compared, so the order of the contacts matters as well as their
        // number and contents.
        EXPECT_EQ(LoadBookFile(), expected);
        for (const char* note : c.notes)
            EXPECT_NE(r.err.find(note), std::string::npos) << note << "\n" << r.err;
        // No control byte but what the book had: no line break reaches the file.
        const std::string bytes = ReadFileBytes("abook.csv");
        std::string lines = bytes;
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        // One line feed for each record: cards.vcf must give 12. An address that kept its line
        // break would add a 13th, although the records might still read back equal.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(expected.size()));
    }
}

TEST_F(ExchangeTest, Utf16WithAByteOrderMarkImports) {
    const std::string text = "First Name,Last Name\r\nJ\xC3\xB6rg,\xF0\x9F\x98\x80 Lee\r\n";
    // UTF-8 to UTF-16 code units, for this test's few characters.
    std::vector<char16_t> units;
    // The loop has no step of its own, because DecodeUtf8 moves at past the character it reads.
    // The ASSERT ends the test when decoding fails, which might otherwise leave at where it was.
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        ASSERT_TRUE(DecodeUtf8(text, at, c));
        // A character above FFFF takes two units. For the emoji, 1F600 - 10000 = F600; its upper
        // ten bits are 3D and its lower ten 200, which gives D83D and DE00.
        if (c >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    for (const bool little : {true, false}) {
        // The mark FEFF in the byte order being tested: a reader takes FF FE to mean that the low
        // byte comes first. The letter F then follows as 46 00, or as 00 46 in the other order.
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t u : units) {
            const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
            bytes.push_back(little ? lo : hi);
            bytes.push_back(little ? hi : lo);
        }
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        ASSERT_TRUE(testsupport::WriteFileBytes("in.csv", bytes));
        const CommandResult r = RunCommand({"import", "in.csv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LoadBookFile(), std::vector<ContactRecord>{
                                      Record({"J\x94rg", "? Lee", "", "", "", "", "", "", ""})});
    }
}

TEST_F(ExchangeTest, ContactsWhoseTextTheCodePageLostAreToldApartByIt) {
    // Already in the book: a contact whose name was lost before. Text that lost characters
    // is no duplicate of it, nor of each other unless the text is the same.
    SaveBook({Record({"?", "?", "", "", "", "", "", "", "li@example.cn"})});
    // The first three rows are 明 李, 明 王 and 明 李 again. In code page 437 they are all "? ?" with
    // the same e-mail, as is the contact in the book, so the duplicates can be told by their UTF-8
    // text alone.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.csv", "First Name,Last Name,E-mail\r\n\xE6\x98\x8E,\xE6\x9D\x8E,li@example.cn\r\n"
                  "\xE6\x98\x8E,\xE7\x8E\x8B,li@example.cn\r\n"
                  "\xE6\x98\x8E,\xE6\x9D\x8E,li@example.cn\r\n"
                  "Ann,Lee,\r\nAnn,Lee,\r\n"));
    const CommandResult r = RunCommand({"import", "in.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Imported are the first 明 李, 明 王 and the first Ann; skipped are the second 明 李 and the second
    // Ann. With the contact that was there before, the book has 4.
    EXPECT_NE(r.err.find("3 imported, 2 skipped as duplicates"), std::string::npos) << r.err;
    EXPECT_EQ(LoadBookFile().size(), 4u);
    // query: text the code page cannot hold matches no '?'; a transliterated one finds the
    // contact as imported.
    const CommandResult chinese = RunCommand({"query", "\xE6\x9D\x8E"});
    // The contacts now hold ? as their last name, and if the query's text were converted in the
    // same way it would find them. Status 1 says that nothing was found.
    EXPECT_EQ(chinese.status, 1);
    EXPECT_EQ(chinese.out, "addressbook: 0 contacts found in abook.csv\n");
    // This replaces the whole book, so the query below sees one contact. Its text is the name in
    // its Czech spelling and partly in lower case, which must match the stored plain letters.
    SaveBook({Record({"Lukasz", "Dvor\xA0k", "", "", "", "", "", "", "l@example.cz"})});
    const CommandResult czech = RunCommand({"query", "\xC5\x81ukasz dvo\xC5\x99\xC3\xA1k"});
    EXPECT_EQ(czech.status, 0);
    EXPECT_NE(czech.out.find("l@example.cz\tLukasz Dvor\xC3\xA1k\t\n"), std::string::npos)
        << czech.out;
}

// ---- Export details -------------------------------------------------------------------------
TEST_F(ExchangeTest, ExportTrimsBlanksAndNamesANamelessCardByOneThing) {
    // What names the card is chosen in the order name, employer, e-mail, phone. The second record
    // has the last three and is called Acme; the third lacks the employer and takes the e-mail;
    // the fourth has nothing but a work phone. The first has blanks as first name and employer,
    // which must count as empty.
    SaveBook({Record({" ", " Lee ", "", "", "", "", "", " ", ""}),
              Record({"", "", "", "555-0100", "", "", "555-0199", "Acme", "a@example.com"}),
              Record({"", "", "", "555-0100", "", "", "555-0199", "", "a@example.com"}),
              Record({"", "", "", "", "", "", "555-0199", "", ""})});
    const CommandResult r = RunCommand({"export", "--format", "vcard3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("FN:Lee\r\nN:Lee;;;;\r\n"), std::string::npos) << r.out;
    // An employer of one blank must give no ORG line, not one with an empty value.
    EXPECT_EQ(r.out.find("ORG: "), std::string::npos);
    EXPECT_NE(r.out.find("FN:Acme\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FN:a@example.com\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FN:555-0199\r\n"), std::string::npos) << r.out;
    const CommandResult csv = RunCommand({"export", "--format", "csv"});
    // Nine columns make eight commas. Lee comes third here, while last name is second in
    // abook.csv, so the exported columns are not in the book's order. The line ends on both sides
    // make sure that this is a whole row.
    EXPECT_NE(csv.out.find("\r\n,,Lee,,,,,,\r\n"), std::string::npos) << csv.out;
}

TEST_F(ExchangeTest, ExportGoesToStandardOutputDevicesAndPrivateFiles) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", ""})});
    // RunCommand has pointed descriptor 1 at its own file, so both targets lead there and can be
    // read back from r.out.
    for (const char* target : {"-", "/dev/stdout"}) {
        const CommandResult r = RunCommand({"export", "-o", target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("N:Lee;Ann;;;"), std::string::npos) << target;
    }
    EXPECT_EQ(RunCommand({"export", "-o", "/dev/null"}).status, 0);
    // Under this mask a file created with the usual 0666 would come out as 0644. The 0600 below
    // therefore comes from the export itself and not from the user's mask. The mask belongs to the
    // process, so the old one is kept to be put back.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(RunCommand({"export", "-o", "new.vcf"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat("new.vcf", &st), 0);
    // The mask 0777 takes the permissions alone; st_mode also holds the kind of file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file that exists keeps its mode.
    ASSERT_EQ(::chmod("new.vcf", 0640), 0);
    // The second export writes another format over the same file, so the check at the end can tell
    // that the contents were replaced while the mode stayed 0640.
    EXPECT_EQ(RunCommand({"export", "--format", "csv", "-o", "new.vcf"}).status, 0);
    ASSERT_EQ(::stat("new.vcf", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The cards of a vdir and the sync's own files, too.
    EXPECT_EQ(RunCommand({"export", "--vdir", "cards"}).status, 0);
    int files = 0;
    // The iterator also returns names beginning with a dot, so files the sync keeps for itself are
    // checked along with the cards.
    for (const auto& entry : std::filesystem::directory_iterator("cards")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0) << entry.path();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
    // Without this the loop could find no file, check nothing and pass.
    EXPECT_GE(files, 1) << "no card written";
    ::umask(mask);
    // The file still named new.vcf now begins with the CSV header, so nothing of the earlier vCard
    // is left at its start.
    EXPECT_EQ(ReadFileBytes("new.vcf").rfind("First Name,", 0), 0u);
}

// ---- Large files -----------------------------------------------------------------------------
// Files of several of the pieces the import reads at a time: every contact arrives whatever
// piece its row or card straddles, and a fault names its line counted from the file's start.
TEST_F(ExchangeTest, FilesLargerThanAPieceImportWholeAndCountTheirLines) {
    const int total = 90000;
    std::string csv = "First Name,Home Street,E-mail Address\r\n";
    std::string cards;
    // The counts follow the text as it is built: the CSV starts at 1 for its header row, the cards
    // at 0.
    int csvLines = 1, cardLines = 0;
    for (int i = 0; i < total; ++i) {
        const std::string n = std::to_string(i);
        // A quoted value with a line break in every tenth row; lone CRs never.
        csv += "F" + n + "," + (i % 10 == 0 ? "\"1 High St\r\nFlat " + n + "\"" : n + " Low Rd") +
               ",p" + n + "@example.com\r\n";
        // A quoted line break makes the row take up two lines of the file. 81,000 rows of one line
        // and 9,000 of two, with the header, make 99,001 lines.
        csvLines += i % 10 == 0 ? 2 : 1;
        cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:L" + n + ";F" + n +
                 ";;;\r\nNOTE:a folded\r\n  note\r\nEND:VCARD\r\n";
        // The folded NOTE takes two of the six lines, so a reader that counted unfolded lines
        // would report too low a number.
        cardLines += 6;
    }
    // The faulty part is added after the good one. The unclosed quote begins on the next line of
    // the CSV, 99,002. In the card "broken" is the third line, after BEGIN and VERSION: 540,000 +
    // 3 = 540,003.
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
        // Guards the test's purpose: a shorter text might fit in so few pieces that hardly a row
        // or card would lie across a border.
        ASSERT_GT(f.good.size(), 3u << 20);
        ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
        ASSERT_TRUE(testsupport::WriteFileBytes(f.name, f.good));
        const CommandResult r = RunCommand({"import", f.name});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<ContactRecord> book = LoadBookFile();
        ASSERT_EQ(book.size(), static_cast<std::size_t>(total));
        // The last contact must be F89999. With the right total, this shows that none was lost and
        // made up for by another being read twice. The blanks around a stored value are trimmed
        // before comparing.
        EXPECT_EQ(TrimmedField(book[total - 1].FirstName.view()), "F" + std::to_string(total - 1));
        if (std::string(f.name) == "in.csv") {
            // 80000 is a multiple of 10, so this row has the quoted line break, which must become
            // the border between the two address lines even far into the file.
            EXPECT_EQ(TrimmedField(book[80000].AddressLine1.view()), "1 High St");
            EXPECT_EQ(TrimmedField(book[80000].AddressLine2.view()), "Flat 80000");
        }
        // The file has 90,000 good contacts before its fault, so the fault is met late, after many
        // pieces have been read, and its line has to be counted across them.
        ASSERT_TRUE(testsupport::WriteFileBytes(f.name, f.good + f.bad));
        const CommandResult bad = RunCommand({"import", f.name});
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.err.find(std::string(f.name) + ": line " + std::to_string(f.badLine) + ": "),
                  std::string::npos)
            << bad.err;
    }
}

// ---- Limits and failures --------------------------------------------------------------------
// AddressSanitizer keeps its own memory, which a limit on the address space breaks.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The question stands in an #if of its own because a compiler without __has_feature could not
// parse the call, even behind a defined() test on the same line.
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// False means that no limit was set and the result would say nothing, so a caller must give up its
// test rather than expect a failure.
bool LimitMemory(std::size_t extra) {
#ifdef UNDER_ADDRESS_SANITIZER
    (void)extra;
    return false;
#else
    return testsupport::LimitAddressSpace(extra);
#endif
}

// Runs a subcommand in a forked child, after prepare, with standard input from input (when
// given); its exit status (or 128 + the signal that ended it) and standard error. Standard
// output is the test's own unless prepare sends it elsewhere.
CommandResult RunInChild(const std::vector<std::string>& args, const std::function<void()>& prepare,
                         const char* input = nullptr) {
    // Standard error alone is caught. A caller that needs standard output somewhere else redirects
    // it in prepare.
    char errName[] = "/tmp/exchange-err-XXXXXX";
    const int errFd = ::mkstemp(errName);
    // The child inherits a copy of the stdio buffers. Text still in them would be printed twice,
    // once by the child's flush below and once by the test.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errFd, 2);
        if (input) {
            const int in = ::open(input, O_RDONLY);
            ::dup2(in, 0);
        }
        // prepare runs after standard error and input are in place, so it can replace standard
        // output or set a limit without undoing them. The arguments are built after it and so come
        // under its limits too.
        prepare();
        std::vector<std::string> all = args;
        all.insert(all.begin(), "addressbook");
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int status = RunExchangeCommand(static_cast<int>(all.size()), argv.data());
        // The child must not return into the test program or run its exit handlers, hence _exit;
        // as that leaves buffered output unwritten, the flush comes first.
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(errFd);
    CommandResult result;
    // A child ended by signal 11 gives 139, which no check for status 0, 1 or 2 accepts, so a
    // crash is not mistaken for an error the command reported.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = ReadFileBytes(errName);
    ::unlink(errName);
    return result;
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

TEST_F(ExchangeTest, OutOfMemoryAndAFullDiskAreMessagesNotCrashes) {
    // An import that needs more memory than there is: the message, and nothing written.
    std::string csv = "First Name,Last Name,E-mail\r\n";
    // The text is about 8 MB and fits under the limit set below. The field widths add up to 272
    // bytes, so 400,000 contacts held at full width need about 109 MB, more than the 48 MB
    // allowed.
    for (int i = 0; i < 400000; ++i)
        csv += "F" + std::to_string(i) + ",L,e" + std::to_string(i) + "@x\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("big.csv", csv));
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
    const CommandResult oom = RunInChild({"import", "big.csv"}, [] {
        // 100 is a status the command does not give in these tests. It tells the parent that no
        // limit could be set, and the checks are then left out.
        if (!LimitMemory(48u << 20)) ::_exit(100);
    });
    if (oom.status != 100) {
        EXPECT_EQ(oom.status, 1) << oom.err;
        EXPECT_EQ(oom.err, "addressbook import: Out of memory (nothing was imported)\n");
        EXPECT_EQ(ReadFileBytes("abook.csv"), "");
    }

    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"})});
    // /dev/full accepts being opened and refuses each write for lack of space, so the failure
    // appears while writing or flushing, not on opening.
    const CommandResult full = RunCommand({"export", "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "addressbook export: /dev/full: Disk full\n");
    // Standard output under a file-size limit: "Disk full", not SIGXFSZ.
    const CommandResult limited = RunInChild({"export"}, [] {
        // The file is opened and made standard output before the limit is set. The limit of 100
        // bytes also covers the file that catches standard error, but the message is 47 bytes long
        // and fits.
        const int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        struct rlimit limit = {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "addressbook export: standard output: Disk full\n");
    // Query also uses status 1 for finding nothing, so here it is the message that shows the
    // failed write. Ann does match, and there is output to be lost.
    const CommandResult query = RunInChild({"query", "ann"}, [] {
        const int out = ::open("/dev/full", O_WRONLY);
        ::dup2(out, 1);
    });
    EXPECT_EQ(query.status, 1);
    EXPECT_EQ(query.err, "addressbook query: standard output: Disk full\n");
}

// ---- Query ----------------------------------------------------------------------------------
TEST_F(ExchangeTest, QueryFindsNamesEmployerAndEmailWithoutCase) {
    // Between them the three contacts cover a match by employer, a name outside ASCII, and a
    // contact without an e-mail address, which is not listed.
    SaveBook({Record({"Ann", "Lee", "B", "", "", "", "", "Acme", "ann@example.com"}),
              Record({"J\x94rg", "M\x81ller", "", "", "", "", "", "", "jm@example.de"}),
              Record({"Bob", "Acmeson", "", "", "", "", "", "", ""})});
    // "ann lee" matches although the middle initial stands between the words in the printed name.
    // "ACME" fits Ann's employer and Bob's last name, yet Ann alone is printed. The capital Ü must
    // find the ü, so ignoring case goes beyond ASCII. Status 0 means at least one line was printed
    // and 1 that there was none.
    struct {
        const char* text;
        int status;
        const char* lines;
    } cases[] = {
        {"ann lee", 0, "ann@example.com\tAnn B Lee\tAcme\n"},
        {"ACME", 0, "ann@example.com\tAnn B Lee\tAcme\n"}, // Bob has no e-mail
        {"M\xC3\x9CLLER", 0, "jm@example.de\tJ\xC3\xB6rg M\xC3\xBCller\t\n"},
        {"EXAMPLE", 0,
         "ann@example.com\tAnn B Lee\tAcme\njm@example.de\tJ\xC3\xB6rg M\xC3\xBCller\t\n"},
        {"nobody", 1, ""},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunCommand({"query", c.text});
        EXPECT_EQ(r.status, c.status) << c.text;
        // The first line gives the number of contacts found and is there even when that is 0. It
        // is cut off below, and each line after it holds e-mail, name and employer, separated by
        // tabs.
        ASSERT_NE(r.out.find('\n'), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.lines) << c.text;
    }
}

// ---- UIDs and the vdir mirror ---------------------------------------------------------------
TEST(ContactUidTest, StaysWithTheFieldsAndTellsEqualContactsApart) {
    const ContactRecord ann = Record({"Ann", "Lee", "", "", "", "", "", "", ""});
    // The same fields give the same UID in every version of the program.
    EXPECT_EQ(ContactUid(ann, 1), "6986daec-4950-8e99-a9ef-b8a67067cfe6");
    // The second argument of ContactUid is the number of the contact among those equal to it. Ann
    // at index 0 is number 1 and Ann at index 2 is number 2; Bob between them does not count.
    const std::vector<std::string> uids = ContactUids({ann, Record({"Bob"}), ann});
    EXPECT_EQ(uids[0], ContactUid(ann, 1));
    EXPECT_NE(uids[1], uids[0]);
    EXPECT_NE(uids[2], uids[0]);
    EXPECT_EQ(uids[2], ContactUid(ann, 2));
}

bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> VcfFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A directory that is missing gives an empty list, like one without cards, so callers check
    // the number of names they expect.
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // The length must be more than 4, so a file called just ".vcf" is not taken for a card.
        if (n.size() > 4 && n.substr(n.size() - 4) == ".vcf") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// (sync --vdir itself, and these halves in more detail: vdir_sync_tests.cpp.)
TEST_F(ExchangeTest, VdirMirrorWritesChangesRemovesItsOwnAndLeavesOthersAlone) {
    const ContactRecord ann = Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"});
    const ContactRecord bob = Record({"Bob", "Roe", "", "", "", "", "", "", ""});
    SaveBook({ann, bob});
    ASSERT_EQ(::mkdir("cards", 0755), 0);
    // A file the program did not write and cannot read. It has to survive each export below
    // unchanged, and each summary must mention it.
    ASSERT_TRUE(testsupport::WriteFileBytes("cards/phone.vcf", "not even a card"));
    const std::string phoneNote = "  phone.vcf: not one vCard; left as it is\n";
    CommandResult r = RunCommand({"export", "--vdir", "cards"});
    ASSERT_EQ(r.status, 0) << r.err;
    // An export works in one direction, from the book to the cards, so the three counts for the
    // book stay 0. The foreign file is not among the counted cards.
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 2 "
                     "written, 0 removed, 0 unchanged\n" +
                         phoneNote);
    const std::vector<std::string> files = VcfFiles("cards");
    ASSERT_EQ(files.size(), 3u);
    std::string annFile, bobFile;
    for (const std::string& f : files) {
        if (f == "phone.vcf") continue;
        const std::string card = ReadFileBytes("cards/" + f);
        // A card's file name begins with its UUID, which is 36 characters long with its hyphens,
        // and the UID inside the card must be the same.
        EXPECT_NE(card.find("UID:urn:uuid:" + f.substr(0, 36) + "\r\n"), std::string::npos);
        (card.find("FN:Ann Lee") != std::string::npos ? annFile : bobFile) = f;
    }
    // Ann's card is kept as bytes, to show later that a change to Bob does not rewrite it.
    const std::string annCard = ReadFileBytes("cards/" + annFile);

    // Nothing has changed since the last export, so nothing is written; a card rewritten with the
    // same contents would be counted as written and fail here.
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
    // The same names as before: Bob's changed record goes into the card he already had, not into a
    // new file beside the old one.
    EXPECT_EQ(VcfFiles("cards"), files);
    const std::string bobCard = ReadFileBytes("cards/" + bobFile);
    // The number is marked VALUE=text because the default export is version 4.0, where a phone
    // number may also be a tel: address and 555 is not one.
    EXPECT_NE(bobCard.find("TEL;VALUE=text;TYPE=home:555\r\n"), std::string::npos) << bobCard;
    EXPECT_EQ(ReadFileBytes("cards/phone.vcf"), "not even a card");
    EXPECT_EQ(ReadFileBytes("cards/" + annFile), annCard);

    // Bob goes: so does his card.
    SaveBook({ann});
    r = RunCommand({"export", "--vdir", "cards"});
    // Bob's card is removed because an earlier export wrote it for a contact now gone. phone.vcf
    // has no contact in the book either, but was not written by an export, and stays.
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 1 removed, 1 unchanged\n" +
                         phoneNote);
    EXPECT_FALSE(FileExists("cards/" + bobFile));
}

TEST_F(ExchangeTest, VdirImportTakesInForeignCardsAndTheNextExportKeepsThem) {
    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", ""})});
    ASSERT_EQ(RunCommand({"export", "--vdir", "cards"}).status, 0);
    // The card is of version 3.0, has a UID that is no UUID and puts FN before N. An export that
    // wrote it anew would hardly produce the same bytes, so the comparison at the end would show
    // it.
    const std::string phoneCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-1\r\nFN:Cy "
                                  "Doe\r\nN:Doe;Cy;;;\r\nTEL;TYPE=CELL:9\r\nEND:VCARD\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("cards/phone-1.vcf", phoneCard));
    CommandResult r = RunCommand({"import", "--vdir", "cards", "--dry-run"});
    EXPECT_EQ(r.status, 0);
    // The dry run must also leave no record of having taken the card in, or the real import below
    // would count it as known and add nothing.
    EXPECT_EQ(LoadBookFile().size(), 1u);
    r = RunCommand({"import", "--vdir", "cards"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The one unchanged card is Ann's, which the export above wrote; the phone's card is the one
    // contact added.
    EXPECT_EQ(r.err, "addressbook import: cards: book 1 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 1 unchanged\n");
    const std::vector<ContactRecord> book = LoadBookFile();
    ASSERT_EQ(book.size(), 2u);
    // The number is of type CELL and there is no home number, so it goes to Home Phone.
    EXPECT_EQ(book[1], Record({"Cy", "Doe", "", "9", "", "", "", "", ""}));
    // Its own cards, and the one taken in, are not taken in again.
    r = RunCommand({"import", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook import: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 2 unchanged\n");
    // The next export leaves the phone's card as it is: its contact did not change.
    r = RunCommand({"export", "--vdir", "cards"});
    EXPECT_EQ(r.err, "addressbook export: cards: book 0 added, 0 changed, 0 deleted; cards 0 "
                     "written, 0 removed, 2 unchanged\n");
    // Two files also mean that Cy did not get a second card with a name of the program's own.
    EXPECT_EQ(ReadFileBytes("cards/phone-1.vcf"), phoneCard);
    EXPECT_EQ(VcfFiles("cards").size(), 2u);
}

// -C moves only abook.csv: the paths the subcommands name are made absolute against the
// directory the command was started in, and nothing else is touched.
TEST(WithPathsFromTest, MakesTheSubcommandsPathsAbsoluteAndNothingElse) {
    using Words = std::vector<std::string>;
    struct Case {
        Words words, resolved;
    };
    // Only words that are paths change. "-" stands for standard input or output and stays, as do
    // the value of --format, the text of a query and absolute paths. After "--" even a word with
    // leading hyphens is a file. The directory is put in front as text, so "../b.csv" becomes
    // "/start/../b.csv" without being shortened.
    const Case cases[] = {
        // words                                      resolved against /start
        {{"export", "-o", "out.vcf"}, {"export", "-o", "/start/out.vcf"}},
        {{"export", "--output", "d/out.csv", "--format", "csv"},
         {"export", "--output", "/start/d/out.csv", "--format", "csv"}},
        {{"export", "--vdir", "cards"}, {"export", "--vdir", "/start/cards"}},
        {{"export", "-o", "-"}, {"export", "-o", "-"}},
        {{"export", "-o", "/abs/out.vcf"}, {"export", "-o", "/abs/out.vcf"}},
        {{"export", "--format", "vcard3"}, {"export", "--format", "vcard3"}},
        {{"export", "-o"}, {"export", "-o"}}, // a usage error, left to the command
        {{"export", "stray"}, {"export", "stray"}},
        {{"import", "book.vcf", "../b.csv", "-"},
         {"import", "/start/book.vcf", "/start/../b.csv", "-"}},
        {{"import", "--format", "csv", "--dry-run", "x.csv"},
         {"import", "--format", "csv", "--dry-run", "/start/x.csv"}},
        {{"import", "--", "--odd-name"}, {"import", "--", "/start/--odd-name"}},
        {{"import", "--vdir", "cards"}, {"import", "--vdir", "/start/cards"}},
        {{"query", "lee"}, {"query", "lee"}},
        {{"query", "--help"}, {"query", "--help"}},
    };
    for (const Case& c : cases) {
        // The words are joined for the failure message, which then shows the command line that was
        // resolved wrongly.
        std::string shown;
        for (const std::string& w : c.words)
            shown += w + " ";
        EXPECT_EQ(WithPathsFrom("/start", c.words), c.resolved) << shown;
    }
}

} // namespace

} // namespace addressbook
