#pragma once

// Reading a stream to its end, for any stream with `bool ReadEx(void* buffer, size_t size,
// size_t& read)` that returns false once the end was reached (the last count may be non-zero).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Hands every piece read, `chunk` bytes at the most, to `sink(data, size)`.
template <typename Stream, typename Sink>
void ForEachPiece(Stream& stream, size_t chunk, Sink sink) {
    std::vector<char> buffer(chunk);
    bool more = true;
    while (more) {
        size_t n = 0;
        more = stream.ReadEx(buffer.data(), buffer.size(), n);
        sink(buffer.data(), n);
    }
}

template <typename Stream>
std::string ReadToEnd(Stream& stream, size_t chunk) {
    std::string content;
    ForEachPiece(stream, chunk, [&](const char* data, size_t size) { content.append(data, size); });
    return content;
}

template <typename Stream>
uint64_t CountToEnd(Stream& stream, size_t chunk) {
    uint64_t total = 0;
    ForEachPiece(stream, chunk, [&](const char*, size_t size) { total += size; });
    return total;
}

}  // namespace TestSupport
