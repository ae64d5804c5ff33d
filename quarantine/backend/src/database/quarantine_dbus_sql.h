/*
 * Supplies the SQL text for creating the quarantine schema and for reading and changing its rows.
 * Schema texts hold several statements each and have to run before a fixed statement on their
 * tables can be prepared, since SQLite resolves table and column names while preparing. Texts
 * containing "{0}" are completed by the listing methods on each call, then prepared. Rows are read
 * by column position, so the column order in the tables, the view and the select lists is a
 * contract with the collecting code, as parameter numbers are with the binding code.
 */
#pragma once

// The statements of the quarantine database. The schema texts define the file format that
// existing installations already have: they are executed exactly as written here, and
// every object is created "IF NOT EXISTS", so an older file gains what it lacks and keeps
// its data. Parameters are bound by position ($1, $2, ...). "{0}" marks the place where
// a statement prepared per call receives a column name or a list of parameter markers,
// both from closed sets.

namespace Quarantine {

// Schema.
inline constexpr char REQUESTS_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS requests (activity_id TEXT NOT NULL PRIMARY KEY,archive_id TEXT,"
    "accepted INT NOT NULL,request_typeid TEXT NOT NULL,request TEXT);";
// Seeding with INSERT OR IGNORE keeps values already stored when the text runs again on an
// existing file. PROPERTIES_TABLE_SET_VALUE_SQL only updates, so a new property needs its seed row
// here or its value is never stored.
inline constexpr char PROPERTIES_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS properties (prop_id TEXT NOT NULL PRIMARY KEY,int_value BIGINT,"
    "str_value TEXT);"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('policy_applied', 0);"
    "INSERT OR IGNORE INTO properties(prop_id, str_value) VALUES('policy_name', NULL);"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('policy_retention', NULL);"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('policy_cleanset', NULL);"
    "INSERT OR IGNORE INTO properties(prop_id) VALUES('upgrade_check_completed');"
    "INSERT OR IGNORE INTO properties(prop_id) VALUES('upgrade_process_completed');"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('upload_enabled', 0);"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('upload_require_native_exe', 0);"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('upload_require_size_limit', 0);"
    "INSERT OR IGNORE INTO properties(prop_id, int_value) VALUES('upload_size_limit', 0);";
inline constexpr char AUDIT_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS audit (id INTEGER PRIMARY KEY AUTOINCREMENT,request_typeid TEXT NOT NULL,"
    "request TEXT NOT NULL,created_at BIGINT NOT NULL,status INT NOT NULL,status_message TEXT NOT_NULL);";
// CollectArchives reads these 13 columns as 0 to 12 through SELECT *, so inserting or moving one
// shifts every later field. IF NOT EXISTS compares only the name: a column added here does not
// reach a file that already has the table. The four indexes match the columns SortColumn can
// return.
inline constexpr char ARCHIVES_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS archives (archive TEXT NOT NULL PRIMARY KEY,file TEXT NOT NULL,"
    "location TEXT NOT NULL,threat TEXT NOT NULL,md5 TEXT NOT NULL,sha1 TEXT NOT NULL,"
    "sha256 TEXT NOT NULL,initiator TEXT NOT NULL,policy TEXT NOT NULL,timestamp BIGINT NOT NULL,"
    "retention BIGINT NOT NULL,cleanset BIGINT NOT NULL,attributes BIGINT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_archives_location ON archives (location);"
    "CREATE INDEX IF NOT EXISTS idx_archives_file ON archives (file);"
    "CREATE INDEX IF NOT EXISTS idx_archives_threat ON archives (threat);"
    "CREATE INDEX IF NOT EXISTS idx_archives_timestamp ON archives (timestamp);";
// The row outlives its archives row, and deleted_at stays NULL while it is open. As archive_id is
// the primary key, an ID whose history row remains cannot be inserted a second time.
inline constexpr char ARCHIVES_HISTORY_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS archives_history (archive_id TEXT NOT NULL PRIMARY KEY,"
    "state INT NOT NULL,created_at BIGINT NOT NULL,deleted_at BIGINT,file TEXT NOT NULL,"
    "location TEXT NOT NULL,threat TEXT NOT NULL,filesize BIGINT NOT NULL,md5 TEXT NOT NULL,"
    "sha1 TEXT NOT NULL,sha256 TEXT NOT NULL);";
inline constexpr char ACTIVITIES_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS activities (activity_id TEXT NOT NULL PRIMARY KEY,run_type INT NOT NULL,"
    "name TEXT NOT NULL,state INT NOT NULL,created_at BIGINT NOT NULL,archive_id TEXT,status INT,"
    "status_message TEXT);"
    "CREATE INDEX IF NOT EXISTS idx_activities_created_at ON activities (created_at);"
    "CREATE INDEX IF NOT EXISTS idx_activites_state ON activities (state);";
// Both numbers are NULL until the first update, and CollectActivities reports progress only when
// both are integers.
inline constexpr char PROGRESS_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS progress (activity_id TEXT NOT NULL PRIMARY KEY,current BIGINT,"
    "total BIGINT);";
// The LEFT JOIN keeps activities that have no progress row, giving NULL in columns 8 and 9; an
// inner join would drop them from every listing. The primary key of progress ensures that an
// activity appears only once.
inline constexpr char ACTIVITIES_VIEW_SQL[] =
    "CREATE VIEW IF NOT EXISTS activities_view AS SELECT  activities.activity_id,  activities.run_type,"
    "  activities.name,  activities.state,  activities.created_at,  activities.archive_id,"
    "  activities.status,  activities.status_message,  progress.current AS progress_current,"
    "  progress.total AS progress_total  FROM activities"
    "  LEFT JOIN progress ON activities.activity_id = progress.activity_id;";
// The unique index is what makes REPLACE in INSERT_CLEANSET_ENTRY_SQL overwrite the entry with the
// same three hashes and path; without it, each insert would add another row.
inline constexpr char CLEANSET_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS cleanset (md5 TEXT NOT NULL,sha1 TEXT NOT NULL,sha256 TEXT NOT NULL,"
    "path TEXT NOT NULL,timestamp BIGINT NOT NULL,ttl BIGINT NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_cleanset ON cleanset(md5,sha1,sha256,path);";
// Dot files of converted archives still to be deleted; apart from the work list, which a new
// check of the legacy directory drops and lists anew.
inline constexpr char UPGRADE_PLACEHOLDERS_TABLE_SQL[] =
    "CREATE TABLE IF NOT EXISTS upgrade_placeholders (archive TEXT NOT NULL PRIMARY KEY,path TEXT NOT NULL,"
    "device BIGINT NOT NULL,inode BIGINT NOT NULL,attribute_flag INT NOT NULL);";
// Unlike the other schema texts, this one discards existing rows each time it runs. The plain
// CREATE statements succeed because the drops come first.
inline constexpr char UPGRADE_TABLE_SQL[] =
    "DROP INDEX IF EXISTS idx_upgrade_mtime;"
    "DROP TABLE IF EXISTS upgrade;"
    "CREATE TABLE upgrade (archive TEXT NOT NULL PRIMARY KEY,mtime BIGINT NOT NULL,"
    "processable INT NOT NULL,status INT,status_message TEXT);"
    "CREATE INDEX idx_upgrade_mtime ON upgrade (mtime);";

// Fixed statements.
inline constexpr char REQUESTS_TABLE_EMPLACE_REQUEST_INFO_SQL[] =
    "INSERT INTO requests(activity_id,archive_id,accepted,request_typeid,request) VALUES($1,$2,$3,$4,$5);";
inline constexpr char SELECT_REQUEST_ENTRY_SQL[] =
    "SELECT archive_id,accepted,request_typeid,request FROM requests WHERE activity_id=$1;";
inline constexpr char ACCEPT_REQUEST_ENTRY_SQL[] = "UPDATE requests SET accepted=$1 WHERE activity_id=$2;";
// Both value columns are written together, so setting one kind of value also overwrites the other.
// An unknown prop_id changes no row and raises no error.
inline constexpr char PROPERTIES_TABLE_SET_VALUE_SQL[] =
    "UPDATE properties SET int_value=$1, str_value=$2 WHERE prop_id=$3;";
// There is no ORDER BY, so a reader has to tell the rows apart by prop_id (column 0), not by their
// position in the result.
inline constexpr char PROPERTIES_TABLE_SELECT_POLICY_SQL[] =
    "SELECT * FROM properties WHERE prop_id IN ('policy_applied','policy_name','policy_retention',"
    "'policy_cleanset');";
inline constexpr char PROPERTIES_TABLE_SELECT_UPLOAD_CONSTRAINTS_SQL[] =
    "SELECT prop_id,int_value FROM properties WHERE prop_id IN ('upload_enabled',"
    "'upload_require_native_exe','upload_require_size_limit','upload_size_limit');";
inline constexpr char PROPERTIES_TABLE_SELECT_INT_SQL[] =
    "SELECT int_value FROM properties WHERE prop_id=$1;";
inline constexpr char AUDIT_TABLE_EMPLACE_NEW_LOG_SQL[] =
    "INSERT INTO audit(request_typeid, request, created_at, status, status_message) VALUES($1,$2,$3,$4,"
    "$5);";
// A plain INSERT, so an archive ID that is already registered fails with a constraint error
// instead of replacing the row.
inline constexpr char ARCHIVES_TABLE_EMPLACE_ARCHIVE_INFO_SQL[] =
    "INSERT INTO archives(archive,file,location,threat,md5,sha1,sha256,initiator,policy,timestamp,"
    "retention,cleanset,attributes) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13);";
// deleted_at is left out and starts as NULL, so parameter numbers do not follow table positions:
// file is the fifth column but $4.
inline constexpr char ARCHIVES_HISTORY_TABLE_EMPLACE_ARCHIVE_INFO_SQL[] =
    "INSERT INTO archives_history(archive_id,state,created_at,file,location,threat,filesize,md5,sha1,"
    "sha256) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10);";
inline constexpr char ARCHIVES_TABLE_DELETE_ARCHIVE_INFO_BY_ID_SQL[] =
    "DELETE FROM archives WHERE archive=$1;";
// Not part of the original statement set: takes back the history row of a quarantine that did
// not complete (while the row is still open).
inline constexpr char ARCHIVES_HISTORY_TABLE_DELETE_OPEN_BY_ID_SQL[] =
    "DELETE FROM archives_history WHERE archive_id=$1 AND state=$2;";
// The condition on $4 lets a row be closed once: after the state has changed, a second call
// matches nothing and keeps the first state and deletion time.
inline constexpr char ARCHIVES_HISTORY_TABLE_SET_STATE_SQL[] =
    "UPDATE archives_history SET state=$1, deleted_at=$2 WHERE archive_id=$3 AND state=$4;";
inline constexpr char ARCHIVES_HISTORY_TABLE_SELECT_STATE_SQL[] =
    "SELECT state FROM archives_history WHERE archive_id=$1;";
// Not part of the original statement set: the archives table keeps no size, its history row
// does, so that a listing needs no archive file.
inline constexpr char ARCHIVES_HISTORY_TABLE_SELECT_FILESIZE_SQL[] =
    "SELECT filesize FROM archives_history WHERE archive_id=$1;";
// COUNT(*) yields one row even for an empty table, with the value 0.
inline constexpr char ARCHIVES_TABLE_SELECT_COUNT_SQL[] = "SELECT COUNT(*) FROM archives;";
inline constexpr char ARCHIVES_TABLE_SELECT_IDS_SQL[] = "SELECT archive FROM archives ORDER BY archive;";
inline constexpr char ARCHIVES_TABLE_SELECT_BY_ID_SQL[] = "SELECT * FROM archives WHERE archive=$1;";
inline constexpr char ARCHIVES_TABLE_SELECT_DEFAULT_SQL[] = "SELECT * FROM archives ORDER BY timestamp DESC;";
inline constexpr char ARCHIVES_TABLE_SELECT_DEFAULT_WITH_LIMIT_SQL[] =
    "SELECT * FROM archives ORDER BY timestamp DESC LIMIT $1;";
// A bound parameter in ORDER BY would be a constant and sort nothing, so the column name has to be
// put into the text. With "file", limit 20 and offset 40 this returns rows 41 to 60 by file.
inline constexpr char ARCHIVES_TABLE_SELECT_PAGE_ASC_SQL[] =
    "SELECT * FROM archives ORDER BY {0} ASC LIMIT $1 OFFSET $2;";
inline constexpr char ARCHIVES_TABLE_SELECT_PAGE_DESC_SQL[] =
    "SELECT * FROM archives ORDER BY {0} DESC LIMIT $1 OFFSET $2;";
// Only three columns come back, at positions 0 to 2, so CollectArchives cannot read this result.
inline constexpr char ARCHIVES_TABLE_SELECT_EXPIRARATION_SQL[] =
    "SELECT archive,timestamp,retention FROM archives ORDER BY timestamp DESC;";
inline constexpr char ARCHIVES_TABLE_UPDATE_RETENTION_BY_ID_SQL[] =
    "UPDATE archives SET retention=$1 WHERE archive=$2;";
inline constexpr char ACTIVITIES_TABLE_EMPLACE_NEW_SQL[] =
    "INSERT INTO activities(activity_id, run_type, name, state, created_at, archive_id) VALUES($1,$2,$3,"
    "$4,$5,$6);";
// With the values bound at opening (4, 1, 3, 4), an activity in state 0 or 2 moves to 4, while
// those in 1, 3 or 4 stay as they are.
inline constexpr char ACTIVITIES_TABLE_RESET_RUNNING_SQL[] =
    "UPDATE activities SET state=$1 WHERE state NOT IN ($2,$3,$4);";
// The progress row of the same activity is not removed with it; PROGRESS_TABLE_ERASE_BY_ID_SQL
// does that.
inline constexpr char ACTIVITIES_TABLE_ERASE_BY_ID_SQL[] = "DELETE FROM activities WHERE activity_id=$1;";
inline constexpr char ACTIVITIES_TABLE_SET_STATE_BY_ID_SQL[] =
    "UPDATE activities SET state=$1 WHERE activity_id=$2;";
inline constexpr char ACTIVITIES_TABLE_SET_STATE_AND_STATUS_BY_ID_SQL[] =
    "UPDATE activities SET state=$1, status=$2, status_message=$3 WHERE activity_id=$4;";
// Changes the row only if it is still in state $5, so a transition made in the meantime is not
// overwritten; zero changed rows means that the state differed or the ID is unknown.
inline constexpr char ACTIVITIES_TABLE_SET_STATE_AND_STATUS_BY_ID_AND_ORIGINAL_STATE_SQL[] =
    "UPDATE activities SET state=$1, status=$2, status_message=$3 WHERE activity_id=$4 AND state=$5;";
inline constexpr char ACTIVITIES_VIEW_SELECT_ALL_SQL[] =
    "SELECT * FROM activities_view WHERE state NOT IN ($1) ORDER BY created_at DESC;";
inline constexpr char ACTIVITIES_VIEW_SELECT_ALL_WITH_STATE_SQL[] =
    "SELECT * FROM activities_view WHERE state=$1;";
// Three identifiers turn "{0}" into "$1,$2,$3". Rows come back in no promised order, not in that
// of the identifiers.
inline constexpr char ACTIVITIES_VIEW_SELECT_BY_ID_SQL[] =
    "SELECT * FROM activities_view WHERE activity_id IN({0});";
// The state occupies $1, so the identifier markers start at $2: three identifiers give "$2,$3,$4",
// and one parameter fewer is left for identifiers.
inline constexpr char ACTIVITIES_VIEW_SELECT_BY_ID_WITH_STATE_SQL[] =
    "SELECT * FROM activities_view WHERE state=$1 AND activity_id IN({0});";
inline constexpr char PROGRESS_TABLE_EMPLACE_NEW_SQL[] = "INSERT INTO progress(activity_id) VALUES($1);";
inline constexpr char PROGRESS_TABLE_UPDATE_SQL[] =
    "UPDATE progress SET current=$1, total=$2 WHERE activity_id=$3;";
inline constexpr char PROGRESS_TABLE_ERASE_BY_ID_SQL[] = "DELETE FROM progress WHERE activity_id=$1;";
// Without a column list, the values follow the table order: md5, sha1, sha256, path, timestamp,
// ttl.
inline constexpr char INSERT_CLEANSET_ENTRY_SQL[] = "REPLACE INTO cleanset VALUES($1,$2,$3,$4,$5,$6);";
// With no hash given, every entry matches. In the variants below, the hashes present are numbered
// without gaps: variant 5 (md5 and sha256, 1 + 4) expects sha256 at $2, not $3.
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_0[] = "SELECT * FROM cleanset;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_1[] = "SELECT * FROM cleanset WHERE md5=$1;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_2[] = "SELECT * FROM cleanset WHERE sha1=$1;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_3[] =
    "SELECT * FROM cleanset WHERE md5=$1 AND sha1=$2;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_4[] = "SELECT * FROM cleanset WHERE sha256=$1;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_5[] =
    "SELECT * FROM cleanset WHERE md5=$1 AND sha256=$2;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_6[] =
    "SELECT * FROM cleanset WHERE sha1=$1 AND sha256=$2;";
inline constexpr char SELECT_MATCHING_CLEANSET_ENTRIES_7[] =
    "SELECT * FROM cleanset WHERE md5=$1 AND sha1=$2 AND sha256=$3;";
inline constexpr char DELETE_CLEANSET_ENTRY_SQL[] =
    "DELETE FROM cleanset WHERE md5=$1 AND sha1=$2 AND sha256=$3 AND path=$4;";
// Replacing an entry deletes the old row first, so its status and message return to NULL and it is
// processable again.
inline constexpr char INSERT_UPGRADE_ENTRY_SQL[] =
    "REPLACE INTO upgrade(archive,mtime,processable) VALUES($1,$2,1);";
// Oldest first; entries whose processable is no longer 1 stay in the table with their status but
// are not listed.
inline constexpr char SELECT_UPGRADE_ENTRIES_SQL[] =
    "SELECT archive,mtime FROM upgrade WHERE processable = 1 ORDER BY mtime ASC;";
inline constexpr char INSERT_UPGRADE_PLACEHOLDER_SQL[] =
    "REPLACE INTO upgrade_placeholders(archive,path,device,inode,attribute_flag) VALUES($1,$2,$3,$4,$5);";
inline constexpr char DELETE_UPGRADE_PLACEHOLDER_SQL[] = "DELETE FROM upgrade_placeholders WHERE archive=$1;";
// The deletions whose conversion has ended; one still in the work list records its own again.
inline constexpr char SELECT_PENDING_UPGRADE_PLACEHOLDERS_SQL[] =
    "SELECT archive,path,device,inode,attribute_flag FROM upgrade_placeholders"
    " WHERE archive NOT IN (SELECT archive FROM upgrade WHERE processable = 1);";
inline constexpr char UPGRADE_TABLE_SET_STATE_AND_STATUS_BY_ID_SQL[] =
    "UPDATE upgrade SET processable=$1, status=$2, status_message=$3 WHERE archive=$4;";
// Activities without a row in requests are never touched, even when their state is $2, because the
// subquery does not yield their ID.
inline constexpr char ACTIVITIES_TABLE_INTERRUPT_ACCEPTED_POSTED_SQL[] =
    "UPDATE activities SET state=$1 WHERE state=$2 AND activity_id IN "
    "(SELECT activity_id FROM requests WHERE accepted=$3);";

}  // namespace Quarantine
