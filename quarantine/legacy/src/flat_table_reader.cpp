/*
 * Decodes FlatBuffers tables straight from raw bytes, so that a damaged record ends in an
 * exception rather than a stray read. Root takes the root offset and hands it to the constructor,
 * which checks the extents of the vtable and the table before a view exists. The field readers
 * rely on that: FieldPosition turns an index into a buffer position, and FollowOffset resolves
 * fields that refer to a string or another table. A nested table is a new view over the same
 * bytes, so it passes the same constructor checks.
 */
#include "flat_table_reader.h"

#include <cstring>

#include "common/error.h"

namespace Quarantine {
namespace Legacy {
namespace {

[[noreturn]] void ThrowDamaged(const char* what) {
    throw COMMON_LOGIC_ERROR(std::string("Legacy archive meta is damaged: ") + what);
}

}  // namespace

FlatTableReader FlatTableReader::Root(const uint8_t* data, size_t size) {
    // Must come before the four direct reads below, which do not go through Require.
    if (data == nullptr || size < 4) {
        ThrowDamaged("root offset outside the buffer");
    }
    uint32_t root = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                    (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    return FlatTableReader(data, size, root);
}

FlatTableReader::FlatTableReader(const uint8_t* data, size_t size, uint64_t table)
    : data_(data), size_(size), table_(table) {
    uint32_t raw = ReadU32(table_, "table outside the buffer");
    // The stored distance is signed, so a vtable may lie on either side of its table. 0x80000000
    // becomes -2^31, and the 64-bit subtraction then puts the vtable 2^31 bytes after the table
    // instead of wrapping.
    int64_t toVtable = static_cast<int32_t>(raw);
    int64_t vtable = static_cast<int64_t>(table_) - toVtable;
    if (vtable < 0 || static_cast<uint64_t>(vtable) > size_) {
        ThrowDamaged("vtable outside the buffer");
    }
    vtable_ = static_cast<uint64_t>(vtable);
    vtableSize_ = ReadU16(vtable_, "vtable outside the buffer");
    tableSize_ = ReadU16(vtable_ + 2, "vtable outside the buffer");
    if (vtableSize_ < 4 || vtableSize_ % 2 != 0) {
        ThrowDamaged("bad vtable size");
    }
    Require(vtable_, vtableSize_, "vtable outside the buffer");
    if (tableSize_ < 4) {
        ThrowDamaged("bad table size");
    }
    // With the whole table known to be inside the buffer, FieldPosition only has to compare a
    // field with tableSize_.
    Require(table_, tableSize_, "table outside the buffer");
}

std::optional<uint8_t> FlatTableReader::ReadByteField(unsigned index) const {
    std::optional<uint64_t> position = FieldPosition(index, 1);
    if (!position) {
        return std::nullopt;
    }
    // Needs no Require: FieldPosition has placed the byte inside the table.
    return data_[*position];
}

std::optional<FlatTableReader> FlatTableReader::ReadTableField(unsigned index) const {
    std::optional<uint64_t> position = FieldPosition(index, 4);
    if (!position) {
        return std::nullopt;
    }
    return FlatTableReader(data_, size_, FollowOffset(*position, "table outside the buffer"));
}

std::optional<std::string> FlatTableReader::ReadStringField(unsigned index) const {
    std::optional<uint64_t> position = FieldPosition(index, 4);
    if (!position) {
        return std::nullopt;
    }
    uint64_t string = FollowOffset(*position, "string outside the buffer");
    // Widened to 64 bits so that length + 1 below cannot wrap to 0 for a stored length of
    // 0xFFFFFFFF.
    uint64_t length = ReadU32(string, "string outside the buffer");
    // The text and its terminating zero byte.
    Require(string + 4, length + 1, "string outside the buffer");
    const char* text = reinterpret_cast<const char*>(data_ + string + 4);
    if (text[length] != '\0') {
        ThrowDamaged("string without its terminating zero");
    }
    return std::string(text, strnlen(text, length));
}

std::optional<uint64_t> FlatTableReader::FieldPosition(unsigned index, uint64_t width) const {
    uint64_t entry = 4 + 2 * static_cast<uint64_t>(index);
    // The vtable size is even, so an entry that starts inside it also ends inside it. Field 7 has
    // its entry at 18 and thus needs a vtable of at least 20 bytes.
    if (vtableSize_ <= entry) {
        return std::nullopt;
    }
    uint16_t offset = ReadU16(vtable_ + entry, "vtable outside the buffer");
    if (offset == 0) {
        return std::nullopt;
    }
    // A field lies after the table's vtable reference and inside the table.
    if (offset < 4 || offset + width > tableSize_) {
        ThrowDamaged("field outside its table");
    }
    return table_ + offset;
}

uint64_t FlatTableReader::FollowOffset(uint64_t position, const char* what) const {
    // Offsets are unsigned and count forward from the field itself, not from the table start.
    uint64_t target = position + ReadU32(position, what);
    if (target >= size_) {
        ThrowDamaged(what);
    }
    return target;
}

// The remaining room is computed only after position is known not to exceed size_, since the
// unsigned subtraction would wrap otherwise. A zero width at the very end passes.
void FlatTableReader::Require(uint64_t position, uint64_t width, const char* what) const {
    // Both operands are far below 2^63: no overflow.
    if (position > size_ || width > size_ - position) {
        ThrowDamaged(what);
    }
}

uint16_t FlatTableReader::ReadU16(uint64_t position, const char* what) const {
    Require(position, 2, what);
    const uint8_t* p = data_ + position;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t FlatTableReader::ReadU32(uint64_t position, const char* what) const {
    Require(position, 4, what);
    const uint8_t* p = data_ + position;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace Legacy
}  // namespace Quarantine
