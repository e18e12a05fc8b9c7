// Google Benchmark view of the frame extractor and the frame builder.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace {

// Each iteration gets a fresh module, so no partial frame carries over from the previous pass;
// building and deleting it stay outside the timed part.
void runExtraction(benchmark::State& state, const Bytes& stream) {
    size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* counter = new CountingPeripheral();
        auto* module = new TestModule({counter});
        module->init();
        state.ResumeTiming();
        feedStream(*module, stream);
        state.PauseTiming();
        // Read while the module still exists. Assigned rather than added, so the reported counter
        // is the frames of one pass, not a sum over the iterations.
        frames = counter->frames.load();
        delete module;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(stream.size()));
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_ExtractValidFrames(benchmark::State& state) {
    const Bytes stream = validStream(static_cast<size_t>(state.range(0)), 1);
    runExtraction(state, stream);
}
// The sizes are 65536 and 655360 bytes, so time that grows linearly shows up as about ten times.
BENCHMARK(BM_ExtractValidFrames)->Arg(64 << 10)->Arg(640 << 10)->Unit(benchmark::kMicrosecond);

void BM_ExtractRandomGarbage(benchmark::State& state) {
    const Bytes stream = garbageStream(static_cast<size_t>(state.range(0)), 3);
    runExtraction(state, stream);
}
BENCHMARK(BM_ExtractRandomGarbage)->Arg(64 << 10)->Arg(640 << 10)->Unit(benchmark::kMicrosecond);

void BM_BuildFrame(benchmark::State& state) {
    const Bytes extra(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        FTDICommand command(0x02, 0x07, extra, 0x8001);
        // Both the constructor and getCommand() are timed; handing over the data pointer keeps the
        // compiler from dropping the unused result.
        benchmark::DoNotOptimize(command.getCommand().data());
    }
}
BENCHMARK(BM_BuildFrame)->Arg(0)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
