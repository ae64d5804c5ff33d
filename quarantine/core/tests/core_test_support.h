#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/dmcore.h"
#include "host/framework.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "quarantine/core/quarantine_core.h"
#include "vfs/vfs_mdm.h"

namespace CoreTest {

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that deflate cannot shrink.
inline std::string PseudoRandomBytes(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The driver manager as the component gets it: requested from the reference host's framework,
// wrapped in the provider with the component's error decorator.
class DriverManager {
public:
    DriverManager() : framework_(Host::Config(), nullptr) {
        Host::DmCore::Offer(framework_);
        auto* info = framework_.Info().Record();
        iface_ = reinterpret_cast<_CrttiDmcoreInterface*>(
            info->request_interface(info, DMCORE_INTERFACE, DMCORE_VERSION, nullptr));
        _QRTInitializer* initializer = nullptr;
        iface_->get_initializer(iface_, &initializer);
        VirtFS::FileSystemProviderFeatures features;
        features.useFileId = iface_->query_feature(iface_, DMCORE_FEATURE_USE_FILE_ID) != 0;
        decorator_ = std::make_unique<Quarantine::FioErrorDecorator>(features);
        provider_ = VirtFS::CreateDriverManagerVFS(initializer, nullptr, features, *decorator_);
    }
    ~DriverManager() {
        provider_.reset();
        iface_->header.release(&iface_->header, nullptr);
    }
    DriverManager(const DriverManager&) = delete;
    DriverManager& operator=(const DriverManager&) = delete;

    const VirtFS::FileSystemProvider& Provider() const { return *provider_; }
    const VirtFS::VfsErrorDecorator& Decorator() const { return *decorator_; }

private:
    Host::Framework framework_;
    _CrttiDmcoreInterface* iface_ = nullptr;
    std::unique_ptr<Quarantine::FioErrorDecorator> decorator_;
    std::unique_ptr<VirtFS::FileSystemProvider> provider_;
};

}  // namespace CoreTest
