#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/addon_host.h"
#include "cli/issue.h"
#include "cli/state_home.h"
#include "cli/task_batch.h"
#include "common/os_path.h"
#include "common/stream.h"
#include "pkzip/aes_encryption.h"
#include "pkzip/zip_read.h"
#include "testsupport/files.h"
#include "testsupport/read_stream.h"
#include "testsupport/temp_dir.h"

// End-to-end tests run quarantinectl (and through it the add-on file) on a state directory of
// their own, and look at what it left: files on disk and rows in its database, read with
// SQLite directly.
namespace E2e {

using TestSupport::Exists;
using TestSupport::PseudoRandomBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Every row of a query, each column as text ("NULL" for a null).
using Rows = std::vector<std::vector<std::string>>;

inline Rows Query(const std::string& databasePath, const std::string& sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(databasePath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> database(raw, &sqlite3_close);
    EXPECT_EQ(opened, SQLITE_OK) << databasePath;
    // The add-on may be writing meanwhile.
    sqlite3_busy_timeout(raw, 60000);
    sqlite3_stmt* statement = nullptr;
    Rows rows;
    if (opened != SQLITE_OK || sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

// Changes the database behind the add-on's back; only while no add-on runs on it.
inline void Execute(const std::string& databasePath, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databasePath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> database(raw, &sqlite3_close);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
}

// The content of one entry of an archive, decrypted with the archive password of the state
// directory the archive is in (its "archives" folder's parent).
inline std::string ReadArchiveEntry(const std::string& archivePath, const std::string& entry) {
    const std::string home = Common::GetDirectoryName(Common::GetDirectoryName(archivePath));
    std::unique_ptr<PkZip::ZipReader> zip = PkZip::OpenZipFile(
        archivePath, {}, PkZip::CreateZipDecryptor(QuarantineCtl::ReadStateSetup(home).archivePassword));
    std::unique_ptr<Common::SizedStream> stream = zip->Open(entry);
    return TestSupport::ReadToEnd(*stream, 0x10000);
}

// One JSON value per line of `text` (the tool's --json output).
inline std::vector<Json::Value> JsonLines(const std::string& text) {
    std::vector<Json::Value> values;
    std::istringstream lines(text);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value value;
        std::string errors;
        std::istringstream input(line);
        EXPECT_TRUE(Json::parseFromStream(builder, input, &value, &errors)) << line << ": " << errors;
        values.push_back(value);
    }
    return values;
}

// Compares contents without printing them (they are mostly binary).
inline ::testing::AssertionResult SameContent(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
        ++first;
    }
    return ::testing::AssertionFailure() << "contents differ at byte " << first << " (" << actual.size()
                                         << " bytes, expected " << expected.size() << ")";
}

// Names of the regular files directly in a directory.
inline std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    if (Common::DirectoryExist(directory)) {
        Common::EnumerateFilesInDirectory(
            directory,
            [&names](_minicmn_FsItemType, const std::string& name, const std::string&) {
                names.push_back(name);
                return false;
            },
            false);
    }
    return names;
}

// A state directory with the built-in setup, a folder for the files to quarantine (outside
// it: nothing in the state directory is quarantined), and the add-on file on it, loaded with
// dlopen by the reference host and reached through its tables.
class Installation {
public:
    Installation() : config_(QuarantineCtl::HostConfigFor(home_.Path())) {
        QuarantineCtl::PrepareStateHome(home_.Path());
        ::chmod(SamplesPath().c_str(), 0755);
    }

    const std::string& Home() const { return home_.Path(); }
    QuarantineCtl::StateSetup Setup() const { return QuarantineCtl::ReadStateSetup(home_.Path()); }
    std::string DatabasePath() const { return Setup().storagePath; }
    std::string DataPath() const { return Setup().dataPath; }
    std::string ArchivePath(const std::string& archiveID) const {
        return DataPath() + "/" + archiveID + ".zip";
    }
    std::string SamplesPath() const { return samples_.Path(); }
    // A file to quarantine, made in the samples folder.
    std::string Sample(const std::string& name, const std::string& content) const {
        const std::string path = SamplesPath() + "/" + name;
        WriteFile(path, content);
        return path;
    }

    // Starts the add-on (load to model status 1) on a new host; the previous one is stopped.
    QuarantineCtl::AddonHost& Start() {
        host_.reset();
        host_ = std::make_unique<QuarantineCtl::AddonHost>(config_, QT_ADDON_PATH, nullptr);
        host_->Start();
        return *host_;
    }
    QuarantineCtl::AddonHost& Host() { return *host_; }
    _QuarantineInterface& Q() { return *host_->Tables().quarantine; }
    _QuarantineLowerInterface& Lower() { return *host_->Tables().lower; }
    _QuarantineCleansetInterface& Cleanset() { return *host_->Tables().cleanset; }
    void Stop() { host_.reset(); }

    Rows Query(const std::string& sql) const { return E2e::Query(DatabasePath(), sql); }

    // Applies the policy "e2e"; the issue, if any.
    std::optional<QuarantineCtl::Issue> ApplyPolicy(uint32_t retention) {
        const _QuarantinePolicy policy{"e2e", retention, 600};
        _QuarantineIssue* issue = nullptr;
        Lower().apply_policy(&Lower(), &policy, &issue);
        return QuarantineCtl::TakeIssue(issue);
    }
    std::optional<QuarantineCtl::Issue> RevokePolicy() {
        _QuarantineIssue* issue = nullptr;
        Lower().apply_policy(&Lower(), nullptr, &issue);
        return QuarantineCtl::TakeIssue(issue);
    }
    // Posts a quarantine of `path` under `requestID`; the refusal, if any.
    std::optional<QuarantineCtl::Issue> PostQuarantine(const std::string& path, const std::string& requestID,
                                                       const char* threat = "Threat") {
        const _PerformQuarantineRequest request{path.c_str(), threat, "e2e", nullptr, 0, nullptr, 0};
        _QuarantineIssue* issue = nullptr;
        const int32_t posted = Q().post_task_to_perform_quarantine(&Q(), &request, requestID.c_str(), &issue);
        std::optional<QuarantineCtl::Issue> refused = QuarantineCtl::TakeIssue(issue);
        EXPECT_EQ(posted == 1, !refused.has_value());
        return refused;
    }
    // Quarantines the files as one batch; the outcomes in order, the percents seen into *percents.
    std::vector<QuarantineCtl::TaskOutcome> QuarantineFiles(const std::vector<std::string>& files,
                                                            const char* threat = "Threat",
                                                            std::vector<unsigned>* percents = nullptr) {
        QuarantineCtl::TaskBatch batch(Q(), QuarantineCtl::TaskKind::Quarantine);
        for (const std::string& file : files) {
            batch.Add(file, [&](const std::string& requestID, _QuarantineIssue** issue) {
                const _PerformQuarantineRequest request{file.c_str(), threat, "e2e", nullptr, 0, nullptr, 0};
                return Q().post_task_to_perform_quarantine(&Q(), &request, requestID.c_str(), issue) == 1;
            });
        }
        batch.Launch();
        return batch.Wait([percents](const QuarantineCtl::BatchProgress& progress) {
            if (percents) {
                percents->push_back(progress.percent);
            }
        });
    }
    // Restores (into `location`, when given; without the extended attributes, when asked) or
    // deletes one archive and waits for the end.
    QuarantineCtl::TaskOutcome RunArchiveTask(QuarantineCtl::TaskKind kind, const std::string& archiveID,
                                              const std::optional<std::string>& location = std::nullopt,
                                              std::vector<unsigned>* percents = nullptr,
                                              bool withoutXattrs = false) {
        QuarantineCtl::TaskBatch batch(Q(), kind);
        batch.Add(archiveID, [&](const std::string& requestID, _QuarantineIssue** issue) {
            if (kind == QuarantineCtl::TaskKind::Delete) {
                const _DeleteFromQuarantineRequest request{archiveID.c_str()};
                return Q().post_task_to_delete_from_quarantine(&Q(), &request, requestID.c_str(), issue) == 1;
            }
            const _RestoreFromQuarantineRequest request{archiveID.c_str(), location ? location->c_str() : nullptr,
                                                        withoutXattrs ? 1 : 0};
            return Q().post_task_to_restore_from_quarantine(&Q(), &request, requestID.c_str(), issue) == 1;
        });
        batch.Launch();
        return batch
            .Wait([percents](const QuarantineCtl::BatchProgress& progress) {
                if (percents) {
                    percents->push_back(progress.percent);
                }
            })
            .at(0);
    }
    uint32_t Statistics() {
        uint32_t archives = 0;
        _QuarantineIssue* issue = nullptr;
        Q().get_statistics(
            &Q(),
            [](const _QuarantineStatistics* statistics, void* context) {
                *static_cast<uint32_t*>(context) = statistics->archives;
            },
            &archives, &issue);
        EXPECT_FALSE(QuarantineCtl::TakeIssue(issue).has_value());
        return archives;
    }

private:
    TestSupport::TempDir home_;
    TestSupport::TempDir samples_;
    Host::Config config_;
    std::unique_ptr<QuarantineCtl::AddonHost> host_;
};

// The message of an outcome's issue; empty for none.
inline std::string IssueMessage(const QuarantineCtl::TaskOutcome& outcome) {
    return outcome.issue ? outcome.issue->message : std::string();
}

}  // namespace E2e
