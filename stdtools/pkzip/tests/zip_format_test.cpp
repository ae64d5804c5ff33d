/*
 * Compares the fixed-size records of the zip format with their expected bytes, written as
 * hexadecimal text. Each test fills a record with distinct values and hands it to ExpectLayout,
 * which turns the text into bytes with Hex and checks size, encoding and decoding. Signatures and
 * the length fields of some records are not set by the tests, so the text also pins what the
 * records supply themselves.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "zip_format.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

// Bytes from hexadecimal text; blanks separate the fields for the reader.
std::string Hex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            continue;
        }
        // Takes two digits at a time: the extra step below and the one of the loop move past the
        // pair. A blank may stand between pairs but must not split one.
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        ++i;
    }
    return out;
}

// Every field has its own value, so a field at the wrong place or of the wrong width shows.
template <typename Record>
void ExpectLayout(const Record& record, const std::string& hex) {
    const std::string bytes = Hex(hex);
    ASSERT_EQ(bytes.size(), Record::kSize);
    EXPECT_EQ(Encoded(record), bytes);
    // The round trip checks decoding, as a field read wrongly encodes to other bytes. It would
    // miss the same mistake made in both directions; the comparison with the text catches that.
    EXPECT_EQ(Encoded(DecodeAt<Record>(bytes, 0)), bytes);
}

}  // namespace

TEST(ZipFormatTest, EntryHeaders) {
    // Values are stored with the lowest byte first: 0x0102 appears as 0201, and 0x0B0C0D0E as
    // 0e0d0c0b.
    PkZip::LocalHeader local;
    local.version_needed = 0x0102;
    local.flags = 0x0304;
    local.method = 0x0506;
    local.dos_time = 0x0708;
    local.dos_date = 0x090A;
    local.crc32 = 0x0B0C0D0E;
    local.compressed_size = 0x11121314;
    local.uncompressed_size = 0x15161718;
    local.name_length = 0x191A;
    local.extra_length = 0x1B1C;
    ExpectLayout(local, "504b0304 0201 0403 0605 0807 0a09 0e0d0c0b 14131211 18171615 1a19 1c1b");

    PkZip::CentralHeader central;
    central.version_made_by = 0x0102;
    central.version_needed = 0x0304;
    central.flags = 0x0506;
    central.method = 0x0708;
    central.dos_time = 0x090A;
    central.dos_date = 0x0B0C;
    central.crc32 = 0x11121314;
    central.compressed_size = 0x15161718;
    central.uncompressed_size = 0x191A1B1C;
    central.name_length = 0x2122;
    central.extra_length = 0x2324;
    central.comment_length = 0x2526;
    central.disk_start = 0x2728;
    central.internal_attributes = 0x292A;
    central.external_attributes = 0x31323334;
    central.local_header_offset = 0x35363738;
    ExpectLayout(central,
                 "504b0102 0201 0403 0605 0807 0a09 0c0b 14131211 18171615 1c1b1a19 2221 2423 2625 2827 2a29 "
                 "34333231 38373635");

    // A record is recognised by its signature only.
    EXPECT_THROW(DecodeAt<PkZip::LocalHeader>(Encoded(central), 0), std::invalid_argument);
    // A local header has 30 bytes and a central one 46. The 16 added bytes make the input long
    // enough, so only the signature can be the reason for the refusal.
    EXPECT_THROW(DecodeAt<PkZip::CentralHeader>(Encoded(local) + std::string(16, '\0'), 0),
                 std::invalid_argument);
}

TEST(ZipFormatTest, ExtraFields) {
    // The length 1c00 is 28, the three 8-byte fields and the 4-byte disk number; the four bytes of
    // id and length are not counted.
    PkZip::Zip64Extra zip64;
    zip64.uncompressed_size = 0x0102030405060708;
    zip64.compressed_size = 0x1112131415161718;
    zip64.local_header_offset = 0x2122232425262728;
    zip64.disk_number = 0x31323334;
    ExpectLayout(zip64, "0100 1c00 0807060504030201 1817161514131211 2827262524232221 34333231");

    PkZip::AesExtra aes;
    aes.vendor_version = 2;
    aes.strength = 3;
    aes.actual_method = 8;
    ExpectLayout(aes, "0199 0700 0200 4145 03 0800");
}

TEST(ZipFormatTest, EndRecords) {
    // The record has 56 bytes. Its size field, 2c or 44, counts only what follows the 4-byte
    // signature and the 8-byte size field itself.
    PkZip::Zip64EndRecord zip64;
    zip64.version_made_by = 0x0102;
    zip64.version_needed = 0x0304;
    zip64.disk_number = 0x05060708;
    zip64.central_dir_disk = 0x090A0B0C;
    zip64.entries_on_disk = 0x1112131415161718;
    zip64.total_entries = 0x2122232425262728;
    zip64.central_dir_size = 0x3132333435363738;
    zip64.central_dir_offset = 0x4142434445464748;
    ExpectLayout(zip64,
                 "504b0606 2c00000000000000 0201 0403 08070605 0c0b0a09 1817161514131211 2827262524232221 "
                 "3837363534333231 4847464544434241");

    PkZip::Zip64Locator locator;
    locator.zip64_record_disk = 0x01020304;
    locator.zip64_record_offset = 0x1112131415161718;
    locator.total_disks = 0x21222324;
    ExpectLayout(locator, "504b0607 04030201 1817161514131211 24232221");

    PkZip::EndRecord end;
    end.disk_number = 0x0102;
    end.central_dir_disk = 0x0304;
    end.entries_on_disk = 0x0506;
    end.total_entries = 0x0708;
    end.central_dir_size = 0x11121314;
    end.central_dir_offset = 0x21222324;
    // No comment bytes follow although the length is not zero: the record covers just its 22 fixed
    // bytes.
    end.comment_length = 0x3132;
    ExpectLayout(end, "504b0506 0201 0403 0605 0807 14131211 24232221 3231");
}
