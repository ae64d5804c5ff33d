#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Quarantine {
namespace Legacy {

// A bounds-checked view of one table of a FlatBuffers buffer (little-endian).
//
// Layout relied on:
//   buffer start   uint32  offset of the root table from the buffer start
//   table start    int32   table position minus its vtable position
//   vtable + 0     uint16  vtable size in bytes (4 + 2 per field entry)
//   vtable + 2     uint16  table size in bytes
//   vtable + 4+2i  uint16  field i's offset from the table start, 0 when absent; fields
//                          past the vtable's end are absent
//   offset field   uint32  target position minus the field's own position
//   string         uint32 length, the bytes, a zero byte
//
// Every position is computed in 64 bits and checked against the buffer before it is read;
// a failure throws Common::Error "Legacy archive meta is damaged: <what>".
class FlatTableReader {
public:
    // The root table of the buffer.
    static FlatTableReader Root(const uint8_t* data, size_t size);

    // The byte of field `index`; absent when the field is.
    std::optional<uint8_t> ReadByteField(unsigned index) const;
    // The table field `index` refers to (a union's value); absent when the field is.
    std::optional<FlatTableReader> ReadTableField(unsigned index) const;
    // The text of string field `index` up to its first zero byte; absent when the field is.
    std::optional<std::string> ReadStringField(unsigned index) const;

private:
    FlatTableReader(const uint8_t* data, size_t size, uint64_t table);

    // Position of field `index` holding `width` bytes inside the table; absent when the
    // field is absent.
    std::optional<uint64_t> FieldPosition(unsigned index, uint64_t width) const;
    // Position an offset field at `position` refers to.
    uint64_t FollowOffset(uint64_t position, const char* what) const;
    void Require(uint64_t position, uint64_t width, const char* what) const;
    uint16_t ReadU16(uint64_t position, const char* what) const;
    uint32_t ReadU32(uint64_t position, const char* what) const;

    const uint8_t* data_;
    size_t size_;
    uint64_t table_;
    uint64_t vtable_ = 0;
    uint16_t vtableSize_ = 0;
    uint16_t tableSize_ = 0;
};

}  // namespace Legacy
}  // namespace Quarantine
