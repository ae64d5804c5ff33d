#pragma once

#include <cstdint>

#include "common/stream.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/progress_report.h"

namespace Quarantine {

// Copies the sample of a legacy archive into the new archive's "data" entry (not flushed),
// reporting progress against `declaredSize` and filling the size and digests of `info`.
// Throws Common::Error when the source delivers another number of bytes than it declared:
// the new archive would otherwise pass for a complete copy.
void CopyLegacySample(Common::ReadStream& source, int64_t declaredSize, Common::WriteStream& data,
                      Core::ProgressReport& progress, Core::ArchiveInfo& info);

}  // namespace Quarantine
