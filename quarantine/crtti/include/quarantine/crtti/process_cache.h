#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "abi/crtti.h"
#include "quarantine/backend/process_cache_accessor.h"
#include "quarantine/backend/terminated_process_info.h"

namespace ProcessCache {

// One enumeration of the host's process snapshot: collects the processes whose image path is
// the wanted one. File names on this platform are case-sensitive, so paths are compared
// exactly: a program whose path differs only in letter case is another program.
class EnumContext {
public:
    EnumContext(_SiProcessView* processView, const std::string& wantedPath);

    // The snapshot's enumeration callback step; always goes on with the next process.
    int32_t Consume(_ProcessInfoView* view);
    bool Match(const std::string& candidate) const;

    const std::vector<Quarantine::TerminatedProcessInfo>& Matches() const { return matches_; }

private:
    [[maybe_unused]] _SiProcessView* processView_;
    bool caseSensitive_;
    std::string wantedPath_;
    std::vector<Quarantine::TerminatedProcessInfo> matches_;
};

class ProcessCacheDataBus : public Quarantine::ProcessCacheAccessorInteface {
public:
    ProcessCacheDataBus(_ProcessViewControllerInterface* controller, _SiProcessView* processView);

    void TerminateAllRunningProcessesByImagePath(const std::string& path,
                                                 Quarantine::TerminateProcessListener& listener,
                                                 const LogCallback& log) override;

private:
    _ProcessViewControllerInterface* controller_;
    _SiProcessView* processView_;
};

std::unique_ptr<Quarantine::ProcessCacheAccessorInteface> CreateProcessCacheAccessor(
    _ProcessViewControllerInterface* controller, _SiProcessView* processView);

}  // namespace ProcessCache
