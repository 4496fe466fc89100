// commands.h: the address book's command-line subcommands, which exchange contacts with other
// programs without a window: export, import, query and sync (with a vdir).
#pragma once

#include <string>
#include <vector>

namespace addressbook {

// True when arg names a subcommand ("export", "import", "query", "sync").
bool IsExchangeCommand(const char* arg);

// Runs the subcommand argv[1] with its arguments; returns the exit status: 0 done, 1 failed
// (a message on standard error), 2 a usage error. For query, 1 also means nothing was found.
int RunExchangeCommand(int argc, char** argv);

// The subcommand words (words[0] the subcommand) with every file and folder they name made
// absolute against base: export's -o and --vdir, import's files and --vdir. For -C, which
// changes only where abook.csv is: those paths stay relative to the directory the command
// was started in. "-" (standard input or output) and absolute paths stay as they are.
std::vector<std::string> WithPathsFrom(const std::string& base, std::vector<std::string> words);

} // namespace addressbook
