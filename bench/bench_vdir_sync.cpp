// bench_vdir_sync.cpp: sync --vdir of 100,000 contacts: the first sync into an empty folder
// (a card written per contact), a sync with nothing changed (no card read or written), and
// one with a hundred contacts edited in the book and a hundred cards edited in the folder.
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
#include "exchange_run.h"

namespace {

// Times the sync subcommand in the process, against a generated book kept in a temporary directory
// that is made on first use and removed at exit. Each benchmark enters that directory first, since
// the folder names passed to sync are relative to it. The benchmarks share the global contact list
// and the saved book file, so one that edits the book first saves a fresh copy. A failed setup
// step aborts, while a failed timed sync is reported through SkipWithError.
constexpr int kContactTotal = 100000;

using benchexchange::Run;

std::vector<addressbook::ContactRecord> MakeBook() {
    std::vector<addressbook::ContactRecord> book;
    for (int i = 0; i < kContactTotal; ++i) {
        const std::string n = std::to_string(i);
        // The commas and the semicolon in these values are separators in CSV or vCard, so the
        // fields are not the plainest case to write.
        book.push_back(addressbook::RecordFromFileOrder(
            {"First" + n, "Last" + n, "M", "555-" + n, n + " High Street, Flat " + n,
             "Leeds; West Yorkshire", "0113 " + n, "Employer " + n + ", Ltd",
             "person" + n + "@example.com"}));
    }
    return book;
}

void SaveBook(const std::vector<addressbook::ContactRecord>& book) {
    addressbook::Contacts = book;
    // SaveContacts takes no arguments and works from the globals, so the count has to be set along
    // with the list.
    addressbook::ContactCount = static_cast<int>(book.size());
    if (!addressbook::SaveContacts().ok()) std::abort();
}

// A directory with abook.csv of kContactTotal contacts; the benchmarks run in it.
const std::string& Folder() {
    static const std::string dir = [] {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char name[] = "/tmp/bench_vdir_sync.XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        if (::chdir(name) != 0) std::abort();
        SaveBook(MakeBook());
        // Constructed before the atexit call, so it is destroyed only after the handler that reads
        // it has run.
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

void RemoveFolder(const char* path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void BM_FirstSync(benchmark::State& state) {
    Folder();
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed, and needed in each iteration: the cards left by the previous one would make
        // this a resync.
        RemoveFolder("first");
        state.ResumeTiming();
        if (Run({"sync", "--vdir", "first"}) != 0) state.SkipWithError("sync failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kContactTotal);
}
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnchangedResync(benchmark::State& state) {
    Folder();
    // Fills the folder outside the timing. The library may call this function several times while
    // settling the iteration count; the folder is then already there.
    if (Run({"sync", "--vdir", "again"}) != 0) std::abort();
    for (auto _ : state)
        if (Run({"sync", "--vdir", "again"}) != 0) state.SkipWithError("sync failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kContactTotal);
}
BENCHMARK(BM_UnchangedResync)->Unit(benchmark::kMillisecond);

// A hundred contacts edited in the book and a hundred other cards rewritten in the folder
// (as a server would), then the sync that carries both over.
void BM_ResyncAfterEditsOnBothSides(benchmark::State& state) {
    Folder();
    RemoveFolder("edits");
    std::vector<addressbook::ContactRecord> book = MakeBook();
    SaveBook(book);
    if (Run({"sync", "--vdir", "edits"}) != 0) std::abort();
    std::vector<std::string> cards;
    for (const auto& entry : std::filesystem::directory_iterator("edits"))
        if (entry.path().extension() == ".vcf") cards.push_back(entry.path().string());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The round number goes into both edits, so the text differs from the previous round's and
        // counts as a change.
        ++round;
        for (int k = 0; k < 100; ++k)
            book[static_cast<std::size_t>(k * 997 % kContactTotal)].Employer =
                "Round " + std::to_string(round);
        SaveBook(book);
        for (int k = 0; k < 100; ++k) {
            const std::string& path = cards[static_cast<std::size_t>(k * 991 + 500) % cards.size()];
            std::FILE* f = std::fopen(path.c_str(), "rb");
            std::string bytes(1 << 12, '\0');
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            std::fclose(f);
            // The note has to go in front of the closing line to be part of the card.
            const std::size_t at = bytes.find("END:VCARD");
            bytes.insert(at, "NOTE:round " + std::to_string(round) + "\r\n");
            f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        state.ResumeTiming();
        if (Run({"sync", "--vdir", "edits"}) != 0) state.SkipWithError("sync failed");
        state.PauseTiming();
        // Reads back what the sync saved, so that the next round's SaveBook starts from the merged
        // book instead of undoing the edits that came from the folder.
        addressbook::Contacts.clear();
        int count = 0;
        if (!addressbook::CountContacts(count).ok() || !addressbook::LoadContacts(count).ok())
            std::abort();
        book = addressbook::Contacts;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResyncAfterEditsOnBothSides)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
