#pragma once

#include <functional>
#include <string>

#include "common/os_time.h"
#include "minicmn/os_dir.h"

namespace Common {

// Path text; '/' is the only separator.
// Last component: "/a/b/" gives "b"; the root and "" give "".
std::string GetBaseName(const std::string& path);
// "/a/b" gives "/a", "/a" and "/" give "/", "a" gives "", "a/b/" gives "a".
std::string GetDirectoryName(const std::string& path);
// Text after the last '.' of the base name: "a.tar.gz" gives "gz"; ".profile" and "a." have none.
std::string GetFileExtension(const std::string& path);
// "/x/a.zip" gives "/x/a"; a path without extension is returned as it is.
std::string StripFileExtension(const std::string& path);
// first, a '/' when needed, then second; first alone when second is empty.
std::string OsPathJoin(const std::string& first, const std::string& second);
bool IsFullPath(const std::string& path);
// A relative path joined to `base`, or to the current directory when `base` is empty; "." and
// ".." components are resolved ("/a/./b/../c" gives "/a/c"), a path without them comes back as
// it is. Throws when the current directory is needed but cannot be found.
std::string AbsPathOptional(const std::string& path, const std::string& base = std::string());

// Links are followed: true when the target is a regular file (a directory).
bool FileExist(const std::string& path);
bool DirectoryExist(const std::string& path);

// A missing file is no error.
void DeleteFileIfExist(const std::string& path);
void OsPathRename(const std::string& from, const std::string& to);
// Creates the directory and its missing ancestors; fails when something other than a
// directory is in the way.
void CreateDirectoryRecursive(const std::string& path);

TimeValue GetFileModificationTime(const std::string& path);
// Sets the access and the modification time.
void SetFileModificationTime(const std::string& path, const TimeValue& time);

// Gets (type, entry name, full path) of an entry; returns true to stop the enumeration.
using DirectoryItemCallback =
    std::function<bool(_minicmn_FsItemType type, const std::string& name, const std::string& path)>;

// Every entry of the directory ("." and ".." aside) in the order the directory yields them.
// Returns true when the callback stopped the enumeration.
bool ListDirectory(const std::string& directory, const DirectoryItemCallback& callback);
// Regular files only, descending into subdirectories when `recursive`; links are not followed.
// Returns true when the callback stopped the enumeration.
bool EnumerateFilesInDirectory(const std::string& directory, const DirectoryItemCallback& callback,
                               bool recursive);

}  // namespace Common
