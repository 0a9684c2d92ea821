// The table resampling's row kernels on every instruction-set level against the per-voxel
// loop's expressions, bit for bit: random values and weights, and weights that put results
// exactly on the rounding halves.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/resample_rows.h"
#include "tests/platform/kernel_target_test.h"

namespace {

// Runs once per CPU target; each run uses that target's row kernels.
class ResampleRows : public ::testing::TestWithParam<platform::CpuTarget> {
  protected:
    void SetUp() override {
        // Targets the machine cannot run are skipped before their kernels are taken.
        SKIP_UNLESS_CPU_TARGET_RUNS(GetParam());
        kernels = resampleRowKernelsFor(GetParam());
    }
    ResampleRowKernels kernels{};
};

TEST_P(ResampleRows, EqualThePlainExpressions) {
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> value(-32768, 32767);
    // Weights as the tables hold them: 0, halves and quarters (results on the rounding
    // edges), and arbitrary fractions.
    const double fixed[] = {0.0, 0.5, 0.25, 0.75};
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    // Four picks in six give a fixed weight, the other two a random fraction in [0, 1).
    auto weight = [&]() {
        const int pick = int(rng() % 6);
        return pick < 4 ? fixed[pick] : fraction(rng);
    };
    // Lengths from 1 to 509, none but 8 a multiple of 8.
    for (int64_t n : {1, 3, 8, 17, 509}) {
        const size_t count = static_cast<size_t>(n);
        // One element more than count, so next = base + 1 stays inside the row when base is count
        // - 1.
        std::vector<int16_t> row(count + 1);
        for (int16_t& v : row)
            v = int16_t(rng() % 2 ? value(rng) : int(rng() % 9) - 4);
        std::vector<int64_t> base(count), next(count);
        std::vector<double> d(count), lerped(count);
        for (size_t i = 0; i < count; ++i) {
            base[i] = int64_t(rng() % count);
            // Three times in four next is base + 1; otherwise both ends are the same source voxel.
            next[i] = rng() % 4 ? base[i] + 1 : base[i];
            d[i] = weight();
        }
        kernels.lerpSourceRow(row.data(), base.data(), next.data(), d.data(), n, lerped.data());
        for (size_t i = 0; i < count; ++i) {
            const double v0 = row[size_t(base[i])], v1 = row[size_t(next[i])];
            // Exact comparison of doubles: the kernel must compute v0 + (v1 - v0) * d in this
            // order, not just a close value.
            ASSERT_EQ(lerped[i], v0 + (v1 - v0) * d[i]) << "n " << n << ", i " << i;
        }

        std::vector<double> x[4];
        for (std::vector<double>& r : x) {
            r.resize(count);
            for (double& v : r)
                v = rng() % 2 ? double(value(rng)) : double(int(rng() % 9) - 4) + weight();
        }
        for (int trial = 0; trial < 4; ++trial) {
            const double dy = weight(), dz = weight();
            std::vector<int16_t> out(count);
            kernels.combineRows(x[0].data(), x[1].data(), x[2].data(), x[3].data(), dy, dz, n,
                                out.data());
            for (size_t i = 0; i < count; ++i) {
                const double xy0 = x[0][i] + (x[1][i] - x[0][i]) * dy;
                const double xy1 = x[2][i] + (x[3][i] - x[2][i]) * dy;
                // The plain result interpolates along y for both z rows, then along z, then rounds
                // half away from zero with std::round, e.g. 2.5 to 3 and -2.5 to -3.
                ASSERT_EQ(out[i], int16_t(std::round(xy0 + (xy1 - xy0) * dz)))
                    << "n " << n << ", i " << i << ", dy " << dy << ", dz " << dz;
            }
        }
    }
}

INSTANTIATE_FOR_EVERY_CPU_TARGET(ResampleRows);

}  // namespace
