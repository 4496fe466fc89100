// bench_addressbook.cpp: starting on a contact file of 100,000 contacts (count, then load)
// beside plain reading of the same file's bytes, and the list's memory beside its records; the
// start's time as a ratio to reading the same bytes, for a file of saved lines and one of lines
// as an add appends them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contacts/contact_file.h"

namespace {

constexpr int kContactTotal = 100000;
// The record's own size: the sum of its nine field widths.
constexpr std::size_t kRecordWidth =
    addressbook::kFirstNameWidth + addressbook::kMiddleInitialWidth + addressbook::kLastNameWidth +
    addressbook::kHomePhoneWidth + 2 * addressbook::kAddressLineWidth +
    addressbook::kWorkPhoneWidth + addressbook::kEmployerWidth + addressbook::kEmailWidth;

// A temporary directory holding abook.csv with kContactTotal contacts, written by a save.
const std::string& ContactFilePath() {
    static const std::string path = [] {
        char name[] = "/tmp/bench_addressbook.XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        const std::string file = std::string(name) + "/abook.csv";
        addressbook::Contacts.clear();
        addressbook::Contacts.reserve(kContactTotal);
        for (int i = 0; i < kContactTotal; ++i) {
            const std::string n = std::to_string(i);
            addressbook::FileOrderValues v = {
                "First" + n, "Last" + n,         "M",
                "555-" + n,  n + " High Street", "Leeds",
                "0113 " + n, "Employer " + n,    "person" + n + "@example.com"};
            addressbook::Contacts.push_back(addressbook::RecordFromFileOrder(v));
        }
        if (!addressbook::SaveContacts(file).ok()) std::abort();
        addressbook::Contacts.clear();
        return file;
    }();
    return path;
}

// The same contacts as lines the way an add appends them (values as typed, no padding): a file
// of about 9.7 MB.
const std::string& AppendedFilePath() {
    static const std::string path = [] {
        char name[] = "/tmp/bench_addressbook_appended.XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        const std::string file = std::string(name) + "/abook.csv";
        std::string bytes;
        for (int i = 0; i < kContactTotal; ++i) {
            const std::string n = std::to_string(i);
            bytes += "\"First" + n + "\",\"Last" + n + "\",\"M\",\"555-" + n + "\",\"" + n +
                     " High St\",\"Leeds\",\"0113 " + n + "\",\"Firm " + n + "\",\"p" + n +
                     "@example.com\"\r\n";
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        ::close(fd);
        return file;
    }();
    return path;
}

// Bytes the list holds: its slots, each record holding its fields inside itself.
std::size_t ContactsMemory() {
    return addressbook::Contacts.capacity() * sizeof(addressbook::ContactRecord);
}

// Reads the whole file into buffer, which must hold it.
void ReadWholeFile(const std::string& path, char* buffer, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n <= 0) std::abort();
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::size_t FileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) std::abort();
    return static_cast<std::size_t>(st.st_size);
}

// The file's bytes into new memory, as a program that reads the file at start gets it.
void BM_ReadFileBytes(benchmark::State& state) {
    const std::string& path = ContactFilePath();
    const std::size_t size = FileSize(path);
    for (auto _ : state) {
        std::unique_ptr<char[]> bytes(new char[size]);
        ReadWholeFile(path, bytes.get(), size);
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(size));
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

// The same into one buffer used again and again: the copy from the page cache alone.
void BM_ReadFileBytesIntoWarmBuffer(benchmark::State& state) {
    const std::string& path = ContactFilePath();
    const std::size_t size = FileSize(path);
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memset(bytes.get(), 0, size);
    for (auto _ : state) {
        ReadWholeFile(path, bytes.get(), size);
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(size));
}
BENCHMARK(BM_ReadFileBytesIntoWarmBuffer)->Unit(benchmark::kMillisecond);

// Count and load as the program's start does, into an empty list.
void BM_CountAndLoadContacts(benchmark::State& state) {
    const std::string& path = ContactFilePath();
    int count = 0;
    for (auto _ : state) {
        // The program starts with no list: the last pass's list goes outside the timing.
        state.PauseTiming();
        std::vector<addressbook::ContactRecord>().swap(addressbook::Contacts);
        state.ResumeTiming();
        if (!addressbook::CountContacts(count, path).ok() || count != kContactTotal) std::abort();
        if (!addressbook::LoadContacts(count, path).ok()) std::abort();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(FileSize(path)));
    const double own = static_cast<double>(kRecordWidth) * count;
    const double held = static_cast<double>(ContactsMemory());
    state.counters["contacts"] = count;
    state.counters["records_own_bytes"] = own;
    state.counters["contacts_bytes"] = held;
    state.counters["memory_ratio"] = held / own;
}
BENCHMARK(BM_CountAndLoadContacts)->Unit(benchmark::kMillisecond);

// The two halves of the start, apart.
void BM_CountContactsOnly(benchmark::State& state) {
    const std::string& path = ContactFilePath();
    int count = 0;
    for (auto _ : state) {
        if (!addressbook::CountContacts(count, path).ok() || count != kContactTotal) std::abort();
    }
}
BENCHMARK(BM_CountContactsOnly)->Unit(benchmark::kMillisecond);

// A reload over a list that already holds the records, as after every added contact.
void BM_ReloadContacts(benchmark::State& state) {
    const std::string& path = ContactFilePath();
    for (auto _ : state) {
        if (!addressbook::LoadContacts(kContactTotal, path).ok()) std::abort();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReloadContacts)->Unit(benchmark::kMillisecond);

// The start (count, then load, into no list) against reading the same bytes into a buffer used
// again and again (as dd does), each the median of its passes.
void StartAgainstRead(benchmark::State& state, const std::string& path) {
    using Clock = std::chrono::steady_clock;
    const std::size_t size = FileSize(path);
    std::vector<double> starts, reads;
    // The read as dd does it: into one buffer used again and again.
    std::unique_ptr<char[]> warm(new char[size]);
    std::memset(warm.get(), 0, size);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<addressbook::ContactRecord>().swap(addressbook::Contacts);
        state.ResumeTiming();
        const auto begin = Clock::now();
        int count = 0;
        if (!addressbook::CountContacts(count, path).ok() || count != kContactTotal) std::abort();
        if (!addressbook::LoadContacts(count, path).ok()) std::abort();
        starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        state.PauseTiming();
        const auto readBegin = Clock::now();
        ReadWholeFile(path, warm.get(), size);
        benchmark::DoNotOptimize(warm.get());
        reads.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - readBegin).count());
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["start_ms"] = median(starts);
    state.counters["read_ms"] = median(reads);
    state.counters["ratio_to_read"] = median(starts) / median(reads);
    state.counters["file_bytes"] = static_cast<double>(size);
}

void BM_StartAgainstReadSavedLines(benchmark::State& state) {
    StartAgainstRead(state, ContactFilePath());
}
BENCHMARK(BM_StartAgainstReadSavedLines)->Unit(benchmark::kMillisecond);

void BM_StartAgainstReadAppendedLines(benchmark::State& state) {
    StartAgainstRead(state, AppendedFilePath());
}
BENCHMARK(BM_StartAgainstReadAppendedLines)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
