// contact_harness.cpp: the contacts tests' expected lines and records, the file's first names
// as loaded, and the writes, locks and shell commands of the other programs they run.
#include "contact_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace addressbook::filetest {

// Values go in as they are, with neither padding nor escaping; the quotes are what keep a comma
// inside a value from reading as a separator.
std::string QuotedLine(const FileOrderValues& v) {
    std::string line;
    for (std::size_t i = 0; i < v.size(); ++i)
        line += (i ? ",\"" : "\"") + v[i] + "\"";
    return line + "\r\n";
}

std::string SavedLine(const FileOrderValues& v) {
    // Indexed in step with v, so an entry is needed for each value. When nothing is too long, a
    // line is 300 bytes: 272 of values, 18 quotes, 8 commas, CR LF.
    constexpr std::size_t kWidths[9] = {15, 20, 2, 20, 50, 50, 20, 25, 70}; // file order
    std::string line;
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string value = v[i];
        // Without the test, resize would cut a longer value down to the width.
        if (value.size() < kWidths[i]) value.resize(kWidths[i], ' ');
        line += (i ? ",\"" : "\"") + value + "\"";
    }
    return line + "\r\n";
}

const FileOrderValues kAnn = {"Ann",   "Lee",      "A",    "555-0101",       "1 High St",
                              "Leeds", "555-0199", "Acme", "ann@example.com"};
// Covers empty values, between others and at the end, and a comma inside quotes.
const FileOrderValues kBob = {"Bob", "Roe", "", "555-0102", "", "", "", "Roe, Doe and Co", ""};

// Takes its own copy, so kAnn and kBob stay unchanged; i is not range-checked.
FileOrderValues Replaced(FileOrderValues values, std::size_t i, const std::string& value) {
    values[i] = value;
    return values;
}

} // namespace addressbook::filetest

namespace sharingtest {

namespace fs = std::filesystem;

std::string AddScript(const std::string& firstName) {
    return "{Tab}{Enter}" + firstName + "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
}
std::string FirstContactScript(const std::string& firstName) {
    return firstName + "{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}";
}

std::string AppendedLine(const std::string& firstName) {
    return "\"" + firstName + "\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
}
// Built by the program's own writer, unlike the filetest version, which pads from its own width
// table.
std::string SavedLine(const std::string& firstName) {
    std::string line;
    addressbook::AppendSavedLine(line, addressbook::RecordFromFileOrder({firstName}));
    return line;
}

// Loads through the global Contacts, so call ListedFirstNames first if the list in memory matters.
// With a count of 0 nothing is loaded and the result is empty.
std::vector<std::string> FirstNamesInFile(const std::string& path) {
    int count = 0;
    FileStatus status = addressbook::CountContacts(count, path);
    if (status.ok() && count > 0) status = addressbook::LoadContacts(count, path);
    if (!status.ok()) return {"(does not load: " + status.error + ")"};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = Contacts[static_cast<std::size_t>(i)].FirstName.str();
        // "Ann" plus 12 blanks is cut from index 3. For an all-blank name, npos + 1 wraps to 0 and
        // the whole string goes.
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> ListedFirstNames() {
    std::vector<std::string> names;
    for (const addressbook::ContactRecord& record : Contacts) {
        std::string name = record.FirstName.str();
        names.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    return names;
}

// A set, because directory_iterator gives no fixed order.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Status 0 with console lines a and b gives "status 0|a|b".
std::string RunReport(int status) {
    std::string text = "status " + std::to_string(status);
    for (const std::string& line : hl::ConsoleLines())
        text += "|" + line;
    return text;
}

// The child leaves by _exit, so it runs none of the exit handlers inherited from the test process.
// The parent waits, so the child's attempt is over on return.
void OutsideAppend(const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(addressbook::kContactFileName, O_WRONLY | O_APPEND);
        const bool done = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
        ::_exit(done ? 0 : 1);
    }
    ::waitpid(child, nullptr, 0);
}

void OutsideRewrite(const std::string& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        // O_TRUNC empties the existing file, so its inode stays the same; without O_CREAT, the
        // file must already exist.
        const int fd = ::open(addressbook::kContactFileName, O_WRONLY | O_TRUNC);
        const bool done = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                         static_cast<ssize_t>(bytes.size());
        ::_exit(done ? 0 : 1);
    }
    ::waitpid(child, nullptr, 0);
}

bool HoldsFlock(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    // The delimiters force whole-number matches: " 234 " does not match pid 1234.
    const std::string wantPid = " " + std::to_string(pid) + " ";
    const std::string wantInode = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(wantPid) != std::string::npos &&
            line.find(wantInode) != std::string::npos)
            return true;
    return false;
}

ino_t InodeOf(const std::string& path) {
    // Zeroed first, so a failed stat yields inode 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

} // namespace sharingtest
