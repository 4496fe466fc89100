// input_tests.cpp: reading input in pieces under a size limit: files larger than a piece import
// whole and count their lines, endless standard input is refused once a row passes it, and
// input of unknown size needs no second copy of the book.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/mapping.h"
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
