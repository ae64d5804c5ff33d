#pragma once

#include <cstdint>
#include <memory>

#include "pkzip/zip_write.h"
#include "quarantine/core/backup_native.h"

namespace Quarantine {

// Takes the attribute records of the placeholder dot file into the new archive; the data
// itself comes from the legacy archive, so the data record is kept with that size.
class BackupDestinationOnUpgrade : public Core::BackupDestination {
public:
    BackupDestinationOnUpgrade(PkZip::ZipWriter& zip, int64_t dataSize) : zip_(zip), dataSize_(dataSize) {}

    std::unique_ptr<Common::WriteStream> CreateAttributesStream() override;
    // Throws a logic error "Can't access data stream on upgrade".
    std::unique_ptr<Common::WriteStream> CreateDataStream() override;
    int64_t GetPredefinedDataStreamSize() override { return dataSize_; }

private:
    PkZip::ZipWriter& zip_;
    const int64_t dataSize_;
};

}  // namespace Quarantine
