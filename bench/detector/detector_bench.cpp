// Plain and fast normalisation and denoising on one 512 x 512 x 220 volume,
// each pair on the same input; the fast results are checked against the plain
// ones before anything is timed.
//
// Usage: detector_bench [Google Benchmark flags]; DETECTOR_BENCH_DIMS="X Y Z"
// picks another volume size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "detector/denoise.h"
#include "detector/normalize.h"

namespace {

struct BenchVolume {
    int32_t dimX = 512, dimY = 512, dimZ = 220;
    std::vector<int16_t> raw;   // CT-like intensities
    std::vector<uint8_t> grey;  // their normalised values, the filter's input
    int32_t count() const { return dimX * dimY * dimZ; }
};

// A body of soft tissue in air with a denser core and noise, like a CT slab.
BenchVolume makeVolume() {
    BenchVolume v;
    if (const char* dims = std::getenv("DETECTOR_BENCH_DIMS"))
        std::sscanf(dims, "%d %d %d", &v.dimX, &v.dimY, &v.dimZ);
    v.raw.resize(static_cast<size_t>(v.count()));
    std::mt19937 rng(12345);
    std::normal_distribution<float> noise(0.0f, 25.0f);
    size_t i = 0;
    for (int32_t z = 0; z < v.dimZ; ++z)
        for (int32_t y = 0; y < v.dimY; ++y)
            for (int32_t x = 0; x < v.dimX; ++x) {
                const float dx = (x - v.dimX / 2) / (0.45f * v.dimX);
                const float dy = (y - v.dimY / 2) / (0.35f * v.dimY);
                const float r2 = dx * dx + dy * dy;
                float value = r2 < 1.0f ? 40.0f : -1000.0f;
                if (r2 < 0.1f) value = 700.0f + 2.0f * (z % 40);
                v.raw[i++] = static_cast<int16_t>(value + noise(rng));
            }
    v.grey.resize(v.raw.size());
    normalizeIntensities(v.raw.data(), v.count(), v.grey.data());
    return v;
}

const BenchVolume& volume() {
    static const BenchVolume v = makeVolume();
    return v;
}

std::vector<uint8_t> denoisedBy(bool fast) {
    const BenchVolume& v = volume();
    std::vector<uint8_t> out = v.grey;
    if (fast)
        denoiseVoxelsFast(v.dimX, v.dimY, v.dimZ, out.data());
    else
        denoiseVoxels(v.dimX, v.dimY, v.dimZ, out.data());
    return out;
}

void BM_NormalizePlain(benchmark::State& state) {
    const BenchVolume& v = volume();
    std::vector<uint8_t> out(v.raw.size());
    for (auto _ : state) {
        normalizeIntensities(v.raw.data(), v.count(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_NormalizeFast(benchmark::State& state) {
    const BenchVolume& v = volume();
    std::vector<uint8_t> out(v.raw.size());
    for (auto _ : state) {
        normalizeIntensitiesFast(v.raw.data(), v.count(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    if (out != v.grey) state.SkipWithError("fast normalisation differs from the plain one");
}

// The filter works in place: each round restores its input first, untimed.
void runDenoise(benchmark::State& state, bool fast) {
    const BenchVolume& v = volume();
    std::vector<uint8_t> work;
    for (auto _ : state) {
        state.PauseTiming();
        work = v.grey;
        state.ResumeTiming();
        if (fast)
            denoiseVoxelsFast(v.dimX, v.dimY, v.dimZ, work.data());
        else
            denoiseVoxels(v.dimX, v.dimY, v.dimZ, work.data());
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_DenoisePlain(benchmark::State& state) {
    runDenoise(state, false);
}

void BM_DenoiseFast(benchmark::State& state) {
    runDenoise(state, true);
}

}  // namespace

BENCHMARK(BM_NormalizePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalizeFast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenoisePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenoiseFast)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (denoisedBy(true) != denoisedBy(false)) {
        std::fprintf(stderr, "fast denoising differs from the plain one\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
