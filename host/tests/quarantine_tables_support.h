/*
 * Drives the add-on through its C function tables and turns what comes back into plain C++ values.
 * In the usual path a test applies a policy, posts a request under a fresh id, launches it with a
 * handler and blocks until the handler has recorded the completion. Both recorders follow one
 * scheme: a callback recovers its object from the record's context pointer, stores what it was
 * told under a mutex and wakes waiters through a condition variable. Issues handed out through an
 * out pointer are copied to text and released at once. The fixture gives each test a temporary
 * state directory, and two flags choose whether the add-on is active and whether it is
 * initialized.
 */
#pragma once

// Host-side helpers for tests that reach the add-on through its interface tables only.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abi/quarantine.h"
#include "addon_test_support.h"
#include "host/dmcore.h"
#include "host/quarantine_tables.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace HostTest {

// An upper bound, not a delay: the waits return as soon as their condition holds, so only a
// failing test takes this long.
constexpr std::chrono::seconds TASK_TIMEOUT{60};

// What an issue said; the issue is released by TakeIssue.
struct IssueText {
    int32_t status = -1;
    std::string name;
    // Empty when the add-on gave a null pointer, which keeps "no location" apart from an empty
    // text.
    std::optional<std::string> location;
    std::string message;
};

// Copies the texts but leaves the issue alone, so it also suits an issue that is only borrowed, as
// in RecordingHandler::Completed. The name and the message are assigned without a test and must
// not be null; only the location may be.
inline IssueText ReadIssue(_QuarantineIssue* issue) {
    IssueText text;
    text.status = issue->status_code(issue);
    text.name = issue->status_name(issue);
    const char* location = issue->location(issue);
    if (location) {
        text.location = location;
    }
    text.message = issue->message(issue);
    return text;
}

// None for a null issue.
inline std::optional<IssueText> TakeIssue(_QuarantineIssue* issue) {
    if (!issue) {
        return std::nullopt;
    }
    // The text has to be copied before the release, since the pointers come from the issue. The
    // caller's own pointer is not cleared, so the same issue must not be taken twice.
    IssueText text = ReadIssue(issue);
    issue->release(issue);
    return text;
}

// An action handler for every kind of launch that records what it is told and counts the
// references the add-on holds on it.
class RecordingHandler {
public:
    // What one `completed` call delivered. A null archive ID or issue stays an empty optional,
    // while a null activity ID is recorded as "<null>".
    struct Completion {
        std::string activityID;
        std::optional<std::string> archiveID;
        int32_t status = -1;
        std::optional<IssueText> issue;
    };

    RecordingHandler() {
        // The records are filled by position, so the order here must match the order of the fields
        // in the ABI header. The context is this object, which From casts back; one set of
        // templates thus serves all three record types.
        perform_ = {this, &Completed<_PerformQuarantineActionHandler>, &AddRef<_PerformQuarantineActionHandler>,
                    &Release<_PerformQuarantineActionHandler>, &Progress<_PerformQuarantineActionHandler>,
                    &ProcessTerminated};
        restore_ = {this, &Completed<_RestoreFromQuarantineActionHandler>,
                    &AddRef<_RestoreFromQuarantineActionHandler>, &Release<_RestoreFromQuarantineActionHandler>,
                    &Progress<_RestoreFromQuarantineActionHandler>};
        delete_ = {this, &Completed<_DeleteFromQuarantineActionHandler>,
                   &AddRef<_DeleteFromQuarantineActionHandler>, &Release<_DeleteFromQuarantineActionHandler>};
    }
    // A handler still referenced would be called after it is gone.
    ~RecordingHandler() { EXPECT_TRUE(WaitReleased()) << "the add-on kept a reference on the handler"; }
    // The records hold the address of this object, so a copy's callbacks would report to the
    // original.
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;

    _PerformQuarantineActionHandler* Perform() { return &perform_; }
    _RestoreFromQuarantineActionHandler* Restore() { return &restore_; }
    _DeleteFromQuarantineActionHandler* Delete() { return &delete_; }

    // The completion, once it came (at most TASK_TIMEOUT).
    std::optional<Completion> WaitCompleted() {
        // The predicate is tested before sleeping, so a completion that came before this call is
        // not missed. If several came, the first is given; Completions tells whether there were
        // more.
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, TASK_TIMEOUT, [this] { return !completions_.empty(); });
        if (completions_.empty()) {
            return std::nullopt;
        }
        return completions_.front();
    }
    // True once every reference taken was released again (at most TASK_TIMEOUT).
    bool WaitReleased() {
        // Zero is also the count before anything was taken, so a call made before the launch
        // returns true at once and proves nothing.
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, TASK_TIMEOUT, [this] { return references_ == 0; });
    }

    size_t Completions() const {
        std::lock_guard<std::mutex> guard(lock_);
        return completions_.size();
    }
    int64_t ReferencesTaken() const {
        std::lock_guard<std::mutex> guard(lock_);
        // Counts upwards only, so it still tells how many references were taken after all were
        // given back.
        return referencesTaken_;
    }
    std::vector<std::pair<uint64_t, uint64_t>> ProgressSeen() const {
        std::lock_guard<std::mutex> guard(lock_);
        return progress_;
    }
    // Process id and image path of each process killed for the task.
    std::vector<std::pair<uint32_t, std::string>> ProcessesTerminated() const {
        std::lock_guard<std::mutex> guard(lock_);
        return processes_;
    }
    // Runs inside `completed`, before it returns.
    void OnCompleted(std::function<void(_QuarantineIssue*)> hook) { onCompleted_ = std::move(hook); }

private:
    template <typename Record>
    static RecordingHandler* From(Record* record) {
        return static_cast<RecordingHandler*>(record->context);
    }
    template <typename Record>
    static void Completed(Record* record, const char* activityID, const char* archiveID, int32_t status,
                          _QuarantineIssue* issue) {
        // The completion is assembled and the hook is run before the lock is taken. A hook may
        // therefore call the accessors, which lock the same non-recursive mutex, and a waiter sees
        // the completion only after the hook has returned.
        RecordingHandler* self = From(record);
        Completion completion;
        completion.activityID = activityID ? activityID : "<null>";
        if (archiveID) {
            completion.archiveID = archiveID;
        }
        completion.status = status;
        if (issue) {
            // Read but not released: the issue is borrowed for the duration of the call.
            completion.issue = ReadIssue(issue);
        }
        if (self->onCompleted_) {
            self->onCompleted_(issue);
        }
        std::lock_guard<std::mutex> guard(self->lock_);
        self->completions_.push_back(completion);
        self->changed_.notify_all();
    }
    template <typename Record>
    static void AddRef(Record* record) {
        RecordingHandler* self = From(record);
        std::lock_guard<std::mutex> guard(self->lock_);
        ++self->references_;
        // Kept beside the current count because that one falls back to zero.
        ++self->referencesTaken_;
    }
    template <typename Record>
    static void Release(Record* record) {
        RecordingHandler* self = From(record);
        std::lock_guard<std::mutex> guard(self->lock_);
        // Once the count is zero and the lock is dropped, a waiting destructor may finish. Nothing
        // of the handler is touched after the guard ends for that reason, and the notification is
        // sent while the lock is still held.
        --self->references_;
        EXPECT_GE(self->references_, 0) << "released more than taken";
        self->changed_.notify_all();
    }
    template <typename Record>
    static void Progress(Record* record, const char*, const _QuarantineProgress* progress) {
        RecordingHandler* self = From(record);
        std::lock_guard<std::mutex> guard(self->lock_);
        // The numbers are copied, so nothing depends on how long the progress record lives. No
        // waiter is woken, since no wait looks at the progress.
        self->progress_.emplace_back(progress->done, progress->total);
    }
    static void ProcessTerminated(_PerformQuarantineActionHandler* record, const char*,
                                  const _QuarantineTerminatedProcess* process) {
        RecordingHandler* self = From(record);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->processes_.emplace_back(process->process_id, process->image_path ? process->image_path : "<null>");
    }

    _PerformQuarantineActionHandler perform_;
    _RestoreFromQuarantineActionHandler restore_;
    _DeleteFromQuarantineActionHandler delete_;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Completion> completions_;
    std::vector<std::pair<uint64_t, uint64_t>> progress_;
    std::vector<std::pair<uint32_t, std::string>> processes_;
    int64_t references_ = 0;
    int64_t referencesTaken_ = 0;
    std::function<void(_QuarantineIssue*)> onCompleted_;
};

// The MD5 as the archives record it, computed apart from the add-on.
inline std::string UpperHexMd5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // For MD5 the size becomes 16, which gives 32 hexadecimal digits.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // Two digits and the terminating zero. The width in the format keeps a leading zero: a
        // byte of 10 becomes "0A", not "A".
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

// A listener that writes each event as one line: "restored ARCHIVE STATUS [ISSUE-NAME]",
// "failed ARCHIVE ISSUE-NAME", "deleted ARCHIVE".
class RecordingListener {
public:
    // Filled by position like the handler records, with this object as the context; that is also
    // why copying is deleted.
    RecordingListener() : record_{this, &RestoredByConfig, &DeletionFailed, &DeletionCompleted} {}
    RecordingListener(const RecordingListener&) = delete;
    RecordingListener& operator=(const RecordingListener&) = delete;

    _QuarantineListener* Record() { return &record_; }
    // Runs inside every call, after the event was recorded.
    void OnEvent(std::function<void()> hook) { hook_ = std::move(hook); }

    bool WaitForEvents(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        // The count runs from construction, not from the last wait. More events than asked for
        // satisfy it too, and false means the time ran out.
        return changed_.wait_for(guard, TASK_TIMEOUT, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    static RecordingListener* From(_QuarantineListener* record) {
        return static_cast<RecordingListener*>(record->context);
    }
    // The hook runs first: once the event is counted, a waiting test may end and destroy the
    // listener, so nothing of it may be touched after that.
    void Add(const std::string& event) {
        // The lock is not held here, so the hook may call Events; the event being delivered is not
        // in that list yet.
        if (hook_) {
            hook_();
        }
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    static void RestoredByConfig(_QuarantineListener* self, const _QuarantineEntry* entry, int32_t status,
                                 _QuarantineIssue* issue) {
        // The issue is only read for its name. The listener does not release it.
        From(self)->Add("restored " + std::string(entry->archive_id) + " " + std::to_string(status) +
                        (issue ? " " + std::string(issue->status_name(issue)) : ""));
    }
    static void DeletionFailed(_QuarantineListener* self, const _DeleteFromQuarantineRequest* request,
                               _QuarantineIssue* issue) {
        From(self)->Add("failed " + std::string(request->archive_id) + " " +
                        (issue ? issue->status_name(issue) : "<no issue>"));
    }
    static void DeletionCompleted(_QuarantineListener* self, const _QuarantineEntry* entry) {
        From(self)->Add("deleted " + std::string(entry->archive_id));
    }

    _QuarantineListener record_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::function<void()> hook_;
};

// The built add-on loaded with dlopen into a host with the real driver manager, initialized
// on a state directory of its own, and reached through its tables only.
class TablesTest : public AddonTest {
protected:
    void SetUp() override {
        // The setup file and the directory for samples are in place before the session exists.
        TestSupport::WriteFile(root_ / "quarantine.yaml", setup_);
        ASSERT_EQ(::mkdir(files_.c_str(), 0700), 0);
        Host::Config config;
        config.SetInteger("quarantine", "active", active_ ? 1 : 0);
        // Both templates lead to the temporary directory, so the add-on's files land below it;
        // ArchivePath and the tests that read the database count on that.
        config.AddPathTemplate("moduledir", root_.Path());
        config.AddPathTemplate("rootdir", root_.Path());
        Host::Framework& framework = NewSession(config);
        // The driver manager is offered before the add-on is loaded, and so before
        // RequestInterfaces runs.
        Host::DmCore::Offer(framework);
        ASSERT_EQ(session_->Load(), 0);
        // The tables are there once the add-on is loaded, even without initialization; tests that
        // clear initialize_ call them in that state.
        tables_ = session_->Tables();
        if (initialize_) {
            ASSERT_EQ(session_->RequestInterfaces(), 0);
            ASSERT_EQ(session_->Initialize(), 0);
        }
    }

    void TearDown() override {
        // Shutdown mirrors what SetUp did, in the order PreStop, Stop, CheckReleases. A test that
        // stops the session itself has to clear initialize_, or the session would be stopped
        // twice.
        if (initialize_) {
            EXPECT_EQ(session_->PreStop(), 0);
            EXPECT_EQ(session_->Stop(), 0);
            EXPECT_EQ(session_->CheckReleases(), "");
        }
    }

    _QuarantineInterface& Q() { return *tables_.quarantine; }
    _QuarantineLowerInterface& Lower() { return *tables_.lower; }
    _QuarantineCleansetInterface& Cleanset() { return *tables_.cleanset; }
    _QuarantineSampleUploadInterface& SampleUpload() { return *tables_.sampleUpload; }

    std::string NewFile(const std::string& name, const std::string& content = "sample content") {
        const std::string path = files_ + "/" + name;
        TestSupport::WriteFile(path, content);
        return path;
    }
    std::string ArchivePath(const std::string& archiveID) const {
        return root_ / ("var/archives/" + archiveID + ".zip");
    }

    // Applies a policy; the issue it gave, if any.
    std::optional<IssueText> ApplyPolicy(uint32_t retention, const char* name = "standard") {
        // The fixed 600 comes back as the `cleanset` field of an archived entry, and the retention
        // as its `retention`.
        const _QuarantinePolicy policy{name, retention, 600};
        _QuarantineIssue* issue = nullptr;
        Lower().apply_policy(&Lower(), &policy, &issue);
        return TakeIssue(issue);
    }

    static _PerformQuarantineRequest QuarantineRequest(const std::string& path, const char* threat = "EICAR",
                                                       const char* entitlements = nullptr) {
        // The record borrows the characters of the path, so the string passed in must outlive the
        // request; a temporary would leave a dangling pointer. Upload is 0 and there is no file
        // ID.
        return _PerformQuarantineRequest{path.c_str(), threat, "scanner", entitlements, 0, nullptr, 0};
    }

    // Posts and launches a quarantine of the file and waits for its end; the completion.
    RecordingHandler::Completion QuarantineFile(const std::string& path, RecordingHandler& handler,
                                                const char* entitlements = nullptr) {
        // One id ties the steps together: the post stores the request under it and the launch
        // finds it by it.
        const std::string id = NewRequestID();
        const _PerformQuarantineRequest request = QuarantineRequest(path, "EICAR", entitlements);
        _QuarantineIssue* issue = nullptr;
        EXPECT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), &issue), 1);
        EXPECT_FALSE(TakeIssue(issue));
        _QuarantineTask* task = nullptr;
        EXPECT_EQ(Q().launch_task_to_perform_quarantine(&Q(), id.c_str(), handler.Perform(), &task, &issue), 1);
        EXPECT_FALSE(TakeIssue(issue));
        if (task) {
            EXPECT_EQ(std::string(task->activity_id(task)), id);
            // Giving up the task handle does not end the task; its completion still reaches the
            // handler.
            task->release(task);
        }
        std::optional<RecordingHandler::Completion> completion = handler.WaitCompleted();
        EXPECT_TRUE(completion.has_value()) << "the quarantine did not end";
        // After a timeout the default completion has status -1, so a caller's check of the status
        // fails without an empty optional being read.
        return completion.value_or(RecordingHandler::Completion{});
    }

    // The archive ID of a file quarantined under a policy applied first.
    std::string Quarantined(const std::string& name, const char* entitlements = nullptr) {
        // The handler is local, and its destructor waits until the add-on has dropped it, so no
        // callback can arrive after this method returned.
        RecordingHandler handler;
        const RecordingHandler::Completion completion = QuarantineFile(NewFile(name), handler, entitlements);
        EXPECT_EQ(completion.status, QUARANTINE_STATUS_SUCCESS);
        return completion.archiveID.value_or("");
    }

    static std::string NewRequestID() {
        // Shared by all tests of the process, so each call gives another id. The first ends in
        // 000000000001; the 36 characters and the terminating zero fit the buffer.
        static std::atomic<uint32_t> counter{0};
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", counter.fetch_add(1) + 1);
        return text;
    }

    // The archive IDs a listing reported, in order; the listing's issue, if any, into *issue.
    std::vector<std::string> ListedArchives(const _QuarantineQueryParameters* parameters,
                                            std::optional<IssueText>* issue = nullptr) {
        std::vector<std::string> archives;
        _QuarantineIssue* failure = nullptr;
        Q().list_archives(
            &Q(), parameters,
            [](const _QuarantineEntry* entry, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(entry->archive_id);
            },
            &archives, &failure);
        std::optional<IssueText> taken = TakeIssue(failure);
        if (issue) {
            *issue = taken;
        } else {
            // The message is streamed only when the expectation fails, so the empty optional is
            // never dereferenced.
            EXPECT_FALSE(taken) << taken->message;
        }
        return archives;
    }

    // Has to stay declared before files_, which is initialized from it.
    TestSupport::TempDir root_;
    const std::string files_ = root_ / "files";
    // The setup file SetUp writes; a derived fixture may change it in its constructor.
    std::string setup_ = SETUP_TEXT;
    // Both flags are read in SetUp, which runs after construction, so a derived fixture sets them
    // in its constructor.
    bool active_ = true;
    bool initialize_ = true;
    Host::QuarantineTables tables_{};
};

}  // namespace HostTest
