/*
 * Tests the archive's meta record: that it survives a trip through a real zip file, and that text
 * which would come back altered is refused instead. Most tests serialize a sample record, damage
 * or extend the JSON text by hand, and read it back directly or from a small archive in a
 * temporary directory. The last ones cover the escaping of names that are not UTF-8 and the
 * attribute bit that marks such records.
 */
#include "quarantine/core/archive_meta.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/os_file.h"
#include "core_test_support.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/encryption.h"
#include "quarantine/status/error_codes.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace Quarantine::Core;
using CoreTest::ThrownText;

ArchiveInfo SampleInfo() {
    ArchiveInfo info;
    info.location = "/home/u/Downloads";
    info.file = "setup.exe";
    // The largest 64-bit value, which a signed integer or a double could not carry exactly. The
    // retention below, one less, would likewise be rounded by a double.
    info.filesize = UINT64_MAX;
    info.md5 = "0CC175B9C0F1B6A831C399E269772661";
    info.sha1 = "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8";
    info.sha256 = "CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8147C4E72B9807785AFEE48BB";
    info.threat = "Trojan.Generic";
    info.initiator = "on-access";
    info.archive = "2f1e3c4d-0000-4000-8000-000000000001";
    info.policy = "strict";
    // Written without spaces and with sorted member names, because the tests compare this text
    // exactly after it has been parsed and written again.
    info.entitlements = "{\"client\":{\"id\":7},\"scope\":\"all\"}";
    info.timestamp = 1700000000;
    info.retention = UINT64_MAX - 1;
    info.cleanset = 3600;
    // Sets bits 0 and 2 and not the escaped-name bit, so tests can see both that flag change and
    // the other bits stay.
    info.attributes = 5;
    return info;
}

// An archive with a "data" entry of `dataSize` bytes and the given "meta" text.
std::string WriteArchive(const TestSupport::TempDir& dir, size_t dataSize, const std::string& meta,
                         const ArchivePassword& password = DefaultArchivePassword()) {
    // The name is fixed, so a second call with the same directory replaces the earlier archive.
    const std::string path = dir / "a.zip";
    auto zip = PkZip::CreateNewZipFile(path, {}, CreateZipEncryptor(password));
    auto data = zip->OpenForWrite(ARCHIVE_ENTRY_DATA, {0, PkZip::ZIP_ENCRYPTION_AES128});
    data->Write(std::string(dataSize, 'd').data(), dataSize);
    data->Flush();
    // The data entry is closed before the next one is written to the same zip.
    data.reset();
    auto text = Common::FileStream::CreateFileInMemory();
    text.Write(meta.data(), meta.size());
    text.Rewind();
    zip->Write(static_cast<Common::SizedStream&>(text), ARCHIVE_ENTRY_META, {0, PkZip::ZIP_ENCRYPTION_NONE});
    zip->Finalize();
    return path;
}

// Compares member by member with EXPECT, so one run names all the members that differ.
void ExpectSame(const ArchiveInfo& a, const ArchiveInfo& b) {
    EXPECT_EQ(a.location, b.location);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.filesize, b.filesize);
    EXPECT_EQ(a.md5, b.md5);
    EXPECT_EQ(a.sha1, b.sha1);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.threat, b.threat);
    EXPECT_EQ(a.initiator, b.initiator);
    EXPECT_EQ(a.archive, b.archive);
    EXPECT_EQ(a.policy, b.policy);
    EXPECT_EQ(a.entitlements, b.entitlements);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.retention, b.retention);
    EXPECT_EQ(a.cleanset, b.cleanset);
    EXPECT_EQ(a.attributes, b.attributes);
}

TEST(ArchiveMetaTest, RecordRoundTripsThroughTheArchive) {
    TestSupport::TempDir dir;
    const ArchiveInfo info = SampleInfo();
    const std::string text = SerializeArchiveMeta(info);
    EXPECT_EQ(text.back(), '\n');
    // The names stand in alphabetical order. If "archive" were missing, find would return npos,
    // the largest value, and the check would fail as well.
    EXPECT_LT(text.find("\"archive\""), text.find("\"attributes\""));
    // Written with another password: the record needs none.
    const std::string path = WriteArchive(dir, 10, text, ArchivePassword("another"));
    ExpectSame(ReadArchiveInfo(path), info);
}

TEST(ArchiveMetaTest, EmptyEntitlementsAreNull) {
    TestSupport::TempDir dir;
    ArchiveInfo info = SampleInfo();
    info.entitlements.clear();
    const std::string text = SerializeArchiveMeta(info);
    EXPECT_NE(text.find("\"entitlements\" : null"), std::string::npos);
    // The null comes back as an empty string, not as the text "null".
    EXPECT_EQ(ReadArchiveInfo(WriteArchive(dir, 0, text)).entitlements, "");
}

TEST(ArchiveMetaTest, EntitlementsThatAreNoObjectFailToSerialize) {
    ArchiveInfo info = SampleInfo();
    // Valid JSON, but an array where the record wants an object.
    info.entitlements = "[1,2]";
    EXPECT_NE(ThrownText([&] { SerializeArchiveMeta(info); }).find("Bad format of archive meta entitlements"),
              std::string::npos);
}

TEST(ArchiveMetaTest, MissingFilesizeIsTheSizeOfTheDataEntry) {
    TestSupport::TempDir dir;
    std::string text = SerializeArchiveMeta(SampleInfo());
    const auto at = text.find("   \"filesize\"");
    // Removes the member's whole line. The count runs from the indentation to just past the
    // newline, so the comma goes too and the JSON stays valid.
    text.erase(at, text.find('\n', at) + 1 - at);
    // The sample's own filesize is UINT64_MAX, so 4321 can have come only from the data entry.
    EXPECT_EQ(ReadArchiveInfo(WriteArchive(dir, 4321, text)).filesize, 4321u);
}

TEST(ArchiveMetaTest, MissingOrMistypedMembersFail) {
    TestSupport::TempDir dir;
    // The archive's own "{}" record is not read here; the archive just supplies the reader that
    // DeserializeArchiveMeta needs.
    const std::string path = WriteArchive(dir, 1, "{}");
    auto zip = PkZip::OpenZipFile(path, {1024}, nullptr);
    std::string withoutMd5 = SerializeArchiveMeta(SampleInfo());
    const auto at = withoutMd5.find("   \"md5\"");
    withoutMd5.erase(at, withoutMd5.find('\n', at) + 1 - at);
    EXPECT_EQ(ThrownText([&] { DeserializeArchiveMeta(withoutMd5, *zip); }),
              "Bad format of archive meta, no member 'md5'");
    // The other members are missing too, so this also shows that the type of "archive" is checked
    // before their absence is noticed.
    EXPECT_NE(ThrownText([&] { DeserializeArchiveMeta("{\"archive\": 5}", *zip); }).find("is not a string"),
              std::string::npos);
    EXPECT_NE(
        ThrownText([&] { DeserializeArchiveMeta("not json", *zip); }).find("Bad format of archive meta"),
        std::string::npos);
}

TEST(ArchiveMetaTest, MetaNestedBeyondTheJsonReadersLimitFailsAsBadFormat) {
    TestSupport::TempDir dir;
    std::string text = SerializeArchiveMeta(SampleInfo());
    const std::string nested = std::string(1000, '[') + std::string(1000, ']');
    // Replacing zero characters inserts the text. The 1,000 arrays lie inside the record's own
    // object, which makes 1,001 levels, one more than the reader takes.
    text.replace(text.find("\"entitlements\""), 0, "\"deep\" : " + nested + ",\n");
    EXPECT_EQ(ThrownText([&] { ReadArchiveInfo(WriteArchive(dir, 1, text)); }),
              "Bad format of archive meta, invalid json");
}

// jsoncpp's writers cut member names at U+0000 (the styled one), replace malformed UTF-8 and
// encoded surrogates, and its reader stops at 1,000 levels.
TEST(ArchiveMetaTest, EntitlementsThatWouldNotReadBackAreRefused) {
    ArchiveInfo info = SampleInfo();
    // In the first case both names would be cut to "p" and collide; the second hides the NUL in an
    // object within an array. In the last, 999 arrays inside the entitlements object make 1,000
    // levels, and the surrounding record adds one too many.
    const std::string cases[] = {
        "{\"p\\u0000q\":1,\"p\\u0000r\":2}",
        "{\"a\":[{\"\\u0000\":true}]}",
        "{\"lone surrogate\":\"\\udc00\"}",
        "{\"a\":" + std::string(999, '[') + std::string(999, ']') + "}",
    };
    for (const std::string& entitlements : cases) {
        SCOPED_TRACE(entitlements.substr(0, 40));
        info.entitlements = entitlements;
        EXPECT_EQ(ThrownText([&] { SerializeArchiveMeta(info); }),
                  "Can't record archive meta member 'entitlements': it would not read back unchanged");
    }
    // What does read back is carried unchanged: a NUL in a value, the deepest nesting that fits.
    TestSupport::TempDir dir;
    // Here 998 arrays, the entitlements object and the record add up to exactly 1,000 levels.
    for (const std::string& entitlements :
         {std::string("{\"p\":\"a\\u0000b\"}"), "{\"a\":" + std::string(998, '[') + std::string(998, ']') + "}"}) {
        SCOPED_TRACE(entitlements.substr(0, 40));
        info.entitlements = entitlements;
        EXPECT_EQ(ReadArchiveInfo(WriteArchive(dir, 1, SerializeArchiveMeta(info))).entitlements, entitlements);
    }
}

// Malformed UTF-8 in a member name (here 8D 73, which the writer turns into U+0373, the name of
// the member after it) would come out as other entitlements than the archive holds.
TEST(ArchiveMetaTest, EntitlementsThatTheWriterWouldChangeFailToRead) {
    TestSupport::TempDir dir;
    ArchiveInfo info = SampleInfo();
    info.entitlements.clear();
    std::string text = SerializeArchiveMeta(info);
    const std::string null = "\"entitlements\" : null";
    // The text is patched by hand after serializing, so the reading side alone has to catch the
    // change.
    text.replace(text.find(null), null.size(), "\"entitlements\" : {\"n\x8ds\" : 1, \"n\xcd\xb3\" : 2}");
    EXPECT_EQ(ThrownText([&] { ReadArchiveInfo(WriteArchive(dir, 1, text)); }),
              "Bad format of archive meta, member 'entitlements' would not read back unchanged");
}

TEST(ArchiveMetaTest, TextThatIsNotUtf8IsRefusedNotReplaced) {
    ArchiveInfo info = SampleInfo();
    // The byte E9 is an accented e in Latin-1, but in UTF-8 it starts a three-byte sequence that
    // "su" does not continue.
    info.file = "r\xe9sum\xe9.pdf";
    try {
        SerializeArchiveMeta(info);
        FAIL() << "serialized";
    } catch (const Common::Error& error) {
        EXPECT_EQ(Quarantine::GetStatusCode(error), Quarantine::StatusCode::ErrorBadPath);
        EXPECT_NE(error.ToCompactString().find("'file'"), std::string::npos);
    }
    // A lead byte whose continuation byte is missing.
    EXPECT_FALSE(IsValidUtf8("\xc3"));
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // an encoded surrogate
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // an overlong '/'
    // Includes U+FFFD itself. A name may really contain the replacement character, so its presence
    // must not count as a sign of damage.
    EXPECT_TRUE(IsValidUtf8("r\xc3\xa9sum\xc3\xa9 \xef\xbf\xbd \xf0\x9f\x98\x80"));
}

TEST(ArchiveMetaTest, EscapedNamesGiveEveryByteBack) {
    std::string everyByte;
    // Starts at 1 because a path cannot contain a NUL.
    for (int byte = 1; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    // "%%41" must not come back as "%A", and E2 82 is a three-byte sequence cut short. The last
    // literal is split because "\xa9b" would be taken as one hexadecimal escape.
    const std::string samples[] = {everyByte,
                                   "\xff",
                                   "%",
                                   "%%41",
                                   "caf\xe9",
                                   "\xe2\x82",
                                   "a\xc3\xa9"
                                   "b"};
    for (const std::string& bytes : samples) {
        SCOPED_TRACE(EscapeNameBytes(bytes));
        const std::string escaped = EscapeNameBytes(bytes);
        EXPECT_TRUE(IsValidUtf8(escaped));
        EXPECT_EQ(UnescapeNameBytes(escaped), bytes);
    }
    EXPECT_EQ(EscapeNameBytes("a\xc3\xa9%\xff"), "a\xc3\xa9%25%FF");
    // The damage in turn: no digits, one digit, a character that is not hexadecimal, and a cut
    // after ordinary text.
    for (const char* damaged : {"%", "%4", "%G1", "a%1"}) {
        SCOPED_TRACE(damaged);
        try {
            UnescapeNameBytes(damaged);
            FAIL() << "unescaped";
        } catch (const Common::Error& error) {
            EXPECT_EQ(Quarantine::GetStatusCode(error), Quarantine::StatusCode::ErrorBadPath);
        }
    }
}

// Records without the flag (every archive written before it existed) are taken as they are,
// however they look.
TEST(ArchiveMetaTest, OnlyFlaggedRecordsAreUnescaped) {
    ArchiveInfo info = SampleInfo();
    info.location = "/data/50%25";
    info.file = "x%FF";
    // Without the flag "%25" and "%FF" are ordinary characters of the name. With it, the same text
    // yields a percent sign and the byte FF.
    EXPECT_EQ(OriginalPath(info), "/data/50%25/x%FF");
    info.attributes |= ARCHIVE_ATTRIBUTE_ESCAPED_NAME;
    EXPECT_EQ(OriginalPath(info), "/data/50%/x\xff");

    // A plain path clears the flag left from above, and the sample's other bits are still 5.
    SetOriginalPath(info, "/data/plain/file");
    EXPECT_EQ(info.attributes & ARCHIVE_ATTRIBUTE_ESCAPED_NAME, 0u);
    EXPECT_EQ(info.attributes, 5u);
    // Both halves hold malformed bytes, and the final percent sign shows that the escape character
    // is escaped along with them.
    SetOriginalPath(info, "/d\xe9j\xe0/r\xe9sum\xe9%");
    EXPECT_EQ(info.location, "/d%E9j%E0");
    EXPECT_EQ(info.file, "r%E9sum%E9%25");
    EXPECT_EQ(OriginalPath(info), "/d\xe9j\xe0/r\xe9sum\xe9%");
}

}  // namespace
