// Memory for a scan's voxels mapped for them alone: a reader may convert stored values wider
// than int16 in place and give back the pages the scan does not need, and the mapping becomes
// the scan image's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/scan.h"

class ScanBuffer {
  public:
    ScanBuffer() = default;
    ~ScanBuffer();
    ScanBuffer(ScanBuffer&& other) noexcept;
    ScanBuffer& operator=(ScanBuffer&& other) noexcept;
    ScanBuffer(const ScanBuffer&) = delete;
    ScanBuffer& operator=(const ScanBuffer&) = delete;

    // `bytes` of zeroed memory; false (and nothing held) when there is not enough.
    bool allocate(size_t bytes);
    // Gives back the whole pages past the first `bytes`.
    void shrink(size_t bytes);
    // Gives back the whole pages within [from, to) while keeping them mapped: their bytes are no
    // longer needed (read again, they would be zero).
    void giveBack(size_t from, size_t to);

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t* bytes() const { return data_; }
    int16_t* voxels() const { return reinterpret_cast<int16_t*>(data_); }

    // The first `count` voxels as an ITK pixel container, which then owns the mapping.
    ScanImage::PixelContainer::Pointer release(size_t count);

    // A share of the mapping: it stays mapped while any share (or this buffer, or the container
    // it is released to) lives, so that another thread may read voxels already converted while
    // the reader goes on, and fails, without pulling the memory from under it.
    std::shared_ptr<const void> share() const { return mapping_; }

    struct Mapping;

  private:
    std::shared_ptr<Mapping> mapping_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
