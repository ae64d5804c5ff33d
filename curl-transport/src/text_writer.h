#pragma once

#include <cstddef>
#include <string>

#include "common/stream.h"

namespace CurlTransport {

// Collects the start of an error response: the first `limit` bytes are kept, the rest is
// counted and dropped, so a server cannot make the client hold an unbounded body.
class TextWriter : public Common::WriteStream {
public:
    explicit TextWriter(size_t limit) : limit_(limit) {}

    void Write(const void* data, size_t size) override;
    void Flush() override {}

    // The kept text for a message: printable, "..." at the end when bytes were dropped.
    std::string Text() const;

private:
    size_t limit_;
    std::string text_;
    bool cut_ = false;
};

}  // namespace CurlTransport
