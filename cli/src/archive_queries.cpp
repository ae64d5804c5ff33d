#include "cli/archive_queries.h"

#include <stdexcept>

#include "common/str_conv.h"
#include "common/uuid.h"

namespace QuarantineCtl {
namespace {

struct Collected {
    const std::string* dataPath;
    std::vector<ArchiveRecord> records;
};

void Collect(const _QuarantineEntry* entry, void* context) {
    auto* collected = static_cast<Collected*>(context);
    collected->records.push_back(CheckedArchiveRecord(*entry, *collected->dataPath));
}

void ThrowOnIssue(_QuarantineIssue* issue) {
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        throw std::runtime_error(DescribeIssue(*failed));
    }
}

}  // namespace

std::string CanonicalArchiveID(const std::string& word) {
    return Common::IsUuid(word) ? Common::ToLowerStringN(word.data(), word.size()) : word;
}

std::optional<ArchiveRecord> FindArchiveRecord(Session& session, const std::string& archiveID) {
    Collected collected{&session.setup.dataPath, {}};
    _QuarantineIssue* issue = nullptr;
    session.quarantine.report_archive_info(&session.quarantine, archiveID.c_str(), &Collect, &collected, &issue);
    ThrowOnIssue(issue);
    if (collected.records.empty()) {
        return std::nullopt;
    }
    return collected.records.front();
}

std::vector<ArchiveRecord> ListArchiveRecords(Session& session, const _QuarantinePaging* paging) {
    Collected collected{&session.setup.dataPath, {}};
    const _QuarantineQueryParameters parameters{paging};
    _QuarantineIssue* issue = nullptr;
    session.quarantine.list_archives(&session.quarantine, &parameters, &Collect, &collected, &issue);
    ThrowOnIssue(issue);
    return collected.records;
}

}  // namespace QuarantineCtl
