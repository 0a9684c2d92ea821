// Times inflating one .nii.gz (or any gzip file) whole, with every integrity check, through
// libdeflate and through zlib's streaming inflater, and checks that both give the same bytes.
// Usage: inflate_bench FILE.gz [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/gzip_inflate.h"

namespace {

// The inflated size from the last member's length field (exact for a file of one member below
// 4 GiB; the inflaters check it).
size_t inflatedSize(const MappedFile& file) {
    uint32_t isize = 0;
    std::memcpy(&isize, file.data() + file.size() - 4, 4);
    return isize;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inflate_bench FILE.gz [REPEATS]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    MappedFile file;
    const std::string fault = file.open(argv[1]);
    if (!fault.empty() || file.size() < 18) {
        std::fprintf(stderr, "%s: cannot be read (%s)\n", argv[1], fault.c_str());
        return 1;
    }
    const size_t size = inflatedSize(file);
    std::vector<uint8_t> fast(size), plain(size);
    double best[2] = {1e30, 1e30};
    for (int r = 0; r < repeats; ++r)
        for (int which = 0; which < 2; ++which) {
            const auto start = std::chrono::steady_clock::now();
            const GzipInflate result =
                which == 0 ? inflateGzip(file.data(), file.size(), fast.data(), size)
                           : inflateGzipPlain(file.data(), file.size(), plain.data(), size);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!result.fault.empty()) {
                std::fprintf(stderr, "%s: %s\n", argv[1], result.fault.c_str());
                return 1;
            }
            best[which] = std::min(best[which], s);
        }
    if (fast != plain) {
        std::fprintf(stderr, "libdeflate and zlib gave different bytes\n");
        return 1;
    }
    std::printf(
        "inflate %s: %zu -> %zu bytes, best of %d: libdeflate %.3f s, zlib %.3f s (%.2fx)\n",
        argv[1], file.size(), size, repeats, best[0], best[1], best[1] / best[0]);
    return 0;
}
