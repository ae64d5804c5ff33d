/*
 * Waits for the upload of an archive to end by listing the add-on's activities every 50 ms. Lookup
 * runs one listing, in which the callback Watch copies the matching activity into a Watched; once
 * its state is final, ResultOf turns it into an UploadResult. The two waiting functions differ in
 * when they may conclude that there is no upload. Neither has a time limit, and a listing that
 * fails ends the wait with std::runtime_error.
 */
#include "cli/upload_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "cli/issue.h"

namespace QuarantineCtl {
namespace {

constexpr char UPLOAD_ACTIVITY[] = "UPLOAD";
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

// `archiveID` points to the caller's text, which must outlive this. An empty `state` means that no
// activity matched; an empty `status` means that the one that matched carried none.
struct Watched {
    const std::string* archiveID;
    std::optional<int32_t> state;
    std::optional<int32_t> status;
    std::string message;
};

// Takes an activity that is an upload of the wanted archive and ignores others; if several match,
// the last one listed stays. `name` and `archive_id` are compared as text, not as pointers, after
// the test for null.
void Watch(const _QuarantineActivity* activity, void* context) {
    auto* watched = static_cast<Watched*>(context);
    if (activity->name && activity->name == std::string(UPLOAD_ACTIVITY) && activity->archive_id &&
        activity->archive_id == *watched->archiveID) {
        watched->state = activity->state;
        watched->status = activity->status ? std::optional<int32_t>(*activity->status) : std::nullopt;
        watched->message = activity->status_message ? activity->status_message : "";
    }
}

bool IsFinal(int32_t state) { return state == QUARANTINE_ACTIVITY_COMPLETED || state == QUARANTINE_ACTIVITY_INTERRUPTED; }

// Meant for a final state. An activity that ended without a status counts as an internal error, so
// one without a message either gives Failed with "interrupted".
UploadResult ResultOf(const Watched& upload) {
    const int32_t status = upload.status.value_or(QUARANTINE_STATUS_ERROR_INTERNAL);
    if (status == QUARANTINE_STATUS_SUCCESS) {
        return {UploadResult::Uploaded, ""};
    }
    const std::string message = upload.message.empty() ? "interrupted" : upload.message;
    // The server said it has the sample.
    if (status == QUARANTINE_STATUS_ERROR_NOT_ALLOWED) {
        return {UploadResult::AlreadyKnown, message};
    }
    return {UploadResult::Failed, message};
}

// The upload activity of the archive (or of the ID) as listed now; no state when none is.
Watched Lookup(_QuarantineInterface& table, const std::string& archiveID, const std::optional<std::string>& activityID) {
    // Without an activity ID the query names none, and the comparison of archive IDs in Watch does
    // the selecting. `ids` and `query` have to live until the call returns.
    const char* ids[] = {activityID ? activityID->c_str() : nullptr};
    const _QuarantineActivityQueryParameters query{activityID ? ids : nullptr, activityID ? 1 : 0, -1};
    Watched upload{&archiveID, std::nullopt, std::nullopt, ""};
    _QuarantineIssue* issue = nullptr;
    table.report_activities(&table, &query, &Watch, &upload, &issue);
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        throw std::runtime_error("can't read the upload's activity: " + DescribeIssue(*failed));
    }
    return upload;
}

// lstat looks at the entry itself, so a link counts even if its target is gone. Any failure of
// lstat counts as absent.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

// For an upload whose activity ID is known: if the listing doesn't show it, the answer is
// NotOffered at once, without another try.
UploadResult WaitForUpload(_QuarantineInterface& table, const std::string& archiveID, const std::string& activityID) {
    for (;;) {
        const Watched upload = Lookup(table, archiveID, activityID);
        if (!upload.state) {
            return {UploadResult::NotOffered, ""};
        }
        if (IsFinal(*upload.state)) {
            return ResultOf(upload);
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

UploadResult WaitForQuarantineUpload(_QuarantineInterface& table, const std::string& archiveID,
                                     const std::string& uploadsCache) {
    // The quarantine posted its upload before it completed, but the listing leaves out an
    // activity whose thread has not started yet; its copy in the uploads cache stays until the
    // upload ends, so only a listing taken after the copy is gone may say there is none.
    const std::string copy = uploadsCache.empty() ? std::string() : uploadsCache + "/" + archiveID + ".zip";
    for (;;) {
        Watched upload = Lookup(table, archiveID, std::nullopt);
        if (!upload.state && (copy.empty() || !Exists(copy))) {
            // The listing above was taken before the copy was looked for, and the upload may have
            // appeared and ended in between. This one is taken after the copy was seen to be gone,
            // so it can be trusted to show an upload that ran.
            upload = Lookup(table, archiveID, std::nullopt);
            if (!upload.state) {
                return {UploadResult::NotOffered, ""};
            }
        }
        // While the copy exists and no activity is listed, `state` is empty and the loop goes on
        // waiting.
        if (upload.state && IsFinal(*upload.state)) {
            return ResultOf(upload);
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

// The message is shown for a failure alone; what the server said about a sample it already has is
// left out.
std::string DescribeUpload(const UploadResult& result) {
    switch (result.kind) {
        case UploadResult::NotOffered:
            return "not offered (the upload constraints refused it)";
        case UploadResult::Uploaded:
            return "uploaded";
        case UploadResult::AlreadyKnown:
            return "the server already has it";
        case UploadResult::Failed:
            break;
    }
    return "failed: " + result.message;
}

}  // namespace QuarantineCtl
