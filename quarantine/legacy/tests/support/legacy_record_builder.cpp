/*
 * Encodes test records with the FlatBuffers library and finds positions inside them. Build works
 * from the inside out, first the info or its substitute, then the policy event, then the event,
 * because a table can refer only to objects already written. Fields steers which strings exist,
 * which union types are stored and in what order things are written. Locate goes the other way and
 * walks a finished record from the event down to the threat name.
 */
#include "legacy_record_builder.h"

#include "legacy_record_generated.h"

namespace LegacyRecordBuilder {
namespace {

using flatbuffers::Offset;
using flatbuffers::String;

// A null offset stands for an absent string; BuildInfo later skips the field for it. An empty
// string is still created and thus counts as present.
Offset<String> MaybeString(flatbuffers::FlatBufferBuilder& fbb, const std::optional<std::string>& text) {
    return text ? fbb.CreateString(*text) : Offset<String>();
}

Offset<void> BuildInfo(flatbuffers::FlatBufferBuilder& fbb, const Fields& f) {
    // All strings are created before QuarantineInfoBuilder starts, since FlatBuffers does not
    // allow creating a string while a table is under construction.
    Offset<String> location, name, threat, policy, md5;
    if (f.reverseOrder) {
        policy = MaybeString(fbb, f.policyName);
        threat = MaybeString(fbb, f.threatName);
        name = MaybeString(fbb, f.originalFileName);
        location = MaybeString(fbb, f.originalLocation);
    } else {
        location = MaybeString(fbb, f.originalLocation);
        name = MaybeString(fbb, f.originalFileName);
        threat = MaybeString(fbb, f.threatName);
        policy = MaybeString(fbb, f.policyName);
    }
    if (f.fillers) {
        md5 = fbb.CreateString("D41D8CD98F00B204E9800998ECF8427E");
    }
    LegacyRecord::QuarantineInfoBuilder b(fbb);
    // A field that is not added has a zero vtable entry, or no entry at all when no later field is
    // stored.
    auto add = [&](auto&& adder, bool present) {
        if (present) {
            adder();
        }
    };
    auto location_ = [&] { b.add_original_location(location); };
    auto name_ = [&] { b.add_original_file_name(name); };
    auto threat_ = [&] { b.add_threat_name(threat); };
    auto policy_ = [&] { b.add_policy_name(policy); };
    // The order of these calls decides where the fields lie inside the table, while their vtable
    // entries stay fixed by the schema.
    if (f.reverseOrder) {
        add(policy_, !policy.IsNull());
        add(threat_, !threat.IsNull());
        add(name_, !name.IsNull());
        add(location_, !location.IsNull());
    } else {
        add(location_, !location.IsNull());
        add(name_, !name.IsNull());
        add(threat_, !threat.IsNull());
        add(policy_, !policy.IsNull());
    }
    if (f.fillers) {
        b.add_file_size(123456789);
        b.add_quarantine_time(1700000000);
        b.add_md5(md5);
        b.add_threat_id(77);
    }
    return b.Finish().Union();
}

}  // namespace

std::vector<uint8_t> Build(const Fields& f) {
    flatbuffers::FlatBufferBuilder fbb;
    // Any policy type but 12 gets a scan info table as its value, so the record stays well formed
    // and only the type is unexpected.
    Offset<void> info = f.policyType == 12 ? BuildInfo(fbb, f)
                                           : LegacyRecord::CreateScanInfo(fbb, fbb.CreateString("1.2")).Union();
    Offset<void> policyEvent =
        LegacyRecord::CreatePolicyEvent(fbb, f.fillers ? 9 : 0, static_cast<LegacyRecord::PolicyPayload>(f.policyType), info)
            .Union();
    // For another event type the policy event is already in the buffer, but the event does not
    // refer to it.
    Offset<void> payload = f.eventType == 14 ? policyEvent : LegacyRecord::CreateOtherEvent(fbb, 5).Union();
    // Created here because the EventBuilder below opens the table, after which no string may be
    // created.
    Offset<String> host = f.fillers ? fbb.CreateString("host-1") : Offset<String>();
    LegacyRecord::EventBuilder event(fbb);
    if (f.reverseOrder) {
        event.add_payload(payload);
        event.add_payload_type(static_cast<LegacyRecord::EventPayload>(f.eventType));
    }
    if (f.fillers) {
        event.add_trailer(0xFFFFFFFFu);
        event.add_version(3);
        event.add_sequence(42);
        event.add_host_id(host);
        event.add_time(1700000001);
    }
    if (!f.reverseOrder) {
        event.add_payload_type(static_cast<LegacyRecord::EventPayload>(f.eventType));
        event.add_payload(payload);
    }
    fbb.Finish(event.Finish());
    // Copied out because the buffer belongs to fbb and goes away with it on return.
    return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Expects an intact record with event type 14, policy type 12 and a threat name. The accessors
// return null for another union type and do not check bounds, so damaged bytes must not be passed
// in.
Layout Locate(const std::vector<uint8_t>& record) {
    const uint8_t* base = record.data();
    auto at = [base](const void* p) { return static_cast<size_t>(static_cast<const uint8_t*>(p) - base); };
    const auto* event = LegacyRecord::GetEvent(base);
    const auto* policyEvent = event->payload_as_PolicyEvent();
    const auto* info = policyEvent->payload_as_QuarantineInfo();
    // A FlatBuffers string pointer refers to the length in front of the text, so the last position
    // is that of the uint32, not of the first character.
    return Layout{at(event), at(policyEvent), at(info), at(info->threat_name()) };
}

}  // namespace LegacyRecordBuilder
