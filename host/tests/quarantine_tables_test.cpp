/*
 * Drives the quarantine add-on through its C function tables and checks what comes back through
 * return values, callbacks, issues, log lines and the database. Work on a file takes two calls: a
 * request is posted under a fresh identifier, then launched by that identifier, and an abort fits
 * in between. Launched work finishes in its own time, so tests wait on a recording handler or poll
 * the activity before they look at results. Posting a quarantine needs an applied policy, which is
 * why most tests begin with ApplyPolicy(). Derived fixtures set flags in their constructors to run
 * the same helpers against an inactive or uninitialized add-on.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "abi/dmcore.h"
#include "host/dmcore.h"
#include "testsupport/child_process.h"

#include "quarantine_tables_support.h"

namespace {

using HostTest::IssueText;
using HostTest::RecordingHandler;
using HostTest::TakeIssue;
using HostTest::UpperHexMd5;

// One value of the add-on's database, read beside it.
std::string DatabaseValue(const std::string& databasePath, const std::string& sql) {
    // Stays empty when the database cannot be opened, the query fails or no row matches, so a
    // caller that polls can treat all of these as "not there yet". An SQL NULL is returned as the
    // text "NULL" to keep it apart from them.
    std::string value;
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(databasePath.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            database, sql.c_str(),
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "NULL";
                // Zero tells SQLite to go on with the next row. With several rows the value is
                // overwritten each time, and the first column of the last row remains.
                return 0;
            },
            &value, nullptr);
    }
    // Also needed after a failed open, because SQLite usually gives out a handle even then.
    // Closing a null handle does nothing.
    sqlite3_close(database);
    return value;
}

// A copy of one reported activity that can be used after the callback has returned. The optional
// fields keep a null pointer apart from an empty text or a status of 0, which matters for
// activities that have no outcome yet.
struct ActivitySeen {
    std::string id;
    std::string name;
    // Stays -1 in the blank row that Activity() returns when nothing was reported.
    int32_t state = -1;
    std::optional<std::string> archiveID;
    std::optional<int32_t> status;
    std::optional<std::string> statusName;
    std::optional<std::string> statusMessage;
    bool hasProgress = false;
};

// Adds readers for activities, statistics and stored requests to the shared fixture. Callbacks in
// these helpers are lambdas without captures, because only those convert to the plain function
// pointers of the tables; results travel through the context pointer.
class QuarantineTablesTest : public HostTest::TablesTest {
protected:
    // Null parameters ask for every activity. The rows are complete when report_activities
    // returns, so no waiting is needed, and an issue from the call fails the test without ending
    // it.
    std::vector<ActivitySeen> Activities(const _QuarantineActivityQueryParameters* parameters) {
        std::vector<ActivitySeen> seen;
        _QuarantineIssue* issue = nullptr;
        Q().report_activities(
            &Q(), parameters,
            [](const _QuarantineActivity* activity, void* context) {
                ActivitySeen row;
                row.id = activity->activity_id;
                row.name = activity->name;
                row.state = activity->state;
                // The strings are null when the activity has no such value, and building a
                // std::string from null is undefined, so each one is tested before it is copied.
                if (activity->archive_id) {
                    row.archiveID = activity->archive_id;
                }
                if (activity->status) {
                    row.status = *activity->status;
                }
                if (activity->status_name) {
                    row.statusName = activity->status_name;
                }
                if (activity->status_message) {
                    row.statusMessage = activity->status_message;
                }
                row.hasProgress = activity->progress != nullptr;
                static_cast<std::vector<ActivitySeen>*>(context)->push_back(row);
            },
            &seen, &issue);
        EXPECT_FALSE(TakeIssue(issue));
        return seen;
    }

    // Looks up exactly one activity by its identifier; the 0 in the query sets no state filter.
    // When nothing is found the blank row is returned, so the caller's comparisons fail instead of
    // reading from an empty vector.
    ActivitySeen Activity(const std::string& id) {
        const char* ids[] = {id.c_str()};
        const _QuarantineActivityQueryParameters query{ids, 1, 0};
        std::vector<ActivitySeen> seen = Activities(&query);
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? ActivitySeen{} : seen.front();
    }

    uint32_t Statistics() {
        // A start value that no test expects. If the callback were not called, a test that expects
        // 0 archives would fail and not pass by accident.
        uint32_t archives = 12345;
        _QuarantineIssue* issue = nullptr;
        Q().get_statistics(
            &Q(),
            [](const _QuarantineStatistics* statistics, void* context) {
                *static_cast<uint32_t*>(context) = statistics->archives;
            },
            &archives, &issue);
        EXPECT_FALSE(TakeIssue(issue));
        return archives;
    }

    // Reads the request as the add-on wrote it at posting, so the conversion of the C record can
    // be checked without launching the task. The result is empty when no request has that
    // identifier.
    std::string StoredRequest(const std::string& id) {
        return DatabaseValue(root_ / "var/db/quarantine.db",
                             "SELECT request FROM requests WHERE activity_id='" + id + "';");
    }

    // Posts a request with the slot, expecting a refusal; its issue.
    template <typename Post>
    IssueText Refused(Post post) {
        // Starts as null, so an issue found afterwards must have been set by the call. If none was
        // set, the empty text returned below makes the caller's comparisons fail without a crash.
        _QuarantineIssue* issue = nullptr;
        EXPECT_EQ(post(&issue), 0);
        std::optional<IssueText> text = TakeIssue(issue);
        EXPECT_TRUE(text.has_value());
        return text.value_or(IssueText{});
    }
};

TEST_F(QuarantineTablesTest, TheTablesOfferEveryOperation) {
    // Numbers and names are written out here and not taken from the ABI constants. If a constant
    // and the add-on change together, this test still fails and shows that hosts built against the
    // old layout are affected.
    EXPECT_EQ(Q().header.operation_count, 15u);
    EXPECT_EQ(Lower().header.operation_count, 3u);
    EXPECT_EQ(Cleanset().header.operation_count, 1u);
    EXPECT_EQ(SampleUpload().header.operation_count, 2u);
    EXPECT_STREQ(Q().header.identifier, "quarantine/interface");
    EXPECT_STREQ(Lower().header.identifier, "quarantine/lower-interface");
    EXPECT_STREQ(Cleanset().header.identifier, "quarantine/cleanset");
    EXPECT_STREQ(SampleUpload().header.identifier, "quarantine/sample-upload");
}

TEST_F(QuarantineTablesTest, AQuarantinedFileIsListedReportedAndCounted) {
    // A false result means that the policy was applied. The 86400 given here comes back below as
    // the entry's retention.
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string path = NewFile("sample.exe", "malicious bytes");
    RecordingHandler handler;
    const RecordingHandler::Completion completion = QuarantineFile(path, handler);
    EXPECT_EQ(completion.status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_FALSE(completion.issue);
    ASSERT_TRUE(completion.archiveID);
    const std::string archive = *completion.archiveID;
    EXPECT_FALSE(TestSupport::Exists(path));
    EXPECT_TRUE(TestSupport::Exists(ArchivePath(archive)));
    // The add-on takes a reference on the handler for the length of the task and must give it
    // back. The handler is a local object of the test, so a reference kept longer would point to a
    // dead object.
    EXPECT_TRUE(handler.WaitReleased());
    EXPECT_EQ(handler.ReferencesTaken(), 1);
    const std::vector<std::pair<uint64_t, uint64_t>> progress = handler.ProgressSeen();
    ASSERT_FALSE(progress.empty());
    // Only the last report is fixed: its two numbers must be equal. How many reports come before
    // it is left open.
    EXPECT_EQ(progress.back().first, progress.back().second);

    EXPECT_EQ(ListedArchives(nullptr), std::vector<std::string>{archive});
    std::vector<std::string> fields;
    _QuarantineIssue* issue = nullptr;
    Q().report_archive_info(
        &Q(), archive.c_str(),
        [](const _QuarantineEntry* entry, void* context) {
            auto& out = *static_cast<std::vector<std::string>*>(context);
            // The texts are copied while the entry is at hand. The timestamp differs from run to
            // run, so it is reduced to whether it is above zero, which std::to_string turns into
            // "1". The order of the fields must match the expected list below.
            out = {entry->location, entry->file,      entry->threat,     entry->initiator,
                   entry->policy,   entry->archive_id, entry->md5,       std::to_string(entry->timestamp > 0),
                   std::to_string(entry->retention), std::to_string(entry->cleanset)};
        },
        &fields, &issue);
    EXPECT_FALSE(TakeIssue(issue));
    EXPECT_EQ(fields, (std::vector<std::string>{files_, "sample.exe", "EICAR", "scanner", "standard", archive,
                                                "01C3F37ED2A5E5FC2D294F72E47FAEC0", "1", "86400", "600"}))
        << "the MD5 is that of \"malicious bytes\"";
    EXPECT_EQ(Statistics(), 1u);

    // Asking about an unknown archive is not an error: there is no issue and the callback is not
    // called. Deleting or restoring an unknown archive is refused with an issue instead.
    bool called = false;
    Q().report_archive_info(
        &Q(), "00000000-0000-4000-8000-00000000ffff",
        [](const _QuarantineEntry*, void* context) { *static_cast<bool*>(context) = true; }, &called, &issue);
    EXPECT_FALSE(TakeIssue(issue));
    EXPECT_FALSE(called);

    // The identifier from the completion leads to the stored activity, whose outcome must agree
    // with what the handler was told.
    const ActivitySeen activity = Activity(completion.activityID);
    EXPECT_EQ(activity.name, "QUARANTINE");
    EXPECT_EQ(activity.state, QUARANTINE_ACTIVITY_COMPLETED);
    EXPECT_EQ(activity.archiveID, archive);
    EXPECT_EQ(activity.status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_EQ(activity.statusName, "Success");
    EXPECT_TRUE(activity.hasProgress);
}

// What a listing needs to print a page: the entries, not the archive files.
TEST_F(QuarantineTablesTest, EntriesCarryTheSizeAndAttributesOfTheQuarantinedFile) {
    ASSERT_FALSE(ApplyPolicy(86400));
    // The attributes are compared as a whole, so the text file must have none and the copied
    // system program must have the native executable bit and no other.
    struct Case {
        const char* name;
        std::string content;
        uint64_t attributes;
    } cases[] = {
        {"notes.txt", std::string(70001, 'n'), 0},
        {"tool", TestSupport::ReadFile("/bin/true"), QUARANTINE_ATTRIBUTE_NATIVE_EXECUTABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = NewFile(c.name, c.content);
        RecordingHandler handler;
        const RecordingHandler::Completion completion = QuarantineFile(path, handler);
        ASSERT_EQ(completion.status, QUARANTINE_STATUS_SUCCESS);
        const std::string archive = completion.archiveID.value_or("");
        // Without the archive file only the registration can answer.
        ASSERT_EQ(::unlink(ArchivePath(archive).c_str()), 0);

        // Archive, size and attributes of each entry.
        using Seen = std::vector<std::tuple<std::string, uint64_t, uint64_t>>;
        // One callback serves both calls, since a single report and a listing hand over the same
        // kind of entry. Both must give the same size and attributes.
        const auto record = [](const _QuarantineEntry* entry, void* context) {
            static_cast<Seen*>(context)->emplace_back(entry->archive_id, entry->filesize, entry->attributes);
        };
        const Seen expected{{archive, c.content.size(), c.attributes}};
        Seen reported;
        _QuarantineIssue* issue = nullptr;
        Q().report_archive_info(&Q(), archive.c_str(), record, &reported, &issue);
        EXPECT_FALSE(TakeIssue(issue));
        EXPECT_EQ(reported, expected);

        // A page sorted by file name: "notes.txt" before "tool".
        const _QuarantinePaging paging{1, static_cast<uint32_t>(&c - cases), 1, QUARANTINE_ORDER_FILE};
        const _QuarantineQueryParameters parameters{&paging};
        Seen listed;
        Q().list_archives(&Q(), &parameters, record, &listed, &issue);
        EXPECT_FALSE(TakeIssue(issue));
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(QuarantineTablesTest, AProcessRunningTheFileIsKilledAndReportedToTheHandler) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string path = NewFile("sleeper", TestSupport::ReadFile("/bin/sleep"));
    // The copy has to be executable before it can be started as a process of its own.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    // Sleeping for 600 seconds keeps the process alive while the file is being quarantined, so its
    // end can be put down to the add-on.
    TestSupport::ChildProcess child(path, "600");
    RecordingHandler handler;
    const RecordingHandler::Completion completion = QuarantineFile(path, handler);
    EXPECT_EQ(completion.status, QUARANTINE_STATUS_SUCCESS);
    // Wait() gives the signal that ended the child. An exit by itself would not give SIGKILL.
    EXPECT_EQ(child.Wait(), SIGKILL);
    // The whole list is compared: the child must be reported once, with its process id and the
    // path it was started from, and no other process may appear.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {static_cast<uint32_t>(child.Pid()), path}};
    EXPECT_EQ(handler.ProcessesTerminated(), expected);
}

TEST_F(QuarantineTablesTest, ADeletionRemovesTheArchiveAndReportsThroughTheDeleteHandler) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string archive = Quarantined("doomed");
    const std::string id = NewRequestID();
    // The request holds a pointer to the characters of the archive identifier, which is why that
    // string stays in a local variable.
    const _DeleteFromQuarantineRequest request{archive.c_str()};
    _QuarantineIssue* issue = nullptr;
    ASSERT_EQ(Q().post_task_to_delete_from_quarantine(&Q(), &request, id.c_str(), &issue), 1);
    RecordingHandler handler;
    _QuarantineTask* task = nullptr;
    ASSERT_EQ(Q().launch_task_to_delete_from_quarantine(&Q(), id.c_str(), handler.Delete(), &task, &issue), 1);
    EXPECT_EQ(issue, nullptr);
    ASSERT_NE(task, nullptr);
    // This gives up only the caller's hold on the task. The deletion carries on, and the handler
    // still gets its completion.
    task->release(task);
    const std::optional<RecordingHandler::Completion> completion = handler.WaitCompleted();
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_EQ(completion->archiveID, archive);
    // The file, the listing and the counter are checked separately, because an archive could be
    // gone from one and still be present in another.
    EXPECT_FALSE(TestSupport::Exists(ArchivePath(archive)));
    EXPECT_TRUE(ListedArchives(nullptr).empty());
    EXPECT_EQ(Statistics(), 0u);
}

// An archive identifier in any letter case names its archive, in every operation that takes one.
TEST_F(QuarantineTablesTest, ArchiveIdentifiersAreTakenInAnyLetterCase) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string archive = Quarantined("named");
    ASSERT_FALSE(archive.empty());
    std::string upper = archive;
    // The parameter is an unsigned char because std::toupper is undefined for negative values,
    // which a plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // The first 18 characters of a UUID are its first three groups with two dashes (8+1+4+1+4).
    // They are taken in upper case and the rest as reported, so one identifier mixes both
    // spellings.
    const std::string mixed = upper.substr(0, 18) + archive.substr(18);
    for (const std::string& spelling : {upper, mixed}) {
        SCOPED_TRACE(spelling);
        std::vector<std::string> reported;
        _QuarantineIssue* issue = nullptr;
        Q().report_archive_info(
            &Q(), spelling.c_str(),
            [](const _QuarantineEntry* entry, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(entry->archive_id);
            },
            &reported, &issue);
        EXPECT_FALSE(TakeIssue(issue));
        // The entry carries the identifier as it is stored, not in the spelling that was asked
        // for.
        EXPECT_EQ(reported, std::vector<std::string>{archive});

        // Found, and refused only because uploads are off.
        char activityID[QUARANTINE_ACTIVITY_ID_SIZE];
        // The status tells the two outcomes apart: an identifier that was not recognised would be
        // answered as an unknown archive, not as something that is not allowed.
        const IssueText upload = Refused([&](_QuarantineIssue** refusal) {
            return SampleUpload().upload_archive(&SampleUpload(), spelling.c_str(), activityID, refusal);
        });
        EXPECT_EQ(upload.status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED) << upload.message;
    }

    const std::string id = NewRequestID();
    // The deletion comes last because the lookups above need the archive. Its completion must
    // again name the archive in the stored spelling.
    const _DeleteFromQuarantineRequest request{upper.c_str()};
    _QuarantineIssue* issue = nullptr;
    ASSERT_EQ(Q().post_task_to_delete_from_quarantine(&Q(), &request, id.c_str(), &issue), 1);
    RecordingHandler handler;
    // The caller may pass null for the task when it has no use for it, and then has nothing to
    // release.
    ASSERT_EQ(Q().launch_task_to_delete_from_quarantine(&Q(), id.c_str(), handler.Delete(), nullptr, &issue),
              1);
    const std::optional<RecordingHandler::Completion> completion = handler.WaitCompleted();
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_EQ(completion->archiveID, archive);
    EXPECT_FALSE(TestSupport::Exists(ArchivePath(archive)));
}

// The server must be told who sends: an archive quarantined without a client identifier is
// offered only with one given, and refused at once, with no activity, without.
TEST_F(QuarantineTablesTest, AnUploadNeedsAClientIdentifierRecordedOrGiven) {
    ASSERT_FALSE(ApplyPolicy(86400));
    // The leading 1 turns uploads on and the zeros add no further conditions. Without this step
    // the calls below would be refused with the same status, but because uploads are off, so the
    // message is compared as well.
    const _SamplesUploadConfiguration enabled{1, 0, 0, 0};
    _QuarantineIssue* issue = nullptr;
    Lower().update_upload_constraints(&Lower(), &enabled, &issue);
    ASSERT_FALSE(TakeIssue(issue));
    const std::string archive = Quarantined("anonymous");
    ASSERT_FALSE(archive.empty());
    // Filled with text beforehand, so that the check for an empty string shows that a refusal
    // clears the buffer.
    char activityID[QUARANTINE_ACTIVITY_ID_SIZE] = "left alone";
    // A null pointer and an empty string both count as giving no client identifier.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        const IssueText refused = Refused([&](_QuarantineIssue** refusal) {
            return SampleUpload().upload_archive_for_client(&SampleUpload(), archive.c_str(), none,
                                                            activityID, refusal);
        });
        EXPECT_EQ(refused.status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
        EXPECT_EQ(refused.message, "Not allowed: archive '" + archive +
                                       "' records no client identifier for the server, and none was given");
        EXPECT_STREQ(activityID, "");
    }
    // The slot without a client parameter has nothing to fall back on for this archive, so it is
    // refused in the same way.
    const IssueText refused = Refused([&](_QuarantineIssue** refusal) {
        return SampleUpload().upload_archive(&SampleUpload(), archive.c_str(), activityID, refusal);
    });
    EXPECT_EQ(refused.status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
    // No identifiers and state 0 select every activity. This check has to come before the accepted
    // upload below, which does create one named UPLOAD.
    const _QuarantineActivityQueryParameters every{nullptr, 0, 0};
    for (const ActivitySeen& activity : Activities(&every)) {
        EXPECT_NE(activity.name, "UPLOAD");
    }

    // With an identifier given, the same archive is accepted, and the buffer now holds the
    // identifier of the new activity. The test looks only at its name and does not wait for the
    // upload to end.
    EXPECT_EQ(SampleUpload().upload_archive_for_client(&SampleUpload(), archive.c_str(), "given", activityID,
                                                       &issue),
              1);
    EXPECT_FALSE(TakeIssue(issue));
    EXPECT_EQ(Activity(activityID).name, "UPLOAD");
}

TEST_F(QuarantineTablesTest, PostingRefusalsComeBackAsIssuesWithTheBackendsTexts) {
    const std::string path = NewFile("sample");
    const _PerformQuarantineRequest request = QuarantineRequest(path);
    const std::string id = NewRequestID();

    // This post must come before ApplyPolicy(), since the missing policy is the refusal it looks
    // for. The same identifier is used again below, and those answers concern the archive, so a
    // refused post does not use the identifier up.
    IssueText noPolicy = Refused([&](_QuarantineIssue** issue) {
        return Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), issue);
    });
    EXPECT_EQ(noPolicy.status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
    EXPECT_EQ(noPolicy.name, "ErrorNotAllowed");
    EXPECT_EQ(noPolicy.message, "Not allowed: policy not applied");
    EXPECT_FALSE(noPolicy.location);

    ASSERT_FALSE(ApplyPolicy(86400));
    // An identifier that is not a UUID is answered as an internal error, and its text is quoted
    // back in the message.
    IssueText badID = Refused([&](_QuarantineIssue** issue) {
        return Q().post_task_to_perform_quarantine(&Q(), &request, "not-a-uuid", issue);
    });
    EXPECT_EQ(badID.status, QUARANTINE_STATUS_ERROR_INTERNAL);
    EXPECT_EQ(badID.message, "Invalid task ID: not-a-uuid");

    // The identifier is well formed but names no archive. The refusal comes at posting, so no task
    // has to be launched to find this out.
    const _DeleteFromQuarantineRequest unknown{"00000000-0000-4000-8000-0000000000aa"};
    IssueText unknownArchive = Refused([&](_QuarantineIssue** issue) {
        return Q().post_task_to_delete_from_quarantine(&Q(), &unknown, id.c_str(), issue);
    });
    EXPECT_EQ(unknownArchive.name, "ErrorArchiveUnknown");
    EXPECT_EQ(unknownArchive.message, "Got unknown archive ID: '00000000-0000-4000-8000-0000000000aa'");

    // Restoring checks the archive at posting just as deleting does, and gives the same name and
    // message.
    const _RestoreFromQuarantineRequest restore{"00000000-0000-4000-8000-0000000000aa", nullptr, 0};
    IssueText restoreRefused = Refused([&](_QuarantineIssue** issue) {
        return Q().post_task_to_restore_from_quarantine(&Q(), &restore, id.c_str(), issue);
    });
    EXPECT_EQ(restoreRefused.name, "ErrorArchiveUnknown");
    EXPECT_EQ(restoreRefused.message, "Got unknown archive ID: '00000000-0000-4000-8000-0000000000aa'");

    // A refused post with no out issue gives 0 and nothing else.
    EXPECT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, "not-a-uuid", nullptr), 0);
}

TEST_F(QuarantineTablesTest, ThePostedRecordIsConvertedAsTheCallerMeantIt) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string path = NewFile("sample");
    // A pointer that is not null combined with a size of 0. The size decides: the file id must be
    // stored as null, and the byte 0xAB must not appear in it.
    const unsigned char neverRead[1] = {0xAB};
    _PerformQuarantineRequest request = QuarantineRequest(path);
    // Entitlements made only of white space count as none and are stored as null, not as an empty
    // text.
    request.entitlements = " \t\r\n  \n";
    // Only the value 1 means yes; 2 is stored as false.
    request.upload = 2;
    request.file_id_data = neverRead;
    request.file_id_size = 0;
    // A null initiator becomes an empty string in the stored request, unlike the entitlements and
    // the file id, which become null.
    request.initiator = nullptr;
    const std::string id = NewRequestID();
    _QuarantineIssue* issue = nullptr;
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), &issue), 1);
    const std::string stored = StoredRequest(id);
    EXPECT_NE(stored.find("\"entitlements\":null"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"upload\":false"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"initiator\":\"\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"fileid\":null"), std::string::npos) << stored;

    // The bytes after the first two are zero. Sixteen bytes make 32 hexadecimal digits in lower
    // case, so the stored text is "01fe" followed by 28 zeros. The id does not belong to the file,
    // yet posting takes it, and this test launches nothing.
    unsigned char fileID[DMCORE_FILE_ID_SIZE] = {0x01, 0xFE};
    request.upload = 1;
    // The surrounding white space is dropped, and the object is stored as JSON inside the request,
    // not as a quoted string.
    request.entitlements = "  {\"com.example.entitled\":true}\n";
    request.file_id_data = fileID;
    request.file_id_size = sizeof fileID;
    // The first request is still posted under its own identifier, so the second needs a new one.
    const std::string second = NewRequestID();
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, second.c_str(), &issue), 1);
    const std::string storedSecond = StoredRequest(second);
    EXPECT_NE(storedSecond.find("\"upload\":true"), std::string::npos) << storedSecond;
    EXPECT_NE(storedSecond.find("\"fileid\":\"01fe" + std::string(28, '0') + "\""), std::string::npos)
        << storedSecond;
    EXPECT_NE(storedSecond.find("\"entitlements\":{\"com.example.entitled\":true}"), std::string::npos)
        << storedSecond;
}

TEST_F(QuarantineTablesTest, AFileIDOfTheWrongFormIsRefusedAtPosting) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string path = NewFile("sample");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Computed from the file's stat data in the form the driver uses, for the accepted request at
    // the end.
    const std::array<uint8_t, DMCORE_FILE_ID_SIZE> driverID = Host::DmCore::FileIdOf(status);
    const unsigned char shortID[4] = {0x01, 0x02, 0x03, 0x04};
    _PerformQuarantineRequest request = QuarantineRequest(path);
    // The sizes are 4, 15 and 17, so the limit is tested directly on both sides of 16.
    for (const uint32_t size : {uint32_t{sizeof shortID}, DMCORE_FILE_ID_SIZE - 1, DMCORE_FILE_ID_SIZE + 1}) {
        SCOPED_TRACE(size);
        // The buffer really holds as many bytes as the request claims, so even code that reads all
        // of them stays inside it.
        const std::vector<unsigned char> wrong(size, 0x01);
        request.file_id_data = size == sizeof shortID ? shortID : wrong.data();
        request.file_id_size = size;
        _QuarantineIssue* issue = nullptr;
        EXPECT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, NewRequestID().c_str(), &issue), 0);
        const std::optional<IssueText> refused = TakeIssue(issue);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, QUARANTINE_STATUS_ERROR_BAD_PATH);
        EXPECT_EQ(refused->message, "Can't accept request: the file id holds " + std::to_string(size) +
                                        " bytes; it must be empty or the driver's file id of 16 bytes");
    }
    // The driver's own id of the file is taken, and the file is quarantined.
    request.file_id_data = driverID.data();
    // Only the id and its size change from the refused requests. This one is also launched,
    // because posting alone would not show that the id fits the file when the task runs.
    request.file_id_size = DMCORE_FILE_ID_SIZE;
    const std::string id = NewRequestID();
    _QuarantineIssue* issue = nullptr;
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), &issue), 1);
    RecordingHandler handler;
    _QuarantineTask* task = nullptr;
    ASSERT_EQ(Q().launch_task_to_perform_quarantine(&Q(), id.c_str(), handler.Perform(), &task, &issue), 1);
    const std::optional<RecordingHandler::Completion> done = handler.WaitCompleted();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, QUARANTINE_STATUS_SUCCESS) << (done->issue ? done->issue->message : "");
    EXPECT_FALSE(TestSupport::Exists(path));
    task->release(task);
}

TEST_F(QuarantineTablesTest, LaunchRefusalsAndAbortsAnswerWithIssuesAndNoTask) {
    ASSERT_FALSE(ApplyPolicy(86400));
    RecordingHandler handler;
    _QuarantineTask* task = reinterpret_cast<_QuarantineTask*>(&handler);  // must be overwritten
    _QuarantineIssue* issue = nullptr;
    // A well-formed identifier under which nothing was posted.
    const std::string unknown = NewRequestID();
    EXPECT_EQ(Q().launch_task_to_perform_quarantine(&Q(), unknown.c_str(), handler.Perform(), &task, &issue), 0);
    EXPECT_EQ(task, nullptr);
    std::optional<IssueText> notFound = TakeIssue(issue);
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->name, "ErrorTaskNotFound");
    EXPECT_EQ(notFound->message, "Task(" + unknown + ") request not found");
    // A refused launch must not keep the handler: any reference taken is given back, and no
    // completion is reported.
    EXPECT_TRUE(handler.WaitReleased());
    EXPECT_EQ(handler.Completions(), 0u);

    const std::string path = NewFile("kept");
    const _PerformQuarantineRequest request = QuarantineRequest(path);
    const std::string id = NewRequestID();
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), &issue), 1);
    // The issue is how an abort reports its result, so it is set here although the abort worked.
    // It carries the caller's reason as its message.
    Q().abort_posted_task(&Q(), id.c_str(), "changed my mind", &issue);
    std::optional<IssueText> aborted = TakeIssue(issue);
    ASSERT_TRUE(aborted);
    EXPECT_EQ(aborted->name, "ErrorExternalAbort");
    EXPECT_EQ(aborted->message, "changed my mind");
    const ActivitySeen activity = Activity(id);
    // An aborted request counts as completed, and the stored message joins the name of the status
    // and the reason.
    EXPECT_EQ(activity.state, QUARANTINE_ACTIVITY_COMPLETED);
    EXPECT_EQ(activity.statusMessage, "ErrorExternalAbort: changed my mind");

    // The first abort took the request out of the posted state, so a second one finds no task to
    // abort.
    Q().abort_posted_task(&Q(), id.c_str(), nullptr, &issue);
    std::optional<IssueText> twice = TakeIssue(issue);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->name, "ErrorTaskNotFound");

    // Without a reason the abort still says what happened.
    const std::string unexplained = NewRequestID();
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, unexplained.c_str(), &issue), 1);
    Q().abort_posted_task(&Q(), unexplained.c_str(), nullptr, &issue);
    std::optional<IssueText> withoutReason = TakeIssue(issue);
    ASSERT_TRUE(withoutReason);
    EXPECT_EQ(withoutReason->status, QUARANTINE_STATUS_ERROR_EXTERNAL_ABORT);
    EXPECT_EQ(withoutReason->message, "aborted, no reason given");
    EXPECT_EQ(Activity(unexplained).statusMessage, "ErrorExternalAbort: aborted, no reason given");

    // The request still exists but is no longer waiting, so the answer differs from that for an
    // unknown identifier and gives the state it was found in.
    EXPECT_EQ(Q().launch_task_to_perform_quarantine(&Q(), id.c_str(), nullptr, &task, &issue), 0);
    EXPECT_EQ(task, nullptr);
    std::optional<IssueText> abortedLaunch = TakeIssue(issue);
    ASSERT_TRUE(abortedLaunch);
    EXPECT_EQ(abortedLaunch->message, "Task(" + id + ") request found, but cannot be accepted in state 2(aborted)");
    EXPECT_TRUE(TestSupport::Exists(path));
}

TEST_F(QuarantineTablesTest, ALaunchWithoutHandlerStillRuns) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string path = NewFile("sample");
    const _PerformQuarantineRequest request = QuarantineRequest(path);
    const std::string id = NewRequestID();
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), nullptr), 1);
    // The handler, the task and the issue may all be null together. The task then runs with nobody
    // to report to.
    ASSERT_EQ(Q().launch_task_to_perform_quarantine(&Q(), id.c_str(), nullptr, nullptr, nullptr), 1);
    // There is no handler to wait for, so the stored activity is polled: 600 tries with 50 ms
    // between them, about 30 seconds at least before giving up. The check after the loop then
    // fails if the task has not finished.
    for (int attempt = 0; attempt < 600 && Activity(id).state != QUARANTINE_ACTIVITY_COMPLETED; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Activity(id).status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_FALSE(TestSupport::Exists(path));
}

TEST_F(QuarantineTablesTest, PagingFollowsTheOrderKeyAndIgnoresWhatItCannotUse) {
    ASSERT_FALSE(ApplyPolicy(86400));
    // The files are quarantined in an order that is not alphabetical, so a result sorted by name
    // cannot be mistaken for the order of arrival.
    const std::string b = Quarantined("b-file");
    const std::string a = Quarantined("a-file");
    const std::string c = Quarantined("c-file");
    // The default order is read from the add-on and not assumed. The cases that fall back to it
    // are compared with this list.
    const std::vector<std::string> all = ListedArchives(nullptr);
    ASSERT_EQ(all.size(), 3u);

    struct Case {
        const char* name;
        _QuarantinePaging paging;
        std::vector<std::string> expected;
    };
    // The paging values are limit, offset, ascending and order key. Descending by name gives c, b,
    // a; offset 1 skips c, and limit 2 leaves b and a. With key 7 the offset is ignored but the
    // limit still holds, so the first two of the default order come back. Limit 0 switches paging
    // off altogether.
    const std::vector<Case> cases = {
        {"by file, ascending", {3, 0, 1, QUARANTINE_ORDER_FILE}, {a, b, c}},
        {"by file, descending, offset 1", {2, 1, 0, QUARANTINE_ORDER_FILE}, {b, a}},
        {"order key above 4: default order, offset ignored", {2, 1, 0, 7}, {all[0], all[1]}},
        {"no order key: offset ignored", {1, 2, 0, QUARANTINE_ORDER_NONE}, {all[0]}},
        {"limit 0: no paging", {0, 2, 0, QUARANTINE_ORDER_FILE}, all},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const _QuarantineQueryParameters parameters{&test.paging};
        EXPECT_EQ(ListedArchives(&parameters), test.expected);
    }
    // Parameters without paging give the same list as no parameters at all.
    const _QuarantineQueryParameters noPaging{nullptr};
    EXPECT_EQ(ListedArchives(&noPaging), all);
}

TEST_F(QuarantineTablesTest, ActivitiesAreFilteredByIdentifierAndState) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string done = NewRequestID();
    const std::string posted = NewRequestID();
    const std::string first = NewFile("first");
    const std::string second = NewFile("second");
    const _PerformQuarantineRequest one = QuarantineRequest(first);
    const _PerformQuarantineRequest two = QuarantineRequest(second);
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &one, done.c_str(), nullptr), 1);
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &two, posted.c_str(), nullptr), 1);
    RecordingHandler handler;
    // Only the first request is launched and waited for, so one activity is completed and the
    // other stays posted while the queries run.
    ASSERT_EQ(Q().launch_task_to_perform_quarantine(&Q(), done.c_str(), handler.Perform(), nullptr, nullptr), 1);
    ASSERT_TRUE(handler.WaitCompleted());

    // Identifiers are sorted before comparing, because this test makes no demand on the order of
    // the report.
    const auto ids = [](const std::vector<ActivitySeen>& rows) {
        std::vector<std::string> out;
        for (const ActivitySeen& row : rows) {
            out.push_back(row.id);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> both = {done, posted};
    std::sort(both.begin(), both.end());
    const char* onlyPosted[] = {posted.c_str()};
    struct Case {
        const char* name;
        _QuarantineActivityQueryParameters query;
        std::vector<std::string> expected;
    };
    // A state outside the known range, here 5, filters no more than 0 does. The two filters must
    // both hold: asking for the posted identifier in the completed state gives nothing.
    const std::vector<Case> cases = {
        {"posted only", {nullptr, 0, QUARANTINE_ACTIVITY_POSTED}, {posted}},
        {"completed only", {nullptr, 0, QUARANTINE_ACTIVITY_COMPLETED}, {done}},
        {"state 0 is no filter", {nullptr, 0, 0}, both},
        {"state 5 is no filter", {nullptr, 0, 5}, both},
        {"by identifier", {onlyPosted, 1, 0}, {posted}},
        {"by identifier and another state", {onlyPosted, 1, QUARANTINE_ACTIVITY_COMPLETED}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ids(Activities(&test.query)), test.expected);
    }
    EXPECT_EQ(ids(Activities(nullptr)), both);
    // An activity that has not run has no outcome yet, so the status and its name are null and not
    // a made-up value.
    const ActivitySeen waiting = Activity(posted);
    EXPECT_EQ(waiting.state, QUARANTINE_ACTIVITY_POSTED);
    EXPECT_FALSE(waiting.status);
    EXPECT_FALSE(waiting.statusName);
}

TEST_F(QuarantineTablesTest, ANullPolicyRevokesTheAppliedOne) {
    // A policy is applied first, so the refusal below can only come from taking it back. The
    // message is the same as when none was ever applied.
    ASSERT_FALSE(ApplyPolicy(86400));
    _QuarantineIssue* issue = nullptr;
    Lower().apply_policy(&Lower(), nullptr, &issue);
    EXPECT_EQ(issue, nullptr);
    const std::string path = NewFile("sample");
    const _PerformQuarantineRequest request = QuarantineRequest(path);
    const std::string id = NewRequestID();
    EXPECT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), &issue), 0);
    std::optional<IssueText> refused = TakeIssue(issue);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Not allowed: policy not applied");
}

TEST_F(QuarantineTablesTest, UploadConstraintsAreStored) {
    const _SamplesUploadConfiguration configuration{1, 1, 1, 4096};
    _QuarantineIssue* issue = nullptr;
    Lower().update_upload_constraints(&Lower(), &configuration, &issue);
    EXPECT_EQ(issue, nullptr);
    // The inner query sorts the properties by name before they are joined, so one comparison
    // covers all four names and values. The row is read from the database file because the call
    // itself reports only failure.
    EXPECT_EQ(DatabaseValue(root_ / "var/db/quarantine.db",
                            "SELECT group_concat(prop_id || '=' || int_value, ',') FROM "
                            "(SELECT * FROM properties WHERE prop_id LIKE 'upload_%' ORDER BY prop_id);"),
              "upload_enabled=1,upload_require_native_exe=1,upload_require_size_limit=1,upload_size_limit=4096");
}

TEST_F(QuarantineTablesTest, TheCleansetIsAskedOnlyWithAPathAndADigest) {
    struct Case {
        const char* name;
        _QuarantineCleansetRequest request;
        bool asksTheBackend;
    };
    // A request without a path or without a digest is answered with -1 before the cache is asked.
    // One digest is enough and it need not be the first: with only the last field set, the answer
    // is 0.
    const std::vector<Case> cases = {
        {"no path", {nullptr, "aa", nullptr, nullptr}, false},
        {"empty path", {"", "aa", nullptr, nullptr}, false},
        {"no digest", {"/some/file", nullptr, nullptr, nullptr}, false},
        {"a sha-256 only", {"/some/file", nullptr, nullptr, "abcdef"}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cache answers 0 for a file it does not hold; a request it is not asked gets -1.
        EXPECT_EQ(Cleanset().is_file_restored_from_quarantine(&Cleanset(), &test.request),
                  test.asksTheBackend ? 0 : -1);
    }
    EXPECT_EQ(Cleanset().is_file_restored_from_quarantine(&Cleanset(), nullptr), -1);
}

TEST_F(QuarantineTablesTest, ADetectionWithoutQuarantineIsOfferedForUploadOnlyWhenAsked) {
    const std::string path = NewFile("sample");
    _PerformQuarantineRequest request = QuarantineRequest(path);
    // This slot returns nothing and has no issue, so the number of log lines is compared before
    // and after to see whether it reacted.
    const size_t before = framework_->Log().Lines().size();
    Q().notify_about_detection_without_quarantine(&Q(), &request);
    EXPECT_EQ(framework_->Log().Lines().size(), before) << "upload 0: nothing is posted or logged";

    request.upload = 1;
    Q().notify_about_detection_without_quarantine(&Q(), &request);
    // Uploads are off until the constraints allow them: not wanted, which is no error.
    EXPECT_TRUE(Logged(CRTTI_LOG_WARNING, "Skip notification about detection: Upload not enabled by configuration"));

    const _SamplesUploadConfiguration enabled{1, 0, 0, 0};
    _QuarantineIssue* issue = nullptr;
    // Turning uploads on is the only change before the same request is sent again, so the
    // different outcome follows from the constraints.
    Lower().update_upload_constraints(&Lower(), &enabled, &issue);
    ASSERT_EQ(issue, nullptr);
    Q().notify_about_detection_without_quarantine(&Q(), &request);
    // State and status are joined into one text, such as "3|0". While the status is still NULL the
    // whole expression is NULL, and before the activity exists the result is empty; neither
    // matches, so the loop below goes on.
    const std::string query = "SELECT state || '|' || status FROM activities WHERE name='GENUPLOAD';";
    // The work goes on after the call has returned, and no handler reports its end. The database
    // is therefore read every 20 ms, for up to 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string outcome = DatabaseValue(root_ / "var/db/quarantine.db", query);
    while (outcome != "3|0" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        outcome = DatabaseValue(root_ / "var/db/quarantine.db", query);
    }
    EXPECT_EQ(outcome, "3|0");
    // A notification is not a quarantine, so the detected file must still be in its place.
    EXPECT_TRUE(TestSupport::Exists(path));
}

TEST_F(QuarantineTablesTest, AnExternalRestorationIsIgnoredWhileActive) {
    const std::string path = NewFile("restored");
    const _QuarantineFileRestorationEvent event{path.c_str(), QUARANTINE_FILE_RESTORED, 600};
    // The call has no result to check. An unchanged number of log lines shows that the event was
    // passed over without a word, while the inactive fixture below sees it handled.
    const size_t before = framework_->Log().Lines().size();
    Lower().on_file_restored_from_quarantine_externally(&Lower(), &event);
    EXPECT_EQ(framework_->Log().Lines().size(), before);
}

TEST_F(QuarantineTablesTest, MaintenanceWithoutItsFileAnswersSuccessAndStartsNoPass) {
    // Having nothing to do counts as success, so only the log line shows that no pass was started.
    EXPECT_EQ(Q().launch_maintenance(&Q()), QUARANTINE_STATUS_SUCCESS);
    EXPECT_TRUE(Logged(CRTTI_LOG_INFO, "[maintenance] not required"));
}

// Runs with the add-on initialized but not active, the state in which restorations from outside
// are taken up and detections are ignored.
class InactiveTablesTest : public QuarantineTablesTest {
protected:
    // Set in the constructor because googletest calls SetUp() only after it, so the flag is in
    // place before set-up begins.
    InactiveTablesTest() { active_ = false; }
};

TEST_F(InactiveTablesTest, AnExternalRestorationHashesTheFileThroughTheDriverManager) {
    // The file does not exist, so hashing fails. The slot cannot return an error, and the log line
    // with the driver manager's code is the only sign of it.
    const std::string missing = files_ + "/missing";
    const _QuarantineFileRestorationEvent gone{missing.c_str(), QUARANTINE_FILE_RESTORED, 600};
    Lower().on_file_restored_from_quarantine_externally(&Lower(), &gone);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't cache the fact that file '" + missing +
                                            "' is restored from quarantine: eval hashes error: " +
                                            std::to_string(DMCORE_E_NOT_FOUND)));

    const std::string path = NewFile("restored");
    // Same path and time as the accepted event below, but with kind 2. Only the kind can therefore
    // be the reason it is ignored, and that happens without a log line.
    const _QuarantineFileRestorationEvent otherKind{path.c_str(), 2, 600};
    const size_t before = framework_->Log().Lines().size();
    Lower().on_file_restored_from_quarantine_externally(&Lower(), &otherKind);
    EXPECT_EQ(framework_->Log().Lines().size(), before);

    // Hashed and handed to the cache, which then knows the file by its path and digests.
    const _QuarantineFileRestorationEvent event{path.c_str(), QUARANTINE_FILE_RESTORED, 600};
    Lower().on_file_restored_from_quarantine_externally(&Lower(), &event);
    const std::string md5 = UpperHexMd5("sample content");
    // The answer 1 needs the digest the add-on computed itself to equal the MD5 of the file's
    // text, since the event carried no digest.
    const _QuarantineCleansetRequest known{path.c_str(), md5.c_str(), nullptr, nullptr};
    EXPECT_EQ(Cleanset().is_file_restored_from_quarantine(&Cleanset(), &known), 1);
    // The path alone is not enough: with another digest the same path is answered as not restored,
    // so a file changed after its restoration is not taken for the restored one.
    const _QuarantineCleansetRequest otherContent{path.c_str(), "00000000000000000000000000000000", nullptr,
                                                  nullptr};
    EXPECT_EQ(Cleanset().is_file_restored_from_quarantine(&Cleanset(), &otherContent), 0);
}

TEST_F(InactiveTablesTest, AnExternalRestorationAfterStopDoesNotReachTheReleasedDriverManager) {
    // Stopping takes both calls in this order. The tables can still be called afterwards, and the
    // event below must be turned down with a log line without using the driver manager that was
    // let go.
    EXPECT_EQ(session_->PreStop(), 0);
    EXPECT_EQ(session_->Stop(), 0);
    const std::string path = NewFile("restored");
    const _QuarantineFileRestorationEvent event{path.c_str(), QUARANTINE_FILE_RESTORED, 600};
    Lower().on_file_restored_from_quarantine_externally(&Lower(), &event);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't cache the fact that a file is restored from quarantine: "
                                        "the driver manager is not available"));
    // An empty text means that the session found nothing wrong with the releases, also after the
    // late call.
    EXPECT_EQ(session_->CheckReleases(), "");
    initialize_ = false;  // stopped already
}

TEST_F(InactiveTablesTest, ADetectionWhileInactiveIsIgnored) {
    const std::string path = NewFile("sample");
    _PerformQuarantineRequest request = QuarantineRequest(path);
    // With upload 0 an active add-on is silent too. The value 1 would make it log or post
    // something, so silence here can only come from being inactive.
    request.upload = 1;
    const size_t before = framework_->Log().Lines().size();
    Q().notify_about_detection_without_quarantine(&Q(), &request);
    EXPECT_EQ(framework_->Log().Lines().size(), before);
}

// Runs with the tables registered but the add-on not initialized. The slots must still answer in a
// form the caller can handle.
class UninitializedTablesTest : public QuarantineTablesTest {
protected:
    UninitializedTablesTest() { initialize_ = false; }
};

TEST_F(UninitializedTablesTest, BeforeInitializationThePlaceholderAnswers) {
    const std::string path = NewFile("sample");
    const _PerformQuarantineRequest request = QuarantineRequest(path);
    const std::string id = NewRequestID();
    // The refusal names the operation that was called too early, and comes as an ordinary issue
    // with a return value of 0.
    IssueText notReady = Refused([&](_QuarantineIssue** issue) {
        return Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), issue);
    });
    EXPECT_EQ(notReady.status, QUARANTINE_STATUS_ERROR_INTERNAL);
    EXPECT_EQ(notReady.message, "PostTaskToPerformQuarantine: backend not ready");

    _QuarantineTask* task = nullptr;
    _QuarantineIssue* issue = nullptr;
    // Even here the task is set to null and an issue is given, so a caller needs no special
    // handling for a launch that comes too early.
    EXPECT_EQ(Q().launch_task_to_perform_quarantine(&Q(), id.c_str(), nullptr, &task, &issue), 0);
    EXPECT_EQ(task, nullptr);
    std::optional<IssueText> launch = TakeIssue(issue);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->message, "Off-cycle 'LaunchTask' call");

    // A listing that comes too early looks like an empty archive to the caller. Only the error in
    // the log tells the two apart.
    EXPECT_TRUE(ListedArchives(nullptr).empty());
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Off-cycle 'ListArchives' call"));
    EXPECT_EQ(Statistics(), 0u);
    // The answer is -1, the same as for a request that is not passed on, and not 0, which would
    // mean that the cache was asked and does not know the file.
    const _QuarantineCleansetRequest lookup{"/some/file", "AA", nullptr, nullptr};
    EXPECT_EQ(Cleanset().is_file_restored_from_quarantine(&Cleanset(), &lookup), -1);
    EXPECT_EQ(Q().launch_maintenance(&Q()), 0);
    // As with the other upload refusals, the text put in here must be cleared, so that no stale
    // identifier is left for the caller.
    char activityID[QUARANTINE_ACTIVITY_ID_SIZE] = "left alone";
    const std::string archive = NewRequestID();
    IssueText noUpload = Refused([&](_QuarantineIssue** issue) {
        return SampleUpload().upload_archive(&SampleUpload(), archive.c_str(), activityID, issue);
    });
    EXPECT_EQ(noUpload.status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
    EXPECT_EQ(noUpload.message, "Not allowed: sample upload is not available");
    EXPECT_STREQ(activityID, "");
}

}  // namespace
