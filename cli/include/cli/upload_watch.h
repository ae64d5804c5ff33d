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

// Waits for the upload activity `activityID`.
UploadResult WaitForUpload(_QuarantineInterface& table, const std::string& archiveID, const std::string& activityID);
// Waits for the upload that a quarantine started for `archiveID`, whose copy waits in the
// uploads cache `uploadsCache` until the upload ends; NotOffered when it started none.
UploadResult WaitForQuarantineUpload(_QuarantineInterface& table, const std::string& archiveID,
                                     const std::string& uploadsCache);
// Both throw std::runtime_error when the activities cannot be read.

// "uploaded", "the server already has it", "not offered (the upload constraints refused it)",
// or "failed: <status message>".
std::string DescribeUpload(const UploadResult& result);

}  // namespace QuarantineCtl
