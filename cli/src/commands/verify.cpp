/*
 * Checks archives from two sides: the rows that register them and the files in the data directory.
 * Run looks up the named archives, or goes through all rows and then the files that no row
 * accounts for. CheckRegistered turns one registered archive into a problem text, and Report
 * prints it. An empty problem text means a good archive throughout, and a single non-empty one
 * makes the exit code a failure without ending the run.
 */
#include <dirent.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/archive_file.h"
#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"
#include "common/error.h"
#include "common/uuid.h"

namespace QuarantineCtl {
namespace {

constexpr char ARCHIVE_SUFFIX[] = ".zip";

// Archive IDs of the "<uuid>.zip" files in the data directory.
std::set<std::string> ArchiveFilesIn(const std::string& dataPath) {
    std::set<std::string> ids;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(dataPath.c_str()), &::closedir);
    if (!directory) {
        // A directory that cannot be opened looks like one without archives. The deleter is not
        // called for the null pointer.
        return ids;
    }
    const std::string suffix = ARCHIVE_SUFFIX;
    while (const dirent* item = ::readdir(directory.get())) {
        const std::string name = item->d_name;
        // The length test keeps the subtraction from wrapping on short names and turns down a bare
        // ".zip". A name of 40 characters ending in the suffix leaves an ID of 36.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string id = name.substr(0, name.size() - suffix.size());
            if (Common::IsUuid(id)) {
                ids.insert(id);
            }
        }
    }
    return ids;
}

// Numbers compare by value: the parser and the row may type the same number differently.
bool SameValue(const Json::Value& left, const Json::Value& right) {
    // Json's own comparison treats a signed 5 and an unsigned 5 as different, so integers are
    // compared as int64 when both fit, else as uint64. A negative number and one above the int64
    // maximum fit no common type and are unequal.
    if (left.isIntegral() && right.isIntegral()) {
        return left.isInt64() && right.isInt64() ? left.asInt64() == right.asInt64()
                                                 : left.isUInt64() && right.isUInt64() && left.asUInt64() == right.asUInt64();
    }
    return left == right;
}

// What differs between the archive's own record and its row.
std::string CompareWithRow(const Json::Value& meta, const ArchiveRecord& record) {
    const Json::Value row = ArchiveRecordJson(record);
    std::string differences;
    for (const char* key : {"archive", "location", "file", "threat", "initiator", "md5", "sha1", "sha256", "policy",
                            "timestamp", "retention", "cleanset"}) {
        // A key absent from the record reads as null and so counts as a difference unless the row
        // has null as well. If md5 and timestamp differ, the text ends in "md5, timestamp".
        if (!SameValue(meta[key], row[key])) {
            differences += std::string(differences.empty() ? "" : ", ") + key;
        }
    }
    return differences.empty() ? std::string() : "its record differs from its row in " + differences;
}

// What is wrong with a registered archive; empty when nothing is.
std::string CheckRegistered(Session& session, const ArchiveRecord& record) {
    if (record.problem == ARCHIVE_FILE_MISSING) {
        return "missing";
    }
    const std::string path = ArchivePath(session.setup.dataPath, record.archive);
    // The whole file is checked before its record is read, so damage to the archive is reported as
    // such and not as a difference from the row.
    const std::string damage = CheckArchiveFile(path, session.setup.archivePassword);
    if (!damage.empty()) {
        // Where ArchiveDamage has no wording for the damage, the text from the check is shown
        // unchanged.
        return "damaged: " + ArchiveDamage(damage).value_or(damage);
    }
    try {
        const std::string differences = CompareWithRow(ReadArchiveMeta(path), record);
        return differences.empty() ? std::string() : "damaged: " + differences;
    } catch (const Common::Error& error) {
        return "damaged: " + error.ToCompactString();
    }
}

void Report(Session& session, const std::string& archiveID, const std::string& problem) {
    Json::Value result(Json::objectValue);
    result["archive"] = archiveID;
    // A good archive has a null problem in the JSON and "ok" in the text. A bad one is also
    // reported through PrintError.
    result["problem"] = problem.empty() ? Json::Value() : Json::Value(problem);
    if (!problem.empty()) {
        PrintError("archive " + archiveID + ": " + problem);
    }
    PrintResult(session.options, result,
                EscapedText(archiveID + ": " + (problem.empty() ? "ok" : problem)) + "\n");
}

int Run(Session& session, const std::vector<std::string>& words) {
    int exitCode = EXIT_ALL_DONE;
    const auto check = [&](const std::string& archiveID, const std::string& problem) {
        Report(session, archiveID, problem);
        if (!problem.empty()) {
            exitCode = EXIT_SOME_FAILED;
        }
    };
    if (!words.empty()) {
        for (const std::string& word : words) {
            const std::string archiveID = ResolveArchiveID(session, word);
            const std::optional<ArchiveRecord> record = FindArchiveRecord(session, archiveID);
            if (record) {
                check(archiveID, CheckRegistered(session, *record));
            } else if (ArchiveFilesIn(session.setup.dataPath).count(archiveID) != 0) {
                check(archiveID, "unregistered");
            } else {
                check(word, NO_SUCH_ARCHIVE);
            }
        }
        return exitCode;
    }
    // Listed before the rows are read: an archive stored and registered between the two steps then
    // has its row and is not called unregistered.
    std::set<std::string> files = ArchiveFilesIn(session.setup.dataPath);
    for (const ArchiveRecord& record : ListArchiveRecords(session, nullptr)) {
        // What is left in the set after this loop are the files without a row.
        files.erase(record.archive);
        check(record.archive, CheckRegistered(session, record));
    }
    for (const std::string& archiveID : files) {
        check(archiveID, "unregistered");
    }
    return exitCode;
}

}  // namespace

void AddVerifyCommand(CommandSet& commands) {
    // The parser fills this vector and the callback reads it later, so both must hold the same
    // one. It stays empty when no ID is given, which selects the full check.
    auto archives = std::make_shared<std::vector<std::string>>();
    CLI::App* command = commands.Add(
        "verify",
        "Read every archive to its end (CRC and authentication checked), compare its record with its row, "
        "and report damaged, missing and unregistered archives",
        [archives](Session& session) { return Run(session, *archives); });
    command->add_option("ID", *archives, "only these archives (default: every registered archive and file)");
}

}  // namespace QuarantineCtl
