// commands.h: the address book's command-line subcommands, which exchange contacts with other
// programs without a window: export, import, query and sync (with a vdir).
#pragma once

namespace addressbook {

// True when arg names a subcommand ("export", "import", "query", "sync").
bool IsExchangeCommand(const char* arg);

// Runs the subcommand argv[1] with its arguments; returns the exit status: 0 done, 1 failed
// (a message on standard error), 2 a usage error. For query, 1 also means nothing was found.
int RunExchangeCommand(int argc, char** argv);

} // namespace addressbook
