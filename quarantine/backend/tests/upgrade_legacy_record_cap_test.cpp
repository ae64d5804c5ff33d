/*
 * Checks the size limit on the metadata record of a legacy archive, at the limit and above it. The
 * fixture rewrites a normal legacy archive with a zero-padded record of a chosen size. One test
 * sends such archives through the whole upgrade and looks at the work list, the files and the
 * database; the other calls the reader directly, without starting a backend.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/os_file.h"
#include "upgrade_quarantine/legacy_archive.h"
#include "upgrade_test_support.h"

namespace Quarantine::Testing {
namespace {

class LegacyRecordCapTest : public UpgradeTest {
protected:
    // A legacy archive whose valid record is followed by zero bytes up to `recordSize`
    // (the reader ignores what follows the tables), stored deflated so that the archive
    // stays small whatever the record's size.
    Legacy MakePaddedLegacy(const std::string& fileName, size_t recordSize) {
        // MakeLegacy supplies the id, paths and sample; the ZIP it wrote is then written anew at
        // the same path with the padded record.
        Legacy legacy = MakeLegacy(fileName, "sample of " + fileName);
        LegacyRecordBuilder::Fields fields;
        fields.originalLocation = home_;
        fields.originalFileName = fileName;
        std::vector<uint8_t> record = LegacyRecordBuilder::Build(fields);
        // `recordSize` must not be below the size of the built record, or resize would cut the
        // record short.
        record.resize(recordSize, 0);
        auto zip = PkZip::CreateNewZipFile(legacy.path, PkZip::ZipOptions{},
                                           Core::CreateZipEncryptor(Core::DefaultArchivePassword()));
        Write(*zip, legacy.id + ".dat", std::string(record.begin(), record.end()), PkZip::ZIP_ENCRYPTION_NONE);
        Write(*zip, fileName, legacy.sample, PkZip::ZIP_ENCRYPTION_AES128);
        zip->Finalize();
        // The writer is destroyed before the time is set, so that closing the file cannot change
        // the time afterwards.
        zip.reset();
        Common::SetFileModificationTime(legacy.path, Common::TimeValue{legacyTime_, 0});
        MakeDotFile(legacy);
        return legacy;
    }

private:
    // The base class has the same helper, but private, so it cannot be called from here.
    static void Write(PkZip::ZipWriter& zip, const std::string& name, const std::string& content,
                      PkZip::ZipEncryptionMethod method) {
        Common::FileStream memory = Common::FileStream::CreateFileInMemory();
        memory.Write(content.data(), content.size());
        // Without the rewind the ZIP writer would start reading at the end of the content.
        memory.Rewind();
        zip.Write(static_cast<Common::SizedStream&>(memory), name, {0, method});
    }
};

TEST_F(LegacyRecordCapTest, RecordAboveTheCapFailsItsEntryAndIsNotConverted) {
    // The two records differ by a single byte, so a comparison that is off by one fails one of the
    // two entries.
    const Legacy fits = MakePaddedLegacy("fits.txt", kMaxLegacyRecordSize);
    const Legacy over = MakePaddedLegacy("over.txt", kMaxLegacyRecordSize + 1);
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());

    EXPECT_EQ(Entry(fits), "0|0") << EntryMessage(fits);
    EXPECT_TRUE(Exists(ArchivePath(fits)));

    EXPECT_EQ(Entry(over), "1|23");  // ErrorArchiveUnknown, the entry stays listed
    EXPECT_EQ(EntryMessage(over), "ErrorArchiveUnknown: Legacy record '" + over.id + ".dat' in '" + over.path +
                                      "' is larger than 1048576 bytes");
    // The refused entry leaves no converted archive and no row, and its placeholder stays in
    // place.
    EXPECT_FALSE(Exists(ArchivePath(over)));
    EXPECT_TRUE(Exists(over.dotFile));
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives WHERE archive=" + Quoted(over.id)), "0");
}

TEST_F(LegacyRecordCapTest, ReaderStopsAtTheCapWhateverTheArchiveDeclares) {
    const Legacy over = MakePaddedLegacy("over.txt", 3 * kMaxLegacyRecordSize);
    try {
        ReadLegacyQuarantineMeta(over.path, over.id);
        ADD_FAILURE() << "an oversized record was read";
    } catch (const Common::Error& error) {
        EXPECT_EQ(GetStatusCode(error), StatusCode::ErrorArchiveUnknown);
        EXPECT_NE(error.ToCompactString().find("is larger than 1048576 bytes"), std::string::npos)
            << error.ToCompactString();
    }
    const Legacy fits = MakePaddedLegacy("fits.txt", kMaxLegacyRecordSize);
    // The padding counts: the returned record has the full size, not just that of its tables.
    EXPECT_EQ(ReadLegacyQuarantineMeta(fits.path, fits.id).size(), kMaxLegacyRecordSize);
}

}  // namespace
}  // namespace Quarantine::Testing
