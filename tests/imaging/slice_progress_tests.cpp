// A compressed NIfTI file inflated in steps, its values converted as they land and told slice by
// slice to another thread: the same bytes and faults as inflating whole, the same scan as the
// file read at once, and a read that fails midway wakes whoever waits for its slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include <zlib.h>

#include "imaging/gzip_inflate.h"
#include "imaging/scan_reader.h"
#include "imaging/slice_progress.h"
#include "imaging/stored_values.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace {

std::string gzipMember(const std::string& data, int level = 1) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Partly compressible bytes, with runs that deflate refers back to from far.
std::string someBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i % 5 == 0 ? random() : (i / 301) ^ (i % 29000 < 40 ? 7 : 0));
    return s;
}

const uint8_t* bytesOf(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The stepped inflater lands the same bytes as the whole one and reports the same faults; what
// it says has landed only grows and never passes the buffer.
TEST(GzipInflateInStepsTest, AgreesWithTheWholeInflaterStepByStep) {
    const std::string a = someBytes(3000000, 1), b = someBytes(70000, 2);
    const std::string one = gzipMember(a), two = gzipMember(a) + gzipMember(b, 6);
    std::string badCrc = one;
    badCrc[badCrc.size() - 6] ^= 0x40;
    std::string corrupt = one;
    corrupt[corrupt.size() / 2] ^= 0x5a;
    struct Case {
        const char* name;
        std::string in;
        size_t outSize;
    };
    const std::vector<Case> cases = {
        {"one member", one, a.size()},
        {"two members", two, a.size() + b.size()},
        {"zero padding after the stream", one + std::string(100, '\0'), a.size()},
        {"more than the buffer holds", two, a.size()},
        {"fewer bytes than the buffer", one, a.size() + 10},
        {"cut in the data", one.substr(0, one.size() / 2), a.size()},
        {"cut in the trailer", one.substr(0, one.size() - 3), a.size()},
        {"second member cut", two.substr(0, two.size() - 40), a.size() + b.size()},
        {"wrong CRC", badCrc, a.size()},
        {"corrupt data", corrupt, a.size()},
        {"garbage after the stream", one + "junk", a.size()},
        {"empty", "", a.size()},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t(1) << 16, size_t(100000), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            std::string whole(c.outSize, '\0');
            const GzipInflate want = inflateGzip(
                bytesOf(c.in), c.in.size(), reinterpret_cast<uint8_t*>(whole.data()), c.outSize);
            const size_t room = c.outSize + step;
            std::string got(room, '\0');
            uint64_t last = 0;
            bool grew = true;
            const GzipInflate stepped = inflateGzipInSteps(
                bytesOf(c.in), c.in.size(), reinterpret_cast<uint8_t*>(got.data()), c.outSize, room,
                step, [&](uint64_t n) {
                    grew = grew && n > last && n <= c.outSize;
                    last = n;
                });
            EXPECT_TRUE(grew);
            // A sound stream running past the room is inflated again whole by the caller.
            EXPECT_EQ(stepped.retry, want.fault.empty() && want.inflated > room);
            EXPECT_EQ(stepped.fault, want.fault);
            EXPECT_EQ(stepped.cutShort, want.cutShort);
            EXPECT_EQ(stepped.inflated, want.inflated);
            if (want.fault.empty() && !stepped.retry) {
                EXPECT_EQ(last, std::min<uint64_t>(want.inflated, c.outSize));
                const size_t n = size_t(std::min<uint64_t>(want.inflated, c.outSize));
                EXPECT_TRUE(got.compare(0, n, whole, 0, n) == 0);
            }
        }
    }
}

// A scan of `dims` whose stored values are `datatype` (every value a whole HU in range).
RawNifti rampNifti(int nx, int ny, int nz, int16_t datatype, float slope, float inter) {
    RawNifti n;
    n.dims[1] = int16_t(nx), n.dims[2] = int16_t(ny), n.dims[3] = int16_t(nz);
    n.datatype = datatype;
    n.sclSlope = slope, n.sclInter = inter;
    n.pixdim[1] = 0.7f, n.pixdim[2] = 0.9f, n.pixdim[3] = 2.5f;
    n.srow[0][0] = 0.7f, n.srow[1][1] = 0.9f, n.srow[2][2] = 2.5f, n.srow[2][3] = -40.0f;
    std::mt19937 random(7);
    const size_t count = size_t(nx) * ny * nz;
    for (size_t v = 0; v < count; ++v) {
        const int k = int(v / (size_t(nx) * ny));
        const double hu = -1000.0 + double((v * 37 + k * 11) % 2200) + (random() % 3);
        switch (datatype) {
            case 2: {  // uint8, scaled back to HU
                const uint8_t x = uint8_t(std::clamp((hu + 1024.0) / 10.0, 0.0, 255.0));
                n.bitpix = 8;
                n.data.append(reinterpret_cast<const char*>(&x), 1);
                break;
            }
            case 4: {
                const int16_t x = int16_t(hu);
                n.bitpix = 16;
                n.data.append(reinterpret_cast<const char*>(&x), 2);
                break;
            }
            case 16: {
                const float x = float(hu) + 0.25f;
                n.bitpix = 32;
                n.data.append(reinterpret_cast<const char*>(&x), 4);
                break;
            }
            default: {  // float64
                const double x = hu - 0.5;
                n.bitpix = 64;
                n.data.append(reinterpret_cast<const char*>(&x), 8);
                break;
            }
        }
    }
    return n;
}

void expectSameScan(const Scan& got, const Scan& want) {
    const ScanGeometry a = scanGeometry(got), b = scanGeometry(want);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(a.size[r], b.size[r]);
        EXPECT_EQ(a.spacing[r], b.spacing[r]);
        EXPECT_EQ(a.origin[r], b.origin[r]);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(a.direction[r][c], b.direction[r][c]);
    }
    const size_t count = size_t(a.size[0]) * a.size[1] * a.size[2];
    EXPECT_EQ(std::memcmp(got.image->GetBufferPointer(), want.image->GetBufferPointer(),
                          count * sizeof(int16_t)),
              0);
}

// What a thread beside the reader saw: every slice it was granted, copied as it was then.
struct Watcher {
    SliceProgress progress;
    std::vector<int16_t> seen;
    int64_t granted = 0;
    bool started = false;
    std::thread thread;

    void begin() {
        thread = std::thread([this] {
            if (!progress.waitForStart()) return;
            started = true;
            const Scan view = progress.view();
            const ScanGeometry g = scanGeometry(view);
            const size_t slice = size_t(g.size[0]) * g.size[1];
            seen.assign(slice * size_t(g.size[2]), 0);
            // Slice by slice, as a resampler asks for them.
            for (int64_t k = 1; k <= g.size[2]; ++k) {
                if (!progress.waitForSlices(k)) return;
                const int16_t* v = view.image->GetBufferPointer() + slice * size_t(k - 1);
                std::copy(v, v + slice, seen.begin() + std::ptrdiff_t(slice * size_t(k - 1)));
                granted = k;
            }
        });
    }
    void join() { thread.join(); }
};

// Every stored type, odd sizes (slices that straddle the inflater's steps), a scan too small for
// a step: read with a watcher, the scan equals the uncompressed file's, in the memory the
// watcher was shown, and each slice the watcher was granted already held its final values.
TEST(SteppedReadTest, SlicesToldAsTheyLandHoldTheirFinalValues) {
    test_support::TempDir dir;
    struct Case {
        int nx, ny, nz;
        int16_t datatype;
        float slope, inter;
    };
    const Case cases[] = {{173, 129, 61, 4, 0, 0},
                          {173, 129, 61, 64, 0, 0},
                          {173, 129, 61, 16, 0, 0},
                          {97, 61, 53, 2, 10.0f, -1024.0f},
                          {131, 67, 29, 4, 0.5f, -1024.0f},
                          {7, 5, 3, 64, 0, 0},
                          {300, 1, 1, 4, 0, 0}};
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " x " +
                     std::to_string(c.nz) + ", datatype " + std::to_string(c.datatype));
        const auto plain = dir.path / ("s" + std::to_string(file) + ".nii");
        const auto gz = dir.path / ("s" + std::to_string(file++) + ".nii.gz");
        writeRawNifti(plain.string(), rampNifti(c.nx, c.ny, c.nz, c.datatype, c.slope, c.inter));
        writeFile(gz, gzipMember(readFile(plain)));
        const ScanResult want = readScan(plain.string());
        ASSERT_TRUE(want.ok()) << want.error;
        Watcher w;
        w.begin();
        const ScanResult got = readScan(gz.string(), nullptr, false, &w.progress);
        w.join();
        ASSERT_TRUE(got.ok()) << got.error;
        expectSameScan(got.scan, want.scan);
        ASSERT_TRUE(w.started);
        EXPECT_EQ(w.granted, c.nz);
        EXPECT_EQ(w.progress.view().image->GetBufferPointer(), got.scan.image->GetBufferPointer());
        const size_t count = size_t(c.nx) * c.ny * c.nz;
        EXPECT_EQ(std::memcmp(w.seen.data(), want.scan.image->GetBufferPointer(),
                              count * sizeof(int16_t)),
                  0);
    }
}

// A read that fails midway (a stream cut short, a corrupt one) fails as it does without a
// watcher, and the watcher's waits end; a file of another kind starts nothing.
TEST(SteppedReadTest, AReadThatFailsMidwayWakesTheWatcher) {
    test_support::TempDir dir;
    const auto plain = dir.path / "big.nii";
    writeRawNifti(plain.string(), rampNifti(211, 173, 67, 64, 0, 0));
    const std::string gz = gzipMember(readFile(plain));
    std::string corrupt = gz;
    corrupt[gz.size() * 2 / 3] ^= 0x33;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"cut.nii.gz", gz.substr(0, gz.size() * 3 / 5)},
                 {"corrupt.nii.gz", corrupt},
                 {"cut_trailer.nii.gz", gz.substr(0, gz.size() - 2)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path / c.name;
        writeFile(path, c.bytes);
        const ScanResult alone = readScan(path.string());
        Watcher w;
        w.begin();
        const ScanResult watched = readScan(path.string(), nullptr, false, &w.progress);
        w.join();
        EXPECT_FALSE(watched.ok());
        EXPECT_EQ(watched.error, alone.error);
        // Cut in its trailer, every value landed before the stream was found short.
        if (std::string(c.name) != "cut_trailer.nii.gz") {
            EXPECT_LT(w.granted, 67);
        }
    }
    // An uncompressed file: its slices come all at once with the result.
    Watcher w;
    w.begin();
    const ScanResult read = readScan(plain.string(), nullptr, false, &w.progress);
    w.join();
    EXPECT_TRUE(read.ok()) << read.error;
    EXPECT_FALSE(w.started);
}

// The block-wise conversion equals the plain value-by-value loop for every type, byte order,
// scaling and rule for values that are not finite, over values that test its edges (halves,
// int16's bounds, beyond them, infinities, NaN, tiny and huge values) and random bit patterns, at
// lengths that end blocks mid-way; also converted in place, as the readers do.
TEST(StoredValuesTest, BlocksEqualThePlainLoop) {
    const double edges[] = {0.0,
                            -0.0,
                            0.5,
                            -0.5,
                            1.5,
                            -1.5,
                            2.5,
                            -2.5,
                            0.49999997,
                            -0.49999997,
                            32766.5,
                            32767.0,
                            32767.4,
                            32767.5,
                            32768.0,
                            -32767.5,
                            -32768.0,
                            -32768.5,
                            -32769.0,
                            1e-40,
                            -1e-40,
                            1e30,
                            -1e30,
                            1e31,
                            -1e31,
                            3e38,
                            1e300,
                            -1e300,
                            65535.0,
                            255.0,
                            127.0,
                            -128.0,
                            2147483647.0,
                            -2147483648.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::nan("")};
    const StoredType types[] = {StoredType::UInt8,  StoredType::Int8,  StoredType::UInt16,
                                StoredType::Int16,  StoredType::Int32, StoredType::Float32,
                                StoredType::Float64};
    const double scalings[][2] = {{1, 0}, {0.5, -1024}, {2.5, 0.1}, {-1.5, 1e5}, {1e30, 0}};
    std::mt19937 random(11);
    for (StoredType type : types) {
        const int bytes = storedTypeBytes(type);
        for (size_t count : {size_t(1), size_t(511), size_t(512), size_t(1500)}) {
            std::string stored(count * size_t(bytes), '\0');
            for (size_t n = 0; n < count; ++n) {
                char* at = stored.data() + n * size_t(bytes);
                const double e = edges[n % (sizeof edges / sizeof edges[0])];
                if (n % 3 == 2) {  // random bits
                    for (int b = 0; b < bytes; ++b)
                        at[b] = char(random());
                } else if (type == StoredType::Float32) {
                    const float f = float(e);
                    std::memcpy(at, &f, 4);
                } else if (type == StoredType::Float64) {
                    std::memcpy(at, &e, 8);
                } else {
                    const int64_t i = std::isfinite(e) ? int64_t(std::fmod(e, 4294967296.0)) : 0;
                    std::memcpy(at, &i, size_t(bytes));  // little-endian low bytes
                }
            }
            for (bool swapped : {false, true})
                for (bool finite : {false, true})
                    for (const auto& scaling : scalings) {
                        StoredValues v;
                        v.type = type;
                        v.swapped = swapped;
                        v.nonFiniteAsZero = finite;
                        v.scaled = scaling[0] != 1 || scaling[1] != 0;
                        v.slope = scaling[0], v.intercept = scaling[1];
                        SCOPED_TRACE("type " + std::to_string(int(type)) + ", count " +
                                     std::to_string(count) + (swapped ? ", swapped" : "") +
                                     (finite ? ", finite only" : "") + ", slope " +
                                     std::to_string(scaling[0]));
                        const auto* in = reinterpret_cast<const uint8_t*>(stored.data());
                        std::vector<int16_t> plain(count), fast(count);
                        storedValuesToHuPlain(v, in, plain.data(), count);
                        storedValuesToHu(v, in, fast.data(), count);
                        EXPECT_EQ(fast, plain);
                        // In place: the values at the end of a buffer whose front takes the HU.
                        const size_t lead = bytes == 1 ? count : 0;
                        std::vector<uint8_t> buffer(lead + stored.size() + 2 * count);
                        std::memcpy(buffer.data() + lead, stored.data(), stored.size());
                        storedValuesToHu(v, buffer.data() + lead,
                                         reinterpret_cast<int16_t*>(buffer.data()), count);
                        EXPECT_EQ(std::memcmp(buffer.data(), plain.data(), 2 * count), 0);
                    }
        }
    }
}

}  // namespace
