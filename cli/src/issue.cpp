/*
 * Turns the add-on's issue objects into plain Issue values and then into words for the user.
 * TakeIssue() copies an issue and releases it; DescribeIssue() puts the status name before what
 * IssueWords() makes of the message. The wording depends on matching fragments of message text, so
 * a change in the add-on's phrasing falls back to the raw message rather than failing.
 */
#include "cli/issue.h"

#include <utility>

#include "abi/dmcore.h"
#include "abi/quarantine_status_names.h"

namespace QuarantineCtl {
namespace {

constexpr char POLICY_NOT_APPLIED[] = "Not allowed: policy not applied";
constexpr char DRIVER_ERROR[] = "driver error: ";

// A std::string can't be built from a null pointer, so a missing text becomes an empty one.
std::string Text(const char* text) { return text ? text : ""; }

bool Has(const std::string& text, const char* fragment) { return text.find(fragment) != std::string::npos; }

// The first name quoted in the message ('...'), where the add-on names the file it worked on.
std::string QuotedName(const std::string& message) {
    // "can't open '/a/b': x" gives /a/b. With no quote, or only one, the result is empty; an
    // apostrophe earlier in the message would count as the opening quote.
    const size_t open = message.find('\'');
    const size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
    return close == std::string::npos ? std::string() : message.substr(open + 1, close - open - 1);
}

// The driver's error code at the end of the message, or -1.
int DriverError(const std::string& message) {
    // The last occurrence is taken, as a file name in the message could hold the same words.
    const size_t at = message.rfind(DRIVER_ERROR);
    if (at == std::string::npos) {
        return -1;
    }
    // sizeof counts the terminating zero, hence the -1.
    const std::string code = message.substr(at + sizeof DRIVER_ERROR - 1);
    // "driver error: 12" gives 12, while "driver error: 12 (x)" and "driver error: 1234" give -1.
    // The limit of three digits also keeps std::stoi from overflowing.
    if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoi(code);
}

// What the driver's code means for the file, and what to do about it; empty for a code whose
// message already says enough.
std::string DriverErrorWords(int code, const std::string& file) {
    // Carries its own leading space, so that the sentences below still read well when no file name
    // was found.
    const std::string of = file.empty() ? std::string() : " '" + file + "'";
    switch (code) {
        case DMCORE_E_NO_SPACE:
            return "no space left on the device of" + of + ": free some space there and try again";
        case DMCORE_E_ACCESS_DENIED:
            return "permission denied on" + of;
        case DMCORE_E_IO:
            return "the file system failed to read or write" + of + ": check the device and its kernel log";
        case DMCORE_E_NAME_TOO_LONG:
            return "the name" + of + " is too long for its file system";
        case DMCORE_E_NO_MEMORY:
            return "out of memory while working on" + of;
        case DMCORE_E_NOT_FOUND:
            return "no such file or directory:" + of;
        case DMCORE_E_ALREADY_EXISTS:
            return "a file exists already at" + of + ": move it away, or restore with --to another directory";
        default:
            return std::string();
    }
}

}  // namespace

// Only reads: the issue still belongs to the caller, who has to release it.
Issue ReadIssue(_QuarantineIssue* issue) {
    Issue read;
    read.status = issue->status_code(issue);
    read.name = Text(issue->status_name(issue));
    read.message = Text(issue->message(issue));
    return read;
}

// Takes over the issue: the pointer must not be used afterwards. Null means that the call reported
// no failure.
std::optional<Issue> TakeIssue(_QuarantineIssue* issue) {
    if (!issue) {
        return std::nullopt;
    }
    // The texts are copied before the release, since their pointers come from the issue itself.
    Issue read = ReadIssue(issue);
    issue->release(issue);
    return read;
}

std::optional<std::string> ArchiveDamage(const std::string& message) {
    // The reader's own words, each for one kind of damage.
    static const std::pair<const char*, const char*> kinds[] = {
        {"Bad HMAC CRC", "its authentication code does not match"},
        {"Bad CRC-32", "its data does not match its checksum"},
        {"zlib error: ", "its compressed data is corrupt"},
        {"ISA-L deflate error", "its compressed data is corrupt"},
        {"file is not a zip file", "it is not a ZIP file"},
        {"central directory", "its table of contents is corrupt"},
        {"bad magic number for file header", "its table of contents is corrupt"},
        {"file name in directory and header differ", "its table of contents is corrupt"},
        {"encryption header", "its encryption header is corrupt"},
    };
    // The first matching row wins, so a fragment that could occur together with another one has to
    // stand in the order wanted.
    for (const auto& [fragment, words] : kinds) {
        if (Has(message, fragment)) {
            return std::string(words);
        }
    }
    return std::nullopt;
}

std::string IssueWords(const Issue& issue) {
    // Damage is looked for first and whatever the status, so a message that matches both ways is
    // told as damage, not as a driver error.
    if (const std::optional<std::string> damage = ArchiveDamage(issue.message)) {
        return "the archive is damaged (" + *damage +
               "); 'quarantinectl verify ID' checks it, 'quarantinectl verify' every archive";
    }
    if (issue.status == QUARANTINE_STATUS_ERROR_DRIVER_IO) {
        const int code = DriverError(issue.message);
        const std::string words = DriverErrorWords(code, QuotedName(issue.message));
        // An unlisted or unreadable code leaves the words empty, and the message is then returned
        // unchanged.
        if (!words.empty()) {
            return words + " (driver error " + std::to_string(code) + ")";
        }
    }
    return issue.message;
}

std::string DescribeIssue(const Issue& issue) { return issue.name + ": " + IssueWords(issue); }

std::string StatusName(int32_t status) {
    // The range check guards the table: a negative status or one past its end, say from a newer
    // add-on, is shown by its number, as "Status-1" for -1.
    if (status >= 0 && status < QUARANTINE_STATUS_NAME_COUNT) {
        return QUARANTINE_STATUS_NAMES[status];
    }
    return "Status" + std::to_string(status);
}

// The status alone covers other refusals too, so the whole message has to be equal, not just
// contain the text.
bool IsPolicyNotApplied(const Issue& issue) {
    return issue.status == QUARANTINE_STATUS_ERROR_NOT_ALLOWED && issue.message == POLICY_NOT_APPLIED;
}

}  // namespace QuarantineCtl
