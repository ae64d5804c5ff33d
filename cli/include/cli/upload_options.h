#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quarantine/backend/policy_config.h"

// The command line and configuration of sample uploads.
namespace QuarantineCtl {

// The host configuration of a state directory, optional: "[upload]" "client-id = ID" names
// the client identifier that quarantines with --upload record for the analysis server.
inline constexpr char HOST_CONFIG_NAME[] = "host.ini";

struct UploadOptions {
    bool upload = false;                  // quarantine: offer each sample for upload
    std::optional<std::string> clientID;  // --client-id
    // upload-constraints
    bool enable = false;
    bool disable = false;
    bool nativeOnly = false;
    std::optional<uint64_t> maxSize;
};

// Takes the option at argv[index] (and its value, advancing `index`) when it is one of the
// upload options; false for any other word. Throws std::invalid_argument for a missing or bad
// value.
bool ParseUploadOption(int argc, char** argv, int& index, UploadOptions& options);

// "4096", "64k", "10M", "1G" (powers of 1024) as bytes; throws std::invalid_argument.
uint64_t ParseSize(const std::string& text);

// --client-id, else the host configuration of the home; none when neither names one. Throws
// std::runtime_error when the host configuration cannot be read or parsed.
std::optional<std::string> ChooseClientID(const UploadOptions& options, const std::string& home);

// The entitlements recorded with an archive: {"client_id": ID}.
std::string ClientEntitlements(const std::string& clientID);

// The constraints that upload-constraints sets; throws std::invalid_argument for --enable
// with --disable, or for no option at all.
Quarantine::UploadConstraintsConfiguration ConstraintsFromOptions(const UploadOptions& options);
// "enabled, native executables only, at most 4096 bytes", "disabled", ...
std::string DescribeConstraints(const Quarantine::UploadConstraintsConfiguration& constraints);

}  // namespace QuarantineCtl
