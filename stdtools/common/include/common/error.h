#pragma once

#include <cstdint>
#include <string>

#include "minicmn/error.h"

namespace Common {

// The error value of every failing operation: a handle owning one reference to a
// minicmn error object (with its details chain). A null handle means success.
// Thrown by value and caught by reference:
//     throw COMMON_LOGIC_ERROR("Bad request");
//     catch (const Common::Error& e) { ... e.ToCompactString() ... }
class Error {
public:
    Error() noexcept = default;
    // Takes over one reference of `owned` (which may be null: success).
    explicit Error(minicmn_Error* owned) noexcept : error_(owned) {}
    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error();

    bool Success() const noexcept { return error_ == nullptr; }

    // Adds (or replaces) a string field; does nothing on success.
    Error& AddStringField(const std::string& name, const std::string& text);
    // Adds (or replaces) an integer field with the given MINICMN_ERROR_FIELD_* format flags;
    // does nothing on success.
    Error& AddIntegerField(const std::string& name, int64_t value, uint32_t format_flags);

    // On success this becomes a shared copy of `other`; otherwise a failing `other` is
    // appended to the end of this error's details chain. An `other` that would make the
    // chain a loop (this error itself, or already at its end) is not linked.
    Error& AddSubError(const Error& other);

    // "success", or the messages of the chain joined by "; ".
    std::string ToCompactString() const;
    // One line per error of the chain with source locations and fields; for diagnostics.
    std::string ToDetailedString() const;

    // The underlying object (null on success); the handle keeps its reference.
    minicmn_Error* Get() const noexcept { return error_; }
    // Hands the reference to the caller and leaves this handle as success.
    minicmn_Error* Release() noexcept;

private:
    minicmn_Error* error_ = nullptr;
};

Error MakeLogicError(const std::string& message, const char* source_file, unsigned line);
Error MakePosixError(int errnum, const char* source_file, unsigned line);
// strerror(errnum), or "errno=N, no error message is available".
std::string FormatPosixErrorMessage(int errnum);

// Return true and fill the out-parameter from the first field named `name` of the right
// type, searching the error itself, then each error of its details chain, each in field
// order.
bool LookupErrorStringField(const Error& error, const std::string& name, std::string& text);
bool LookupErrorUint64Field(const Error& error, const std::string& name, uint64_t& value);

// For the C layer's out-parameter convention: when `result` is non-zero, throws the error
// (or a logic error naming the failure when the callee gave none); otherwise releases an
// error it may have handed out anyway.
void ThrowIfFailed(int result, minicmn_Error* error, const char* source_file, unsigned line);

}  // namespace Common

// Errors carrying the caller's source location.
#define COMMON_LOGIC_ERROR(message) ::Common::MakeLogicError((message), __FILE__, __LINE__)
#define COMMON_POSIX_ERROR(errnum) ::Common::MakePosixError((errnum), __FILE__, __LINE__)
