/*
 * Checks how the text of a setup file becomes a SetupConfig, and the exact error text when it is
 * refused. The fixture holds a valid setup as nested maps; a test changes single keys, and Read
 * renders the maps to YAML and passes the text on with a path resolver. Failure runs the same path
 * but returns the error text, which is mostly compared with ParseFailure. GoogleTest builds a new
 * fixture for each test, so changes last only within one test, and loops that break a key put the
 * valid setup back before the next round.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/os_path.h"
#include "quarantine/crtti/path_templates_resolver.h"
#include "quarantine/crtti/setup_config.h"
#include "testsupport/temp_dir.h"
#include "testsupport/thrown_error.h"

namespace {

using Quarantine::SetupConfig;
using Quarantine::UploadMethod;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reading gets its text as an argument; the tests look for this path only in setupFilePath and in
// error messages.
const char CONFIG_FILE[] = "/opt/host/modules/quarantine.yaml";

// The setup file as sections of "key: value" lines, so cases can change single keys.
using SetupText = std::map<std::string, std::map<std::string, std::string>>;

// Values are copied verbatim, so a value that needs YAML quotes must bring them along. For
// example, section "a" with key "b" and value "1" gives "a:", then "  b: 1". Sections and keys
// come out in sorted order, not in the order they were set, and a key cannot appear twice.
std::string Render(const SetupText& setup) {
    std::string text;
    for (const auto& [section, keys] : setup) {
        text += section + ":\n";
        for (const auto& [key, value] : keys) {
            text += "  " + key + ": " + value + "\n";
        }
    }
    return text;
}

// Starts from a setup that reads without error, so a failure in a test comes from the key that
// test changed. Expected paths are built from the same temporary directory that the templates
// resolve to.
class SetupConfigTest : public ::testing::Test {
protected:
    SetupConfigTest() {
        resolver_.Add("rootdir", dir_.Path());
        resolver_.Add("topdir", dir_ / "top");
        // Paths with a template are quoted because a plain value starting with a brace would open
        // a YAML mapping. The tilde is a YAML null, which is not the same as the quoted empty
        // string of root-ca-bundle.
        setup_ = {
            {"locations",
             {{"storage-path", "\"{rootdir}/db/quarantine.db\""},
              {"data-path", "\"{rootdir}/data\""},
              {"legacy-data-path", "\"{rootdir}/legacy\""},
              {"uploads-cache-path", "\"{rootdir}/uploads\""}}},
            {"quarantine", {{"delete-sample-retry-intervals", "[10, 60, 600]"}}},
            {"upload",
             {{"method", "sha256"},
              {"upload-url", "\"https://samples.example/{sha256}?id={client_id}\""},
              {"connect-timeout", "30"},
              {"transfer-timeout", "~"},
              {"root-ca-bundle", "\"\""}}},
        };
    }

    // The third flag is autorun, which decides whether topDirectory is filled in. The setup is
    // rendered anew on each call, so a change to setup_ or resolver_ takes effect at the next
    // Read.
    SetupConfig Read(const Quarantine::SetupHostFlags& flags = {true, false, false}) {
        return Quarantine::ReadSetupConfig(
            Render(setup_), CONFIG_FILE, flags,
            [this](const std::string& path) { return resolver_.Resolve(path); });
    }

    // The compact text of the Common::Error that reading throws, or "no error".
    std::string Failure(const Quarantine::SetupHostFlags& flags = {true, false, false}) {
        return TestSupport::ThrownText([&] { Read(flags); });
    }

    // Errors about the content of the document carry this prefix with the file's path. Errors from
    // the path resolver do not, so tests for unknown templates compare the bare message.
    static std::string ParseFailure(const std::string& reason) {
        return std::string("Can't parse yaml file '") + CONFIG_FILE + "': " + reason;
    }

    TestSupport::TempDir dir_;
    Quarantine::PathTemplatesResolver resolver_;
    SetupText setup_;
};

TEST_F(SetupConfigTest, KeepsItsOwnFile) { EXPECT_EQ(Read().setupFilePath, CONFIG_FILE); }

TEST_F(SetupConfigTest, ReadsEveryKey) {
    const SetupConfig config = Read({true, true, false});
    EXPECT_EQ(config.storagePath, dir_ / "db/quarantine.db");
    EXPECT_THAT(config.deleteRetryIntervals, ElementsAre(10u, 60u, 600u));
    EXPECT_EQ(config.dataPath, dir_ / "data");
    EXPECT_EQ(config.legacyDataPath, dir_ / "legacy");
    EXPECT_TRUE(config.active);
    EXPECT_TRUE(config.forceThreatNameValidation);
    EXPECT_FALSE(config.autorun);
    EXPECT_EQ(config.rootDirectory, dir_.Path());
    // The resolver knows topdir here, yet the field stays empty because autorun is off.
    EXPECT_EQ(config.topDirectory, "");
    EXPECT_EQ(config.uploadsCachePath, dir_ / "uploads");
    EXPECT_EQ(config.uploadMethod, UploadMethod::SHA256);
    // The braces in the URL look like path templates but must come through untouched; the resolver
    // knows neither name and would refuse them.
    EXPECT_EQ(config.uploadURL, "https://samples.example/{sha256}?id={client_id}");
    // The setup has no status URL here, so it takes the value of the upload URL.
    EXPECT_EQ(config.statusURL, config.uploadURL);
    EXPECT_EQ(config.connectTimeout, std::optional<int64_t>(30));
    EXPECT_EQ(config.transferTimeout, std::nullopt);
    EXPECT_EQ(config.rootCABundlePath, "");
    EXPECT_EQ(config.archivePassword, std::nullopt);
}

TEST_F(SetupConfigTest, TopDirectoryOnlyWithAutorun) {
    EXPECT_EQ(Read({true, false, true}).topDirectory, dir_ / "top");

    // Without topdir in the resolver, reading must still succeed while autorun is off, which shows
    // that the template is looked up only when it is needed.
    Quarantine::PathTemplatesResolver withoutTop;
    withoutTop.Add("rootdir", dir_.Path());
    resolver_ = withoutTop;
    EXPECT_EQ(Read({true, false, false}).topDirectory, "");
    EXPECT_EQ(Failure({true, false, true}), "Can't resolve file path: {topdir}");
}

TEST_F(SetupConfigTest, TimeOuts) {
    setup_["upload"]["connect-timeout"] = "~";
    // This is the largest 32-bit unsigned value; it must arrive as a positive number in the signed
    // 64-bit field.
    setup_["upload"]["transfer-timeout"] = "4294967295";
    SetupConfig config = Read();
    EXPECT_EQ(config.connectTimeout, std::nullopt);
    EXPECT_EQ(config.transferTimeout, std::optional<int64_t>(4294967295));

    setup_["upload"]["connect-timeout"] = "";  // nothing after the colon is a null too
    EXPECT_EQ(Read().connectTimeout, std::nullopt);

    // A null means no timeout was set, but the key itself must be written: leaving it out is an
    // error.
    setup_["upload"].erase("connect-timeout");
    EXPECT_EQ(Failure(), ParseFailure("yaml node 'upload/connect-timeout' is not an unsigned integer: "
                                      "bad conversion"));
}

// Unlike the timeouts, these keys may be missing altogether; a missing key and a null both give
// the default.
TEST_F(SetupConfigTest, StallLimits) {
    SetupConfig config = Read();
    EXPECT_EQ(config.stallSpeed, Quarantine::DEFAULT_UPLOAD_STALL_SPEED);
    EXPECT_EQ(config.stallTime, Quarantine::DEFAULT_UPLOAD_STALL_TIME);

    setup_["upload"]["stall-speed"] = "1";
    setup_["upload"]["stall-time"] = "~";  // null: the default
    config = Read();
    EXPECT_EQ(config.stallSpeed, 1u);
    EXPECT_EQ(config.stallTime, Quarantine::DEFAULT_UPLOAD_STALL_TIME);

    // A transfer that stalls must always end: 0 would be no limit, and is refused.
    for (const std::string key : {"stall-speed", "stall-time"}) {
        SCOPED_TRACE(key);
        // The copy is put back after each round, so the zero in stall-speed does not hide the
        // result for stall-time.
        const SetupText valid = setup_;
        setup_["upload"][key] = "0";
        EXPECT_EQ(Failure(), ParseFailure("yaml node 'upload/" + key + "' is 0; it must be at least 1"));
        setup_ = valid;
    }
}

TEST_F(SetupConfigTest, BlanksAroundTheUploadUrlAreNotPartOfIt) {
    // The values are quoted because YAML itself drops blanks around a plain value. In the third
    // one the doubled backslashes leave \t and \n for the YAML parser, which turns them into a
    // real tab and line break.
    for (const std::string written : {"\" https://samples.example/x\"", "\"https://samples.example/x \"",
                                      "\"\\thttps://samples.example/x\\n\""}) {
        SCOPED_TRACE(written);
        setup_["upload"]["upload-url"] = written;
        const SetupConfig config = Read();
        EXPECT_EQ(config.uploadURL, "https://samples.example/x");
        EXPECT_EQ(config.statusURL, "https://samples.example/x");
    }
}

TEST_F(SetupConfigTest, UploadMethodSpelling) {
    for (const auto& [text, method] : std::map<std::string, UploadMethod>{
             {"md5", UploadMethod::MD5}, {"sha1", UploadMethod::SHA1}, {"sha256", UploadMethod::SHA256}}) {
        setup_["upload"]["method"] = text;
        EXPECT_EQ(Read().uploadMethod, method) << text;
    }
    // The spelling is matched exactly, including case. The last entry is a quoted empty string,
    // which YAML reads as no characters, so the message shows nothing between its quotes.
    for (const std::string text : {"SHA256", "Md5", "sha-1", "\"\""}) {
        setup_["upload"]["method"] = text;
        const std::string written = text == "\"\"" ? "" : text;
        EXPECT_EQ(Failure(), ParseFailure("Got unknown upload method: '" + written + "'"));
    }
}

TEST_F(SetupConfigTest, RetryIntervals) {
    // A missing key and a missing section both mean an empty list.
    setup_["quarantine"].erase("delete-sample-retry-intervals");
    EXPECT_THAT(Read().deleteRetryIntervals, IsEmpty());
    setup_.erase("quarantine");
    EXPECT_THAT(Read().deleteRetryIntervals, IsEmpty());

    // A null counts as a value that is present, so it is refused like the plain number instead of
    // being taken for an empty list. Indexing setup_ creates the erased section again.
    for (const char* value : {"10", "~"}) {
        setup_["quarantine"]["delete-sample-retry-intervals"] = value;
        EXPECT_EQ(Failure(),
                  ParseFailure("can't parse yaml node 'quarantine/delete-sample-retry-intervals' as "
                               "array of integers: node is not a sequence"));
    }
}

TEST_F(SetupConfigTest, RetryIntervalsAreLimitedToAnHour) {
    // The limit is inclusive: 3600000 ms is 60 * 60 * 1000, exactly one hour, and still passes.
    setup_["quarantine"]["delete-sample-retry-intervals"] = "[10, 3600000]";
    EXPECT_THAT(Read().deleteRetryIntervals, ElementsAre(10u, 3600000u));
    setup_["quarantine"]["delete-sample-retry-intervals"] = "[10, 4294967295]";
    EXPECT_EQ(Failure(), ParseFailure("yaml node 'quarantine/delete-sample-retry-intervals': interval "
                                      "4294967295 ms is longer than the limit of 3600000 ms"));
}

// An empty required path would be the current directory: its "*.part" files and the archives.
TEST_F(SetupConfigTest, EmptyRequiredPathsAreRefused) {
    // The legacy data path is not in this list because it may be empty.
    for (const char* key : {"storage-path", "data-path", "uploads-cache-path"}) {
        SCOPED_TRACE(key);
        SetupText complete = setup_;
        setup_["locations"][key] = "\"\"";
        EXPECT_EQ(Failure(), ParseFailure(std::string("yaml node 'locations/") + key + "' is an empty path"));
        setup_ = complete;
    }
}

TEST_F(SetupConfigTest, ASectionOrKeyWrittenTwiceIsRefused) {
    // The maps behind Render cannot hold a key twice, so the repetition is appended to the
    // rendered text and read directly instead of through Failure.
    const std::string text = Render(setup_);
    const struct {
        const char* name;
        std::string text;
        const char* key;
    } cases[] = {
        {"section", text + "quarantine:\n  archive-password: \"second\"\n", "quarantine"},
        {"key", text + "extra:\n  a: 1\n  a: 2\n", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Quarantine::ReadSetupConfig(c.text, CONFIG_FILE, {true, false, false},
                                        [this](const std::string& path) { return resolver_.Resolve(path); });
            ADD_FAILURE() << "reading succeeded";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.ToCompactString(),
                      ParseFailure(std::string("yaml key '") + c.key + "' is written twice"));
        }
    }
}

TEST_F(SetupConfigTest, OptionalPathsStayEmptyWithoutResolution) {
    // Missing, empty and null all give an empty path here.
    setup_["locations"].erase("legacy-data-path");
    EXPECT_EQ(Read().legacyDataPath, "");
    // An empty path made absolute would become the current directory.
    setup_["locations"]["legacy-data-path"] = "\"\"";
    EXPECT_EQ(Read().legacyDataPath, "");
    setup_["locations"]["legacy-data-path"] = "~";
    EXPECT_EQ(Read().legacyDataPath, "");

    // A bundle path that is not empty goes through the resolver like the other paths.
    setup_["upload"]["root-ca-bundle"] = "\"{rootdir}/ca.pem\"";
    EXPECT_EQ(Read().rootCABundlePath, dir_ / "ca.pem");
}

// The CA bundle belongs here although its value may be empty: the key has to be written as a
// string, even if that string is "".
TEST_F(SetupConfigTest, RequiredKeys) {
    const std::map<std::string, std::string> required = {
        {"storage-path", "locations"}, {"data-path", "locations"}, {"uploads-cache-path", "locations"},
        {"method", "upload"},          {"upload-url", "upload"},   {"root-ca-bundle", "upload"},
    };
    for (const auto& [key, section] : required) {
        SCOPED_TRACE(key);
        SetupText complete = setup_;
        setup_[section].erase(key);
        EXPECT_EQ(Failure(),
                  ParseFailure("yaml node '" + section + "/" + key + "' is not a string: bad conversion"));
        setup_[section][key] = "~";
        // Only the start is compared, because for a null that stands in the text the YAML library
        // adds its line and column to the cause. A missing key has no position, so its message can
        // be compared in full above.
        EXPECT_THAT(Failure(), ::testing::StartsWith(ParseFailure("yaml node '" + section + "/" + key +
                                                                  "' is not a string: ")));
        setup_ = complete;
    }
}

TEST_F(SetupConfigTest, PathsAreResolvedAndMadeAbsolute) {
    setup_["locations"]["data-path"] = "relative/data";
    // A relative path is completed from the current directory, so the expected value is computed
    // the same way and not written out.
    EXPECT_EQ(Read().dataPath, Common::AbsPathOptional("relative/data"));

    setup_["locations"]["storage-path"] = "\"{nosuch}/quarantine.db\"";
    EXPECT_EQ(Failure(), "Can't resolve file path: {nosuch}/quarantine.db");
}

TEST_F(SetupConfigTest, DocumentThatIsNotAMapping) {
    // A list at the top has no sections, so the error is the same as for a missing storage-path,
    // the first key to fail.
    const std::string reason = TestSupport::ThrownText([] {
        Quarantine::ReadSetupConfig("- a\n- b\n", CONFIG_FILE, {}, [](const std::string& p) { return p; });
    });
    EXPECT_EQ(reason, ParseFailure("yaml node 'locations/storage-path' is not a string: bad conversion"));
}

TEST_F(SetupConfigTest, UploadsCacheMustNotBeTheDataDirectory) {
    // The directory and the link must exist, since the last spelling below reaches the data
    // directory only by following the link.
    ASSERT_EQ(::mkdir((dir_ / "data").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir_ / "data").c_str(), (dir_ / "link").c_str()), 0);
    // The five spellings name one directory: as it is, with a trailing slash, with a doubled
    // slash, through "..", and through a symbolic link. Comparing the strings would catch only the
    // first.
    for (const std::string cache : {"\"{rootdir}/data\"", "\"{rootdir}/data/\"", "\"{rootdir}//data\"",
                                    "\"{rootdir}/x/../data\"", "\"{rootdir}/link\""}) {
        SCOPED_TRACE(cache);
        setup_["locations"]["uploads-cache-path"] = cache;
        EXPECT_THAT(Failure(), ::testing::HasSubstr("is the data path"));
    }
    // A directory below the data directory is a different one and is accepted.
    setup_["locations"]["uploads-cache-path"] = "\"{rootdir}/data/uploads\"";
    EXPECT_EQ(Read().uploadsCachePath, dir_ / "data/uploads");
}

TEST_F(SetupConfigTest, ArchivePassword) {
    setup_["quarantine"]["archive-password"] = "\"Secret7\"";
    EXPECT_EQ(Read().archivePassword, std::optional<std::string>("Secret7"));
    // A null and an empty string both mean that no password is set, so an empty password cannot be
    // configured. A list is an error, not an absent value.
    for (const char* absent : {"~", "\"\""}) {
        setup_["quarantine"]["archive-password"] = absent;
        EXPECT_EQ(Read().archivePassword, std::nullopt);
    }
    setup_["quarantine"]["archive-password"] = "[a, b]";
    EXPECT_THAT(Failure(),
                ::testing::StartsWith(ParseFailure("yaml node 'quarantine/archive-password' is not "
                                                   "a string: ")));
}

TEST_F(SetupConfigTest, Compression) {
    EXPECT_EQ(Read().compression, PkZip::ZIP_DEFLATE_FAST);
    // Null and empty select the same level as a missing key, which the line above has checked.
    for (const auto& [text, level] : std::map<std::string, PkZip::ZipDeflateLevel>{
             {"fast", PkZip::ZIP_DEFLATE_FAST}, {"small", PkZip::ZIP_DEFLATE_SMALL},
             {"~", PkZip::ZIP_DEFLATE_FAST}, {"\"\"", PkZip::ZIP_DEFLATE_FAST}}) {
        setup_["quarantine"]["compression"] = text;
        EXPECT_EQ(Read().compression, level) << text;
    }
    // Only the two exact words are known: other case, a numeric level or a library name is
    // refused, not mapped to the default.
    for (const std::string text : {"Fast", "6", "zlib"}) {
        setup_["quarantine"]["compression"] = text;
        EXPECT_EQ(Failure(), ParseFailure("Got unknown compression: '" + text + "'"));
    }
    setup_["quarantine"]["compression"] = "[fast]";
    EXPECT_THAT(Failure(), ::testing::StartsWith(ParseFailure("yaml node 'quarantine/compression' is not "
                                                              "a string: ")));
}

}  // namespace
