#pragma once

#include <cstddef>
#include <cstdint>

namespace PkZip {

// Finds the first chunk `id` of an extra field and copies it, chunk header included, into
// `destination`; false (destination untouched) when there is none. Throws on a malformed
// walk or a chunk larger than the destination.
bool LookupZipField(const uint8_t* extra, size_t extra_length, uint16_t id, uint8_t* destination,
                    size_t destination_size);

}  // namespace PkZip
