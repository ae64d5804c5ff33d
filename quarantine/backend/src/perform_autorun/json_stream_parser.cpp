/*
 * Wraps the minicmn C splitter: Write feeds it text, and it calls the static functions, which find
 * the parser through the user pointer and pass the object to the caller's function. An exception
 * from there is kept in failure_ until the splitter has returned.
 */
#include "perform_autorun/json_stream_parser.h"

#include <exception>
#include <utility>

#include "common/error.h"

namespace Quarantine {

JsonStreamParser::JsonStreamParser(ObjectCallback onObject, size_t maxObjectSize, OversizedCallback onOversized)
    : onObject_(std::move(onObject)), onOversized_(std::move(onOversized)) {
    if (minicmn_CreateJsonStream(&JsonStreamParser::OnObject, this, &stream_) != 0) {
        throw COMMON_LOGIC_ERROR("Can't create JSON stream parser");
    }
    minicmn_SetJsonStreamObjectLimit(stream_, maxObjectSize, &JsonStreamParser::OnOversized);
}

JsonStreamParser::~JsonStreamParser() { minicmn_DataFree(stream_); }

void JsonStreamParser::Write(const char* text, size_t length) {
    minicmn_WriteInJsonStream(stream_, text, length);
    // Exceptions cannot cross the C splitter: the first one waits here.
    if (failure_) {
        // The exchange empties failure_, so the next Write does not throw the same exception
        // again.
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

int JsonStreamParser::OnObject(const char* text, size_t length, void* user) {
    auto* self = static_cast<JsonStreamParser*>(user);
    // After a failure the remaining objects of this write are dropped, which keeps the first
    // exception.
    if (!self->failure_) {
        try {
            self->onObject_(std::string(text, length));
        } catch (...) {
            self->failure_ = std::current_exception();
        }
    }
    return 0;
}

int JsonStreamParser::OnOversized(const char* text, size_t length, void* user) {
    auto* self = static_cast<JsonStreamParser*>(user);
    if (!self->failure_ && self->onOversized_) {
        try {
            self->onOversized_(text, length);
        } catch (...) {
            self->failure_ = std::current_exception();
        }
    }
    return 0;
}

}  // namespace Quarantine
