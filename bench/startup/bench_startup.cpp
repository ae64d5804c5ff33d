// What every command of quarantinectl pays before and after its own work: the add-on's start
// (database, start-up recovery, retention schedule) and stop, over a storage of 1, 10,000 and
// 100,000 archives. The archives are one real archive linked under new names, each with its
// own row, so that they cost the start-up what real ones do.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/addon_host.h"
#include "cli/policy_note.h"
#include "cli/state_home.h"
#include "cli/task_batch.h"
#include "common/os_path.h"
#include "common/uuid.h"
#include "database/quarantine_dbus_database.h"
#include "quarantine/core/archive_meta.h"
#include "testsupport/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLinksPerFile = 50000;

void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!(out << in.rdbuf())) {
        throw std::runtime_error("can't copy " + from + " to " + to);
    }
}

// Archived a second apart, newest last, all well inside the policy's retention.
Quarantine::Core::ArchiveInfo Copy(const Quarantine::Core::ArchiveInfo& seed, size_t index) {
    Quarantine::Core::ArchiveInfo info = seed;
    info.archive = Common::NewUuidAsStringLower();
    info.timestamp = seed.timestamp - index;
    return info;
}

// A state home holding `count` registered archives.
class Storage {
public:
    explicit Storage(size_t count) : config_(Prepare(home_.Path())) {
        const QuarantineCtl::StateSetup setup = QuarantineCtl::ReadStateSetup(home_.Path());
        const Quarantine::Core::ArchiveInfo seed = QuarantineSeed();
        std::string source = setup.dataPath + "/" + seed.archive + ".zip";
        Quarantine::QuarantineDatabase database([](int, const std::string&) {});
        database.OpenDatabase(setup.storagePath);
        // Only the filling goes without syncs; the add-on opens the file with its own settings.
        database.Execute("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
        for (size_t index = 1; index < count; ++index) {
            const Quarantine::Core::ArchiveInfo info = Copy(seed, index);
            const std::string path = setup.dataPath + "/" + info.archive + ".zip";
            // A file takes fewer links than there are archives: every so often a copy
            // becomes the next one to link.
            if (index % kLinksPerFile == 0) {
                CopyFile(source, path);
                source = path;
            } else if (::link(source.c_str(), path.c_str()) != 0) {
                throw std::runtime_error("can't link " + path);
            }
            database.RegisterArchive(info);
        }
        database.CloseDatabase();
    }

    const Host::Config& Config() const { return config_; }

private:
    static Host::Config Prepare(const std::string& home) {
        QuarantineCtl::PrepareStateHome(home);
        return QuarantineCtl::HostConfigFor(home);
    }

    // Quarantines one small file through the add-on's tables with the default policy; the
    // record of its archive.
    Quarantine::Core::ArchiveInfo QuarantineSeed() {
        const std::string sample = home_ / "sample.bin";
        std::ofstream(sample, std::ios::binary) << std::string(4096, 's');
        QuarantineCtl::AddonHost host(config_, QT_ADDON_PATH, nullptr);
        host.Start();
        QuarantineCtl::ApplyPolicy(*host.Tables().lower, QuarantineCtl::DefaultPolicy());
        _QuarantineInterface& table = *host.Tables().quarantine;
        {
            QuarantineCtl::TaskBatch batch(table, QuarantineCtl::TaskKind::Quarantine);
            batch.Add(sample, [&](const std::string& requestID, _QuarantineIssue** issue) {
                const _PerformQuarantineRequest request{sample.c_str(), "Bench.Threat", "bench", nullptr, 0, nullptr, 0};
                return table.post_task_to_perform_quarantine(&table, &request, requestID.c_str(), issue) == 1;
            });
            batch.Launch();
            for (const QuarantineCtl::TaskOutcome& outcome : batch.Wait(nullptr)) {
                if (outcome.status != QUARANTINE_STATUS_SUCCESS) {
                    throw std::runtime_error("the seed quarantine failed");
                }
            }
        }
        host.Stop();
        const std::string dataPath = QuarantineCtl::ReadStateSetup(home_.Path()).dataPath;
        std::vector<std::string> archives;
        Common::ListDirectory(dataPath, [&archives](_minicmn_FsItemType, const std::string&, const std::string& path) {
            archives.push_back(path);
            return false;
        });
        if (archives.size() != 1) {
            throw std::runtime_error("the seed quarantine left no single archive");
        }
        return Quarantine::Core::ReadArchiveInfo(archives.front());
    }

    TestSupport::TempDir home_;
    Host::Config config_;
};

// One storage per size, made on first use and kept for the repetitions.
Storage& StorageOf(size_t count) {
    static std::map<size_t, std::unique_ptr<Storage>> storages;
    std::unique_ptr<Storage>& storage = storages[count];
    if (!storage) {
        storage = std::make_unique<Storage>(count);
    }
    return *storage;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void BM_StartAndStop(benchmark::State& state) {
    Storage& storage = StorageOf(static_cast<size_t>(state.range(0)));
    double start = 0;
    double stop = 0;
    for (auto _ : state) {
        QuarantineCtl::AddonHost host(storage.Config(), QT_ADDON_PATH, nullptr);
        const Clock::time_point begin = Clock::now();
        host.Start();
        const Clock::time_point started = Clock::now();
        host.Stop();
        const Clock::time_point end = Clock::now();
        start += Seconds(started - begin);
        stop += Seconds(end - started);
        state.SetIterationTime(Seconds(end - begin));
    }
    state.counters["start_s"] = benchmark::Counter(start, benchmark::Counter::kAvgIterations);
    state.counters["stop_s"] = benchmark::Counter(stop, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_StartAndStop)
    ->ArgName("archives")
    ->Arg(1)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
