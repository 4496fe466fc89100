// unicode_tests.cpp: outside text on its way to code page 437: UTF-16 with a byte-order mark,
// and contacts whose text the code page lost told apart on import and found by query.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/cp437.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

TEST_F(ExchangeTest, Utf16WithAByteOrderMarkImports) {
    const std::string text = "First Name,Last Name\r\nJ\xC3\xB6rg,\xF0\x9F\x98\x80 Lee\r\n";
    // UTF-8 to UTF-16 code units, for this test's few characters.
    std::vector<char16_t> units;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        ASSERT_TRUE(DecodeUtf8(text, at, c));
        if (c >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    for (const bool little : {true, false}) {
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
    ASSERT_TRUE(testsupport::WriteFileBytes(
        "in.csv", "First Name,Last Name,E-mail\r\n\xE6\x98\x8E,\xE6\x9D\x8E,li@example.cn\r\n"
                  "\xE6\x98\x8E,\xE7\x8E\x8B,li@example.cn\r\n"
                  "\xE6\x98\x8E,\xE6\x9D\x8E,li@example.cn\r\n"
                  "Ann,Lee,\r\nAnn,Lee,\r\n"));
    const CommandResult r = RunCommand({"import", "in.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 imported, 2 skipped as duplicates"), std::string::npos) << r.err;
    EXPECT_EQ(LoadBookFile().size(), 4u);
    // query: text the code page cannot hold matches no '?'; a transliterated one finds the
    // contact as imported.
    const CommandResult chinese = RunCommand({"query", "\xE6\x9D\x8E"});
    EXPECT_EQ(chinese.status, 1);
    EXPECT_EQ(chinese.out, "addressbook: 0 contacts found in abook.csv\n");
    SaveBook({Record({"Lukasz", "Dvor\xA0k", "", "", "", "", "", "", "l@example.cz"})});
    const CommandResult czech = RunCommand({"query", "\xC5\x81ukasz dvo\xC5\x99\xC3\xA1k"});
    EXPECT_EQ(czech.status, 0);
    EXPECT_NE(czech.out.find("l@example.cz\tLukasz Dvor\xC3\xA1k\t\n"), std::string::npos)
        << czech.out;
}

} // namespace

} // namespace addressbook::exchangetest
