#include "imaging/resample_tables.h"

#include <algorithm>
#include <vector>

#include "imaging/resample_rows.h"

namespace {

// Scan rows interpolated along x at the grid row's positions, kept while neighbouring grid
// rows need them again (each is needed by up to four grid rows of a slice).
constexpr int kCachedRows = 8;

}  // namespace

struct RowTables {
    explicit RowTables(int64_t n)
        : alpha(size_t(n)),
          inside(size_t(n)),
          base(size_t(n)),
          next(size_t(n)),
          d(size_t(n)),
          kernels(resampleRowKernels()) {
        for (int64_t i = 0; i < n; ++i)
            alpha[size_t(i)] = double(i) / double(n);
        for (std::vector<double>& row : cached)
            row.resize(size_t(n));
    }
    std::vector<double> alpha;  // i / dimX, as the row mapping takes it
    // The geometry the tables hold: the axis the row runs along, its start and step.
    int axis = -1;
    double start = 0.0, delta = 0.0;
    std::vector<uint8_t> inside;      // the voxel's index along that axis is in [-0.5, size - 0.5)
    std::vector<int64_t> base, next;  // buffer offsets of the two neighbours along that axis
    std::vector<double> d;            // the weight of next
    // Along the scan's x axis the inside voxels form one run [from, to), when contiguous.
    bool contiguous = false;
    int64_t from = 0, to = 0;

    ResampleRowKernels kernels;
    // Cached x-interpolated scan rows for the current tables, by the row's buffer offset.
    std::vector<double> cached[kCachedRows];
    int64_t cachedOffset[kCachedRows] = {};
    uint64_t cachedUse[kCachedRows] = {};  // 0: empty
    uint64_t uses = 0;
};

RowTables* newRowTables(int64_t dimX) {
    return new RowTables(dimX);
}

void deleteRowTables(RowTables* tables) {
    delete tables;
}

namespace {

// The neighbours and weight along one axis of a continuous index inside the scan, as ITK's
// linear interpolator takes them: where it drops the axis (distance not positive, or the next
// voxel past the end) the voxel itself is the next one with weight 0, which gives the same
// double (a + (b - a) * 0 is a).
inline void neighbours(const ScanVoxels& s, int a, double c, int64_t& base, int64_t& next,
                       double& d) {
    int64_t f = int64_t(c);  // floor, without a call into libm
    if (double(f) > c) --f;
    base = std::max(f, s.first[a]);
    d = c - double(base);
    next = base + 1 > s.last[a] ? base : base + 1;
    if (!(d > 0.0)) {
        d = 0.0;
        next = base;
    }
    base = (base - s.first[a]) * s.stride[a];
    next = (next - s.first[a]) * s.stride[a];
}

inline bool insideAxis(const ScanVoxels& s, int a, double c) {
    return c >= double(s.first[a] - 0.5) && c < double(s.last[a] + 0.5);
}

void fillTables(const ScanVoxels& s, int axis, double start, double delta, RowTables& t) {
    t.axis = axis;
    t.start = start;
    t.delta = delta;
    int64_t from = -1, to = -1, runs = 0;
    for (size_t i = 0; i < t.alpha.size(); ++i) {
        const double c = start + t.alpha[i] * delta;
        t.inside[i] = insideAxis(s, axis, c);
        if (t.inside[i]) {
            neighbours(s, axis, c, t.base[i], t.next[i], t.d[i]);
            if (to != int64_t(i)) {
                ++runs;
                from = int64_t(i);
            }
            to = int64_t(i) + 1;
        }
    }
    t.contiguous = runs <= 1;
    t.from = runs == 0 ? 0 : from;
    t.to = runs == 0 ? 0 : to;
    for (uint64_t& use : t.cachedUse)
        use = 0;
}

// The scan row at buffer offset `offset`, interpolated along x over the inside run.
const double* sourceRow(const ScanVoxels& s, RowTables& t, int64_t offset) {
    int slot = 0;
    for (int n = 0; n < kCachedRows; ++n) {
        if (t.cachedUse[n] != 0 && t.cachedOffset[n] == offset) {
            t.cachedUse[n] = ++t.uses;
            return t.cached[n].data();
        }
        if (t.cachedUse[n] < t.cachedUse[slot]) slot = n;
    }
    double* row = t.cached[slot].data();
    t.kernels.lerpSourceRow(s.voxels + offset, t.base.data() + t.from, t.next.data() + t.from,
                            t.d.data() + t.from, t.to - t.from, row + t.from);
    t.cachedOffset[slot] = offset;
    t.cachedUse[slot] = ++t.uses;
    return row;
}

// A row along the scan's x axis with a contiguous inside run: x-interpolated scan rows
// combined along y, then z, in the per-voxel loop's order of operations.
void interpolateAlongX(const ScanVoxels& s, RowTables& t, const int64_t base[3],
                       const int64_t next[3], const double d[3], int16_t* out) {
    const int64_t n = int64_t(t.alpha.size());
    std::fill(out, out + t.from, int16_t{-1000});
    std::fill(out + t.to, out + n, int16_t{-1000});
    if (t.from == t.to) return;
    const double* x00 = sourceRow(s, t, base[1] + base[2]);
    const double* x10 = sourceRow(s, t, next[1] + base[2]);
    const double* x01 = sourceRow(s, t, base[1] + next[2]);
    const double* x11 = sourceRow(s, t, next[1] + next[2]);
    t.kernels.combineRows(x00 + t.from, x10 + t.from, x01 + t.from, x11 + t.from, d[1], d[2],
                          t.to - t.from, out + t.from);
}

// The row with axis P taken from the tables and the other two fixed: the per-voxel loop's
// arithmetic term for term.
template <int P>
void interpolate(const ScanVoxels& s, const RowTables& t, const int64_t fixedBase[3],
                 const int64_t fixedNext[3], const double fixedD[3], int16_t* out) {
    const int16_t* voxels = s.voxels;
    const size_t n = t.alpha.size();
    for (size_t i = 0; i < n; ++i) {
        if (!t.inside[i]) {
            out[i] = -1000;
            continue;
        }
        int64_t base[3] = {fixedBase[0], fixedBase[1], fixedBase[2]};
        int64_t next[3] = {fixedNext[0], fixedNext[1], fixedNext[2]};
        double d[3] = {fixedD[0], fixedD[1], fixedD[2]};
        base[P] = t.base[i];
        next[P] = t.next[i];
        d[P] = t.d[i];
        const auto v = [&](int64_t x, int64_t y, int64_t z) { return double(voxels[x + y + z]); };
        const double v000 = v(base[0], base[1], base[2]), v100 = v(next[0], base[1], base[2]);
        const double v010 = v(base[0], next[1], base[2]), v110 = v(next[0], next[1], base[2]);
        const double v001 = v(base[0], base[1], next[2]), v101 = v(next[0], base[1], next[2]);
        const double v011 = v(base[0], next[1], next[2]), v111 = v(next[0], next[1], next[2]);
        const double x00 = v000 + (v100 - v000) * d[0];
        const double x10 = v010 + (v110 - v010) * d[0];
        const double x01 = v001 + (v101 - v001) * d[0];
        const double x11 = v011 + (v111 - v011) * d[0];
        const double xy0 = x00 + (x10 - x00) * d[1];
        const double xy1 = x01 + (x11 - x01) * d[1];
        out[i] = int16_t(roundHalfAway(xy0 + (xy1 - xy0) * d[2]));
    }
}

}  // namespace

bool interpolateRowByTables(const ScanVoxels& s, const RowSpan& span, RowTables& t, int16_t* out) {
    int axis = -1;
    for (int a = 0; a < 3; ++a) {
        if (span.delta[a] == 0.0) continue;
        if (axis >= 0) return false;  // oblique to the scan
        axis = a;
    }
    if (axis < 0) return false;
    const size_t n = t.alpha.size();
    // Along the other axes the index is start + alpha * 0, which is start.
    int64_t base[3] = {0, 0, 0}, next[3] = {0, 0, 0};
    double d[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 3; ++a) {
        if (a == axis) continue;
        if (!insideAxis(s, a, span.start[a])) {
            std::fill(out, out + n, int16_t{-1000});
            return true;
        }
        neighbours(s, a, span.start[a], base[a], next[a], d[a]);
    }
    if (t.axis != axis || !(t.start == span.start[axis]) || !(t.delta == span.delta[axis]))
        fillTables(s, axis, span.start[axis], span.delta[axis], t);
    if (axis == 0 && t.contiguous) {
        interpolateAlongX(s, t, base, next, d, out);
        return true;
    }
    if (axis == 0) interpolate<0>(s, t, base, next, d, out);
    if (axis == 1) interpolate<1>(s, t, base, next, d, out);
    if (axis == 2) interpolate<2>(s, t, base, next, d, out);
    return true;
}
