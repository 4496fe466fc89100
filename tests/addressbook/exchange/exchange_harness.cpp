// exchange_harness.cpp: the exchange tests' shared runs of a subcommand, loads and saves of
// abook.csv, and the listing of a vdir's cards.
#include "exchange_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "exchange/commands.h"

namespace addressbook::exchangetest {

CommandResult RunCommand(std::vector<std::string> args) {
    args.insert(args.begin(), "addressbook");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char outName[] = "/tmp/exchange-out-XXXXXX", errName[] = "/tmp/exchange-err-XXXXXX";
    const int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    CommandResult result;
    result.status = RunExchangeCommand(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(outFd);
    ::close(errFd);
    result.out = ReadFileBytes(outName);
    result.err = ReadFileBytes(errName);
    ::unlink(outName);
    ::unlink(errName);
    return result;
}

std::vector<ContactRecord> LoadBookFile() {
    int count = 0;
    EXPECT_TRUE(CountContacts(count).ok());
    Contacts.clear();
    if (count > 0) {
        EXPECT_TRUE(LoadContacts(count).ok());
    }
    return Contacts;
}

void SaveBook(const std::vector<ContactRecord>& records) {
    std::string bytes;
    for (const ContactRecord& r : records)
        AppendSavedLine(bytes, r);
    ASSERT_TRUE(testsupport::WriteFileBytes("abook.csv", bytes));
}

ContactRecord Record(const FileOrderValues& values) {
    return RecordFromFileOrder(values);
}

CommandResult RunInChild(const std::vector<std::string>& args, const std::function<void()>& prepare,
                         const char* input) {
    char errName[] = "/tmp/exchange-err-XXXXXX";
    const int errFd = ::mkstemp(errName);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errFd, 2);
        if (input) {
            const int in = ::open(input, O_RDONLY);
            ::dup2(in, 0);
        }
        prepare();
        std::vector<std::string> all = args;
        all.insert(all.begin(), "addressbook");
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int status = RunExchangeCommand(static_cast<int>(all.size()), argv.data());
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(errFd);
    CommandResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = ReadFileBytes(errName);
    ::unlink(errName);
    return result;
}

bool LimitMemory(std::size_t extra) {
#ifdef UNDER_ADDRESS_SANITIZER
    (void)extra;
    return false;
#else
    return testsupport::LimitAddressSpace(extra);
#endif
}

std::vector<std::string> VcfFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".vcf") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace addressbook::exchangetest
