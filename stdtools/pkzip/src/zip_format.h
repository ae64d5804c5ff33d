#pragma once

// Record layouts shared by the writer and the reader. All integers are little-endian.

#include <cstddef>
#include <cstdint>

namespace PkZip {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// The largest end record search: the record and a comment of 65535 bytes.
constexpr size_t kEndRecordSearchSize = kEndRecordSize + 0xFFFF;

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kZip64ExtraDataSize = 28;
constexpr size_t kZip64ExtraSize = 4 + kZip64ExtraDataSize;
constexpr uint16_t kAesExtraId = 0x9901;
constexpr uint16_t kAesExtraDataSize = 7;
constexpr size_t kAesExtraSize = 4 + kAesExtraDataSize;
constexpr size_t kExtraChunkHeaderSize = 4;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodAes = 99;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagPatchedData = 0x0020;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

// WinZip AES: the verifier follows the salt, the authentication code the encrypted data.
constexpr size_t kAesVerifierLength = 2;
constexpr size_t kAesCodeLength = 10;

constexpr uint16_t kVersion = 20;
constexpr uint32_t kSizeInZip64 = 0xFFFFFFFF;

constexpr char kTruncatedStreamMessage[] = "incomplete or truncated stream";

// Sizes beyond what a signed size can tell are reported as its maximum.
inline int64_t SizeForCaller(uint64_t size) {
    return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t LoadLe64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    StoreLe16(p, static_cast<uint16_t>(v));
    StoreLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline void StoreLe64(uint8_t* p, uint64_t v) {
    StoreLe32(p, static_cast<uint32_t>(v));
    StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace PkZip
