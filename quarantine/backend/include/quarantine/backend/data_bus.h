#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/backend/data_bus_listener_interface.h"
#include "quarantine/backend/quarantine_dbus_setup_config.h"

namespace ImpersonationAPI {
class ImpersonationProvider;
}  // namespace ImpersonationAPI

namespace VirtFS {
class FileSystemProvider;
class VfsErrorDecorator;
}  // namespace VirtFS

namespace Quarantine {

class ProcessCacheAccessorInteface;

// Every log line of the backend: levels 0 information, 1 warning, 2 error.
using DataBusLogger = std::function<void(int level, const std::string& text)>;

// The backend as the component uses it; see DataBus.
std::unique_ptr<DataBusInterface> CreateDataBus(const SetupConfig& config, DataBusLogger logger,
                                                ImpersonationAPI::ImpersonationProvider& impersonation,
                                                ProcessCacheAccessorInteface& processCache,
                                                VirtFS::FileSystemProvider& fileSystem,
                                                VirtFS::VfsErrorDecorator& errorDecorator,
                                                DataBusListenerInterface& listener);

// Offers an archive already in quarantine to the analysis server, under the upload
// constraints: a copy of it goes to the uploads cache and an internal upload activity starts,
// whose identifier goes to `activityID`. The server is told `clientID`, else the client
// identifier recorded with the archive. ErrorNoArchive for an archive that is not in
// quarantine, ErrorNotAllowed when the constraints refuse it, when there is no client
// identifier to tell (none given, none recorded) or `backend` is not one that CreateDataBus
// made.
StatusResult PostArchiveUpload(DataBusInterface& backend, const std::string& archiveID,
                               std::string& activityID,
                               const std::optional<std::string>& clientID = std::nullopt);

}  // namespace Quarantine
