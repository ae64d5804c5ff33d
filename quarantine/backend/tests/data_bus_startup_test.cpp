/*
 * Checks what a starting backend does with the database and archive directory that an earlier run
 * left behind. The usual path is a first Start to create the tables, real work through the
 * backend, Stop, a change made directly in SQLite or on disk to imitate a crash, and a second
 * Start whose effects are read from rows, files and log lines. The first Start has to precede any
 * Database() call, since that connection opens an existing file and does not create one. The log
 * recorder outlives restarts, so its lines cover both runs.
 */
#include <string>
#include <vector>

#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

class DataBusStartupTest : public DataBusTest {
protected:
    // Writes the activity and its progress row straight into the tables. It adds no row to
    // requests, so such an activity has nothing to launch.
    void AddActivity(const std::string& id, int state) {
        Database().Execute(
            "INSERT INTO activities(activity_id,run_type,name,state,created_at) "
            "VALUES(" +
            Quoted(id) + ",2,'DELETE'," + std::to_string(state) +
            ",0);INSERT INTO progress(activity_id) VALUES(" + Quoted(id) + ");");
    }
    // Gives the state as text, or "(none)" if the activity has no row, so a lost row fails the
    // comparison.
    std::string State(const std::string& id) {
        return Database().Value("SELECT state FROM activities WHERE activity_id=" + Quoted(id));
    }
};

TEST_F(DataBusStartupTest, ABackendWhoseDatabaseCannotBeOpenedIsNotMade) {
    // The fixture creates "db" and "files" but not this directory, so SQLite cannot create the
    // database file in it.
    config_.storagePath = dir_ / "missing/quarantine.db";
    try {
        Start();
        FAIL() << "the backend was made";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.ToCompactString(), "Can't open database file: '" + config_.storagePath +
                                               "'; sqlite error 14: unable to open database file");
    }
    // The exception leaves Start before the assignment, so the pointer stays null and the
    // fixture's Stop has nothing to shut down.
    EXPECT_EQ(backend_, nullptr);
}

TEST_F(DataBusStartupTest, InterruptedActivitiesAreMarkedAndPostedOnesStayLaunchable) {
    Start();
    ApplyPolicy(3600);
    const std::string posted = Common::NewUuidAsStringLower();
    ASSERT_EQ(Backend().PostTaskToPerformQuarantine(posted, QuarantineRequest(NewFile("sample"))).status,
              StatusCode::Success);
    Stop();
    // States 0 and 2 become 4, while 3 and 4 stay. State 1 is left to the activity posted through
    // the backend, because it depends on a stored request.
    const struct {
        int before;
        const char* after;
    } cases[] = {{0, "4"}, {2, "4"}, {3, "3"}, {4, "4"}};
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ids.push_back(Common::NewUuidAsStringLower());
        AddActivity(ids.back(), c.before);
    }

    Start();

    for (size_t index = 0; index < ids.size(); ++index) {
        EXPECT_EQ(State(ids[index]), cases[index].after) << "state before: " << cases[index].before;
    }
    EXPECT_EQ(State(posted), "1");
    // Launching after the restart shows that the request itself survived, not just the state.
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Backend().LaunchTask(posted, completion).status, StatusCode::Success);
    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
    EXPECT_EQ(Activity(posted), "3|0|success");
}

TEST_F(DataBusStartupTest, APostedActivityWhoseRequestWasTakenBeforeACrashIsInterrupted) {
    Start();
    ApplyPolicy(3600);
    const std::string taken = Common::NewUuidAsStringLower();
    const std::string waiting = Common::NewUuidAsStringLower();
    ASSERT_EQ(Backend().PostTaskToPerformQuarantine(taken, QuarantineRequest(NewFile("taken"))).status,
              StatusCode::Success);
    ASSERT_EQ(Backend().PostTaskToPerformQuarantine(waiting, QuarantineRequest(NewFile("waiting"))).status,
              StatusCode::Success);
    Stop();
    // Killed after the launch had accepted the request, before the task thread ran.
    Database().Execute("UPDATE requests SET accepted=1 WHERE activity_id=" + Quoted(taken));

    Start();

    // Both activities were in state 1 when the backend stopped; the accepted flag alone decides
    // that one becomes 4 and the other stays launchable.
    EXPECT_EQ(State(taken), "4");
    EXPECT_EQ(State(waiting), "1");
    EXPECT_EQ(Backend().LaunchTask(taken, std::make_shared<RecordingCompletion>()).status,
              StatusCode::ErrorTaskNotFound);
    // The task did no work on this file, so the interruption must leave the original in place.
    EXPECT_TRUE(Exists(dir_ / "files/taken"));
}

TEST_F(DataBusStartupTest, LeftoverPartFilesInTheArchiveDirectoryAreDeleted) {
    ::mkdir(config_.dataPath.c_str(), 0755);
    const std::string data = config_.dataPath + "/";
    const std::string id = Common::NewUuidAsStringLower();
    // Only a quarantine's own unfinished archives: a user's "thesis.part" is not one.
    const std::vector<std::string> deleted = {id + ".part"};
    // Near misses of the pattern "<UUID>.part": a name without a UUID, a bare extension, ".part"
    // in the middle, and a valid UUID with the extension in capitals, which shows that case
    // matters.
    const std::vector<std::string> kept = {"thesis.part", "a.part", ".part",      "b.PART",
                                           "c.zip",       "part",   "d.part.zip", id + ".PART"};
    for (const std::string& name : deleted) {
        WriteFile(data + name, "x");
    }
    for (const std::string& name : kept) {
        WriteFile(data + name, "x");
    }

    Start();

    for (const std::string& name : deleted) {
        EXPECT_FALSE(Exists(data + name)) << name;
        EXPECT_TRUE(log_.Has("0 Deleted artifact of aborted quarantine request: '" + data + name + "'"));
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(Exists(data + name)) << name;
    }
}

TEST_F(DataBusStartupTest, AnArchiveLeftWithoutItsRecordIsRegisteredAgain) {
    Start();
    ApplyPolicy(3600);
    const std::string archive = Quarantine(NewFile("sample"));
    Stop();
    // Only the rows go; the archive file stays on disk for the next start to find.
    Database().Execute("DELETE FROM archives;DELETE FROM archives_history;");

    Start();

    EXPECT_TRUE(log_.Has("0 Registered archive '" + archive + "' that was found without its record"));
    EXPECT_EQ(Database().Value("SELECT archive,file FROM archives"), archive + "|sample");
    EXPECT_EQ(Database().Value("SELECT state FROM archives_history"), "1");
    // The size comes from the archive's own record: the sample had 1000 bytes.
    std::vector<uint64_t> sizes;
    Backend().ReportArchiveInfo(archive,
                                [&sizes](const Core::ArchiveInfo& info) { sizes.push_back(info.filesize); });
    // Comparing the whole vector also checks that the callback ran exactly once.
    EXPECT_EQ(sizes, std::vector<uint64_t>{1000u});
}

// One listing of the directory serves the partial archives and the archives without a record:
// each kind is handled, and what a registered archive or a user's file is stays as it is.
TEST_F(DataBusStartupTest, PartialRegisteredAndUnregisteredArchivesAreHandledTogether) {
    Start();
    ApplyPolicy(3600);
    // Interleaved, so that the registered and the lost ones alternate in any order of IDs.
    std::vector<std::string> registered;
    std::vector<std::string> unregistered;
    for (int i = 0; i < 8; ++i) {
        const std::string archive = Quarantine(NewFile("file-" + std::to_string(i)));
        (i % 2 == 0 ? registered : unregistered).push_back(archive);
    }
    Stop();
    // Files 1, 3, 5 and 7 lose their rows, which leaves four archives with a record and four
    // without.
    for (const std::string& archive : unregistered) {
        Database().Execute("DELETE FROM archives WHERE archive=" + Quoted(archive) +
                           ";DELETE FROM archives_history WHERE archive_id=" + Quoted(archive) + ";");
    }
    const std::string data = config_.dataPath + "/";
    const std::string partial = data + Common::NewUuidAsStringLower() + ".part";
    // Each has an extension the backend uses but no UUID as its name.
    const std::vector<std::string> others = {data + "thesis.part", data + "notes.zip"};
    WriteFile(partial, "x");
    for (const std::string& other : others) {
        WriteFile(other, "x");
    }

    Start();

    EXPECT_FALSE(Exists(partial));
    EXPECT_TRUE(log_.Has("0 Deleted artifact of aborted quarantine request: '" + partial + "'"));
    for (const std::string& other : others) {
        EXPECT_TRUE(Exists(other)) << other;
    }
    // Exactly four lines: neither "notes.zip" nor an archive that kept its record may be
    // registered.
    EXPECT_EQ(log_.StartingWith("0 Registered archive '").size(), unregistered.size());
    for (const std::string& archive : unregistered) {
        EXPECT_TRUE(log_.Has("0 Registered archive '" + archive + "' that was found without its record")) << archive;
    }
    for (const std::vector<std::string>* archives : {&registered, &unregistered}) {
        for (const std::string& archive : *archives) {
            EXPECT_TRUE(Exists(data + archive + ".zip")) << archive;
            EXPECT_EQ(Database().Value("SELECT state FROM archives_history WHERE archive_id=" + Quoted(archive)),
                      "1");
        }
    }
    // Four kept records plus four restored ones; the user's zip does not count.
    EXPECT_EQ(Backend().GetStatistics(), 8u);
}

// The run ended after the registration, before the original was deleted: the next start
// finishes the quarantine of the very file that was archived.
TEST_F(DataBusStartupTest, AQuarantineInterruptedAfterItsRegistrationIsFinished) {
    Start();
    ApplyPolicy(3600);
    const std::string file = NewFile("sample");
    const std::string archive = Quarantine(file);
    Stop();
    // Puts the original back with the same 1000 bytes that NewFile wrote, so it matches what was
    // archived.
    TestSupport::WriteFile(file, std::string(1000, 'x'));
    // Turns the finished activity back into one that looks as if it was still running; the
    // archive's own record stays.
    Database().Execute("UPDATE activities SET state=2, status=NULL WHERE archive_id=" + Quoted(archive) +
                       ";");

    Start();

    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(log_.Has("0 Interrupted quarantine of archive '" + archive +
                         "' finished: deleted the original '" + file + "'"));
    // The activity still ends as interrupted (4), not as completed (3), although the start
    // finished its work.
    EXPECT_EQ(Database().Value("SELECT state FROM activities WHERE archive_id=" + Quoted(archive)), "4");
    EXPECT_EQ(Database().Value("SELECT archive FROM archives"), archive);
}

// The fixture only sets the path of the data directory and does not create it, so the first start
// meets this case. The failure is logged at level 2, and the backend still answers calls.
TEST_F(DataBusStartupTest, AMissingArchiveDirectoryIsLoggedAndStartUpGoesOn) {
    Start();

    EXPECT_EQ(log_.StartingWith("2 Failed to delete artifacts from aborted requests: ").size(), 1u);
    EXPECT_EQ(Backend().GetStatistics(), 0u);
}

}  // namespace
}  // namespace Quarantine::Testing
