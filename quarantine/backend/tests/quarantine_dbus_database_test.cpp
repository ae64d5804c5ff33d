/*
 * Checks the SQLite store of the quarantine service by acting through its own calls and then
 * reading the file through a second, raw connection, so that a wrong write cannot hide behind a
 * matching wrong read. The fixtures supply an open database_, its path_ and a log; taking the log
 * empties it, so a check sees just the lines since the last one. The schema helpers turn the
 * schema texts and sqlite_master into maps of the same shape, which the opening tests compare
 * whole. The later tests force constraint, disk-full and lock failures, and check that a
 * registration leaves both of its rows or neither and no transaction open.
 */
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/os_time.h"
#include "database/quarantine_dbus_database.h"
#include "database/quarantine_dbus_sql.h"
#include "quarantine_dbus_test_support.h"

namespace {

using Quarantine::ArchiveState;
using Quarantine::DbStatement;
using QuarantineTest::DatabaseFixture;
using QuarantineTest::FullDatabaseFixture;
using QuarantineTest::LogRecorder;
using QuarantineTest::MakeArchive;
using QuarantineTest::RawConnection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The schema texts a newly opened file must hold. One text may carry several statements, such as a
// table and its indexes. Since the maps are compared whole, an object created at opening but not
// listed here fails the tests just as a missing one does.
const char* const SCHEMA_AT_OPENING[] = {
    Quarantine::REQUESTS_TABLE_SQL, Quarantine::PROPERTIES_TABLE_SQL,       Quarantine::AUDIT_TABLE_SQL,
    Quarantine::ARCHIVES_TABLE_SQL, Quarantine::ARCHIVES_HISTORY_TABLE_SQL, Quarantine::ACTIVITIES_TABLE_SQL,
    Quarantine::PROGRESS_TABLE_SQL, Quarantine::ACTIVITIES_VIEW_SQL,        Quarantine::CLEANSET_TABLE_SQL,
    Quarantine::UPGRADE_PLACEHOLDERS_TABLE_SQL,
};

// The name in "CREATE [UNIQUE] TABLE|INDEX|VIEW <name> ...".
std::string ObjectName(const std::string& statement) {
    std::istringstream words(statement);
    std::string word;
    // Stops at the kind of object, so that an optional word before it is passed over: "CREATE
    // UNIQUE INDEX i ON t(a)" skips CREATE and UNIQUE, stops at INDEX, and the next word read is
    // the name "i".
    while (words >> word && word != "TABLE" && word != "INDEX" && word != "VIEW") {
    }
    words >> word;
    // The name may be joined to its column list: "requests(id" gives "requests". Without a
    // parenthesis find returns npos, and the whole word is kept.
    return word.substr(0, word.find('('));
}

// What sqlite_master records for the CREATE statements of the schema texts: the text of
// each statement without "IF NOT EXISTS" and without its semicolon.
std::map<std::string, std::string> ExpectedSchemaObjects() {
    std::map<std::string, std::string> objects;
    for (const char* schema : SCHEMA_AT_OPENING) {
        const std::string text = schema;
        size_t begin = 0;
        while (begin < text.size()) {
            // Splits at each semicolon without parsing SQL, so a schema text must end with the
            // semicolon of its last statement and have none inside a literal or a trigger body.
            const size_t end = text.find(';', begin);
            std::string statement = text.substr(begin, end - begin);
            begin = end + 1;
            // sqlite_master lists objects, not rows, so statements such as an INSERT are passed
            // over. The match is at position 0: a CREATE must directly follow the previous
            // semicolon, with no line break between them.
            if (statement.rfind("CREATE ", 0) != 0) {
                continue;
            }
            // Each CREATE must carry this clause, as erase throws on npos. The erased part begins
            // with a space and leaves the one after it: "CREATE TABLE IF NOT EXISTS t(a)" becomes
            // "CREATE TABLE t(a)".
            const size_t clause = statement.find(" IF NOT EXISTS");
            statement.erase(clause, std::string(" IF NOT EXISTS").size());
            objects[ObjectName(statement)] = statement;
        }
    }
    // Made by SQLite for the AUTOINCREMENT key of the audit table.
    objects["sqlite_sequence"] = "CREATE TABLE sqlite_sequence(name,seq)";
    return objects;
}

// The counterpart of ExpectedSchemaObjects, read from the file. The indexes SQLite makes by itself
// for PRIMARY KEY and UNIQUE constraints have a NULL sql and are filtered out, since no schema
// text names them.
std::map<std::string, std::string> StoredSchemaObjects(RawConnection& raw) {
    std::map<std::string, std::string> objects;
    for (const std::string& row : raw.Rows("SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL;")) {
        // Splits at the first bar only: the SQL text after it may hold bars of its own, as in the
        // operator "||".
        const size_t separator = row.find('|');
        objects[row.substr(0, separator)] = row.substr(separator + 1);
    }
    return objects;
}

// Rows as prop_id|int_value|str_value, in the order of SELECT_PROPERTIES. Keep them sorted by
// prop_id: the comparison is by position, and the reopening test replaces entries by index.
const std::vector<std::string> DEFAULT_PROPERTIES = {
    "policy_applied|0|NULL",      "policy_cleanset|NULL|NULL",         "policy_name|NULL|NULL",
    "policy_retention|NULL|NULL", "upgrade_check_completed|NULL|NULL", "upgrade_process_completed|NULL|NULL",
    "upload_enabled|0|NULL",      "upload_require_native_exe|0|NULL",  "upload_require_size_limit|0|NULL",
    "upload_size_limit|0|NULL",
};

const char SELECT_PROPERTIES[] = "SELECT prop_id, int_value, str_value FROM properties ORDER BY prop_id;";

TEST_F(DatabaseFixture, FreshFileHasExactlyTheSchemaAndDefaultProperties) {
    RawConnection raw(path_);
    EXPECT_EQ(StoredSchemaObjects(raw), ExpectedSchemaObjects());
    EXPECT_EQ(raw.Rows(SELECT_PROPERTIES), DEFAULT_PROPERTIES);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(DatabaseFixture, ReopeningKeepsRowsAndRecreatesMissingDefaultProperties) {
    database_.RegisterArchive(MakeArchive("a1", 100));
    {
        // Changes the file behind the open database: two properties get values of their own and
        // one row goes missing, so that reopening has something to keep and something to restore.
        RawConnection raw(path_);
        raw.Execute(
            "UPDATE properties SET int_value=1 WHERE prop_id='policy_applied';"
            "UPDATE properties SET str_value='strict' WHERE prop_id='policy_name';"
            "DELETE FROM properties WHERE prop_id='upload_size_limit';");
    }
    database_.CloseDatabase();
    database_.OpenDatabase(path_);

    RawConnection raw(path_);
    // Just the two edited rows differ from the defaults. The deleted upload_size_limit must be
    // back as "0|NULL", while policy_applied must keep its 1: opening may add missing rows but not
    // overwrite present ones.
    std::vector<std::string> expected = DEFAULT_PROPERTIES;
    expected[0] = "policy_applied|1|NULL";
    expected[2] = "policy_name|NULL|strict";
    EXPECT_EQ(raw.Rows(SELECT_PROPERTIES), expected);
    EXPECT_EQ(database_.GetStatistics(), 1u);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("a1"), ArchiveState::Quarantined);
    EXPECT_EQ(StoredSchemaObjects(raw), ExpectedSchemaObjects());
}

TEST_F(DatabaseFixture, FileOfTheRollbackJournalMovesToTheWriteAheadLogWithItsRows) {
    database_.RegisterArchive(MakeArchive("a1", 100));
    // The write-ahead mode is stored in the file, so the raw connection finds it there. SQLite
    // leaves that mode only when no other connection has the file open, hence the close first.
    database_.CloseDatabase();
    {
        RawConnection raw(path_);
        EXPECT_EQ(raw.Rows("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
        EXPECT_EQ(raw.Rows("PRAGMA journal_mode=DELETE;"), std::vector<std::string>{"delete"});
    }
    database_.OpenDatabase(path_);
    RawConnection raw(path_);
    EXPECT_EQ(raw.Rows("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    EXPECT_EQ(database_.GetStatistics(), 1u);
    EXPECT_EQ(StoredSchemaObjects(raw), ExpectedSchemaObjects());
    EXPECT_TRUE(TakeLog().empty());
}

// SQLite creates a missing file but not a missing directory, so the opening fails with error 14,
// SQLITE_CANTOPEN. The message must name the path.
TEST(QuarantineDatabaseOpening, MissingDirectoryFailsAndLeavesTheDatabaseClosed) {
    TestSupport::TempDir dir;
    QuarantineTest::LogRecorder log;
    Quarantine::QuarantineDatabase database(log.Logger());
    const std::string path = dir / "missing/quarantine.db";
    try {
        database.OpenDatabase(path);
        FAIL() << "opening succeeded";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.ToCompactString(), "Can't open database file: '" + path + "'; sqlite error 14: " +
                                           std::string(sqlite3_errstr(SQLITE_CANTOPEN)));
    }
    // Nothing is left prepared: the queries fail instead of touching a connection.
    EXPECT_EQ(database.GetStatistics(), 0u);
    // The count 0 alone would also fit an empty database; the logged line tells the two apart.
    // With no line logged, at(0) throws and the test fails.
    EXPECT_THAT(log.Lines().at(0).second, HasSubstr("database is not open"));

    // The same object opens a good path afterwards.
    database.OpenDatabase(dir / "quarantine.db");
    EXPECT_EQ(database.GetStatistics(), 0u);
}

TEST_F(DatabaseFixture, RegisterWritesArchiveAndHistoryRows) {
    const Quarantine::Core::ArchiveInfo info = MakeArchive("a1", 1700000000);
    database_.RegisterArchive(info);
    RawConnection raw(path_);
    // SELECT * pins the order and number of the columns as well as the values. In the history row
    // below, state 1 with a NULL deleted_at is an open registration.
    EXPECT_EQ(
        raw.Value("SELECT * FROM archives;"),
        "a1|file-a1|/data/a1|Threat.a1|MD5-a1|SHA1-a1|SHA256-a1|scanner|default|1700000000|86400|3600|4");
    EXPECT_EQ(raw.Value("SELECT * FROM archives_history;"),
              "a1|1|1700000000|NULL|file-a1|/data/a1|Threat.a1|1700001000|MD5-a1|SHA1-a1|SHA256-a1");
    EXPECT_TRUE(TakeLog().empty());
}

// The second registration differs in threat and timestamp, so an overwrite of either row would
// show. Error 19 is SQLITE_CONSTRAINT.
TEST_F(DatabaseFixture, RegisteringAnExistingArchiveFailsAndKeepsTheFirst) {
    database_.RegisterArchive(MakeArchive("a1", 100));
    Quarantine::Core::ArchiveInfo again = MakeArchive("a1", 200);
    again.threat = "Other";
    EXPECT_THROW(database_.RegisterArchive(again), Common::Error);

    EXPECT_THAT(TakeLog(), ElementsAre(HasSubstr("2:Failed to emplace new archive info: sqlite error 19")));
    RawConnection raw(path_);
    EXPECT_EQ(raw.Value("SELECT threat, timestamp FROM archives;"), "Threat.a1|100");
    EXPECT_EQ(raw.Value("SELECT threat, created_at FROM archives_history;"), "Threat.a1|100");
}

// A registration is both rows or neither, whichever of them fails.
TEST_F(DatabaseFixture, AFailedRowTakesTheWholeRegistrationBack) {
    // Each case plants one row with the id "a1", so that the insert into that table breaks a
    // constraint while the other table has room. In the second case a history row blocks the id
    // even though archives has no such row.
    const struct {
        const char* name;
        const char* arrange;  // leaves one of the two rows of "a1" in the way
        const char* logged;
    } cases[] = {
        {"archive row fails", "INSERT INTO archives VALUES('a1','f','/l','t','m','s','s2','i','p',1,1,1,0);",
         "Failed to emplace new archive info: sqlite error 19"},
        {"history row fails",
         "INSERT INTO archives_history(archive_id,state,created_at,file,location,threat,filesize,md5,sha1,"
         "sha256) VALUES('a1',3,1,'f','/l','t',0,'m','s','s2');",
         "Failed to emplace new archive history info: sqlite error 19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(path_);
        raw.Execute("DELETE FROM archives; DELETE FROM archives_history;");
        // An unrelated registration that the rollback must leave alone.
        database_.RegisterArchive(MakeArchive("b", 100));
        raw.Execute(c.arrange);
        // Counted after the planting: 2 archives and 1 history row in the first case, 1 and 2 in
        // the second. Half a registration left behind would raise one of them.
        const std::string archivesBefore = raw.Value("SELECT COUNT(*) FROM archives;");
        const std::string historyBefore = raw.Value("SELECT COUNT(*) FROM archives_history;");
        // Drops earlier lines, so that the check below sees only what the failing call logs.
        TakeLog();

        EXPECT_THROW(database_.RegisterArchive(MakeArchive("a1", 100)), Common::Error);

        EXPECT_THAT(TakeLog(), ElementsAre(HasSubstr(c.logged)));
        EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM archives;"), archivesBefore);
        EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM archives_history;"), historyBefore);
    }
}

// Deleting removes the archive row but keeps its history row, closed with state 3; unregistering
// removes both rows, and only while the history row is open. For a closed or an unknown id it does
// nothing and logs nothing.
TEST_F(DatabaseFixture, UnregisterTakesBackOnlyAnOpenRegistration) {
    database_.RegisterArchive(MakeArchive("open", 100));
    database_.RegisterArchive(MakeArchive("closed", 100));
    database_.DeleteArchiveInfoFromDatabase("closed", ArchiveState::Deleted);

    database_.UnregisterArchive("open");
    database_.UnregisterArchive("closed");
    database_.UnregisterArchive("never-registered");

    RawConnection raw(path_);
    EXPECT_EQ(raw.Rows("SELECT archive FROM archives;"), std::vector<std::string>{});
    EXPECT_EQ(raw.Rows("SELECT archive_id, state FROM archives_history;"),
              std::vector<std::string>{"closed|3"});
    EXPECT_TRUE(TakeLog().empty());
}

TEST(QuarantineDatabaseFile, IsCreatedReadableByItsOwnerOnly) {
    TestSupport::TempDir dir;
    LogRecorder log;
    const std::string path = dir / "quarantine.db";
    {
        Quarantine::QuarantineDatabase database(log.Logger());
        database.OpenDatabase(path);
        database.RegisterArchive(MakeArchive("a1", 100));
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits. SQLite's usual default is 0644 less the umask, which
    // under a umask of 022 would let others read the file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DatabaseFixture, DeleteClosesTheHistoryRowOnce) {
    database_.RegisterArchive(MakeArchive("a1", 100));
    // Times are whole seconds, so the closing time is checked against a range that includes both
    // ends.
    const int64_t before = Common::TimeNowUtc().seconds;
    database_.DeleteArchiveInfoFromDatabase("a1", ArchiveState::Restored);
    const int64_t after = Common::TimeNowUtc().seconds;

    RawConnection raw(path_);
    EXPECT_EQ(database_.GetStatistics(), 0u);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("a1"), ArchiveState::Restored);
    const int64_t deletedAt = std::stoll(raw.Value("SELECT deleted_at FROM archives_history;"));
    EXPECT_GE(deletedAt, before);
    EXPECT_LE(deletedAt, after);

    // A closed row keeps its first closing, state and time.
    raw.Execute("UPDATE archives_history SET deleted_at=12345;");
    // The planted 12345 is far from the present, so a second closing shows even within the same
    // second as the first. State 2 is Restored; 3 would mean that this call had overwritten it.
    database_.DeleteArchiveInfoFromDatabase("a1", ArchiveState::Deleted);
    EXPECT_EQ(raw.Value("SELECT state, deleted_at FROM archives_history;"), "2|12345");
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(DatabaseFixture, ArchiveStateFromHistory) {
    database_.RegisterArchive(MakeArchive("retained", 100));
    database_.RegisterArchive(MakeArchive("expired", 100));
    database_.DeleteArchiveInfoFromDatabase("expired", ArchiveState::DeletedByRetention);
    database_.RegisterArchive(MakeArchive("odd", 100));
    RawConnection raw(path_);
    // A number that matches no known state must read as Unknown, the same answer as for an id
    // without a history row, and neither case is logged.
    raw.Execute("UPDATE archives_history SET state=7 WHERE archive_id='odd';");

    EXPECT_EQ(database_.QueryArchiveStateFromHistory("retained"), ArchiveState::Quarantined);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("expired"), ArchiveState::DeletedByRetention);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("odd"), ArchiveState::Unknown);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("never-registered"), ArchiveState::Unknown);
    EXPECT_TRUE(TakeLog().empty());
}

// The expected texts take SQLite's own wording from sqlite3_errstr, so they hold across library
// versions. A null detail drops the third part together with its separator, and the StreamIO field
// comes with the full disk but not with a busy database.
TEST(QuarantineSqliteError, TextAndDiskFullField) {
    const Common::Error full = QUARANTINE_SQLITE_ERROR(SQLITE_FULL, "database or disk is full");
    EXPECT_EQ(full.ToCompactString(),
              "sqlite error 13: " + std::string(sqlite3_errstr(SQLITE_FULL)) + ": database or disk is full");
    uint64_t streamIO = 0;
    EXPECT_TRUE(Common::LookupErrorUint64Field(full, "StreamIO", streamIO));
    EXPECT_EQ(streamIO, 4u);

    const Common::Error busy = QUARANTINE_SQLITE_ERROR(SQLITE_BUSY, nullptr);
    EXPECT_EQ(busy.ToCompactString(), "sqlite error 5: " + std::string(sqlite3_errstr(SQLITE_BUSY)));
    EXPECT_FALSE(Common::LookupErrorUint64Field(busy, "StreamIO", streamIO));
}

TEST_F(FullDatabaseFixture, FullDiskCarriesTheStreamField) {
    const std::string large(20000, 'x');
    try {
        Quarantine::StatementUse insert = database_.Use(DbStatement::AuditTableEmplaceNewLog);
        // Three texts of 20000 bytes, 60000 in all, are more than the fixture's database has room
        // for.
        insert.BindText(1, large).BindText(2, large).BindInt64(3, 1).BindInt(4, 3).BindText(5, large);
        insert.Run();
        FAIL() << "insert succeeded";
    } catch (const Common::Error& e) {
        uint64_t streamIO = 0;
        EXPECT_TRUE(Common::LookupErrorUint64Field(e, "StreamIO", streamIO));
        EXPECT_EQ(streamIO, 4u);
        EXPECT_THAT(e.ToCompactString(), HasSubstr("sqlite error 13"));
    }
}

TEST_F(FullDatabaseFixture, FailedRegistrationLeavesNoTransactionOpen) {
    Quarantine::Core::ArchiveInfo info = MakeArchive("a1", 100);
    info.file = std::string(20000, 'f');
    EXPECT_THROW(database_.RegisterArchive(info), Common::Error);

    // On a full disk SQLite may roll back by itself, so the cleanup can find no transaction left
    // to end. Still just the first failure is to be logged.
    EXPECT_THAT(TakeLog(), ElementsAre(HasSubstr("Failed to emplace new archive info: sqlite error 13")));
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("a1"), ArchiveState::Unknown);
    // Inside a transaction, BEGIN would fail.
    EXPECT_NO_THROW(database_.BeginTransaction());
    EXPECT_NO_THROW(database_.CommitTransaction());
}

TEST_F(DatabaseFixture, CommitThatFailsIsRolledBack) {
    // Makes the blocked commit fail at once instead of waiting for the reader.
    database_.Execute("PRAGMA busy_timeout=0;");
    // A reader blocks a commit only with the rollback journal; the write-ahead log lets both go.
    database_.Execute("PRAGMA journal_mode=DELETE;");
    // Opened only after the change of journal mode, which needs the file without other
    // connections.
    RawConnection reader(path_);
    reader.Execute("BEGIN TRANSACTION;");
    // BEGIN alone takes no lock; this first read does, and the open transaction holds it until the
    // reader's COMMIT. The 10 rows are the default properties.
    ASSERT_EQ(reader.Rows("SELECT prop_id FROM properties;").size(), 10u);  // holds a shared lock

    // The rows go in, but the commit cannot get the file while the reader holds it.
    EXPECT_THROW(database_.RegisterArchive(MakeArchive("a1", 100)), Common::Error);
    EXPECT_THAT(TakeLog(), ElementsAre(HasSubstr("Failed to commit new archive info: sqlite error 5")));
    reader.Execute("COMMIT;");

    // Rolled back: nothing was kept, and the connection is out of the transaction.
    EXPECT_EQ(database_.GetStatistics(), 0u);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory("a1"), ArchiveState::Unknown);
    // A commit refused as busy leaves SQLite's transaction open. Without a rollback the BEGIN of
    // this registration would fail; with it, a2 is the one archive counted below.
    database_.RegisterArchive(MakeArchive("a2", 100));
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(database_.GetStatistics(), 1u);
}

// Another connection (a shell, a backup tool) writes for a moment: a transaction that reads
// and then writes waits for it instead of failing with "database is locked".
TEST_F(DatabaseFixture, AReadThenWriteTransactionWaitsForAnotherWriter) {
    RawConnection writer(path_);
    writer.Execute("BEGIN IMMEDIATE TRANSACTION; INSERT INTO requests VALUES('other',NULL,0,'DELETE',NULL);");
    // The writer holds the write lock for about 300 ms. The transaction below starts some 50 ms
    // in, so it meets the lock and has to wait for the rest.
    std::thread finishing([&writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.Execute("COMMIT;");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The write lock has to be taken before the read. SQLite does not wait when a transaction that
    // has already read asks for a lock another connection holds; it fails at once with
    // SQLITE_BUSY, whatever the timeout.
    const Common::Error error = database_.RunTransaction([this] {
        int accepted = -1;
        {
            Quarantine::StatementUse select = database_.Use(DbStatement::SelectRequestEntry);
            const std::string id = "other";
            select.BindText(1, id);
            while (select.Step()) {
                accepted = select.ColumnInt(1);
            }
        }
        const std::string id = "mine";
        database_.Use(DbStatement::AcceptRequestEntry).BindInt(1, accepted).BindText(2, id).Run();
    });
    // Joined before the checks: the thread uses writer by reference and must end before it goes.
    // An Error thrown in the body comes back as the result, so it does not skip this join.
    finishing.join();
    EXPECT_TRUE(error.Success()) << error.ToCompactString();
}

// The error passed in is extended in place: the failed rollback, error 1, is appended after "; ",
// and the first cause stays in front.
TEST_F(DatabaseFixture, RollbackFailureIsAttachedToTheEarlierError) {
    Common::Error failure = COMMON_LOGIC_ERROR("first");
    database_.RollbackTransaction(failure);  // no transaction is open
    EXPECT_THAT(failure.ToCompactString(), HasSubstr("first; sqlite error 1"));
}

TEST_F(DatabaseFixture, PreBoundStatementsKeepTheirBindings) {
    RawConnection raw(path_);
    raw.Execute(
        "INSERT INTO activities(activity_id, run_type, name, state, created_at) VALUES"
        "('created', 2, 'UPLOAD', 0, 1), ('posted', 1, 'DELETE', 1, 2), ('running', 1, 'RESTORE', 2, 3),"
        "('done', 1, 'QUARANTINE', 3, 4);");
    // Nothing is bound here, so the statement runs on values bound earlier. Ending a use must
    // therefore not clear its bindings: sqlite3_reset keeps them, while sqlite3_clear_bindings
    // would turn them to NULL.
    for (int round = 0; round < 3; ++round) {
        database_.Use(DbStatement::ActivitiesTableResetRunning).Run();
    }
    // States 0 and 2 become 4, while 1 and 3 stay; the repeated rounds must not change that
    // result.
    EXPECT_EQ(raw.Rows("SELECT activity_id, state FROM activities ORDER BY created_at;"),
              (std::vector<std::string>{"created|4", "posted|1", "running|4", "done|3"}));
}

}  // namespace
