/*
 * Calls the quarantine tables with records, texts, callbacks or self pointers missing, and checks
 * how each call is refused. Most tests list their cases as a lambda plus the expected message and
 * hand them to one checker, which runs the call and examines the issue it gave out. Calls without
 * an issue parameter are judged by their result or by the log. Several tests then confirm that the
 * refused calls had no effect: no archive, no reference on a handler, no change of the applied
 * policy. The last fixture repeats a notification with the quarantine inactive, where the event is
 * examined instead of ignored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quarantine_tables_support.h"

namespace {

using HostTest::IssueText;
using HostTest::TakeIssue;

// Stands for calls that return nothing; it has to differ from 0, the result that the posting and
// launching calls must give even when they refuse.
constexpr int32_t NO_RESULT = -1;
constexpr char REQUEST_ID[] = "00000000-0000-4000-8000-000000000001";

// Passed where the refusal must come before anything is reported; a call fails the test without
// ending it.
void NeverEntry(const _QuarantineEntry*, void*) { ADD_FAILURE() << "entry callback called"; }
void NeverActivity(const _QuarantineActivity*, void*) { ADD_FAILURE() << "activity callback called"; }

// Records from another component that lack what the operation needs: each is refused with
// an ErrorInternal issue naming what is missing, and nothing crashes or throws.
class BadRecordsTest : public HostTest::TablesTest {
protected:
    struct Case {
        const char* name;
        // The operation's result (NO_RESULT for one without) and its out issue.
        std::function<int32_t(_QuarantineIssue**)> call;
        std::string message;
    };

    // Starts every case with a null issue, so an issue found afterwards comes from this call. The
    // status, its name and the exact message are compared. A case without an issue ends the whole
    // check, because the fatal assertion returns from this method and the remaining cases don't
    // run.
    void Check(const std::vector<Case>& cases) {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            _QuarantineIssue* issue = nullptr;
            const int32_t result = test.call(&issue);
            if (result != NO_RESULT) {
                EXPECT_EQ(result, 0);
            }
            std::optional<IssueText> text = TakeIssue(issue);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->status, QUARANTINE_STATUS_ERROR_INTERNAL);
            EXPECT_EQ(text->name, "ErrorInternal");
            EXPECT_EQ(text->message, test.message);
        }
    }
};

TEST_F(BadRecordsTest, PostingRefusesMissingRecordsAndTexts) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string path = NewFile("sample");
    // Builds the call for one request and identifier. The pointers are captured, not the records,
    // so the requests below must live until Check has returned.
    const auto perform = [this](const _PerformQuarantineRequest* request, const char* id) {
        return [this, request, id](_QuarantineIssue** issue) {
            return Q().post_task_to_perform_quarantine(&Q(), request, id, issue);
        };
    };
    // Each request starts complete and loses one thing, so the message can be traced to that
    // field.
    _PerformQuarantineRequest noPath = QuarantineRequest(path);
    noPath.file_path = nullptr;
    _PerformQuarantineRequest noThreat = QuarantineRequest(path);
    noThreat.threat_name = nullptr;
    _PerformQuarantineRequest noFileID = QuarantineRequest(path);
    // A size is claimed while the data stays absent; the message repeats the 8.
    noFileID.file_id_size = 8;
    // Complete, so that in its case the missing request identifier is the only fault.
    const _PerformQuarantineRequest good = QuarantineRequest(path);
    const _RestoreFromQuarantineRequest restoreNoArchive{nullptr, "/tmp", 0};
    const _DeleteFromQuarantineRequest deleteNoArchive{nullptr};
    Check({
        {"no quarantine request", perform(nullptr, REQUEST_ID), "No quarantine request"},
        {"no file path", perform(&noPath, REQUEST_ID), "No file path in the quarantine request"},
        {"no threat name", perform(&noThreat, REQUEST_ID), "No threat name in the quarantine request"},
        {"file identifier size without data", perform(&noFileID, REQUEST_ID),
         "No file identifier data for a file identifier of 8 bytes in the quarantine request"},
        {"no request identifier", perform(&good, nullptr), "No request identifier"},
        {"no restore request",
         [this](_QuarantineIssue** issue) {
             return Q().post_task_to_restore_from_quarantine(&Q(), nullptr, REQUEST_ID, issue);
         },
         "No restore request"},
        {"restore without archive",
         [&](_QuarantineIssue** issue) {
             return Q().post_task_to_restore_from_quarantine(&Q(), &restoreNoArchive, REQUEST_ID, issue);
         },
         "No archive identifier in the restore request"},
        {"no delete request",
         [this](_QuarantineIssue** issue) {
             return Q().post_task_to_delete_from_quarantine(&Q(), nullptr, REQUEST_ID, issue);
         },
         "No delete request"},
        {"delete without archive",
         [&](_QuarantineIssue** issue) {
             return Q().post_task_to_delete_from_quarantine(&Q(), &deleteNoArchive, REQUEST_ID, issue);
         },
         "No archive identifier in the delete request"},
        {"abort without identifier",
         [this](_QuarantineIssue** issue) {
             Q().abort_posted_task(&Q(), nullptr, "reason", issue);
             // The function returns nothing, so the lambda supplies the marker that makes Check
             // skip the result.
             return NO_RESULT;
         },
         "No request identifier"},
    });
    // Nothing was posted by any of them.
    EXPECT_TRUE(ListedArchives(nullptr).empty());
    // The source file is untouched as well, which a quarantine task would have changed.
    EXPECT_TRUE(TestSupport::Exists(path));
}

TEST_F(BadRecordsTest, LaunchingWithoutIdentifierHandsOutNoTask) {
    HostTest::RecordingHandler handler;
    // The slot is a pointer to a member of the interface record, and that member is itself a
    // function pointer. One lambda can so cover three launch functions whose handler records
    // differ in type.
    const auto launch = [&](auto slot, auto* record) {
        return [this, slot, record](_QuarantineIssue** issue) {
            // Any non-null value will do, since it is not dereferenced: finding null afterwards
            // proves that the call wrote to the out parameter, even though it refused.
            _QuarantineTask* task = reinterpret_cast<_QuarantineTask*>(issue);  // must be overwritten
            const int32_t result = (Q().*slot)(&Q(), nullptr, record, &task, issue);
            EXPECT_EQ(task, nullptr);
            return result;
        };
    };
    Check({
        {"perform", launch(&_QuarantineInterface::launch_task_to_perform_quarantine, handler.Perform()),
         "No request identifier"},
        {"restore", launch(&_QuarantineInterface::launch_task_to_restore_from_quarantine, handler.Restore()),
         "No request identifier"},
        {"delete", launch(&_QuarantineInterface::launch_task_to_delete_from_quarantine, handler.Delete()),
         "No request identifier"},
    });
    // A refused launch must not take a reference on the handler, as there is no task that would
    // give it back.
    EXPECT_EQ(handler.ReferencesTaken(), 0);
}

TEST_F(BadRecordsTest, QueriesRefuseMissingCallbacksAndBadActivityQueries) {
    // The second entry is the missing one, and the message counts from 0, hence identifier 1. The
    // array also serves the case with 100001 identifiers: it has two elements, so that count must
    // be refused before the array is walked.
    const char* withNull[] = {"00000000-0000-4000-8000-000000000001", nullptr};
    const auto activities = [this](_QuarantineActivityQueryParameters query) {
        // The query is captured by value, because the parameter is gone by the time Check runs the
        // call. The array it points to is not copied and has to outlive the check.
        return [this, query](_QuarantineIssue** issue) {
            Q().report_activities(&Q(), &query, &NeverActivity, nullptr, issue);
            return NO_RESULT;
        };
    };
    Check({
        {"list without callback",
         [this](_QuarantineIssue** issue) {
             // The second argument is null too, but the message is about the callback: a list
             // without a query is allowed, as ListedArchives(nullptr) shows above.
             Q().list_archives(&Q(), nullptr, nullptr, nullptr, issue);
             return NO_RESULT;
         },
         "No callback"},
        {"archive info without identifier",
         [this](_QuarantineIssue** issue) {
             Q().report_archive_info(&Q(), nullptr, &NeverEntry, nullptr, issue);
             return NO_RESULT;
         },
         "No archive identifier"},
        {"archive info without callback",
         [this](_QuarantineIssue** issue) {
             Q().report_archive_info(&Q(), REQUEST_ID, nullptr, nullptr, issue);
             return NO_RESULT;
         },
         "No callback"},
        {"negative count", activities({nullptr, -1, 0}),
         "Activity identifier count out of range in the activity query: -1"},
        {"absurd count", activities({withNull, QUARANTINE_MAX_ACTIVITY_QUERY_IDS + 1, 0}),
         "Activity identifier count out of range in the activity query: 100001"},
        {"count without array", activities({nullptr, 2, 0}), "No activity identifiers in the activity query"},
        {"null identifier", activities({withNull, 2, 0}), "No activity identifier 1 in the activity query"},
        {"activities without callback",
         [this](_QuarantineIssue** issue) {
             // Query and callback are both null here, and the missing callback is what gets
             // reported.
             Q().report_activities(&Q(), nullptr, nullptr, nullptr, issue);
             return NO_RESULT;
         },
         "No callback"},
        {"statistics without callback",
         [this](_QuarantineIssue** issue) {
             Q().get_statistics(&Q(), nullptr, nullptr, issue);
             return NO_RESULT;
         },
         "No callback"},
    });
}

TEST_F(BadRecordsTest, SettingsRefuseMissingRecordsAndKeepWhatWasApplied) {
    ASSERT_FALSE(ApplyPolicy(86400));
    // Has valid-looking numbers but no name. Had it replaced the applied policy in part, the
    // quarantine at the end of the test would be the place to notice.
    const _QuarantinePolicy unnamed{nullptr, 60, 60};
    Check({
        {"policy without name",
         [&](_QuarantineIssue** issue) {
             Lower().apply_policy(&Lower(), &unnamed, issue);
             return NO_RESULT;
         },
         "No policy name"},
        {"no upload configuration",
         [this](_QuarantineIssue** issue) {
             Lower().update_upload_constraints(&Lower(), nullptr, issue);
             return NO_RESULT;
         },
         "No upload configuration"},
    });
    // The policy applied before is still in force.
    EXPECT_EQ(Quarantined("sample").size(), 36u);
}

TEST_F(BadRecordsTest, ACallThroughANullRecordIsRefused) {
    // The functions are taken from a valid record and then called with a null one as their first
    // argument, as a caller in C could do.
    _QuarantineInterface& table = Q();
    const _DeleteFromQuarantineRequest request{REQUEST_ID};
    Check({
        {"post",
         [&](_QuarantineIssue** issue) {
             return table.post_task_to_delete_from_quarantine(nullptr, &request, REQUEST_ID, issue);
         },
         "No quarantine interface record"},
        {"list",
         [&](_QuarantineIssue** issue) {
             table.list_archives(nullptr, nullptr, &NeverEntry, nullptr, issue);
             return NO_RESULT;
         },
         "No quarantine interface record"},
        {"policy",
         [this](_QuarantineIssue** issue) {
             // The policy is null as well, yet the message names the interface record, so that one
             // is checked first.
             Lower().apply_policy(nullptr, nullptr, issue);
             return NO_RESULT;
         },
         "No quarantine interface record"},
    });
    // These two have no issue parameter, so the refusal shows in the return value: -1 in place of
    // an answer, and the status itself for the maintenance launch.
    EXPECT_EQ(Cleanset().is_file_restored_from_quarantine(nullptr, nullptr), -1);
    EXPECT_EQ(table.launch_maintenance(nullptr), QUARANTINE_STATUS_ERROR_INTERNAL);
}

// The functions called here neither return a result nor fill an issue, which leaves the log as the
// place where a refusal can be seen.
TEST_F(BadRecordsTest, NotificationsWithoutRecordsAreLoggedOrIgnored) {
    Q().notify_about_detection_without_quarantine(&Q(), nullptr);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't launch notification about detection: No quarantine request"));
    _PerformQuarantineRequest noPath = QuarantineRequest("ignored");
    noPath.file_path = nullptr;
    noPath.upload = 1;
    Q().notify_about_detection_without_quarantine(&Q(), &noPath);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR,
                       "Can't launch notification about detection: No file path in the quarantine request"));
    // While active the event is ignored, so nothing is read from it.
    Lower().on_file_restored_from_quarantine_externally(&Lower(), nullptr);

    // A value other than 0, so that the 0 found afterwards must have been written by the refused
    // registration.
    uint32_t id = 99;
    Q().register_listener(&Q(), nullptr, &id);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't register listener: No listener"));
    // With no place for the identifier either, the call must simply return; reaching the end of
    // the test is the check.
    Q().register_listener(&Q(), nullptr, nullptr);
}

class InactiveBadRecordsTest : public BadRecordsTest {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp and the test body; a change
    // made in the body would come after SetUp.
    InactiveBadRecordsTest() { active_ = false; }
};

TEST_F(InactiveBadRecordsTest, ARestorationEventWithoutPathIsLogged) {
    // Two faults in turn: no event at all, then an event whose path is null. The message checked
    // below belongs to the second, while the first call only has to return.
    Lower().on_file_restored_from_quarantine_externally(&Lower(), nullptr);
    const _QuarantineFileRestorationEvent noPath{nullptr, QUARANTINE_FILE_RESTORED, 60};
    Lower().on_file_restored_from_quarantine_externally(&Lower(), &noPath);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't cache the fact that a file is restored from quarantine: "
                                        "No file path in the restoration event"));
}

}  // namespace
