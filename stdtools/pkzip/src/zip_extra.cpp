/*
 * Walks the chunks of a zip extra field by their own stated sizes, checking each against the bytes
 * that remain.
 */
#include "zip_extra.h"

#include <cstring>

#include "common/error.h"
#include "zip_format.h"

namespace PkZip {

bool LookupZipField(const uint8_t* extra, size_t extra_length, uint16_t id, uint8_t* destination,
                    size_t destination_size) {
    size_t position = 0;
    while (position < extra_length) {
        if (extra_length - position < ExtraChunkHeader::kSize) {
            throw COMMON_LOGIC_ERROR("truncated zip chunk");
        }
        ExtraChunkHeader chunk;
        chunk.DecodeFrom(extra + position);
        const size_t chunk_size = ExtraChunkHeader::kSize + chunk.data_size;
        // Compared with what is left, so position never passes extra_length.
        if (chunk_size > extra_length - position) {
            throw COMMON_LOGIC_ERROR("malformed size of zip chunk");
        }
        if (chunk.id == id) {
            // Tested before the copy, so a throw leaves the destination untouched too.
            if (chunk_size > destination_size) {
                throw COMMON_LOGIC_ERROR("malformed input for zip chunk");
            }
            std::memcpy(destination, extra + position, chunk_size);
            return true;
        }
        // A chunk with 7 data bytes moves the walk on by the header size plus 7.
        position += chunk_size;
    }
    return false;
}

}  // namespace PkZip
