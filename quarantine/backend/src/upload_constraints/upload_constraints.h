#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/mutex.h"
#include "common/non_copyable.h"
#include "quarantine/backend/policy_config.h"

namespace Quarantine {

// The sample an upload is considered for.
struct UploadConstraintsRequest {
    std::string path;
    uint64_t size = 0;  // bytes
    bool isNativeExecutable = false;
};

class UploadConstraints : public Common::NonCopyable {
public:
    using Logger = std::function<void(int level, const std::string& text)>;

    virtual ~UploadConstraints() = default;
    virtual void UpdateUploadConstraints(const UploadConstraintsConfiguration& configuration) = 0;
    virtual bool IsUploadEnabled() const = 0;
    // Logs (level 0) why a sample is refused, or that it passed.
    virtual bool PassUploadConstraints(const UploadConstraintsRequest& request, const Logger& log) const = 0;
};

// The backend's copy of the constraints; read by posting and task threads, written when the
// host changes the configuration. Everything is off until the first update.
class UploadConstraintsModel : public UploadConstraints {
public:
    void UpdateUploadConstraints(const UploadConstraintsConfiguration& configuration) override;
    bool IsUploadEnabled() const override;
    bool PassUploadConstraints(const UploadConstraintsRequest& request, const Logger& log) const override;

    UploadConstraintsConfiguration Current() const;

private:
    mutable Common::SharedMutex lock_;
    UploadConstraintsConfiguration configuration_;
};

}  // namespace Quarantine
