// Inflating a whole gzip stream (one or more members) into a buffer, with the stream's own
// integrity checks: every member must end cleanly and match its CRC-32 and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct GzipInflate {
    // "" when every member ended cleanly and matched its CRC-32 and length, else what is wrong
    // (one phrase, no file name).
    std::string fault;
    // Bytes the stream inflated to (up to the fault, if any).
    uint64_t inflated = 0;
    // The input ended inside a member: the file was cut short.
    bool cutShort = false;
    // inflateGzipInSteps only: it gave up on a stream the plain inflater found sound (none of
    // ours does that); the bytes in `out` are not to be trusted and the stream must be inflated
    // again.
    bool retry = false;
};

// Inflates `in` into `out`: the first `outSize` inflated bytes land there, later ones are checked
// and dropped. Zero bytes after the last member are padding. A stream inflating to more than
// `outSize` + 1 GiB is refused (a decompression bomb). Uses libdeflate; on any fault it reruns
// the plain inflater below to say where the stream broke.
GzipInflate inflateGzip(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

// How far behind the bytes already inflated the inflater below may still read (deflate's window,
// doubled): bytes further back may be rewritten while it goes on.
constexpr size_t kInflateHistory = size_t(64) << 10;

// inflateGzip's result, inflated in steps of about `step` bytes through ISA-L's streaming
// inflater, each step's bytes landing in `out` before the next: after each step `landed(n)` is
// told, on the calling thread, that the first n bytes of `out` (n <= outSize) are final, so that
// the caller may convert or rewrite them while the rest is inflated; the inflater goes on reading
// back up to kInflateHistory bytes behind n. Bytes past `outSize` up to `outRoom` (>= outSize)
// may be written as scratch. The stream is checked as inflateGzip checks it; a fault or a stream
// running past `outRoom` is reported by the plain inflater, which then only reads (never writes
// `out`), so bytes already landed stay as they were.
GzipInflate inflateGzipInSteps(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                               size_t outRoom, size_t step,
                               const std::function<void(uint64_t)>& landed);

// The same through zlib's streaming inflater: slower, obviously correct, exact about faults.
// With `out` null it only counts and checks.
GzipInflate inflateGzipPlain(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

// A file's bytes, mapped read-only (read into memory where it cannot be mapped).
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // "" or why the file cannot be read (errno's text).
    std::string open(const std::string& path);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::string copy_;
};
