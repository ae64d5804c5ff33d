#pragma once

#include <optional>
#include <string>

#include "common/sized_buffer.h"

namespace Quarantine {

// Requests the backend is offered for operations whose tasks are built later: they are
// accepted at the interface now so that callers are written once.

struct RestoreRequest {
    std::string archiveID;
    std::optional<std::string> location;  // a directory to restore into instead of the original one
};

struct GenerateUploadRequest {
    std::string file;            // full path
    Common::SizedBuffer fileid;  // the caller's opaque identifier of the file; may be empty
    std::string threat;
    std::string initiator;
    std::string entitlements;  // JSON text of an object, or empty
};

// A cleanset lookup; the digests are upper-case hexadecimal, absent ones empty.
struct CleansetStatusRequest {
    std::string path;
    std::string md5;
    std::string sha1;
    std::string sha256;
};

}  // namespace Quarantine
