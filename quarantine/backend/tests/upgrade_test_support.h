#pragma once

// A backend with a legacy directory of archives of the older layout: each a ZIP file
// written by the project's ZIP writer with the metadata record (encoded by the FlatBuffers
// library) and the sample encrypted with the archive password, and the placeholder dot file
// at the recorded original location.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/os_file.h"
#include "common/os_path.h"
#include "common/uuid.h"
#include "data_bus_test_support.h"
#include "legacy_record_builder.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/encryption.h"
#include "testsupport/files.h"
#include "testsupport/read_stream.h"

namespace Quarantine::Testing {

class UpgradeTest : public DataBusTest {
protected:
    UpgradeTest() {
        ::mkdir(legacy_.c_str(), 0755);
        ::mkdir(home_.c_str(), 0755);
        config_.legacyDataPath = legacy_;
    }

    struct Legacy {
        std::string id;
        std::string path;      // the legacy ZIP file
        std::string dotFile;   // where the placeholder is expected
        std::string sample;
    };

    // A legacy archive whose record says the sample `fileName` lived in the home directory.
    // Its file is modified `age` seconds before legacyTime_: the work list goes oldest first.
    // The sample's entry is named `fileName`, which the record names too unless
    // `recordedName` is given.
    Legacy MakeLegacy(const std::string& fileName, const std::string& sample, int64_t age = 0,
                      const std::string& extension = "zip",
                      LegacyRecordBuilder::Fields fields = LegacyRecordBuilder::Fields{},
                      const std::optional<std::string>& recordedName = std::nullopt) {
        Legacy legacy;
        legacy.id = Common::NewUuidAsStringLower();
        legacy.path = legacy_ + "/" + legacy.id + "." + extension;
        legacy.sample = sample;
        if (!fields.originalLocation || *fields.originalLocation == "/home/user/Downloads") {
            fields.originalLocation = home_;
        }
        fields.originalFileName = recordedName ? *recordedName : fileName;
        const std::vector<uint8_t> record = LegacyRecordBuilder::Build(fields);
        auto zip = PkZip::CreateNewZipFile(legacy.path, PkZip::ZipOptions{},
                                           Core::CreateZipEncryptor(Core::DefaultArchivePassword()));
        WriteEntry(*zip, legacy.id + ".dat", std::string(record.begin(), record.end()), PkZip::ZIP_ENCRYPTION_NONE);
        WriteEntry(*zip, fileName, sample, PkZip::ZIP_ENCRYPTION_AES128);
        zip->Finalize();
        zip.reset();
        Common::SetFileModificationTime(legacy.path, Common::TimeValue{legacyTime_ - age, 0});
        const std::string& name = *fields.originalFileName;
        const std::string dotName = !name.empty() && name[0] == '.' ? name : "." + name;
        legacy.dotFile = *fields.originalLocation + "/" + dotName;
        return legacy;
    }

    // The placeholder, empty and older than its archive.
    void MakeDotFile(const Legacy& legacy, const std::string& content = std::string()) {
        TestSupport::WriteFile(legacy.dotFile, content);
        Common::SetFileModificationTime(legacy.dotFile, Common::TimeValue{legacyTime_ - 86400, 0});
    }

    std::string ArchivePath(const Legacy& legacy) const { return config_.dataPath + "/" + legacy.id + ".zip"; }

    // A decrypted entry of an archive.
    static std::string EntryData(const std::string& zip, const std::string& entry) {
        auto reader = PkZip::OpenZipFile(zip, PkZip::ZipOptions{},
                                         Core::CreateZipDecryptor(Core::DefaultArchivePassword()));
        auto data = reader->Open(entry);
        return TestSupport::ReadToEnd(*data, 4096);
    }

    // "processable|status" of the archive's work-list entry.
    std::string Entry(const Legacy& legacy) {
        return Database().Value("SELECT processable,status FROM upgrade WHERE archive=" + Quoted(legacy.id));
    }
    std::string EntryMessage(const Legacy& legacy) {
        return Database().Value("SELECT status_message FROM upgrade WHERE archive=" + Quoted(legacy.id));
    }

    // Polls the database until the query gives `expected` (or patience runs out).
    bool WaitForValue(const std::string& sql, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Database().Value(sql) == expected) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Every activity of the upgrade has completed: the bulk task, its children and the
    // deferred dot-file removals.
    bool WaitForUpgradeActivities(size_t bulkRuns = 1) {
        const bool bulk = WaitForValue("SELECT count(*) FROM activities WHERE name='BULK-UPGRADE' AND state=3",
                                       std::to_string(bulkRuns));
        const size_t upgraded = std::stoul(Database().Value(
            "SELECT count(*) FROM activities WHERE name='UPGRADE' AND state=3 AND status=0"));
        return bulk && WaitForValue("SELECT count(*) FROM activities WHERE name='RMFILE-ON-UPGRADE' AND state=3",
                                    std::to_string(upgraded));
    }

    void StartWithPolicy(uint32_t retention = 864000) {
        Start();
        ApplyPolicy(retention, 600, "policy");
        Backend().ScheduleDeferredTasks();
    }

    // An hour ago: the expiry under a policy of longer retention is still ahead.
    const int64_t legacyTime_ = Common::TimeNowUtc().seconds - 3600;
    const std::string legacy_ = dir_ / "legacy";
    const std::string home_ = dir_ / "home";

private:
    static void WriteEntry(PkZip::ZipWriter& zip, const std::string& name, const std::string& content,
                           PkZip::ZipEncryptionMethod method) {
        Common::FileStream memory = Common::FileStream::CreateFileInMemory();
        memory.Write(content.data(), content.size());
        memory.Rewind();
        zip.Write(static_cast<Common::SizedStream&>(memory), name, {0, method});
    }
};

}  // namespace Quarantine::Testing
