/*
 * Turns a component that holds its host interfaces into a running one. The path of the setup file
 * is resolved, its text decoded and parsed, the storage directories made, the host-facing objects
 * created and the backend built from all of these. A step that fails throws, which skips the rest,
 * and Initialize turns the exception into a log line and the result 1. Installing the backend
 * comes last, so after an earlier failure the NullBackend goes on answering.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"
#include "quarantine/backend/data_bus.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/host_log.h"
#include "quarantine/crtti/obscured_file.h"
#include "quarantine/crtti/process_cache.h"
#include "quarantine/crtti/setup_config.h"
#include "vfs/vfs_mdm.h"

namespace Quarantine {
namespace {

constexpr char SETUP_FILE_TEMPLATE[] = "{moduledir}/quarantine.yaml";
// The storage holds users' files: only the service's user may look into it.
constexpr mode_t STORAGE_DIRECTORY_MODE = 0700;

// Creates `path` and its missing ancestors with STORAGE_DIRECTORY_MODE; directories that
// exist keep their mode.
void CreateStorageDirectory(const std::string& path) {
    try {
        std::vector<std::string> missing;
        // Climbs from the wanted directory to the first one that exists. With only /a present,
        // /a/b/c collects /a/b/c and then /a/b.
        for (std::string current = Common::AbsPathOptional(path); !Common::DirectoryExist(current);
             current = Common::GetDirectoryName(current)) {
            missing.push_back(current);
            // Nothing lies above the root, so the climb has to end here even if the root is not
            // reported as a directory.
            if (current == "/") {
                break;
            }
        }
        // Runs backwards, from the outermost directory in, because mkdir makes a single level and
        // needs the parent: /a/b first, then /a/b/c.
        for (auto directory = missing.rbegin(); directory != missing.rend(); ++directory) {
            if (::mkdir(directory->c_str(), STORAGE_DIRECTORY_MODE) == 0) {
                continue;
            }
            // Saved at once, since the directory test below may overwrite errno.
            const int error = errno;
            // Someone else may have made it meanwhile; anything but a directory is in the
            // way.
            if (error != EEXIST || !Common::DirectoryExist(*directory)) {
                throw COMMON_POSIX_ERROR(error);
            }
        }
    } catch (const Common::Error& error) {
        throw COMMON_LOGIC_ERROR("Can't create directory: '" + path + "'").AddSubError(error);
    }
}

void CreateStorageDirectories(const SetupConfig& config) {
    CreateStorageDirectory(config.dataPath);
    // Only the parent is made; nothing is created at storagePath itself here.
    CreateStorageDirectory(Common::GetDirectoryName(config.storagePath));
    CreateStorageDirectory(config.uploadsCachePath);
}

}  // namespace

int32_t QuarantineComponent::Initialize() {
    try {
        InitializeBackend();
        return 0;
    } catch (...) {
        LogError(DescribeCurrentException());
        return 1;
    }
}

void QuarantineComponent::InitializeBackend() {
    if (backendRunning_) {
        // The objects a second initialization would replace are in use by the backend.
        throw COMMON_LOGIC_ERROR("Can't initialize: the quarantine is initialized already");
    }
    // Checked before the setup file is read or a directory is made, so a refused start leaves the
    // disk unchanged.
    if (!obscure_ || !driverManagerInitializer_ || !processView_ || !processViewController_) {
        throw COMMON_LOGIC_ERROR("Can't initialize: the host interfaces were not obtained");
    }
    const std::string setupFile = Common::AbsPathOptional(templates_.Resolve(SETUP_FILE_TEMPLATE));
    const std::string setupText = ReadObscuredFile(*obscure_, setupFile);
    const SetupHostFlags flags{active_, forceThreatNameValidation_, autorun_};
    const SetupConfig config = ReadSetupConfig(
        setupText, setupFile, flags, [this](const std::string& path) { return templates_.Resolve(path); });
    CreateStorageDirectories(config);
    CreateHostServiceObjects();
    // The backend is handed references to these members and to the component, so it has to be
    // destroyed before them; Stop keeps that order.
    InstallBackend(CreateDataBus(
        config, [this](int level, const std::string& text) { BackendLog(level, text); }, *this,
        *processCache_, *fileSystem_, *errorDecorator_, *this));
}

void QuarantineComponent::CreateHostServiceObjects() {
    processCache_ = ProcessCache::CreateProcessCacheAccessor(processViewController_, processView_);
    VirtFS::FileSystemProviderFeatures features;
    // A driver manager without the query slot counts as one without file IDs.
    features.useFileId = driverManager_->query_feature &&
                         driverManager_->query_feature(driverManager_, DMCORE_FEATURE_USE_FILE_ID) != 0;
    // The provider goes before the decorator it refers to.
    fileSystem_.reset();
    // Decorator and provider get the same features value, so both work from one answer about file
    // IDs.
    errorDecorator_ = std::make_unique<FioErrorDecorator>(features);
    fileSystem_ =
        VirtFS::CreateDriverManagerVFS(driverManagerInitializer_, nullptr, features, *errorDecorator_);
}

void QuarantineComponent::BackendLog(int32_t level, const std::string& text) {
    LogToHost(logger_, level, text);
    VerboseLog(level, text);
}

}  // namespace Quarantine
