/*
 * Decodes gzip streams of one or more members in three ways that report faults the same way.
 * inflateGzipPlain drives zlib member by member and is the reference for every fault message.
 * inflateGzip and inflateGzipInSteps use faster decoders and, on anything unusual, run the plain
 * path over the same input to say what went wrong. The decompression-bomb limit (`outSize` plus
 * kBombMargin) is enforced only in the plain path, which the others reach whenever their output
 * would run past their room. MappedFile supplies the input bytes, mapped or read whole.
 */
#include "imaging/gzip_inflate.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

namespace {

constexpr uint64_t kBombMargin = uint64_t(1) << 30;

bool onlyZeros(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

std::string trailing(size_t n) {
    return std::to_string(n) + " bytes that are not gzip data follow the compressed data";
}

std::string bomb(size_t outSize) {
    return "inflates to more than " + std::to_string(outSize + kBombMargin) + " bytes";
}

}  // namespace

GzipInflate inflateGzipPlain(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    GzipInflate result;
    if (inSize == 0) {
        result.fault = "holds no compressed data";
        result.cutShort = true;
        return result;
    }
    z_stream z{};
    // 16 + 15: gzip wrapping only, 32 KiB window.
    if (inflateInit2(&z, 16 + 15) != Z_OK) {
        result.fault = "cannot start inflating (out of memory)";
        return result;
    }
    std::vector<uint8_t> scratch(1 << 16);
    size_t pos = 0;
    bool inMember = false;
    while (true) {
        if (!inMember) {
            // Between members, only trailing zero bytes after at least one member count as padding
            // and end the stream cleanly.
            if (pos == inSize || (pos > 0 && onlyZeros(in + pos, inSize - pos))) break;
            // Any later member must start with the gzip magic bytes; the first member's header is
            // left for zlib to judge.
            if (pos > 0 && (inSize - pos < 2 || in[pos] != 0x1f || in[pos + 1] != 0x8b)) {
                result.fault = trailing(inSize - pos);
                break;
            }
            inflateReset(&z);
            inMember = true;
        }
        // avail_in and avail_out are 32-bit, so input and output are handed over at most 1 GiB at
        // a time and the loop comes back for the rest.
        const size_t chunk = std::min<size_t>(inSize - pos, 1u << 30);
        z.next_in = const_cast<Bytef*>(in + pos);
        z.avail_in = static_cast<uInt>(chunk);
        uint8_t* target;
        size_t room;
        // Once `out` is full, or when it is null, output goes into `scratch`, which is overwritten
        // each pass: the bytes are still counted and checked against CRC and length, but dropped.
        if (out && result.inflated < outSize) {
            target = out + result.inflated;
            room = std::min<uint64_t>(outSize - result.inflated, 1u << 30);
        } else {
            target = scratch.data();
            room = scratch.size();
        }
        z.next_out = target;
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        pos += chunk - z.avail_in;
        result.inflated += room - z.avail_out;
        // With outSize 100 MiB, the stream is refused as soon as more than 100 MiB + 1 GiB has
        // been inflated, without inflating the rest.
        if (result.inflated > outSize + kBombMargin) {
            result.fault = bomb(outSize);
            break;
        }
        if (rc == Z_STREAM_END) {
            inMember = false;
            continue;
        }
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR with every input byte consumed means zlib needed more input, so the file
        // ends inside a member.
        if (rc == Z_BUF_ERROR && pos == inSize) {
            result.fault = "ends in the middle of its compressed data";
            result.cutShort = true;
            break;
        }
        const char* why = z.msg ? z.msg : "corrupt compressed data";
        // zlib's own messages for the trailer checks are turned into the phrases callers show.
        if (std::strcmp(why, "incorrect data check") == 0)
            result.fault = "fails its CRC-32 check (corrupt compressed data)";
        else if (std::strcmp(why, "incorrect length check") == 0)
            result.fault = "fails its length check (corrupt compressed data)";
        else
            result.fault = std::string("holds corrupt compressed data (") + why + ")";
        break;
    }
    inflateEnd(&z);
    return result;
}

GzipInflate inflateGzip(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    // The plain path also reports the empty-input case ("holds no compressed data").
    if (!d || inSize == 0) return inflateGzipPlain(in, inSize, out, outSize);
    GzipInflate result;
    size_t pos = 0;
    while (pos < inSize) {
        if (pos > 0 && onlyZeros(in + pos, inSize - pos)) break;
        size_t used = 0, produced = 0;
        // Each call decodes exactly one member and reports in `used` how much input it took, so
        // the next iteration starts at the following member.
        const libdeflate_result rc =
            libdeflate_gzip_decompress_ex(d.get(), in + pos, inSize - pos, out + result.inflated,
                                          outSize - result.inflated, &used, &produced);
        // A fault, a member running past `outSize` or trailing bytes: the plain inflater says
        // exactly what and where.
        if (rc != LIBDEFLATE_SUCCESS || used == 0)
            return inflateGzipPlain(in, inSize, out, outSize);
        pos += used;
        result.inflated += produced;
    }
    return result;
}

GzipInflate inflateGzipInSteps(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                               size_t outRoom, size_t step,
                               const std::function<void(uint64_t)>& landed) {
    // Anything unusual is said by the plain inflater, which only reads then.
    auto plain = [&] {
        // With `out` null the plain inflater never writes, so bytes already handed to `landed`
        // stay as they were.
        GzipInflate checked = inflateGzipPlain(in, inSize, nullptr, outSize);
        // A clean verdict here means only this path gave up, so the caller must inflate again.
        checked.retry = checked.fault.empty();
        return checked;
    };
    if (inSize == 0) return plain();
    std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state);
    if (!state) return plain();
    // Steps below 64 KiB are raised to 64 KiB.
    step = std::max<size_t>(step, size_t(1) << 16);
    outRoom = std::max(outRoom, outSize);
    GzipInflate result;
    uint64_t done = 0;  // bytes inflated into `out`, over every member
    uint64_t told = 0;  // bytes `landed` has heard of
    size_t pos = 0;     // where the current member starts in `in`
    while (pos < inSize) {
        if (pos > 0 && onlyZeros(in + pos, inSize - pos)) break;
        // Each member gets a fresh state with gzip header and CRC checking.
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_GZIP;
        size_t fed = pos;  // input handed to the inflater so far
        while (state->block_state != ISAL_BLOCK_FINISH) {
            if (state->avail_in == 0 && fed < inSize) {
                const size_t chunk = std::min<size_t>(inSize - fed, 1u << 30);
                state->next_in = const_cast<uint8_t*>(in + fed);
                state->avail_in = uint32_t(chunk);
                fed += chunk;
            }
            // Capping room at `step` makes isal_inflate return after about `step` bytes, so
            // `landed` hears of progress step by step.
            const size_t room = std::min<uint64_t>(step, outRoom - done);
            if (room == 0) return plain();  // runs past the room: the plain inflater counts
            state->next_out = out + done;
            state->avail_out = uint32_t(room);
            const uint32_t inBefore = state->avail_in;
            const int rc = isal_inflate(state.get());
            const size_t produced = room - state->avail_out;
            done += produced;
            if (rc != ISAL_DECOMP_OK) return plain();
            // No progress: the input ended inside the member.
            if (produced == 0 && state->avail_in == inBefore &&
                state->block_state != ISAL_BLOCK_FINISH)
                return plain();
            // Bytes past `outSize` are scratch and are never reported as final.
            const uint64_t final = std::min<uint64_t>(done, outSize);
            if (final > told && landed) landed(final);
            told = std::max(told, final);
        }
        // The member ends where its input was used up.
        pos = fed - state->avail_in;
    }
    result.inflated = done;
    return result;
}

MappedFile::~MappedFile() {
    // Only a mapping is unmapped; a read-in copy is freed with `copy_`.
    if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
}

std::string MappedFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    size_ = static_cast<size_t>(info.st_size);
    // An empty file leaves `data_` null and `size_` zero.
    if (size_ > 0) {
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            // A hint only: its result does not decide anything.
            madvise(p, size_, MADV_SEQUENTIAL);
            data_ = static_cast<const uint8_t*>(p);
            mapped_ = true;
        } else {
            copy_.resize(size_);
            size_t got = 0;
            while (got < size_) {
                const ssize_t n = ::read(fd, copy_.data() + got, size_ - got);
                // Reading stops at end of file or on an error, and `size_` becomes the count
                // actually read.
                if (n <= 0) break;
                got += size_t(n);
            }
            size_ = got;
            data_ = reinterpret_cast<const uint8_t*>(copy_.data());
        }
    }
    ::close(fd);
    return "";
}
