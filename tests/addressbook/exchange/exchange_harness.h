// exchange_harness.h: what the exchange tests share: a subcommand run in-process or in a
// forked child with its output caught, abook.csv loaded and saved, and a fresh directory each.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts/contact_record.h"
#include "scratch.h"

namespace addressbook::exchangetest {

using testsupport::ReadFileBytes;

struct CommandResult {
    int status = -1;
    std::string out, err;
};

// Runs a subcommand in the current directory with standard output and error caught.
CommandResult RunCommand(std::vector<std::string> args);

std::vector<ContactRecord> LoadBookFile();

// abook.csv as a save writes it.
void SaveBook(const std::vector<ContactRecord>& records);

ContactRecord Record(const FileOrderValues& values);

class ExchangeTest : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch{"exchange"};
    testsupport::CurrentDirectory here{scratch.Path()};
};

// Runs a subcommand in a forked child, after prepare, with standard input from input (when
// given); its exit status (or 128 + the signal that ended it) and standard error. Standard
// output is the test's own unless prepare sends it elsewhere.
CommandResult RunInChild(const std::vector<std::string>& args, const std::function<void()>& prepare,
                         const char* input = nullptr);

// Limits the process's address space to what it has now plus extra bytes; false, with no
// limit set, under AddressSanitizer (which keeps memory of its own that a limit breaks).
bool LimitMemory(std::size_t extra);

// Books made from saved (a book of saved lines, some MB of them) that leave the saved lines at
// different places, each with its name: for the reads that take a book's saved lines a piece
// at a time ahead of their turn and the rest in turn.
struct NamedBook {
    const char* name;
    std::string book;
};
std::vector<NamedBook> BooksLeavingSavedLines(const std::string& saved);

// The .vcf files in dir, sorted.
std::vector<std::string> VcfFiles(const std::string& dir);

} // namespace addressbook::exchangetest
