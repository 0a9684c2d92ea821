// Inflating a whole gzip stream (one or more members) into a buffer, with the stream's own
// integrity checks: every member must end cleanly and match its CRC-32 and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GzipInflate {
    // "" when every member ended cleanly and matched its CRC-32 and length, else what is wrong
    // (one phrase, no file name).
    std::string fault;
    // Bytes the stream inflated to (up to the fault, if any).
    uint64_t inflated = 0;
    // The input ended inside a member: the file was cut short.
    bool cutShort = false;
};

// Inflates `in` into `out`: the first `outSize` inflated bytes land there, later ones are checked
// and dropped. Zero bytes after the last member are padding. A stream inflating to more than
// `outSize` + 1 GiB is refused (a decompression bomb). Uses libdeflate; on any fault it reruns
// the plain inflater below to say where the stream broke.
GzipInflate inflateGzip(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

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
