// contact_file_tests.cpp: opening the contact file: a missing file or directory, a directory,
// pipe or device in its place, read-only files and directories, each with its message.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"
#include "scratch.h"

namespace addressbook::filetest {
namespace {

// ---- Failures as messages -----------------------------------------------------------------------
TEST_F(ContactFileTest, MissingFileOrDirectoryAndDirectoryInsteadOfFile) {
    int count = 0;
    EXPECT_EQ(CountContacts(count, path).error, "File not found");
    EXPECT_EQ(LoadContacts(1, path).error, "File not found");
    const std::string noDir = dir + "/missing/abook.csv";
    EXPECT_EQ(CountContacts(count, noDir).error, "Path not found");
    EXPECT_EQ(AppendContact(kAnn, noDir).error, "Path not found");
    Contacts = {RecordFromFileOrder(kAnn)};
    EXPECT_EQ(SaveContacts(noDir).error, "Path not found");

    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(CountContacts(count, path).error, "Path/File access error");
    EXPECT_EQ(AppendContact(kAnn, path).error, "Path/File access error");
    EXPECT_EQ(SaveContacts(path).error, "Path/File access error");
    EXPECT_EQ(DirectoryEntries(dir), std::vector<std::string>{"abook.csv"});
    EXPECT_EQ(DirectoryEntries(path), std::vector<std::string>{});
}

TEST_F(ContactFileTest, PipeOrDeviceInPlaceOfTheFileIsRefusedWithoutWaiting) {
    // A pipe with no writer would block an open; a device could feed bytes without end.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    int count = 0;
    EXPECT_EQ(CountContacts(count, path).error, "Path/File access error");
    EXPECT_EQ(LoadContacts(1, path).error, "Path/File access error");
    EXPECT_EQ(AppendContact(kAnn, path).error, "Path/File access error");
    Contacts = {RecordFromFileOrder(kAnn)};
    EXPECT_EQ(SaveContacts(path).error, "Path/File access error");
    EXPECT_EQ(CountContacts(count, "/dev/zero").error, "Path/File access error");
}

// What the writers and the reader say about a read-only file, a read-only file in a read-only
// directory and an unreadable file, one message per step; the file must come through
// unchanged. (A writable file in a read-only directory is saved in place: see
// contact_writer_tests.cpp.)
std::string TryReadOnlyCases(const std::string& dir, const std::string& path) {
    const std::string old = ReadFileBytes(path);
    std::string report;
    auto note = [&](const FileStatus& status) { report += status.error + "|"; };
    Contacts = {RecordFromFileOrder(kBob)};
    ::chmod(path.c_str(), 0444);
    note(SaveContacts(path));
    note(AppendContact(kBob, path));
    ::chmod(dir.c_str(), 0555);
    note(SaveContacts(path));
    ::chmod(dir.c_str(), 0755);
    ::chmod(path.c_str(), 0);
    int count = 0;
    note(CountContacts(count, path));
    ::chmod(path.c_str(), 0644);
    if (ReadFileBytes(path) != old) report += "file changed|";
    if (DirectoryEntries(dir) != std::vector<std::string>{"abook.csv"}) report += "stray file|";
    return report;
}

TEST_F(ContactFileTest, ReadOnlyFileAndDirectoryRefuseWrites) {
    WriteTestFile(path, QuotedLine(kAnn));
    std::string report;
    if (::geteuid() != 0) {
        report = TryReadOnlyCases(dir, path);
    } else {
        // Permissions do not stop the superuser: a child gives its rights up to run the cases.
        constexpr uid_t kNobody = testsupport::kUnprivilegedUser;
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
            if (!testsupport::GiveUpRoot()) return 100;
            text = TryReadOnlyCases(dir, path);
            return 0;
        });
        ASSERT_EQ(child.status, 0);
        report = child.text;
    }
    EXPECT_EQ(report, "Permission denied|Permission denied|Permission denied|Permission denied|");
}

} // namespace
} // namespace addressbook::filetest
