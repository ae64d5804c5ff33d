/*
 * Takes process snapshots and decodes bytes through the C records that the host hands out,
 * checking results, errors and releases. The snapshot tests use a real child process with an image
 * path of its own, and copy what they need out of the views during enumeration. Objects received
 * through a record are given back through their own release functions; a controller requested from
 * the framework is released too, while one created directly belongs to its unique_ptr.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/framework.h"
#include "host/obscure.h"
#include "host/process_view.h"
#include "testsupport/temp_dir.h"

namespace {

// A copy of what a view reported, which outlives the snapshot. The path is empty when the view has
// none, which is different from an empty text.
struct SeenProcess {
    uint32_t pid;
    uint64_t value;
    std::optional<std::string> imagePath;
};

// A child running its own copy of sleep(1), so that its image path is known and unique.
class SleepingChild {
public:
    explicit SleepingChild(const std::string& imagePath) {
        std::filesystem::copy_file("/bin/sleep", imagePath);
        std::filesystem::permissions(imagePath, std::filesystem::perms::owner_all);
        int ready[2];
        // Both ends close by themselves on a successful exec, which is the signal the parent waits
        // for.
        if (pipe2(ready, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The sleep of 600 seconds only has to outlast the test; the destructor ends it early.
            // execl returns only on failure, and then one byte tells the parent.
            execl(imagePath.c_str(), imagePath.c_str(), "600", static_cast<char*>(nullptr));
            const char failed = 1;
            (void)!write(ready[1], &failed, 1);
            // _exit rather than exit, so that the child doesn't run the exit handlers or flush the
            // stdio buffers it inherited from the test process.
            _exit(127);
        }
        // Without this the parent would hold a write end itself, and the read below would not see
        // the end of file.
        close(ready[1]);
        // The write end closes on exec: end of file means the child runs its new image.
        char failed = 0;
        // 0 bytes means the exec succeeded, 1 that it failed, and -1 is an error of the read; the
        // last two throw.
        const ssize_t got = read(ready[0], &failed, 1);
        close(ready[0]);
        if (pid_ < 0 || got != 0) {
            throw std::runtime_error("the child did not start");
        }
    }
    ~SleepingChild() {
        kill(pid_, SIGKILL);
        // Collects the killed child, so that it doesn't remain as a zombie in the process list of
        // later snapshots.
        waitpid(pid_, nullptr, 0);
    }
    uint32_t Pid() const { return static_cast<uint32_t>(pid_); }

private:
    pid_t pid_ = -1;
};

// Takes a snapshot through the record the framework hands out, as an add-on does.
class ProcessViewTest : public ::testing::Test {
protected:
    ProcessViewTest() : framework_(Host::Config(), nullptr) {}

    std::vector<SeenProcess> Snapshot() {
        _CrttiComponentInfo* info = framework_.Info().Record();
        auto* controller = reinterpret_cast<_ProcessViewControllerInterface*>(info->request_interface(
            info, PROCESS_VIEW_CONTROLLER_INTERFACE, PROCESS_VIEW_CONTROLLER_VERSION, nullptr));
        EXPECT_NE(controller, nullptr);
        std::vector<SeenProcess> seen;
        // The EXPECT above doesn't end the function, so a null controller has to be caught before
        // it is used.
        if (!controller) {
            return seen;
        }
        _ProcessSnapshot* snapshot = nullptr;
        _CrttiError* error = nullptr;
        EXPECT_EQ(controller->take_snapshot(controller, &snapshot, &error), 0);
        EXPECT_EQ(error, nullptr);
        if (snapshot) {
            snapshot->enumerate(
                snapshot,
                [](_ProcessInfoView* view, void* context) -> int32_t {
                    SeenProcess process{view->process_id(view), view->process_value(view), std::nullopt};
                    // The path is asked for only when the view says it has one; otherwise the
                    // optional stays empty.
                    if (view->has_image_path(view)) {
                        process.imagePath = view->image_path(view, 0);
                    }
                    static_cast<std::vector<SeenProcess>*>(context)->push_back(process);
                    return 0;
                },
                &seen);
            // The snapshot goes back before the controller it came from.
            snapshot->release(snapshot);
        }
        controller->header.release(&controller->header, nullptr);
        return seen;
    }

    static std::optional<SeenProcess> Find(const std::vector<SeenProcess>& processes, uint32_t pid) {
        for (const SeenProcess& process : processes) {
            if (process.pid == pid) {
                return process;
            }
        }
        return std::nullopt;
    }

    Host::Framework framework_;
};

TEST_F(ProcessViewTest, SnapshotFindsAChildByItsImagePathEvenAfterTheFileIsDeleted) {
    TestSupport::TempDir dir;
    const std::string image = dir / "qt-sleeper";
    SleepingChild child(image);

    const auto running = Find(Snapshot(), child.Pid());
    ASSERT_TRUE(running);
    // An empty optional is unequal to any string, so a missing path fails here too.
    EXPECT_EQ(running->imagePath, image);
    EXPECT_NE(running->value, 0u);
    EXPECT_TRUE(Find(Snapshot(), static_cast<uint32_t>(getpid())));

    // Linux adds " (deleted)" to the exe link in /proc of a process whose file is gone; the path
    // reported afterwards must come without it.
    ASSERT_EQ(unlink(image.c_str()), 0);
    const auto deleted = Find(Snapshot(), child.Pid());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->imagePath, image);
    // The value must stay the same for the same process from one snapshot to the next.
    EXPECT_EQ(deleted->value, running->value);

    // Three snapshots were taken above, and each one requested and released the controller.
    EXPECT_EQ(framework_.Info().Outstanding(), 0u);
    EXPECT_TRUE(framework_.Info().Faults().empty());
}

TEST_F(ProcessViewTest, EnumerationStopsWhenTheCallbackSaysSo) {
    std::unique_ptr<Host::InterfaceInstance> instance = Host::NewProcessViewControllerInterface("/proc");
    auto* controller = reinterpret_cast<_ProcessViewControllerInterface*>(instance->Record());
    _ProcessSnapshot* snapshot = nullptr;
    ASSERT_EQ(controller->take_snapshot(controller, &snapshot, nullptr), 0);
    int calls = 0;
    // The callback returns 1 on its first call, which ends the enumeration; the overall result is
    // still 0, as stopping is no error.
    EXPECT_EQ(snapshot->enumerate(
                  snapshot,
                  [](_ProcessInfoView*, void* context) -> int32_t {
                      ++*static_cast<int*>(context);
                      return 1;
                  },
                  &calls),
              0);
    EXPECT_EQ(calls, 1);
    snapshot->release(snapshot);
}

TEST_F(ProcessViewTest, ASnapshotThatCannotBeTakenGivesAnErrorObject) {
    std::unique_ptr<Host::InterfaceInstance> instance =
        Host::NewProcessViewControllerInterface("/nonexistent-proc");
    auto* controller = reinterpret_cast<_ProcessViewControllerInterface*>(instance->Record());
    _ProcessSnapshot* snapshot = nullptr;
    _CrttiError* error = nullptr;
    EXPECT_NE(controller->take_snapshot(controller, &snapshot, &error), 0);
    EXPECT_EQ(snapshot, nullptr);
    ASSERT_NE(error, nullptr);
    // Built from pointer and size. The search from position 0 tests for a prefix, because the
    // system's reason follows and may differ.
    const std::string message(error->message(error), error->size(error));
    EXPECT_EQ(message.rfind("can't list processes in '/nonexistent-proc': ", 0), 0u) << message;
    error->release(error);
}

TEST(ObscureTest, DecodeHandsBackTheBytesUnchanged) {
    std::unique_ptr<Host::InterfaceInstance> instance = Host::NewObscureInterface();
    auto* obscure = reinterpret_cast<_CrttiObscureInterface*>(instance->Record());
    EXPECT_STREQ(obscure->header.identifier, CRTTI_OBSCURE_INTERFACE);

    // The five bytes include a NUL and a newline, so a decoder that treated the input as C text
    // would return only the first.
    const std::string bytes("a\0b\nc", 5);
    _CrttiBuffer* buffer = nullptr;
    ASSERT_EQ(obscure->decode(obscure, bytes.data(), bytes.size(), &buffer, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer->data(buffer)), buffer->size(buffer)), bytes);
    buffer->release(buffer);

    _CrttiError* error = nullptr;
    // The pointer still has the address of the released buffer; it is cleared so that the check
    // below shows whether the failed call left it null.
    buffer = nullptr;
    EXPECT_NE(obscure->decode(obscure, nullptr, 3, &buffer, &error), 0);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message(error), "no data");
    error->release(error);
}

}  // namespace
