#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "curl-transport/transport_client.h"
#include "test_server.h"
#include "transport_test_support.h"

namespace {

using TransportTest::RecordingUpload;

// A large body whose reads another thread can watch.
class WatchedStream : public TransportTest::PatternStream {
public:
    WatchedStream() : PatternStream(int64_t{1} << 30) {}
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        const bool more = PatternStream::ReadEx(buffer, size, read);
        sent_ += read;
        return more;
    }
    uint64_t Sent() const { return sent_; }

private:
    std::atomic<uint64_t> sent_{0};
};

class TransportCancelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TransportTest::InitCurlOnce();
        server_ = std::make_unique<TestSupport::TestServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }

    // Runs an upload to a server that never reads it; once 1 MiB has gone out, another thread
    // sets the cancel flag and, when `wake`, calls Cancel. A pass waits `pollIntervalMs` for
    // the network at most. Returns when PerformAll has returned.
    void CancelSlowUpload(bool wake, int32_t pollIntervalMs) {
        std::atomic<bool> cancelled{false};
        CurlTransport::TransportOptions options;
        options.pollIntervalMs = pollIntervalMs;
        // The server reads nothing: only the cancellation may end the job.
        options.stallTime = 3600;
        auto client = CurlTransport::CreateTransportClient(
            options, [&] { return cancelled.load(); }, log_.Callback(), nullptr);
        auto body = std::make_shared<WatchedStream>();
        RecordingUpload upload(body);
        client->AddUploadJob("[slow] ", TransportTest::Url(server_->Url("/upload?stall=1")), upload);

        std::thread canceller([&] {
            while (body->Sent() < (1u << 20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            cancelled = true;
            if (wake) {
                client->Cancel();
            }
        });
        client->PerformAll();
        canceller.join();

        EXPECT_EQ(upload.Completions(), 1);
        EXPECT_TRUE(upload.Completion().cancelled);
        EXPECT_EQ(upload.Completion().curlCode, 0);
        EXPECT_EQ(upload.Completion().httpStatus, 0);
        EXPECT_TRUE(log_.Has(CurlTransport::LOG_WARNING, "[slow] Request for URL ")) << log_.Dump();
        EXPECT_LT(body->Sent(), uint64_t{1} << 30) << "the whole body went out";
    }

    static std::unique_ptr<TestSupport::TestServer> server_;
    TransportTest::LogLines log_;
};

std::unique_ptr<TestSupport::TestServer> TransportCancelTest::server_;

TEST_F(TransportCancelTest, CancelFromAnotherThreadWakesTheWaitingRun) {
    // A pass would wait far longer than the test's patience: only the wake-up ends the run.
    CancelSlowUpload(true, 24 * 3600 * 1000);
}

TEST_F(TransportCancelTest, TheCancelCheckAloneStopsTheRunAtTheNextPass) {
    CancelSlowUpload(false, 50);
}

}  // namespace
