/*
 * Offers path arithmetic, file checks and changes, and directory walks on top of the C path
 * functions. Functions that build a path return C strings through AdoptSds, which copies and frees
 * them; calls that can fail with an error object go through CallMinicmn and throw. Both directory
 * walks are built on ForEachEntry, where a callback that returns true ends the walk and makes it
 * return true.
 */
#include "common/os_path.h"

#include <cerrno>
#include <memory>

#include "common/error.h"
#include "minicmn/os_path.h"
#include "minicmn_call.h"
#include "sds_string.h"

namespace Common {

namespace {

// Turns a C check with an int out-parameter into a bool. A check that itself fails throws, so it
// is not mistaken for a missing file.
bool Exists(int (*check)(const char*, int*, minicmn_Error**), const std::string& path) {
    int exists = 0;
    CallMinicmn([&](minicmn_Error** error) { return check(path.c_str(), &exists, error); });
    return exists != 0;
}

struct IteratorRelease {
    void operator()(minicmn_DirIterator* iterator) const { minicmn_DataFree(iterator); }
};
using IteratorHandle = std::unique_ptr<minicmn_DirIterator, IteratorRelease>;

// Calls `visit` for every entry until it returns true; returns whether it did. The iterator is
// released before an error (of the enumeration or of `visit`) leaves.
template <typename Visit>
bool ForEachEntry(const std::string& directory, Visit&& visit) {
    minicmn_DirIterator* opened = nullptr;
    CallMinicmn(
        [&](minicmn_Error** error) { return minicmn_CreateDirIterator(directory.c_str(), &opened, error); });
    IteratorHandle iterator(opened);
    for (;;) {
        minicmn_FsItem item{};
        int valid = 0;
        // Get runs before the first Next, so the first entry is not skipped and an empty directory
        // ends the loop at once with false.
        minicmn_DirIteratorGet(iterator.get(), &item, &valid);
        if (!valid) {
            return false;
        }
        if (visit(item)) {
            return true;
        }
        // Advances to the next entry or throws; the end of the directory is noticed by Get on the
        // next pass.
        CallMinicmn(
            [&](minicmn_Error** error) { return minicmn_DirIteratorNext(iterator.get(), error, &valid); });
    }
}

}  // namespace

std::string GetBaseName(const std::string& path) { return AdoptSds(minicmn_GetBaseName(path.c_str())); }

std::string GetDirectoryName(const std::string& path) {
    return AdoptSds(minicmn_GetDirectoryName(path.c_str()));
}

std::string GetFileExtension(const std::string& path) {
    return AdoptSds(minicmn_GetFileExtension(path.c_str()));
}

std::string StripFileExtension(const std::string& path) {
    return AdoptSds(minicmn_StripFileExtension(path.c_str()));
}

std::string OsPathJoin(const std::string& first, const std::string& second) {
    return AdoptSds(minicmn_OsPathJoin(first.c_str(), second.c_str()));
}

bool IsFullPath(const std::string& path) { return minicmn_IsFullPath(path.c_str()) != 0; }

std::string AbsPathOptional(const std::string& path, const std::string& base) {
    sds absolute = minicmn_AbsPath(path.c_str(), base.c_str());
    if (!absolute) {
        // errno is saved before anything else runs, since building the errors could overwrite it.
        const int cause = errno;
        Error failure = COMMON_LOGIC_ERROR("can't find the current directory");
        // The cause follows the main message in the compact text, as in "can't find the current
        // directory; errno 2: ...".
        failure.AddSubError(COMMON_POSIX_ERROR(cause));
        throw failure;
    }
    return AdoptSds(absolute);
}

bool FileExist(const std::string& path) { return Exists(minicmn_FileExist, path); }

bool DirectoryExist(const std::string& path) { return Exists(minicmn_DirectoryExist, path); }

void DeleteFileIfExist(const std::string& path) {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_DeleteFileIfExist(path.c_str(), error); });
}

void OsPathRename(const std::string& from, const std::string& to) {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_OsPathRename(from.c_str(), to.c_str(), error); });
}

void CreateDirectoryRecursive(const std::string& path) {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_CreateDirRecursive(path.c_str(), error); });
}

TimeValue GetFileModificationTime(const std::string& path) {
    minicmn_TimeValue time{};
    CallMinicmn(
        [&](minicmn_Error** error) { return minicmn_GetFileModificationTime(path.c_str(), &time, error); });
    return TimeValue{time.seconds, time.microseconds};
}

void SetFileModificationTime(const std::string& path, const TimeValue& time) {
    const minicmn_TimeValue value{time.seconds, time.microseconds};
    CallMinicmn(
        [&](minicmn_Error** error) { return minicmn_SetFileModificationTime(path.c_str(), &value, error); });
}

// Reports the direct entries whatever their type. A true from callback stops the listing and
// becomes the result; false means the directory was read to its end.
bool ListDirectory(const std::string& directory, const DirectoryItemCallback& callback) {
    return ForEachEntry(directory, [&](const minicmn_FsItem& item) {
        return callback(item.type, std::string(item.name), std::string(item.path));
    });
}

// Passes files alone to callback and goes depth first: with recursive set, the files below a
// subdirectory are reported before the next entry of its parent.
bool EnumerateFilesInDirectory(const std::string& directory, const DirectoryItemCallback& callback,
                               bool recursive) {
    return ForEachEntry(directory, [&](const minicmn_FsItem& item) {
        if (item.type == MINICMN_FS_ITEM_FILE) {
            return callback(item.type, std::string(item.name), std::string(item.path));
        }
        if (item.type == MINICMN_FS_ITEM_DIRECTORY && recursive) {
            // A true from the nested call stops this level too, so one match three levels down
            // ends the whole walk.
            return EnumerateFilesInDirectory(item.path, callback, recursive);
        }
        // Directories in a flat walk, and entries that are neither file nor directory, are passed
        // over without a callback.
        return false;
    });
}

}  // namespace Common
