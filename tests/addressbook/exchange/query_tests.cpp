// query_tests.cpp: the query subcommand: names, employer and e-mail found without case, one
// line each, and the status when nothing is found.
#include <gtest/gtest.h>

#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

// ---- Query ----------------------------------------------------------------------------------
TEST_F(ExchangeTest, QueryFindsNamesEmployerAndEmailWithoutCase) {
    SaveBook({Record({"Ann", "Lee", "B", "", "", "", "", "Acme", "ann@example.com"}),
              Record({"J\x94rg", "M\x81ller", "", "", "", "", "", "", "jm@example.de"}),
              Record({"Bob", "Acmeson", "", "", "", "", "", "", ""}),
              Record({"Cy\tJo", "Roe\nDoe", "", "", "", "", "", "Big\tCo", "cy@roe.org"})});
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
        // A tab or line feed in a field (the file may hold them) would split the line: a blank.
        {"roe", 0, "cy@roe.org\tCy Jo Roe Doe\tBig Co\n"},
        {"nobody", 1, ""},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunCommand({"query", c.text});
        EXPECT_EQ(r.status, c.status) << c.text;
        ASSERT_NE(r.out.find('\n'), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.lines) << c.text;
    }
}

} // namespace

} // namespace addressbook::exchangetest
