/*
 * Implements the Error handle on top of reference-counted minicmn objects, with a null pointer
 * standing for success. Copies add a reference, moves transfer it, and minicmn_DataFree gives it
 * back. Copies share one object, so a field or detail added through one handle shows in the
 * others. Lookups walk the chain through next, and ThrowIfFailed turns C results into exceptions.
 */
#include "common/error.h"

#include <utility>

#include "sds_string.h"

namespace Common {

namespace {

// The first field named `name` of the given type in the error and then its details chain.
const minicmn_ErrorField* FindField(const Error& error, const std::string& name, uint32_t type) {
    // A success handle is null, so the loop is skipped and nothing is found. The outermost error
    // comes first, so its field hides one of the same name deeper in the chain.
    for (const minicmn_Error* e = error.Get(); e; e = e->next) {
        for (auto field = minicmn_ErrorFieldGetFirst(e); field; field = minicmn_ErrorFieldGetNext(field)) {
            // The type must match too: a string field with the wanted name is passed over when an
            // integer is asked for.
            if (minicmn_ErrorFieldGetType(field) == type && name == minicmn_ErrorFieldGetName(field)) {
                return field;
            }
        }
    }
    return nullptr;
}

}  // namespace

Error::Error(const Error& other) noexcept : error_(minicmn_ErrorAddRef(other.error_)) {}

// The source becomes a success handle, so the reference has one owner and is dropped once.
Error::Error(Error&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}

Error& Error::operator=(const Error& other) noexcept {
    if (this != &other) {
        // Take the new reference first: `other` may be kept alive only through this handle.
        minicmn_Error* previous = std::exchange(error_, minicmn_ErrorAddRef(other.error_));
        minicmn_DataFree(previous);
    }
    return *this;
}

Error& Error::operator=(Error&& other) noexcept {
    if (this != &other) {
        // The inner exchange empties `other` before the outer one installs its pointer here; the
        // old reference is dropped last.
        minicmn_Error* previous = std::exchange(error_, std::exchange(other.error_, nullptr));
        minicmn_DataFree(previous);
    }
    return *this;
}

Error::~Error() { minicmn_DataFree(error_); }

Error& Error::AddStringField(const std::string& name, const std::string& text) {
    if (error_) {
        minicmn_AddStringField(error_, name.c_str(), text.c_str(), 0);
    }
    return *this;
}

Error& Error::AddIntegerField(const std::string& name, int64_t value, uint32_t format_flags) {
    if (error_) {
        minicmn_AddIntegerField(error_, name.c_str(), value, format_flags);
    }
    return *this;
}

Error& Error::AddSubError(const Error& other) {
    // A success handle takes on `other` itself, so both then share one object and later additions
    // to either appear in both.
    if (!error_) {
        *this = other;
    } else if (other.error_) {
        // The pointer is only lent: `other` still drops its own reference when it is destroyed.
        minicmn_ErrorAddDetails(error_, other.error_);
    }
    return *this;
}

std::string Error::ToCompactString() const {
    if (!error_) {
        return "success";
    }
    return AdoptSds(minicmn_FormatErrorMessage(error_, MINICMN_ERROR_FORMAT_COMPACT));
}

std::string Error::ToDetailedString() const {
    if (!error_) {
        return "success";
    }
    return AdoptSds(minicmn_FormatErrorMessage(error_, MINICMN_ERROR_FORMAT_DETAILED));
}

// The caller now owes the minicmn_DataFree that the destructor would have made.
minicmn_Error* Error::Release() noexcept { return std::exchange(error_, nullptr); }

Error MakeLogicError(const std::string& message, const char* source_file, unsigned line) {
    return Error(minicmn_makeLogicError(message.c_str(), source_file, line));
}

Error MakePosixError(int errnum, const char* source_file, unsigned line) {
    return Error(minicmn_makePosixError(errnum, source_file, line));
}

std::string FormatPosixErrorMessage(int errnum) { return AdoptSds(minicmn_FormatPosixErrorMessage(errnum)); }

bool LookupErrorStringField(const Error& error, const std::string& name, std::string& text) {
    const minicmn_ErrorField* field = FindField(error, name, MINICMN_ERROR_FIELD_STRING);
    if (!field) {
        return false;
    }
    const char* value = minicmn_ErrorFieldGetStringValue(field);
    // The length comes from the sds header, not from a search for the terminator, so embedded zero
    // bytes are kept.
    text.assign(value, sdslen(value));
    return true;
}

bool LookupErrorUint64Field(const Error& error, const std::string& name, uint64_t& value) {
    const minicmn_ErrorField* field = FindField(error, name, MINICMN_ERROR_FIELD_INTEGER);
    if (!field) {
        return false;
    }
    // Negative values wrap: -1 reads as UINT64_MAX. A 32-bit code 0x80000000 stored sign-extended
    // comes back as 0xFFFFFFFF80000000, and GetStatusCode cuts it to the low half again.
    value = static_cast<uint64_t>(minicmn_ErrorFieldGetIntegerValue(field));
    return true;
}

void ThrowIfFailed(int result, minicmn_Error* error, const char* source_file, unsigned line) {
    // Takes ownership before looking at the result, so the early return also releases an error
    // delivered along with a zero result.
    Error owned(error);
    if (result == 0) {
        return;
    }
    if (owned.Success()) {
        throw MakeLogicError("operation failed with code " + std::to_string(result) + " and no error",
                             source_file, line);
    }
    // Moves the reference into the exception, leaving `owned` empty for its destructor.
    throw std::move(owned);
}

}  // namespace Common
