/*
 * Tests killing processes by the path of their image. Some tests run a copy of /bin/sleep and find
 * it through the host's process view; the others give the accessor a fake controller whose
 * snapshot lists chosen ids and paths. The result is read from the processes reported to the
 * listener, from the log lines the fixture collects and, where a child was started, from how it
 * ended or that it still runs.
 */
#include "quarantine/crtti/process_cache.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/framework.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace {

using Quarantine::TerminatedProcessInfo;
using ::testing::HasSubstr;
using TestSupport::ChildProcess;

struct LogLine {
    int32_t level;
    std::string text;
};

// Copies what it is told, so a test can look at it after the call that reported it.
class RecordingListener : public Quarantine::TerminateProcessListener {
public:
    void OnProcessTerminated(const TerminatedProcessInfo& info) override { killed.push_back(info); }
    std::vector<TerminatedProcessInfo> killed;
};

class ProcessCacheTest : public ::testing::Test {
protected:
    // The callback holds a pointer to the fixture, so it may be called only while the test runs.
    Quarantine::ProcessCacheAccessorInteface::LogCallback Log() {
        return [this](int32_t level, const std::string& text) { log_.push_back({level, text}); };
    }
    // The level must match exactly while the text may be any part of the line, so a bare "Found "
    // is enough to rule out that message with whatever count.
    bool Logged(int32_t level, const std::string& part) const {
        for (const auto& line : log_) {
            if (line.level == level && line.text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<LogLine> log_;
    RecordingListener listener_;
};

// Holds the two interfaces for the length of a test. The accessor is handed the raw pointers, so
// the tests use it only while this object lives.
class HostProcessView {
public:
    HostProcessView() : framework_(Host::Config(), nullptr) {
        auto* info = framework_.Info().Record();
        view_ = reinterpret_cast<_SiProcessView*>(
            info->request_interface(info, SI_PROCESS_VIEW_INTERFACE, SI_PROCESS_VIEW_VERSION, nullptr));
        controller_ = reinterpret_cast<_ProcessViewControllerInterface*>(info->request_interface(
            info, PROCESS_VIEW_CONTROLLER_INTERFACE, PROCESS_VIEW_CONTROLLER_VERSION, nullptr));
    }
    // The destructor body runs before the members are destroyed, so both interfaces are given back
    // while the framework still exists.
    ~HostProcessView() {
        view_->header.release(&view_->header, nullptr);
        controller_->header.release(&controller_->header, nullptr);
    }
    std::unique_ptr<Quarantine::ProcessCacheAccessorInteface> Accessor() {
        return ProcessCache::CreateProcessCacheAccessor(controller_, view_);
    }

private:
    Host::Framework framework_;
    _SiProcessView* view_ = nullptr;
    _ProcessViewControllerInterface* controller_ = nullptr;
};

// Whatever runs the given path gets killed, so a test needs a program file of its own instead of
// /bin/sleep itself.
std::string CopyExecutable(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    // Closing writes out the rest of the copy and gives up the write handle; Linux refuses to
    // execute a file that is open for writing.
    out.close();
    // A file made by ofstream has no execute permission, and the child could not be started from
    // it.
    chmod(to.c_str(), 0755);
    return to;
}

TEST_F(ProcessCacheTest, KillsTheProcessRunningTheDeletedFileOnce) {
    TestSupport::TempDir dir;
    const std::string program = CopyExecutable("/bin/sleep", dir / "sleeper");
    ChildProcess child(program, "60");
    HostProcessView host;
    // The quarantine deletes the original before it kills what runs it.
    ASSERT_EQ(unlink(program.c_str()), 0);

    host.Accessor()->TerminateAllRunningProcessesByImagePath(program, listener_, Log());
    ASSERT_EQ(listener_.killed.size(), 1u);
    EXPECT_EQ(listener_.killed[0].processID, static_cast<uint32_t>(child.Pid()));
    // Once a program file is unlinked, Linux shows its link in /proc with " (deleted)" appended.
    // The process must still be matched and reported under the plain path.
    EXPECT_EQ(listener_.killed[0].imagePath, program);
    EXPECT_NE(listener_.killed[0].processValue, 0u);
    EXPECT_EQ(child.Wait(), SIGKILL);
    EXPECT_TRUE(Logged(0, "Found 1 running process(es) to terminate"));
    EXPECT_TRUE(Logged(0, "Successfully terminated proccess with pid=" + std::to_string(child.Pid())));
}

TEST_F(ProcessCacheTest, PathsMatchExactly) {
    TestSupport::TempDir dir;
    const std::string program = CopyExecutable("/bin/sleep", dir / "Sleeper");
    ChildProcess child(program, "60");
    HostProcessView host;
    // Two of these differ in letter case, one has a doubled slash and one a trailing slash. The
    // doubled slash names the same file to the system and still must not match, so paths are
    // compared as text, without folding case or tidying slashes.
    const std::string others[] = {dir / "sleeper", dir / "SLEEPER", dir.Path() + "//Sleeper", program + "/"};
    for (const auto& other : others) {
        host.Accessor()->TerminateAllRunningProcessesByImagePath(other, listener_, Log());
    }
    EXPECT_TRUE(listener_.killed.empty());
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(Logged(0, "Found 0 running process(es) to terminate"));
}

// A process view of the test's making, for what the host's /proc view cannot show.
class FakeProcessView {
public:
    struct Process {
        uint32_t pid;
        std::string path;  // empty: no image path
    };

    // The records point back to this object through their context, so it must stay where it was
    // built: a copy would hold callbacks that still report to the first one.
    explicit FakeProcessView(std::vector<Process> processes, bool fail = false)
        : processes_(std::move(processes)), fail_(fail) {
        controller_.header.identifier = PROCESS_VIEW_CONTROLLER_INTERFACE;
        controller_.header.context = this;
        controller_.take_snapshot = &TakeSnapshot;
        snapshot_.context = this;
        // The snapshot is a member and not allocated, so releasing it only sets a flag for the
        // test to check.
        snapshot_.release = [](_ProcessSnapshot* self) { Owner(self->context)->released_ = true; };
        snapshot_.enumerate = &Enumerate;
        error_.context = this;
        error_.message = [](_CrttiError*) { return "proc is gone"; };
        error_.release = [](_CrttiError* self) { Owner(self->context)->errorReleased_ = true; };
    }
    _ProcessViewControllerInterface* Controller() { return &controller_; }
    bool Released() const { return released_; }
    bool ErrorReleased() const { return errorReleased_; }
    int PathQueries() const { return pathQueries_; }

private:
    // The record passed to the callback, together with what its functions need to answer. They are
    // plain function pointers and cannot capture anything, so they get here through the record's
    // context.
    struct View {
        _ProcessInfoView record;
        FakeProcessView* owner;
        const Process* process;
    };
    static FakeProcessView* Owner(void* context) { return static_cast<FakeProcessView*>(context); }
    // Returns 0 and sets the snapshot, or returns 1 and sets the error; the other output is left
    // as it was.
    static int32_t TakeSnapshot(_ProcessViewControllerInterface* self, _ProcessSnapshot** snapshot,
                                _CrttiError** error) {
        FakeProcessView* owner = Owner(self->header.context);
        if (owner->fail_) {
            *error = &owner->error_;
            return 1;
        }
        *snapshot = &owner->snapshot_;
        return 0;
    }
    static int32_t Enumerate(_ProcessSnapshot* self, _ProcessInfoViewCallback callback, void* context) {
        FakeProcessView* owner = Owner(self->context);
        for (const Process& process : owner->processes_) {
            // The view lasts for one turn of the loop, so the callback has to copy what it wants
            // to keep before it returns.
            View view{{}, owner, &process};
            view.record.context = &view;
            view.record.process_id = [](_ProcessInfoView* v) {
                return static_cast<View*>(v->context)->process->pid;
            };
            // A fixed value that the test finds again in the listener's record, which shows that
            // it is passed through from the view.
            view.record.process_value = [](_ProcessInfoView*) -> uint64_t { return 77; };
            view.record.has_image_path = [](_ProcessInfoView* v) -> int32_t {
                return static_cast<View*>(v->context)->process->path.empty() ? 0 : 1;
            };
            view.record.image_path = [](_ProcessInfoView* v, uint32_t) {
                View* self = static_cast<View*>(v->context);
                ++self->owner->pathQueries_;
                return self->process->path.c_str();
            };
            EXPECT_EQ(callback(&view.record, context), 0);
        }
        return 0;
    }

    std::vector<Process> processes_;
    bool fail_;
    _ProcessViewControllerInterface controller_{};
    _ProcessSnapshot snapshot_{};
    _CrttiError error_{};
    bool released_ = false;
    bool errorReleased_ = false;
    int pathQueries_ = 0;
};

TEST_F(ProcessCacheTest, NeverSignalsSpecialProcessIds) {
    TestSupport::TempDir dir;
    const std::string program = CopyExecutable("/bin/sleep", dir / "sleeper");
    ChildProcess child(program, "60");
    // To kill, 0 means the caller's own process group and -1, which 0xFFFFFFFF becomes as a signed
    // pid, every process it may signal; 0x80000000 turns negative too and would name a group. Init
    // and the test process itself must be refused as well. The child comes last, so its death
    // shows that the refusals before it do not end the run.
    FakeProcessView view({{0, program},
                          {1, program},
                          {static_cast<uint32_t>(getpid()), program},
                          {0xFFFFFFFFu, program},
                          {0x80000000u, program},
                          {static_cast<uint32_t>(child.Pid()), ""},
                          {static_cast<uint32_t>(child.Pid()), program}});
    ProcessCache::CreateProcessCacheAccessor(view.Controller(), nullptr)
        ->TerminateAllRunningProcessesByImagePath(program, listener_, Log());
    ASSERT_EQ(listener_.killed.size(), 1u);
    EXPECT_EQ(listener_.killed[0].processID, static_cast<uint32_t>(child.Pid()));
    EXPECT_EQ(listener_.killed[0].processValue, 77u);
    EXPECT_EQ(child.Wait(), SIGKILL);
    // Of the seven records one has no path, which leaves six matches. They are counted before the
    // ids are judged: five are then refused with a warning and one is killed.
    EXPECT_TRUE(Logged(0, "Found 6 running process(es) to terminate"));
    for (const char* pid : {"0", "1", "4294967295", "2147483648"}) {
        EXPECT_TRUE(Logged(1, std::string("Cannot terminate process with pid=") + pid)) << pid;
    }
    EXPECT_TRUE(Logged(1, "Cannot terminate process with pid=" + std::to_string(getpid())));
    // The view without an image path was not asked for one.
    EXPECT_EQ(view.PathQueries(), 6);
    EXPECT_TRUE(view.Released());
}

TEST_F(ProcessCacheTest, FailedSnapshotIsLoggedAndKillsNothing) {
    FakeProcessView view({}, true);
    ProcessCache::CreateProcessCacheAccessor(view.Controller(), nullptr)
        ->TerminateAllRunningProcessesByImagePath("/bin/x", listener_, Log());
    EXPECT_TRUE(listener_.killed.empty());
    EXPECT_TRUE(Logged(2, "Failed to query snapshot of running processes: proc is gone"));
    // After a failed snapshot the error is the caller's to release, so the accessor has to do it
    // once the message is logged.
    EXPECT_TRUE(view.ErrorReleased());
    EXPECT_FALSE(Logged(0, "Found "));
}

TEST_F(ProcessCacheTest, ProcessThatAlreadyEndedIsLoggedWithItsErrno) {
    pid_t gone = fork();
    if (gone == 0) {
        // Ends the forked copy at once, without running the exit handlers of the test program or
        // writing its buffered output a second time.
        _exit(0);
    }
    // Until it is waited for, an ended child remains as a zombie that accepts signals without an
    // error. Only after this does kill fail with ESRCH.
    waitpid(gone, nullptr, 0);
    FakeProcessView view({{static_cast<uint32_t>(gone), "/bin/x"}});
    ProcessCache::CreateProcessCacheAccessor(view.Controller(), nullptr)
        ->TerminateAllRunningProcessesByImagePath("/bin/x", listener_, Log());
    EXPECT_TRUE(listener_.killed.empty());
    // The expected text stops before the description of the error, whose wording belongs to the
    // system's library.
    EXPECT_TRUE(Logged(1, "Cannot terminate process with pid=" + std::to_string(gone) + ", got posix error " +
                              std::to_string(ESRCH) + ": "));
}

}  // namespace
