// fileio_harness.cpp: the file-writing tests' directory listings, modes and inodes, and the
// shell commands they run to make users and groups.
#include "fileio_harness.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fileiotest {

// Reads back what a test left on disk and judges shell commands by their exit status. Listings are
// sorted sets of bare names, so two of them compare equal whatever order the directory yields.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> NewFilesIn(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : Entries(dir))
        if (name.find(".new-") != std::string::npos) found.push_back(name);
    return found;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type but keeps setuid, setgid and sticky beside the nine permission bits.
    return st.st_mode & 07777;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunRetried(const std::string& command) {
    // Fifty tries, each failure followed by 100 ms: about five seconds of pauses before giving up.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (RunQuietly(command)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace fileiotest
