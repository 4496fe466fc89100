// command_line_tests.cpp: option reading for the programs: --help, --version, -C DIR, the
// end of options, and the usage errors (status 2, usage line on standard error only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "scratch.h"

namespace {

// Feeds argument lists to cli::ReadOptions and compares the returned status, both output streams
// and, when the program is to run, the directories and words collected. The constants below stand
// for two programs that differ in whether they take -C, and the table pairs each argument list
// with one of them. The remaining tests call cli::Version, cli::RefuseWords and
// cli::EnterDirectories directly with hand-filled Options, so they do not depend on the reading.
// The EnterDirectories tests work on real directories and compare the process's working directory
// afterwards.
constexpr cli::ProgramText kWithDirectory{"prog", "usage: prog [-C DIR]\n", "Help text.\n", true};
constexpr cli::ProgramText kPlain{"plain", "usage: plain\n", "Plain help.\n", false};

// Rows fill these fields by position, so a new field or a changed order means editing the whole
// table.
struct Case {
    const char* what;
    const cli::ProgramText* program;
    std::vector<const char*> args; // after the program name
    int status;
    std::string out;                      // exactly
    std::string errHas;                   // a part of standard error ("" : must be empty)
    std::vector<std::string> directories; // when the status is kStatusRun
    std::vector<std::string> words;
};

// GoogleTest finds this by the argument's namespace and prints the row's label for a parameter
// instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.what;
}

// Must stay above kCases: dynamic initialisation within one source file follows the order of
// definition, and the --version row copies this string.
const std::string kVersionLine = "prog " + std::string(cli::Version()) + "\n";

// clang-format off
const Case kCases[] = {
    // what                        program          args                          status             out
    {"no arguments",               &kWithDirectory, {},                           cli::kStatusRun,   "", "", {}, {}},
    {"--help",                     &kWithDirectory, {"--help"},                   cli::kStatusOk,    "usage: prog [-C DIR]\nHelp text.\n", "", {}, {}},
    {"-h",                         &kPlain,         {"-h"},                       cli::kStatusOk,    "usage: plain\nPlain help.\n", "", {}, {}},
    {"--help wins over later",     &kPlain,         {"--help", "--bogus"},        cli::kStatusOk,    "usage: plain\nPlain help.\n", "", {}, {}},
    {"--version",                  &kWithDirectory, {"--version"},                cli::kStatusOk,    kVersionLine, "", {}, {}},
    {"unknown long option",        &kWithDirectory, {"--bogus"},                  cli::kStatusUsage, "", "prog: unknown option '--bogus'\nusage: prog [-C DIR]\n", {}, {}},
    {"unknown short option",       &kPlain,         {"-x"},                       cli::kStatusUsage, "", "plain: unknown option '-x'\nusage: plain\n", {}, {}},
    {"-C where not taken",         &kPlain,         {"-C", "dir"},                cli::kStatusUsage, "", "unknown option '-C'", {}, {}},
    {"-C DIR",                     &kWithDirectory, {"-C", "some/dir"},           cli::kStatusRun,   "", "", {"some/dir"}, {}},
    {"-CDIR",                      &kWithDirectory, {"-Csome"},                   cli::kStatusRun,   "", "", {"some"}, {}},
    {"two -C in order",            &kWithDirectory, {"-C", "a", "-C", "b"},       cli::kStatusRun,   "", "", {"a", "b"}, {}},
    {"-C without a directory",     &kWithDirectory, {"-C"},                       cli::kStatusUsage, "", "option -C needs a directory", {}, {}},
    {"-C with an empty one",       &kWithDirectory, {"-C", ""},                   cli::kStatusUsage, "", "option -C needs a directory", {}, {}},
    {"-C takes the next word",     &kWithDirectory, {"-C", "--help"},             cli::kStatusRun,   "", "", {"--help"}, {}},
    {"words end the options",      &kWithDirectory, {"-C", "d", "export", "--x"}, cli::kStatusRun,   "", "", {"d"}, {"export", "--x"}},
    {"-- ends the options",        &kPlain,         {"--", "--help"},             cli::kStatusRun,   "", "", {}, {"--help"}},
    {"a lone dash is a word",      &kPlain,         {"-"},                        cli::kStatusRun,   "", "", {}, {"-"}},
    {"an empty word is a word",    &kPlain,         {""},                         cli::kStatusRun,   "", "", {}, {""}},
};
// clang-format on

class ReadOptions : public ::testing::TestWithParam<Case> {};

TEST_P(ReadOptions, StatusOutputAndWhatWasRead) {
    const Case& c = GetParam();
    // The names come from string literals, so data() points at zero-terminated text. Unlike the
    // argv of main, no null pointer follows the last argument; the count alone marks the end.
    std::vector<const char*> argv{c.program->name.data()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    cli::Options options;
    // The "no arguments" row expects no words, so a reader that merely appended would fail there.
    options.words = {"left over"}; // reading starts from nothing
    EXPECT_EQ(
        cli::ReadOptions(static_cast<int>(argv.size()), argv.data(), *c.program, options, out, err),
        c.status);
    EXPECT_EQ(out.str(), c.out);
    // An empty errHas needs its own branch: find("") returns 0 on any text, so the search below
    // would pass whatever was printed.
    if (c.errHas.empty()) {
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
    }
    // Each usage error must also carry the hint, such as "Try 'plain --help'", so the rows need
    // not repeat it.
    if (c.status == cli::kStatusUsage) {
        EXPECT_NE(err.str().find("Try '" + std::string(c.program->name) + " --help'"),
                  std::string::npos);
    }
    if (c.status == cli::kStatusRun) {
        EXPECT_EQ(options.directories, c.directories);
        EXPECT_EQ(options.words, c.words);
    }
}

// Test names end in the row's index from 0, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOptions, ::testing::ValuesIn(kCases));

TEST(CommandLine, VersionIsTheProjectsNumber) {
    const std::string version(cli::Version());
    // An empty string would pass the next check, since find_first_not_of returns npos for it too.
    ASSERT_FALSE(version.empty());
    // Digits and dots only: "1.2" passes, "1.2b" does not.
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_NE(version.find('.'), std::string::npos) << version;
}

TEST(CommandLine, RefuseWordsNamesTheFirstStrayWord) {
    cli::Options options;
    std::ostringstream err;
    EXPECT_EQ(cli::RefuseWords(kPlain, options, err), cli::kStatusRun);
    EXPECT_EQ(err.str(), "");
    options.words = {"stray", "more"};
    EXPECT_EQ(cli::RefuseWords(kPlain, options, err), cli::kStatusUsage);
    // The newline right after 'stray' shows that "more" is not listed with it.
    EXPECT_NE(err.str().find("plain: unexpected argument 'stray'\nusage: plain\n"),
              std::string::npos)
        << err.str();
}

TEST(CommandLine, EnterDirectoriesGoesThroughEachInTurn) {
    // Declared before back, so it is destroyed after it.
    testsupport::ScratchDirectory scratch("cli_dirs");
    std::filesystem::create_directories(scratch.File("a/b"));
    const testsupport::CurrentDirectory back(scratch.Path());
    cli::Options options;
    // "b" exists only inside "a", so the second step fails unless the first has really moved.
    options.directories = {scratch.File("a"), "b"}; // the second relative to the first
    std::ostringstream err;
    ASSERT_TRUE(cli::EnterDirectories(kWithDirectory, options, err)) << err.str();
    // canonical resolves symbolic links, which the reported working directory may already have had
    // resolved. It runs after the move, so File has to give an absolute path.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(scratch.File("a/b")));
}

TEST(CommandLine, EnterDirectoriesSaysWhichOneFailedAndWhy) {
    testsupport::ScratchDirectory scratch("cli_missing");
    testsupport::WriteFileBytes(scratch.File("file"), "x");
    const testsupport::CurrentDirectory back(scratch.Path());
    // One name does not exist and the other is a regular file, so entering fails for two different
    // reasons.
    for (const char* bad : {"missing", "file"}) {
        cli::Options options;
        options.directories = {bad};
        std::ostringstream err;
        EXPECT_FALSE(cli::EnterDirectories(kWithDirectory, options, err));
        // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
        // wording of the reason open.
        EXPECT_EQ(err.str().rfind(std::string("prog: cannot work in ") + bad + ": ", 0), 0u)
            << err.str();
        // The failed attempt must not move the process; the next relative name is also looked up
        // from here.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(scratch.Path()));
    }
}

} // namespace
