/*
 * Packs one file into a zip archive with three entries (attributes, data, meta) and puts it back.
 * A backup opens the source through the file system provider, lets BackupNative split its record
 * stream over the first two entries, and writes the meta entry last from the ArchiveInfo gathered
 * on the way. A restore runs the other way: it reads meta first, because the destination and
 * cleanset period come from there, and then lets RestoreNative rebuild the record stream. Only the
 * data entry is encrypted, so the meta can be read without a password.
 */
#include "quarantine/core/quarantine_core.h"

#include <limits>
#include <utility>

#include "common/os_file.h"
#include "common/os_path.h"
#include "common/os_time.h"
#include "common/shutil.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/backup_native.h"
#include "quarantine/core/file_attr_nix.h"
#include "quarantine/core/hash_calc.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine::Core {
namespace {

constexpr size_t kBufferSize = 0x10000;
constexpr size_t kMetaChunkSize = 1024;

// Gives BackupNative its two outputs as zip entries. It keeps only a reference to the writer,
// which must therefore outlive it and the streams it hands out.
class BackupDestinationDecorator : public BackupDestination {
public:
    BackupDestinationDecorator(PkZip::ZipWriter& zip, HashCallback callback)
        : zip_(zip), callback_(std::move(callback)) {}

    std::unique_ptr<Common::WriteStream> CreateAttributesStream() override {
        return zip_.OpenForWrite(ARCHIVE_ENTRY_ATTRIBUTES, {0, PkZip::ZIP_ENCRYPTION_NONE});
    }
    std::unique_ptr<Common::WriteStream> CreateDataStream() override {
        // The hashing writer sits in front of the zip entry, so size and digests describe the
        // file's plain bytes, before compression and encryption.
        return std::make_unique<HashCalcWriter>(
            zip_.OpenForWrite(ARCHIVE_ENTRY_DATA, {0, PkZip::ZIP_ENCRYPTION_AES128}), callback_);
    }

private:
    PkZip::ZipWriter& zip_;
    HashCallback callback_;
};

// Reading counterpart of BackupDestinationDecorator: it must use the same entry names, and the
// reader must outlive it.
class RecoveryPointDecorator : public RecoveryPoint {
public:
    explicit RecoveryPointDecorator(PkZip::ZipReader& zip) : zip_(zip) {}

    std::unique_ptr<Common::SizedStream> OpenAttributesStream() override {
        return zip_.Open(ARCHIVE_ENTRY_ATTRIBUTES);
    }
    std::unique_ptr<Common::SizedStream> OpenDataStream() override { return zip_.Open(ARCHIVE_ENTRY_DATA); }

private:
    PkZip::ZipReader& zip_;
};

ArchiveInfo ReadArchiveMeta(PkZip::ZipReader& zip) {
    std::unique_ptr<Common::SizedStream> meta = zip.Open(ARCHIVE_ENTRY_META);
    return DeserializeArchiveMeta(Common::ReadFileObjectAsText(*meta, kMetaChunkSize), zip);
}

class FileBackupLogic : public FileBackupControl {
public:
    FileBackupLogic(const VirtFS::VfsFilePath& path, const Common::SizedBuffer& fileId,
                    const BackupMetaInfo& meta, const std::string& archivePath,
                    const ArchivePassword& password, PkZip::ZipDeflateLevel compression, ProgressReport& progress,
                    const VirtFS::FileSystemProvider& provider, SecurityContext& security)
        : path_(path),
          fileId_(fileId),
          archivePath_(archivePath),
          password_(password),
          compression_(compression),
          progress_(progress),
          provider_(provider),
          security_(security) {
        // Size, digests and timestamp stay unset here; Backup fills them in.
        info_.threat = meta.threat;
        info_.initiator = meta.initiator;
        info_.entitlements = meta.entitlements;
        info_.archive = meta.archive;
        info_.policy = meta.policy;
        info_.retention = meta.retention;
        info_.cleanset = meta.cleanset;
        info_.attributes = meta.attributes;
        SetOriginalPath(info_, path.path);
    }

    ArchiveInfo Backup() override {
        std::unique_ptr<PkZip::ZipWriter> zip =
            PkZip::CreateNewZipFile(archivePath_, {kBufferSize, PkZip::ZIP_COMPRESSION_DEFLATE, compression_},
                                    CreateZipEncryptor(password_));
        // Only the opening is wrapped here; BackupNative receives the security context itself for
        // the copying.
        std::unique_ptr<VirtFS::VfsBackupStream> stream = RunImpersonated(security_, [&] {
            provider_.IsBackupSupported();
            return provider_.OpenFileForBackup(path_, fileId_);
        });
        // Adds to the bits the caller passed in the meta instead of replacing them: 0x1 from the
        // caller and 0x4 from the stream give 0x5.
        info_.attributes |= FileAttributeBits(*stream);
        archivedFile_ = stream->GetFileIdentity();

        // The callback writes straight into info_, so it has to have run before the meta is
        // serialized below.
        BackupDestinationDecorator destination(
            *zip, [this](uint64_t size, const std::string& md5, const std::string& sha1,
                         const std::string& sha256) {
                info_.filesize = size;
                info_.md5 = md5;
                info_.sha1 = sha1;
                info_.sha256 = sha256;
            });
        BackupNative(*stream, destination, progress_, security_);
        stream.reset();

        // Meta has to come after the data, since size and digests are known only once the content
        // has been copied.
        info_.timestamp = static_cast<uint64_t>(Common::TimeNowUtc().seconds);
        const std::string meta = SerializeArchiveMeta(info_);
        Common::FileStream memory = Common::FileStream::CreateFileInMemory();
        memory.Write(meta.data(), meta.size());
        // Writing left the position at the end; without the rewind the zip writer would find
        // nothing to read.
        memory.Rewind();
        zip->Write(static_cast<Common::SizedStream&>(memory), ARCHIVE_ENTRY_META,
                   {0, PkZip::ZIP_ENCRYPTION_NONE});
        // An exception in any earlier step skips this call, so an archive is finalized only with
        // its meta entry in it.
        zip->Finalize();
        zip.reset();
        return info_;
    }

    // Holds a default identity until Backup has opened the file.
    VirtFS::VfsFileIdentity ArchivedFile() const override { return archivedFile_; }

private:
    const VirtFS::VfsFilePath path_;
    const Common::SizedBuffer fileId_;
    const std::string archivePath_;
    const ArchivePassword password_;
    const PkZip::ZipDeflateLevel compression_;
    // These three are borrowed, unlike the copied values above, and must live as long as this
    // object.
    ProgressReport& progress_;
    const VirtFS::FileSystemProvider& provider_;
    SecurityContext& security_;
    ArchiveInfo info_;
    VirtFS::VfsFileIdentity archivedFile_;
};

// The recorded name must be a plain file name, so a damaged record cannot send the restore
// elsewhere.
std::string RecordedDestination(const ArchiveInfo& info) {
    // An embedded NUL is refused because system calls end a path there: "a.txt" followed by NUL
    // and ".bak" would name a.txt. A relative location would depend on the process's working
    // directory. "/home/u" with "a.txt" passes and gives "/home/u/a.txt".
    const std::string location = OriginalLocation(info);
    const std::string file = OriginalFileName(info);
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
        file.find('\0') != std::string::npos || location.find('\0') != std::string::npos ||
        !Common::IsFullPath(location)) {
        throw SetStatusCode(StatusCode::ErrorBadPath,
                            COMMON_LOGIC_ERROR("Archive records no usable original location: '" +
                                               info.location + "', file '" + info.file + "'"));
    }
    return Common::OsPathJoin(location, file);
}

class FileRestoreLogic : public FileRestoreControl {
public:
    FileRestoreLogic(const std::string& archivePath, const ArchivePassword& password,
                     const RestoreOptions& options, const std::optional<std::string>& destination,
                     ProgressReport& progress, const VirtFS::FileSystemProvider& provider,
                     SecurityContext& security)
        : archivePath_(archivePath),
          password_(password),
          options_(options),
          destination_(destination),
          progress_(progress),
          provider_(provider),
          security_(security) {}

    void Restore() override {
        std::unique_ptr<PkZip::ZipReader> zip = PkZip::OpenZipFile(
            archivePath_, {kBufferSize}, CreateZipDecryptor(password_));
        const ArchiveInfo info = ReadArchiveMeta(*zip);
        // A destination given by the caller bypasses RecordedDestination, so an archive without a
        // usable recorded location can still be restored elsewhere.
        const VirtFS::VfsFilePath path{destination_ ? *destination_ : RecordedDestination(info)};
        // A period beyond the driver's 32 bits is as good as forever.
        const auto cleanset =
            static_cast<uint32_t>(std::min<uint64_t>(info.cleanset, std::numeric_limits<uint32_t>::max()));
        // Creating and writing the file both happen impersonated, and the restore stream, being
        // local to the lambda, is closed before impersonation ends. The archive was opened outside
        // it.
        const bool cleansetOnRestore = RunImpersonated(security_, [&] {
            provider_.IsBackupSupported();
            std::unique_ptr<VirtFS::VfsRestoreStream> stream =
                provider_.CreateFileForRestore(path, options_.overwrite, cleanset);
            RecoveryPointDecorator point(*zip);
            RestoreNative(point, *stream, progress_, RestoreRecords{options_.extendedAttributes});
            return provider_.IsCleansetOnRestoreSupported();
        });
        zip.reset();
        // The fallback sets the period by path, after the restored file's stream is closed. The
        // value was clamped first: 4294967301 becomes 4294967295, where a bare cast would wrap it
        // to 5.
        if (!cleansetOnRestore) {
            provider_.SetFileCleansetTtl(path, cleanset);
        }
    }

private:
    const std::string archivePath_;
    const ArchivePassword password_;
    const RestoreOptions options_;
    const std::optional<std::string> destination_;
    ProgressReport& progress_;
    const VirtFS::FileSystemProvider& provider_;
    SecurityContext& security_;
};

}  // namespace

// Needs no decryptor because Backup writes the meta entry unencrypted; the small buffer suffices
// as no other entry is read.
ArchiveInfo ReadArchiveInfo(const std::string& path) {
    std::unique_ptr<PkZip::ZipReader> zip =
        PkZip::OpenZipFile(path, {kMetaChunkSize}, nullptr);
    return ReadArchiveMeta(*zip);
}

// Opens nothing yet: the source and the archive are touched, and errors from them raised, when
// Backup is called. The progress, provider and security objects must outlive the result.
std::unique_ptr<FileBackupControl> OpenFileForBackup(
    const VirtFS::VfsFilePath& path, const Common::SizedBuffer& fileId, const BackupMetaInfo& meta,
    const std::string& archivePath, const ArchivePassword& password, PkZip::ZipDeflateLevel compression,
    ProgressReport& progress, const VirtFS::FileSystemProvider& provider, const VirtFS::VfsErrorDecorator&,
    SecurityContext& security) {
    return std::make_unique<FileBackupLogic>(path, fileId, meta, archivePath, password, compression, progress,
                                             provider, security);
}

// Likewise defers all work to Restore and borrows the same three objects. Passing no destination
// selects the location recorded in the archive.
std::unique_ptr<FileRestoreControl> OpenFileForRestore(
    const std::string& archivePath, const ArchivePassword& password, const RestoreOptions& options,
    const std::optional<std::string>& destination, ProgressReport& progress,
    const VirtFS::FileSystemProvider& provider, const VirtFS::VfsErrorDecorator&, SecurityContext& security) {
    return std::make_unique<FileRestoreLogic>(archivePath, password, options, destination, progress, provider,
                                              security);
}

}  // namespace Quarantine::Core
