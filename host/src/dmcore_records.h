/*
 * Converts record headers between a struct and their packed 20-byte form in the backup stream.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "abi/dmcore.h"

namespace Host::DmCore {

struct RecordHeader {
    uint32_t kind = 0;
    uint32_t attributes = 0;
    uint64_t contentSize = 0;
    uint32_t nameSize = 0;
};

// Fields are copied one by one because the struct may end in padding that the stream does not
// have; `out` must have room for 20 bytes.
inline void EncodeRecordHeader(const RecordHeader& header, uint8_t* out) {
    std::memcpy(out, &header.kind, 4);
    std::memcpy(out + 4, &header.attributes, 4);
    std::memcpy(out + 8, &header.contentSize, 8);
    std::memcpy(out + 16, &header.nameSize, 4);
}

inline RecordHeader DecodeRecordHeader(const uint8_t* in) {
    RecordHeader header;
    std::memcpy(&header.kind, in, 4);
    std::memcpy(&header.attributes, in + 4, 4);
    std::memcpy(&header.contentSize, in + 8, 8);
    std::memcpy(&header.nameSize, in + 16, 4);
    return header;
}

}  // namespace Host::DmCore
