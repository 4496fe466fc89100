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
    // The subcommand expects main's layout, where argv[0] is the program's name, so callers pass
    // the subcommand and its arguments alone.
    args.insert(args.begin(), "addressbook");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The pointers lead into the strings of args, so args must stay unchanged until the command
    // has returned.
    argv.push_back(nullptr);
    char outName[] = "/tmp/exchange-out-XXXXXX", errName[] = "/tmp/exchange-err-XXXXXX";
    const int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
    // What the test has buffered must leave before descriptors 1 and 2 move, or it would end up in
    // the caught text.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    CommandResult result;
    result.status = RunExchangeCommand(static_cast<int>(args.size()), argv.data());
    // Output still in the stdio buffers has to reach the temporary files while 1 and 2 still point
    // at them.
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
    // Contacts is shared by the whole process, so it is cleared first: a book of 0 contacts skips
    // the load and would otherwise return an earlier test's records.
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
    // What prepare changes, such as a memory limit or a redirected descriptor, ends with the child
    // and leaves the test process as it was.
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
        // _exit flushes no stdio buffer, so this is done by hand; a plain exit would also run the
        // test program's exit handlers in the child.
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(errFd);
    CommandResult result;
    // An exit with 1 gives 1; a child ended by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = ReadFileBytes(errName);
    ::unlink(errName);
    return result;
}

std::vector<NamedBook> BooksLeavingSavedLines(const std::string& saved) {
    // An array rather than a pointer, so that sizeof counts past the byte 0 in the value; one less
    // drops the literal's own terminator.
    static constexpr char kNulRecord[] = "\"A\0n\",\"Lee\",,,,,,,\"ann@x\"\r\n";
    // The first line's length stands for that of the others, so record 7000 is taken to begin at
    // 7000 * line. The saved lines must therefore be equally long, and there must be at least 9000
    // of them, or substr throws.
    const std::size_t line = saved.find('\n') + 1;
    const auto at = [&](std::size_t record) { return saved.substr(0, record * line); };
    const auto from = [&](std::size_t record) { return saved.substr(record * line); };
    return {
        {"saved lines only", saved},
        {"a hand-made record", at(7000) + "Ann,Lee,,,,,,,ann@x\r\n" + from(7000)},
        {"a line break in a value across a piece's end",
         at(3495) + "\"Ann\",\"Lee\",,,\"1 High St\r\n" + std::string(3 * line, 'x') +
             "\",,,,\"ann@x\"\r\n" + from(3495)},
        {"a line longer than a piece", at(5000) + "\"" + std::string(300000, 'y') +
                                           "\",\"Lee\",,,,,,,\"ann@x\"\r\n" + from(5000)},
        {"a byte 26 ending the data", at(8000) + "\x1A" + from(8000)},
        {"a NUL in a value",
         at(9000) + std::string(kNulRecord, sizeof kNulRecord - 1) + from(9000)},
        {"a last line without its end", saved.substr(0, saved.size() - 2)},
        {"a record cut short", saved + "\"cut\",\"short\"\r\n"},
    };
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
    // readdir gives no set order, and callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace addressbook::exchangetest
