#pragma once

#include <cstdint>
#include <string>

namespace PkZip {

// One central directory header as the reader keeps it.
struct ZipInfo {
    // Up to the first zero byte of the name field, which holds all of it in `stored_name`.
    std::string name;
    std::string stored_name;
    bool is_directory = false;
    // Absolute file offset (archive start added).
    uint64_t local_header_offset = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t crc32 = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
};

}  // namespace PkZip
