#pragma once

#include <string>

namespace Quarantine {

// <uploads cache>/<archive ID>.zip, what the upload task sends and then deletes.
std::string UploadArtifactPath(const std::string& uploadsCacheDirectory, const std::string& archiveID);

// Creates the uploads cache (mode 0700, with its parents) when it is missing: the artifacts
// are copies of users' files.
void EnsureUploadsCacheDirectory(const std::string& uploadsCacheDirectory);

// Copies the archive into the uploads cache under a temporary name (mode 0600) and renames it
// to the artifact's name; on failure the temporary copy is removed and the error thrown.
void CopyArchiveToUploadsCache(const std::string& archivePath, const std::string& uploadsCacheDirectory,
                               const std::string& archiveID);

}  // namespace Quarantine
