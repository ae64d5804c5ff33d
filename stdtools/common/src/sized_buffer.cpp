/*
 * Holds bytes shared by reference count, with each holder keeping its own size beside the pointer.
 * Copies and attach add a reference to the same bytes, so a write through get is seen by the other
 * holders; resize is the operation that separates them. A size of zero is kept as a null pointer,
 * and get returns null for it.
 */
#include "common/sized_buffer.h"

#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace Common {

namespace {

minicmn_SizedBuffer* NewBuffer(uint64_t size, const void* source) {
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(size, source);
    if (!buffer) throw COMMON_POSIX_ERROR(ENOMEM);
    return buffer;
}

}  // namespace

SizedBuffer::SizedBuffer(uint64_t size, const void* source) {
    if (size == 0) return;
    buffer_ = NewBuffer(size, source);
    size_ = size;
}

SizedBuffer::SizedBuffer(const SizedBuffer& other) noexcept
    : buffer_(minicmn_szbuf_inc_ref(other.buffer_)), size_(other.size_) {}

SizedBuffer::SizedBuffer(SizedBuffer&& other) noexcept : buffer_(other.buffer_), size_(other.size_) {
    other.buffer_ = nullptr;
    other.size_ = 0;
}

SizedBuffer& SizedBuffer::operator=(const SizedBuffer& other) noexcept {
    if (this != &other) {
        minicmn_SizedBuffer* shared = minicmn_szbuf_inc_ref(other.buffer_);
        Reset();
        buffer_ = shared;
        size_ = other.size_;
    }
    return *this;
}

SizedBuffer& SizedBuffer::operator=(SizedBuffer&& other) noexcept {
    if (this != &other) {
        Reset();
        buffer_ = other.buffer_;
        size_ = other.size_;
        other.buffer_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

SizedBuffer::~SizedBuffer() { Reset(); }

void SizedBuffer::Reset() noexcept {
    minicmn_DataFree(buffer_);
    buffer_ = nullptr;
    size_ = 0;
}

// Adds a reference of its own, so the caller still has to release the one it holds. That reference
// is taken before Reset, or attaching the buffer already held could free it.
void SizedBuffer::attach(minicmn_SizedBuffer* buffer) noexcept {
    uint64_t size = minicmn_szbuf_get_size(buffer);
    minicmn_SizedBuffer* shared = size == 0 ? nullptr : minicmn_szbuf_inc_ref(buffer);
    Reset();
    buffer_ = shared;
    size_ = size;
}

uint8_t* SizedBuffer::get() noexcept { return size_ == 0 ? nullptr : minicmn_szbuf_get_data(buffer_); }

const uint8_t* SizedBuffer::get() const noexcept {
    return size_ == 0 ? nullptr : minicmn_szbuf_get_data(buffer_);
}

void SizedBuffer::resize(uint64_t new_size) {
    if (new_size == 0) {
        Reset();
        return;
    }
    if (!buffer_) {
        // Fresh bytes read as zeros, as those of a grown buffer do.
        buffer_ = NewBuffer(new_size, nullptr);
        std::memset(buffer_->data, 0, new_size);
    } else if (minicmn_DataModelRefCount(&buffer_->header) > 1) {
        // Shared: the other holders keep their bytes and sizes.
        minicmn_SizedBuffer* own = NewBuffer(size_ < new_size ? size_ : new_size, get());
        if (minicmn_szbuf_resize(own, new_size) != 0) {
            minicmn_DataFree(own);
            throw COMMON_POSIX_ERROR(ENOMEM);
        }
        minicmn_DataFree(buffer_);
        buffer_ = own;
    } else {
        // A C-layer holder that has since let go may have left the buffer longer than this
        // holder's view; shrinking to the view first keeps the grown part zero.
        if (buffer_->size > size_) minicmn_szbuf_resize(buffer_, size_);
        if (minicmn_szbuf_resize(buffer_, new_size) != 0) throw COMMON_POSIX_ERROR(ENOMEM);
    }
    // Set last, so a throw above leaves the old size in place.
    size_ = new_size;
}

bool SizedBuffer::operator==(const SizedBuffer& other) const noexcept {
    // Sizes are compared first, so memcmp gets a length valid for both sides, and empty buffers,
    // whose get is null, skip it.
    return size_ == other.size_ && (size_ == 0 || std::memcmp(get(), other.get(), size_) == 0);
}

}  // namespace Common
