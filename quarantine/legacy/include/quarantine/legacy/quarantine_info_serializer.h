#pragma once

#include <string>

namespace Quarantine {
namespace Legacy {

// What the older storage layout recorded about a quarantined file, as far as the
// conversion needs it.
struct ArchiveMeta {
    std::string originalLocation;
    std::string originalFileName;
    std::string threatName;
    std::string policyName;
};

// Decodes the metadata record of a legacy archive (a FlatBuffers-encoded event that
// carries a policy event that carries the quarantine info). `data` is treated as hostile:
// nothing outside [data, data + size) is read. Throws Common::Error (a logic error without
// a status field) when the record is not a quarantine info event, lacks one of the four
// strings ("Cannot read threat name from legacy archive meta", ...) or is damaged
// ("Legacy archive meta is damaged: ...").
ArchiveMeta DeserializeArchiveMeta(const void* data, unsigned long size);

}  // namespace Legacy
}  // namespace Quarantine
