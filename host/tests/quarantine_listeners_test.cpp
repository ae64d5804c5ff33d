/*
 * Checks how listener identifiers are given out and which events reach registered listeners.
 * Events are provoked by archiving files under a policy of 86400 and then applying one of 0, or by
 * launching a maintenance that restores an archive. The tests wait for a number of events before
 * they compare, since delivery need not be finished when the triggering call returns. Where
 * several archives are involved the events are sorted, as their order is not fixed.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "quarantine_tables_support.h"
#include "testsupport/files.h"

namespace {

using HostTest::RecordingListener;

class ListenersTest : public HostTest::TablesTest {
protected:
    uint32_t Register(RecordingListener& listener) {
        // Identifiers begin at 1, so a 0 that comes back shows that none was written.
        uint32_t id = 0;
        Q().register_listener(&Q(), listener.Record(), &id);
        return id;
    }

    static std::vector<std::string> Sorted(std::vector<std::string> events) {
        std::sort(events.begin(), events.end());
        return events;
    }
};

TEST_F(ListenersTest, IdentifiersCountUpAndAreNeverReused) {
    RecordingListener listener;
    EXPECT_EQ(Register(listener), 1u);
    EXPECT_EQ(Register(listener), 2u);
    Q().unregister_listener(&Q(), 1);
    // Identifier 1 is free by now, yet the count goes on to 3, so an old identifier can't come to
    // mean a new listener.
    EXPECT_EQ(Register(listener), 3u);
    // An identifier that was not given out is accepted quietly and logged like a real one.
    Q().unregister_listener(&Q(), 42);
    EXPECT_TRUE(Logged(CRTTI_LOG_INFO, "Registered listener with ID 1"));
    EXPECT_TRUE(Logged(CRTTI_LOG_INFO, "Registered listener with ID 3"));
    EXPECT_TRUE(Logged(CRTTI_LOG_INFO, "Unregistered listener with ID 1"));
    EXPECT_TRUE(Logged(CRTTI_LOG_INFO, "Unregistered listener with ID 42"));
}

TEST_F(ListenersTest, RetentionDeletionsReachEveryListener) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string deleted = Quarantined("expires");
    const std::string vanished = Quarantined("vanishes");
    // Only the file goes; the archive is still on record. Its deletion then fails with
    // ErrorNoArchive and has to be reported as such.
    ASSERT_EQ(::unlink(ArchivePath(vanished).c_str()), 0);
    RecordingListener first;
    RecordingListener second;
    Register(first);
    Register(second);
    // Registered twice: called twice per event.
    Register(second);

    ASSERT_FALSE(ApplyPolicy(0));

    // Two archives give 2 events for the single registration and 2 times 2 for the double one.
    ASSERT_TRUE(first.WaitForEvents(2));
    ASSERT_TRUE(second.WaitForEvents(4));
    // "deleted" sorts before "failed", so expected[0] is the deletion and expected[1] the failure.
    const std::vector<std::string> expected = Sorted({"deleted " + deleted, "failed " + vanished + " ErrorNoArchive"});
    EXPECT_EQ(Sorted(first.Events()), expected);
    EXPECT_EQ(Sorted(second.Events()),
              Sorted({expected[0], expected[0], expected[1], expected[1]}));
    EXPECT_FALSE(TestSupport::Exists(ArchivePath(deleted)));
    EXPECT_TRUE(ListedArchives(nullptr).empty());
}

TEST_F(ListenersTest, MaintenanceRestoresReachTheListeners) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string released = Quarantined("released");
    RecordingListener listener;
    Register(listener);
    const std::string config = root_ / "quarantine-maintenance.config";
    std::string md5 = HostTest::UpperHexMd5("sample content");
    // Lower case shows that the comparison of digests does not depend on case. The unsigned char
    // matters because tolower is undefined for negative values.
    std::transform(md5.begin(), md5.end(), md5.begin(), [](unsigned char c) { return std::tolower(c); });
    TestSupport::WriteFile(config, "[restore-by-md5]\nitems = " + md5 + "\n");

    // Success covers only the launch; the restore itself is awaited through the listener, and the
    // end of the pass through the log.
    EXPECT_EQ(Q().launch_maintenance(&Q()), QUARANTINE_STATUS_SUCCESS);

    ASSERT_TRUE(listener.WaitForEvents(1));
    EXPECT_EQ(listener.Events(), std::vector<std::string>{"restored " + released + " 0"});
    EXPECT_EQ(TestSupport::ReadFile(files_ + "/released"), "sample content");
    EXPECT_TRUE(framework_->Log().WaitFor(CRTTI_LOG_INFO, "[maintenance] iteration completed", HostTest::TASK_TIMEOUT));
    EXPECT_FALSE(TestSupport::Exists(config));
    EXPECT_TRUE(ListedArchives(nullptr).empty());
}

TEST_F(ListenersTest, AListenerMayUnregisterItselfAndRegisterAnotherFromInsideItsCall) {
    ASSERT_FALSE(ApplyPolicy(86400));
    RecordingListener first;
    RecordingListener second;
    uint32_t firstID = 0;
    uint32_t secondID = 0;
    // The identifiers are captured by reference, because firstID is assigned only by the
    // registration after this. No event can come before the policy of 0 below.
    first.OnEvent([&] {
        Q().unregister_listener(&Q(), firstID);
        secondID = Register(second);
    });
    firstID = Register(first);
    const std::string one = Quarantined("one");
    ASSERT_FALSE(ApplyPolicy(0));
    ASSERT_TRUE(first.WaitForEvents(1));

    // The longer policy has to be back before the second file is archived, or the archive could
    // expire before the test asks for it.
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string two = Quarantined("two");
    ASSERT_FALSE(ApplyPolicy(0));
    ASSERT_TRUE(second.WaitForEvents(1));

    EXPECT_EQ(first.Events(), std::vector<std::string>{"deleted " + one});
    // No event for the first archive: a listener added during a delivery is not called for the
    // event being delivered.
    EXPECT_EQ(second.Events(), std::vector<std::string>{"deleted " + two});
    EXPECT_EQ(secondID, 2u);
}

}  // namespace
