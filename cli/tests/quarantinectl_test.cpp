/*
 * Runs quarantinectl on files in a temporary directory and judges each run by its exit status, its
 * two output streams and what is left on disk. Runs within a test share nothing but the state
 * directory, so a later run sees what an earlier one stored there. Tests read the archive ID from
 * the JSON records of one run and pass it to the next, which makes the order of the runs part of
 * the test. Status 0 means the work was done, 1 that a file or archive was refused or has a
 * problem, and 2 that the command line or the state directory is unusable.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "tool_run.h"

namespace {

// GoogleTest builds a new fixture object for each test, so no test sees the files or archives of
// another.
class QuarantinectlTest : public ::testing::Test {
protected:
    // Gives the path only. The directory is left for the tool to create, which lets a test check
    // whether a run made it.
    std::string Home() const { return scratch_ / "home"; }
    // Samples lie beside the state directory, not inside it, because the tool refuses to
    // quarantine its own files. Their records therefore carry the scratch directory itself as the
    // location.
    std::string Sample(const std::string& name, const std::string& content) {
        const std::string path = scratch_ / name;
        E2e::WriteFile(path, content);
        return path;
    }

    TestSupport::TempDir scratch_;
};

// Covers the ways to choose the state directory: the one RunTool sets, --home, which wins over it,
// and the default when neither is given.
TEST_F(QuarantinectlTest, WithoutArgumentsPrintsUsageAndTheStateDirectory) {
    const ToolRun run = RunTool(Home(), {});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, "Usage: quarantinectl")) << run.out;
    EXPECT_TRUE(Contains(run.out, "state directory: " + Home() + "\n")) << run.out;
    const ToolRun named = RunTool(Home(), {"--home", scratch_ / "other"});
    // The slash operator binds tighter than plus, so the path is joined first and the line feed is
    // added to the whole path. Many expectations below rely on this.
    EXPECT_TRUE(Contains(named.out, "state directory: " + scratch_ / "other" + "\n")) << named.out;
    // Without QUARANTINE_HOME the tool falls back to .quarantine below HOME. HOME is pointed at
    // the scratch directory so that the run does not depend on the home directory of whoever runs
    // the tests.
    const ToolRun byDefault = RunToolIn("-u QUARANTINE_HOME HOME=" + Quoted(scratch_.Path()), {});
    EXPECT_TRUE(Contains(byDefault.out, "state directory: " + scratch_ / ".quarantine" + "\n"))
        << byDefault.out;
    // Asking for the usage text must leave no state directory behind.
    EXPECT_FALSE(E2e::Exists(Home()));
}

TEST_F(QuarantinectlTest, QuarantinesFilesAndPrintsTheirRecordsAsJson) {
    const std::string first = Sample("first.txt", "first sample");
    // The content can be made again from the same size and number, which is how the archive entry
    // is compared further down without keeping a copy.
    const std::string second = Sample("second.bin", E2e::PseudoRandomBytes(70000, 4));
    const ToolRun run = RunTool(Home(), {"quarantine", first, second, "--threat", "Test.Threat", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The note about the policy goes to standard error, so standard output holds nothing but JSON
    // lines. It appears here because this is the first run on a new state directory.
    EXPECT_TRUE(Contains(run.err, "applied the default policy 'default'")) << run.err;
    const std::vector<Json::Value> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 2u) << run.out;
    // Records are expected in the order of the arguments. "first sample" is 12 bytes long.
    const std::vector<std::pair<std::string, size_t>> expected = {{"first.txt", 12}, {"second.bin", 70000}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["file"].asString(), expected[i].first);
        EXPECT_EQ(records[i]["location"].asString(), scratch_.Path());
        EXPECT_EQ(records[i]["filesize"].asUInt64(), expected[i].second);
        EXPECT_EQ(records[i]["threat"].asString(), "Test.Threat");
        EXPECT_EQ(records[i]["initiator"].asString(), "quarantinectl");
        EXPECT_EQ(records[i]["policy"].asString(), "default");
        // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits. Only the length is checked here.
        EXPECT_EQ(records[i]["sha256"].asString().size(), 64u);
        EXPECT_TRUE(E2e::Exists(Home() + "/archives/" + records[i]["archive"].asString() + ".zip"));
    }
    EXPECT_FALSE(E2e::Exists(first));
    EXPECT_FALSE(E2e::Exists(second));
    // The archive keeps the file's bytes in an entry called "data", whatever the file's own name
    // was.
    EXPECT_EQ(
        E2e::ReadArchiveEntry(Home() + "/archives/" + records[1]["archive"].asString() + ".zip", "data"),
        E2e::PseudoRandomBytes(70000, 4));

    // The next run finds the policy applied and the archives listed.
    const ToolRun listed = RunTool(Home(), {"list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(Contains(listed.err, "applied the default policy")) << listed.err;
    // Keyed by archive ID, so the test does not depend on the order in which list prints the
    // records.
    std::map<std::string, Json::Value> all;
    for (const Json::Value& record : JsonLines(listed.out)) {
        all[record["archive"].asString()] = record;
    }
    ASSERT_EQ(all.size(), 2u) << listed.out;
    for (const Json::Value& record : records) {
        // The listed record must equal, field for field, the one printed when the file was
        // quarantined. An ID missing from the list would give a null value here and fail the
        // comparison.
        EXPECT_EQ(all[record["archive"].asString()], record);
    }
}

TEST_F(QuarantinectlTest, TheStateDirectoryIsPrivateAndTheRecordIsPrintedAsText) {
    const std::string file = Sample("text.txt", "text sample");
    const ToolRun run = RunTool(Home(), {"quarantine", file});
    ASSERT_EQ(run.status, 0) << run.err;
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(run.out.rfind("archive: ", 0), 0u) << run.out;
    const std::map<std::string, std::string> fields = TextFields(run.out);
    EXPECT_EQ(fields.at("file"), "text.txt") << run.out;
    EXPECT_EQ(fields.at("size"), "11 B") << run.out;
    // The threat name recorded when --threat is not given.
    EXPECT_EQ(fields.at("threat"), "manual") << run.out;
    // The uploads directory is expected as well, although nothing has been uploaded: the first run
    // sets up the whole layout.
    for (const std::string& directory : {Home(), Home() + "/archives", Home() + "/db", Home() + "/uploads"}) {
        struct stat st {};
        ASSERT_EQ(::stat(directory.c_str(), &st), 0) << directory;
        // The mask drops the file type bits of st_mode and leaves the permissions, here access for
        // the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << directory;
    }
    struct stat setup {};
    ASSERT_EQ(::stat((Home() + "/quarantine.yaml").c_str(), &setup), 0);
    // The setup file can hold a custom archive password, so nobody but the owner may read it.
    EXPECT_EQ(setup.st_mode & 0777, 0600u);
}

TEST_F(QuarantinectlTest, BadInputIsNamedWithItsStatusAndLosesNothing) {
    const std::string good = Sample("good.bin", "good");
    const std::string target = Sample("target.bin", "target");
    // The link points at an existing file, so its refusal is about being a link and not about a
    // missing target.
    ASSERT_EQ(::symlink(target.c_str(), (scratch_ / "link.bin").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> bad = {
        {scratch_ / "missing.bin", "ErrorNotFound: Path not found: '" + scratch_ / "missing.bin" + "'"},
        {scratch_.Path(), "ErrorNotAFile: Path is not a file: '" + scratch_.Path() + "'"},
        {scratch_ / "link.bin", "ErrorNotAFile: Path is not a file: '" + scratch_ / "link.bin" + "'"},
    };
    // The bad paths come first and the good one last, so the run has to get past three refusals to
    // reach the good file.
    std::vector<std::string> arguments = {"quarantine"};
    for (const auto& [path, message] : bad) {
        arguments.push_back(path);
    }
    arguments.push_back(good);
    const ToolRun run = RunTool(Home(), arguments);
    // One refused path is enough for status 1, even though another file was quarantined.
    EXPECT_EQ(run.status, 1);
    for (const auto& [path, message] : bad) {
        EXPECT_TRUE(Contains(run.err, "quarantinectl: " + path + ": " + message + "\n")) << run.err;
    }
    // The good file was quarantined all the same; the bad ones were not touched.
    EXPECT_EQ(TextFields(run.out)["file"], "good.bin") << run.out;
    EXPECT_FALSE(E2e::Exists(good));
    // The link was not followed: its target keeps its content, and the link itself stays too.
    EXPECT_EQ(E2e::ReadFile(target), "target");
    EXPECT_TRUE(E2e::Exists(scratch_ / "link.bin"));

    // Each refusal alone fails the run as well.
    for (const auto& [path, message] : bad) {
        const ToolRun alone = RunTool(Home(), {"quarantine", path});
        EXPECT_EQ(alone.status, 1) << path;
        EXPECT_TRUE(Contains(alone.err, message)) << alone.err;
        // Standard output carries records only, so a run that quarantined nothing prints nothing
        // there.
        EXPECT_TRUE(alone.out.empty()) << alone.out;
    }
}

// Follows one archive through info, refused restores and a successful one, after which its ID is
// spent. The deletion therefore needs a second archive.
TEST_F(QuarantinectlTest, RestoresDeletesAndShowsArchivesByID) {
    const std::string file = Sample("back.txt", "comes back");
    const ToolRun quarantined = RunTool(Home(), {"quarantine", file, "--json"});
    ASSERT_EQ(quarantined.status, 0) << quarantined.err;
    const std::string archiveID = JsonLines(quarantined.out).at(0)["archive"].asString();

    // IDs are accepted in either case; the upper case form is used below for info and restore.
    std::string upper = archiveID;
    for (char& c : upper) {
        // The inner cast is needed because toupper is undefined for negative values, which a plain
        // char may hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const ToolRun info = RunTool(Home(), {"info", upper, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(JsonLines(info.out).at(0), JsonLines(quarantined.out).at(0));

    // Refused: nothing changes, the status name and message are printed.
    E2e::WriteFile(file, "in the way");
    // Without --to the file goes back to its original path, which is now occupied.
    ToolRun refused = RunTool(Home(), {"restore", archiveID});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "quarantinectl: " + archiveID +
                                          ": ErrorFileAlreadyExist: Destination file already exists: '" + file +
                                          "'\n"))
        << refused.err;
    // The file in the way must survive the refused restore, and the archive must stay restorable
    // for the steps below.
    EXPECT_EQ(E2e::ReadFile(file), "in the way");
    // A relative directory is the working directory's.
    refused = RunTool(Home(), {"restore", archiveID, "--to", "relative"});
    EXPECT_EQ(refused.status, 1);
    // The expected message holds the absolute path, built from the test's own working directory,
    // which the tool shares.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_TRUE(Contains(refused.err, "ErrorLocationNotFound: Location is not found: '" + std::string(here) +
                                          "/relative'"))
        << refused.err;

    const std::string other = scratch_ / "other";
    // The destination has to exist beforehand: restore does not create it, as the refusal of
    // "relative" shows.
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    const ToolRun restored = RunTool(Home(), {"restore", upper, "--to", other, "--json", "--progress"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    // Progress shows the ID as it was typed, in upper case, while the JSON result below gives it
    // as first printed. The --progress option brings the line out although standard error is
    // captured.
    EXPECT_TRUE(Contains(restored.err, "restoring " + upper + ": 100%")) << restored.err;
    const Json::Value result = JsonLines(restored.out).at(0);
    EXPECT_EQ(result["archive"].asString(), archiveID);
    EXPECT_EQ(result["restored_to"].asString(), other + "/back.txt");
    EXPECT_EQ(E2e::ReadFile(other + "/back.txt"), "comes back");

    // A restored archive is still remembered by its full ID, so the refusal says what became of
    // it, unlike the answer for an ID that never existed. To info it is simply no such archive.
    refused = RunTool(Home(), {"restore", archiveID});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "ErrorNoArchive: Archive with ID '" + archiveID +
                                          "' has already been restored"))
        << refused.err;
    const ToolRun missing = RunTool(Home(), {"info", archiveID});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.err, "no such archive")) << missing.err;

    // A deletion, and an unknown ID.
    const ToolRun second = RunTool(Home(), {"quarantine", Sample("gone.txt", "gone"), "--json"});
    const std::string secondID = JsonLines(second.out).at(0)["archive"].asString();
    const ToolRun deleted = RunTool(Home(), {"delete", secondID});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted " + secondID + "\n");
    EXPECT_FALSE(E2e::Exists(Home() + "/archives/" + secondID + ".zip"));
    // A complete, well-formed ID goes through to the add-on, which answers with its own status
    // name. A mere start of an ID that fits nothing is turned down earlier, with another message.
    const std::string unknown = "6f1c0f57-2d55-4c59-9d0e-2b0c6f0d6f11";
    for (const char* command : {"restore", "delete"}) {
        const ToolRun run = RunTool(Home(), {command, unknown});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_TRUE(Contains(run.err, "ErrorArchiveUnknown: Got unknown archive ID: '" + unknown + "'")) << run.err;
    }
}

// A registered archive whose file is gone is not shown as if it were fine.
TEST_F(QuarantinectlTest, ListMarksAnArchiveWhoseFileIsMissing) {
    const ToolRun quarantined = RunTool(Home(), {"quarantine", Sample("kept.txt", "kept"), "--json"});
    ASSERT_EQ(quarantined.status, 0) << quarantined.err;
    const std::string archive = JsonLines(quarantined.out).at(0)["archive"].asString();
    // Removing the file directly leaves the archive registered, which is the mismatch that list
    // and info have to report.
    ASSERT_EQ(::unlink((Home() + "/archives/" + archive + ".zip").c_str()), 0);

    const ToolRun json = RunTool(Home(), {"list", "--json"});
    // The record is still printed, but the problem turns the status to 1, so a script notices it
    // without reading the output.
    EXPECT_EQ(json.status, 1);
    const std::vector<Json::Value> records = JsonLines(json.out);
    ASSERT_EQ(records.size(), 1u) << json.out;
    EXPECT_EQ(records[0]["problem"].asString(), "archive file missing");
    EXPECT_TRUE(Contains(json.err, "quarantinectl: archive " + archive + ": archive file missing\n"))
        << json.err;
    const ToolRun text = RunTool(Home(), {"list"});
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(Contains(text.out, "  archive file missing  ")) << text.out;
    const ToolRun info = RunTool(Home(), {"info", archive});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(TextFields(info.out)["problem"], "archive file missing") << info.out;
}

// A name with a line feed (or any control character) cannot forge lines of the text output.
TEST_F(QuarantinectlTest, TextRecordsEscapeControlCharacters) {
    // The name holds a real line feed, a tab and one backslash.
    const std::string file = Sample("two\nlines\t\\.txt", "x");
    const ToolRun run = RunTool(Home(), {"quarantine", file});
    ASSERT_EQ(run.status, 0) << run.err;
    // The backslash is doubled in the output, so a real line feed, shown as \n, differs from a
    // name that contains a backslash and the letter n.
    EXPECT_TRUE(Contains(run.out, "\nfile:        two\\nlines\\t\\\\.txt\n")) << run.out;
    const ToolRun table = RunTool(Home(), {"list"});
    EXPECT_TRUE(Contains(table.out, "/two\\nlines\\t\\\\.txt\n")) << table.out;
    const ToolRun json = RunTool(Home(), {"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // JSON has its own escaping, so parsing it gives back the exact name.
    EXPECT_EQ(JsonLines(json.out).at(0)["file"].asString(), "two\nlines\t\\.txt");
}

// A name, word or message with control characters cannot set the terminal's title or split a
// line of the errors either.
TEST_F(QuarantinectlTest, ErrorLinesEscapeControlCharacters) {
    // ESC, BEL, a line feed and a C1 control character (CSI) in UTF-8.
    const std::string evil =
        "evil\x1b]0;pwned\a\n\xc2\x9b"
        "2Jdir";
    // Bytes without a short escape show as \x and two digits: ESC as \x1B, BEL as \x07, and the C1
    // character as its two bytes. The literal above is split before "2Jdir" because a hexadecimal
    // escape would otherwise swallow the digit 2.
    const std::string shown = "evil\\x1B]0;pwned\\x07\\n\\xC2\\x9B2Jdir";
    const std::string missing = scratch_ / evil;
    // A regular file, used below as the parent of a state directory so that creating it has to
    // fail.
    const std::string plain = Sample("plain.txt", "x");
    // The cases reach the error output by different routes: a refusal by the add-on, an unknown
    // ID, a file that cannot be hashed, a state directory that cannot be made and the argument
    // parser. Each line needs to occur somewhere in the errors, so some of them stop before the
    // end of the message.
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        // The add-on's message has the line feed as a blank.
        {{"quarantine", missing},
         "quarantinectl: " + scratch_ / shown + ": ErrorNotFound: Path not found: '"},
        {{"info", evil}, "quarantinectl: " + shown + ": no such archive in quarantine\n"},
        {{"verify", evil}, "quarantinectl: archive " + shown + ": no such archive in quarantine\n"},
        {{"cleanset", "check", missing},
         "quarantinectl: cannot hash '" + scratch_ / shown + "': No such file or directory; give its digest"},
        {{"--home", plain + "/" + evil, "list"},
         "quarantinectl: can't create the state directory '" + plain + "/" + shown + "': '" + plain +
             "' is not a directory\n"},
        {{"list", evil}, "quarantinectl: The following argument was not expected: " + shown + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = RunTool(Home(), c.words);
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(Contains(run.err, c.line)) << run.err;
        for (const std::string* printed : {&run.out, &run.err}) {
            // The set holds 32 characters: 1 to 31 without the line feed, which rightly ends
            // lines, then DEL and NUL. The explicit length keeps the final NUL, where a plain C
            // string would end before it.
            EXPECT_EQ(
                printed->find_first_of(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\t\x0b\x0c\r\x0e\x0f"
                                                   "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c"
                                                   "\x1d\x1e\x1f\x7f\0",
                                                   32)),
                std::string::npos)
                << *printed;
            // Searched as a pair, because either byte alone may be part of a harmless UTF-8
            // character.
            EXPECT_FALSE(Contains(*printed, "\xc2\x9b")) << *printed;
        }
    }
    // The usage text prints the state directory to standard output, so that path needs the same
    // escaping.
    const ToolRun usage = RunTool(Home(), {"--home", scratch_ / evil});
    EXPECT_EQ(usage.status, 0);
    EXPECT_TRUE(Contains(usage.out, "\nstate directory: " + scratch_ / shown + "\n")) << usage.out;
}

// The bytes of a name that is not UTF-8 show escaped, not as the archive's escaped record.
TEST_F(QuarantinectlTest, TextShowsTheBytesOfANameThatIsNotUtf8) {
    // In UTF-8 the byte E9 opens a three-byte character, and the blank after it makes the sequence
    // invalid. The percent sign must come out unchanged.
    const std::string file = Sample("caf\xe9 100%.txt", "x");
    const ToolRun run = RunTool(Home(), {"quarantine", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TextFields(run.out)["file"], "caf\\xE9 100%.txt") << run.out;
    EXPECT_TRUE(Contains(RunTool(Home(), {"list"}).out, "/caf\\xE9 100%.txt\n"));
}

// The short ID of the table names its archive.
TEST_F(QuarantinectlTest, TheStartOfAnArchiveIdNamesIt) {
    // Two archives exist, so the start of an ID has to pick the right one and not just the only
    // one.
    std::vector<std::string> archives;
    for (const char* name : {"one.txt", "two.txt"}) {
        const ToolRun run = RunTool(Home(), {"quarantine", Sample(name, name), "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        archives.push_back(JsonLines(run.out).at(0)["archive"].asString());
    }
    const std::string start = archives[0].substr(0, 8);
    EXPECT_EQ(JsonLines(RunTool(Home(), {"info", start, "--json"}).out).at(0)["archive"].asString(), archives[0]);
    const ToolRun restored = RunTool(Home(), {"restore", start});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(E2e::ReadFile(scratch_ / "one.txt"), "one.txt");
    // Fewer than 4 characters name nothing: a usage error.
    const ToolRun tooShort = RunTool(Home(), {"info", archives[1].substr(0, 3)});
    // A start that is too short counts as a mistake in the command line, hence 2 and not the 1 of
    // an unknown archive.
    EXPECT_EQ(tooShort.status, 2) << tooShort.err;
    EXPECT_TRUE(Contains(tooShort.err, "is too short: the start of an archive ID needs at least 4")) << tooShort.err;
}

// A start that fits no archive (one restored meanwhile, or a typing error) is refused by the
// tool, naming the word, before any request is posted.
TEST_F(QuarantinectlTest, AStartOfNoArchiveIdIsNoSuchArchive) {
    const ToolRun quarantined = RunTool(Home(), {"quarantine", Sample("gone.txt", "gone"), "--json"});
    ASSERT_EQ(quarantined.status, 0) << quarantined.err;
    // Taken while the archive exists; once the restore below has succeeded, the same start fits
    // nothing.
    const std::string start = JsonLines(quarantined.out).at(0)["archive"].asString().substr(0, 8);
    ASSERT_EQ(RunTool(Home(), {"restore", start}).status, 0);
    // The first element spells out its type because the loop deduces the element type from it; the
    // other braces then convert to it. The word "nothing" is long enough to pass the length check
    // and so fails as unknown.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"restore", start},
                                                  {"delete", start},
                                                  {"upload", start},
                                                  {"delete", "nothing"}}) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        const ToolRun run = RunTool(Home(), words);
        EXPECT_EQ(run.status, 1) << run.err;
        // The whole of standard error is compared, so any further message, such as a status name
        // from the add-on, would fail the test.
        EXPECT_EQ(run.err, "quarantinectl: " + words[1] + ": no such archive in quarantine\n");
    }
}

TEST_F(QuarantinectlTest, StateDirectoryErrorsNameThePath) {
    const std::string file = Sample("plain.txt", "x");
    const ToolRun below = RunToolIn("", {"--home", file + "/home", "list"});
    EXPECT_EQ(below.status, 2);
    // The message names both the directory asked for and the part of its path that stands in the
    // way.
    EXPECT_TRUE(Contains(below.err, "quarantinectl: can't create the state directory '" + file + "/home': '" +
                                        file + "' is not a directory\n"))
        << below.err;
    // An empty name is refused and does not fall back to the default directory, so an unset
    // variable in a script cannot silently select another state directory.
    const ToolRun empty = RunToolIn("", {"--home", "", "list"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(Contains(empty.err, "quarantinectl: --home needs a directory, not an empty name\n"))
        << empty.err;
}

// Quarantined, the setup file would be replaced by a default one at the next run (losing a
// custom archive password), and an archive would be nested in another.
TEST_F(QuarantinectlTest, TheToolsOwnFilesAreNotQuarantined) {
    // This run creates the setup file, an archive and the database, so all three exist when they
    // are tried below.
    const ToolRun first = RunTool(Home(), {"quarantine", Sample("sample.txt", "x"), "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string archive =
        Home() + "/archives/" + JsonLines(first.out).at(0)["archive"].asString() + ".zip";
    const std::string setup = Home() + "/quarantine.yaml";
    const std::string setupText = E2e::ReadFile(setup);
    for (const std::string& own : {setup, archive, Home() + "/db/quarantine.db"}) {
        SCOPED_TRACE(own);
        const ToolRun run = RunTool(Home(), {"quarantine", own});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, "quarantinectl: " + own + ": ErrorNotAllowed: Not allowed: '" + own +
                                          "' is one of the quarantine's own files\n"))
            << run.err;
        EXPECT_TRUE(E2e::Exists(own));
    }
    // Existing is not enough: a default setup file written in its place would pass that check but
    // fail this one when the text differs.
    EXPECT_EQ(E2e::ReadFile(setup), setupText);
}

// Covers an unknown option or command, a missing operand, an option without its value, one ID too
// many and an option given to a command that does not take it.
TEST_F(QuarantinectlTest, UsageErrorsExitWithTwo) {
    EXPECT_EQ(RunTool(Home(), {"--unknown"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"quarantine"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"frobnicate"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"quarantine", "--threat"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"restore"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"delete", "a", "b"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"info"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"delete", "a", "--to", "/tmp"}).status, 2);
    EXPECT_EQ(RunTool(Home(), {"restore", "a", "--to"}).status, 2);
}

}  // namespace
