// bench_fileio.cpp: the crash-safe replace of a file, its bytes given whole (ReplaceFile) and in
// pieces of a MiB (FileReplacement), beside a plain write of the same bytes; and the memory
// each needs. The counter peak_growth_MiB is how far a child doing one replace (making its
// bytes included) grew past the memory it started with: the whole replace holds all its bytes,
// the one in pieces one piece.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "fileio.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A directory the benchmarks write in, removed when the program ends.
const std::string& Folder() {
    static const std::string dir = [] {
        char name[] = "/tmp/bench_fileio.XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        static const std::string made = name;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return made;
    }();
    return dir;
}

// A MiB of text lines, the same for every piece.
const std::string& Piece() {
    static const std::string piece = [] {
        std::string text;
        while (text.size() + 64 <= kMiB)
            text += "\"First\",\"Last\",\"M\",\"555-0100\",\"1 High Street\",\"Leeds\"\r\n";
        text.resize(kMiB, ' ');
        return text;
    }();
    return piece;
}

// The resident memory of this process now, in KiB.
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The peak resident memory of this process, in KiB.
long PeakResidentKiB() {
    long peak = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        std::fclose(f);
    }
    return peak;
}

// How far a child running body grows past the memory it has when it starts (the memory it
// took over from this process and has given back to the system first), in MiB; -1 when the
// body fails.
double PeakGrowthMiB(const std::function<bool()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        ::malloc_trim(0);
        // The peak so far (this process's before the fork included) set back to the present.
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long start = ResidentKiB();
        double growth = -1;
        if (body()) growth = static_cast<double>(PeakResidentKiB() - start) / 1024.0;
        const bool sent = ::write(channel[1], &growth, sizeof growth) == sizeof growth;
        _exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    double growth = -1;
    if (pid < 0 || ::read(channel[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(channel[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return growth;
}

bool ReplaceWhole(const std::string& path, std::size_t mib) {
    std::string bytes;
    bytes.reserve(mib * kMiB);
    for (std::size_t i = 0; i < mib; ++i)
        bytes += Piece();
    return fileio::ReplaceFile(path, bytes).ok();
}

bool ReplaceInPieces(const std::string& path, std::size_t mib) {
    fileio::FileReplacement replacement;
    if (!replacement.Open(path).ok()) return false;
    for (std::size_t i = 0; i < mib; ++i)
        if (!replacement.Write(Piece())) return false;
    return replacement.Commit().ok();
}

// Writes the bytes with write(2) alone: no new file, no flush to disk, no rename.
bool PlainWrite(const std::string& path, std::size_t mib) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t i = 0; i < mib && ok; ++i)
        ok = fileio::WriteAll(fd, Piece().data(), Piece().size()) == 0;
    return ::close(fd) == 0 && ok;
}

void BM_Replace(benchmark::State& state, bool (*replace)(const std::string&, std::size_t)) {
    const std::size_t mib = static_cast<std::size_t>(state.range(0));
    const std::string path = Folder() + "/file";
    Piece();
    for (auto _ : state)
        if (!replace(path, mib)) state.SkipWithError("the write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mib * kMiB));
    state.counters["peak_growth_MiB"] = PeakGrowthMiB([&] { return replace(path, mib); });
}
BENCHMARK_CAPTURE(BM_Replace, whole, ReplaceWhole)
    ->Arg(1)
    ->Arg(16)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replace, in_pieces, ReplaceInPieces)
    ->Arg(1)
    ->Arg(16)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replace, plain_write, PlainWrite)
    ->Arg(1)
    ->Arg(16)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
