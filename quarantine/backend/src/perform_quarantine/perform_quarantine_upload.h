#pragma once

#include <string>

#include "perform_quarantine/perform_quarantine.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

// Hands a copy of the new archive to the upload when the constraints let the sample go. A
// failing copy is logged and removed; the quarantine succeeds regardless.
void OfferSampleForUpload(TaskContext& context, const PerformQuarantineEnvironment& environment,
                          const std::string& archivePath, const std::string& archiveID,
                          const std::string& file, const Core::ArchiveInfo& info);

}  // namespace Quarantine
