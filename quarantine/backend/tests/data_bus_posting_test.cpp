/*
 * Checks which posts the backend takes and what it writes for them. An accepted post stores a
 * request, an activity and an empty progress row, and no audit row. A refused one leaves those
 * three tables as they were and adds an audit row with the request and the error. Most refusals
 * are tables of cases that differ from a good post in one respect, so that the status and error
 * can be traced to that cause; where a case needs other settings, the backend is restarted first.
 */
#include <string>
#include <vector>

#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

// The audit helpers read the newest row, the one with the highest ID, so they have to be called
// before another post is refused.
class DataBusPostingTest : public DataBusTest {
protected:
    // The last audit row: "request_typeid|status|status_message".
    std::string LastAudit() {
        return Database().Value(
            "SELECT request_typeid,status,status_message FROM "
            "audit ORDER BY id DESC LIMIT 1");
    }
    // The stored request is JSON text. Tests search it for fragments such as "file":"...", which
    // match only while it is written without blanks after the colon.
    std::string LastAuditRequest() {
        return Database().Value("SELECT request FROM audit ORDER BY id DESC LIMIT 1");
    }
    // The count comes back as text, and the table name goes into the SQL as it stands.
    std::string Count(const std::string& table) { return Database().Value("SELECT COUNT(*) FROM " + table); }
};

TEST_F(DataBusPostingTest, RefusedQuarantinePostsAreAuditedAndStoreNothing) {
    struct Case {
        const char* name;
        std::string taskID;
        bool active;
        bool policy;
        std::string file;
        StatusCode status;
        std::string error;
        std::string logPrefix;
    };
    // Three cases share this ID. That works because a refused post stores nothing, so the ID is
    // still free for the next one.
    const std::string id = Common::NewUuidAsStringLower();
    const std::string file = NewFile("sample");
    const std::string missing = dir_ / "files/missing";
    // Each case has a single reason to be refused. The first log prefix carries no task ID, since
    // the one given was not valid.
    const std::vector<Case> cases = {
        {"task ID not a UUID", "not-a-uuid", true, true, file, StatusCode::ErrorInternal,
         "Invalid task ID: not-a-uuid", "2 Can't post task to perform quarantine: "},
        {"quarantine disabled", id, false, true, file, StatusCode::ErrorNotAllowed,
         "Not allowed: quarantine is not enabled in global config",
         "2 Can't post task(" + id + ") to perform quarantine: "},
        {"no policy", id, true, false, file, StatusCode::ErrorNotAllowed, "Not allowed: policy not applied",
         "2 Can't post task(" + id + ") to perform quarantine: "},
        {"refused by the factory", id, true, true, missing, StatusCode::ErrorNotFound,
         "Path not found: '" + missing + "'", "2 Can't post task(" + id + ") to perform quarantine: "},
    };
    // Audit rows outlive the restarts, so the expected count runs from 1 to 4 across the cases.
    size_t audited = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is changed before Restart(), so that the new backend starts with it.
        config_.active = c.active;
        Restart();
        if (c.policy) {
            ApplyPolicy(3600);
        } else {
            // A policy is reloaded at the next start, so the one applied for the previous case
            // would still be in force here without the revocation.
            Backend().RevokePolicy();
        }
        log_.Clear();

        const StatusResult result =
            Backend().PostTaskToPerformQuarantine(c.taskID, QuarantineRequest(c.file));

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error.ToCompactString(), c.error);
        EXPECT_TRUE(log_.Has(c.logPrefix + c.error)) << testing::PrintToString(log_.Lines());
        EXPECT_EQ(Count("audit"), std::to_string(++audited));
        // The status is stored as a number and its name opens the message. ErrorInternal is 3, so
        // the row of the first case begins with "QUARANTINE|3|".
        EXPECT_EQ(LastAudit(), "QUARANTINE|" + std::to_string(static_cast<int>(c.status)) + "|" +
                                   ConvertStatusCodeToText(c.status) + ": " + c.error);
        // The audit keeps the request as the caller gave it.
        EXPECT_NE(LastAuditRequest().find("\"task_id\":\"" + c.taskID + "\""), std::string::npos)
            << LastAuditRequest();
        EXPECT_NE(LastAuditRequest().find("\"file\":\"" + c.file + "\""), std::string::npos)
            << LastAuditRequest();
        EXPECT_EQ(Count("requests"), "0");
        EXPECT_EQ(Count("activities"), "0");
        EXPECT_EQ(Count("progress"), "0");
    }
}

// jsoncpp throws its own exception past 1,000 levels: the post must still fail and be audited.
TEST_F(DataBusPostingTest, EntitlementsNestedTooDeepAreRefusedAndAudited) {
    Start();
    ApplyPolicy(3600);
    const std::string id = Common::NewUuidAsStringLower();
    PerformRequest request = QuarantineRequest(NewFile("sample"));
    // The outer object adds a level to the 1,000 arrays, which makes 1,001, one more than jsoncpp
    // takes.
    request.entitlements = "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
    const std::string error = "Bad format of entitlements for quarantine request, invalid json";

    const StatusResult result = Backend().PostTaskToPerformQuarantine(id, request);

    EXPECT_EQ(result.status, StatusCode::ErrorInternal);
    EXPECT_EQ(result.error.ToCompactString(), error);
    // The audit row holds the error in place of the entitlements, which could not be parsed.
    EXPECT_NE(LastAuditRequest().find("\"entitlements\":\"" + error + "\""), std::string::npos)
        << LastAuditRequest();
    EXPECT_EQ(Count("requests"), "0");
}

// Text that the stored JSON could not carry unchanged is refused before anything is stored.
TEST_F(DataBusPostingTest, RequestTextThatCannotBeStoredUnchangedIsRefused) {
    Start();
    ApplyPolicy(3600);
    const std::string file = NewFile("sample");
    struct Case {
        const char* name;
        PerformRequest request;
        StatusCode status;
        std::string error;
    };
    // Each case starts from a request that would be accepted, and then one field is spoiled. The
    // threat name and the path have status codes of their own; the other two fields share
    // ErrorInternal.
    std::vector<Case> cases(4);
    cases[0] = {"threat name", QuarantineRequest(file), StatusCode::ErrorBadThreatName,
                "Can't accept request: threat name is not valid UTF-8 text"};
    // The byte E0 opens a three-byte sequence in UTF-8, but the "n" after it cannot continue one.
    cases[0].request.threat = "Troj\xe0n";
    cases[1] = {"initiator", QuarantineRequest(file), StatusCode::ErrorInternal,
                "Can't accept request: initiator is not valid UTF-8 text"};
    // The byte FF does not occur in UTF-8 at all.
    cases[1].request.initiator = "\xff";
    cases[2] = {"entitlements", QuarantineRequest(file), StatusCode::ErrorInternal,
                "Can't accept request: entitlements is not valid UTF-8 text"};
    // C3 needs a second byte, and the closing quote is not one. Apart from that the JSON is well
    // formed, so the refusal comes from the encoding.
    cases[2].request.entitlements = "{\"a\":\"\xc3\"}";
    // The NUL is added as a string of length 1, because a plain literal would end there. The error
    // quotes the path only up to that byte.
    cases[3] = {"path with a NUL byte", QuarantineRequest(file + std::string(1, '\0') + "x"),
                StatusCode::ErrorBadPath, "Can't accept request: file path holds a NUL byte: '" + file + "'"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusResult result =
            Backend().PostTaskToPerformQuarantine(Common::NewUuidAsStringLower(), c.request);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error.ToCompactString(), c.error);
        EXPECT_EQ(Count("requests"), "0");
        EXPECT_EQ(Count("activities"), "0");
    }
    EXPECT_EQ(Count("audit"), "4");
}

TEST_F(DataBusPostingTest, APathLongerThanTheSystemTakesIsABadPath) {
    Start();
    ApplyPolicy(3600);
    // 5,000 characters exceed both limits of Linux, 4,096 bytes for a path and 255 for a single
    // name.
    const std::string path = dir_ / ("files/" + std::string(5000, 'a'));
    const StatusResult result =
        Backend().PostTaskToPerformQuarantine(Common::NewUuidAsStringLower(), QuarantineRequest(path));
    EXPECT_EQ(result.status, StatusCode::ErrorBadPath);
    // rfind() with position 0 tests for a prefix, so whatever follows the path in the message is
    // left open.
    EXPECT_EQ(result.error.ToCompactString().rfind("Path is too long: '" + path + "'", 0), 0u);
}

// A name that is not UTF-8 beside its look-alike (the same name with U+FFFD where the bad byte
// is, which is what JSON would have made of it): the very file that was named is quarantined.
TEST_F(DataBusPostingTest, ANameThatIsNotUtf8QuarantinesThatFileAndNotItsLookAlike) {
    Start();
    ApplyPolicy(3600);
    // E9 is "é" in Latin-1 and incomplete as UTF-8; EF BF BD below is the valid encoding of
    // U+FFFD.
    const std::string named = dir_ / "files/caf\xe9.txt";
    const std::string lookAlike = dir_ / "files/caf\xef\xbf\xbd.txt";
    WriteFile(named, "the named file");
    WriteFile(lookAlike, "the look-alike");

    const std::string archive = Quarantine(named);

    EXPECT_FALSE(Exists(named));
    EXPECT_EQ(TestSupport::ReadFile(lookAlike), "the look-alike");
    const Core::ArchiveInfo meta = Core::ReadArchiveInfo(config_.dataPath + "/" + archive + ".zip");
    // The stray byte is kept as %E9, which is plain ASCII. The attribute checked below marks the
    // name as escaped, and OriginalPath() gives back the exact bytes.
    EXPECT_EQ(meta.file, "caf%E9.txt");
    EXPECT_EQ(Core::OriginalPath(meta), named);
    EXPECT_EQ(Database().Value("SELECT file, attributes FROM archives"),
              "caf%E9.txt|" + std::to_string(Core::ARCHIVE_ATTRIBUTE_ESCAPED_NAME));
}

// Its own archives (nested, they would leave their rows without a file), its database and its
// setup file (with the archive password) are never the quarantine's to take.
TEST_F(DataBusPostingTest, TheQuarantinesOwnFilesAreRefused) {
    // Set before Start(), so that the backend knows which file is its setup file.
    config_.setupFilePath = dir_ / "quarantine.yaml";
    WriteFile(config_.setupFilePath, "locations: {}\n");
    Start();
    ApplyPolicy(3600);
    const std::string archive = Quarantine(NewFile("sample"));
    ::mkdir(config_.uploadsCachePath.c_str(), 0700);
    WriteFile(config_.uploadsCachePath + "/" + archive + ".zip", "upload copy");
    ASSERT_EQ(::symlink(config_.dataPath.c_str(), (dir_ / "files/data-link").c_str()), 0);
    // A hard link is a second name for the same file, with no target to resolve, so its path does
    // not show that it leads to the setup file.
    ASSERT_EQ(::link(config_.setupFilePath.c_str(), (dir_ / "files/setup-link").c_str()), 0);
    // Besides the direct paths there are three detours: a symlink to the data directory, a hard
    // link, and a path through "..".
    const std::string cases[] = {
        config_.dataPath + "/" + archive + ".zip",
        dir_ / ("files/data-link/" + archive + ".zip"),
        config_.storagePath,
        config_.uploadsCachePath + "/" + archive + ".zip",
        config_.setupFilePath,
        dir_ / "files/setup-link",
        dir_ / "files/../data/" + archive + ".zip",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        const StatusResult result =
            Backend().PostTaskToPerformQuarantine(Common::NewUuidAsStringLower(), QuarantineRequest(path));
        EXPECT_EQ(result.status, StatusCode::ErrorNotAllowed);
        // The error quotes the path as the caller wrote it, not the place it leads to.
        EXPECT_EQ(result.error.ToCompactString(),
                  "Not allowed: '" + path + "' is one of the quarantine's own files");
    }
    // The one request is that of the sample quarantined above; none of the refused posts added
    // another.
    EXPECT_EQ(Count("requests"), "1");
    EXPECT_TRUE(Exists(config_.dataPath + "/" + archive + ".zip"));
}

TEST_F(DataBusPostingTest, APostStoresRequestActivityAndEmptyProgressTogether) {
    Start();
    ApplyPolicy(3600, 600, "standard");
    const std::string id = Common::NewUuidAsStringLower();
    const std::string file = NewFile("sample");

    const StatusResult result = Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(file));

    ASSERT_EQ(result.status, StatusCode::Success) << result.error.ToCompactString();
    const std::string archiveID =
        Database().Value("SELECT archive_id FROM requests WHERE activity_id=" + Quoted(id));
    // The archive ID is already chosen when the task is posted, and the activity row below must
    // carry the same one.
    EXPECT_TRUE(Common::IsUuid(archiveID)) << archiveID;
    EXPECT_EQ(Database().Value("SELECT accepted,request_typeid FROM requests"), "0|QUARANTINE");
    const std::string request = Database().Value("SELECT request FROM requests");
    // The name and retention of the policy in force are written into the request at the time of
    // the post.
    EXPECT_NE(request.find("\"policy\":\"standard\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"retention\":3600"), std::string::npos) << request;
    EXPECT_EQ(Database().Value("SELECT run_type,name,state,archive_id,status,status_message "
                               "FROM activities"),
              "1|QUARANTINE|1|" + archiveID + "|NULL|NULL");
    // The progress row exists from the start with both values NULL; a missing row would not read
    // like this.
    EXPECT_EQ(Progress(id), "NULL|NULL");
    EXPECT_EQ(Count("audit"), "0");
    EXPECT_TRUE(log_.Has("0 Successfully posted task(" + id + ") to perform quarantine: " + request));
}

TEST_F(DataBusPostingTest, ASecondPostWithTheSameIDFailsAndLeavesTheFirstAlone) {
    Start();
    ApplyPolicy(3600);
    const std::string id = Common::NewUuidAsStringLower();
    const std::string file = NewFile("sample");
    ASSERT_EQ(Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(file)).status, StatusCode::Success);
    // Kept to show that the second post replaces neither the archive ID nor the request text.
    const std::string first = Database().Value("SELECT archive_id,request FROM requests");

    // Posting does not move the file, so it is still there and the repeated ID is the only reason
    // to fail.
    const StatusResult second = Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(file));

    EXPECT_EQ(second.status, StatusCode::ErrorInternal);
    // The refusal comes from the unique column in the database, so the post fails while it is
    // being stored. The counts below show that nothing of it remains.
    EXPECT_NE(second.error.ToCompactString().find("UNIQUE constraint failed: requests.activity_id"),
              std::string::npos)
        << second.error.ToCompactString();
    EXPECT_EQ(Database().Value("SELECT archive_id,request FROM requests"), first);
    EXPECT_EQ(Count("requests"), "1");
    EXPECT_EQ(Count("activities"), "1");
    EXPECT_EQ(Count("progress"), "1");
    EXPECT_EQ(Activity(id), "1|NULL|NULL");
    EXPECT_EQ(Database().Value("SELECT request_typeid,status FROM audit"), "QUARANTINE|3");
}

TEST_F(DataBusPostingTest, RefusedDeletePostsAreAudited) {
    const std::string id = Common::NewUuidAsStringLower();
    // A well-formed UUID, so that it passes the format check and fails only because no archive has
    // it.
    const std::string unknown = Common::NewUuidAsStringLower();
    struct Case {
        const char* name;
        bool active;
        std::string archiveID;
        StatusCode status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"archive ID not a UUID", true, "archive", StatusCode::ErrorInternal, "Invalid archive ID: archive"},
        {"quarantine disabled", false, unknown, StatusCode::ErrorNotAllowed,
         "Not allowed: quarantine is not enabled in global config"},
        {"unknown archive", true, unknown, StatusCode::ErrorArchiveUnknown,
         "Got unknown archive ID: '" + unknown + "'"},
    };
    // No policy is applied in this test. The last case still gets as far as the archive lookup, so
    // a delete post, unlike a quarantine post, does not depend on one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.active = c.active;
        Restart();
        DeleteRequest request;
        request.archiveID = c.archiveID;

        const StatusResult result = Backend().PostTaskToDeleteFromQuarantine(id, request);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error.ToCompactString(), c.error);
        EXPECT_EQ(LastAudit(), "DELETE|" + std::to_string(static_cast<int>(c.status)) + "|" +
                                   ConvertStatusCodeToText(c.status) + ": " + c.error);
        EXPECT_NE(LastAuditRequest().find("\"archive_id\":\"" + c.archiveID + "\""), std::string::npos);
        EXPECT_EQ(Count("requests"), "0");
        EXPECT_EQ(Count("activities"), "0");
    }
}

}  // namespace
}  // namespace Quarantine::Testing
