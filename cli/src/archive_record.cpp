/*
 * Turns a quarantine entry reported by the backend into an ArchiveRecord that the tool can keep,
 * check and print. CheckedArchiveRecord copies the entry and looks for its zip under the data
 * directory; CheckArchiveReadable can then go further and read the archive's metadata. Both leave
 * their finding in the record's `problem`, where empty means that nothing was found wrong. The
 * JSON form keeps names as stored, while the text form decodes them and escapes them for display.
 */
#include "cli/archive_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "cli/archive_file.h"
#include "cli/text_format.h"
#include "common/str_conv.h"
#include "common/error.h"
#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

// A std::string must not be built from a null pointer, so an unset field becomes empty.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

// Undoes percent escapes, but only for entries flagged as escaped: in others a '%' is part of the
// name. With the flag, "a%20b" gives high 2 and low 0, so byte 32, and the result is "a b".
std::string OriginalBytes(const std::string& text, uint64_t attributes) {
    if ((attributes & QUARANTINE_ATTRIBUTE_ESCAPED_NAME) == 0) {
        return text;
    }
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        // Both digits must lie inside the text, so a "%4" at the very end yields -1 and is never
        // read past.
        const int high = text[at] == '%' && at + 2 < text.size() ? Common::HexDigitValue(text[at + 1]) : -1;
        const int low = high >= 0 ? Common::HexDigitValue(text[at + 2]) : -1;
        if (text[at] != '%') {
            bytes += text[at];
        } else if (low < 0) {
            // One malformed escape gives back the whole text as stored, not a half-decoded mix:
            // "a%20b%zz" stays as it is.
            return text;
        } else {
            bytes += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step passes the '%'.
            at += 2;
        }
    }
    return bytes;
}

std::string ArchivePath(const std::string& dataPath, const std::string& archiveID) {
    return Common::OsPathJoin(dataPath, archiveID + ".zip");
}

ArchiveRecord CheckedArchiveRecord(const _QuarantineEntry& entry, const std::string& dataPath) {
    ArchiveRecord record;
    record.archive = Text(entry.archive_id);
    record.location = Text(entry.location);
    record.file = Text(entry.file);
    record.filesize = entry.filesize;
    record.threat = Text(entry.threat);
    record.initiator = Text(entry.initiator);
    record.md5 = Text(entry.md5);
    record.sha1 = Text(entry.sha1);
    record.sha256 = Text(entry.sha256);
    record.policy = Text(entry.policy);
    record.timestamp = entry.timestamp;
    record.retention = entry.retention;
    record.cleanset = entry.cleanset;
    record.attributes = entry.attributes;
    struct stat status {};
    // Only ENOENT proves the archive missing; another failure, such as a denied directory, leaves
    // `problem` empty. lstat does not follow links, so a dangling link counts as present.
    if (::lstat(ArchivePath(dataPath, record.archive).c_str(), &status) != 0 && errno == ENOENT) {
        record.problem = ARCHIVE_FILE_MISSING;
    }
    return record;
}

// Keeps an earlier finding, so a missing archive is not relabelled as unreadable. Reading the
// metadata is the test and its result is dropped; exceptions other than Common::Error reach the
// caller.
void CheckArchiveReadable(ArchiveRecord& record, const std::string& dataPath) {
    if (!record.problem.empty()) {
        return;
    }
    try {
        ReadArchiveMeta(ArchivePath(dataPath, record.archive));
    } catch (const Common::Error&) {
        record.problem = ARCHIVE_FILE_UNREADABLE;
    }
}

Json::Value ArchiveRecordJson(const ArchiveRecord& record) {
    Json::Value object(Json::objectValue);
    object["archive"] = record.archive;
    object["location"] = record.location;
    object["file"] = record.file;
    object["filesize"] = Json::UInt64(record.filesize);
    object["threat"] = record.threat;
    object["initiator"] = record.initiator;
    object["md5"] = record.md5;
    object["sha1"] = record.sha1;
    object["sha256"] = record.sha256;
    object["policy"] = record.policy;
    object["timestamp"] = Json::Int64(record.timestamp);
    object["retention"] = Json::UInt64(record.retention);
    object["cleanset"] = Json::UInt64(record.cleanset);
    object["attributes"] = Json::UInt64(record.attributes);
    // The key is absent, not empty, when there is no problem.
    if (!record.problem.empty()) {
        object["problem"] = record.problem;
    }
    return object;
}

std::string ArchiveRecordText(const ArchiveRecord& record,
                              const std::vector<std::pair<std::string, std::string>>& more) {
    // Names are decoded first and escaped last, since decoding can bring back line breaks or
    // control bytes. The end of retention is the timestamp plus the retention in seconds: 1000 and
    // 86400 give 87400. The cast keeps that sum signed.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"archive", EscapedText(record.archive)},
        {"location", EscapedText(OriginalBytes(record.location, record.attributes))},
        {"file", EscapedText(OriginalBytes(record.file, record.attributes))},
        {"size", HumanSize(record.filesize)},
        {"threat", EscapedText(record.threat)},
        {"initiator", EscapedText(record.initiator)},
        {"md5", EscapedText(record.md5)},
        {"sha1", EscapedText(record.sha1)},
        {"sha256", EscapedText(record.sha256)},
        {"policy", EscapedText(record.policy)},
        {"quarantined", LocalIsoTime(record.timestamp)},
        {"retention", FormatDuration(record.retention) + " (until " +
                          LocalIsoTime(record.timestamp + static_cast<int64_t>(record.retention)) + ")"},
        {"cleanset", FormatDuration(record.cleanset)},
        {"attributes", std::to_string(record.attributes)},
    };
    if (!record.problem.empty()) {
        lines.emplace_back("problem", record.problem);
    }
    // Values are escaped here, so callers pass them raw; names are printed as given.
    for (const auto& [name, value] : more) {
        lines.emplace_back(name, EscapedText(value));
    }
    return KeyValueLines(lines);
}

}  // namespace QuarantineCtl
