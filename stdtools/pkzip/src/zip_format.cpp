/*
 * Converts the fixed parts of the zip records between structures and their little-endian bytes,
 * field by field, so neither the padding of the structures nor the byte order of the machine
 * matters. The order of the calls is the file layout, and each EncodeTo and its DecodeFrom must
 * list the same fields in the same widths. No lengths are passed, so the caller provides a buffer
 * that holds the whole fixed part. Names, extra fields and comments that follow a record are left
 * to the caller.
 */
#include "zip_format.h"

namespace PkZip {

uint8_t LeReader::U8() { return *in_++; }

uint16_t LeReader::U16() {
    // Read in a statement of its own, because the operands of | may be evaluated in either order
    // and the bytes could be swapped. The bytes 34 12 give 0x1234.
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
}

uint32_t LeReader::U32() {
    const uint32_t low = U16();
    // Widened before the shift; a 16-bit value would become a signed int, which a set top bit
    // overflows.
    return low | (static_cast<uint32_t>(U16()) << 16);
}

uint64_t LeReader::U64() {
    const uint64_t low = U32();
    return low | (static_cast<uint64_t>(U32()) << 32);
}

void LocalHeader::EncodeTo(uint8_t* out) const {
    // 30 bytes in all: the signature, five 16-bit fields, three 32-bit fields and two 16-bit
    // lengths.
    LeWriter(out)
        .U32(kSignature)
        .U16(version_needed)
        .U16(flags)
        .U16(method)
        .U16(dos_time)
        .U16(dos_date)
        .U32(crc32)
        .U32(compressed_size)
        .U32(uncompressed_size)
        .U16(name_length)
        .U16(extra_length);
}

bool LocalHeader::DecodeFrom(const uint8_t* in) {
    LeReader r(in);
    // A wrong signature returns before any field is assigned, so the structure keeps its old
    // values. The other signed records do the same.
    if (r.U32() != kSignature) {
        return false;
    }
    version_needed = r.U16();
    flags = r.U16();
    method = r.U16();
    dos_time = r.U16();
    dos_date = r.U16();
    crc32 = r.U32();
    compressed_size = r.U32();
    uncompressed_size = r.U32();
    name_length = r.U16();
    extra_length = r.U16();
    return true;
}

void CentralHeader::EncodeTo(uint8_t* out) const {
    // 46 bytes in all. The three lengths tell how much follows before the next record: name, extra
    // field, comment.
    LeWriter(out)
        .U32(kSignature)
        .U16(version_made_by)
        .U16(version_needed)
        .U16(flags)
        .U16(method)
        .U16(dos_time)
        .U16(dos_date)
        .U32(crc32)
        .U32(compressed_size)
        .U32(uncompressed_size)
        .U16(name_length)
        .U16(extra_length)
        .U16(comment_length)
        .U16(disk_start)
        .U16(internal_attributes)
        .U32(external_attributes)
        .U32(local_header_offset);
}

bool CentralHeader::DecodeFrom(const uint8_t* in) {
    LeReader r(in);
    if (r.U32() != kSignature) {
        return false;
    }
    version_made_by = r.U16();
    version_needed = r.U16();
    flags = r.U16();
    method = r.U16();
    dos_time = r.U16();
    dos_date = r.U16();
    crc32 = r.U32();
    compressed_size = r.U32();
    uncompressed_size = r.U32();
    name_length = r.U16();
    extra_length = r.U16();
    comment_length = r.U16();
    disk_start = r.U16();
    internal_attributes = r.U16();
    external_attributes = r.U32();
    local_header_offset = r.U32();
    return true;
}

// data_size counts only the data after these four bytes.
void ExtraChunkHeader::EncodeTo(uint8_t* out) const { LeWriter(out).U16(id).U16(data_size); }

void ExtraChunkHeader::DecodeFrom(const uint8_t* in) {
    LeReader r(in);
    id = r.U16();
    data_size = r.U16();
}

void Zip64Extra::EncodeTo(uint8_t* out) const {
    // Always writes the full form, 28 bytes of data after the chunk header, whether or not the
    // values would fit in 32 bits.
    ExtraChunkHeader{kId, kDataSize}.EncodeTo(out);
    LeWriter(out + ExtraChunkHeader::kSize)
        .U64(uncompressed_size)
        .U64(compressed_size)
        .U64(local_header_offset)
        .U32(disk_number);
}

bool Zip64Extra::DecodeFrom(const uint8_t* in) {
    ExtraChunkHeader chunk;
    chunk.DecodeFrom(in);
    // Only that full form is accepted; a chunk with fewer fields returns false and leaves the
    // structure unchanged.
    if (chunk.id != kId || chunk.data_size != kDataSize) {
        return false;
    }
    LeReader r(in + ExtraChunkHeader::kSize);
    uncompressed_size = r.U64();
    compressed_size = r.U64();
    local_header_offset = r.U64();
    disk_number = r.U32();
    return true;
}

void AesExtra::EncodeTo(uint8_t* out) const {
    chunk.EncodeTo(out);
    // Seven bytes of data; the single strength byte puts actual_method at an odd offset.
    LeWriter(out + ExtraChunkHeader::kSize).U16(vendor_version).U16(vendor_id).U8(strength).U16(actual_method);
}

void AesExtra::DecodeFrom(const uint8_t* in) {
    // Unlike Zip64Extra, the id and size are stored and not compared, so judging them is up to the
    // caller.
    chunk.DecodeFrom(in);
    LeReader r(in + ExtraChunkHeader::kSize);
    vendor_version = r.U16();
    vendor_id = r.U16();
    strength = r.U8();
    actual_method = r.U16();
}

void Zip64EndRecord::EncodeTo(uint8_t* out) const {
    // 56 bytes in all. record_size is written as given, so the caller has to set it.
    LeWriter(out)
        .U32(kSignature)
        .U64(record_size)
        .U16(version_made_by)
        .U16(version_needed)
        .U32(disk_number)
        .U32(central_dir_disk)
        .U64(entries_on_disk)
        .U64(total_entries)
        .U64(central_dir_size)
        .U64(central_dir_offset);
}

bool Zip64EndRecord::DecodeFrom(const uint8_t* in) {
    LeReader r(in);
    if (r.U32() != kSignature) {
        return false;
    }
    record_size = r.U64();
    version_made_by = r.U16();
    version_needed = r.U16();
    disk_number = r.U32();
    central_dir_disk = r.U32();
    entries_on_disk = r.U64();
    total_entries = r.U64();
    central_dir_size = r.U64();
    central_dir_offset = r.U64();
    return true;
}

void Zip64Locator::EncodeTo(uint8_t* out) const {
    // 20 bytes that point to the Zip64 end record: its disk and its 64-bit offset.
    LeWriter(out).U32(kSignature).U32(zip64_record_disk).U64(zip64_record_offset).U32(total_disks);
}

bool Zip64Locator::DecodeFrom(const uint8_t* in) {
    LeReader r(in);
    if (r.U32() != kSignature) {
        return false;
    }
    zip64_record_disk = r.U32();
    zip64_record_offset = r.U64();
    total_disks = r.U32();
    return true;
}

void EndRecord::EncodeTo(uint8_t* out) const {
    // 22 bytes before the archive comment. Counts have 16 bits here and sizes 32; larger archives
    // carry the real values in the Zip64 end record.
    LeWriter(out)
        .U32(kSignature)
        .U16(disk_number)
        .U16(central_dir_disk)
        .U16(entries_on_disk)
        .U16(total_entries)
        .U32(central_dir_size)
        .U32(central_dir_offset)
        .U16(comment_length);
}

bool EndRecord::DecodeFrom(const uint8_t* in) {
    LeReader r(in);
    if (r.U32() != kSignature) {
        return false;
    }
    disk_number = r.U16();
    central_dir_disk = r.U16();
    entries_on_disk = r.U16();
    total_entries = r.U16();
    central_dir_size = r.U32();
    central_dir_offset = r.U32();
    comment_length = r.U16();
    return true;
}

}  // namespace PkZip
