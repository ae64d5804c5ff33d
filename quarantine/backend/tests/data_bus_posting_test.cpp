#include <string>
#include <vector>

#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

class DataBusPostingTest : public DataBusTest {
protected:
    // The last audit row: "request_typeid|status|status_message".
    std::string LastAudit() {
        return Database().Value(
            "SELECT request_typeid,status,status_message FROM "
            "audit ORDER BY id DESC LIMIT 1");
    }
    std::string LastAuditRequest() {
        return Database().Value("SELECT request FROM audit ORDER BY id DESC LIMIT 1");
    }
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
    const std::string id = Common::NewUuidAsStringLower();
    const std::string file = NewFile("sample");
    const std::string missing = dir_ / "files/missing";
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
    size_t audited = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.active = c.active;
        Restart();
        if (c.policy) {
            ApplyPolicy(3600);
        } else {
            Backend().RevokePolicy();
        }
        log_.Clear();

        const StatusResult result =
            Backend().PostTaskToPerformQuarantine(c.taskID, QuarantineRequest(c.file));

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error.ToCompactString(), c.error);
        EXPECT_TRUE(log_.Has(c.logPrefix + c.error)) << testing::PrintToString(log_.Lines());
        EXPECT_EQ(Count("audit"), std::to_string(++audited));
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
    request.entitlements = "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
    const std::string error = "Bad format of entitlements for quarantine request, invalid json";

    const StatusResult result = Backend().PostTaskToPerformQuarantine(id, request);

    EXPECT_EQ(result.status, StatusCode::ErrorInternal);
    EXPECT_EQ(result.error.ToCompactString(), error);
    EXPECT_NE(LastAuditRequest().find("\"entitlements\":\"" + error + "\""), std::string::npos)
        << LastAuditRequest();
    EXPECT_EQ(Count("requests"), "0");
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
    EXPECT_TRUE(Common::IsUuid(archiveID)) << archiveID;
    EXPECT_EQ(Database().Value("SELECT accepted,request_typeid FROM requests"), "0|QUARANTINE");
    const std::string request = Database().Value("SELECT request FROM requests");
    EXPECT_NE(request.find("\"policy\":\"standard\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"retention\":3600"), std::string::npos) << request;
    EXPECT_EQ(Database().Value("SELECT run_type,name,state,archive_id,status,status_message "
                               "FROM activities"),
              "1|QUARANTINE|1|" + archiveID + "|NULL|NULL");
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
    const std::string first = Database().Value("SELECT archive_id,request FROM requests");

    const StatusResult second = Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(file));

    EXPECT_EQ(second.status, StatusCode::ErrorInternal);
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
