/*
 * Drives the autorun monitor through the files a client would use and checks the result in the
 * log, the database and the file system. A test writes the request file, removes the flag file and
 * waits for the flag to come back, which tells that the requests have been run. The request file
 * therefore has to be complete, with its final mode, before the flag is removed. After a run the
 * request file has normally been moved to the processed name, and the tests of refused files check
 * where it ended up instead.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "data_bus_test_support.h"
#include "perform_autorun/autorun_monitor.h"

namespace Quarantine::Testing {
namespace {

// A backend with autorun on and its drop directory "<dir>/drop", its monitor running.
class AutoRunTest : public DataBusTest {
protected:
    // The directory gets mode 0700 because the monitor refuses requests from one that group or
    // others can write to. The configuration has to be filled in before StartMonitor, which starts
    // the backend with it.
    void SetUp() override {
        ASSERT_EQ(::mkdir(drop_.c_str(), 0700), 0);
        config_.autorun = true;
        config_.topDirectory = drop_;
        StartMonitor();
    }
    // The appearance of the flag is taken as the sign that the monitor is up. A failed assertion
    // leaves only this helper; when that happens within SetUp, the test body is not run either.
    void StartMonitor() {
        Start();
        ApplyPolicy(86400);
        Backend().ScheduleDeferredTasks();
        ASSERT_TRUE(WaitForFlag());
    }

    // Polls every 10 ms until the flag exists or kPatience has passed. The steady clock keeps a
    // change of the system time from shortening or stretching the wait.
    bool WaitForFlag() {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!Exists(flag_)) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Removes the flag as a client does and waits until the monitor has put it back, that
    // is, has run every request.
    bool Trigger() {
        // The flag has to be there first: unlink fails on a missing file, and the wait below
        // proves something only if this call really removed the flag.
        if (!WaitForFlag() || ::unlink(flag_.c_str()) != 0) {
            return false;
        }
        return WaitForFlag();
    }
    bool RunRequests(const std::string& text, mode_t mode = 0600) {
        // The mode is set explicitly after writing, so it does not depend on the umask, and before
        // the trigger, because the monitor checks it when it reads the file.
        WriteFile(request_, text);
        ::chmod(request_.c_str(), mode);
        return Trigger();
    }

    // For tests that must act while a request is still running, when waiting for the flag would be
    // too late.
    bool WaitForLineStartingWith(const std::string& prefix) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (log_.StartingWith(prefix).empty()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // `more` is inserted as it is before the closing brace, so it has to begin with a comma, as in
    // `,"fileid":"xyz"`. The path is not escaped and must not contain quotes or backslashes.
    static std::string QuarantineObject(const std::string& file, const std::string& more = "") {
        return R"({"action":"quarantine","file":")" + file + R"(","threat":"EICAR","initiator":"autorun")" + more +
               "}";
    }
    // Looks the archive up by bare file name, such as "first", not by path. Without a matching row
    // the result is "(none)", which the shutdown test relies on.
    std::string ArchiveOf(const std::string& file) {
        return Database().Value("SELECT archive FROM archives WHERE file=" + Quoted(file));
    }

    // These members are initialized in the order of their declaration, and the three below are
    // built from drop_, so it has to stay first.
    const std::string drop_ = dir_ / "drop";
    const std::string flag_ = drop_ + "/quarantine.autorun";
    const std::string request_ = drop_ + "/quarantine.json";
    const std::string processed_ = drop_ + "/quarantine.json.processed";
};

// Covers both accepted layouts: first objects one after another with other text between them, then
// a JSON array. The second run uses the archive IDs the first one produced.
TEST_F(AutoRunTest, RequestsOfASequenceAndOfAnArrayRunInOrder) {
    const std::string first = NewFile("first");
    const std::string second = NewFile("second");
    // The text between the two objects is passed over without being counted or reported as a
    // request, hence "loaded 2" below.
    ASSERT_TRUE(RunRequests(QuarantineObject(first) + "\nnot json, 42 ,\n" +
                            QuarantineObject(second)));

    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    const std::string firstArchive = ArchiveOf("first");
    const std::string secondArchive = ArchiveOf("second");
    EXPECT_TRUE(log_.Has("0 [autorun] loaded 2 request(s) for autorun"));
    EXPECT_EQ(log_.StartingWith("0 [autorun] QUARANTINE/").size(), 6u);  // post, launch, Success

    // The actions are spelled in mixed, lower and upper case on purpose: all three spellings have
    // to be recognized.
    const std::string requests = R"([{"action":"Restore","archive":")" + firstArchive +
                                 R"("}, {"action":"delete","archive":")" + secondArchive +
                                 R"("}, {"action":"MAINTENANCE"}])";
    ASSERT_TRUE(RunRequests(requests));

    EXPECT_EQ(TestSupport::ReadFile(first), std::string(1000, 'x'));
    // The restore removed one row and the delete the other.
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");
    EXPECT_FALSE(Exists(config_.dataPath + "/" + secondArchive + ".zip"));
    EXPECT_TRUE(log_.Has("0 [autorun] MAINTENANCE: post ..."));
    EXPECT_TRUE(log_.Has("0 [maintenance] not required"));
    // The older processed file was replaced; the request file is gone.
    EXPECT_EQ(TestSupport::ReadFile(processed_), requests);
    EXPECT_FALSE(Exists(request_));
    // Cutting a line at its first slash drops the task ID, which differs from run to run, and
    // leaves the action. As the log keeps its order, the list shows the order in which the
    // requests ended. Maintenance is absent because it was not required and logged no success.
    std::vector<std::string> outcomes;
    for (const std::string& line : log_.Lines()) {
        if (line.find(": Success") != std::string::npos) {
            outcomes.push_back(line.substr(0, line.find('/')));
        }
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"0 [autorun] QUARANTINE", "0 [autorun] QUARANTINE",
                                                  "0 [autorun] RESTORE", "0 [autorun] DELETE"}));
}

// Puts one good request behind several that fail at different stages: too large, not parseable, or
// refused when posted. The good one comes last, so it runs only if none of the others stops the
// monitor.
TEST_F(AutoRunTest, BadRequestsAreLoggedAndSkippedAndTheNextOneStillRuns) {
    const std::string sample = NewFile("sample");
    // The JSON around the 1048576 letters adds 33 bytes, so the object has 1048609 bytes and is
    // just over the limit for a single request.
    const std::string huge = R"({"action":"quarantine","file":")" + std::string(1024 * 1024, 'a') + R"("})";
    const std::string text = R"({"action":"explode"} {"action":} {"action":"restore"} )" + huge + " " +
                             QuarantineObject(NewFile("other"), R"(,"fileid":"xyz")") + " " +
                             R"({"action":"delete","archive":"not-a-uuid"} )" + QuarantineObject(sample);
    ASSERT_TRUE(RunRequests(text));

    EXPECT_FALSE(Exists(sample));
    EXPECT_TRUE(Exists(dir_ / "files/other"));
    // Seven objects are in the text, but the oversized one is dropped before the count.
    EXPECT_TRUE(log_.Has("0 [autorun] loaded 6 request(s) for autorun"));
    EXPECT_TRUE(log_.Has(
        R"(2 [autorun] failed to parse autorun request '{"action":"explode"}': got unknown action 'explode')"));
    const std::vector<std::string> failures = log_.StartingWith("2 [autorun] failed to parse autorun request '");
    // The four are the unknown action, the object without a value, the restore without an archive
    // and the quarantine with the malformed file ID. The delete is well-formed JSON with a known
    // action, so it gets past parsing and fails later on its archive ID.
    EXPECT_EQ(failures.size(), 4u);
    EXPECT_EQ(log_.StartingWith("2 [autorun] request of " + std::to_string(huge.size()) +
                                " bytes is larger than 1048576 bytes and is skipped: '{\"action\":\"quarantine\"")
                  .size(),
              1u);
    const std::vector<std::string> refused = log_.StartingWith("2 [autorun] DELETE/");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(": ErrorInternal: Invalid archive ID: not-a-uuid"), std::string::npos) << refused[0];
    // These are the post, launch and success lines of the last request; the one for "other" failed
    // in parsing and was not posted.
    EXPECT_EQ(log_.StartingWith("0 [autorun] QUARANTINE/").size(), 3u);
}

TEST_F(AutoRunTest, ARequestFileIsReadUpTo64MiBAndTheRestIsSkipped) {
    const std::string first = NewFile("first");
    const std::string beyond = NewFile("beyond");
    std::string text = QuarantineObject(first);
    // The second request starts below the limit and ends above it.
    text.resize(AUTORUN_MAX_FILE_SIZE - 10, ' ');
    // The limit is 67108864 bytes, so this object starts at offset 67108854 and only its first ten
    // bytes, `{"action":`, lie within it. The cut-off rest leaves no complete object, so one
    // request is counted, not two.
    text += QuarantineObject(beyond);
    ASSERT_TRUE(RunRequests(text));

    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists(beyond));
    EXPECT_TRUE(log_.Has("2 [autorun] request file is larger than 67108864 bytes, the rest of it is skipped: " +
                         request_));
    EXPECT_TRUE(log_.Has("0 [autorun] loaded 1 request(s) for autorun"));
}

// Each case breaks one rule on owner or mode and keeps the others, so the logged reason can come
// from that rule alone. Unlike something that is no regular file, a refused file is still moved to
// the processed name.
TEST_F(AutoRunTest, RequestFilesOthersCouldWriteAreRefusedAndSetAside) {
    const std::string sample = NewFile("sample");
    const std::string text = QuarantineObject(sample);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
        // Giving a file to another user takes root, so that case is skipped for other users.
        bool needsRoot;
    } cases[] = {
        {"group-writable file",
         [&] {
             WriteFile(request_, text);
             ::chmod(request_.c_str(), 0620);
         },
         "request file '" + request_ + "' is writable by group or others", false},
        {"world-writable directory",
         [&] {
             // The file itself has the accepted mode 0600; the write bit for others on the
             // directory is what gets it refused.
             WriteFile(request_, text);
             ::chmod(request_.c_str(), 0600);
             ::chmod(drop_.c_str(), 0703);
         },
         "directory '" + drop_ + "' is writable by group or others", false},
        {"another user's file",
         [&] {
             WriteFile(request_, text);
             ::chmod(request_.c_str(), 0600);
             ASSERT_EQ(::chown(request_.c_str(), 65534, 65534), 0);
         },
         "request file '" + request_ + "' belongs to user 65534", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped '" << c.name << "': changing a file's owner needs root\n";
            continue;
        }
        // Without this, the lines of an earlier case could satisfy or break the checks of this
        // one.
        log_.Clear();
        c.prepare();
        // The directory must still have the case's mode while the monitor looks at it. It goes
        // back to 0700 right after, so that the next case starts from an accepted directory.
        ASSERT_TRUE(Trigger());
        ::chmod(drop_.c_str(), 0700);
        EXPECT_TRUE(log_.Has("2 [autorun] request file refused, none of its requests is run: " + c.reason));
        EXPECT_TRUE(log_.StartingWith("0 [autorun] QUARANTINE/").empty());
        EXPECT_TRUE(Exists(sample));
        EXPECT_FALSE(Exists(request_));
        struct stat status {};
        EXPECT_EQ(::lstat(processed_.c_str(), &status), 0);
    }
}

// What is not a regular file stays under the request name instead of being moved, and the monitor
// must remain usable. Each case therefore ends with an ordinary request that has to succeed.
TEST_F(AutoRunTest, ARequestFileThatIsNoRegularFileIsLeftInPlaceAndAutorunGoesOn) {
    // The link's target is a valid request with mode 0600, so if the link were followed, the file
    // it names would be quarantined.
    const std::string elsewhere = dir_ / "elsewhere.json";
    const std::string elsewhereText = QuarantineObject(NewFile("through-the-link"));
    WriteFile(elsewhere, elsewhereText);
    ::chmod(elsewhere.c_str(), 0600);
    // Each case brings its own way to remove what it created, since a directory needs rmdir and
    // the others unlink.
    const struct {
        const char* name;
        std::function<int()> drop;
        std::function<int()> remove;
        const char* what;
    } cases[] = {
        {"directory", [&] { return ::mkdir(request_.c_str(), 0700); }, [&] { return ::rmdir(request_.c_str()); },
         "is not a regular file"},
        {"FIFO", [&] { return ::mkfifo(request_.c_str(), 0600); }, [&] { return ::unlink(request_.c_str()); },
         "is not a regular file"},
        {"symbolic link", [&] { return ::symlink(elsewhere.c_str(), request_.c_str()); },
         [&] { return ::unlink(request_.c_str()); }, "is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        ::unlink(processed_.c_str());  // the previous case's
        ASSERT_EQ(c.drop(), 0);
        // For the FIFO this also shows that the monitor does not hang: a plain blocking open for
        // reading would wait for a writer that does not come.
        ASSERT_TRUE(Trigger());
        EXPECT_TRUE(log_.Has("2 [autorun] request file refused and left in place, none of its requests is run: "
                             "request file '" + request_ + "' " + c.what));
        struct stat status {};
        // lstat looks at the entry itself, so for the link it is the link that must still be
        // there, not its target.
        EXPECT_EQ(::lstat(request_.c_str(), &status), 0);
        EXPECT_FALSE(Exists(processed_));
        // The entry has to go before RunRequests writes to the same path; otherwise the text would
        // go into the FIFO or through the link.
        ASSERT_EQ(c.remove(), 0);

        const std::string next = NewFile(std::string("next after a ") + c.name);
        ASSERT_TRUE(RunRequests(QuarantineObject(next)));
        EXPECT_FALSE(Exists(next));
        EXPECT_TRUE(log_.Has("0 [autorun] loaded 1 request(s) for autorun"));
    }
    EXPECT_EQ(TestSupport::ReadFile(elsewhere), elsewhereText);
    EXPECT_TRUE(Exists(dir_ / "files/through-the-link"));
}

TEST_F(AutoRunTest, ARequestFileThatCannotBeSetAsideIsReportedAndAutorunGoesOn) {
    // A directory under the processed name is in the way, as a regular file cannot be renamed over
    // a directory.
    ASSERT_EQ(::mkdir(processed_.c_str(), 0700), 0);
    const std::string first = NewFile("first");
    ASSERT_TRUE(RunRequests(QuarantineObject(first)));
    EXPECT_FALSE(log_.StartingWith("2 [autorun] request file not processed: ").empty());
    // A file that could not be set aside is not run at all.
    EXPECT_TRUE(Exists(first));

    ASSERT_EQ(::rmdir(processed_.c_str()), 0);
    // No new request is written: the file from the first attempt is still in place, and the next
    // trigger picks it up.
    ASSERT_TRUE(Trigger());
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(log_.Has("0 [autorun] loaded 1 request(s) for autorun"));
}

// A trigger without a request file is no error for the monitor, which logs the missing file and
// puts the flag back.
TEST_F(AutoRunTest, WithoutARequestFileTheFlagComesBack) {
    ASSERT_TRUE(Trigger());
    EXPECT_TRUE(log_.Has("1 [autorun] file not found: " + request_));
    EXPECT_TRUE(log_.Has("0 [autorun] life-cycle monitoring ping"));
}

TEST_F(AutoRunTest, AFlagLeftAsALinkIsReplacedNotWrittenThrough) {
    // The monitor has to be stopped first, or removing the flag would count as a trigger and the
    // monitor could put it back before the link is made.
    Stop();
    const std::string target = dir_ / "target";
    WriteFile(target, "keep me");
    ::unlink(flag_.c_str());
    ASSERT_EQ(::symlink(target.c_str(), flag_.c_str()), 0);

    StartMonitor();

    // StartMonitor may have returned because of the link, whose target exists. So this waits until
    // lstat, which does not follow links, finds a regular file; a moment in which the entry is
    // missing just means another round.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    struct stat status {};
    while ((::lstat(flag_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(TestSupport::ReadFile(target), "keep me");
    Stop();
    // An orderly stop takes the flag away, so its presence tells a client that the monitor is
    // running.
    EXPECT_FALSE(Exists(flag_));
    EXPECT_TRUE(log_.Has("0 [autorun] life-cycle monitoring completed"));
}

TEST_F(AutoRunTest, ShutdownWaitsForTheRunningRequestAndStartsNoOther) {
    // 64 MiB are meant to keep the first quarantine busy long enough for Stop to arrive while it
    // runs.
    const std::string large = NewFile("large", 64u << 20);
    const std::string next = NewFile("next");
    WriteFile(request_, QuarantineObject(large) + QuarantineObject(next));
    ::chmod(request_.c_str(), 0600);
    // Trigger is no use here, as it returns only after the flag is back, when the requests have
    // already run.
    ASSERT_EQ(::unlink(flag_.c_str()), 0);
    ASSERT_TRUE(WaitForLineStartingWith("0 [autorun] QUARANTINE/"));

    Stop();

    EXPECT_TRUE(log_.Has("0 [autorun] life-cycle monitoring completed"));
    EXPECT_TRUE(Exists(next));
    // The interrupted quarantine may end in success or in failure, so both log levels are added
    // up. A second request would raise the sum above three.
    EXPECT_EQ(log_.StartingWith("0 [autorun] QUARANTINE/").size() + log_.StartingWith("2 [autorun] QUARANTINE/").size(),
              3u);  // the first one's post, launch and end
    // Nothing is lost: the large file is in place or archived.
    Start();
    // Exactly one of the two must hold: with the file in place there is no archive row, and with a
    // row the file is gone. Both or neither would make the two sides equal.
    EXPECT_NE(Exists(large), ArchiveOf("large") != "(none)");
    // After the restart no activity may still be recorded as posted (1) or running (2).
    EXPECT_EQ(Database().Value("SELECT count(*) FROM activities WHERE state IN (0,1,2)"), "0");
}

}  // namespace
}  // namespace Quarantine::Testing
