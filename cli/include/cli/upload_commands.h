#pragma once

#include <string>

#include "cli/upload_options.h"
#include "quarantine/backend/data_bus_interface.h"

namespace QuarantineCtl {

// quarantinectl upload ID: offers the archive to the analysis server and prints
// "archive <ID>: upload: <outcome>". Returns 0 when the server has the sample afterwards.
int RunUploadArchive(Quarantine::DataBusInterface& backend, const std::string& archiveID);

// quarantinectl upload-constraints: sets the constraints and prints them.
int RunUploadConstraints(Quarantine::DataBusInterface& backend, const UploadOptions& options);

}  // namespace QuarantineCtl
