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

#include "cli/state_home.h"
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

}  // namespace E2e
