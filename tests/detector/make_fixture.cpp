// Writes a small detector working directory: a CT volume whose intensity grows
// with the distance from a known point, and two trees whose probe pairs tell on
// which side of that point a position lies along each axis and whose leaves
// point the walkers back towards it.
//
// Usage: detector_fixture DIR [dimX dimY dimZ]   (default 64 64 48)
// Prints the point the walkers should settle around.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/detector/tree_bytes.h"

namespace {

// Direction of travel of one leaf: sign +1 towards higher coordinates on
// axes where the position lies below the point, -1 otherwise.
struct Side {
    int sx, sy, sz;
};

// Tree 0: each step moves along one axis, chosen by the counts.
void axisLeaf(TreeBytes& t, Side s) {
    t.leaf({{double(s.sx), 0, 0, 3}, {0, double(s.sy), 0, 3}, {0, 0, double(s.sz), 2}});
}

// Tree 1: steps move diagonally, now and then along z only; one entry that
// can never be drawn (count 0) points away.
void diagonalLeaf(TreeBytes& t, Side s) {
    const double d = 1.0 / std::sqrt(3.0);
    t.leaf({{s.sx * d, s.sy * d, s.sz * d, 5},
            {-s.sx * 1.0, -s.sy * 1.0, 0, 0},
            {0, 0, s.sz * 0.6, 1}});
}

// Probe pairs two voxels ahead and behind along one axis: the feature is
// negative below the point (intensity falls towards it) and not negative above.
void axisSplit(TreeBytes& t, int axis) {
    const int32_t a[3] = {axis == 0 ? 2 : 0, axis == 1 ? 2 : 0, axis == 2 ? 2 : 0};
    t.split(a[0], a[1], a[2], -a[0], -a[1], -a[2], 0.0f);
}

TreeBytes makeTree(void (*leaf)(TreeBytes&, Side)) {
    TreeBytes t;
    axisSplit(t, 0);
    for (int sx : {+1, -1}) {
        axisSplit(t, 1);
        for (int sy : {+1, -1}) {
            axisSplit(t, 2);
            for (int sz : {+1, -1})
                leaf(t, {sx, sy, sz});
        }
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: %s DIR [dimX dimY dimZ]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int32_t dims[3] = {64, 64, 48};
    if (argc == 5) {
        for (int i = 0; i < 3; ++i)
            dims[i] = std::atoi(argv[2 + i]);
    }
    const int32_t dimX = dims[0], dimY = dims[1], dimZ = dims[2];
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0) {
        std::fprintf(stderr, "dimensions must be positive\n");
        return 2;
    }
    const int32_t px = dimX * 7 / 16, py = dimY * 9 / 16, pz = dimZ / 2;

    std::vector<int16_t> raw(static_cast<size_t>(dimX) * dimY * dimZ);
    size_t i = 0;
    for (int32_t z = 0; z < dimZ; ++z)
        for (int32_t y = 0; y < dimY; ++y)
            for (int32_t x = 0; x < dimX; ++x)
                raw[i++] = static_cast<int16_t>(
                    -1000 + 3 * (std::abs(x - px) + std::abs(y - py) + std::abs(z - pz)));

    bool ok = writeBytes(dir + "/ct_001_size.bin", dims, sizeof dims) &&
              writeBytes(dir + "/ct_001.bin", raw.data(), raw.size() * sizeof raw[0]) &&
              writeTreeFiles(dir, "h00", makeTree(axisLeaf)) &&
              writeTreeFiles(dir, "h01", makeTree(diagonalLeaf));
    if (!ok) {
        std::fprintf(stderr, "cannot write the fixture into %s\n", dir.c_str());
        return 1;
    }
    std::printf("%d %d %d\n", px, py, pz);
    return 0;
}
