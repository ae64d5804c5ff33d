#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/stream.h"

namespace Common {

// Copies the reader to its end into the writer, through a buffer of buffer_size bytes.
void CopyFileObject(ReadStream& reader, WriteStream& writer, size_t buffer_size);
void CopyFileObjectUsingGivenBuffer(ReadStream& reader, WriteStream& writer, void* buffer,
                                    size_t buffer_size);

// Copies exactly `size` bytes; throws "Failed to copy data: end of source file has been
// reached unexpectedly" when the reader ends before (after writing what it delivered).
void CopyFixedSizeData(int64_t size, ReadStream& reader, WriteStream& writer, void* buffer,
                       size_t buffer_size);

// The rest of the reader, read in chunks of buffer_size bytes.
std::string ReadFileObjectAsText(ReadStream& reader, size_t buffer_size);

}  // namespace Common
