#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "abi/dmcore.h"
#include "dmcore_fd.h"
#include "dmcore_records.h"

namespace Host::DmCore {

// Where a restore goes: the destination directory, the name in it and what to do with an
// existing file. Shared by the scan context and its file handle.
struct RestoreTarget {
    UniqueFd directory;
    std::string path;
    std::string name;
    uint32_t disposition = DMCORE_DISPOSITION_CREATE_NEW;
    bool fileOpened = false;
    bool committed = false;
    struct stat committedFile = {};  // as it was moved into place
};

// Consumes a backup record stream into a temporary file beside the destination. Commit
// applies the metadata and moves the file into place; a writer destroyed without a successful
// Commit removes its temporary file.
class RestoreWriter {
public:
    static int32_t Create(std::shared_ptr<RestoreTarget> target, std::unique_ptr<RestoreWriter>& out);
    ~RestoreWriter();
    RestoreWriter(const RestoreWriter&) = delete;
    RestoreWriter& operator=(const RestoreWriter&) = delete;

    int32_t Write(const uint8_t* data, size_t size, uint64_t& consumed);
    int32_t Commit();

private:
    enum class Phase { Header, Name, Content };

    RestoreWriter(std::shared_ptr<RestoreTarget> target, UniqueFd file, std::string tempName,
                  const struct stat& created);
    int32_t Fail(int32_t code) { return failure_ = code; }
    int32_t BeginRecord();
    int32_t EndRecord();
    int32_t ConsumeContent(const uint8_t* data, size_t size);
    // Sets one extended attribute on the new file; DMCORE_E_XATTR_REFUSED, logged with the
    // attribute's name, when the destination will not hold it.
    int32_t SetAttribute(const std::string& name, const std::vector<uint8_t>& value) const;
    // The destination directory belongs to root, the host's user or the file's recorded owner.
    int32_t CheckDirectoryOwner() const;
    int32_t RestoreOwner(bool& restored);
    int32_t ApplyMetadata();
    int32_t MoveIntoPlace();
    // The destination's directory entry is on the disk and the destination path names the file.
    int32_t CheckPlaced() const;
    // Undoes the move of a new file into place.
    void TakeBack() const;
    // Unlinks `name` in the destination directory while it is the file this writer created.
    void RemoveEntryIfOurs(const std::string& name) const;

    std::shared_ptr<RestoreTarget> target_;
    UniqueFd file_;
    std::string tempName_;
    const struct stat created_;
    bool committed_ = false;
    int32_t failure_ = DMCORE_OK;

    Phase phase_ = Phase::Header;
    uint8_t header_[DMCORE_RECORD_HEADER_SIZE] = {};
    size_t headerFill_ = 0;
    RecordHeader record_;
    uint64_t remaining_ = 0;
    std::string name_;
    std::vector<uint8_t> content_;

    bool sawData_ = false;
    bool sawInode_ = false;
    _QRTInodeRecord inode_ = {};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> xattrs_;
    uint64_t xattrBytes_ = 0;
};

}  // namespace Host::DmCore
