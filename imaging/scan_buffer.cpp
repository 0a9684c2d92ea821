/*
 * Holds voxel memory as a private anonymous mmap shared through a reference-counted Mapping.
 * allocate maps whole pages, and shrink and giveBack return pages while the buffer holds them.
 * release hands the mapping to an ITK pixel container that keeps it alive. Copies from share keep
 * the pages mapped after the buffer or container is gone, because munmap runs only when the last
 * reference drops.
 */
#include "imaging/scan_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace {

size_t pageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

// The mapping itself, unmapped when its last share goes. Only the buffer that holds it changes
// its size (shrink), before it hands the voxels on.
struct ScanBuffer::Mapping {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (data) munmap(data, size);
    }
};

namespace {

// An ITK pixel container over a mapping that lives while it does (ITK's own frees with delete[]).
class MappedContainer : public ScanImage::PixelContainer {
  public:
    using Self = MappedContainer;
    using Pointer = itk::SmartPointer<Self>;
    itkSimpleNewMacro(Self);

    // The container holds a reference to the mapping and imports its bytes with ownership false.
    // ITK therefore never deletes them, and the munmap waits for the last share.
    void adopt(std::shared_ptr<ScanBuffer::Mapping> mapping, size_t count) {
        mapping_ = std::move(mapping);
        SetImportPointer(reinterpret_cast<int16_t*>(mapping_->data), count, false);
    }

  protected:
    MappedContainer() = default;

  private:
    std::shared_ptr<ScanBuffer::Mapping> mapping_;
};

}  // namespace

ScanBuffer::~ScanBuffer() = default;

ScanBuffer::ScanBuffer(ScanBuffer&& other) noexcept
    : mapping_(std::move(other.mapping_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ScanBuffer& ScanBuffer::operator=(ScanBuffer&& other) noexcept {
    if (this != &other) {
        mapping_ = std::move(other.mapping_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool ScanBuffer::allocate(size_t bytes) {
    *this = ScanBuffer();
    const size_t page = pageSize();
    if (bytes > SIZE_MAX - page) return false;
    // Rounded up to whole pages, at least one. With 4096-byte pages, 5000 bytes maps 8192 and 0
    // bytes maps 4096.
    const size_t size = std::max<size_t>((bytes + page - 1) / page * page, page);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    std::shared_ptr<Mapping> mapping;
    try {
        mapping = std::make_shared<Mapping>();
    } catch (const std::bad_alloc&) {
        munmap(p, size);
        return false;
    }
    mapping->data = static_cast<uint8_t*>(p);
    mapping->size = size;
    mapping_ = std::move(mapping);
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return true;
}

void ScanBuffer::shrink(size_t bytes) {
    const size_t page = pageSize();
    const size_t keep = std::max<size_t>((bytes + page - 1) / page * page, page);
    if (!data_ || keep >= size_) return;
    // Both sizes change together so that the Mapping's destructor unmaps only what is still
    // mapped.
    if (munmap(data_ + keep, size_ - keep) == 0) size_ = mapping_->size = keep;
}

void ScanBuffer::giveBack(size_t from, size_t to) {
    const size_t page = pageSize();
    // from rounds up and to rounds down, so only pages wholly inside the range are given back.
    // With 4096-byte pages, [100, 9000) gives back just [4096, 8192).
    from = (from + page - 1) / page * page;
    to = std::min(to, size_) / page * page;
    if (data_ && from < to) madvise(data_ + from, to - from, MADV_DONTNEED);
}

ScanImage::PixelContainer::Pointer ScanBuffer::release(size_t count) {
    auto container = MappedContainer::New();
    container->adopt(std::move(mapping_), count);
    data_ = nullptr;
    size_ = 0;
    return container.GetPointer();
}
