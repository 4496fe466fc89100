// fuzz_contact_reader.cpp: libFuzzer target on the contact reader. Any bytes must count and
// load without harm, a count of n must load exactly n, the file's reader (with its way straight
// in for lines in the program's own shape) must read what the item grammar reads, saved records
// must read back, and a line appended after the data (with the lead-in for how it ends) must
// load as one more.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"

namespace {

using addressbook::ContactRecord;

// The field as a save writes it back: the bytes a value cannot carry left out, refilled.
template <std::size_t Width>
std::string_view Saveable(const addressbook::FixedText<Width>& field, std::string& kept) {
    kept.clear();
    for (const char c : field.view())
        if (c != '"' && c != 26) kept.push_back(c);
    kept.resize(Width, ' ');
    return kept;
}

bool SameAfterSave(const ContactRecord& before, const ContactRecord& after) {
    std::string kept;
    auto same = [&kept](const auto& a, const auto& b) { return Saveable(a, kept) == b.view(); };
    return same(before.FirstName, after.FirstName) &&
           same(before.MiddleInitial, after.MiddleInitial) &&
           same(before.LastName, after.LastName) && same(before.HomePhone, after.HomePhone) &&
           same(before.AddressLine1, after.AddressLine1) &&
           same(before.AddressLine2, after.AddressLine2) &&
           same(before.WorkPhone, after.WorkPhone) && same(before.Employer, after.Employer) &&
           same(before.Email, after.Email);
}

// A line as AppendContact writes it: the values as given, in quotes, commas between.
constexpr std::string_view kAppendedLine = "\"Ann\",\"Lee\",\"A\",\" 555\",\"1, High St\",\"\","
                                           "\"\",\"Roe, Doe\",\"ann@example.com\"\r\n";
const ContactRecord kAppended = addressbook::RecordFromFileOrder(
    {"Ann", "Lee", "A", " 555", "1, High St", "", "", "Roe, Doe", "ann@example.com"});

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    int count = -1;
    const addressbook::FileStatus counted = addressbook::CountRecordsInData(data, count);
    // The file's reader, which takes records in the program's own shape straight in, reads
    // exactly what the item grammar reads.
    std::vector<ContactRecord> asFile;
    int fileCount = -1;
    const addressbook::FileStatus readAsFile =
        addressbook::ReadAllRecordsFromData(data, asFile, fileCount);
    if (readAsFile.error != counted.error) std::abort();
    if (!counted.ok()) {
        if (counted.error != "Input past end of file") std::abort();
        return 0;
    }
    if (fileCount != count || asFile.size() != static_cast<std::size_t>(count)) std::abort();
    if (count < 0 || static_cast<std::size_t>(count) > size / 9) std::abort();
    std::vector<ContactRecord> records;
    if (!addressbook::ReadRecordsFromData(data, count, records).ok()) std::abort();
    if (records.size() != static_cast<std::size_t>(count)) std::abort();
    if (records != asFile) std::abort();
    std::vector<ContactRecord> more;
    if (addressbook::ReadRecordsFromData(data, count + 1, more).ok()) std::abort();

    std::string saved;
    for (const ContactRecord& r : records) {
        addressbook::AppendSavedLine(saved, r);
    }
    int savedCount = -1;
    std::vector<ContactRecord> reread;
    if (!addressbook::CountRecordsInData(saved, savedCount).ok() || savedCount != count)
        std::abort();
    if (!addressbook::ReadRecordsFromData(saved, count, reread).ok()) std::abort();
    for (int i = 0; i < count; ++i)
        if (!SameAfterSave(records[i], reread[i])) std::abort();

    // The append: the line goes where the data ends (at its first byte 26), after the bytes
    // that close an open item. The old records stay as they were; the line is one more.
    std::string appended(data.substr(0, data.find('\x1a')));
    appended += addressbook::AppendLeadIn(addressbook::DataEndOf(data));
    appended += kAppendedLine;
    int appendedCount = -1;
    std::vector<ContactRecord> grown;
    if (!addressbook::CountRecordsInData(appended, appendedCount).ok()) std::abort();
    if (appendedCount != count + 1) std::abort();
    if (!addressbook::ReadRecordsFromData(appended, count + 1, grown).ok()) std::abort();
    for (int i = 0; i < count; ++i)
        if (grown[i] != records[i]) std::abort();
    if (grown[count] != kAppended) std::abort();
    if (addressbook::DataEndOf(appended) != addressbook::DataEnd::Closed) std::abort();
    return 0;
}
