/*
 * Gives tests a quarantine database on a fresh file and two ways to observe it: the log lines it
 * emits and a separate SQLite connection to the same file. The fixture hands a recording logger to
 * the database and then opens it, so lines logged while opening are recorded too. Tests act
 * through the database object and read the result back through the raw connection, which sees just
 * what has been committed. A derived fixture caps the file at its present size to provoke
 * disk-full errors.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/quarantine_dbus_database.h"
#include "testsupport/temp_dir.h"

namespace QuarantineTest {

// Log lines of the database, in order.
class LogRecorder {
public:
    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // database that logs through it. The mutex lets threads log while a test reads.
    Quarantine::QuarantineDatabase::Logger Logger() {
        return [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(level, text);
        };
    }
    std::vector<std::pair<int, std::string>> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// A second connection to the database file, for looking at and arranging rows behind the
// database layer's back.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "can't open " << path;
        }
        // Waits up to 60 seconds for a lock held by another connection; without this a statement
        // would fail at once with SQLITE_BUSY.
        sqlite3_busy_timeout(connection_, 60000);
    }
    ~RawConnection() { sqlite3_close(connection_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Execute(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "");
        }
        sqlite3_free(message);
    }

    // Every row as text, columns joined by '|', NULL as "NULL".
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection_);
            return rows;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) {
                    row += '|';
                }
                // SQLite gives a null pointer for SQL NULL, which must not be appended to a
                // string.
                const unsigned char* text = sqlite3_column_text(statement, column);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // Gives the first row in the form of Rows, so two columns come back as "a|b"; further rows are
    // ignored.
    std::string Value(const std::string& sql) {
        const std::vector<std::string> rows = Rows(sql);
        return rows.empty() ? "<no row>" : rows.front();
    }

    sqlite3* Get() const { return connection_; }

private:
    sqlite3* connection_ = nullptr;
};

// A database opened on a fresh file in a temporary directory.
class DatabaseFixture : public ::testing::Test {
protected:
    DatabaseFixture() : path_(dir_ / "quarantine.db"), database_(log_.Logger()) {
        database_.OpenDatabase(path_);
    }

    // The lines logged since the last call, as "level:text".
    std::vector<std::string> TakeLog() {
        std::vector<std::string> lines;
        for (const auto& [level, text] : log_.Lines()) {
            lines.push_back(std::to_string(level) + ":" + text);
        }
        log_.Clear();
        return lines;
    }

    // The order of declaration matters: the directory must exist before the path is built and the
    // log before the database takes its logger. Destruction runs backwards, so the database goes
    // before its log and its directory.
    TestSupport::TempDir dir_;
    std::string path_;
    LogRecorder log_;
    Quarantine::QuarantineDatabase database_;
};

// A database that cannot grow by a single page.
class FullDatabaseFixture : public DatabaseFixture {
protected:
    FullDatabaseFixture() {
        RawConnection raw(path_);
        const std::string pages = raw.Value("PRAGMA page_count;");
        // The limit belongs to a connection and not to the file, so it has to be set through the
        // database's own one. Rows that fit into pages already there can still be written.
        database_.Execute(("PRAGMA max_page_count=" + pages + ";").c_str());
    }
};

// The values derive from the arguments, so archives with different IDs differ in name and hashes:
// ("a", 5) gives file "file-a", location "/data/a" and size 1005.
inline Quarantine::Core::ArchiveInfo MakeArchive(const std::string& id, uint64_t timestamp) {
    Quarantine::Core::ArchiveInfo info;
    info.archive = id;
    info.file = "file-" + id;
    info.location = "/data/" + id;
    info.threat = "Threat." + id;
    info.filesize = 1000 + timestamp;
    info.md5 = "MD5-" + id;
    info.sha1 = "SHA1-" + id;
    info.sha256 = "SHA256-" + id;
    info.initiator = "scanner";
    info.policy = "default";
    info.entitlements = "{\"client_id\":\"c\"}";
    info.timestamp = timestamp;
    info.retention = 86400;
    info.cleanset = 3600;
    info.attributes = 4;
    return info;
}

}  // namespace QuarantineTest
