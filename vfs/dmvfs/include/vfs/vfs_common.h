#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/non_copyable.h"
#include "common/sized_buffer.h"
#include "common/stream.h"

// File access through a file system provider: the archive core never opens a quarantined or
// restored file itself.
namespace VirtFS {

// VfsFilePath::locationKind values.
inline constexpr int32_t kLocationUnknown = 0;
inline constexpr int32_t kLocationNetwork = 1;
inline constexpr int32_t kLocationLocal = 2;

// A file as the provider sees it. Callers give the path and leave the rest at the defaults;
// the provider fills in an unknown location kind from the driver's answer.
struct VfsFilePath {
    VfsFilePath() = default;
    explicit VfsFilePath(std::string filePath) : path(std::move(filePath)) {}

    std::string path;
    int32_t locationKind = kLocationUnknown;
    // Third-party software probe; never run by this system.
    bool thirdPartyProbe = false;
    int32_t thirdPartyProbeResult = 2147483647;
    std::string thirdPartyProductName;
};

enum class VfsNativeExe : int32_t {
    Yes = 1,
    No = 2,
};

struct FileSystemProviderFeatures {
    // Pass the caller's file id to the driver when opening a file.
    bool useFileId = false;
    bool probeThirdParty = false;
};

// Which file a backup reads, as it was opened: device and inode name it; size, modification
// and change time (which no user can set) tell whether it was written since.
struct VfsFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    int64_t ctimeSec = 0;
    int64_t ctimeNsec = 0;

    bool operator==(const VfsFileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               mtimeSec == other.mtimeSec && mtimeNsec == other.mtimeNsec && ctimeSec == other.ctimeSec &&
               ctimeNsec == other.ctimeNsec;
    }
    bool operator!=(const VfsFileIdentity& other) const { return !(*this == other); }
};

// A file delivered as its backup record stream.
class VfsBackupStream : public Common::ReadStream {
public:
    virtual void SeekRel(uint64_t count) = 0;
    virtual const VfsFilePath& GetPath() const = 0;
    virtual VfsNativeExe IsNativeExecutable() const = 0;
    // The file the stream reads, whatever its path leads to by now.
    virtual VfsFileIdentity GetFileIdentity() const = 0;
};

// A file's data.
class VfsReadStream : public Common::SizedStream {
public:
    virtual const VfsFilePath& GetPath() const = 0;
    virtual VfsNativeExe IsNativeExecutable() const = 0;
};

// Takes a backup record stream and writes the file; Flush completes it.
class VfsRestoreStream : public Common::WriteStream {
public:
    virtual const VfsFilePath& GetPath() const = 0;
};

// Turns a file-access failure into the error to throw (attaching the status it stands for).
class VfsErrorDecorator : public Common::NonCopyable {
public:
    virtual ~VfsErrorDecorator() = default;
    virtual Common::Error DecorateNativeFioError(int error, const VfsFilePath& path,
                                                 Common::Error cause) const = 0;
    virtual Common::Error DecorateDriverLogicError(Common::Error error) const = 0;
    virtual Common::Error DecorateDriverFioError(int32_t driverError, const VfsFilePath& path,
                                                 Common::Error error) const = 0;
    virtual Common::Error DecorateNativeLogicError(Common::Error error) const = 0;
};

class FileSystemProvider : public Common::NonCopyable {
public:
    virtual ~FileSystemProvider() = default;
    virtual bool IsBackupSupported() const = 0;
    virtual bool IsCleansetOnRestoreSupported() const = 0;
    virtual std::unique_ptr<VfsBackupStream> OpenFileForBackup(const VfsFilePath& path,
                                                               const Common::SizedBuffer& fileId) const = 0;
    virtual std::unique_ptr<VfsReadStream> OpenFileI(const VfsFilePath& path,
                                                     const Common::SizedBuffer& fileId) const = 0;
    // The file appears when the stream is flushed; an existing one is replaced only when
    // `overwrite`. A non-zero cleanset period marks the restored file clean for that long.
    virtual std::unique_ptr<VfsRestoreStream> CreateFileForRestore(const VfsFilePath& path, bool overwrite,
                                                                   uint32_t cleansetPeriod) const = 0;
    virtual void SetFileCleansetTtl(const VfsFilePath& path, uint32_t period) const = 0;
};

}  // namespace VirtFS
