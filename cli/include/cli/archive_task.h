#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/status/status_result.h"

namespace QuarantineCtl {

// Posts one request on an archive (a restore or a deletion) under a new activity
// identifier, launches it and waits for its end. `post` makes the request with the
// identifier it is given; a refused post or launch is the result at once.
// `onProgress` (may be empty) runs on the calling thread with the task's percent whenever it
// changed.
Quarantine::StatusResult RunArchiveTask(Quarantine::DataBusInterface& backend,
                                        const std::function<Quarantine::StatusResult(const std::string&)>& post,
                                        const std::function<void(unsigned percent)>& onProgress);

}  // namespace QuarantineCtl
