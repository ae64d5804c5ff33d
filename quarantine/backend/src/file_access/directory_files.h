#pragma once

#include <functional>
#include <string>

namespace Quarantine {

// Calls `visit` with the name and full path of every regular file directly in the directory,
// in the order the directory yields them; links are not followed. Unlike
// Common::EnumerateFilesInDirectory it takes the type from the directory entry wherever the
// file system records it there, so that a directory of a hundred thousand archives is listed
// without a stat per file; only an entry of unknown type is looked at (and left out when it
// is gone by then). Throws Common::Error "can't enumerate directory: '<directory>'" with the
// POSIX error.
void ForEachRegularFile(const std::string& directory,
                        const std::function<void(const std::string& name, const std::string& path)>& visit);

}  // namespace Quarantine
