#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkzip/zip_types.h"

namespace Quarantine {

// Which digest names a sample in the upload protocol.
enum class UploadMethod : uint32_t {
    MD5 = 1,
    SHA1 = 2,
    SHA256 = 3,
};

// The longest wait before a further attempt to delete a quarantined original (one hour); the
// setup refuses longer ones.
inline constexpr uint32_t MAX_DELETE_RETRY_INTERVAL_MS = 60 * 60 * 1000;

// An upload that moves fewer than this many bytes a second for this many seconds is
// abandoned, whatever its time-outs ("upload"/"stall-speed" and "stall-time").
inline constexpr uint32_t DEFAULT_UPLOAD_STALL_SPEED = 100;
inline constexpr uint32_t DEFAULT_UPLOAD_STALL_TIME = 60;

// Everything the backend is built from: the setup file's values (paths resolved and
// absolute) and the host's flags.
struct SetupConfig {
    std::string storagePath;                     // the database file
    std::vector<uint32_t> deleteRetryIntervals;  // retries for deleting a quarantined original
    std::string dataPath;                        // directory of the archives
    std::string legacyDataPath;                  // storage of the older layout; empty: none
    bool forceThreatNameValidation = false;
    bool active = false;
    bool autorun = false;
    std::string rootDirectory;     // "{rootdir}"
    std::string topDirectory;      // "{topdir}", only with autorun; empty otherwise
    std::string logDirectory;      // "{logdir}"; empty when the host names none
    std::string uploadsCachePath;  // prepared sample uploads
    UploadMethod uploadMethod = UploadMethod::MD5;
    std::string uploadURL;                   // as written, not template-resolved
    std::string statusURL;                   // the same value as uploadURL
    std::optional<int64_t> connectTimeout;   // seconds; empty: the transport's default
    std::optional<int64_t> transferTimeout;  // seconds; empty: none
    uint32_t stallSpeed = DEFAULT_UPLOAD_STALL_SPEED;  // bytes a second, at least 1
    uint32_t stallTime = DEFAULT_UPLOAD_STALL_TIME;    // seconds, at least 1
    std::string rootCABundlePath;            // empty: the system's certificates
    // The password of every archive ("quarantine"/"archive-password"); empty when the setup
    // names none, and then the archive core's built-in one (Core::DefaultArchivePassword)
    // applies.
    std::optional<std::string> archivePassword;
    // The setup file this was read from, absolute; empty when not known. Like the storage
    // directories, it can never be quarantined.
    std::string setupFilePath;
    // How the archives' entries are deflated ("quarantine"/"compression").
    PkZip::ZipDeflateLevel compression = PkZip::ZIP_DEFLATE_FAST;
};

}  // namespace Quarantine
