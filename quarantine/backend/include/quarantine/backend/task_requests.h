#pragma once

#include <optional>
#include <string>

#include "common/sized_buffer.h"

namespace Quarantine {

// The requests other components hand the backend.

// A caller's request to quarantine one file.
struct PerformRequest {
    std::string file;            // full path
    Common::SizedBuffer fileid;  // the caller's opaque identifier of the file; may be empty
    std::string threat;
    std::string initiator;
    std::string entitlements;  // JSON text of an object, or empty
    bool upload = false;       // whether the sample may be uploaded
};

// A caller's request to put an archived file back.
struct RestoreRequest {
    std::string archiveID;
    // A directory to restore into instead of the recorded original one.
    std::optional<std::string> location;
    // The file comes back without its extended attributes.
    bool withoutExtendedAttributes = false;
};

// A caller's request to delete one archive.
struct DeleteRequest {
    std::string archiveID;
};

// A caller's request to upload a sample of a file that was not quarantined.
struct GenerateUploadRequest {
    std::string file;            // full path
    Common::SizedBuffer fileid;  // the caller's opaque identifier of the file; may be empty
    std::string threat;
    std::string initiator;
    std::string entitlements;  // JSON text of an object, or empty
};

}  // namespace Quarantine
