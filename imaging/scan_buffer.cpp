#include "imaging/scan_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

size_t pageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

// An ITK pixel container over a mapping it unmaps when it goes (ITK's own frees with delete[]).
class MappedContainer : public ScanImage::PixelContainer {
  public:
    using Self = MappedContainer;
    using Pointer = itk::SmartPointer<Self>;
    itkSimpleNewMacro(Self);

    void adopt(uint8_t* data, size_t mapped, size_t count) {
        data_ = data;
        mapped_ = mapped;
        SetImportPointer(reinterpret_cast<int16_t*>(data), count, false);
    }

  protected:
    MappedContainer() = default;
    ~MappedContainer() override {
        if (data_) munmap(data_, mapped_);
    }

  private:
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

}  // namespace

ScanBuffer::~ScanBuffer() {
    if (data_) munmap(data_, size_);
}

ScanBuffer::ScanBuffer(ScanBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ScanBuffer& ScanBuffer::operator=(ScanBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool ScanBuffer::allocate(size_t bytes) {
    *this = ScanBuffer();
    const size_t page = pageSize();
    if (bytes > SIZE_MAX - page) return false;
    const size_t size = std::max<size_t>((bytes + page - 1) / page * page, page);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return true;
}

void ScanBuffer::shrink(size_t bytes) {
    const size_t page = pageSize();
    const size_t keep = std::max<size_t>((bytes + page - 1) / page * page, page);
    if (!data_ || keep >= size_) return;
    if (munmap(data_ + keep, size_ - keep) == 0) size_ = keep;
}

ScanImage::PixelContainer::Pointer ScanBuffer::release(size_t count) {
    auto container = MappedContainer::New();
    container->adopt(data_, size_, count);
    data_ = nullptr;
    size_ = 0;
    return container.GetPointer();
}
