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

using Clock = std::chrono::steady_clock;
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
    // sets the cancel flag and, when `wake`, calls Cancel. Returns how long PerformAll took
    // to return after the flag was set.
    Clock::duration CancelSlowUpload(bool wake) {
        std::atomic<bool> cancelled{false};
        auto client = CurlTransport::CreateTransportClient(
            {}, [&] { return cancelled.load(); }, log_.Callback(), nullptr);
        auto body = std::make_shared<WatchedStream>();
        RecordingUpload upload(body);
        client->AddUploadJob("[slow] ", TransportTest::Url(server_->Url("/upload?stall=1")), upload);

        Clock::time_point cancelledAt;
        std::thread canceller([&] {
            while (body->Sent() < (1u << 20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The loop waits in the network by now: the server reads nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancelledAt = Clock::now();
            cancelled = true;
            if (wake) {
                client->Cancel();
            }
        });
        client->PerformAll();
        const Clock::time_point returnedAt = Clock::now();
        canceller.join();

        EXPECT_EQ(upload.Completions(), 1);
        EXPECT_TRUE(upload.Completion().cancelled);
        EXPECT_EQ(upload.Completion().curlCode, 0);
        EXPECT_EQ(upload.Completion().httpStatus, 0);
        EXPECT_TRUE(log_.Has(CurlTransport::LOG_WARNING, "[slow] Request for URL ")) << log_.Dump();
        EXPECT_LT(body->Sent(), uint64_t{1} << 30) << "the whole body went out";
        return returnedAt - cancelledAt;
    }

    static std::unique_ptr<TestSupport::TestServer> server_;
    TransportTest::LogLines log_;
};

std::unique_ptr<TestSupport::TestServer> TransportCancelTest::server_;

TEST_F(TransportCancelTest, CancelFromAnotherThreadWakesTheWaitingRun) {
    // Without the wake-up the run would sit out its poll time-out of one second.
    EXPECT_LT(CancelSlowUpload(true), std::chrono::milliseconds(900));
}

TEST_F(TransportCancelTest, TheCancelCheckAloneStopsTheRunWithinAPollTimeOut) {
    EXPECT_LT(CancelSlowUpload(false), std::chrono::seconds(5));
}

}  // namespace
