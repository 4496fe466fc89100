// cp437_tests.cpp: code page 437 and UTF-8: every byte round trips, and what the code page
// lacks is replaced and counted.
#include <string>

#include <gtest/gtest.h>

#include "exchange/cp437.h"

namespace addressbook::exchangetest {

namespace {

TEST(ExchangeTextTest, CodePage437RoundTripsThroughUtf8) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp437ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    int replaced = 0;
    EXPECT_EQ(Utf8ToCp437(utf8, replaced), all);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(Cp437ToUtf8("\x82t\xE9"), "\xC3\xA9t\xCE\x98"); // é, Θ
    EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3", replaced),
              "? ? ?"); // €, emoji, cut
    EXPECT_EQ(replaced, 3);
}

} // namespace

} // namespace addressbook::exchangetest
