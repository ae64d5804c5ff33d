#include "vfs/vfs_mdm.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "host/dmcore.h"
#include "host/framework.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "testsupport/files.h"
#include "testsupport/read_stream.h"
#include "testsupport/temp_dir.h"
#include "testsupport/thrown_error.h"

namespace {

using Quarantine::StatusCode;
using VirtFS::VfsFilePath;

using TestSupport::ReadFile;
using TestSupport::WriteFile;

// The default values stand for an action that raised no error.
struct Failure {
    StatusCode status = StatusCode::Success;
    std::string text;
};

// Runs the action and reduces the error it throws to the two parts the tests compare. If nothing
// was thrown, the result has status Success, so a test that expects a failure stops matching on
// the status instead of crashing.
template <typename Action>
Failure FailureOf(Action&& action) {
    const Common::Error error = TestSupport::Thrown(std::forward<Action>(action));
    if (error.Success()) {
        return {};
    }
    return {Quarantine::GetStatusCode(error), error.ToCompactString()};
}

TEST(FioErrorDecoratorTest, StatusOfEachFailure) {
    const auto error = [] { return COMMON_LOGIC_ERROR("failed"); };
    const VfsFilePath local("/a");
    VfsFilePath network("/net/a");
    network.locationKind = VirtFS::kLocationNetwork;
    for (const bool useFileId : {false, true}) {
        VirtFS::FileSystemProviderFeatures features;
        features.useFileId = useFileId;
        const Quarantine::FioErrorDecorator decorator(features);
        const struct {
            int32_t code;
            StatusCode status;
        } driver[] = {
            {DMCORE_E_NOT_FOUND, StatusCode::ErrorNotFound},
            {DMCORE_E_FILE_ID_MISMATCH, useFileId ? StatusCode::ErrorNotFound : StatusCode::ErrorDriverIO},
            {DMCORE_E_ALREADY_EXISTS, StatusCode::ErrorFileAlreadyExist},
            {DMCORE_E_BLOCKED, StatusCode::ErrorConflictWith3rdPartyAV},
            {DMCORE_E_LINK_IN_PATH, StatusCode::ErrorNotAllowed},
            {DMCORE_E_FOREIGN_DIRECTORY, StatusCode::ErrorNotAllowed},
            {DMCORE_E_XATTR_REFUSED, StatusCode::ErrorDriverIO},
            {DMCORE_E_ACCESS_DENIED, StatusCode::ErrorDriverIO},
            {DMCORE_E_MALFORMED_STREAM, StatusCode::ErrorDriverIO},
        };
        for (const auto& c : driver) {
            EXPECT_EQ(Quarantine::GetStatusCode(decorator.DecorateDriverFioError(c.code, local, error())),
                      c.status)
                << c.code << " useFileId=" << useFileId;
        }
        const struct {
            int errnum;
            const VfsFilePath& path;
            StatusCode status;
        } native[] = {
            {EPERM, local, StatusCode::ErrorAccessDenied},
            {EACCES, local, StatusCode::ErrorAccessDenied},
            {EACCES, network, StatusCode::ErrorAccessDeniedNet},
            {EPERM, network, StatusCode::ErrorAccessDeniedNet},
            {ENOENT, local, StatusCode::ErrorNotFound},
            {EEXIST, local, StatusCode::ErrorFileAlreadyExist},
            {EIO, local, StatusCode::ErrorNativeIO},
        };
        for (const auto& c : native) {
            EXPECT_EQ(Quarantine::GetStatusCode(decorator.DecorateNativeFioError(c.errnum, c.path, error())),
                      c.status)
                << c.errnum;
        }
        EXPECT_EQ(Quarantine::GetStatusCode(decorator.DecorateDriverLogicError(error())),
                  StatusCode::ErrorDriverIO);
        EXPECT_EQ(Quarantine::GetStatusCode(decorator.DecorateNativeLogicError(error())),
                  StatusCode::ErrorNativeIO);
    }
}

// The constructor's steps depend on each other: the interface must be offered before it is
// requested, and the features must be queried before the decorator is built from them.
class ProviderTest : public ::testing::Test {
protected:
    ProviderTest() : framework_(Host::Config(), nullptr) {
        Host::DmCore::Offer(framework_);
        auto* info = framework_.Info().Record();
        iface_ = reinterpret_cast<_CrttiDmcoreInterface*>(
            info->request_interface(info, DMCORE_INTERFACE, DMCORE_VERSION, nullptr));
        iface_->get_initializer(iface_, &initializer_);
        features_.useFileId = iface_->query_feature(iface_, DMCORE_FEATURE_USE_FILE_ID) != 0;
        decorator_ = std::make_unique<Quarantine::FioErrorDecorator>(features_);
    }
    // Pairs with request_interface in the constructor. The body runs before members are destroyed,
    // so framework_ is still alive here.
    ~ProviderTest() override { iface_->header.release(&iface_->header, nullptr); }

    // Tests often call this as a temporary, so the returned streams must keep working after their
    // provider is destroyed.
    std::unique_ptr<VirtFS::MacDriverManagerVfs> Provider() {
        return VirtFS::CreateDriverManagerVFS(initializer_, nullptr, features_, *decorator_);
    }

    std::string ReadAll(VirtFS::VfsBackupStream& stream) { return TestSupport::ReadToEnd(stream, 1000); }

    // Declared first and so destroyed last, after everything obtained through it.
    Host::Framework framework_;
    _CrttiDmcoreInterface* iface_ = nullptr;
    _QRTInitializer* initializer_ = nullptr;
    VirtFS::FileSystemProviderFeatures features_;
    std::unique_ptr<Quarantine::FioErrorDecorator> decorator_;
    TestSupport::TempDir dir_;
};

TEST_F(ProviderTest, BackupStreamReportsLocationAndEndsWithAShortRead) {
    WriteFile(dir_ / "f", std::string(2500, 'x'));
    auto stream = Provider()->OpenFileForBackup(VfsFilePath(dir_ / "f"), {});
    EXPECT_EQ(stream->GetPath().locationKind, VirtFS::kLocationLocal);
    EXPECT_EQ(stream->IsNativeExecutable(), VirtFS::VfsNativeExe::No);
    // Far larger than the file, so one read takes the whole stream. ReadEx then returns false
    // although it delivered data: false means a short read, not a failure.
    std::vector<char> buffer(1 << 20);
    size_t read = 0;
    EXPECT_FALSE(stream->ReadEx(buffer.data(), buffer.size(), read));
    // Exceeds the file's 2500 bytes because the stream carries more than the contents.
    EXPECT_GT(read, 2500u);
    EXPECT_FALSE(stream->ReadEx(buffer.data(), buffer.size(), read));
    EXPECT_EQ(read, 0u);

    // A location kind set by the caller must come through unchanged.
    VfsFilePath given(dir_ / "f");
    given.locationKind = VirtFS::kLocationNetwork;
    EXPECT_EQ(Provider()->OpenFileForBackup(given, {})->GetPath().locationKind, VirtFS::kLocationNetwork);
}

TEST_F(ProviderTest, OpenFailuresNameTheFileAndTheDriverError) {
    const std::string missing = dir_ / "missing";
    auto failure = FailureOf([&] { Provider()->OpenFileForBackup(VfsFilePath(missing), {}); });
    EXPECT_EQ(failure.status, StatusCode::ErrorNotFound);
    EXPECT_EQ(failure.text, "Can't open scan context for file '" + missing + "', driver error: 11");

    // The file id of another file: the driver does not find the file it names.
    WriteFile(dir_ / "a", "a");
    // The message prints the id as two lowercase hex digits per byte in array order: 0xAB, 0x01
    // becomes "ab01" and the final 0x10 becomes "10".
    const uint8_t id[DMCORE_FILE_ID_SIZE] = {0xAB, 0x01, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0x10};
    // Without file ids the mismatch would map to ErrorDriverIO, so the checks below would not
    // hold.
    ASSERT_TRUE(features_.useFileId);
    failure = FailureOf(
        [&] { Provider()->OpenFileForBackup(VfsFilePath(dir_ / "a"), Common::SizedBuffer(16, id)); });
    EXPECT_EQ(failure.status, StatusCode::ErrorNotFound);
    EXPECT_EQ(failure.text, "Can't open scan context for file '" + (dir_ / "a") +
                                "' with file-id=ab01000000000000ff00000000000010, driver error: 12");

    // Passing false forbids replacing, and "a" already exists.
    failure = FailureOf([&] { Provider()->CreateFileForRestore(VfsFilePath(dir_ / "a"), false, 0); });
    EXPECT_EQ(failure.status, StatusCode::ErrorFileAlreadyExist);
    EXPECT_EQ(failure.text, "Can't open scan context of file '" + (dir_ / "a") +
                                "' for restore operation, driver error: 14");
}

TEST_F(ProviderTest, RestoreAppearsOnFlushWithItsCleanMark) {
    WriteFile(dir_ / "src", "payload");
    const std::string records = ReadAll(*Provider()->OpenFileForBackup(VfsFilePath(dir_ / "src"), {}));
    const struct {
        const char* name;
        uint32_t cleanset;
        bool flush;
    } cases[] = {{"marked", 100, true}, {"unmarked", 0, true}, {"abandoned", 100, false}};
    for (const auto& c : cases) {
        const std::string path = dir_ / c.name;
        {
            // The stream lives in an inner scope, so it is destroyed before the file is checked.
            // For "abandoned" this shows that dropping an unflushed stream restores nothing.
            auto stream = Provider()->CreateFileForRestore(VfsFilePath(path), false, c.cleanset);
            EXPECT_EQ(stream->GetPath().locationKind, VirtFS::kLocationLocal);
            stream->Write(records.data(), records.size());
            if (c.flush) {
                stream->Flush();
                // A repeated flush must neither throw nor alter the result.
                stream->Flush();
            }
        }
        EXPECT_EQ(ReadFile(path), c.flush ? "payload" : "") << c.name;
        // A mark needs both a flush and a nonzero cleanset: "marked" has one, "unmarked" passes 0,
        // and "abandoned" passes 100 but never flushes.
        EXPECT_EQ(Host::DmCore::CleanMarkExpiry(path).has_value(), c.flush && c.cleanset != 0) << c.name;
    }
    auto replace = Provider()->CreateFileForRestore(VfsFilePath(dir_ / "src"), true, 0);
    replace->Write(records.data(), records.size());
    replace->Flush();
    // Flush ends the stream, so even a one-byte write is refused, with a message that has no
    // driver code.
    const auto failure = FailureOf([&] { replace->Write("x", 1); });
    EXPECT_EQ(failure.status, StatusCode::ErrorDriverIO);
    EXPECT_EQ(failure.text,
              "Restore error on file '" + (dir_ / "src") + "', attempt to write in flushed stream");
}

TEST_F(ProviderTest, RestoreOfACutStreamFailsOnFlushAndLeavesNothing) {
    WriteFile(dir_ / "src", "payload");
    const std::string records = ReadAll(*Provider()->OpenFileForBackup(VfsFilePath(dir_ / "src"), {}));
    const std::string path = dir_ / "cut";
    auto stream = Provider()->CreateFileForRestore(VfsFilePath(path), false, 100);
    // Dropping the last 3 bytes leaves the record stream incomplete. Write still accepts it, and
    // the error surfaces only in Flush.
    stream->Write(records.data(), records.size() - 3);
    const auto failure = FailureOf([&] { stream->Flush(); });
    EXPECT_EQ(failure.status, StatusCode::ErrorDriverIO);
    EXPECT_EQ(failure.text, "Restore error on file '" + path + "', driver error: 5");
    // Destroys the stream first, so the check below sees the final state on disk.
    stream.reset();
    EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
