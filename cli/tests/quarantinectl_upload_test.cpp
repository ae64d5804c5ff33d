/*
 * Runs quarantinectl against a local HTTPS test server and checks what it prints, what the server
 * logs and what ends up in the state directory's files and database. The fixture starts the
 * server, lets the tool create a fresh state directory and then edits its quarantine.yaml, so a
 * test can go straight to its commands. Tests that upload must first run upload-constraints
 * --enable, because a new state directory refuses uploads. A sample is offered with a GET that
 * names its digest and sent with a POST if the server lacks it, so the tests count the logged
 * requests of each method.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/string_utils.h"
#include "e2e_support.h"
#include "test_server.h"
#include "tool_run.h"

namespace {

// quarantinectl on a state directory whose uploads go to the project's analysis server over
// HTTPS, trusted through the test CA.
class QuarantinectlUploadTest : public ::testing::Test {
protected:
    QuarantinectlUploadTest()
        : server_(QT_ANALYSIS_SERVER_SCRIPT, certificates_, "server", {"--store", scratch_ / "received"}) {
        // The first command on an empty home writes quarantine.yaml with its defaults, so it has
        // to run before the file can be read and edited.
        EXPECT_EQ(RunTool(Home(), {"list"}).status, 0);
        std::string setup = E2e::ReadFile(Home() + "/quarantine.yaml");
        // The edit looks for the exact default text, an empty quoted value. The braces go into the
        // file as they are: the tool fills {sha256} and {client_id} for each sample.
        setup = Common::ReplaceAll(setup, "upload-url: \"\"",
                                   "upload-url: \"" + server_.Url("/samples/{sha256}?client={client_id}") + "\"");
        // The / binds tighter than the +, so the path of ca.pem is formed first and then put
        // between the quotes.
        setup = Common::ReplaceAll(setup, "root-ca-bundle: \"\"",
                                   "root-ca-bundle: \"" + certificates_ / "ca.pem" + "\"");
        E2e::WriteFile(Home() + "/quarantine.yaml", setup);
    }

    std::string Home() const { return scratch_ / "home"; }
    std::string Sample(const std::string& name, const std::string& content) {
        const std::string path = scratch_ / name;
        E2e::WriteFile(path, content);
        return path;
    }
    // Filters the server's log by a literal piece of JSON, without spaces around the colon, and
    // keeps the log's order, so back() is the latest request of that method. Call back() only
    // where a request must have come.
    std::vector<std::string> Requests(const std::string& method) const {
        std::vector<std::string> selected;
        for (const std::string& line : server_.Requests()) {
            if (Contains(line, "\"method\":\"" + method + "\"")) {
                selected.push_back(line);
            }
        }
        return selected;
    }
    // Reads the stored setting itself, not the tool's words about it. A missing row gives (none),
    // so that absent and 0 stay distinct.
    std::string Property(const std::string& key) {
        const E2e::Rows rows = E2e::Query(Home() + "/db/quarantine.db",
                                          "SELECT int_value FROM properties WHERE prop_id='" + key + "'");
        return rows.empty() ? "(none)" : rows[0][0];
    }

    // The order of these members matters: server_ is built from the other two and, as destruction
    // runs backwards, is torn down before them.
    TestSupport::TempDir scratch_;
    TestSupport::TestCertificates certificates_;
    TestSupport::TestServer server_;
};

TEST_F(QuarantinectlUploadTest, QuarantinedSampleReachesTheServer) {
    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--enable"}).status, 0);
    const std::string content = E2e::PseudoRandomBytes(5000, 9);
    // An & sent as it is would start a second query parameter, so it must arrive as %26.
    const ToolRun first =
        RunTool(Home(), {"quarantine", Sample("one.bin", content), "--upload", "--client-id", "me&you", "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<Json::Value> records = JsonLines(first.out);
    ASSERT_EQ(records.size(), 1u) << first.out;
    EXPECT_EQ(records[0]["upload"].asString(), "uploaded");
    const std::vector<std::string> gets = Requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    // The closing quote in the expected text pins the end of the logged URL: nothing may follow
    // the identifier.
    EXPECT_TRUE(Contains(gets[0], "/samples/" + records[0]["sha256"].asString() + "?client=me%26you\"")) << gets[0];
    ASSERT_EQ(Requests("POST").size(), 1u);
    EXPECT_TRUE(E2e::Exists(scratch_ / "received"));

    // The client identifier from the state directory's host configuration, and a sample the
    // server has now.
    E2e::WriteFile(Home() + "/host.ini", "[upload]\nclient-id = from-ini\n");
    // The same bytes under another name have the same digest, so the GET finds the first upload.
    const ToolRun again = RunTool(Home(), {"quarantine", Sample("two.bin", content), "--upload"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(TextFields(again.out)["upload"], "the server already has it") << again.out;
    EXPECT_TRUE(Contains(Requests("GET").back(), "?client=from-ini\"")) << Requests("GET").back();
    // Still the one POST of the first run.
    EXPECT_EQ(Requests("POST").size(), 1u);
}

TEST_F(QuarantinectlUploadTest, ANewSetupLimitsUploadsAndAStalledOneEnds) {
    // What a new state directory gets: no upload may wait for ever.
    const YAML::Node written = YAML::LoadFile(Home() + "/quarantine.yaml")["upload"];
    EXPECT_EQ(written["connect-timeout"].as<std::string>(), "30");
    EXPECT_EQ(written["transfer-timeout"].as<std::string>(), "600");
    EXPECT_EQ(written["stall-time"].as<std::string>(), "60");

    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--enable"}).status, 0);
    std::string setup = E2e::ReadFile(Home() + "/quarantine.yaml");
    // One second keeps the test short. The replacement finds its text only while the default
    // checked above is 60.
    setup = Common::ReplaceAll(setup, "stall-time: 60", "stall-time: 1");
    setup = Common::ReplaceAll(setup, "?client={client_id}", "?client={client_id}&get_stall=1");
    E2e::WriteFile(Home() + "/quarantine.yaml", setup);
    const ToolRun run = RunTool(Home(), {"quarantine", Sample("s.bin", "stalled"), "--upload", "--client-id", "c"});
    // The 1 second in the message is the stall-time just set, which shows that the configured
    // value is in force.
    EXPECT_EQ(TextFields(run.out)["upload"], "failed: ErrorInternal: Remote server is unreachable; Transfer stalled: "
                                             "less than 100 byte(s) per second for 1 second(s)")
        << run.out << run.err;
    EXPECT_EQ(Requests("POST").size(), 0u);
}

TEST_F(QuarantinectlUploadTest, AUrlPasswordReachesNoOutputLogOrDatabase) {
    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--enable"}).status, 0);
    std::string setup = E2e::ReadFile(Home() + "/quarantine.yaml");
    // In a URL a # ends the host part, so a parser finds no user or password here and leaves the
    // rest, with the @, to the fragment. The mask must cover that part too, which is why the
    // checks below look for the text after the #.
    setup = Common::ReplaceAll(setup, "https://", " https://user:Pw#Secret9@");
    E2e::WriteFile(Home() + "/quarantine.yaml", setup);
    const ToolRun run = RunTool(Home(), {"quarantine", Sample("s.bin", "secret"), "--upload", "--client-id", "c"});
    EXPECT_TRUE(Contains(TextFields(run.out)["upload"], "failed: ErrorInternal: Got invalid upload URL: https://***@"))
        << run.out << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Secret9"));
    EXPECT_FALSE(Contains(E2e::ReadFile(Home() + "/host.log"), "Secret9"));
    const E2e::Rows rows = E2e::Query(Home() + "/db/quarantine.db", "SELECT status_message FROM activities");
    // With no rows the loop below would check nothing and still pass.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_FALSE(Contains(row[0], "Secret9")) << row[0];
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(QuarantinectlUploadTest, UploadWithoutAClientIdentifierIsAUsageError) {
    const std::string sample = Sample("kept.bin", "kept");
    const ToolRun run = RunTool(Home(), {"quarantine", sample, "--upload"});
    // Status 2 means wrong usage, where 1 means that the command failed. The sample must still be
    // at its path, as nothing was quarantined.
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "--upload needs the client identifier")) << run.err;
    EXPECT_EQ(E2e::ReadFile(sample), "kept");
}

// An identifier that is not UTF-8 would reach the server as another one: it is refused before
// anything is quarantined, whichever way it was given. One that is UTF-8 arrives as it is.
TEST_F(QuarantinectlUploadTest, AClientIdentifierThatIsNotUtf8IsRefused) {
    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--enable"}).status, 0);
    const std::string sample = Sample("kept.bin", "kept");
    // The byte C3 opens a two-byte sequence, but ( is no continuation byte, and FF never occurs in
    // UTF-8. The error shows just these two bytes as escapes and leaves ( and x readable.
    const std::string bad = "\xc3(x\xff";
    // Each case gives the bad identifier in one way only, as an option or in host.ini, and the
    // error must name that way.
    const struct {
        std::vector<std::string> words;
        std::string hostConfig;
        std::string error;
    } cases[] = {
        {{"--client-id", bad},
         "",
         "quarantinectl: the client identifier given with --client-id is not valid UTF-8 text: "
         "'\\xC3(x\\xFF'\n"},
        {{},
         "[upload]\nclient-id = " + bad + "\n",
         "quarantinectl: the client identifier in '" + Home() +
             "/host.ini' is not valid UTF-8 text: '\\xC3(x\\xFF'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        E2e::WriteFile(Home() + "/host.ini", c.hostConfig);
        std::vector<std::string> words = {"quarantine", sample, "--upload"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const ToolRun run = RunTool(Home(), words);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
        EXPECT_EQ(E2e::ReadFile(sample), "kept");
    }
    EXPECT_TRUE(server_.Requests().empty());

    // Recorded with uploads off, then sent by its ID: one request, nothing left to chance.
    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--disable"}).status, 0);
    // The last round left the bad identifier in host.ini. The option goes before it, so the
    // command succeeds all the same.
    const ToolRun quarantined =
        RunTool(Home(), {"quarantine", sample, "--upload", "--client-id", "caf\xc3\xa9", "--json"});
    ASSERT_EQ(quarantined.status, 0) << quarantined.err;
    const std::string archive = JsonLines(quarantined.out).at(0)["archive"].asString();
    const std::string metaText = E2e::ReadArchiveEntry(Home() + "/archives/" + archive + ".zip", "meta");
    Json::Value meta;
    std::istringstream metaStream(metaText);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), metaStream, &meta, nullptr)) << metaText;
    EXPECT_EQ(meta["entitlements"]["client_id"].asString(), "caf\xc3\xa9") << metaText;
    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--enable"}).status, 0);
    // Without the option the recorded identifier is sent, again ahead of host.ini. Each of its two
    // bytes C3 and A9 is percent-encoded.
    const ToolRun sent = RunTool(Home(), {"upload", archive});
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(Requests("GET").size(), 1u) << sent.out;
    EXPECT_TRUE(Contains(Requests("GET")[0], "?client=caf%C3%A9\"")) << Requests("GET")[0];
}

// The server is told --client-id, else the identifier recorded with the archive, else the
// host configuration's; with none, nothing is offered.
TEST_F(QuarantinectlUploadTest, ArchiveInQuarantineIsUploadedByItsId) {
    const ToolRun quarantined = RunTool(Home(), {"quarantine", Sample("later.bin", "later"), "--json"});
    ASSERT_EQ(quarantined.status, 0) << quarantined.err;
    const std::string archive = JsonLines(quarantined.out).at(0)["archive"].asString();

    // Uploads are still off. The identifier is given so that the constraints are the only ground
    // for a refusal.
    const ToolRun refused = RunTool(Home(), {"upload", archive, "--client-id", "c"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "ErrorNotAllowed")) << refused.err;

    // Recorded while uploads are off, so that it is offered only by its ID below.
    const ToolRun withClient = RunTool(
        Home(), {"quarantine", Sample("sent.bin", "sent"), "--json", "--upload", "--client-id", "recorded"});
    // A refused upload does not fail the quarantine: the status is 0 and the record says why
    // nothing was offered.
    ASSERT_EQ(withClient.status, 0) << withClient.err;
    EXPECT_EQ(JsonLines(withClient.out).at(0)["upload"].asString(),
              "not offered (the upload constraints refused it)");
    const std::string sent = JsonLines(withClient.out).at(0)["archive"].asString();

    ASSERT_EQ(RunTool(Home(), {"upload-constraints", "--enable"}).status, 0);
    // Uploads are on now, but the option, the archive and host.ini all lack an identifier.
    const ToolRun unnamed = RunTool(Home(), {"upload", archive});
    EXPECT_EQ(unnamed.status, 2);
    EXPECT_EQ(unnamed.err, "quarantinectl: " + archive +
                               ": the archive records no client identifier for the server: give one with "
                               "--client-id ID, or client-id in the [upload] section of " +
                               Home() + "/host.ini\n");
    EXPECT_TRUE(server_.Requests().empty());

    E2e::WriteFile(Home() + "/host.ini", "[upload]\nclient-id = from-ini\n");
    // The rounds depend on their order: the first for each archive uploads it, the second finds it
    // on the server. An option beats the recorded identifier in the last round, and the recorded
    // one beats host.ini in the third.
    const struct {
        std::vector<std::string> words;
        std::string told;
        std::string outcome;
    } cases[] = {
        {{"upload", archive, "--client-id", "given"}, "given", "uploaded"},
        {{"upload", archive}, "from-ini", "the server already has it"},
        {{"upload", sent}, "recorded", "uploaded"},
        {{"upload", sent, "--client-id", "given"}, "given", "the server already has it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + c.told);
        const ToolRun run = RunTool(Home(), c.words);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "archive " + c.words[1] + ": upload: " + c.outcome + "\n");
        EXPECT_TRUE(Contains(Requests("GET").back(), "?client=" + c.told + "\"")) << Requests("GET").back();
    }
}

TEST_F(QuarantinectlUploadTest, UploadConstraintsAreSetOrRefusedAsUsage) {
    // The size 10k is read as 10 * 1024 = 10240 bytes and shown as 10.0 KiB.
    const ToolRun set = RunTool(Home(), {"upload-constraints", "--enable", "--native-only", "--max-size", "10k"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "sample upload on, native executables only, up to 10.0 KiB\n");
    EXPECT_EQ(Property("upload_enabled"), "1");
    EXPECT_EQ(Property("upload_require_native_exe"), "1");
    EXPECT_EQ(Property("upload_require_size_limit"), "1");
    EXPECT_EQ(Property("upload_size_limit"), "10240");

    // Refused in turn: neither on nor off, a restriction without --enable, both at once, a size
    // that is no number, one of twenty digits that is beyond 64 bits, and a size option without
    // its size.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"upload-constraints"},
             {"upload-constraints", "--native-only"},
             {"upload-constraints", "--enable", "--disable"},
             {"upload-constraints", "--enable", "--max-size", "ten"},
             {"upload-constraints", "--enable", "--max-size", "99999999999999999999"},
             {"upload-constraints", "--enable", "--max-size"}}) {
        SCOPED_TRACE(arguments.back());
        EXPECT_EQ(RunTool(Home(), arguments).status, 2);
    }
    EXPECT_EQ(RunTool(Home(), {"upload-constraints", "--disable"}).out, "sample upload off\n");
    EXPECT_EQ(Property("upload_enabled"), "0");
    // Disabling also clears the size limit's flag set above; the row stays, with 0.
    EXPECT_EQ(Property("upload_require_size_limit"), "0");
}

}  // namespace
