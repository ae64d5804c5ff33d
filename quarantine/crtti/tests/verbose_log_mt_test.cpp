/*
 * Checks that lines logged by several threads through one component do not mix. The threads are
 * held back until all exist, then each logs numbered lines; after the joins the file is read back,
 * and every line must match the full format.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/os_file.h"
#include "quarantine/crtti/component.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(VerboseLogMtTest, LinesOfConcurrentCallersStayWhole) {
    TestSupport::TempDir dir;
    const std::string path = dir / "log";
    Quarantine::QuarantineComponent component(
        Quarantine::PathTemplatesResolver(), nullptr, false, false, false,
        std::make_unique<Common::FileStream>(Common::FileStream::OpenFileForAppend(path, true)));

    constexpr int THREADS = 4;
    constexpr int LINES = 250;
    const std::string padding(200, 'x');
    // Without this gate the first thread could be done before the last is created, and the calls
    // would hardly overlap.
    std::promise<void> start;
    const std::shared_future<void> started = start.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            started.wait();
            for (int i = 0; i < LINES; ++i) {
                component.VerboseLog(
                    t % 3, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
            }
        });
    }
    start.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::ifstream file(path);
    const std::regex format(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2} \| [IWE] \| thread (\d) line (\d+) x{200}$)");
    // The next line number expected from each thread. Threads may interleave freely, but within
    // one the numbers must rise without a gap.
    std::vector<int> next(THREADS, 0);
    int lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, format)) << line;
        const int thread = std::stoi(match[1]);
        // Each caller's lines arrive in its own order.
        EXPECT_EQ(std::stoi(match[2]), next[thread]++);
    }
    EXPECT_EQ(lines, THREADS * LINES);
}

}  // namespace
