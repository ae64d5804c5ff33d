#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/non_copyable.h"

namespace Quarantine {

// An open file that is removed when the object is destroyed.
class TempFile : public Common::NonCopyable {
public:
    virtual ~TempFile() = default;
};

// Opens (creating, never truncating) path and writes size bytes of data at its beginning.
// Throws Common::Error when the file cannot be opened or written; then nothing is left open.
std::unique_ptr<TempFile> CreateTempFile(const std::string& path, const void* data, size_t size);

}  // namespace Quarantine
