#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The command line and configuration of sample uploads.
namespace QuarantineCtl {

// The host configuration of a state directory, optional: "[upload]" "client-id = ID" names
// the client identifier that quarantines with --upload record for the analysis server.
inline constexpr char HOST_CONFIG_NAME[] = "host.ini";

// "4096", "64k", "10M", "1G" (powers of 1024) as bytes; throws std::invalid_argument.
uint64_t ParseSize(const std::string& text);

// `given` (--client-id), else the host configuration of the home; none when neither names one.
// Throws std::runtime_error when the host configuration cannot be read or parsed, and
// std::invalid_argument when the identifier is not valid UTF-8 (it could not be sent as it is).
std::optional<std::string> ChooseClientID(const std::optional<std::string>& given, const std::string& home);

// Where a client identifier comes from, for a message that asks for one: "--client-id ID, or
// client-id in the [upload] section of <home>/host.ini".
std::string ClientIDSources(const std::string& home);

// The entitlements recorded with an archive: {"client_id": ID}.
std::string ClientEntitlements(const std::string& clientID);

}  // namespace QuarantineCtl
