#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "common/non_copyable.h"
#include "minicmn/json_stream.h"

namespace Quarantine {

// Cuts text into its top-level JSON objects (see minicmn/json_stream.h); text between them
// is dropped, so a sequence of objects and an array of objects read alike. Objects may arrive
// in pieces over several writes.
class JsonStreamParser : public Common::NonCopyable {
public:
    using ObjectCallback = std::function<void(const std::string& objectText)>;
    // The object's first bytes and its length.
    using OversizedCallback = std::function<void(const std::string& excerpt, size_t length)>;

    // Objects longer than maxObjectSize bytes go to onOversized instead (0: no limit).
    // Throws Common::Error when the splitter cannot be made.
    JsonStreamParser(ObjectCallback onObject, size_t maxObjectSize, OversizedCallback onOversized);
    ~JsonStreamParser();

    // The callbacks run on this thread before it returns; an exception of theirs comes out here.
    void Write(const char* text, size_t length);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

private:
    static int OnObject(const char* text, size_t length, void* user);
    static int OnOversized(const char* text, size_t length, void* user);

    ObjectCallback onObject_;
    OversizedCallback onOversized_;
    minicmn_JsonStream* stream_ = nullptr;
    std::exception_ptr failure_;
};

}  // namespace Quarantine
