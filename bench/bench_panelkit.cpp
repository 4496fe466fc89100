// bench_panelkit.cpp: what the toolkit costs: typing into text fields that already hold
// long texts, one 70-character line of text and a 560x220 window, each beside a memset.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <panelkit/display.h>
#include <panelkit/headless.h>
#include <panelkit/panelkit.h>

namespace {

constexpr int kKeysPerCall = 256; // letters typed per focus call, then Tab

std::string TextOfLength(std::size_t length) {
    static const std::string kWords = "Panelkit stores a long value here ";
    std::string text;
    text.reserve(length);
    while (text.size() < length)
        text += kWords[text.size() % kWords.size()];
    return text;
}

// One focus call of the applet page generator's first field resumed on a stored text,
// 256 letters and a Tab: the time per key includes the poll, the edit and the redraw.
void BM_TypeIntoField(benchmark::State& state) {
    const std::string stored = TextOfLength(static_cast<std::size_t>(state.range(0)));
    display::headless::Reset();
    display::EnterGraphicsMode();
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = stored + '\t';
        for (int i = 0; i < kKeysPerCall; ++i)
            display::headless::QueueKey(std::string(1, static_cast<char>('a' + i % 26)));
        display::headless::QueueKey("\t");
        state.ResumeTiming();
        panelkit::TextField(255, 120, 472, 15, 1, text);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_key"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kKeysPerCall,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypeIntoField)->Arg(0)->Arg(100)->Arg(10'000)->Arg(100'000);

// ---- A line of text and a window, beside a memset of the same pixels ----------------------
const std::string kLine = "Seventy characters of stroke text: the quick brown fox jumps, 12345678";
constexpr int kLineRows = 11; // glyph rows -1 to 9

void BM_DrawTextLine(benchmark::State& state) {
    display::headless::Reset();
    display::EnterGraphicsMode();
    for (auto _ : state) {
        float x = 10, flag = 0;
        std::string text = kLine;
        panelkit::DrawText(x, 100, 15, text, flag);
        benchmark::DoNotOptimize(x);
        benchmark::ClobberMemory();
    }
    state.counters["chars"] = static_cast<double>(kLine.size());
}
BENCHMARK(BM_DrawTextLine);

// Each row of a w x h area set by its own memset, in a 640x480 buffer.
void MemsetArea(benchmark::State& state, int width, int height) {
    std::vector<unsigned char> pixels(display::kScreenWidth * display::kScreenHeight);
    int colour = 0;
    for (auto _ : state) {
        for (int y = 0; y < height; ++y)
            std::memset(&pixels[static_cast<std::size_t>(y) * display::kScreenWidth], colour,
                        static_cast<std::size_t>(width));
        colour = (colour + 1) & 15;
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

void BM_MemsetTextLineArea(benchmark::State& state) {
    MemsetArea(state, panelkit::TextWidthPixels(kLine), kLineRows);
}
BENCHMARK(BM_MemsetTextLineArea);

void BM_DrawWindow560x220(benchmark::State& state) {
    display::headless::Reset();
    display::EnterGraphicsMode();
    for (auto _ : state) {
        float x1 = 40, y1 = 130, x2 = 599, y2 = 349;
        panelkit::DrawWindow(x1, y1, x2, y2, "Applet Page Generator", 9, 7, 9, 1, 15);
        benchmark::DoNotOptimize(x1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawWindow560x220);

void BM_MemsetWindowArea(benchmark::State& state) {
    MemsetArea(state, 560, 220);
}
BENCHMARK(BM_MemsetWindowArea);

} // namespace

BENCHMARK_MAIN();
