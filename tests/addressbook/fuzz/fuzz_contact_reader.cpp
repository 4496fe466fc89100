// fuzz_contact_reader.cpp: libFuzzer target on the contact reader. Any bytes must count and
// load without harm, a count of n must load exactly n, and saved records must read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "contact_file.h"

namespace {

using addressbook::ContactRecord;

// The record as a save writes it back: the bytes a value cannot carry left out, refilled.
std::string Saveable(const std::string& field) {
    std::string kept;
    for (const char c : field)
        if (c != '"' && c != 26) kept.push_back(c);
    kept.resize(field.size(), ' ');
    return kept;
}

bool SameAfterSave(const ContactRecord& before, const ContactRecord& after) {
    return Saveable(before.FirstName) == after.FirstName &&
           Saveable(before.MiddleInitial) == after.MiddleInitial &&
           Saveable(before.LastName) == after.LastName &&
           Saveable(before.HomePhone) == after.HomePhone &&
           Saveable(before.AddressLine1) == after.AddressLine1 &&
           Saveable(before.AddressLine2) == after.AddressLine2 &&
           Saveable(before.WorkPhone) == after.WorkPhone &&
           Saveable(before.Employer) == after.Employer && Saveable(before.Email) == after.Email;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    int count = -1;
    const addressbook::FileStatus counted = addressbook::CountRecordsInData(data, count);
    if (!counted.ok()) {
        if (counted.error != "Input past end of file") std::abort();
        return 0;
    }
    if (count < 0 || static_cast<std::size_t>(count) > size / 9) std::abort();
    std::vector<ContactRecord> records;
    if (!addressbook::ReadRecordsFromData(data, count, records).ok()) std::abort();
    if (records.size() != static_cast<std::size_t>(count)) std::abort();
    std::vector<ContactRecord> more;
    if (addressbook::ReadRecordsFromData(data, count + 1, more).ok()) std::abort();

    std::string saved;
    for (const ContactRecord& r : records) {
        if (r.FirstName.size() != addressbook::kFirstNameWidth ||
            r.Email.size() != addressbook::kEmailWidth)
            std::abort();
        addressbook::AppendSavedLine(saved, r);
    }
    int savedCount = -1;
    std::vector<ContactRecord> reread;
    if (!addressbook::CountRecordsInData(saved, savedCount).ok() || savedCount != count) std::abort();
    if (!addressbook::ReadRecordsFromData(saved, count, reread).ok()) std::abort();
    for (int i = 0; i < count; ++i)
        if (!SameAfterSave(records[i], reread[i])) std::abort();
    return 0;
}
