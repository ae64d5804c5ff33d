/*
 * Streams the sample once through a hashing reader and a progress-reporting writer, so the size
 * and digests in the archive info describe the bytes that were really read. That size is compared
 * with the declared one only after the copy, when data has already been written.
 */
#include "legacy_sample_copy.h"

#include <string>

#include "common/error.h"
#include "common/shutil.h"
#include "quarantine/core/hash_calc.h"
#include "quarantine/core/progress_decorator.h"

namespace Quarantine {

void CopyLegacySample(Common::ReadStream& source, int64_t declaredSize, Common::WriteStream& data,
                      Core::ProgressReport& progress, Core::ArchiveInfo& info) {
    constexpr size_t kBufferSize = 0x10000;
    bool complete = false;
    Core::ProgressDecorator writer(data, progress, declaredSize < 0 ? 0 : static_cast<uint64_t>(declaredSize));
    Core::HashCalcReader reader(source, [&](uint64_t size, const std::string& md5, const std::string& sha1,
                                            const std::string& sha256) {
        info.filesize = size;
        info.md5 = md5;
        info.sha1 = sha1;
        info.sha256 = sha256;
        complete = true;
    });
    Common::CopyFileObject(reader, writer, kBufferSize);
    // A negative declared size counts as 0 for the progress above and is refused here; the cast is
    // reached only for non-negative values.
    if (!complete || declaredSize < 0 || info.filesize != static_cast<uint64_t>(declaredSize)) {
        throw COMMON_LOGIC_ERROR("Legacy sample holds " + std::to_string(info.filesize) + " bytes, its archive declares " +
                                 std::to_string(declaredSize));
    }
}

}  // namespace Quarantine
