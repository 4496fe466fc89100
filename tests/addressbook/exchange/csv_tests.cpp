// csv_tests.cpp: the CSV writer and reader: fields with quotes, commas and line breaks read
// back as they were written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/csv.h"

namespace addressbook::exchangetest {

namespace {

TEST(ExchangeTextTest, CsvFieldsRoundTripQuotesCommasAndLineBreaks) {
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
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], fields);
}

} // namespace

} // namespace addressbook::exchangetest
