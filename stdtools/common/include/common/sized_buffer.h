#pragma once

#include <cstdint>

#include "minicmn/sized_buffer.h"

namespace Common {

// A shared byte buffer: copies share the bytes of one minicmn sized buffer (no copy is made
// of the bytes). An empty buffer (size 0) holds nothing. Resizing a buffer whose bytes are
// shared first gives this holder its own copy, so the other holders keep theirs unchanged.
// Failures to allocate are thrown as Common::Error (ENOMEM).
class SizedBuffer {
public:
    SizedBuffer() noexcept = default;
    // size bytes, copied from source when it is given.
    explicit SizedBuffer(uint64_t size, const void* source = nullptr);
    SizedBuffer(const SizedBuffer& other) noexcept;
    SizedBuffer(SizedBuffer&& other) noexcept;
    SizedBuffer& operator=(const SizedBuffer& other) noexcept;
    SizedBuffer& operator=(SizedBuffer&& other) noexcept;
    ~SizedBuffer();

    // Drops the held bytes and shares `buffer` (adding a reference) with its size; a
    // buffer of size 0 (or none) leaves this one empty.
    void attach(minicmn_SizedBuffer* buffer) noexcept;

    // The bytes, none when empty.
    uint8_t* get() noexcept;
    const uint8_t* get() const noexcept;
    uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // 0 drops the bytes; growing shows zero bytes in the new part.
    void resize(uint64_t new_size);

    // The minicmn buffer held, none when empty; this object keeps its reference.
    minicmn_SizedBuffer* handle() const noexcept { return buffer_; }

    // Equal sizes and equal bytes.
    bool operator==(const SizedBuffer& other) const noexcept;
    bool operator!=(const SizedBuffer& other) const noexcept { return !(*this == other); }

private:
    void Reset() noexcept;

    minicmn_SizedBuffer* buffer_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace Common
