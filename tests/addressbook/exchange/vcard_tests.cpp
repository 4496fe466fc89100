// vcard_tests.cpp: the vCard writer's folded lines, and the reader on cards of other programs
// and on several cards with blank lines between.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/cp437.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

TEST(ExchangeTextTest, FoldedLinesKeepTo75OctetsAndWholeCharacters) {
    // With the five octets of "NOTE:" in front, each value is longer than one line holds. 0xDB
    // becomes three octets in UTF-8, so a line cannot always be filled: 5 + 23 * 3 = 74, and a
    // 24th character would end at octet 77, so the first line has to stop at 74.
    for (const std::string& value :
         {std::string(200, 'x'), Cp437ToUtf8(std::string(120, '\xDB')), std::string(75, 'y'),
          std::string(74, 'z') + "\xC3\xA9" + std::string(80, 'w')}) {
        std::string out;
        AppendFoldedLine(out, "NOTE:" + value);
        std::string unfolded;
        std::size_t pos = 0;
        while (pos < out.size()) {
            const std::size_t end = out.find("\r\n", pos);
            // Requires a line end after the last line too, and keeps end usable for the arithmetic
            // below.
            ASSERT_NE(end, std::string::npos);
            const std::string line = out.substr(pos, end - pos);
            EXPECT_LE(line.size(), 75u);
            // Checked line by line, because a character split between two lines would be whole
            // again once they are joined and the last comparison would not notice.
            EXPECT_TRUE(IsValidUtf8(line)) << line;
            // The first octet of a continued line belongs to the fold, not to the value; the first
            // line has none to drop.
            unfolded += pos == 0 ? line : line.substr(1);
            if (pos != 0) {
                EXPECT_EQ(line[0], ' ');
            }
            pos = end + 2;
        }
        EXPECT_EQ(unfolded, "NOTE:" + value);
    }
}

// ---- Cards of other programs ----------------------------------------------------------------
struct CardCase {
    const char* name;
    const char* card;
    // Text is in code page 437, as the record keeps it: "J\x94rg" for a card's UTF-8
    // "J\xC3\xB6rg". A field the card does not fill is expected empty.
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
    {"a backslash that ends a value, escaping nothing, is its own (the employer was lost)",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann\\;;;\r\nORG:Acme\\\r\nEMAIL:a\\@x,b\\\r\nEND:VCARD\r\n",
     {"Ann;", "Lee", "", "", "", "", "", "Acme\\", "a\\@x,b\\"}},
};
// clang-format on

TEST(VcardReaderTest, CardsOfOtherProgramsReadToTheMappedFields) {
    for (const CardCase& c : kCardCases) {
        SCOPED_TRACE(c.name);
        // Fresh for each card, so the count below is of this card's contacts alone.
        std::vector<ContactRecord> records;
        ImportNotes notes;
        VcardError error;
        ASSERT_TRUE(ReadVcards(
            c.card,
            [&](const Vcard& card) { records.push_back(ContactFromVcard(card, "x", 1, notes)); },
            error))
            << error.line << ": " << error.what;
        // Must stop here on a mismatch, since records[0] is read next.
        ASSERT_EQ(records.size(), 1u);
        // In the 3.0 card the only address is a work one and is still taken: street and suite give
        // "1 Main St, Suite 5", the rest "Spring, field, IL 62701, USA".
        EXPECT_EQ(records[0], Record(c.expected));
    }
}

TEST(VcardReaderTest, SeveralCardsAndBlankLinesBetween) {
    // The byte-order mark is a literal of its own because a hex escape takes every hex digit after
    // it: joined to "BEGIN", \xBF would swallow the B and the E.
    const std::string text = "\xEF\xBB\xBF"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;;;;\r\nEND:VCARD\r\n\r\n"
                             "begin:vcard\r\nversion:4.0\r\nn:B;;;;\r\nend:vcard\r\n";
    int cards = 0;
    VcardError error;
    ASSERT_TRUE(ReadVcards(
        text, [&](const Vcard&) { ++cards; }, error))
        << error.what;
    // The second card is in lower case throughout, so a reader that minded case would not count
    // two.
    EXPECT_EQ(cards, 2);
}

} // namespace

} // namespace addressbook::exchangetest
