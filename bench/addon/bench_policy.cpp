// Applying a policy whose retention differs from that of every archive, over 10,000 and
// 100,000 registered archives: each apply rewrites every archive's retention and moves its
// scheduled deletion, on the caller's thread. The archives' rows are written beside the
// add-on; their files are not needed, as no deletion comes due.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "addon_site.h"

namespace {

constexpr uint32_t kDay = 86400;

void Execute(sqlite3* database, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// `count` archives quarantined a second apart up to now, kept for a week.
void FillArchives(const std::string& path, size_t count) {
    sqlite3* database = nullptr;
    if (sqlite3_open(path.c_str(), &database) != SQLITE_OK) {
        throw std::runtime_error("can't open " + path);
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    Execute(database, "BEGIN;");
    for (size_t index = 0; index < count; ++index) {
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", index);
        const std::string timestamp = std::to_string(now - static_cast<int64_t>(index));
        Execute(database, std::string("INSERT INTO archives VALUES('") + id + "','sample.bin','/home/user','Bench',"
                              "'m','s1','s2','bench','bench'," + timestamp + "," + std::to_string(7 * kDay) +
                              ",600,0);INSERT INTO archives_history(archive_id,state,created_at,file,location,"
                              "threat,filesize,md5,sha1,sha256) VALUES('" + id + "',1," + timestamp +
                              ",'sample.bin','/home/user','Bench',4096,'m','s1','s2');");
    }
    Execute(database, "COMMIT;");
    sqlite3_close(database);
}

// A running add-on over `count` archives whose deletions are scheduled; one per size, kept
// for the repetitions.
Bench::AddonSite& SiteWith(size_t count) {
    static std::map<size_t, std::unique_ptr<Bench::AddonSite>> sites;
    std::unique_ptr<Bench::AddonSite>& site = sites[count];
    if (!site) {
        site = std::make_unique<Bench::AddonSite>();
        // The first start makes the database.
        site->Start();
        site->Stop();
        FillArchives(site->DatabasePath(), count);
        site->Start();
    }
    return *site;
}

void BM_ApplyPolicyWithNewRetention(benchmark::State& state) {
    Bench::AddonSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    uint32_t retention = 30 * kDay;
    for (auto _ : state) {
        // Every apply changes the retention, so that each one moves every archive.
        retention = retention == 30 * kDay ? 60 * kDay : 30 * kDay;
        try {
            site.ApplyPolicy(retention);
        } catch (const std::runtime_error& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.counters["archives_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * static_cast<uint64_t>(state.range(0))), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ApplyPolicyWithNewRetention)
    ->ArgName("archives")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
