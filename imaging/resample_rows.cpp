// The table resampling's row loops, compiled once per instruction-set level: element by element,
// so the compiler can vectorise them without changing any operation or its order.
#include "imaging/resample_rows.h"

#include "platform/kernel_target.h"

namespace LANDMARK_KERNEL_NS {

// Each base[i] and next[i] is an offset from `row`, and out[i] lines up with d[i]; callers shift
// all four pointers by the same start index so that only the inside run is written.
void lerpSourceRow(const int16_t* row, const int64_t* base, const int64_t* next, const double* d,
                   int64_t count, double* out) {
    for (int64_t i = 0; i < count; ++i) {
        const double v0 = double(row[base[i]]), v1 = double(row[next[i]]);
        // This is the same operation order as the per-voxel loop's x step, so each double matches
        // it bit for bit.
        out[i] = v0 + (v1 - v0) * d[i];
    }
}

void combineRows(const double* x00, const double* x10, const double* x01, const double* x11,
                 double dy, double dz, int64_t count, int16_t* out) {
    for (int64_t i = 0; i < count; ++i) {
        const double xy0 = x00[i] + (x10[i] - x00[i]) * dy;
        const double xy1 = x01[i] + (x11[i] - x01[i]) * dy;
        // This is y then z, in the per-voxel loop's order.
        const double v = xy0 + (xy1 - xy0) * dz;
        // Half away from zero: v - trunc(v) is exact, and |v| < 2^15 fits int32.
        int32_t t = int32_t(v);
        const double fraction = v - double(t);
        // The truncation is nudged one step outward on a half or more, for example -2.5 truncates
        // to -2 with fraction -0.5, giving -3, while 2.4 stays 2.
        t += (fraction >= 0.5) - (fraction <= -0.5);
        out[i] = int16_t(t);
    }
}

}  // namespace LANDMARK_KERNEL_NS

#if LANDMARK_KERNEL_DISPATCH
LANDMARK_KERNEL_DECLARE(void lerpSourceRow(const int16_t* row, const int64_t* base,
                                           const int64_t* next, const double* d, int64_t count,
                                           double* out))
LANDMARK_KERNEL_DECLARE(void combineRows(const double* x00, const double* x10, const double* x01,
                                         const double* x11, double dy, double dz, int64_t count,
                                         int16_t* out))

ResampleRowKernels resampleRowKernelsFor(platform::CpuTarget target) {
    using Lerp = decltype(ResampleRowKernels::lerpSourceRow);
    using Combine = decltype(ResampleRowKernels::combineRows);
    static const Lerp lerps[platform::kCpuTargetCount] = LANDMARK_KERNEL_TABLE(lerpSourceRow);
    static const Combine combines[platform::kCpuTargetCount] = LANDMARK_KERNEL_TABLE(combineRows);
    const int t = static_cast<int>(target);
    // A level that was not compiled has a null entry, so the baseline in slot 0 serves instead.
    if (!lerps[t]) return {lerps[0], combines[0]};
    return {lerps[t], combines[t]};
}

ResampleRowKernels resampleRowKernels() {
    // The level is looked up on every call, not cached here.
    return resampleRowKernelsFor(platform::activeCpuTarget());
}
#endif
