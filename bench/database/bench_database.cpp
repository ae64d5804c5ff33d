// Archive queries over a database of 100,000 registered archives: one sorted page of 50 for each
// sort key and direction, the newest page, the pages the command-line tool lists, a lookup by
// ID, the count, and the full unpaged listing they are measured against.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "database/quarantine_dbus_database.h"
#include "testsupport/temp_dir.h"

namespace {

// Measures queries against one shared database, which is built on first use and then only read by
// the benchmarks. The constructor registers each archive with two rows, one in the archives table
// and one in the history table, and keeps the IDs so that lookups ask for rows that exist. The
// page and listing benchmarks hand a set of query parameters to the database and count the rows it
// calls back with, so the rows are really fetched. The program has a main of its own, because the
// fill has to be over before the first benchmark starts.
constexpr size_t ARCHIVE_COUNT = 100000;
constexpr uint32_t PAGE_SIZE = 50;

// The database, filled once for all benchmarks.
class ArchiveDatabase {
public:
    // A function-local static: the first call fills the database, and later calls return the same
    // object.
    static ArchiveDatabase& Instance() {
        static ArchiveDatabase instance;
        return instance;
    }

    Quarantine::QuarantineDatabase& Database() { return database_; }
    // The index wraps round, so a caller may let it grow without bound: 102947 gives entry 2947.
    const std::string& ArchiveID(size_t index) const { return ids_[index % ids_.size()]; }

private:
    // The fixed seed and the fixed order of the draws give the same rows on each run. Another call
    // of random() in the loop would shift all values after it and make results incomparable with
    // earlier ones.
    ArchiveDatabase() : database_([](int, const std::string&) {}) {
        database_.OpenDatabase(dir_ / "quarantine.db");
        std::mt19937_64 random(20240101);
        const std::string initiator = "scanner";
        const std::string policy = "default";
        Quarantine::DatabaseLockGuard lock(database_);
        // One transaction spans all 200,000 inserts, which saves a commit for each row.
        database_.BeginTransaction();
        for (size_t i = 0; i < ARCHIVE_COUNT; ++i) {
            // The base has twelve digits and keeps them up to 100000099999, so each ID has the
            // length of a UUID and the IDs ascend with i.
            const std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            const std::string file = "sample-" + std::to_string(random() % 1000000) + ".bin";
            // Only 200 locations exist, so about 500 rows share each one, and about 33 share each
            // of the 3,000 threats. Sorting by these keys meets long runs of equal values, while
            // file names are mostly distinct.
            const std::string location = "/Users/user" + std::to_string(random() % 200) + "/Downloads";
            const std::string threat = "Threat.Family" + std::to_string(random() % 3000);
            const std::string digest = std::to_string(random());
            // Timestamps fall between 1600000000 and 1699999999 in random order, so insertion
            // order says nothing about age.
            const int64_t timestamp = static_cast<int64_t>(1600000000 + random() % 100000000);
            Quarantine::StatementUse insert =
                database_.Use(Quarantine::DbStatement::ArchivesTableEmplaceArchiveInfo);
            insert.BindText(1, id)
                .BindText(2, file)
                .BindText(3, location)
                .BindText(4, threat)
                .BindText(5, digest)
                .BindText(6, digest)
                .BindText(7, digest)
                .BindText(8, initiator)
                .BindText(9, policy)
                .BindInt64(10, timestamp)
                .BindInt64(11, 2592000)
                .BindInt64(12, 86400)
                .BindInt64(13, 0);
            insert.Run();
            // The history row, as a registration writes it: it holds the file's size.
            Quarantine::StatementUse history =
                database_.Use(Quarantine::DbStatement::ArchivesHistoryTableEmplaceArchiveInfo);
            // The ID, timestamp, names and digest are those of the first row. The size in
            // parameter 7 is at least 1, which lets BM_ListedPage take a zero as a missing size.
            history.BindText(1, id)
                .BindInt(2, static_cast<int32_t>(Quarantine::ArchiveState::Quarantined))
                .BindInt64(3, timestamp)
                .BindText(4, file)
                .BindText(5, location)
                .BindText(6, threat)
                .BindInt64(7, static_cast<int64_t>(1 + random() % 10000000))
                .BindText(8, digest)
                .BindText(9, digest)
                .BindText(10, digest);
            history.Run();
            ids_.push_back(id);
        }
        database_.CommitTransaction();
    }

    // Declared before the database, so it is destroyed after it: the directory must outlast the
    // open file.
    TestSupport::TempDir dir_;
    Quarantine::QuarantineDatabase database_;
    std::vector<std::string> ids_;
};

// Counts the rows in the callback and returns the number, which gives the callers a result to pass
// to DoNotOptimize.
size_t List(const Quarantine::QueryParameters& parameters) {
    size_t rows = 0;
    ArchiveDatabase::Instance().Database().ListArchives(
        parameters, [&](const Quarantine::Core::ArchiveInfo&) { ++rows; });
    return rows;
}

void BM_SortedPage(benchmark::State& state) {
    const auto sortBy = static_cast<int32_t>(state.range(0));
    const bool ascending = state.range(1) != 0;
    const auto offset = static_cast<uint32_t>(state.range(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(List({PAGE_SIZE, offset, ascending, sortBy}));
    }
}
// The product gives eight runs, four keys in two directions at offset 0. The extra Args adds a
// ninth in the middle of the list, to show what skipping 50,000 rows costs.
BENCHMARK(BM_SortedPage)
    ->ArgNames({"sortBy", "ascending", "offset"})
    ->ArgsProduct({{Quarantine::SortByLocation, Quarantine::SortByFile, Quarantine::SortByThreat,
                    Quarantine::SortByTimestamp},
                   {1, 0},
                   {0}})
    ->Args({Quarantine::SortByFile, 1, 50000})
    ->Unit(benchmark::kMicrosecond);

void BM_NewestPage(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(List({PAGE_SIZE, 0, false, 0}));
    }
}
BENCHMARK(BM_NewestPage)->Unit(benchmark::kMicrosecond);

// A page of the tool's listing, newest first, at the start and at the end of the list; each
// entry must carry its size, which no archive file is opened for.
void BM_ListedPage(benchmark::State& state) {
    const auto offset = static_cast<uint32_t>(state.range(0));
    size_t sized = 0;
    for (auto _ : state) {
        ArchiveDatabase::Instance().Database().ListArchives(
            {PAGE_SIZE, offset, false, Quarantine::SortByTimestamp},
            [&](const Quarantine::Core::ArchiveInfo& info) { sized += info.filesize != 0 ? 1 : 0; });
    }
    // kAvgIterations divides the total by the iterations, so a full page whose entries all carry a
    // size shows 50.
    state.counters["sized_rows_per_page"] =
        benchmark::Counter(static_cast<double>(sized), benchmark::Counter::kAvgIterations);
}
// The second offset is 99950, the last one that still yields a full page.
BENCHMARK(BM_ListedPage)
    ->ArgName("offset")
    ->Arg(0)
    ->Arg(ARCHIVE_COUNT - PAGE_SIZE)
    ->Unit(benchmark::kMicrosecond);

void BM_LookupByID(benchmark::State& state) {
    Quarantine::QuarantineDatabase& database = ArchiveDatabase::Instance().Database();
    size_t index = 0;
    for (auto _ : state) {
        size_t rows = 0;
        // The step 7919 shares no factor with 100,000, so the lookups jump about the table and
        // reach every ID before one repeats.
        database.ReportArchiveInfo(ArchiveDatabase::Instance().ArchiveID(index += 7919),
                                   [&](const Quarantine::Core::ArchiveInfo&) { ++rows; });
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_LookupByID)->Unit(benchmark::kMicrosecond);

void BM_Count(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ArchiveDatabase::Instance().Database().GetStatistics());
    }
}
BENCHMARK(BM_Count)->Unit(benchmark::kMicrosecond);

void BM_FullListing(benchmark::State& state) {
    for (auto _ : state) {
        // Default parameters set no page, so each iteration walks the whole list; hence
        // milliseconds here and microseconds elsewhere.
        benchmark::DoNotOptimize(List({}));
    }
}
BENCHMARK(BM_FullListing)->Unit(benchmark::kMillisecond);

}  // namespace

// Initialize comes first so that it can take its own flags out of argv.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Filling the database is not part of any measurement.
    ArchiveDatabase::Instance();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
