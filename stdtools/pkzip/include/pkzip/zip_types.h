#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace PkZip {

// The ZIP compression method of every entry of one archive.
enum ZipCompressionMode : uint16_t {
    ZIP_COMPRESSION_STORED = 0,
    ZIP_COMPRESSION_DEFLATE = 8,
};

// Values 1 to 3 are also the strength byte of the WinZip AES extra field.
enum ZipEncryptionMethod : uint32_t {
    ZIP_ENCRYPTION_NONE = 0,
    ZIP_ENCRYPTION_AES128 = 1,
    ZIP_ENCRYPTION_AES192 = 2,
    ZIP_ENCRYPTION_AES256 = 3,
    ZIP_ENCRYPTION_PKWARE = 4,
};

// The trade of time against size when deflating; both write standard raw deflate.
enum ZipDeflateLevel : uint8_t {
    // ISA-L at its level 1: many times faster, the output about a sixth larger.
    ZIP_DEFLATE_FAST = 0,
    // zlib at its default level 6.
    ZIP_DEFLATE_SMALL = 1,
};

// Settings of one archive opened for reading or writing.
struct ZipOptions {
    // Chunk size of copies and of the deflate and inflate buffers.
    size_t buffer_size = 65536;
    // Of every entry written; a reader takes each entry's method from the archive.
    ZipCompressionMode compression = ZIP_COMPRESSION_DEFLATE;
    // Of every deflated entry written.
    ZipDeflateLevel deflate_level = ZIP_DEFLATE_FAST;
};

struct ZipEntryAttributes {
    // Seconds since the epoch; 0 means "now".
    time_t modification_time = 0;
    ZipEncryptionMethod encryption_method = ZIP_ENCRYPTION_NONE;
};

}  // namespace PkZip
