/*
 * Checks the decoder against records made by the FlatBuffers library, both intact and deliberately
 * damaged. LegacyRecordBuilder::Build produces a record from Fields, DecodeError runs the decoder
 * on it, and the tests compare the strings or the error text. The damage tests patch single
 * integers or bytes in a good record, at positions found with Locate and the small read and write
 * helpers below.
 */
#include "quarantine/legacy/quarantine_info_serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "legacy_record_builder.h"

namespace {

using LegacyRecordBuilder::Fields;
using Quarantine::Legacy::ArchiveMeta;
using Quarantine::Legacy::DeserializeArchiveMeta;

// Decodes from a heap block of exactly the record's size, so that AddressSanitizer sees
// any read past its end. Returns the compact error text, or nothing on success.
std::optional<std::string> DecodeError(const std::vector<uint8_t>& record, ArchiveMeta* meta = nullptr) {
    // An empty record still gets a one-byte block, while the decoder is told size 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[record.size() ? record.size() : 1]);
    if (!record.empty()) {
        std::memcpy(copy.get(), record.data(), record.size());
    }
    try {
        ArchiveMeta decoded = DeserializeArchiveMeta(copy.get(), record.size());
        // The caller's meta is written on success only; after a failure it keeps its earlier
        // content.
        if (meta != nullptr) {
            *meta = decoded;
        }
        return std::nullopt;
    } catch (const Common::Error& e) {
        return e.ToCompactString();
    }
}

// These helpers copy in host byte order, so they match the little-endian record on little-endian
// hosts. memcpy also avoids any alignment demand on the position.
uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void WriteU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void WriteU16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
uint16_t ReadU16(const std::vector<uint8_t>& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
// Same rule as the reader's constructor: the signed value stored at the table start is subtracted
// from the table position. A negative distance gives a vtable after the table.
size_t VtableOf(const std::vector<uint8_t>& b, size_t table) {
    return table - static_cast<int32_t>(ReadU32(b, table));
}

// The order in which fields are added and strings created changes where they lie in the record,
// and the fillers change the offsets around them. The decoded text must be the same in each
// layout.
TEST(DeserializeArchiveMeta, ReadsRecordsOfEveryLayout) {
    struct Case {
        const char* name;
        bool fillers;
        bool reverse;
    } cases[] = {
        {"schema order with fillers", true, false},
        {"reverse order with fillers", true, true},
        {"only the read fields", false, false},
        {"only the read fields, reverse order", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields;
        fields.fillers = c.fillers;
        fields.reverseOrder = c.reverse;
        fields.originalLocation = "/Users/ann/Library/Caches";
        fields.originalFileName = ".hidden tool \xc3\xa9";
        // Present but empty, which must decode to an empty string and not be reported as missing.
        fields.threatName = "";
        // 300 is 0x012C, so the length needs more than its lowest byte; a reader that took that
        // byte alone would return 44 characters.
        fields.policyName = std::string(300, 'p');
        ArchiveMeta meta;
        ASSERT_EQ(DecodeError(LegacyRecordBuilder::Build(fields), &meta), std::nullopt);
        EXPECT_EQ(meta.originalLocation, "/Users/ann/Library/Caches");
        EXPECT_EQ(meta.originalFileName, ".hidden tool \xc3\xa9");
        EXPECT_EQ(meta.threatName, "");
        EXPECT_EQ(meta.policyName, std::string(300, 'p'));
    }
}

TEST(DeserializeArchiveMeta, RejectsOtherPayloadsAndMissingStrings) {
    struct Case {
        const char* name;
        Fields fields;
        const char* message;
    };
    // Starts from the default Fields, which decode successfully, so the change made by a case is
    // what causes its error.
    auto with = [](auto change) {
        Fields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"other event", with([](Fields& f) { f.eventType = 2; }),
         "Cannot cast legacy archive meta payload to policy event"},
        {"no event payload", with([](Fields& f) { f.eventType = 0; }),
         "Cannot cast legacy archive meta payload to policy event"},
        {"other policy payload", with([](Fields& f) { f.policyType = 3; }),
         "Cannot cast legacy archive meta payload to quarantine info"},
        {"no location", with([](Fields& f) { f.originalLocation.reset(); }),
         "Cannot read original location path from legacy archive meta"},
        {"no file name", with([](Fields& f) { f.originalFileName.reset(); }),
         "Cannot read original file name from legacy archive meta"},
        {"no threat name", with([](Fields& f) { f.threatName.reset(); }),
         "Cannot read threat name from legacy archive meta"},
        // Without fillers the vtable ends at field 7, before the policy name.
        {"vtable shorter than the policy name", with([](Fields& f) { f.policyName.reset(); f.fillers = false; }),
         "Cannot read policy name from legacy archive meta"},
    };
    // The whole text is compared, so the case also fails if the decoder stops at a different step
    // than intended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeError(LegacyRecordBuilder::Build(c.fields)), c.message);
    }
}

// Guards the short-vtable case above. An absent field can also show as a zero entry, which takes
// another branch in FieldPosition, so this proves that the record really has no entry for field
// 11.
TEST(DeserializeArchiveMeta, ShortVtableReallyEndsBeforeTheLastField) {
    Fields fields;
    fields.policyName.reset();
    fields.fillers = false;
    std::vector<uint8_t> record = LegacyRecordBuilder::Build(fields);
    size_t info = LegacyRecordBuilder::Locate(record).infoTable;
    // The entry of field 11 would start at byte 26. With the threat name, field 7, as the last one
    // stored, the vtable takes 4 + 2 * 8 = 20 bytes.
    EXPECT_LE(ReadU16(record, VtableOf(record, info)), 4 + 2 * 11);
}

TEST(DeserializeArchiveMeta, EveryTruncationFailsCleanly) {
    std::vector<uint8_t> record = LegacyRecordBuilder::Build(Fields{});
    // Starts at the empty prefix and stops one byte short of the full record.
    for (size_t size = 0; size < record.size(); ++size) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> prefix(record.begin(), record.begin() + size);
        ArchiveMeta meta;
        std::optional<std::string> error = DecodeError(prefix, &meta);
        if (!error) {
            // Only padding was cut off.
            EXPECT_EQ(meta.policyName, "Default policy");
        }
    }
    EXPECT_NE(DecodeError({}), std::nullopt);
    // A null pointer must be refused even when the size claims that there are bytes.
    EXPECT_THROW(DeserializeArchiveMeta(nullptr, 100), Common::Error);
}

// Where the damage goes, found in a good record.
struct Positions {
    LegacyRecordBuilder::Layout table;
    size_t eventVtable;
    size_t infoVtable;
    size_t eventPayloadField;
    // Bytes in the threat name, needed to find its terminating zero: it sits at threatNameLength +
    // 4 + threatLength.
    uint32_t threatLength;
};

TEST(DeserializeArchiveMeta, RejectsOffsetsOutsideTheBuffer) {
    // Positions are measured once on this intact record. Each case then damages its own copy, so
    // no case sees the changes of another.
    const std::vector<uint8_t> good = LegacyRecordBuilder::Build(Fields{});
    Positions at;
    at.table = LegacyRecordBuilder::Locate(good);
    at.eventVtable = VtableOf(good, at.table.eventTable);
    at.infoVtable = VtableOf(good, at.table.infoTable);
    // The entry of field 5 is at vtable + 14, and its content counts from the table start, hence
    // the addition of the table position.
    at.eventPayloadField = at.table.eventTable + ReadU16(good, at.eventVtable + 4 + 2 * 5);
    at.threatLength = ReadU32(good, at.table.threatNameLength);

    using Bytes = std::vector<uint8_t>;
    // Lambdas without captures convert to this plain function pointer, which is why the positions
    // arrive as an argument.
    struct Case {
        const char* name;
        void (*damage)(Bytes&, const Positions&);
    };
    // Each case aims at one check of the reader. For the vtable distance, 0x80000000 is negative
    // once signed and points far past the end, while 0x7FFFFFFF is the largest positive distance
    // and gives a position below zero.
    const Case cases[] = {
        {"root offset past the end", [](Bytes& b, const Positions&) { WriteU32(b, 0, 0xFFFFFFF0u); }},
        {"vtable far after the table",
         [](Bytes& b, const Positions& p) { WriteU32(b, p.table.eventTable, 0x80000000u); }},
        {"vtable before the buffer",
         [](Bytes& b, const Positions& p) { WriteU32(b, p.table.eventTable, 0x7FFFFFFFu); }},
        {"vtable longer than the buffer", [](Bytes& b, const Positions& p) { WriteU16(b, p.eventVtable, 0xFFFE); }},
        {"odd vtable size", [](Bytes& b, const Positions& p) { WriteU16(b, p.eventVtable, 5); }},
        {"table longer than the buffer", [](Bytes& b, const Positions& p) { WriteU16(b, p.eventVtable + 2, 0xFFFF); }},
        {"field outside its table",
         [](Bytes& b, const Positions& p) {
             // An offset equal to the table size puts the field right behind the table, the
             // smallest offset at which none of its bytes are inside.
             WriteU16(b, p.eventVtable + 4 + 2 * 5, ReadU16(b, p.eventVtable + 2));
         }},
        {"union value past the end",
         [](Bytes& b, const Positions& p) { WriteU32(b, p.eventPayloadField, 0xFFFFFFFFu); }},
        {"string length past the end",
         [](Bytes& b, const Positions& p) { WriteU32(b, p.table.threatNameLength, 0xFFFFFFFFu); }},
        {"string without its terminating zero",
         [](Bytes& b, const Positions& p) { b[p.table.threatNameLength + 4 + p.threatLength] = 'X'; }},
        {"string field pointing past the end",
         [](Bytes& b, const Positions& p) {
             size_t field = p.table.infoTable + ReadU16(b, p.infoVtable + 4 + 2 * 7);
             // The offset counts from the field, so the target is field + (size - field) = size,
             // the first position outside the buffer.
             WriteU32(b, field, static_cast<uint32_t>(b.size() - field));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record = good;
        c.damage(record, at);
        std::optional<std::string> error = DecodeError(record);
        // Stops the test here if decoding succeeded, since error is dereferenced next.
        ASSERT_NE(error, std::nullopt);
        // rfind with position 0 matches only at the start of the text. This tells damage apart
        // from the errors for a wrong type or a missing string.
        EXPECT_EQ(error->rfind("Legacy archive meta is damaged: ", 0), 0u) << *error;
    }
}

TEST(DeserializeArchiveMeta, TextEndsAtTheFirstZeroByte) {
    Fields fields;
    // The explicit length of 10 keeps the zero byte and the text after it. Without it the string
    // would be just "a" and the test would prove nothing.
    fields.originalFileName = std::string("a\0/../../x", 10);
    ArchiveMeta meta;
    ASSERT_EQ(DecodeError(LegacyRecordBuilder::Build(fields), &meta), std::nullopt);
    EXPECT_EQ(meta.originalFileName, "a");
}

}  // namespace
