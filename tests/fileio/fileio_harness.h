// fileio_harness.h: what the file-writing tests share: the fixture's scratch directory, the
// names and modes found in it, the umask for a test, and shell commands run quietly.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"
#include "scratch.h"

namespace fileiotest {

namespace fs = std::filesystem;
using fileio::FileStatus;
using testsupport::ReadFileBytes;

constexpr int kCannotPrepare = 100; // a child that could not set itself up
constexpr const char* kDenied = "Permission denied";

std::set<std::string> Entries(const std::string& dir);

// Names in dir that look like a replace's new file.
std::vector<std::string> NewFilesIn(const std::string& dir);

mode_t ModeOf(const std::string& path);
ino_t InodeOf(const std::string& path);

// The umask for the length of a test.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

class FileIoTest : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch_{"fileio"};
    const std::string dir_ = scratch_.Path();
    std::string At(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        ASSERT_TRUE(testsupport::WriteFileBytes(At(name), bytes)) << name;
        ASSERT_EQ(::chmod(At(name).c_str(), mode), 0);
    }
};

// Runs a shell command quietly: whether it succeeded.
bool RunQuietly(const std::string& command);

// useradd, groupadd and their del commands refuse while another one holds the user database
// (tests running side by side): tried again for a while.
bool RunRetried(const std::string& command);

} // namespace fileiotest
