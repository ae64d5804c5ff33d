#pragma once

#include <cstdint>
#include <memory>

#include "common/non_copyable.h"
#include "common/stream.h"
#include "quarantine/core/privileges_nix.h"
#include "quarantine/core/progress_report.h"
#include "vfs/vfs_common.h"

namespace Quarantine::Core {

// Record stream of the driver manager: a 20-byte header (kind, attributes, content size, name
// size; host byte order), the name and the content. Kind 1 is the file's data, kind 3 one
// extended attribute (its name and its value).
inline constexpr size_t BACKUP_RECORD_HEADER_SIZE = 20;
inline constexpr uint32_t BACKUP_RECORD_KIND_DATA = 1;
inline constexpr uint32_t BACKUP_RECORD_KIND_XATTR = 3;

// Which of the backed-up records a restore hands on.
struct RestoreRecords {
    bool extendedAttributes = true;
};

// Where a backup puts the record stream: the data record's content in the data stream, every
// other record (and the data record's header) in the attributes stream.
class BackupDestination : public Common::NonCopyable {
public:
    virtual ~BackupDestination() = default;
    virtual std::unique_ptr<Common::WriteStream> CreateAttributesStream() = 0;
    virtual std::unique_ptr<Common::WriteStream> CreateDataStream() = 0;
    // -1: the data is stored. 0 or more: the data was stored elsewhere with this size; the data
    // record is kept with that content size (dropped when 0) and its content skipped.
    virtual int64_t GetPredefinedDataStreamSize() { return -1; }
};

// What a restore rebuilds the record stream from.
class RecoveryPoint : public Common::NonCopyable {
public:
    virtual ~RecoveryPoint() = default;
    virtual std::unique_ptr<Common::SizedStream> OpenAttributesStream() = 0;
    virtual std::unique_ptr<Common::SizedStream> OpenDataStream() = 0;
};

// Splits the backup stream of a file into the destination's two streams; only the attribute
// records are held in memory. Throws when the stream is not a well-formed record stream: one
// that ends inside a record, holds a second data record or an attribute record too large to
// hold.
void BackupNative(VirtFS::VfsBackupStream& source, BackupDestination& destination, ProgressReport& progress,
                  SecurityContext& security);

// Feeds the restore stream the record stream that was backed up, then flushes it. An extended
// attribute the restore stream refuses fails with the attribute's name.
void RestoreNative(RecoveryPoint& point, VirtFS::VfsRestoreStream& restore, ProgressReport& progress,
                   const RestoreRecords& records = {});

}  // namespace Quarantine::Core
