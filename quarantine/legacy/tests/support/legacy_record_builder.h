#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Legacy metadata records encoded by the FlatBuffers library itself from
// legacy_record.fbs, so that the hand-written reader is checked against an independent
// encoder. Test-only: the product does not link FlatBuffers.
namespace LegacyRecordBuilder {

struct Fields {
    std::optional<std::string> originalLocation = std::string("/home/user/Downloads");
    std::optional<std::string> originalFileName = std::string("invoice.pdf");
    std::optional<std::string> threatName = std::string("Trojan.Test");
    std::optional<std::string> policyName = std::string("Default policy");
    // Union types: 14 (policy event) and 12 (quarantine info) are what the reader accepts,
    // 2 and 3 are the other members of the schema.
    uint8_t eventType = 14;
    uint8_t policyType = 12;
    // Also write the fields the reader skips (sizes, digests, ids).
    bool fillers = true;
    // Add the fields and create the strings in the reverse of the schema's order.
    bool reverseOrder = false;
};

std::vector<uint8_t> Build(const Fields& fields);

// Positions inside a record made by Build, found through the library's own accessors.
struct Layout {
    size_t eventTable;
    size_t policyEventTable;
    size_t infoTable;
    size_t threatNameLength;  // the uint32 length before the threat name's bytes
};
Layout Locate(const std::vector<uint8_t>& record);

}  // namespace LegacyRecordBuilder
