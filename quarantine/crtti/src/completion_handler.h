#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "abi/quarantine.h"
#include "quarantine/backend/async_completion.h"

namespace Quarantine {

// The completion a launched task reports to: forwards its end to the caller's action
// handler (of record type Handler; may be null), on which it holds one reference for its
// whole life. Progress and terminated processes are dropped here; the handlers below
// forward what their record has a slot for.
template <typename Handler>
class CrttiCompletionHandler : public AsyncCompletion {
public:
    explicit CrttiCompletionHandler(Handler* handler);
    ~CrttiCompletionHandler() override;

    void OnProgress(const std::string&, uint64_t, uint64_t) override {}
    void OnProcessTerminated(const std::string&, const TerminatedProcessInfo&) override {}
    // The issue passed to the caller is released when its slot returns.
    void Completed(const std::string& activityID, const std::optional<std::string>& archiveID, StatusCode status,
                   const Common::Error& error) override;

protected:
    Handler* const handler_;
};

class CrttiPerformQuarantineActionHandler final : public CrttiCompletionHandler<_PerformQuarantineActionHandler> {
public:
    using CrttiCompletionHandler::CrttiCompletionHandler;
    void OnProgress(const std::string& activityID, uint64_t done, uint64_t total) override;
    void OnProcessTerminated(const std::string& activityID, const TerminatedProcessInfo& info) override;
};

class CrttiRestoreFromQuarantineActionHandler final
    : public CrttiCompletionHandler<_RestoreFromQuarantineActionHandler> {
public:
    using CrttiCompletionHandler::CrttiCompletionHandler;
    void OnProgress(const std::string& activityID, uint64_t done, uint64_t total) override;
};

class CrttiDeleteFromQuarantineActionHandler final
    : public CrttiCompletionHandler<_DeleteFromQuarantineActionHandler> {
public:
    using CrttiCompletionHandler::CrttiCompletionHandler;
};

extern template class CrttiCompletionHandler<_PerformQuarantineActionHandler>;
extern template class CrttiCompletionHandler<_RestoreFromQuarantineActionHandler>;
extern template class CrttiCompletionHandler<_DeleteFromQuarantineActionHandler>;

}  // namespace Quarantine
