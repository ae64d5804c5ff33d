#pragma once

// For tests that link host and backend.

#include <memory>

#include "host/dmcore.h"
#include "host/framework.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "vfs/vfs_mdm.h"

namespace TestSupport {

// The driver manager as the component gets it: requested from the reference host's framework,
// wrapped in the file system provider with the component's error decorator.
class DriverManager {
public:
    DriverManager() : framework_(Host::Config(), nullptr) {
        Host::DmCore::Offer(framework_);
        _CrttiComponentInfo* info = framework_.Info().Record();
        dmcore_ = reinterpret_cast<_CrttiDmcoreInterface*>(
            info->request_interface(info, DMCORE_INTERFACE, DMCORE_VERSION, nullptr));
        _QRTInitializer* initializer = nullptr;
        dmcore_->get_initializer(dmcore_, &initializer);
        VirtFS::FileSystemProviderFeatures features;
        features.useFileId = dmcore_->query_feature(dmcore_, DMCORE_FEATURE_USE_FILE_ID) != 0;
        decorator_ = std::make_unique<Quarantine::FioErrorDecorator>(features);
        provider_ = VirtFS::CreateDriverManagerVFS(initializer, nullptr, features, *decorator_);
    }
    ~DriverManager() {
        provider_.reset();
        dmcore_->header.release(&dmcore_->header, nullptr);
    }
    DriverManager(const DriverManager&) = delete;
    DriverManager& operator=(const DriverManager&) = delete;

    // The framework, for the other host services a test asks for.
    Host::Framework& Framework() { return framework_; }
    VirtFS::FileSystemProvider& Provider() const { return *provider_; }
    Quarantine::FioErrorDecorator& Decorator() const { return *decorator_; }

private:
    Host::Framework framework_;
    _CrttiDmcoreInterface* dmcore_ = nullptr;
    std::unique_ptr<Quarantine::FioErrorDecorator> decorator_;
    std::unique_ptr<VirtFS::FileSystemProvider> provider_;
};

}  // namespace TestSupport
