// The denoising filter streamed through the volume a few slices at a time and
// spread over threads, giving the same bytes as the plain sweeps of
// denoise_reference.cpp.
//
// Why the bits are the same:
// - Box mean: the working image starts as whole numbers 0..255, so every
//   partial sum of a voxel's chain of up to 27 float additions is a whole number
//   below 2^24, exact in float: the chain equals the integer sum in any order.
//   That sum is formed separably in integers and divided by the same count in
//   the same float division. Positions outside the volume add 0.
// - Second differences and smoothing: each voxel's value is the plain
//   expression with its terms in the plain order; the loops run across x, so a
//   vector holds several voxels, each lane its own chain. A neighbour that is not
//   taken in adds +0.0f instead of nothing, which leaves the sum unchanged: sums
//   start at a value of W, never -0, and only add values that are not negative.
// - No sweep reads a value that the same sweep writes, so voxels can be computed
//   in any order and by any thread. Each thread owns a slab of slices and works
//   through it in bands of rows small enough to stay in its cache, computing
//   the few neighbouring lines each band needs around it itself.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "detector/denoise.h"
#include "detector/parallel.h"
#include "detector/volume.h"
#include "platform/kernel_target.h"

namespace LANDMARK_KERNEL_NS {
namespace {

template <typename T>
using Buffer = std::vector<T, KernelAllocator<T>>;

// Each stage of a voxel reads the 3 x 3 x 3 block around it from the stage
// before: box sums of the input, box mean, second differences, first smoothing
// pass, second smoothing pass (the output). So a band of output lines needs
// kReach more lines of input on each side, one fewer for each later stage.
// Along z each stage keeps its slices in a ring just large enough for the
// slices still to be read.
constexpr int32_t kReach = 4;
constexpr int kBoxSlots = 3;
constexpr int kMeanSlots = 4;
constexpr int kDiffSlots = 4;
constexpr int kPassSlots = 3;
constexpr int32_t kMinSlicesPerThread = 8;

int32_t windowCount(int32_t i, int32_t size) {
    return 1 + (i > 0 ? 1 : 0) + (i + 1 < size ? 1 : 0);
}

struct Geometry {
    int32_t dimX, dimY, dimZ;
    size_t plane;            // voxels per slice
    int32_t bandRows;        // output rows per band
    size_t tile;             // voxels of one stage's lines of one slice of a band
    Buffer<int32_t> countX;  // positions of a 3-wide window inside, along x
    Buffer<uint16_t> zeros;  // box sums of a slice outside the volume
};

// Output rows [y0, y1) of a slab; its stage lines are stored for the rows
// from y0 - kReach on.
struct Band {
    int32_t y0, y1;

    size_t offset(int32_t y, int32_t dimX) const {
        return static_cast<size_t>(y - (y0 - kReach)) * static_cast<size_t>(dimX);
    }
    // The rows a stage reaching `reach` rows beyond the band computes.
    int32_t first(int32_t reach) const { return std::max(0, y0 - reach); }
    int32_t end(int32_t reach, int32_t dimY) const { return std::min(dimY, y1 + reach); }
};

template <typename T>
struct TileRing {
    Buffer<T> data;
    size_t tile = 0;
    int slots = 0;

    void allocate(size_t tileSize, int slotCount, int32_t dimZ) {
        tile = tileSize;
        slots = std::min<int32_t>(slotCount, dimZ);
        data.assign(tile * static_cast<size_t>(slots), T());
    }
    T* at(int32_t z) { return data.data() + static_cast<size_t>(z % slots) * tile; }
};

// One thread's share: the output slices [z0, z1).
struct Slab {
    int32_t z0 = 0, z1 = 0;
    // Input slices [haloLo, z0) and [z1, haloHi), which other threads
    // overwrite: copied before any thread starts.
    int32_t haloLo = 0, haloHi = 0;
    Buffer<uint8_t> halo;
    // The kReach input rows above a band, saved by the band before it before
    // it overwrote them, for every slice of the slab.
    Buffer<uint8_t> carryIn, carryOut;
    Buffer<uint16_t> rowSums;
    TileRing<uint16_t> box;
    TileRing<float> mean, dx, dy, dz, pass;

    const uint8_t* inputRow(const Geometry& g, const Band& b, const uint8_t* voxels, int32_t z,
                            int32_t y) const {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(g.dimX);
        if (z < z0 || z >= z1) {
            const int32_t slot = z < z0 ? z - haloLo : (z0 - haloLo) + (z - z1);
            return halo.data() + static_cast<size_t>(slot) * g.plane + row;
        }
        if (y < b.y0) return carryIn.data() + carryOffset(g, z, y - (b.y0 - kReach));
        return voxels + static_cast<size_t>(z) * g.plane + row;
    }
    size_t carryOffset(const Geometry& g, int32_t z, int32_t line) const {
        return (static_cast<size_t>(z - z0) * kReach + static_cast<size_t>(line)) *
               static_cast<size_t>(g.dimX);
    }
};

// Sums of the 3 x 3 windows within input slice z over the band's box rows,
// positions outside adding 0. Whole numbers: the order does not matter.
void boxSums(const Geometry& g, const Band& b, const Slab& s, const uint8_t* voxels, int32_t z,
             uint16_t* rowSums, uint16_t* out) {
    const int32_t X = g.dimX, Y = g.dimY;
    for (int32_t y = b.first(kReach); y < b.end(kReach, Y); ++y) {
        const uint8_t* __restrict r = s.inputRow(g, b, voxels, z, y);
        uint16_t* __restrict o = rowSums + b.offset(y, X);
        for (int32_t x = 0; x < X; ++x)
            o[x] = r[x];
        for (int32_t x = 1; x < X; ++x)
            o[x] = static_cast<uint16_t>(o[x] + r[x - 1]);
        for (int32_t x = 0; x + 1 < X; ++x)
            o[x] = static_cast<uint16_t>(o[x] + r[x + 1]);
    }
    for (int32_t y = b.first(kReach - 1); y < b.end(kReach - 1, Y); ++y) {
        const uint16_t* __restrict c = rowSums + b.offset(y, X);
        uint16_t* __restrict o = out + b.offset(y, X);
        for (int32_t x = 0; x < X; ++x)
            o[x] = c[x];
        if (y > 0)
            for (int32_t x = 0; x < X; ++x)
                o[x] = static_cast<uint16_t>(o[x] + c[x - X]);
        if (y + 1 < Y)
            for (int32_t x = 0; x < X; ++x)
                o[x] = static_cast<uint16_t>(o[x] + c[x + X]);
    }
}

// Box mean of slice z from the box sums of slices z - 1, z, z + 1.
void boxMean(const Geometry& g, const Band& b, int32_t z, const uint16_t* below,
             const uint16_t* mid, const uint16_t* above, float* out) {
    const int32_t X = g.dimX, Y = g.dimY;
    const int32_t countZ = windowCount(z, g.dimZ);
    const int32_t* __restrict countX = g.countX.data();
    for (int32_t y = b.first(kReach - 1); y < b.end(kReach - 1, Y); ++y) {
        const size_t row = b.offset(y, X);
        const uint16_t* __restrict lo = below + row;
        const uint16_t* __restrict m = mid + row;
        const uint16_t* __restrict hi = above + row;
        float* __restrict o = out + row;
        const int32_t countYZ = windowCount(y, Y) * countZ;
        for (int32_t x = 0; x < X; ++x) {
            const int32_t sum = lo[x] + m[x] + hi[x];
            o[x] = static_cast<float>(sum) / static_cast<float>(countX[x] * countYZ);
        }
    }
}

// One second difference across rows or slices: prev and next are the
// neighbouring lines (valid memory even when missing), has* whether they exist.
void differenceAcross(const float* __restrict c, const float* __restrict prev, bool hasPrev,
                      const float* __restrict next, bool hasNext, int32_t n,
                      float* __restrict out) {
    for (int32_t x = 0; x < n; ++x) {
        const float forward = hasNext ? next[x] - c[x] : 0.0f;
        const float backward = hasPrev ? c[x] - prev[x] : 0.0f;
        out[x] = forward - backward;
    }
}

// Second differences along x within one row.
void differenceAlongRow(const float* __restrict c, int32_t n, float* __restrict out) {
    if (n == 1) {
        out[0] = 0.0f - 0.0f;
        return;
    }
    out[0] = (c[1] - c[0]) - 0.0f;
    for (int32_t x = 1; x + 1 < n; ++x)
        out[x] = (c[x + 1] - c[x]) - (c[x] - c[x - 1]);
    out[n - 1] = 0.0f - (c[n - 1] - c[n - 2]);
}

void secondDifferences(const Geometry& g, const Band& b, const float* below, const float* mid,
                       const float* above, float* dx, float* dy, float* dz) {
    const int32_t X = g.dimX, Y = g.dimY;
    for (int32_t y = b.first(kReach - 2); y < b.end(kReach - 2, Y); ++y) {
        const size_t row = b.offset(y, X);
        const float* c = mid + row;
        differenceAlongRow(c, X, dx + row);
        const bool hasPrevY = y > 0, hasNextY = y + 1 < Y;
        differenceAcross(c, hasPrevY ? c - X : c, hasPrevY, hasNextY ? c + X : c, hasNextY, X,
                         dy + row);
        differenceAcross(c, below ? below + row : c, below != nullptr, above ? above + row : c,
                         above != nullptr, X, dz + row);
    }
}

// The lines one smoothing pass reads for one row. Missing neighbours point at
// the row itself so that every read stays inside the buffers.
struct SmoothRows {
    const float *w, *wPrevY, *wPrevZ, *wNextY, *wNextZ;
    const float *dx, *dy, *dyPrev, *dyNext, *dz, *dzPrev, *dzNext;
    bool hasPrevY, hasPrevZ, hasNextY, hasNextZ;
};

inline void store(float t, float* out) {
    *out = t;
}
// The filter's result: the integer part of a value in 0..255.
inline void store(float t, uint8_t* out) {
    *out = static_cast<uint8_t>(static_cast<int>(t));
}

// Smoothing of the voxels [begin, end) of one row, one voxel at a time. Used
// for the row's ends, whose x neighbours may be missing, and for the voxels
// left over after the vectors.
template <typename Out>
void smoothVoxels(const SmoothRows& r, int32_t begin, int32_t end, int32_t dimX, Out* out) {
    for (int32_t x = begin; x < end; ++x) {
        const bool hasPrevX = x > 0, hasNextX = x + 1 < dimX;
        const int32_t xPrev = hasPrevX ? x - 1 : x;
        const int32_t xNext = hasNextX ? x + 1 : x;
        float s = r.w[x];
        int c = 1;
        auto add = [&](bool inside, float dq, float dp, float wq) {
            if (!inside || dq * dp < 0.0f) return;
            s = s + wq;
            c = c + 1;
        };
        add(hasPrevX, r.dx[xPrev], r.dx[x], r.w[xPrev]);
        add(r.hasPrevY, r.dyPrev[x], r.dy[x], r.wPrevY[x]);
        add(r.hasPrevZ, r.dzPrev[x], r.dz[x], r.wPrevZ[x]);
        add(hasNextX, r.dx[xNext], r.dx[x], r.w[xNext]);
        add(r.hasNextY, r.dyNext[x], r.dy[x], r.wNextY[x]);
        add(r.hasNextZ, r.dzNext[x], r.dz[x], r.wNextZ[x]);
        store(s / static_cast<float>(c), out + x);
    }
}

// Vectors of kLanes voxels along x: every lane computes one voxel's chain.
// As wide as the level's registers: wider vectors are split into several
// registers, and some of their operations then run lane by lane.
#if defined(__AVX512F__)
constexpr int32_t kLanes = 16;
#elif defined(__AVX__)
constexpr int32_t kLanes = 8;
#else
constexpr int32_t kLanes = 4;
#endif
typedef float Floats __attribute__((vector_size(kLanes * sizeof(float))));
typedef int32_t Ints __attribute__((vector_size(kLanes * sizeof(int32_t))));
typedef uint8_t Bytes __attribute__((vector_size(kLanes)));

inline Floats loadFloats(const float* p) {
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeVector(Floats t, float* out) {
    std::memcpy(out, &t, sizeof t);
}
// Conversion to int truncates toward zero, as the scalar store does.
inline void storeVector(Floats t, uint8_t* out) {
    const Bytes b = __builtin_convertvector(__builtin_convertvector(t, Ints), Bytes);
    std::memcpy(out, &b, sizeof b);
}

// Smoothing of the voxels [begin, begin + kLanes * k) of a row, none of them at
// the row's ends; returns where it stopped.
template <typename Out>
int32_t smoothVectors(const SmoothRows& r, int32_t begin, int32_t end, Out* out) {
    // All ones where a neighbour line exists, all zeros where it does not.
    const Ints prevY = Ints{} - static_cast<int32_t>(r.hasPrevY);
    const Ints prevZ = Ints{} - static_cast<int32_t>(r.hasPrevZ);
    const Ints nextY = Ints{} - static_cast<int32_t>(r.hasNextY);
    const Ints nextZ = Ints{} - static_cast<int32_t>(r.hasNextZ);
    const Floats zero = {};
    int32_t x = begin;
    for (; x + kLanes <= end; x += kLanes) {
        Floats s = loadFloats(r.w + x);
        Ints c = Ints{} + 1;
        const Floats dx = loadFloats(r.dx + x), dy = loadFloats(r.dy + x),
                     dz = loadFloats(r.dz + x);
        // take: all ones where the neighbour is taken in, which adds 1 to c.
        Ints take = ~(loadFloats(r.dx + x - 1) * dx < zero);
        s = s + (take ? loadFloats(r.w + x - 1) : zero);
        c -= take;
        take = prevY & ~(loadFloats(r.dyPrev + x) * dy < zero);
        s = s + (take ? loadFloats(r.wPrevY + x) : zero);
        c -= take;
        take = prevZ & ~(loadFloats(r.dzPrev + x) * dz < zero);
        s = s + (take ? loadFloats(r.wPrevZ + x) : zero);
        c -= take;
        take = ~(loadFloats(r.dx + x + 1) * dx < zero);
        s = s + (take ? loadFloats(r.w + x + 1) : zero);
        c -= take;
        take = nextY & ~(loadFloats(r.dyNext + x) * dy < zero);
        s = s + (take ? loadFloats(r.wNextY + x) : zero);
        c -= take;
        take = nextZ & ~(loadFloats(r.dzNext + x) * dz < zero);
        s = s + (take ? loadFloats(r.wNextZ + x) : zero);
        c -= take;
        storeVector(s / __builtin_convertvector(c, Floats), out + x);
    }
    return x;
}

// One smoothing pass over the rows of slice z that a stage reaching `reach`
// rows beyond the band computes. below and above (and their second differences
// dzBelow, dzAbove) are null at the volume's ends. Output row y goes to
// out + (y - outFirstRow) * dimX.
template <typename Out>
void smooth(const Geometry& g, const Band& b, int32_t reach, const float* below, const float* mid,
            const float* above, const float* dx, const float* dy, const float* dzBelow,
            const float* dz, const float* dzAbove, Out* out, int32_t outFirstRow) {
    const int32_t X = g.dimX, Y = g.dimY;
    for (int32_t y = b.first(reach); y < b.end(reach, Y); ++y) {
        const size_t row = b.offset(y, X);
        SmoothRows r;
        r.w = mid + row;
        r.dx = dx + row;
        r.dy = dy + row;
        r.dz = dz + row;
        r.hasPrevY = y > 0;
        r.hasNextY = y + 1 < Y;
        r.wPrevY = r.hasPrevY ? r.w - X : r.w;
        r.wNextY = r.hasNextY ? r.w + X : r.w;
        r.dyPrev = r.hasPrevY ? r.dy - X : r.dy;
        r.dyNext = r.hasNextY ? r.dy + X : r.dy;
        r.hasPrevZ = below != nullptr;
        r.hasNextZ = above != nullptr;
        r.wPrevZ = r.hasPrevZ ? below + row : r.w;
        r.wNextZ = r.hasNextZ ? above + row : r.w;
        r.dzPrev = r.hasPrevZ ? dzBelow + row : r.dz;
        r.dzNext = r.hasNextZ ? dzAbove + row : r.dz;
        Out* o = out + static_cast<size_t>(y - outFirstRow) * static_cast<size_t>(X);
        smoothVoxels(r, 0, 1, X, o);
        if (X - 2 >= kLanes) {
            // The last vector may overlap the one before; it writes the same values.
            const int32_t done = smoothVectors(r, 1, X - 1, o);
            if (done < X - 1) smoothVectors(r, X - 1 - kLanes, X - 1, o);
        } else {
            smoothVoxels(r, 1, X - 1, X, o);
        }
        if (X > 1) smoothVoxels(r, X - 1, X, X, o);
    }
}

// Computes one band of the slab's output slices, each stage over the slices
// and rows the next needs.
void runBand(const Geometry& g, const Band& b, Slab& s, uint8_t* voxels) {
    const int32_t X = g.dimX, Y = g.dimY, Z = g.dimZ;
    const int32_t bandFirst = b.y0 - kReach;
    // Whether stage slice z is needed: within `reach` slices of the slab and inside.
    auto needed = [&](int32_t z, int32_t reach) {
        return z >= std::max(0, s.z0 - reach) && z < std::min(Z, s.z1 + reach);
    };
    for (int32_t k = s.z0 - kReach; k < s.z1 + kReach; ++k) {
        if (needed(k, kReach)) boxSums(g, b, s, voxels, k, s.rowSums.data(), s.box.at(k));

        const int32_t m = k - 1;
        if (needed(m, kReach - 1))
            boxMean(g, b, m, m > 0 ? s.box.at(m - 1) : g.zeros.data(), s.box.at(m),
                    m + 1 < Z ? s.box.at(m + 1) : g.zeros.data(), s.mean.at(m));

        const int32_t d = k - 2;
        if (needed(d, kReach - 2))
            secondDifferences(g, b, d > 0 ? s.mean.at(d - 1) : nullptr, s.mean.at(d),
                              d + 1 < Z ? s.mean.at(d + 1) : nullptr, s.dx.at(d), s.dy.at(d),
                              s.dz.at(d));

        const int32_t p = k - 3;
        if (needed(p, kReach - 3)) {
            const bool lo = p > 0, hi = p + 1 < Z;
            smooth(g, b, kReach - 3, lo ? s.mean.at(p - 1) : nullptr, s.mean.at(p),
                   hi ? s.mean.at(p + 1) : nullptr, s.dx.at(p), s.dy.at(p),
                   lo ? s.dz.at(p - 1) : nullptr, s.dz.at(p), hi ? s.dz.at(p + 1) : nullptr,
                   s.pass.at(p), bandFirst);
        }

        const int32_t q = k - 4;
        if (needed(q, 0)) {
            uint8_t* slice = voxels + static_cast<size_t>(q) * g.plane;
            // The next band reads the input rows just above it: keep them.
            if (b.y1 < Y)
                for (int32_t y = std::max(b.y0, b.y1 - kReach); y < b.y1; ++y)
                    std::memcpy(s.carryOut.data() + s.carryOffset(g, q, y - (b.y1 - kReach)),
                                slice + static_cast<size_t>(y) * X, static_cast<size_t>(X));
            const bool lo = q > 0, hi = q + 1 < Z;
            smooth(g, b, 0, lo ? s.pass.at(q - 1) : nullptr, s.pass.at(q),
                   hi ? s.pass.at(q + 1) : nullptr, s.dx.at(q), s.dy.at(q),
                   lo ? s.dz.at(q - 1) : nullptr, s.dz.at(q), hi ? s.dz.at(q + 1) : nullptr, slice,
                   0);
        }
    }
}

void runSlab(const Geometry& g, Slab& s, uint8_t* voxels) {
    for (int32_t y0 = 0; y0 < g.dimY; y0 += g.bandRows) {
        runBand(g, Band{y0, std::min(g.dimY, y0 + g.bandRows)}, s, voxels);
        std::swap(s.carryIn, s.carryOut);
    }
}

}  // namespace

void denoiseVoxelsFast(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                       DenoiseProgress progress, int threads, int32_t bandRows) {
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0) return;
    static_assert(kDenoiseIterations == 1 && kSmoothingPasses == 2,
                  "the streamed filter runs one iteration of two smoothing passes");
    if (progress != nullptr) progress(1, kDenoiseIterations);

    Geometry g;
    g.dimX = dimX;
    g.dimY = dimY;
    g.dimZ = dimZ;
    g.plane = static_cast<size_t>(dimX) * static_cast<size_t>(dimY);
    // A band must hold the kReach rows the next band reads above itself.
    g.bandRows = std::min(dimY, std::max(kReach, bandRows));
    g.tile = static_cast<size_t>(g.bandRows + 2 * kReach) * static_cast<size_t>(dimX);
    g.countX.resize(static_cast<size_t>(dimX));
    for (int32_t x = 0; x < dimX; ++x)
        g.countX[static_cast<size_t>(x)] = windowCount(x, dimX);
    g.zeros.assign(g.tile, 0);

    const int slabCount = threads > 0
                              ? std::min(threads, dimZ)
                              : std::max(1, std::min(workerCount(0), dimZ / kMinSlicesPerThread));
    // Every buffer is allocated here, before any thread starts, so that an
    // allocation failure reaches the caller.
    Buffer<Slab> slabs(static_cast<size_t>(slabCount));
    for (int k = 0; k < slabCount; ++k) {
        Slab& s = slabs[static_cast<size_t>(k)];
        s.z0 = static_cast<int32_t>(partStart(dimZ, slabCount, k));
        s.z1 = static_cast<int32_t>(partStart(dimZ, slabCount, k + 1));
        s.haloLo = std::max(0, s.z0 - kReach);
        s.haloHi = std::min(dimZ, s.z1 + kReach);
        const size_t before = static_cast<size_t>(s.z0 - s.haloLo) * g.plane;
        const size_t after = static_cast<size_t>(s.haloHi - s.z1) * g.plane;
        s.halo.resize(before + after);
        if (before > 0)
            std::memcpy(s.halo.data(), voxels + static_cast<size_t>(s.haloLo) * g.plane, before);
        if (after > 0)
            std::memcpy(s.halo.data() + before, voxels + static_cast<size_t>(s.z1) * g.plane,
                        after);
        const size_t carry = static_cast<size_t>(s.z1 - s.z0) * kReach * dimX;
        s.carryIn.resize(carry);
        s.carryOut.resize(carry);
        s.rowSums.resize(g.tile);
        s.box.allocate(g.tile, kBoxSlots, dimZ);
        s.mean.allocate(g.tile, kMeanSlots, dimZ);
        s.dx.allocate(g.tile, kDiffSlots, dimZ);
        s.dy.allocate(g.tile, kDiffSlots, dimZ);
        s.dz.allocate(g.tile, kDiffSlots, dimZ);
        s.pass.allocate(g.tile, kPassSlots, dimZ);
    }
    runParts(slabCount, [&](int k) { runSlab(g, slabs[static_cast<size_t>(k)], voxels); });
}

}  // namespace LANDMARK_KERNEL_NS

#if LANDMARK_KERNEL_DISPATCH
LANDMARK_KERNEL_DECLARE(void denoiseVoxelsFast(int32_t dimX, int32_t dimY, int32_t dimZ,
                                               uint8_t* voxels, DenoiseProgress progress,
                                               int threads, int32_t bandRows))

DenoiseFastKernel denoiseVoxelsFastFor(platform::CpuTarget target) {
    static const DenoiseFastKernel table[platform::kCpuTargetCount] =
        LANDMARK_KERNEL_TABLE(denoiseVoxelsFast);
    return table[static_cast<int>(target)];
}

void denoiseVoxelsFast(int32_t dimX, int32_t dimY, int32_t dimZ, uint8_t* voxels,
                       DenoiseProgress progress, int threads, int32_t bandRows) {
    denoiseVoxelsFastFor(platform::activeCpuTarget())(dimX, dimY, dimZ, voxels, progress, threads,
                                                      bandRows);
}
#endif
