/*
 * Writes zip archives to a temporary directory, reads them back through the pkzip reader and
 * compares the data, the listing or the exact error text. Archives come from the writer
 * (WriteArchive), from patches to its output, or from RawEntry values that BuildArchive joins
 * where a test needs header fields of its own choosing. The fixture turns an archive held as bytes
 * into a result: it writes the bytes to one fixed path, opens them, and returns either the data or
 * the text that was thrown. That lets a table of cases pair each archive with one expected string.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

using PkZip::AesExtra;
using PkZip::CentralHeader;
using PkZip::ExtraChunkHeader;
using PkZip::LocalHeader;
using PkZip::Zip64EndRecord;
using PkZip::Zip64Extra;
using PkZip::Zip64Locator;

// Where things are in an archive of the writer with a single entry named "file".
constexpr size_t kNameLength = 4;
// These offsets count from the start of the file, so they hold for the first entry, whose local
// header is at 0. With a 30 byte header the name starts at 30, the extra fields at 34 and, behind
// 32 bytes of zip64 extra, the next part at 66. A test that uses them needs a name of exactly four
// bytes.
constexpr size_t kName = LocalHeader::kSize;
constexpr size_t kLocalExtra = kName + kNameLength;
constexpr size_t kAesExtra = kLocalExtra + Zip64Extra::kSize;
// Same value as kAesExtra: an unencrypted entry has no AES extra field, so its data starts where
// that field would be.
constexpr size_t kPlainData = kLocalExtra + Zip64Extra::kSize;
// Points at the salt, not at the ciphertext. With AES-128 the ciphertext starts 10 bytes later,
// behind 8 bytes of salt and 2 of password verifier.
constexpr size_t kAesData = kAesExtra + AesExtra::kSize;
// The extra field of the central header at `central`.
constexpr size_t CentralExtra(size_t central) { return central + CentralHeader::kSize + kNameLength; }

class ZipReadTest : public ::testing::Test {
protected:
    // Single, OpenError and Read all write to this one path, so each call replaces the archive of
    // the call before. A test that needs two archives at once has to name a second file.
    std::string Path() const { return dir_ / "a.zip"; }

    // Returns the bytes of the archive rather than its path, so that a test can patch a copy and
    // hand it to Read or OpenError.
    std::string Single(const std::string& data,
                       PkZip::ZipEncryptionMethod method = PkZip::ZIP_ENCRYPTION_NONE,
                       PkZip::ZipCompressionMode mode = PkZip::ZIP_COMPRESSION_DEFLATE) {
        WriteArchive(Path(), {{"file", data, method}}, mode);
        return ReadFile(Path());
    }

    // The error of opening `zip`.
    std::string OpenError(const std::string& zip) {
        // Writing stays outside ThrownText: the returned text can then only stem from opening. An
        // archive that opens without complaint gives "no error", which matches no expected
        // message.
        WriteFile(Path(), zip);
        return ThrownText([&] { OpenArchive(Path()); });
    }

    // The data of `name` in `zip`, or the error of reading it.
    std::string Read(const std::string& zip, const std::string& name = "file",
                     const std::string& password = kPassword, size_t buffer_size = 65536) {
        WriteFile(Path(), zip);
        std::string data;
        // Covers opening the archive, opening the entry and reading it, so an error from any of
        // the three is returned. Data is handed back only if nothing was thrown; a read that fails
        // half-way yields its message, not the part already read.
        const std::string error =
            ThrownText([&] { data = ReadEntry(*OpenArchive(Path(), password, buffer_size), name); });
        return error == "no error" ? data : error;
    }

    // Errors of opening an archive carry this prefix with the path. Errors of a single entry come
    // without it, which is why the tests of entries compare the bare message.
    std::string Wrapped(const std::string& message) const {
        return "Can't open zip file for reading '" + Path() + "'; " + message;
    }

    TestSupport::TempDir dir_;
};

// An AES entry assembled by hand around `payload` (deflated or stored bytes).
RawEntry HandMadeAes(const std::string& name, const std::string& payload, const std::string& plain,
                     uint16_t vendor_version, uint16_t actual_method, uint32_t crc) {
    RawEntry entry;
    entry.name = name;
    // The result holds salt, verifier, encrypted payload and authentication code, in that order.
    // The key size here and the strength 1 in the extra field below both mean AES-128 and have to
    // change together.
    entry.data = EncryptAes(payload, PkZip::ZIP_ENCRYPTION_AES128);
    // Method 99 marks an AES entry; the method that packed the payload is in the AES extra field.
    // Flag bit 0 says that the entry is encrypted.
    entry.method = 99;
    entry.flags = 1;
    entry.crc = crc;
    // The size of the plain data, not of the payload, which may be deflated. The CRC is the
    // caller's, so that a test can pass a wrong one or 0.
    entry.uncompressed_size = static_cast<uint32_t>(plain.size());
    entry.local_extra = AesExtraField(vendor_version, 1, actual_method);
    entry.central_extra = entry.local_extra;
    return entry;
}

}  // namespace

// Three entries with an encrypted one between two plain ones, all read through one reader. The
// listing has to keep the order of writing and report the encryption of each entry separately.
TEST_F(ZipReadTest, QuarantineArchiveListsAndReadsBack) {
    const std::string attributes = CompressibleBytes(3000);
    const std::string data = RandomBytes(300000);
    const std::string meta = "{\"file\":\"x\"}";
    WriteArchive(Path(), {{"attributes", attributes, PkZip::ZIP_ENCRYPTION_NONE, 1700000000},
                          {"data", data, PkZip::ZIP_ENCRYPTION_AES128, 1700000001},
                          {"meta", meta, PkZip::ZIP_ENCRYPTION_NONE, 1700000002}});
    auto reader = OpenArchive(Path());
    const auto entries = ListEntries(*reader);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "attributes");
    EXPECT_EQ(entries[0].encryption_method, PkZip::ZIP_ENCRYPTION_NONE);
    EXPECT_EQ(entries[1].encryption_method, PkZip::ZIP_ENCRYPTION_AES128);
    EXPECT_EQ(entries[2].encryption_method, PkZip::ZIP_ENCRYPTION_NONE);
    EXPECT_EQ(entries[1].uncompressed_size, data.size());
    // DOS times keep even seconds.
    EXPECT_EQ(entries[0].modification_time, 1700000000);
    // Written as 1700000001: DOS time counts in steps of two seconds, so the odd second is lost.
    EXPECT_EQ(entries[1].modification_time, 1700000000);
    EXPECT_EQ(entries[2].modification_time, 1700000002);
    // From one byte at a time up to 1048576, more than the 300000 bytes of the entry. Each round
    // opens the same entry again on the same reader.
    for (const size_t chunk : {1, 7, 65536, 1 << 20}) {
        EXPECT_EQ(ReadEntry(*reader, "data", chunk), data) << chunk;
    }
    EXPECT_EQ(ReadEntry(*reader, "attributes"), attributes);
    EXPECT_EQ(ReadEntry(*reader, "meta"), meta);
    EXPECT_EQ(reader->Open("data")->GetSize(), static_cast<int64_t>(data.size()));
    // The metadata reader's small buffer and no password.
    auto small = PkZip::OpenZipFile(Path(), {1024}, nullptr);
    // The archive also holds an encrypted entry, yet a reader without a password must still
    // deliver the plain ones.
    EXPECT_EQ(ReadEntry(*small, "meta"), meta);
    EXPECT_EQ(ReadEntry(*small, "attributes", 100), attributes);
}

TEST_F(ZipReadTest, EveryStrengthAndModeReadsBack) {
    const std::string data = CompressibleBytes(200000);
    for (const auto mode : {PkZip::ZIP_COMPRESSION_STORED, PkZip::ZIP_COMPRESSION_DEFLATE}) {
        for (const auto method : {PkZip::ZIP_ENCRYPTION_NONE, PkZip::ZIP_ENCRYPTION_AES128,
                                  PkZip::ZIP_ENCRYPTION_AES192, PkZip::ZIP_ENCRYPTION_AES256}) {
            EXPECT_EQ(Read(Single(data, method, mode)), data) << mode << " " << method;
            // Read returns the message if something fails, so an empty result here also proves
            // that no error was thrown.
            EXPECT_EQ(Read(Single("", method, mode)), "") << mode << " " << method;
        }
    }
}

TEST_F(ZipReadTest, ErrorsWhileOpening) {
    const std::string zip = Single("some data");
    const size_t central = CentralOffset(zip);
    const Trailer trailer = TrailerOf(zip);
    // Replaces as many bytes as it is given, so nothing behind them moves and the offsets taken
    // from the intact archive stay valid.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string copy = zip;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    auto central_header = [&](auto change) { return Patched<CentralHeader>(zip, central, change); };
    // 45 is one byte less than the fixed part of a central header, so not even the first header
    // fits the directory.
    const std::string short_directory =
        Patched<Zip64EndRecord>(zip, trailer.zip64, [](Zip64EndRecord& r) { r.central_dir_size = 45; });
    // The directory of this archive is 46 + 4 + 32 = 82 bytes long; a name of 200 bytes runs past
    // its end.
    const std::string long_name = central_header([](CentralHeader& h) { h.name_length = 200; });
    // The chunk fills the extra field exactly, so one more byte in its length makes it reach past
    // the end of that field.
    const std::string chunk_too_long = Patched<ExtraChunkHeader>(
        zip, CentralExtra(central), [](ExtraChunkHeader& c) { c.data_size = Zip64Extra::kDataSize + 1; });
    const std::string two_disks =
        Patched<Zip64Locator>(zip, trailer.locator, [](Zip64Locator& l) { l.total_disks = 2; });
    const std::string directory_far_away = Patched<Zip64EndRecord>(
        zip, trailer.zip64, [](Zip64EndRecord& r) { r.central_dir_offset = UINT64_MAX; });

    // An uncompressed size of 0xFFFFFFFF in the central header refers the reader to the zip64
    // chunk, which makes it depend on the extra field. That field has fewer bytes here than the
    // four a chunk header takes.
    RawEntry truncated_chunk = StoredEntry("file", "abc");
    truncated_chunk.central_uncompressed_size = 0xFFFFFFFF;
    truncated_chunk.central_extra = "\x01\x00";
    RawEntry oversized_chunk = StoredEntry("file", "abc");
    oversized_chunk.central_uncompressed_size = 0xFFFFFFFF;
    // Four values of 8 bytes make 32, while a zip64 chunk has room for three such values and a 4
    // byte disk number, 28 in all.
    oversized_chunk.central_extra = Zip64ExtraField({3, 3, 0, 0});

    // The 21 bytes of the first case are one short of an end record. The case with a zero byte at
    // the start of the name expects an empty name, because a name ends at its first zero byte, as
    // NameFieldWithAZeroByte shows.
    const struct {
        std::string zip;
        std::string message;
    } cases[] = {
        {std::string(21, 'P'), "file is not a zip file"},
        {RandomBytes(1000), "file is not a zip file"},
        {short_directory, "truncated central directory"},
        {long_name, "truncated central directory"},
        {patched(central, "PK\x01\x03"), "bad magic number for central directory"},
        {patched(central + CentralHeader::kSize, std::string(1, '\0')),
         "central directory entry with empty file name"},
        {central_header([](CentralHeader& h) { h.method = 12; }),
         "unsupported zip compression method 12 on zip entry 'file'"},
        {chunk_too_long, "malformed size of zip chunk"},
        {BuildArchive({truncated_chunk}), "truncated zip chunk"},
        {BuildArchive({oversized_chunk}), "malformed input for zip chunk"},
        {two_disks, "zipfiles that span multiple disks are not supported"},
        {directory_far_away, "malformed central directory location"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenError(c.zip), Wrapped(c.message));
    }
    const std::string missing = dir_ / "missing.zip";
    // Finding the text at position 0 makes this a test of the beginning alone; whatever reason
    // follows in the message is left open.
    EXPECT_EQ(ThrownText([&] {
                  OpenArchive(missing);
              }).rfind("Can't open zip file for reading '" + missing + "'; cannot open file for reading", 0),
              0u);
}

TEST_F(ZipReadTest, ErrorsOfPlainEntries) {
    // Stored, so that the data lies in the file as it is and changing a byte at kPlainData + 3
    // changes one byte of the data without upsetting a deflate stream.
    const std::string zip = Single("plain data", PkZip::ZIP_ENCRYPTION_NONE, PkZip::ZIP_COMPRESSION_STORED);
    const size_t central = CentralOffset(zip);
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string copy = zip;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    auto central_header = [&](auto change) { return Patched<CentralHeader>(zip, central, change); };
    // The lowest bit of 0xff marks the last block and the next two bits give block type 3, which
    // deflate does not define. zlib therefore fails on the first byte with -3.
    RawEntry invalid_deflate = StoredEntry("file", "\xff\xff\xff");
    invalid_deflate.method = 8;
    const std::string deflated = RawDeflate(RandomBytes(5000));
    // Sizes and CRC describe the whole data, but the last 100 bytes of the stream are gone. zlib
    // runs out of input before the end of the stream and reports -5.
    RawEntry cut_deflate = StoredEntry("file", deflated.substr(0, deflated.size() - 100));
    cut_deflate.method = 8;
    cut_deflate.uncompressed_size = 5000;
    cut_deflate.crc = Crc32(RandomBytes(5000));
    RawEntry short_stored = StoredEntry("file", "12345");
    short_stored.uncompressed_size = 10;
    RawEntry far_away = StoredEntry("file", "abc");
    far_away.central_offset = 100000;
    // The CRC fits the first five of the ten bytes. The read must fail all the same: an entry with
    // more data than it declares is not cut to the declared size and accepted.
    RawEntry long_stored = StoredEntry("file", "1234567890");
    long_stored.uncompressed_size = 5;
    long_stored.crc = Crc32("12345");

    // The first case shows that names are compared with regard to case. The flag cases change the
    // central header alone, so the reader has to go by the flags there. The last case lengthens
    // the local extra field to 60000, which moves the start of the data past the end of the file.
    const struct {
        std::string zip;
        std::string name;
        std::string message;
    } cases[] = {
        {zip, "File", "zip entry not found: 'File'"},
        {patched(0, "PK\x03\x05"), "file", "bad magic number for file header"},
        {patched(kName, "fila"), "file", "file name in directory and header differ"},
        {central_header([](CentralHeader& h) { h.flags = 0x01; }), "file",
         "No password provided for PKWARE encrypted zip entry: 'file'"},
        {central_header([](CentralHeader& h) { h.flags = 0x20; }), "file", "compressed patched data (flag bit 5)"},
        {central_header([](CentralHeader& h) { h.flags = 0x40; }), "file", "strong encryption (flag bit 6)"},
        {patched(kPlainData + 3, "X"), "file", "Bad CRC-32 for zip entry: 'file'"},
        {central_header([](CentralHeader& h) { h.crc32 = 0; }), "file", "Bad CRC-32 for zip entry: 'file'"},
        {BuildArchive({invalid_deflate}), "file",
         "zlib error: -3 while decompressing data: invalid block type"},
        {BuildArchive({cut_deflate}), "file",
         "zlib error: -5 while decompressing data: incomplete or truncated stream"},
        {BuildArchive({short_stored}), "file", "incomplete or truncated stream"},
        {BuildArchive({long_stored}), "file", "Bad CRC-32 for zip entry: 'file'"},
        {BuildArchive({far_away}), "file",
         "zip entry 'file' (local header at offset 100000) reaches beyond the end of the file"},
        {Patched<LocalHeader>(zip, 0, [](LocalHeader& h) { h.extra_length = 60000; }), "file",
         "zip entry 'file' (local header at offset 0) reaches beyond the end of the file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.zip, c.name), c.message);
    }
    // A failed entry leaves the reader usable.
    WriteFile(Path(), zip);
    auto reader = OpenArchive(Path());
    // The lookup fails on the same reader that then delivers "file": a failed Open must leave no
    // trace in it.
    EXPECT_EQ(ThrownText([&] { reader->Open("nothing"); }), "zip entry not found: 'nothing'");
    EXPECT_EQ(ReadEntry(*reader, "file"), "plain data");
}

TEST_F(ZipReadTest, ErrorsOfAesEntries) {
    const std::string data = RandomBytes(3000);
    const std::string zip = Single(data, PkZip::ZIP_ENCRYPTION_AES128);
    const size_t central = CentralOffset(zip);
    // The data is random: a fixed replacement byte could equal the byte it replaces.
    auto flipped = [&](size_t at) {
        std::string copy = zip;
        copy[at] ^= 0x01;
        return copy;
    };
    auto central_header = [&](auto change) { return Patched<CentralHeader>(zip, central, change); };
    // Local and central AES extra fields changed alike.
    auto both = [&](auto change) {
        // The inner call patches the local copy, the outer one the central copy in the result. In
        // both headers the AES field follows the zip64 field. With the copies equal, the error
        // comes from the value itself and not from a difference between them.
        return Patched<AesExtra>(Patched<AesExtra>(zip, kAesExtra, change),
                                 CentralExtra(central) + Zip64Extra::kSize, change);
    };
    // The central header keeps its AES field and the local one loses it, so the message shows that
    // the reader looks for the field in the local header too.
    RawEntry without_header = HandMadeAes("file", "x", "x", 2, 0, Crc32("x"));
    without_header.local_extra.clear();
    // An empty payload still takes 8 + 2 + 10 = 20 bytes for salt, verifier and code. With 19 the
    // entry cannot hold them.
    RawEntry too_short = HandMadeAes("file", "", "", 2, 0, 0);
    too_short.data.pop_back();

    // Flipping the byte before the central directory hits the last byte of the authentication
    // code, since the entry ends there. The wrong CRC is not 0, because a 0 is accepted for
    // entries of vendor version 2, as AesVendorVersionsAndTheirCrc shows.
    const struct {
        std::string zip;
        std::string message;
    } cases[] = {
        {both([](AesExtra& a) { a.chunk.data_size = 6; }), "malformed encryption header size"},
        {both([](AesExtra& a) { a.chunk.id = 0x9902; }), "malformed encryption header size"},
        {BuildArchive({without_header}), "encryption header not found"},
        {central_header([](CentralHeader& h) { h.flags = 0; }), "zip entry 'file' not encrypted"},
        {both([](AesExtra& a) { a.vendor_id = 'A' | ('F' << 8); }), "malformed encryption header"},
        {both([](AesExtra& a) { a.vendor_version = 3; }), "malformed encryption header"},
        {both([](AesExtra& a) { a.strength = 4; }), "malformed encryption header"},
        {BuildArchive({too_short}), "malformed encryption header"},
        {both([](AesExtra& a) { a.actual_method = 12; }),
         "unsupported zip compression method 12 on encrypted zip entry 'file'"},
        {flipped(kAesData + 100), "Bad HMAC CRC"},
        {flipped(central - 1), "Bad HMAC CRC"},
        {central_header([](CentralHeader& h) { h.crc32 = 0x04030201; }), "Bad CRC-32 for zip entry: 'file'"},
        {Patched<Zip64Extra>(zip, CentralExtra(central), [](Zip64Extra& e) { e.compressed_size += 100000; }),
         "zip entry 'file' (local header at offset 0) reaches beyond the end of the file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.zip), c.message);
    }
    EXPECT_EQ(Read(zip, "file", "wrong password"), "Wrong password for AES encrypted zip entry: 'file'");

    WriteFile(Path(), zip);
    // Opening the archive needs no password; the error comes when the encrypted entry is opened.
    // Its text differs from the one for a wrong password.
    auto without_password = PkZip::OpenZipFile(Path(), {}, nullptr);
    EXPECT_EQ(ThrownText([&] { without_password->Open("file"); }),
              "No password provided for AES encrypted zip entry: 'file'");

    // The archive still opens with strength 5. The strength is turned into an encryption method
    // while listing, and that is where the error appears.
    WriteFile(Path(), both([](AesExtra& a) { a.strength = 5; }));
    auto reader = OpenArchive(Path());
    EXPECT_EQ(ThrownText([&] { ListEntries(*reader); }), "bad AES encryption method");
}

TEST_F(ZipReadTest, AesVendorVersionsAndTheirCrc) {
    const std::string plain = CompressibleBytes(10000);
    const std::string deflated = RawDeflate(plain);
    // Version 1 has its CRC compared whatever the value, so 0 is an error there. Version 2 skips
    // the comparison for 0 but still rejects any other value that does not match.
    const struct {
        uint16_t version;
        uint32_t crc;
        std::string expected;
    } cases[] = {
        {1, Crc32(plain), plain},
        {1, 0, "Bad CRC-32 for zip entry: 'file'"},
        {2, Crc32(plain), plain},
        // Other tools leave the CRC of AE-2 entries 0: the code protects them.
        {2, 0, plain},
        {2, Crc32(plain) ^ 1, "Bad CRC-32 for zip entry: 'file'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(BuildArchive({HandMadeAes("file", deflated, plain, c.version, 8, c.crc)})), c.expected)
            << c.version << " " << c.crc;
    }
}

TEST_F(ZipReadTest, CodeIsCheckedWhenTheLastEncryptedBytesGiveNoOutput) {
    const std::string plain = RandomBytes(2000);
    // The deflate stream ends with two empty blocks: its last six bytes produce nothing.
    RawEntry entry = HandMadeAes("file", RawDeflate(plain, true), plain, 2, 8, Crc32(plain));
    // With a buffer of 16 bytes the trailing empty blocks can arrive after the last byte of output
    // is already out; with 65536 the whole entry fits at once.
    for (const size_t buffer_size : {16, 65536}) {
        EXPECT_EQ(Read(BuildArchive({entry}), "file", kPassword, buffer_size), plain);
        RawEntry tampered = entry;
        // Changes the stored code and nothing else: the data still decrypts, inflates and matches
        // its CRC, so the comparison of the code is the one check that can notice.
        tampered.data.back() ^= 1;
        EXPECT_EQ(Read(BuildArchive({tampered}), "file", kPassword, buffer_size), "Bad HMAC CRC")
            << buffer_size;
    }
}

TEST_F(ZipReadTest, InflateEndsWithItsStreamWhateverFollows) {
    const std::string plain = CompressibleBytes(50000);
    // The trailing bytes belong to the data of the entry, so the reader has them at hand and must
    // stop at the end of the deflate stream by itself.
    RawEntry entry = StoredEntry("file", RawDeflate(plain) + "trailing bytes");
    entry.method = 8;
    entry.crc = Crc32(plain);
    entry.uncompressed_size = static_cast<uint32_t>(plain.size());
    EXPECT_EQ(Read(BuildArchive({entry})), plain);
    // An entry that claims more than its stream holds ends in an error, not a loop.
    entry.uncompressed_size += 10;
    // No zlib text in the message, unlike the cut stream in ErrorsOfPlainEntries: here the stream
    // ends properly and just yields 10 bytes less than declared.
    EXPECT_EQ(Read(BuildArchive({entry})), "incomplete or truncated stream");
}

// zlib may hold decoded bytes that did not fit the caller's buffer after it took the last
// input byte: reads must drain them, whatever their size.
TEST_F(ZipReadTest, EveryReadSizeDeliversEveryEntry) {
    std::vector<Entry> entries;
    // Each size gives a well compressible plain entry and an AES entry that is half compressible,
    // half random, so that a little input can expand to much output in one and hardly in the
    // other.
    for (const size_t size : {1, 100, 1033, 2500, 4096, 9000}) {
        entries.push_back({"text-" + std::to_string(size), CompressibleBytes(size)});
        entries.push_back({"mixed-" + std::to_string(size),
                           CompressibleBytes(size / 2) + RandomBytes(size - size / 2, static_cast<uint32_t>(size)),
                           PkZip::ZIP_ENCRYPTION_AES128});
    }
    WriteArchive(Path(), entries);
    for (const size_t buffer_size : {1024, 65536}) {
        auto reader = OpenArchive(Path(), kPassword, buffer_size);
        for (const Entry& entry : entries) {
            SCOPED_TRACE(entry.name + " buffer " + std::to_string(buffer_size));
            // Reads larger than the entry all behave alike.
            for (size_t chunk = 1; chunk <= std::min<size_t>(3000, entry.data.size() + 1); ++chunk) {
                // A thrown error ends the test at once, while wrong data is recorded and the loop
                // goes on. An entry of 100 bytes is read with sizes 1 to 101, one of 9000 with 1
                // to 3000.
                ASSERT_EQ(ThrownText([&] { EXPECT_EQ(ReadEntry(*reader, entry.name, chunk), entry.data); }),
                          "no error")
                    << "read size " << chunk;
            }
        }
    }
}

TEST_F(ZipReadTest, NameFieldWithAZeroByte) {
    // The length is needed: without it the string would end at the zero byte and hold 4 characters
    // instead of 9.
    const std::string stored("evil\0.exe", 9);
    WriteFile(Path(), BuildArchive({StoredEntry(stored, "x")}));
    auto reader = OpenArchive(Path());
    const auto entries = ListEntries(*reader);
    ASSERT_EQ(entries.size(), 1u);
    // The name for listing and lookup stops at the zero byte; stored_name keeps all nine bytes.
    EXPECT_EQ(entries[0].name, "evil");
    EXPECT_EQ(entries[0].stored_name, stored);
    EXPECT_EQ(ReadEntry(*reader, "evil"), "x");
}

TEST_F(ZipReadTest, EmptyEntries) {
    // Without any data bytes: salt, verifier and code only, or nothing at all.
    RawEntry aes = HandMadeAes("aes", "", "", 2, 8, 0);
    ASSERT_EQ(aes.data.size(), 8u + 12);
    RawEntry deflated = StoredEntry("deflated", "");
    deflated.method = 8;
    const std::string zip = BuildArchive({aes, deflated});
    EXPECT_EQ(Read(zip, "aes"), "");
    EXPECT_EQ(Read(zip, "deflated"), "");
    // The code is checked even if there is no ciphertext in front of it.
    aes.data.back() ^= 1;
    EXPECT_EQ(Read(BuildArchive({aes}), "aes"), "Bad HMAC CRC");
}

TEST_F(ZipReadTest, DataInFrontOfTheArchive) {
    const std::string data = RandomBytes(20000);
    const std::string stub = RandomBytes(777, 9);
    WriteArchive(dir_ / "plain.zip", {{"a", "first"}, {"b", data, PkZip::ZIP_ENCRYPTION_AES256}});
    // The stub shifts everything by 777 bytes while the offsets in the archive stay as written, so
    // the reader has to work out the shift. The writer's archive has a zip64 end record and the
    // one from BuildArchive a plain one; both ways are covered.
    EXPECT_EQ(Read(stub + ReadFile(dir_ / "plain.zip"), "b"), data);
    EXPECT_EQ(Read(stub + BuildArchive({StoredEntry("s", "stored")}), "s"), "stored");
}

TEST_F(ZipReadTest, Zip64ValuesOnlyForTheFieldsThatOverflow) {
    const std::string plain = CompressibleBytes(4000);
    RawEntry sizes = StoredEntry("sizes", RawDeflate(plain));
    sizes.method = 8;
    sizes.crc = Crc32(plain);
    sizes.uncompressed_size = static_cast<uint32_t>(plain.size());
    // Of the central fields, the uncompressed size alone is set to the overflow mark, so the chunk
    // holds that single value. A reader that expected fixed positions for all values would go
    // wrong here.
    sizes.central_uncompressed_size = 0xFFFFFFFF;
    sizes.central_extra = Zip64ExtraField({plain.size()});

    RawEntry offset = StoredEntry("offset", "stored at an offset");
    offset.central_offset = 0xFFFFFFFF;
    const std::string prefix_entry = BuildArchive({sizes});
    offset.central_extra = Zip64ExtraField({0});  // patched below once the offset is known

    std::string zip = BuildArchive({sizes, offset});
    // The search starts at 1 to skip the local header of the first entry at offset 0.
    const size_t second_local = zip.find("PK\x03\x04", 1);
    const std::string placeholder = Zip64ExtraField({0});
    // The chunk that is looked for last in the file is the one in the central header of "offset".
    // The new chunk has the same length, so the offset just found stays right.
    zip.replace(zip.rfind(placeholder), placeholder.size(), Zip64ExtraField({second_local}));
    EXPECT_EQ(Read(zip, "sizes"), plain);
    EXPECT_EQ(Read(zip, "offset"), "stored at an offset");

    // Extra values for fields that do not overflow are not taken.
    RawEntry ignored = StoredEntry("ignored", "abc");
    // The header fields hold real values. Taking 999 for a size or for the offset would make the
    // read fail.
    ignored.central_extra = Zip64ExtraField({999, 999, 999});
    EXPECT_EQ(Read(BuildArchive({ignored}), "ignored"), "abc");
}

TEST_F(ZipReadTest, ManyEntries) {
    std::vector<Entry> entries;
    for (int i = 0; i < 3000; ++i) {
        entries.push_back({"entry-" + std::to_string(i), std::to_string(i * 7)});
    }
    WriteArchive(Path(), entries);
    // The central directory takes up to 46 + 10 + 32 = 88 bytes an entry, about 263 KB in all, far
    // more than the buffer of 1024 bytes.
    auto reader = OpenArchive(Path(), kPassword, 1024);
    const auto listed = ListEntries(*reader);
    ASSERT_EQ(listed.size(), entries.size());
    EXPECT_EQ(listed[2999].name, "entry-2999");
    EXPECT_EQ(ReadEntry(*reader, "entry-0"), "0");
    EXPECT_EQ(ReadEntry(*reader, "entry-2999"), std::to_string(2999 * 7));
}

TEST_F(ZipReadTest, EntryStreamsAreIndependentOfEachOtherAndOfTheReader) {
    const std::string a = RandomBytes(100000, 1);
    const std::string b = RandomBytes(100000, 2);
    WriteArchive(Path(), {{"a", a, PkZip::ZIP_ENCRYPTION_AES128}, {"b", b}});
    auto reader = OpenArchive(Path());
    auto first = reader->Open("a");
    auto second = reader->Open("b");
    // The streams are used after their reader is gone, so they must own or share whatever they
    // still need from it.
    reader.reset();
    std::string read_a, read_b;
    std::vector<char> buffer(999);
    bool more_a = true, more_b = true;
    while (more_a || more_b) {
        size_t n = 0;
        // The reads take turns, so a file position shared by the two streams would mix up their
        // data. The bytes are appended before the result is looked at, since the call that reports
        // the end may deliver some as well.
        if (more_a) {
            more_a = first->ReadEx(buffer.data(), buffer.size(), n);
            read_a.append(buffer.data(), n);
        }
        if (more_b) {
            more_b = second->ReadEx(buffer.data(), buffer.size(), n);
            read_b.append(buffer.data(), n);
        }
    }
    EXPECT_EQ(read_a, a);
    EXPECT_EQ(read_b, b);
}

TEST_F(ZipReadTest, ListedTimesAreDosTimesReadAsUtc) {
    RawEntry entry = StoredEntry("t", "x");
    // The year counts from 1980 in units of 512 and the month in units of 32: 41 * 512 + 7 * 32 +
    // 4 = 21220, which is 4 July 2021.
    entry.dos_date = (2021 - 1980) * 512 + 7 * 32 + 4;
    // Seconds are stored halved, so 29 stands for the 58 expected below.
    entry.dos_time = 23 * 2048 + 59 * 32 + 29;
    WriteFile(Path(), BuildArchive({entry}));
    struct tm expected = {};
    expected.tm_year = 2021 - 1900;
    expected.tm_mon = 6;
    expected.tm_mday = 4;
    expected.tm_hour = 23;
    expected.tm_min = 59;
    expected.tm_sec = 58;
    // timegm takes the fields as UTC, so the result does not depend on the time zone of the
    // machine.
    EXPECT_EQ(ListEntries(*OpenArchive(Path())).at(0).modification_time, timegm(&expected));
}
