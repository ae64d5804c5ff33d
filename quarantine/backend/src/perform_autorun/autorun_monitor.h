#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/non_copyable.h"
#include "quarantine/backend/data_bus_interface.h"

namespace Quarantine {

// What the backend does with its autorun monitor: Run on a thread of its own, SignalShutdown
// from its own shutdown.
class AutoRunLifeCycle : public Common::NonCopyable {
public:
    virtual ~AutoRunLifeCycle() = default;
    // Watches the directory until shutdown (or an unexpected error, logged).
    virtual void Run() = 0;
    // Ends a wait at once; a request that runs is waited for, later ones are not started.
    virtual void SignalShutdown() = 0;
};

using AutoRunLog = std::function<void(int level, const std::string& text)>;

// Files of the drop directory.
inline constexpr char AUTORUN_FLAG_FILE[] = "quarantine.autorun";
inline constexpr char AUTORUN_REQUEST_FILE[] = "quarantine.json";
inline constexpr char AUTORUN_PROCESSED_FILE[] = "quarantine.json.processed";

// Anything larger is logged and skipped, never held whole.
inline constexpr size_t AUTORUN_MAX_REQUEST_SIZE = 1024 * 1024;
inline constexpr size_t AUTORUN_MAX_FILE_SIZE = 64 * 1024 * 1024;

// Whoever removes the flag file in `directory` has the request file next to it read and each
// request posted, launched and awaited through `backend` as a host caller would. Requests are
// acted on only when the directory and the request file belong to this process's user (or
// root) and nobody else may write them.
std::unique_ptr<AutoRunLifeCycle> CreateAutoRunMonitor(const std::string& directory, DataBusInterface& backend,
                                                       AutoRunLog log);

}  // namespace Quarantine
