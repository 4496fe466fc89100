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

// The field as a save writes it back: the bytes a value cannot carry left out, refilled.
template <std::size_t Width>
std::string_view Saveable(const addressbook::FixedText<Width>& field, std::string& kept) {
    // The returned view points into kept, so it holds only until the next call that reuses the
    // same buffer.
    kept.clear();
    for (const char c : field.view())
        if (c != '"' && c != 26) kept.push_back(c);
    // Dropped bytes close up and the gap moves to the end: at Width 5, a"b plus two spaces becomes
    // ab plus three.
    kept.resize(Width, ' ');
    return kept;
}

bool SameAfterSave(const ContactRecord& before, const ContactRecord& after) {
    std::string kept;
    // Only the first side is normalised; the reread side is compared raw, so it must already be
    // padded to full width.
    auto same = [&kept](const auto& a, const auto& b) { return Saveable(a, kept) == b.view(); };
    return same(before.FirstName, after.FirstName) &&
           same(before.MiddleInitial, after.MiddleInitial) &&
           same(before.LastName, after.LastName) && same(before.HomePhone, after.HomePhone) &&
           same(before.AddressLine1, after.AddressLine1) &&
           same(before.AddressLine2, after.AddressLine2) &&
           same(before.WorkPhone, after.WorkPhone) && same(before.Employer, after.Employer) &&
           same(before.Email, after.Email);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    // Starting at -1 makes a success that never sets count fail the range check below.
    int count = -1;
    const addressbook::FileStatus counted = addressbook::CountRecordsInData(data, count);
    if (!counted.ok()) {
        // The text is matched exactly, so rewording this error in the reader makes truncated
        // inputs abort here.
        if (counted.error != "Input past end of file") std::abort();
        return 0;
    }
    // Each record has nine fields and needs at least nine bytes, so 26 bytes allow at most 2
    // records. The sign test comes first because the cast would turn a negative count into a huge
    // one.
    if (count < 0 || static_cast<std::size_t>(count) > size / 9) std::abort();
    std::vector<ContactRecord> records;
    if (!addressbook::ReadRecordsFromData(data, count, records).ok()) std::abort();
    if (records.size() != static_cast<std::size_t>(count)) std::abort();
    std::vector<ContactRecord> more;
    // Asking for one record beyond the count must fail, which catches a count that is too low.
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
    return 0;
}
