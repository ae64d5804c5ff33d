#pragma once

#include <optional>
#include <string>

#include "abi/quarantine.h"

namespace QuarantineCtl {

// How the upload of one sample ended.
struct UploadResult {
    enum Kind { NotOffered, Uploaded, AlreadyKnown, Failed };
    Kind kind = NotOffered;
    std::string message;  // the activity's status message when it failed
};

// Waits for the upload activity `activityID`, or, when that is empty, for the upload that a
// quarantine started for `archiveID` (NotOffered when it started none). Throws
// std::runtime_error when the activities cannot be read.
UploadResult WaitForUpload(_QuarantineInterface& table, const std::string& archiveID,
                           const std::optional<std::string>& activityID = std::nullopt);

// "uploaded", "the server already has it", "not offered (the upload constraints refused it)",
// or "failed: <status message>".
std::string DescribeUpload(const UploadResult& result);

}  // namespace QuarantineCtl
