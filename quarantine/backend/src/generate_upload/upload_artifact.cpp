/*
 * Names and fills the entries of the uploads cache. A copy is written under a ".part" name and
 * takes its ".zip" name by a rename within the same directory, so a reader looking for the final
 * name doesn't meet a half-written archive.
 */
#include "generate_upload/upload_artifact.h"

#include <vector>

#include "common/error.h"
#include "common/os_file.h"
#include "common/os_path.h"
#include "common/shutil.h"
#include "perform_quarantine/perform_quarantine_archive.h"

namespace Quarantine {
namespace {

constexpr size_t COPY_BUFFER_SIZE = 65536;

}  // namespace

std::string UploadArtifactPath(const std::string& uploadsCacheDirectory, const std::string& archiveID) {
    return Common::OsPathJoin(uploadsCacheDirectory, archiveID + ".zip");
}

void EnsureUploadsCacheDirectory(const std::string& uploadsCacheDirectory) {
    // For "/a/b/uploads" this creates "/a/b" if needed and leaves the last level to
    // EnsureArchiveDirectory. A bare relative name has no parent to create.
    const std::string parent = Common::GetDirectoryName(uploadsCacheDirectory);
    if (!parent.empty() && !Common::DirectoryExist(parent)) {
        Common::CreateDirectoryRecursive(parent);
    }
    EnsureArchiveDirectory(uploadsCacheDirectory);
}

void CopyArchiveToUploadsCache(const std::string& archivePath, const std::string& uploadsCacheDirectory,
                               const std::string& archiveID) {
    EnsureUploadsCacheDirectory(uploadsCacheDirectory);
    const std::string partPath = Common::OsPathJoin(uploadsCacheDirectory, archiveID + ".part");
    // Created with its restricted mode before any content is written, so the data is never in a
    // file with wider access.
    CreatePrivateFile(partPath);
    try {
        Common::FileStream source = Common::FileStream::OpenFileI(archivePath);
        Common::FileStream copy = Common::FileStream::OpenFileIO(partPath);
        std::vector<unsigned char> buffer(COPY_BUFFER_SIZE);
        Common::CopyFileObjectUsingGivenBuffer(source, copy, buffer.data(), buffer.size());
        // Closed before the rename, so that an error reported on closing leads to the cleanup
        // instead of a finished-looking artifact.
        copy.Close();
        Common::OsPathRename(partPath, UploadArtifactPath(uploadsCacheDirectory, archiveID));
    } catch (const Common::Error&) {
        Common::DeleteFileIfExist(partPath);
        throw;
    }
}

}  // namespace Quarantine
