// Scan files checked against their headers: gzip streams that must inflate whole and clean,
// NIfTI voxels converted straight into the scan as the library path reads them, DICOM element walks
// before GDCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <zlib.h>

#include "imaging/dicom_check.h"
#include "imaging/dicom_writer.h"
#include "imaging/gzip_inflate.h"
#include "imaging/scan_reader.h"
#include "imaging/scan_writer.h"
#include "imaging_fixtures.h"
#include "support/test_support.h"

namespace {

// windowBits 16 + 15 makes zlib wrap a 15-bit-window deflate stream in a gzip header and trailer.
// The output buffer is deflateBound plus slack, so a single Z_FINISH call completes the member. It
// is then trimmed to total_out.
std::string gzipMember(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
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

// Every seventh byte is random and the rest are i/97 truncated to char, giving runs of up to 97
// equal bytes. Deflate therefore compresses only part of the data. A fixed seed makes each call
// reproducible.
std::string someBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i % 7 == 0 ? random() : i / 97);  // partly compressible
    return s;
}

const uint8_t* bytesOf(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Holds an inflater's result together with the buffer it wrote into, so both can be compared
// between the two inflaters.
struct Inflated {
    GzipInflate result;
    std::string out;
};

// The output buffer is zero-filled to outSize. `fast` selects inflateGzip, otherwise
// inflateGzipPlain runs on the same input, so every case can demand identical results from both.
Inflated run(bool fast, const std::string& in, size_t outSize) {
    Inflated r;
    r.out.assign(outSize, '\0');
    auto* out = reinterpret_cast<uint8_t*>(r.out.data());
    r.result = fast ? inflateGzip(bytesOf(in), in.size(), out, outSize)
                    : inflateGzipPlain(bytesOf(in), in.size(), out, outSize);
    return r;
}

TEST(GzipInflateTest, FastAndPlainAgreeOnSoundAndBrokenStreams) {
    const std::string a = someBytes(300000, 1), b = someBytes(70000, 2);
    // `a` is 300000 bytes and `b` 70000. `two` is two complete gzip members back to back, which
    // must inflate to a followed by b.
    const std::string one = gzipMember(a), two = gzipMember(a) + gzipMember(b);
    std::string badCrc = one, badLength = one;
    // A gzip member ends with a 4-byte CRC-32 and then a 4-byte length. Offset size − 6 lies
    // inside the CRC, and size − 2 lies inside the length.
    badCrc[badCrc.size() - 6] ^= 0x40;
    badLength[badLength.size() - 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string in, wantOut;
        size_t outSize;
        const char* fault;  // "" for a sound stream
        bool cutShort;
    };
    const std::vector<Case> cases = {
        {"one member", one, a, a.size(), "", false},
        {"two members", two, a + b, a.size() + b.size(), "", false},
        {"zero padding after the stream", one + std::string(100, '\0'), a, a.size(), "", false},
        {"more than the buffer holds", two, a, a.size(), "", false},
        {"cut in the header", one.substr(0, 5), "", a.size(), "ends in the middle", true},
        {"cut in the data", one.substr(0, one.size() / 2), "", a.size(), "ends in the middle",
         true},
        {"cut in the trailer", one.substr(0, one.size() - 3), "", a.size(), "ends in the middle",
         true},
        {"second member cut", two.substr(0, two.size() - 40), "", a.size() + b.size(),
         "ends in the middle", true},
        {"wrong CRC", badCrc, "", a.size(), "CRC-32", false},
        {"wrong length", badLength, "", a.size(), "length check", false},
        {"garbage after the stream", one + "junk", "", a.size(), "not gzip data", false},
        {"not gzip", a.substr(0, 1000), "", a.size(), "corrupt compressed data", false},
        {"empty", "", "", a.size(), "no compressed data", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Inflated fast = run(true, c.in, c.outSize), plain = run(false, c.in, c.outSize);
        // Fault text and inflated count must match between the two inflaters even for broken
        // input. cutShort is checked against the case separately for each.
        EXPECT_EQ(fast.result.fault, plain.result.fault);
        EXPECT_EQ(fast.result.inflated, plain.result.inflated);
        EXPECT_EQ(fast.result.cutShort, c.cutShort);
        EXPECT_EQ(plain.result.cutShort, c.cutShort);
        // For a faulty stream only the message is checked; the bytes written before the fault are
        // not.
        if (*c.fault) {
            EXPECT_NE(fast.result.fault.find(c.fault), std::string::npos) << fast.result.fault;
            continue;
        }
        EXPECT_EQ(fast.result.fault, "");
        // For `two` the count must be a + b even when the buffer holds only a. The inflated count
        // therefore includes output that did not fit.
        EXPECT_EQ(fast.result.inflated, c.in == two ? a.size() + b.size() : a.size());
        EXPECT_TRUE(fast.out == c.wantOut);
        EXPECT_TRUE(plain.out == c.wantOut);
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The braces deduce a default-constructed istreambuf_iterator, which is the end of the stream.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary ofstream flushes and closes at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Exact equality, unlike expectSameScan's tolerance. It is used where two read paths must give
// bit-identical geometry and voxels.
void expectIdentical(const Scan& got, const Scan& want) {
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

// The file as the NIfTI library reads it through ITK: what our own reading must equal.
Scan libraryRead(const std::filesystem::path& path) {
    auto reader = itk::ImageFileReader<ScanImage>::New();
    reader->SetFileName(path.string());
    reader->Update();
    // ITK's reading of the file is the reference that readScan's own conversion must match
    // exactly.
    return Scan{reader->GetOutput()};
}

// The stored voxels become the scan (inflated, or read alone from an uncompressed file): the same
// geometry and voxels as the NIfTI library reads, for every geometry, int16 as well as scaled
// voxels.
TEST(CompressedNiftiTest, ReadsTheSameScanAsTheUncompressedFile) {
    test_support::TempDir dir;
    for (const GeometryCase& g : geometryCases()) {
        SCOPED_TRACE(g.name);
        const Scan patient = makePatient(g.geometry);
        // For each geometry, writeScan's .nii is gzipped by the test helper. The uncompressed read
        // must equal the library's, and the compressed read must equal the uncompressed one.
        const auto plain = dir.path / (std::string(g.name) + ".nii");
        ASSERT_EQ(writeScan(patient, plain.string()), "");
        auto gz = plain;
        gz += ".gz";
        writeFile(gz, gzipMember(readFile(plain)));
        const ScanResult a = readScan(plain.string()), b = readScan(gz.string());
        ASSERT_TRUE(a.ok()) << a.error;
        ASSERT_TRUE(b.ok()) << b.error;
        expectIdentical(a.scan, libraryRead(plain));
        expectIdentical(b.scan, a.scan);
    }
    // Voxels starting at an odd offset past the header.
    {
        RawNifti odd;
        for (int n = 0; n < 24; ++n)
            odd.data += std::string{char(n * 29), char(n - 9)};
        writeRawNifti((dir.path / "even.nii").string(), odd);
        std::string bytes = readFile(dir.path / "even.nii");
        const float offset = 355.0f;
        // Bytes 108–111 hold vox_offset, set here to 355. Three filler bytes are then inserted at
        // 352, so the same voxels start at an odd offset. The file even.nii supplies the expected
        // scan.
        std::memcpy(&bytes[108], &offset, sizeof offset);
        bytes.insert(352, "xyz");
        writeFile(dir.path / "odd.nii", bytes);
        const ScanResult even = readScan((dir.path / "even.nii").string());
        const ScanResult r = readScan((dir.path / "odd.nii").string());
        ASSERT_TRUE(even.ok() && r.ok()) << r.error;
        expectIdentical(r.scan, libraryRead(dir.path / "odd.nii"));
        expectIdentical(r.scan, even.scan);
    }
    // Scaled voxels read alike from the compressed and the uncompressed file.
    RawNifti scaled;
    scaled.sclSlope = 2.0f;
    scaled.sclInter = -3.0f;
    for (int n = 0; n < 24; ++n)
        scaled.data += std::string{char(n * 11), char(n % 3 ? 0 : 0xff)};
    writeRawNifti((dir.path / "scaled.nii").string(), scaled);
    writeFile(dir.path / "scaled.nii.gz", gzipMember(readFile(dir.path / "scaled.nii")));
    const ScanResult a = readScan((dir.path / "scaled.nii").string());
    const ScanResult b = readScan((dir.path / "scaled.nii.gz").string());
    ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
    expectIdentical(b.scan, a.scan);
}

// A file written on a big-endian machine: every header field and voxel in the other order.
TEST(CompressedNiftiTest, ReadsBigEndianFilesAsTheLibraryDoes) {
    test_support::TempDir dir;
    RawNifti n;
    // Geometry comes from the qform with spacings 0.7 and 2.5. The pixdim swap is then visible in
    // the result if it goes wrong.
    n.sformCode = 0;
    n.qformCode = 1;
    n.pixdim[1] = 0.7f;
    n.pixdim[3] = 2.5f;
    for (int v = 0; v < 24; ++v)
        n.data += std::string{char(v * 37), char(v - 12)};
    writeRawNifti((dir.path / "little.nii").string(), n);
    std::string bytes = readFile(dir.path / "little.nii");
    // Reverses `count` consecutive fields of `width` bytes each, starting at `offset`. This turns
    // each little-endian field into its big-endian form.
    auto swap = [&](size_t offset, size_t width, size_t count) {
        for (size_t k = 0; k < count; ++k)
            std::reverse(bytes.begin() + long(offset + k * width),
                         bytes.begin() + long(offset + (k + 1) * width));
    };
    swap(0, 4, 1);     // sizeof_hdr
    swap(40, 2, 8);    // dim
    swap(70, 2, 2);    // datatype, bitpix
    swap(76, 4, 8);    // pixdim
    swap(108, 4, 3);   // vox_offset, scl_slope, scl_inter
    swap(252, 2, 2);   // qform_code, sform_code
    swap(256, 4, 18);  // quaternion, offsets, srow
    // The 24 int16 voxels follow the header at 352, each swapped as 2 bytes.
    swap(352, 2, 24);  // voxels
    writeFile(dir.path / "big.nii", bytes);
    writeFile(dir.path / "big.nii.gz", gzipMember(bytes));
    const ScanResult little = readScan((dir.path / "little.nii").string());
    const ScanResult big = readScan((dir.path / "big.nii").string());
    const ScanResult bigGz = readScan((dir.path / "big.nii.gz").string());
    // The big-endian file, plain and gzipped, must give exactly what the library reads and what
    // the little-endian original gives.
    ASSERT_TRUE(little.ok() && big.ok() && bigGz.ok()) << big.error << bigGz.error;
    expectIdentical(big.scan, libraryRead(dir.path / "big.nii"));
    expectIdentical(big.scan, little.scan);
    expectIdentical(bigGz.scan, little.scan);
}

// Hostile stored values of one NIfTI datatype: the type's limits, HU's limits and halves around
// them, values beyond float, and for floats NaN, infinities and denormals; random values after.
std::vector<double> hostileValues(int16_t datatype) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v;
    switch (datatype) {
        case 2:
            v = {0, 1, 127, 128, 254, 255};
            break;
        case 256:
            v = {-128, -127, -1, 0, 1, 127};
            break;
        case 4:
            v = {-32768, -32767, -1024, -1, 0, 1, 3071, 32766, 32767};
            break;
        case 512:
            v = {0, 1, 1023, 1024, 1025, 32767, 32768, 65534, 65535};
            break;
        case 8:
            v = {-2147483648.0, -16777217, -32769,   -32768,    -1, 0, 1,
                 32767,         32768,     16777217, 2147483647};
            break;
        default:  // float32, float64
            v = {0.5,      -0.5,         1.5,     2.5,     -2.5,     0.49999997,
                 -0.0,     32766.5,      32767.4, 32767.5, -32768.4, -32768.5,
                 -32767.5, 1e30,         -1e30,   3.4e38,  -3.4e38,  1e-40,
                 -1e-40,   std::nan(""), inf,     -inf,    -1000.5,  100.49999999};
            // float64 also gets values beyond float's range, the smallest double denormal and
            // values near double's maximum.
            if (datatype == 64) v.insert(v.end(), {1e39, -1e300, 4.9e-324, 1e308});
    }
    // Seeded by datatype, so each type gets the same 140 values on every run. Integer types
    // receive rounded values and float types keep the fractions.
    std::mt19937 random{unsigned(datatype)};
    std::uniform_real_distribution<double> hu(-3000.0, 3000.0);
    while (v.size() < 140) {
        const double x = hu(random);
        v.push_back(datatype == 16 || datatype == 64 ? x : std::round(x));
    }
    return v;
}

// `values` stored as `datatype` (integer types wrap into their range).
std::string storedBytes(int16_t datatype, const std::vector<double>& values) {
    std::string out;
    auto put = [&](auto x) { out.append(reinterpret_cast<const char*>(&x), sizeof x); };
    for (double v : values) {
        // Non-finite values become 0 for the integer types. The float cases below store from v
        // itself, so NaN and infinities survive.
        const int64_t i = std::isfinite(v) ? int64_t(v) : 0;
        switch (datatype) {
            case 2:
                put(uint8_t(i));
                break;
            case 256:
                put(int8_t(i));
                break;
            case 4:
                put(int16_t(i));
                break;
            case 512:
                put(uint16_t(i));
                break;
            case 8:
                put(int32_t(i));
                break;
            case 16:
                // Values beyond float's range become whatever float conversion gives, which is
                // part of what both readers must agree on.
                put(float(v));
                break;
            default:
                put(v);
        }
    }
    return out;
}

// The NIfTI-1 header and voxels of `n` (written as a single file) rewritten as stored: in the
// other byte order, and/or as a .hdr/.img pair (whose .img holds the voxels from `imgOffset`).
struct NiftiFiles {
    std::string header, img;  // img empty for a single file
};

NiftiFiles rewrittenNifti(std::string bytes, int valueBytes, bool bigEndian, bool pair,
                          int imgOffset) {
    // Four bytes at 344 become "ni1" plus its terminating NUL, marking a header whose voxels live
    // in a separate file. vox_offset then points into that .img.
    if (pair) {
        std::memcpy(&bytes[344], "ni1", 4);
        const float offset = float(imgOffset);
        std::memcpy(&bytes[108], &offset, sizeof offset);
    }
    if (bigEndian) {
        auto swap = [&](size_t offset, size_t width, size_t count) {
            for (size_t k = 0; k < count; ++k)
                std::reverse(bytes.begin() + long(offset + k * width),
                             bytes.begin() + long(offset + (k + 1) * width));
        };
        swap(0, 4, 1);     // sizeof_hdr
        swap(40, 2, 8);    // dim
        swap(70, 2, 2);    // datatype, bitpix
        swap(76, 4, 8);    // pixdim
        swap(108, 4, 3);   // vox_offset, scl_slope, scl_inter
        swap(252, 2, 2);   // qform_code, sform_code
        swap(256, 4, 18);  // quaternion, offsets, srow
        // The voxel count is (size − 352) / valueBytes, so each stored value is reversed at its
        // own width. For example, float64 values are reversed 8 bytes at a time.
        swap(352, size_t(valueBytes), (bytes.size() - 352) / size_t(valueBytes));
    }
    if (!pair) return {bytes, ""};
    // The .hdr keeps the first 348 bytes and drops the four bytes up to 352. The .img is imgOffset
    // filler bytes followed by the voxels, so vox_offset finds them.
    return {bytes.substr(0, 348), std::string(size_t(imgOffset), 'x') + bytes.substr(352)};
}

// Every voxel type and scaling a NIfTI file may hold, in either byte order, single or paired,
// compressed or not, is converted without the NIfTI library to exactly the HU the library's
// path gives (ITK's reading, its scaling and the reader's rounding); the slope and intercept
// cases include a slope too small to apply, fields that are not numbers and values pushed
// beyond float.
TEST(DirectReadTest, EveryVoxelTypeReadsAsTheLibraryPathReadsIt) {
    test_support::TempDir dir;
    const struct {
        int16_t datatype, bitpix;
    } types[] = {{2, 8}, {256, 8}, {4, 16}, {512, 16}, {8, 32}, {16, 32}, {64, 64}};
    const float nan = std::nanf("");
    // The pairs include a zero slope, a tiny slope, NaN slope or intercept, a negative slope with
    // a large intercept, and a huge slope. Every stored type is read through each of them.
    const float scalings[][2] = {{0, 0},        {1, 0},      {1, -1024}, {0.5f, -1024},
                                 {2.5f, 0.1f},  {1e-30f, 5}, {nan, 7},   {3, nan},
                                 {-1.5f, 1e5f}, {1e30f, 0},  {0, 100}};
    const char* containers[] = {".nii", ".nii.gz", ".hdr", ".hdr.gz"};
    int files = 0;
    for (const auto& type : types) {
        RawNifti n;
        n.dims[1] = 7, n.dims[2] = 5, n.dims[3] = 4;
        n.datatype = type.datatype;
        n.bitpix = type.bitpix;
        n.pixdim[1] = 0.75f, n.pixdim[3] = 2.5f;
        n.srow[0][0] = 0.75f, n.srow[2][2] = 2.5f, n.srow[0][3] = -12.5f;
        n.data = storedBytes(type.datatype, hostileValues(type.datatype));
        for (const auto& scaling : scalings) {
            n.sclSlope = scaling[0], n.sclInter = scaling[1];
            const auto plain = dir.path / "plain.nii";
            writeRawNifti(plain.string(), n);
            const std::string bytes = readFile(plain);
            for (bool big : {false, true})
                for (const char* container : containers) {
                    const std::string kind = container;
                    // Names starting ".hdr" make a header and image pair. Names longer than four
                    // characters (".nii.gz", ".hdr.gz") are compressed.
                    const bool pair = kind.rfind(".hdr", 0) == 0, gz = kind.size() > 4;
                    SCOPED_TRACE("datatype " + std::to_string(type.datatype) + ", slope " +
                                 std::to_string(scaling[0]) + ", intercept " +
                                 std::to_string(scaling[1]) + (big ? ", big-endian " : ", ") +
                                 kind);
                    const NiftiFiles made =
                        rewrittenNifti(bytes, type.bitpix / 8, big, pair, pair ? 24 : 0);
                    // Each file gets a fresh base name, so no earlier file of the same name sits
                    // beside it for the library to pick up instead.
                    const std::string base = (dir.path / ("f" + std::to_string(files++))).string();
                    std::string path = base + (pair ? ".hdr" : ".nii");
                    if (!pair)
                        writeFile(path + (gz ? ".gz" : ""),
                                  gz ? gzipMember(made.header) : made.header);
                    else {
                        writeFile(path, made.header);
                        // For a compressed pair only the .img is gzipped. The .hdr stays plain,
                        // and the path read stays ".hdr".
                        writeFile(base + (gz ? ".img.gz" : ".img"),
                                  gz ? gzipMember(made.img) : made.img);
                    }
                    if (!pair && gz) path += ".gz";
                    bool direct = false;
                    // The callback records e.direct, which reports whether readScan will convert
                    // the voxels itself. Every file here must be converted directly and still
                    // match readScanThroughLibrary bit for bit.
                    const ScanResult own = readScan(path, [&](const ScanExtent& e) {
                        direct = e.direct;
                        return std::string();
                    });
                    const ScanResult library = readScanThroughLibrary(path);
                    ASSERT_TRUE(own.ok()) << own.error;
                    ASSERT_TRUE(library.ok()) << library.error;
                    EXPECT_TRUE(direct);
                    expectIdentical(own.scan, library.scan);
                }
        }
    }
}

// NRRD gzip data of every usual type, in either byte order, attached or in its data file (with
// a byte skip after inflating), is converted to exactly the HU ITK's NRRD reader path gives:
// there NaN reads as air and nothing is scaled.
TEST(DirectReadTest, NrrdGzipDataReadsAsTheLibraryPathReadsIt) {
    test_support::TempDir dir;
    const struct {
        int16_t datatype;
        const char* name;
        int bytes;
    } types[] = {{2, "uchar", 1}, {256, "signed char", 1}, {4, "short", 2},  {512, "ushort", 2},
                 {8, "int", 4},   {16, "float", 4},        {64, "double", 8}};
    int files = 0;
    for (const auto& type : types)
        for (bool big : {false, true})
            for (bool detached : {false, true}) {
                SCOPED_TRACE(std::string(type.name) + (big ? ", big-endian" : "") +
                             (detached ? ", detached" : ""));
                std::string data = storedBytes(type.datatype, hostileValues(type.datatype));
                // Each value's bytes are reversed at the type's width, so the data matches
                // "endian: big".
                if (big)
                    for (size_t at = 0; at < data.size(); at += size_t(type.bytes))
                        std::reverse(data.begin() + long(at), data.begin() + long(at) + type.bytes);
                const std::string base = (dir.path / ("n" + std::to_string(files++))).string();
                // The header gives the type name, the sizes 7 × 5 × 4, explicit space directions
                // with a flipped second axis, an origin, the byte order and gzip encoding.
                std::string header = std::string("NRRD0004\ntype: ") + type.name +
                                     "\ndimension: 3\nspace: left-posterior-superior\n"
                                     "sizes: 7 5 4\nspace directions: (0.75,0,0) (0,-1,0) "
                                     "(0,0,2.5)\nspace origin: (-12.5,3,40)\nendian: " +
                                     (big ? "big" : "little") + "\nencoding: gzip\n";
                if (detached) {
                    // Five bytes of "skip!" are prepended before compressing, so "byte skip: 5"
                    // must be applied after inflating. The blank line ends the detached header.
                    header += "byte skip: 5\ndata file: " +
                              std::filesystem::path(base).filename().string() + ".raw.gz\n\n";
                    writeFile(base + ".raw.gz", gzipMember("skip!" + data));
                    writeFile(base + ".nhdr", header);
                } else {
                    // In an attached NRRD the header ends at a blank line and the gzip data
                    // follows directly.
                    writeFile(base + ".nrrd", header + "\n" + gzipMember(data));
                }
                const std::string path = base + (detached ? ".nhdr" : ".nrrd");
                bool direct = false;
                const ScanResult own = readScan(path, [&](const ScanExtent& e) {
                    direct = e.direct;
                    return std::string();
                });
                const ScanResult library = readScanThroughLibrary(path);
                ASSERT_TRUE(own.ok()) << own.error;
                ASSERT_TRUE(library.ok()) << library.error;
                EXPECT_TRUE(direct);
                expectIdentical(own.scan, library.scan);
            }
}

// MetaImage zlib data likewise, in either byte order (or none said), attached or in its data file.
TEST(DirectReadTest, MetaImageZlibDataReadsAsTheLibraryPathReadsIt) {
    test_support::TempDir dir;
    const struct {
        int16_t datatype;
        const char* name;
        int bytes;
    } types[] = {{2, "MET_UCHAR", 1},    {256, "MET_CHAR", 1}, {4, "MET_SHORT", 2},
                 {512, "MET_USHORT", 2}, {8, "MET_INT", 4},    {16, "MET_FLOAT", 4},
                 {64, "MET_DOUBLE", 8}};
    int files = 0;
    for (const auto& type : types)
        for (const char* order : {"False", "True", ""})
            for (bool detached : {false, true}) {
                SCOPED_TRACE(std::string(type.name) + ", MSB " + order +
                             (detached ? ", detached" : ""));
                std::string data = storedBytes(type.datatype, hostileValues(type.datatype));
                // Only "True" swaps the data. "False" and the empty order (which omits the line)
                // both leave it little-endian.
                if (std::string(order) == "True")
                    for (size_t at = 0; at < data.size(); at += size_t(type.bytes))
                        std::reverse(data.begin() + long(at), data.begin() + long(at) + type.bytes);
                // compress2 writes a zlib stream, not gzip. CompressedDataSize below records its
                // exact length.
                std::string packed(compressBound(uLong(data.size())), '\0');
                uLongf packedSize = uLongf(packed.size());
                ASSERT_EQ(
                    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6),
                    Z_OK);
                packed.resize(packedSize);
                const std::string base = (dir.path / ("m" + std::to_string(files++))).string();
                std::string header =
                    "ObjectType = Image\nNDims = 3\nBinaryData = True\n" +
                    (*order ? std::string("BinaryDataByteOrderMSB = ") + order + "\n" : "") +
                    "CompressedData = True\nCompressedDataSize = " + std::to_string(packed.size()) +
                    "\nTransformMatrix = 1 0 0 0 -1 0 0 0 1\nOffset = -12.5 3 40\n"
                    "ElementSpacing = 0.75 1 2.5\nDimSize = 7 5 4\nElementType = " +
                    type.name + "\nElementDataFile = ";
                if (detached) {
                    writeFile(base + ".zraw", packed);
                    writeFile(base + ".mhd",
                              header + std::filesystem::path(base).filename().string() + ".zraw\n");
                } else {
                    // "LOCAL" puts the compressed data immediately after the header line in the
                    // same file.
                    writeFile(base + ".mha", header + "LOCAL\n" + packed);
                }
                const std::string path = base + (detached ? ".mhd" : ".mha");
                bool direct = false;
                const ScanResult own = readScan(path, [&](const ScanExtent& e) {
                    direct = e.direct;
                    return std::string();
                });
                const ScanResult library = readScanThroughLibrary(path);
                ASSERT_TRUE(own.ok()) << own.error;
                ASSERT_TRUE(library.ok()) << library.error;
                EXPECT_TRUE(direct);
                expectIdentical(own.scan, library.scan);
            }
}

// Files the conversion leaves to the library read as before: a header without NIfTI's magic,
// a bitpix that disagrees with the datatype, voxels of a type not converted here, NRRD data that
// is not compressed.
TEST(DirectReadTest, OtherFilesAreLeftToTheLibrary) {
    test_support::TempDir dir;
    RawNifti n;
    // A valid float32 file with scaling. Each variant below changes one thing so that readScan
    // leaves it to the library.
    n.datatype = 16, n.bitpix = 32;
    n.sclSlope = 2.0f, n.sclInter = -3.0f;
    n.data = storedBytes(16, std::vector<double>(24, 1.25));
    writeRawNifti((dir.path / "f.nii").string(), n);
    std::string noMagic = readFile(dir.path / "f.nii");
    // Zeroing the four bytes at 344 removes the NIfTI magic, so the header no longer marks itself
    // as NIfTI.
    std::memset(&noMagic[344], 0, 4);
    writeFile(dir.path / "analyze.nii", noMagic);
    RawNifti wide = n;
    wide.bitpix = 16;
    writeRawNifti((dir.path / "bitpix.nii").string(), wide);
    RawNifti uint32 = n;
    // 768 is outside the datatype set the direct conversion tests above cover.
    uint32.datatype = 768;
    writeRawNifti((dir.path / "uint32.nii").string(), uint32);
    // "encoding: raw" leaves the data uncompressed, and only compressed NRRD data is converted
    // directly.
    writeFile(dir.path / "raw.nrrd",
              "NRRD0004\ntype: float\ndimension: 3\nsizes: 4 3 2\nspacings: 1 1 1\n"
              "endian: little\nencoding: raw\n\n" +
                  storedBytes(16, std::vector<double>(24, 2.5)));
    for (const char* name : {"analyze.nii", "bitpix.nii", "uint32.nii", "raw.nrrd"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path / name).string();
        // `direct` starts true, so a successful read passes only if the callback runs and reports
        // false.
        bool direct = true;
        const ScanResult own = readScan(path, [&](const ScanExtent& e) {
            direct = e.direct;
            return std::string();
        });
        const ScanResult library = readScanThroughLibrary(path);
        // Own and library reads must agree on success and on the exact error text. Where both
        // succeed, the scans must be identical.
        ASSERT_EQ(own.ok(), library.ok()) << own.error << library.error;
        EXPECT_EQ(own.error, library.error);
        EXPECT_FALSE(direct && own.ok());
        if (own.ok()) expectIdentical(own.scan, library.scan);
    }
}

TEST(CompressedNiftiTest, BrokenStreamsAreRefusedNamingTheFileAndWhatIsMissing) {
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases().front().geometry);
    ASSERT_EQ(writeScan(patient, (dir.path / "p.nii").string()), "");
    const std::string nii = readFile(dir.path / "p.nii");
    // A gzip member of writeScan's .nii. The cases cut it, alter it or extend it.
    const std::string gz = gzipMember(nii);
    std::string badCrc = gz;
    // Offset size − 5 is the last byte of the 4-byte CRC-32 that precedes the length.
    badCrc[badCrc.size() - 5] ^= 0x10;
    RawNifti shortVoxels;
    // The header promises 4 × 3 × 2 int16 voxels, which is 48 bytes. 40 are held, so "8 missing"
    // is expected.
    shortVoxels.data = std::string(40, '\0');  // 48 bytes promised
    writeRawNifti((dir.path / "short.nii").string(), shortVoxels);
    // A sound gzip of only the first 2000 bytes of the file. The error must count the rest,
    // nii.size() − 2000, as missing.
    const std::string missing = std::to_string(nii.size() - 2000) + " missing";
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"cut_header.nii.gz", gz.substr(0, 200), "is cut short"},
        {"cut_early.nii.gz", gz.substr(0, 1000), "is cut short"},
        {"cut_middle.nii.gz", gz.substr(0, gz.size() / 2),
         "is cut short: its compressed data ends"},
        {"cut_trailer.nii.gz", gz.substr(0, gz.size() - 4), "is cut short"},
        {"bad_crc.nii.gz", badCrc, "CRC-32"},
        {"short_stream.nii.gz", gzipMember(nii.substr(0, 2000)), missing.c_str()},
        {"short_voxels.nii.gz", gzipMember(readFile(dir.path / "short.nii")), "8 missing"},
        {"garbage_after.nii.gz", gz + "PK\x03\x04", "not gzip data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / c.name).string();
        writeFile(path, c.bytes);
        const ScanResult read = readScan(path);
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.error.rfind(path + ": ", 0), 0u) << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
        EXPECT_EQ(read.error.find('\n'), std::string::npos) << read.error;
    }
}

// A minimal DICOM file, element by element, explicit VR little endian unless told.
struct DicomBytes {
    // Every DicomBytes starts with a 128-byte zero preamble and the "DICM" prefix. Helpers that
    // want bare elements clear it.
    std::string bytes = std::string(128, '\0') + "DICM";
    bool implicitVr = false;

    // Little-endian 16-bit write. u32 is built from two such writes, low half first.
    void u16(uint16_t v) { bytes += std::string{char(v & 0xff), char(v >> 8)}; }
    void u32(uint32_t v) {
        u16(uint16_t(v & 0xffff));
        u16(uint16_t(v >> 16));
    }
    DicomBytes& element(uint16_t g, uint16_t e, const char* vr, const std::string& value,
                        uint32_t length = 0xFFFFFFFE) {
        const uint32_t n = length == 0xFFFFFFFE ? uint32_t(value.size()) : length;
        u16(g);
        u16(e);
        // A VR found in this list is written with two reserved bytes and a 4-byte length. Other
        // VRs get a 2-byte length, which truncates larger lengths to 16 bits.
        const bool longForm = std::string("OB OW SQ UN UT").find(vr) != std::string::npos;
        // Item and delimiter tags in group FFFE carry no VR. Under implicit VR neither does any
        // element outside group 0002, so each of these gets only a 4-byte length.
        if (g == 0xFFFE || (implicitVr && g != 0x0002)) {
            u32(n);
        } else if (longForm) {
            bytes += std::string(vr) + std::string(2, '\0');
            u32(n);
        } else {
            bytes += vr;
            u16(uint16_t(n));
        }
        bytes += value;
        return *this;
    }
    DicomBytes& us(uint16_t g, uint16_t e, uint16_t v) {
        return element(g, e, "US", std::string{char(v & 0xff), char(v >> 8)});
    }
    DicomBytes& meta(const std::string& syntax) {
        // An odd-length UID is padded with a NUL to even length.
        element(0x0002, 0x0010, "UI", syntax + (syntax.size() % 2 ? std::string(1, '\0') : ""));
        // implicitVr is set after the meta element is written, so only later elements use implicit
        // VR.
        implicitVr = syntax == "1.2.840.10008.1.2";
        return *this;
    }
    DicomBytes& image(uint16_t rows, uint16_t columns, const char* frames = nullptr) {
        if (frames) element(0x0028, 0x0008, "IS", frames);
        // Rows, then columns, then 16 in (0028,0100). Frames are written first only when given.
        us(0x0028, 0x0010, rows).us(0x0028, 0x0011, columns);
        return us(0x0028, 0x0100, 16);
    }
};

const std::string kExplicit = "1.2.840.10008.1.2.1", kImplicit = "1.2.840.10008.1.2",
                  kJpeg = "1.2.840.10008.1.2.4.70";

TEST(DicomCheckTest, ElementsAndPixelDataAreCheckedAgainstTheFile) {
    test_support::TempDir dir;
    // An item header: tag FFFE,E000 and a 4-byte length, without the preamble a DicomBytes
    // normally starts with.
    auto item = [](uint32_t length) {
        DicomBytes d;
        d.bytes.clear();
        d.u16(0xFFFE);
        d.u16(0xE000);
        d.u32(length);
        return d.bytes;
    };
    // Sequence and item delimiter tags as little-endian bytes, each followed by a zero 4-byte
    // length.
    const std::string seqEnd = std::string("\xfe\xff\xdd\xe0", 4) + std::string(4, '\0');
    const std::string itemEnd = std::string("\xfe\xff\x0d\xe0", 4) + std::string(4, '\0');
    // Eight bytes: 2 × 2 pixels of 2 bytes each.
    const std::string pixels8(8, '\x01');
    struct Case {
        const char* name;
        DicomBytes file;
        const char* fault;  // "" when sound
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, const char* fault, auto build) {
        DicomBytes d;
        build(d);
        cases.push_back({name, d, fault});
    };
    add("sound explicit", "", [&](DicomBytes& d) {
        d.meta(kExplicit).image(2, 2).element(0x7FE0, 0x0010, "OW", pixels8);
    });
    add("sound implicit", "", [&](DicomBytes& d) {
        d.meta(kImplicit).image(2, 2).element(0x7FE0, 0x0010, "OW", pixels8);
    });
    add("nested sequences of both kinds", "", [&](DicomBytes& d) {
        DicomBytes name, inner;
        name.bytes.clear();
        name.element(0x0010, 0x0010, "PN", "AB");
        inner.bytes.clear();
        // A defined-length inner sequence. Its length is the 8-byte item header plus the name
        // element inside it.
        inner.element(0x0008, 0x1140, "SQ", item(uint32_t(name.bytes.size())) + name.bytes,
                      uint32_t(name.bytes.size() + 8));
        d.meta(kExplicit);
        // An undefined-length sequence holding one undefined-length item. It is closed by an item
        // delimiter and then a sequence delimiter, which the walk must honour on the way out.
        d.element(0x0008, 0x1115, "SQ", item(0xFFFFFFFF) + inner.bytes + itemEnd + seqEnd,
                  0xFFFFFFFF);
        d.image(2, 2).element(0x7FE0, 0x0010, "OW", pixels8);
    });
    add("compressed, one fragment per frame", "", [&](DicomBytes& d) {
        // Encapsulated pixel data: an empty first item, then one fragment per frame ("abcd" and
        // "ef" for two frames), then the sequence delimiter.
        d.meta(kJpeg).image(2, 2, "2").element(
            0x7FE0, 0x0010, "OB", item(0) + item(4) + "abcd" + item(2) + "ef" + seqEnd, 0xFFFFFFFF);
    });
    add("pixel data length past the end", "past the end of the file", [&](DicomBytes& d) {
        // Declares 65535 × 65535 pixels and a pixel data length of 0xFFFFFFF0, while only 8 bytes
        // follow.
        d.meta(kExplicit).image(65535, 65535).element(0x7FE0, 0x0010, "OW", pixels8, 0xFFFFFFF0);
    });
    add("name length past the end", "(0010,0010)",
        [&](DicomBytes& d) { d.meta(kExplicit).element(0x0010, 0x0010, "PN", "AB", 60000); });
    add("meta length past the end", "(0002,0010)",
        [&](DicomBytes& d) { d.element(0x0002, 0x0010, "UI", "1.2", 500); });
    add("implicit length past the end", "(0008,0060)",
        [&](DicomBytes& d) { d.meta(kImplicit).element(0x0008, 0x0060, "CS", "CT", 0x7FFFFFFF); });
    add("sequence never closed", "ends inside a sequence item", [&](DicomBytes& d) {
        d.meta(kExplicit).element(0x0008, 0x1115, "SQ", item(0xFFFFFFFF), 0xFFFFFFFF);
    });
    add("absurd size with its pixels present", "a CT image has 1 to 4096", [&](DicomBytes& d) {
        // 8 rows × 5000 columns × 2 bytes = 80000 bytes, so every pixel is present. The refusal
        // must come from the column count alone.
        d.meta(kExplicit).image(8, 5000).element(0x7FE0, 0x0010, "OW", std::string(80000, '\0'));
    });
    add("too many frames", "frames, more than", [&](DicomBytes& d) {
        d.meta(kExplicit)
            .image(1, 1, "20000")
            .element(0x7FE0, 0x0010, "OW", std::string(40000, '\0'));
    });
    add("pixel data shorter than the image", "bytes of pixel data", [&](DicomBytes& d) {
        // Three 2 × 2 frames need 3 × 8 = 24 bytes, and only 8 are present.
        d.meta(kExplicit).image(2, 2, "3").element(0x7FE0, 0x0010, "OW", pixels8);
    });
    add("fewer fragments than frames", "fragments for 3 frames", [&](DicomBytes& d) {
        d.meta(kJpeg).image(2, 2, "3").element(0x7FE0, 0x0010, "OB",
                                               item(0) + item(2) + "ab" + seqEnd, 0xFFFFFFFF);
    });
    add("fragment past the end", "compressed pixel data", [&](DicomBytes& d) {
        // A fragment claims 900 bytes, two are present, and no delimiter follows.
        d.meta(kJpeg).image(2, 2).element(0x7FE0, 0x0010, "OB", item(0) + item(900) + "ab",
                                          0xFFFFFFFF);
    });
    add("zero pixel spacing", "pixel spacing that is zero", [&](DicomBytes& d) {
        // The value is padded with a space to even length and gives both spacings as zero.
        d.meta(kExplicit).element(0x0028, 0x0030, "DS", "0\\0 ");
        d.image(2, 2).element(0x7FE0, 0x0010, "OW", pixels8);
    });
    add("no pixel data", "no pixel data", [&](DicomBytes& d) { d.meta(kExplicit).image(2, 2); });
    add("cut inside an element header", "ends inside an element header", [&](DicomBytes& d) {
        d.meta(kExplicit).image(2, 2);
        // Two bytes of a tag's group number, then the file ends.
        d.bytes += "\x10\x00";
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same f.dcm, so each check sees only its own bytes.
        const auto path = dir.path / "f.dcm";
        writeFile(path, c.file.bytes);
        DicomImageFacts facts;
        // `facts` receives rows and columns for a sound file. Those are checked only when no fault
        // is expected.
        std::string fault = checkDicomImageFile(path.string(), &facts);
        if (!*c.fault) {
            EXPECT_EQ(fault, "");
            EXPECT_EQ(facts.rows, 2u);
            EXPECT_EQ(facts.columns, 2u);
        } else {
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        }
    }
}

// The hostile file of a real batch: a 564-byte header claiming 65535 x 65535 pixels and
// 0xFFFFFFF0 bytes of pixel data made the reader allocate gigabytes, then abort.
TEST(DicomCheckTest, AHostileFileInASeriesDirectoryIsRefusedAtOnce) {
    test_support::TempDir dir;
    DicomBytes d;
    d.meta(kExplicit);
    d.element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    d.element(0x0008, 0x0060, "CS", "CT");
    d.element(0x0020, 0x000E, "UI", "1.2.3.4");
    d.element(0x0020, 0x0032, "DS", "0\\0\\0 ");
    d.element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0 ");
    // A 65535 × 65535 image with a pixel data length of 0xFFFFFFF0 and only 64 bytes after it.
    d.image(65535, 65535);
    d.element(0x7FE0, 0x0010, "OW", std::string(64, '\0'), 0xFFFFFFF0);
    std::filesystem::create_directories(dir.path / "series");
    writeFile(dir.path / "series" / "hostile.dcm", d.bytes);
    const auto start = std::chrono::steady_clock::now();
    // The directory is read as a DICOM series, so the check must reject the file before any pixel
    // buffer is sized from its header.
    const ScanResult read = readScan((dir.path / "series").string());
    // Five seconds is ample for the header walk but far too short for an allocation the size of
    // the declared image.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(read.ok());
    // The error must name the file and the pixel data element whose length runs past the end.
    EXPECT_NE(read.error.find("hostile.dcm has element (7FE0,0010)"), std::string::npos)
        << read.error;
}

// A sound series reads beside files that are not DICOM (a few bytes of text once stopped the
// DICOM library's directory scan); one slice cut short spoils the directory.
TEST(DicomCheckTest, StrayFilesAreSkippedAndACutSliceIsRefused) {
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases().front().geometry);
    DicomSeriesInfo info;
    info.studyUid = "1.2.3";
    info.seriesUid = "1.2.3.4";
    const auto series = dir.path / "series";
    ASSERT_EQ(writeDicomSeries(patient, series.string(), info), "");
    const ScanResult clean = readScan(series.string());
    ASSERT_TRUE(clean.ok()) << clean.error;
    // A 7-byte text file and a 600-byte all-zero file join the series. Neither may change the scan
    // read.
    writeFile(series / "notes.txt", std::string("2SM\nSS\v", 7));
    writeFile(series / ".DS_Store", std::string(600, '\0'));
    const ScanResult withStrays = readScan(series.string());
    ASSERT_TRUE(withStrays.ok()) << withStrays.error;
    expectIdentical(withStrays.scan, clean.scan);
    const auto slice = series / "slice_0005.dcm";
    // Cutting 100 bytes from the end of one slice shortens its pixel data. The whole directory is
    // then refused, naming that slice and element.
    std::filesystem::resize_file(slice, std::filesystem::file_size(slice) - 100);
    const ScanResult read = readScan(series.string());
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.error.find("slice_0005.dcm has element (7FE0,0010)"), std::string::npos)
        << read.error;
}

}  // namespace

namespace {

// NRRD and MetaImage files as ITK writes them, attached and detached, raw and compressed, with
// their voxel data cut: each is refused before the library reads it.
TEST(DataFileCheckTest, NrrdAndMetaImageDataMustHoldWhatTheHeaderNeeds) {
    test_support::TempDir dir;
    const Scan patient = makePatient(geometryCases().front().geometry);
    struct Case {
        const char* name;  // the file written
        const char* data;  // the file holding the voxels ("" when the same)
        bool compress;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a.nrrd", "", false, "bytes of voxel data where its header needs"},
        {"b.nrrd", "", true, "compressed voxel data that ends early"},
        {"c.nhdr", "c.raw", false, "bytes of voxel data in"},
        {"d.mha", "", false, "bytes of voxel data where its header needs"},
        {"e.mha", "", true, "compressed voxel data"},
        {"f.mhd", "f.raw", false, "bytes of voxel data in"},
        {"g.mhd", "g.zraw", true, "compressed voxel data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path / c.name;
        auto writer = itk::ImageFileWriter<ScanImage>::New();
        writer->SetInput(patient.image);
        writer->SetFileName(path.string());
        // The same ITK writer produces raw or compressed voxel data according to the case.
        writer->SetUseCompression(c.compress);
        writer->Update();
        // Each file must read before it is cut, so the later failure comes from the cut alone.
        ASSERT_TRUE(readScan(path.string()).ok());
        // Attached formats hold their voxels in the header file itself, so the cut falls on that
        // file.
        const auto data = *c.data ? dir.path / c.data : path;
        // Removing 300 bytes from the end of the file holding the voxels leaves less data than the
        // header needs.
        std::filesystem::resize_file(data, std::filesystem::file_size(data) - 300);
        const ScanResult read = readScan(path.string());
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.error.rfind(path.string() + ": ", 0), 0u) << read.error;
        EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
    }
}

}  // namespace
