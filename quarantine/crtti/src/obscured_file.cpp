/*
 * Reads a whole file, has the host's obscure interface decode it and returns the decoded bytes as
 * a string. The decoder hands back a buffer and an error object, both owned here and given back
 * through their own release functions. A nonzero result becomes an exception naming the path;
 * success without a buffer or data gives an empty string.
 */
#include "quarantine/crtti/obscured_file.h"

#include <memory>

#include "common/error.h"
#include "common/os_file.h"
#include "common/sized_buffer.h"
#include "common/string_utils.h"

namespace Quarantine {
namespace {

struct BufferRelease {
    void operator()(_CrttiBuffer* buffer) const { buffer->release(buffer); }
};
struct ErrorRelease {
    void operator()(_CrttiError* error) const { error->release(error); }
};

std::string MessageOf(_CrttiError* error) {
    const char* text = error ? error->message(error) : nullptr;
    return text ? std::string(text, error->size(error)) : std::string();
}

}  // namespace

std::string ReadObscuredFile(_CrttiObscureInterface& obscure, const std::string& path) {
    const Common::SizedBuffer bytes = Common::ReadBinaryFile(path);
    _CrttiBuffer* rawBuffer = nullptr;
    _CrttiError* rawError = nullptr;
    const int32_t result = obscure.decode(&obscure, bytes.get(), bytes.size(), &rawBuffer, &rawError);
    // Both results get their owners before the result is checked, so the throw below releases them
    // too; a null one is left alone.
    const std::unique_ptr<_CrttiBuffer, BufferRelease> buffer(rawBuffer);
    const std::unique_ptr<_CrttiError, ErrorRelease> error(rawError);
    if (result != 0) {
        throw Common::MakeLogicError(Common::FormatString("Can't read obscured data from file '%s': %s",
                                                          path.c_str(), MessageOf(error.get()).c_str()),
                                     __FILE__, __LINE__);
    }
    if (!buffer) {
        return std::string();
    }
    const void* data = buffer->data(buffer.get());
    // The explicit size keeps zero bytes inside the decoded data.
    return data ? std::string(static_cast<const char*>(data), buffer->size(buffer.get())) : std::string();
}

}  // namespace Quarantine
