// scratch.h: what file tests share: a scratch directory removed afterwards, whole-file
// reads and writes, and child processes with a file size limit or without root's rights.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// ---- Scratch directories ------------------------------------------------------------------
// A new directory under the system's temporary directory, removed with everything in it
// when the object goes (permissions a test took away are given back first).
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Makes a directory the current one for as long as the object lives.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& dir);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string previous_;
};

// ---- Whole files ----------------------------------------------------------------------------
std::optional<std::string> ReadWholeFile(const std::string& path); // none: cannot be read
std::string ReadFileBytes(const std::string& path);                // "" when it cannot be read
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// WriteFileBytes for a test's own fixture files: a failure fails the current test.
void WriteTestFile(const std::string& path, const std::string& bytes);

// The names in dir (without "." and ".."), sorted; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// ---- Child processes --------------------------------------------------------------------------
struct ChildResult {
    int status = -1;  // the child's exit status; -1 when it did not exit normally
    std::string text; // what the child's body handed back
};

// Runs body in a forked child. The body fills text, which comes back through a pipe, and
// returns the child's exit status.
ChildResult RunInChild(const std::function<int(std::string& text)>& body);

// Runs command with sh in a process of its own; true when it succeeded.
bool RunShell(const std::string& command);

// For a child: files may not grow past limit bytes, and SIGXFSZ keeps its default action
// (ending the process), so only a program that ignores the signal itself meets the limit
// as a full disk. False when the limit cannot be set.
bool SetFileSizeLimit(std::size_t limit);

// For a child: permissions do not stop root, so a child that must meet them gives root up
// for this unprivileged user. Nothing to do when not root; false when it cannot.
constexpr uid_t kUnprivilegedUser = 65534;
bool GiveUpRoot();

// For a child: a mount namespace of its own (inside a user namespace of its own when not
// root), so that it may mount a tmpfs or bind a file without touching the machine's mounts.
// False where the system does not allow it.
bool EnterOwnMountNamespace();

// For a child: its address space may grow by at most extra bytes beyond what it maps now, so
// that a large allocation fails (std::bad_alloc) as on a machine out of memory. False when
// the limit cannot be set.
bool LimitAddressSpace(std::size_t extra);
// Defined when AddressSanitizer is built in: it keeps memory of its own, which a limit on the
// address space breaks.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// A child process running beside the test; the two pass single bytes to each other.
struct Peer {
    pid_t pid = -1;
    int toPeer = -1;   // the test writes here
    int fromPeer = -1; // the test reads here
};

// Starts body in a forked child with its ends of the two pipes (read from the test, write to
// the test); body's return value is the child's exit status.
Peer StartPeer(const std::function<int(int fromTest, int toTest)>& body);
bool SendByte(int fd, char byte);
char ReceiveByte(int fd); // '\0' when the other side is gone
// Closes the test's ends and waits for the child: its exit status, -1 if it did not exit.
int WaitPeer(Peer& peer);

} // namespace testsupport
