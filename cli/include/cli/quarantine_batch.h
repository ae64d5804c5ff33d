#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/backend/terminated_process_info.h"
#include "quarantine/status/error_codes.h"

namespace QuarantineCtl {

// What became of one file.
struct QuarantineOutcome {
    std::string file;
    std::string activityID;
    Quarantine::StatusCode status = Quarantine::StatusCode::ErrorInternal;
    Common::Error error;
    // The archive the task worked on; with Success, the new archive.
    std::optional<std::string> archiveID;
    std::vector<Quarantine::TerminatedProcessInfo> terminatedProcesses;
};

// Where a batch stands: tasks finished (refused posts count as finished) of all, and the
// progress of the whole batch in percent.
struct BatchProgress {
    size_t finished = 0;
    size_t total = 0;
    unsigned percent = 0;
};

// Quarantines files through the backend: every file is posted first, then the posted ones are
// launched, and the batch waits for all of them. A refused post or launch is the file's
// outcome at once; nothing of the file is touched then.
class QuarantineBatch {
public:
    // `applyPolicy` (may be empty) runs once when the backend refuses a post because no policy
    // is applied; the post is then made again. Whether a policy is applied is the backend's to
    // know: this asks it by posting, without reading its database.
    QuarantineBatch(Quarantine::DataBusInterface& backend, std::string threat, std::string initiator,
                    std::function<void()> applyPolicy = {});
    ~QuarantineBatch();
    QuarantineBatch(const QuarantineBatch&) = delete;
    QuarantineBatch& operator=(const QuarantineBatch&) = delete;

    // Posts each file under a new activity identifier, in order. Paths go to the backend as
    // given: checking them is its work.
    void Post(const std::vector<std::string>& files);
    // Launches every posted file.
    void Launch();
    // Blocks until every launched task has completed. `onProgress` (may be empty) runs on the
    // calling thread whenever the progress changed. Outcomes are in the order of posting.
    std::vector<QuarantineOutcome> Wait(const std::function<void(const BatchProgress&)>& onProgress);

private:
    struct State;
    class Completion;

    Quarantine::DataBusInterface& backend_;
    std::string threat_;
    std::string initiator_;
    std::function<void()> applyPolicy_;
    std::shared_ptr<State> state_;
};

}  // namespace QuarantineCtl
