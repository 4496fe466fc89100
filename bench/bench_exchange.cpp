// bench_exchange.cpp: export and import of 100,000 contacts as vCard 4.0 and CSV, beside the
// plain reading and writing of the same bytes through the same crash-safe replace.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "contacts/contact_file.h"
#include "exchange/commands.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"
#include "exchange_run.h"
#include "fileio.h"

namespace {

constexpr int kContactTotal = 100000;

std::string ReadAll(const std::string& path) {
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return data;
}

using benchexchange::Run;

// A directory with abook.csv of kContactTotal contacts and its exports book.vcf and book.csv;
// the benchmarks run in it.
const std::string& Folder() {
    static const std::string dir = [] {
        char name[] = "/tmp/bench_exchange.XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        if (::chdir(name) != 0) std::abort();
        addressbook::Contacts.clear();
        for (int i = 0; i < kContactTotal; ++i) {
            const std::string n = std::to_string(i);
            addressbook::FileOrderValues v = {"First" + n,
                                              "Last" + n,
                                              "M",
                                              "555-" + n,
                                              n + " High Street, Flat " + n,
                                              "Leeds; West Yorkshire",
                                              "0113 " + n,
                                              "Employer " + n + ", Ltd",
                                              "person" + n + "@example.com"};
            addressbook::Contacts.push_back(addressbook::RecordFromFileOrder(v));
        }
        if (!addressbook::SaveContacts().ok()) std::abort();
        if (Run({"export", "-o", "book.vcf"}) != 0) std::abort();
        if (Run({"export", "--format", "csv", "-o", "book.csv"}) != 0) std::abort();
        if (::mkdir("import", 0755) != 0) std::abort();
        // The folder goes when the program ends.
        static const std::string made = name;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return made;
    }();
    if (::chdir(dir.c_str()) != 0) std::abort();
    return dir;
}

void BM_ExportVcard(benchmark::State& state, const char* format, const char* out) {
    Folder();
    for (auto _ : state)
        if (Run({"export", "--format", format, "-o", out}) != 0)
            state.SkipWithError("export failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(ReadAll(out).size()));
}
BENCHMARK_CAPTURE(BM_ExportVcard, vcard4, "vcard", "out.vcf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportVcard, csv, "csv", "out.csv")->Unit(benchmark::kMillisecond);

// The export's own work on records in memory, without the files: every card or row made into
// one reused piece, and the UIDs counted in book order.
void BM_MakeCards(benchmark::State& state, const char* format) {
    Folder();
    const std::vector<addressbook::ContactRecord> records = addressbook::Contacts;
    const bool csv = std::string(format) == "csv";
    std::vector<char> piece(std::size_t{2} << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        addressbook::ContactUidCounter uids;
        char* out = piece.data();
        for (const addressbook::ContactRecord& r : records) {
            if (out - piece.data() > (1 << 20)) {
                bytes += static_cast<std::size_t>(out - piece.data());
                out = piece.data();
            }
            out = csv ? addressbook::WriteContactCsvRow(out, r)
                      : addressbook::WriteContactVcard(out, r, addressbook::VcardVersion::V4,
                                                       addressbook::NextContactUid(uids, r));
        }
        bytes += static_cast<std::size_t>(out - piece.data());
        benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_MakeCards, vcard4, "vcard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MakeCards, csv, "csv")->Unit(benchmark::kMillisecond);

// The UIDs alone: each record's fields hashed and its occurrence counted.
void BM_CountUids(benchmark::State& state) {
    Folder();
    const std::vector<addressbook::ContactRecord> records = addressbook::Contacts;
    for (auto _ : state) {
        addressbook::ContactUidCounter uids;
        for (const addressbook::ContactRecord& r : records)
            benchmark::DoNotOptimize(addressbook::NextContactUid(uids, r).data());
    }
}
BENCHMARK(BM_CountUids)->Unit(benchmark::kMillisecond);

// What the export does with files alone: reads abook.csv and writes as many bytes as the
// export writes.
void BM_ReadAndWriteSameBytesAsExport(benchmark::State& state, const char* exported) {
    Folder();
    const std::string bytes(ReadAll(exported).size(), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAll("abook.csv"));
        if (!fileio::ReplaceFile("copy", bytes).ok()) state.SkipWithError("write failed");
    }
}
BENCHMARK_CAPTURE(BM_ReadAndWriteSameBytesAsExport, vcard4, "book.vcf")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndWriteSameBytesAsExport, csv, "book.csv")->Unit(benchmark::kMillisecond);

// Import into an empty book in import/: reads the export, writes abook.csv.
void BM_Import(benchmark::State& state, const char* file) {
    const std::string dir = Folder();
    if (::chdir("import") != 0) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        if (::truncate("abook.csv", 0) != 0 && ::close(::creat("abook.csv", 0644)) != 0)
            std::abort();
        state.ResumeTiming();
        if (Run({"import", std::string("../") + file}) != 0) state.SkipWithError("import failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(ReadAll(std::string("../") + file).size()));
}
BENCHMARK_CAPTURE(BM_Import, vcard4, "book.vcf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, csv, "book.csv")->Unit(benchmark::kMillisecond);

// The vCard half of an import in memory: the export's cards read, and read and mapped to
// records, without the book, its duplicates test or its file.
void BM_ReadVcards(benchmark::State& state, bool map) {
    Folder();
    const std::string data = ReadAll("book.vcf");
    for (auto _ : state) {
        addressbook::ImportNotes notes;
        addressbook::VcardError error;
        std::size_t cards = 0;
        const bool ok = addressbook::ReadVcards(
            data,
            [&](const addressbook::Vcard& card) {
                ++cards;
                if (map)
                    benchmark::DoNotOptimize(
                        addressbook::ContactFromVcard(card, "book.vcf", card.line, notes));
            },
            error);
        if (!ok || cards != kContactTotal) state.SkipWithError("the cards did not read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(data.size()));
}
BENCHMARK_CAPTURE(BM_ReadVcards, read, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadVcards, and_map, true)->Unit(benchmark::kMillisecond);

// What the import does with files alone: reads the export and writes as many bytes as
// abook.csv holds.
void BM_ReadAndWriteSameBytesAsImport(benchmark::State& state, const char* file) {
    Folder();
    const std::string bytes(ReadAll("abook.csv").size(), 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAll(file));
        if (!fileio::ReplaceFile("copy", bytes).ok()) state.SkipWithError("write failed");
    }
}
BENCHMARK_CAPTURE(BM_ReadAndWriteSameBytesAsImport, vcard4, "book.vcf")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAndWriteSameBytesAsImport, csv, "book.csv")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
