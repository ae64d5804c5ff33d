/*
 * Deletes by path alone: the hints, security context, listener and logger are ignored, and a
 * missing file is no error.
 */
#include "file_access/file_deleter.h"

#include "common/os_path.h"

namespace Quarantine {

void StandardFileDeleter::DeleteFileForcibly(const std::string& path, const DeleteFileHints&,
                                             Core::SecurityContext&, TerminateProcessListener&,
                                             const Logger&) {
    Common::DeleteFileIfExist(path);
}

}  // namespace Quarantine
