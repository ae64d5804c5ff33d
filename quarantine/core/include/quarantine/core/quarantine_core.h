#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/non_copyable.h"
#include "common/sized_buffer.h"
#include "pkzip/zip_types.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/encryption.h"
#include "quarantine/core/privileges_nix.h"
#include "quarantine/core/progress_report.h"
#include "vfs/vfs_common.h"

namespace Quarantine::Core {

// What the caller of a backup records about it; copied into the ArchiveInfo.
struct BackupMetaInfo {
    std::string threat;
    std::string initiator;
    std::string entitlements;  // compact JSON text of an object, or empty
    std::string archive;
    std::string policy;
    uint64_t retention = 0;
    uint64_t cleanset = 0;
    uint64_t attributes = 0;
};

struct RestoreOptions {
    bool overwrite = false;          // replace an existing destination file
    bool extendedAttributes = true;  // false: the file comes back without them
};

class FileBackupControl : public Common::NonCopyable {
public:
    virtual ~FileBackupControl() = default;
    // Writes the archive and returns its record. On failure the incomplete archive file stays
    // for the caller to delete.
    virtual ArchiveInfo Backup() = 0;
    // After Backup: the file that was read. A caller that goes on to delete the file by its path
    // must make sure that this is the file there.
    virtual VirtFS::VfsFileIdentity ArchivedFile() const = 0;
};

class FileRestoreControl : public Common::NonCopyable {
public:
    virtual ~FileRestoreControl() = default;
    // Writes the file; the archive is left unchanged.
    virtual void Restore() = 0;
};

// A backup of `path` through the provider into a new archive at `archivePath`. The data
// entry is encrypted with `password`; the entries are deflated at `compression`.
std::unique_ptr<FileBackupControl> OpenFileForBackup(
    const VirtFS::VfsFilePath& path, const Common::SizedBuffer& fileId, const BackupMetaInfo& meta,
    const std::string& archivePath, const ArchivePassword& password, PkZip::ZipDeflateLevel compression,
    ProgressReport& progress,
    const VirtFS::FileSystemProvider& provider, const VirtFS::VfsErrorDecorator& decorator,
    SecurityContext& security);

// A restore of the archive at `archivePath` to `destination`, or to the location and file
// name it records.
std::unique_ptr<FileRestoreControl> OpenFileForRestore(
    const std::string& archivePath, const ArchivePassword& password, const RestoreOptions& options,
    const std::optional<std::string>& destination, ProgressReport& progress,
    const VirtFS::FileSystemProvider& provider, const VirtFS::VfsErrorDecorator& decorator,
    SecurityContext& security);

}  // namespace Quarantine::Core
