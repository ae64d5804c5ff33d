/*
 * Looks up archives through the add-on's C interface table, whose calls hand each entry to a
 * callback together with a context pointer. The callbacks gather records or IDs in a local struct,
 * and an issue reported by the call becomes an exception before the results are used.
 * ResolveArchiveID turns what a person typed into an ID, accepting a unique start of one.
 */
#include "cli/archive_queries.h"

#include <stdexcept>

#include "cli/output.h"
#include "common/str_conv.h"
#include "common/uuid.h"

namespace QuarantineCtl {
namespace {

// Borrows the data path from the session's setup; the struct lives only as long as the query that
// fills it.
struct Collected {
    const std::string* dataPath;
    std::vector<ArchiveRecord> records;
};

void Collect(const _QuarantineEntry* entry, void* context) {
    auto* collected = static_cast<Collected*>(context);
    collected->records.push_back(CheckedArchiveRecord(*entry, *collected->dataPath));
}

constexpr size_t MIN_ID_START = 4;
constexpr size_t UUID_LENGTH = 36;

struct StartsWith {
    const std::string* start;
    std::vector<std::string> ids;
};

void CollectStartingWith(const _QuarantineEntry* entry, void* context) {
    auto* matching = static_cast<StartsWith*>(context);
    // rfind from position 0 can match only at the very start, so it is a prefix test that does not
    // search the rest of the ID.
    if (entry->archive_id && std::string(entry->archive_id).rfind(*matching->start, 0) == 0) {
        matching->ids.emplace_back(entry->archive_id);
    }
}

void ThrowOnIssue(_QuarantineIssue* issue) {
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        throw std::runtime_error(DescribeIssue(*failed));
    }
}

}  // namespace

// A full UUID comes back in lower case and a unique start as the ID it belongs to. A word that
// matches nothing comes back as typed, so the caller must still check the result.
std::string ResolveArchiveID(Session& session, const std::string& word) {
    const std::string lower = Common::ToLowerStringN(word.data(), word.size());
    const bool idLike = !lower.empty() && lower.find_first_not_of("0123456789abcdef-") == std::string::npos;
    // Only a short word made of ID characters is an error: "3f2" throws, while "xyz" is returned
    // unchanged below.
    if (idLike && lower.size() < MIN_ID_START) {
        throw std::runtime_error("'" + word + "' is too short: the start of an archive ID needs at least " +
                                 std::to_string(MIN_ID_START) + " characters");
    }
    // These words need no query: a complete UUID, or text that cannot be the start of one because
    // of its length or characters.
    if (Common::IsUuid(word) || lower.size() < MIN_ID_START || lower.size() >= UUID_LENGTH ||
        lower.find_first_not_of("0123456789abcdef-") != std::string::npos) {
        return Common::IsUuid(word) ? lower : word;
    }
    StartsWith matching{&lower, {}};
    const _QuarantineQueryParameters parameters{nullptr};
    _QuarantineIssue* issue = nullptr;
    session.quarantine.list_archives(&session.quarantine, &parameters, &CollectStartingWith, &matching, &issue);
    ThrowOnIssue(issue);
    // An ambiguous start is refused rather than settled by taking the first match, so that a
    // command never works on an archive the person did not mean.
    if (matching.ids.size() > 1) {
        throw std::runtime_error("'" + word + "' is the start of " + std::to_string(matching.ids.size()) +
                                 " archive IDs: give more of it");
    }
    return matching.ids.empty() ? word : matching.ids.front();
}

std::optional<std::string> ResolveArchiveToWorkOn(Session& session, const std::string& word) {
    std::string archiveID = ResolveArchiveID(session, word);
    // Still no UUID means that nothing matched; the error is printed here, and the empty result
    // tells the caller to pass over this word.
    if (!Common::IsUuid(archiveID)) {
        PrintError(word + ": " + NO_SUCH_ARCHIVE);
        return std::nullopt;
    }
    return archiveID;
}

std::optional<ArchiveRecord> FindArchiveRecord(Session& session, const std::string& archiveID) {
    Collected collected{&session.setup.dataPath, {}};
    _QuarantineIssue* issue = nullptr;
    session.quarantine.report_archive_info(&session.quarantine, archiveID.c_str(), &Collect, &collected, &issue);
    ThrowOnIssue(issue);
    if (collected.records.empty()) {
        return std::nullopt;
    }
    // Done for a single looked-up record only; ListArchiveRecords leaves this check out.
    CheckArchiveReadable(collected.records.front(), session.setup.dataPath);
    return collected.records.front();
}

std::vector<ArchiveRecord> ListArchiveRecords(Session& session, const _QuarantinePaging* paging) {
    Collected collected{&session.setup.dataPath, {}};
    // A null `paging` is passed on as it is, the same parameters the prefix search uses.
    const _QuarantineQueryParameters parameters{paging};
    _QuarantineIssue* issue = nullptr;
    session.quarantine.list_archives(&session.quarantine, &parameters, &Collect, &collected, &issue);
    ThrowOnIssue(issue);
    return collected.records;
}

}  // namespace QuarantineCtl
