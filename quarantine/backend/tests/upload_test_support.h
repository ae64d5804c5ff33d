#pragma once

// A backend whose uploads go to the project's analysis server (scripts/analysis_server.py) on
// 127.0.0.1 over HTTPS, verified against the test CA. The uploads that the server accepted
// land in "<dir>/received", named by the SHA-256 of their content.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_bus_test_support.h"
#include "test_server.h"
#include "testsupport/files.h"

namespace Quarantine::Testing {

using TestSupport::FilesIn;

class UploadTest : public DataBusTest {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    UploadTest() {
        config_.uploadMethod = UploadMethod::SHA256;
        config_.rootCABundlePath = certificates_ / "ca.pem";
        config_.connectTimeout = 10;
    }

    // Starts the server (with more of its options) and points the upload URL at `pathAndQuery`.
    void StartServer(const std::string& pathAndQuery = "/samples/{sha256}?client={client_id}",
                     std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.end(), {"--store", dir_ / "received"});
        server_ = std::make_unique<TestSupport::TestServer>(QT_ANALYSIS_SERVER_SCRIPT, certificates_, "server",
                                                            arguments);
        config_.uploadURL = server_->Url(pathAndQuery);
        config_.statusURL = config_.uploadURL;
    }
    // The backend with uploads allowed by the given constraints and a policy applied.
    void StartBackend(UploadConstraintsConfiguration constraints = EnabledConstraints()) {
        Start();
        Backend().UpdateUploadConstraints(constraints);
        ApplyPolicy(3600);
    }
    static UploadConstraintsConfiguration EnabledConstraints() {
        UploadConstraintsConfiguration constraints;
        constraints.enabled = true;
        return constraints;
    }

    // Quarantines the file with the upload wanted; returns the archive ID.
    std::string QuarantineForUpload(const std::string& path,
                                    const std::string& entitlements = R"({"client_id":"client-1"})") {
        PerformRequest request = QuarantineRequest(path);
        request.upload = true;
        request.entitlements = entitlements;
        const std::string id = Common::NewUuidAsStringLower();
        EXPECT_EQ(Backend().PostTaskToPerformQuarantine(id, request).status, StatusCode::Success);
        auto completion = std::make_shared<RecordingCompletion>();
        EXPECT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
        EXPECT_TRUE(completion->WaitCompleted());
        EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
        return Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(id));
    }

    // "state|status|status_message" of the upload activity of the archive once it completed;
    // "(none)" when no upload ran.
    std::string UploadOutcome(const std::string& archiveID) {
        const std::string query =
            "SELECT state,status,status_message FROM activities WHERE name='UPLOAD' AND archive_id=" +
            Quoted(archiveID);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string row = Database().Value(query);
        while (row.compare(0, 2, "3|") != 0 && row != "(none)" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            row = Database().Value(query);
        }
        return row;
    }
    std::string ArchiveDigest(const std::string& archiveID, const std::string& column = "sha256") {
        return Database().Value("SELECT " + column + " FROM archives_history WHERE archive_id=" + Quoted(archiveID));
    }
    // The requests the server got with this method.
    std::vector<std::string> Requests(const std::string& method) const {
        std::vector<std::string> selected;
        for (const std::string& line : server_->Requests()) {
            if (line.find("\"method\":\"" + method + "\"") != std::string::npos) {
                selected.push_back(line);
            }
        }
        return selected;
    }

    // Whether a line of the log contains the text; WaitForLog waits for one to.
    bool LogHas(const std::string& text) const {
        for (const std::string& line : log_.Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool WaitForLog(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!LogHas(text)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TestSupport::TestCertificates certificates_;
    std::unique_ptr<TestSupport::TestServer> server_;
};

}  // namespace Quarantine::Testing
