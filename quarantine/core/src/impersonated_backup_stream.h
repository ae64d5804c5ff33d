/*
 * Wraps a backup stream so that reads and relative seeks run inside RunImpersonated, while the
 * path, executable and identity queries go straight to the wrapped stream. Both the stream and the
 * security context are held by reference and must outlive the wrapper; errors and the end-of-data
 * result come back through RunImpersonated.
 */
#pragma once

#include "quarantine/core/privileges_nix.h"
#include "vfs/vfs_common.h"

namespace Quarantine::Core {

// Reads a backup stream under the security context.
class ImpersonatedBackupStream : public VirtFS::VfsBackupStream {
public:
    ImpersonatedBackupStream(VirtFS::VfsBackupStream& stream, SecurityContext& security)
        : stream_(stream), security_(security) {}

    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        return RunImpersonated(security_, [&] { return stream_.ReadEx(buffer, size, read); });
    }
    void SeekRel(uint64_t count) override {
        RunImpersonated(security_, [&] { stream_.SeekRel(count); });
    }
    const VirtFS::VfsFilePath& GetPath() const override { return stream_.GetPath(); }
    VirtFS::VfsNativeExe IsNativeExecutable() const override { return stream_.IsNativeExecutable(); }
    VirtFS::VfsFileIdentity GetFileIdentity() const override { return stream_.GetFileIdentity(); }

private:
    VirtFS::VfsBackupStream& stream_;
    SecurityContext& security_;
};

}  // namespace Quarantine::Core
