// bench_display.cpp: a full-screen fill as 480 horizontal DrawLine calls, beside a memset
// of the same 307,200 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>

namespace {

void BM_FillScreenWithDrawLine(benchmark::State& state) {
    display::headless::Reset();
    display::EnterGraphicsMode();
    int colour = 0;
    for (auto _ : state) {
        display::SetColour(colour);
        // The mask wraps 15 back to 0, so passes cycle through colours 0 to 15.
        colour = (colour + 1) & 15;
        for (int y = 0; y < display::kScreenHeight; ++y)
            display::DrawLine(0, static_cast<float>(y), display::kScreenWidth - 1,
                              static_cast<float>(y));
        benchmark::ClobberMemory();
    }
    // Counts one byte per pixel, 640 x 480 = 307,200 a pass, so the rate compares directly with
    // the memset benchmark's.
    state.SetBytesProcessed(state.iterations() * display::kScreenWidth * display::kScreenHeight);
}
BENCHMARK(BM_FillScreenWithDrawLine);

void BM_FillScreenWithMemset(benchmark::State& state) {
    std::vector<unsigned char> pixels(display::kScreenWidth * display::kScreenHeight);
    int colour = 0;
    for (auto _ : state) {
        std::memset(pixels.data(), colour, pixels.size());
        colour = (colour + 1) & 15;
        // Lets the buffer's address escape, so that with the clobber below the compiler must keep
        // memset's stores although nothing reads them.
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(pixels.size()));
}
BENCHMARK(BM_FillScreenWithMemset);

// Each pass draws 100 steep lines, so the reported time is for 100, not one. The ends close in as
// i grows: (0,0)-(639,479) first, (99,0)-(540,479) last.
void BM_DiagonalLines(benchmark::State& state) {
    display::headless::Reset();
    display::EnterGraphicsMode();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            display::DrawLine(static_cast<float>(i), 0, static_cast<float>(639 - i), 479);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DiagonalLines);

} // namespace

BENCHMARK_MAIN();
