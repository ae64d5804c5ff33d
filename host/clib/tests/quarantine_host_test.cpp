/*
 * Exercises the C interface of the host library in-process, with the add-on named explicitly by
 * path. The tests follow a host's life: opening a state directory, which yields a host or a code
 * with a message, asking that host for interface tables, and closing it, which gives the directory
 * back and ends running tasks. Messages come from the library's allocation and go back through
 * quarantine_host_free_message. The fixture supplies a fresh directory per test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "cli/state_home.h"
#include "cli/state_lock.h"
#include "host/quarantine_host.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using MessageText = std::unique_ptr<char, void (*)(char*)>;

struct OpenResult {
    int32_t status;
    QuarantineHost* host;
    std::string message;
};

// Wraps quarantine_host_open for the tests. The host pointer starts out as its own address, a
// non-null value, so a failed open that leaves the pointer alone is told apart from one that sets
// it to null.
OpenResult Open(const std::string& home, const char* addon) {
    QuarantineHost* host = reinterpret_cast<QuarantineHost*>(&host);  // must come back null on failure
    char* message = nullptr;
    const int32_t status = quarantine_host_open(home.c_str(), addon, &host, &message);
    // Frees the message when the function returns, after the return value has copied its text; a
    // null message is never passed to the free function.
    const MessageText owned(message, &quarantine_host_free_message);
    return {status, host, message ? message : ""};
}

class QuarantineHostTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
    const std::string home_ = dir_ / "state";
    // A member rather than a local of the preparing lambda, so the lock outlasts that lambda and
    // is still held when the open is tried. Declared after dir_, it is released before the
    // directory object is destroyed.
    std::unique_ptr<QuarantineCtl::StateDirectoryLock> held_;
};

TEST_F(QuarantineHostTest, OpenFailuresComeBackAsACodeAndAMessageSayingWhy) {
    const std::string notAnAddon = dir_ / "not-an-addon.so";
    TestSupport::WriteFile(notAnAddon, "text, not a shared library\n");
    const struct {
        const char* what;
        // Called in the loop right before the open, not while the table is built. The lock taken
        // by the first case stays held through the later ones, which is harmless because they use
        // other directories.
        std::function<std::string()> prepare;  // the state directory to open
        std::string addon;
        int32_t status;
        std::string fragment;
    } cases[] = {
        {"another process runs on it (the test)",
         [this] {
             held_ = std::make_unique<QuarantineCtl::StateDirectoryLock>(
                 QuarantineCtl::PrepareStateHome(home_), "the test's service", false, nullptr);
             return home_;
         },
         QT_ADDON_PATH, QUARANTINE_HOST_ERROR_BUSY, "in use by"},
        {"others may write it",
         [this] {
             // mkdir filters its mode through the umask, so the write bits for group and others
             // are set by a separate chmod, which does not.
             const std::string open = dir_ / "open";
             ::mkdir(open.c_str(), 0700);
             ::chmod(open.c_str(), 0777);
             return open;
         },
         QT_ADDON_PATH, QUARANTINE_HOST_ERROR_STATE_DIRECTORY, "state directory: "},
        {"no add-on file", [this] { return dir_ / "fresh1"; }, dir_ / "missing.so",
         QUARANTINE_HOST_ERROR_ADDON, "missing.so"},
        {"no add-on in the file", [this] { return dir_ / "fresh2"; }, notAnAddon, QUARANTINE_HOST_ERROR_ADDON,
         "not-an-addon.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OpenResult result = Open(c.prepare(), c.addon.c_str());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.host, nullptr);
        // Looks for a fragment because the rest of the message varies, for instance with the
        // scratch directory's path.
        EXPECT_NE(result.message.find(c.fragment), std::string::npos) << result.message;
    }
}

TEST_F(QuarantineHostTest, TheHostHoldsTheStateDirectoryUntilClosed) {
    const OpenResult first = Open(home_, QT_ADDON_PATH);
    ASSERT_EQ(first.status, QUARANTINE_HOST_OK) << first.message;
    // The second open comes from the same process, so the hold on the directory must also keep out
    // another host in the process that already has it.
    const OpenResult second = Open(home_, QT_ADDON_PATH);
    EXPECT_EQ(second.status, QUARANTINE_HOST_ERROR_BUSY);
    EXPECT_NE(second.message.find("a C host ("), std::string::npos) << second.message;
    // The close has to come before the third open, which succeeds only if the directory was given
    // back. The refused second open left no host to close.
    quarantine_host_close(first.host);
    const OpenResult again = Open(home_, QT_ADDON_PATH);
    EXPECT_EQ(again.status, QUARANTINE_HOST_OK) << again.message;
    quarantine_host_close(again.host);
}

// Asks for single interfaces by identifier, version and operation count. Asking for one operation
// of the lower interface is granted, while two of the cleanset interface, which offers one, are
// refused, as are another version and an unknown identifier.
TEST_F(QuarantineHostTest, TablesAreHandedOutOnlyForTheirVersionAndOperations) {
    const OpenResult opened = Open(home_, QT_ADDON_PATH);
    ASSERT_EQ(opened.status, QUARANTINE_HOST_OK) << opened.message;
    QuarantineHostTables tables{};
    ASSERT_EQ(quarantine_host_get_tables(opened.host, &tables, nullptr), QUARANTINE_HOST_OK);
    const struct {
        const char* identifier;
        uint32_t version;
        uint32_t operations;
        _CrttiInterface* table;  // null: refused
        // Compared in full, numbers included: the "version 1, not 2" text holds while
        // QUARANTINE_INTERFACE_VERSION is 1, so raising that constant means changing this text as
        // well.
        std::string message;
    } cases[] = {
        {QUARANTINE_INTERFACE, QUARANTINE_INTERFACE_VERSION, QUARANTINE_INTERFACE_OPERATIONS,
         &tables.quarantine->header, ""},
        {QUARANTINE_LOWER_INTERFACE, QUARANTINE_LOWER_INTERFACE_VERSION, 1, &tables.lower->header, ""},
        {QUARANTINE_INTERFACE, QUARANTINE_INTERFACE_VERSION + 1, QUARANTINE_INTERFACE_OPERATIONS, nullptr,
         "the add-on's 'quarantine/interface' interface is version 1, not 2"},
        {QUARANTINE_CLEANSET_INTERFACE, QUARANTINE_CLEANSET_INTERFACE_VERSION, 2, nullptr,
         "the add-on's 'quarantine/cleanset' interface offers 1 operations, not 2"},
        {"quarantine/unknown", 1, 0, nullptr, "the add-on registered no 'quarantine/unknown' interface"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // Starts at the cleanset table, which no case expects, so a granted request must store its
        // own table and a refused one must store null.
        _CrttiInterface* table = &tables.cleanset->header;  // must be overwritten
        char* message = nullptr;
        const int32_t status = quarantine_host_request_interface(opened.host, c.identifier, c.version,
                                                                 c.operations, &table, &message);
        const MessageText owned(message, &quarantine_host_free_message);
        EXPECT_EQ(status, c.table ? QUARANTINE_HOST_OK : QUARANTINE_HOST_ERROR_NO_INTERFACE);
        EXPECT_EQ(table, c.table);
        // A granted request is expected to give no message, which is compared here as an empty
        // string.
        EXPECT_EQ(message ? std::string(message) : std::string(), c.message);
    }
    quarantine_host_close(opened.host);
}

TEST_F(QuarantineHostTest, MissingArgumentsAreRefusedWithoutTouchingAnything) {
    char* message = nullptr;
    EXPECT_EQ(quarantine_host_open(home_.c_str(), QT_ADDON_PATH, nullptr, &message),
              QUARANTINE_HOST_ERROR_ARGUMENT);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "no place for the host: host is null");
    quarantine_host_free_message(message);
    // The refusal has to come before the state directory is created, so a call with a missing
    // argument leaves nothing on disk.
    EXPECT_FALSE(TestSupport::Exists(home_));

    QuarantineHostTables tables{};
    EXPECT_EQ(quarantine_host_get_tables(nullptr, &tables, nullptr), QUARANTINE_HOST_ERROR_ARGUMENT);
    EXPECT_EQ(tables.quarantine, nullptr);
    // Cleared because the earlier message was already freed; the old pointer would otherwise
    // satisfy the null check below even if the call stored nothing.
    message = nullptr;
    EXPECT_EQ(quarantine_host_get_tables(nullptr, nullptr, &message), QUARANTINE_HOST_ERROR_ARGUMENT);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "no host");
    quarantine_host_free_message(message);
}

// The handler of a quarantine left running when the host closes.
struct Unfinished {
    _PerformQuarantineActionHandler handler{};
    // The counters are atomic because the task may call the handler from another thread than the
    // test's.
    std::atomic<int> completions{0};
    // Counts add_ref minus release from zero, leaving out the test's own hold, so zero at the end
    // means that each reference taken was given back.
    std::atomic<int> references{0};
};

TEST_F(QuarantineHostTest, CloseEndsATaskStillRunningAndItsHandlerHearsOfItFirst) {
    const OpenResult opened = Open(home_, QT_ADDON_PATH);
    ASSERT_EQ(opened.status, QUARANTINE_HOST_OK) << opened.message;
    QuarantineHostTables tables{};
    ASSERT_EQ(quarantine_host_get_tables(opened.host, &tables, nullptr), QUARANTINE_HOST_OK);
    const _QuarantinePolicy policy{"test", 3600, 0};
    tables.lower->apply_policy(tables.lower, &policy, nullptr);
    const std::string file = dir_ / "big.bin";
    // 4 << 20 is 4,194,304 bytes, enough work that the task is likely to be unfinished when the
    // host closes. The final checks do not depend on that timing.
    TestSupport::WriteFile(file, TestSupport::PseudoRandomBytes(4 << 20));
    _PerformQuarantineRequest request{};
    request.file_path = file.c_str();
    request.threat_name = "Test.Threat";
    // The caller picks the task's identifier; the post and the launch below must pass the same one
    // to mean the same task.
    const char id[] = "6a1c1c2e-4d3b-4c55-9e7a-0c1d2e3f4a5b";
    ASSERT_EQ(tables.quarantine->post_task_to_perform_quarantine(tables.quarantine, &request, id, nullptr),
              1);
    Unfinished unfinished;
    // The callbacks are plain functions without captures, so they find the counters through this
    // pointer.
    unfinished.handler.context = &unfinished;
    unfinished.handler.completed = [](_PerformQuarantineActionHandler* self, const char*, const char*,
                                      int32_t, _QuarantineIssue*) {
        ++static_cast<Unfinished*>(self->context)->completions;
    };
    unfinished.handler.add_ref = [](_PerformQuarantineActionHandler* self) {
        ++static_cast<Unfinished*>(self->context)->references;
    };
    unfinished.handler.release = [](_PerformQuarantineActionHandler* self) {
        --static_cast<Unfinished*>(self->context)->references;
    };
    ASSERT_EQ(tables.quarantine->launch_task_to_perform_quarantine(tables.quarantine, id, &unfinished.handler,
                                                                   nullptr, nullptr),
              1);

    // Has to return only after the last call to the handler: `unfinished` lives on this stack
    // frame, and a later callback would use it after its end.
    quarantine_host_close(opened.host);

    // However far the task got, it has ended and let go of the handler.
    EXPECT_EQ(unfinished.completions.load(), 1);
    EXPECT_EQ(unfinished.references.load(), 0);
}

}  // namespace
