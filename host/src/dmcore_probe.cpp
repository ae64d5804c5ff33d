/*
 * Answers questions about an open file, such as whether it lies on a network file system or is a
 * native executable, and translates errno values into driver errors. The file system check goes by
 * the statfs type, and for FUSE, where one type covers local and remote storage alike, by the
 * mount type listed in /proc. The executable check needs only the first eight bytes.
 */
#include "dmcore_probe.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "abi/dmcore.h"

namespace Host::DmCore {
namespace {

// statfs magic numbers (linux/magic.h and the file systems' own sources).
constexpr int64_t kNfs = 0x6969;
constexpr int64_t kSmb = 0x517B;
constexpr int64_t kCifs = 0xFF534D42;
constexpr int64_t kSmb2 = 0xFE534D42;
constexpr int64_t kV9fs = 0x01021997;
constexpr int64_t kAfs = 0x5346414F;
constexpr int64_t kKafs = 0x6B414653;
constexpr int64_t kCeph = 0x00C36400;
constexpr int64_t kCoda = 0x73757245;
constexpr int64_t kNcp = 0x564C;
constexpr int64_t kOcfs2 = 0x7461636F;
constexpr int64_t kGfs2 = 0x01161970;
constexpr int64_t kFuse = 0x65735546;

// FUSE file systems whose files live elsewhere; a FUSE mount of a local disk is local.
constexpr const char* kNetworkFuseTypes[] = {
    "sshfs",  "rclone",  "s3fs",      "gcsfuse",  "davfs",    "davfs2",   "curlftpfs", "glusterfs",
    "ceph",   "cephfs",  "ceph-fuse", "smbnetfs", "goofys",   "blobfuse", "blobfuse2", "afpfs",
    "httpfs", "httpfs2", "moosefs",   "mfs",      "lizardfs", "juicefs",  "seaweedfs", "vmhgfs",
};

// "fuse.sshfs" gives "sshfs"; a plain "fuse" or "fuseblk" has no subtype and gives an empty
// string.
std::string FuseSubtype(const std::string& mountType) {
    const std::string prefix = "fuse.";
    return mountType.compare(0, prefix.size(), prefix) == 0 ? mountType.substr(prefix.size()) : "";
}

// The mount type (third field after " - ") of the mount whose device is `dev`.
std::string MountTypeOfDevice(dev_t dev) {
    std::ifstream mountinfo("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        fields >> id >> parent >> device;
        // The third field is the device as "major:minor", in the same form as the wanted text.
        if (device != wanted) {
            continue;
        }
        // The number of optional fields before the separator varies, so the type can't be found by
        // counting fields from the start.
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        return type;
    }
    return "";
}

// Built from single bytes, so the result doesn't depend on the host's byte order: CA FE BA BE
// gives 0xCAFEBABE.
uint32_t LoadBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// Expects the type as an unsigned 32-bit value widened to 64 bits; a sign-extended one would miss
// constants such as kCifs. The mount type matters only for FUSE.
bool IsNetworkFileSystemType(int64_t fsType, const std::string& mountType) {
    switch (fsType) {
        case kNfs:
        case kSmb:
        case kCifs:
        case kSmb2:
        case kV9fs:
        case kAfs:
        case kKafs:
        case kCeph:
        case kCoda:
        case kNcp:
        case kOcfs2:
        case kGfs2:
            return true;
        case kFuse: {
            const std::string subtype = FuseSubtype(mountType);
            for (const char* type : kNetworkFuseTypes) {
                if (subtype == type) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

bool IsOnNetworkFileSystem(int fd) {
    struct statfs fs {};
    // If the file system can't be determined, the file counts as local.
    if (fstatfs(fd, &fs) != 0) {
        return false;
    }
    // statfs reports f_type as a signed word; the CIFS magic numbers need its low 32 bits.
    const int64_t type = static_cast<int64_t>(static_cast<uint32_t>(fs.f_type));
    std::string mountType;
    // The mount table is read only for FUSE, as the other types are decided by their number alone.
    if (type == kFuse) {
        struct stat st {};
        if (fstat(fd, &st) == 0) {
            mountType = MountTypeOfDevice(st.st_dev);
        }
    }
    return IsNetworkFileSystemType(type, mountType);
}

bool HasNativeExecutableMagic(const uint8_t* head, size_t size) {
    if (size < 4) {
        return false;
    }
    // The literal is split because 'E' is a hex digit and would otherwise become part of the \x7f
    // escape.
    if (std::memcmp(head,
                    "\x7f"
                    "ELF",
                    4) == 0) {
        return true;
    }
    switch (LoadBigEndian32(head)) {
        case 0xFEEDFACE:  // Mach-O 32-bit, either byte order
        case 0xCEFAEDFE:
        case 0xFEEDFACF:  // Mach-O 64-bit
        case 0xCFFAEDFE:
        case 0xCAFEBABF:  // universal, 64-bit offsets
        case 0xBFBAFECA:
            return true;
        case 0xCAFEBABE:  // universal; Java class files share the magic but carry a version >= 45
        case 0xBEBAFECA: {
            if (size < 8) {
                return false;
            }
            uint32_t count = LoadBigEndian32(head + 4);
            // A first byte of BE means the fields are little-endian. The count bytes 02 00 00 00
            // load as 0x02000000 and are swapped to 2.
            if (head[0] == 0xBE) {
                count = __builtin_bswap32(count);
            }
            // In a class file these four bytes hold the minor and major version: 00 00 00 34 reads
            // as 52 and is refused, whereas a universal binary with 2 architectures passes.
            return count > 0 && count < 45;
        }
        default:
            return false;
    }
}

bool IsNativeExecutable(int fd) {
    uint8_t head[8];
    ssize_t got;
    do {
        got = pread(fd, head, sizeof(head), 0);
    } while (got < 0 && errno == EINTR);
    // A file shorter than eight bytes gives a smaller count, and the check then judges only the
    // bytes that were read.
    return got > 0 && HasNativeExecutableMagic(head, static_cast<size_t>(got));
}

int32_t DriverErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return DMCORE_OK;
        case ENOENT:
        case ENOTDIR:
            return DMCORE_E_NOT_FOUND;
        case EEXIST:
        case ENOTEMPTY:
            return DMCORE_E_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
            return DMCORE_E_ACCESS_DENIED;
        // ELOOP is also what opening a symbolic link with O_NOFOLLOW reports, hence its place
        // beside directories.
        case ELOOP:
        case EISDIR:
            return DMCORE_E_NOT_REGULAR_FILE;
        case ENOSPC:
        case EDQUOT:
            return DMCORE_E_NO_SPACE;
        case ENAMETOOLONG:
            return DMCORE_E_NAME_TOO_LONG;
        case ENOMEM:
            return DMCORE_E_NO_MEMORY;
        case EINVAL:
            return DMCORE_E_INVALID_ARGUMENT;
        // Errors without a closer match end up as a general I/O error, so an unknown errno never
        // passes for success.
        default:
            return DMCORE_E_IO;
    }
}

}  // namespace Host::DmCore
