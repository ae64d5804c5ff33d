#pragma once

#include <functional>
#include <string>

#include "common/non_copyable.h"

namespace Quarantine {

namespace Core {
class SecurityContext;
}  // namespace Core

class TerminateProcessListener;

// How a quarantined original is to be deleted.
struct DeleteFileHints {
    bool attributeFlag = false;  // bit 0 of the request's attributes
    bool admin = true;
};

// Deletes the original of a quarantined file; throws Common::Error when it cannot.
class FileDeleter : public Common::NonCopyable {
public:
    using Logger = std::function<void(int level, const std::string& text)>;

    virtual ~FileDeleter() = default;
    virtual void DeleteFileForcibly(const std::string& path, const DeleteFileHints& hints,
                                    Core::SecurityContext& context, TerminateProcessListener& listener,
                                    const Logger& log) = 0;
};

// Removes the file when it exists; nothing on this platform needs the hints, another
// identity or process termination to delete a file.
class StandardFileDeleter : public FileDeleter {
public:
    void DeleteFileForcibly(const std::string& path, const DeleteFileHints& hints,
                            Core::SecurityContext& context, TerminateProcessListener& listener,
                            const Logger& log) override;
};

}  // namespace Quarantine
