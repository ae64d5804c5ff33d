/*
 * Makes the buffer and error records that are handed across the C interface. Each record sits
 * inside a heap object that owns the bytes, and its context points back to that object. The
 * function slots can therefore find the data from the record alone, and release deletes record and
 * data together.
 */
#include "host/host_objects.h"

#include <string>

namespace Host {
namespace {

struct Buffer {
    _CrttiBuffer record;
    std::string bytes;
};

struct Error {
    _CrttiError record;
    std::string message;
};

// Gives null for a null record or a null context, so the slots answer null or 0 and release
// deletes nothing.
template <typename Object, typename Record>
Object* Owner(Record* record) {
    return record ? static_cast<Object*>(record->context) : nullptr;
}

}  // namespace

_CrttiBuffer* NewBuffer(const void* data, size_t size) {
    auto* buffer = new Buffer{};
    buffer->bytes.assign(static_cast<const char*>(data), size);
    buffer->record.context = buffer;
    buffer->record.release = [](_CrttiBuffer* self) { delete Owner<Buffer>(self); };
    buffer->record.data = [](_CrttiBuffer* self) -> const void* {
        Buffer* owner = Owner<Buffer>(self);
        return owner ? owner->bytes.data() : nullptr;
    };
    buffer->record.size = [](_CrttiBuffer* self) -> size_t {
        Buffer* owner = Owner<Buffer>(self);
        return owner ? owner->bytes.size() : 0;
    };
    // The record is a member of the heap object, so it must be freed through release and not
    // deleted directly.
    return &buffer->record;
}

_CrttiError* NewError(const std::string& message) {
    auto* error = new Error{};
    error->message = message;
    error->record.context = error;
    error->record.release = [](_CrttiError* self) { delete Owner<Error>(self); };
    error->record.message = [](_CrttiError* self) -> const char* {
        Error* owner = Owner<Error>(self);
        return owner ? owner->message.c_str() : nullptr;
    };
    error->record.size = [](_CrttiError* self) -> size_t {
        Error* owner = Owner<Error>(self);
        return owner ? owner->message.size() : 0;
    };
    return &error->record;
}

}  // namespace Host
