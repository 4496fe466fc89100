// commands_tests.cpp: what the subcommands share: usage errors and help, out of memory and a
// full disk as messages, and the paths a subcommand names under -C.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/commands.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

TEST_F(ExchangeTest, UsageErrorsGiveStatus2AndEveryCommandHasHelp) {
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
        EXPECT_EQ(r.out.rfind(std::string("Usage: addressbook ") + command, 0), 0u) << r.out;
    }
}

// ---- Limits and failures --------------------------------------------------------------------
TEST_F(ExchangeTest, OutOfMemoryAndAFullDiskAreMessagesNotCrashes) {
    // An import that needs more memory than there is: the message, and nothing written. The
    // import keeps some 24 bytes for each contact it adds (its key and its table entries): 10
    // MB here, past the 4 MiB it is given.
    std::string csv = "First Name,Last Name,E-mail\r\n";
    for (int i = 0; i < 400000; ++i)
        csv += "F" + std::to_string(i) + ",L,e" + std::to_string(i) + "@x\r\n";
    ASSERT_TRUE(testsupport::WriteFileBytes("big.csv", csv));
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", ""));
    const CommandResult oom = RunInChild({"import", "big.csv"}, [] {
        if (!LimitMemory(4u << 20)) ::_exit(100);
    });
    if (oom.status != 100) {
        EXPECT_EQ(oom.status, 1) << oom.err;
        EXPECT_EQ(oom.err, "addressbook import: Out of memory (nothing was imported)\n");
        EXPECT_EQ(ReadFileBytes("abook.csv"), "");
    }

    SaveBook({Record({"Ann", "Lee", "", "", "", "", "", "", "ann@x"})});
    const CommandResult full = RunCommand({"export", "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "addressbook export: /dev/full: Disk full\n");
    // Standard output under a file-size limit: "Disk full", not SIGXFSZ.
    const CommandResult limited = RunInChild({"export"}, [] {
        const int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        struct rlimit limit = {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "addressbook export: standard output: Disk full\n");
    const CommandResult query = RunInChild({"query", "ann"}, [] {
        const int out = ::open("/dev/full", O_WRONLY);
        ::dup2(out, 1);
    });
    EXPECT_EQ(query.status, 1);
    EXPECT_EQ(query.err, "addressbook query: standard output: Disk full\n");
}

// -C moves only abook.csv: the paths the subcommands name are made absolute against the
// directory the command was started in, and nothing else is touched.
TEST(WithPathsFromTest, MakesTheSubcommandsPathsAbsoluteAndNothingElse) {
    using Words = std::vector<std::string>;
    struct Case {
        Words words, resolved;
    };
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
        std::string shown;
        for (const std::string& w : c.words)
            shown += w + " ";
        EXPECT_EQ(WithPathsFrom("/start", c.words), c.resolved) << shown;
    }
}

} // namespace

} // namespace addressbook::exchangetest
