#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "minicmn/error.h"
#include "minicmn/stream.h"

namespace StreamTest {

// Holds the error out-parameter of a minicmn call and releases what it received.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() { minicmn_DataFree(error_); }

    // For the next call; drops an error kept from an earlier one.
    minicmn_Error** Out() {
        minicmn_DataFree(error_);
        error_ = nullptr;
        return &error_;
    }
    const minicmn_Error* Get() const { return error_; }
    const minicmn_Error* Details() const { return error_ ? error_->next : nullptr; }

    std::string Message() const { return error_ ? std::string(error_->message) : std::string(); }
    std::string Compact() const {
        sds text = minicmn_FormatErrorMessage(error_, MINICMN_ERROR_FORMAT_COMPACT);
        std::string result(text, sdslen(text));
        sdsfree(text);
        return result;
    }

private:
    minicmn_Error* error_ = nullptr;
};

// The StreamIO field of one error of a chain (not its details), or -1 when it has none.
inline int64_t StreamIo(const minicmn_Error* error) {
    for (const minicmn_ErrorField* field = minicmn_ErrorFieldGetFirst(error); field;
         field = minicmn_ErrorFieldGetNext(field)) {
        if (std::string(minicmn_ErrorFieldGetName(field)) == minicmn_ERROR_TAG_STREAM_IO &&
            minicmn_ErrorFieldGetType(field) == MINICMN_ERROR_FIELD_INTEGER) {
            return minicmn_ErrorFieldGetIntegerValue(field);
        }
    }
    return -1;
}

struct DataRelease {
    void operator()(void* object) const { minicmn_DataFree(object); }
};
using StreamHandle = std::unique_ptr<minicmn_Stream, DataRelease>;

inline int64_t Position(minicmn_Stream* stream) {
    int64_t position = -1;
    ErrorSlot error;
    return minicmn_StreamSeekRel(stream, 0, &position, error.Out()) == MINICMN_STREAM_OK ? position : -1;
}

}  // namespace StreamTest
