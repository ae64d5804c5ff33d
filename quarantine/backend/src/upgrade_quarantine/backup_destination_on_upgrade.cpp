/*
 * Directs the placeholder's attribute records into an unencrypted entry of the new zip and refuses
 * a data stream, since the sample is copied separately.
 */
#include "backup_destination_on_upgrade.h"

#include "common/error.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

std::unique_ptr<Common::WriteStream> BackupDestinationOnUpgrade::CreateAttributesStream() {
    return zip_.OpenForWrite(Core::ARCHIVE_ENTRY_ATTRIBUTES, {0, PkZip::ZIP_ENCRYPTION_NONE});
}

std::unique_ptr<Common::WriteStream> BackupDestinationOnUpgrade::CreateDataStream() {
    throw COMMON_LOGIC_ERROR("Can't access data stream on upgrade");
}

}  // namespace Quarantine
