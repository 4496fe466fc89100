// exchange_run.h: what the exchange benchmarks share: a subcommand run in the process, its
// summary on standard error sent nowhere so that it does not mix with the figures.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exchange/commands.h"

namespace benchexchange {

// Runs addressbook ARGS... in the process and returns its exit status.
inline int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), "addressbook");
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int savedErr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const int status = addressbook::RunExchangeCommand(static_cast<int>(args.size()), argv.data());
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(null);
    return status;
}

} // namespace benchexchange
