// The progress line as a terminal of a set width receives it, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/text_format.h"

namespace {

using namespace std::chrono_literals;
using QuarantineCtl::BatchProgress;
using QuarantineCtl::GlobalOptions;
using QuarantineCtl::ProgressDisplay;

// Standard error kept, as a terminal of `columns` or (0) no terminal.
class KeptErrors : public QuarantineCtl::OutputSink {
public:
    explicit KeptErrors(unsigned columns) : columns_(columns) {}
    void Out(const std::string&) override {}
    void Err(const std::string& text) override { err += text; }
    bool ErrIsTerminal() const override { return columns_ != 0; }
    unsigned ErrColumns() const override { return columns_; }

    // The lines drawn in place: each text after a "\r", without the erasing of the line's rest.
    std::vector<std::string> Drawn() const {
        std::vector<std::string> drawn;
        for (size_t at = err.find('\r'); at != std::string::npos; at = err.find('\r', at + 1)) {
            const size_t end = err.find_first_of("\r\n", at + 1);
            std::string line = err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            const size_t erase = line.rfind("\033[K");
            EXPECT_EQ(erase, line.size() - 3) << line;
            drawn.push_back(line.substr(0, erase));
        }
        return drawn;
    }

    std::string err;

private:
    const unsigned columns_;
};

const std::string LONG_PATH = "/srv/incoming/" + std::string(120, 'd') + "/the-file-that-was-sent.exe";

BatchProgress Progress(unsigned step, unsigned steps) {
    BatchProgress progress;
    progress.total = 4;
    progress.finished = step * 4 / steps;
    progress.bytesTotal = 4000000;
    progress.bytesDone = progress.bytesTotal * step / steps;
    progress.percent = step * 100 / steps;
    progress.item = LONG_PATH;
    return progress;
}

// A second of progress reports, at various paces: redrawn at most ten times a second and at
// least at each tenth of one, its last report drawn before the line ends.
TEST(ProgressDisplayTest, RedrawsAtMostTenTimesASecond) {
    const struct {
        const char* pace;
        unsigned reports;          // spread evenly over one second
        size_t leastDraws, mostDraws;
    } cases[] = {
        {"a report each millisecond", 1000, 10, 11},
        {"a report each 10 ms", 100, 10, 11},
        {"a report each 250 ms", 4, 4, 4},
        {"all at one instant", 50, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pace);
        KeptErrors terminal(80);
        const QuarantineCtl::ScopedOutputSink scoped(terminal);
        auto now = std::chrono::steady_clock::time_point() + 1h;
        const bool instant = c.reports == 50;
        {
            ProgressDisplay display(GlobalOptions{}, [&now] { return now; });
            for (unsigned step = 1; step <= c.reports; ++step) {
                if (!instant) {
                    now += std::chrono::microseconds(1000000 / c.reports);
                }
                display.Show("quarantining", Progress(step, c.reports));
            }
            display.End();
        }
        const std::vector<std::string> drawn = terminal.Drawn();
        EXPECT_GE(drawn.size(), c.leastDraws);
        EXPECT_LE(drawn.size(), c.mostDraws);
        ASSERT_FALSE(drawn.empty());
        // The end state is drawn, and the line ended once, at the end.
        EXPECT_EQ(drawn.back().rfind("quarantining: 100% 3.8 MiB of 3.8 MiB", 0), 0u) << drawn.back();
        EXPECT_EQ(terminal.err.find('\n'), terminal.err.size() - 1) << terminal.err;
    }
}

// On a terminal the line fits one column short of its width, the path shortened in the middle
// (its start and its file's name kept); elsewhere, with --progress, whole lines at each tenth.
TEST(ProgressDisplayTest, FitsTheTerminalAndPrintsWholeLinesElsewhere) {
    for (const unsigned columns : {80u, 40u, 200u}) {
        SCOPED_TRACE(columns);
        KeptErrors terminal(columns);
        const QuarantineCtl::ScopedOutputSink scoped(terminal);
        auto now = std::chrono::steady_clock::time_point() + 1h;
        ProgressDisplay display(GlobalOptions{}, [&now] { return now; });
        for (unsigned step = 0; step <= 10; ++step) {
            display.Show("quarantining", Progress(step, 10));
            now += 200ms;
        }
        display.End();
        const std::vector<std::string> drawn = terminal.Drawn();
        ASSERT_EQ(drawn.size(), 11u) << terminal.err;
        for (const std::string& line : drawn) {
            EXPECT_LE(QuarantineCtl::DisplayWidth(line), columns - 1) << line;
            // Too narrow for any of the path, the line shows the numbers alone.
            EXPECT_EQ(line.find("\u2026") != std::string::npos, columns >= 80) << line;
        }
        // Files done first, then the time left (at 2 MB/s, 1 s half way), then the rate, where
        // they fit beside a fifth of the line for the path.
        if (columns >= 200) {
            EXPECT_NE(drawn[5].find(", 1.9 MiB/s, 1s left, 2 of 4 done"), std::string::npos) << drawn[5];
        }
        if (columns >= 80) {
            EXPECT_NE(drawn[5].find(", 1s left, 2 of 4 done"), std::string::npos) << drawn[5];
            EXPECT_NE(drawn[5].find(", /srv/"), std::string::npos) << drawn[5];
            EXPECT_NE(drawn[5].find("-sent.exe"), std::string::npos) << drawn[5];
        }
    }

    KeptErrors pipe(0);
    const QuarantineCtl::ScopedOutputSink scoped(pipe);
    GlobalOptions progress;
    progress.progress = true;
    for (const GlobalOptions& options : {GlobalOptions{}, progress}) {
        pipe.err.clear();
        ProgressDisplay display(options);
        for (unsigned step = 0; step <= 100; ++step) {
            display.Show("quarantining", Progress(step, 100));
        }
        display.End();
        if (!options.progress) {
            EXPECT_EQ(pipe.err, "");
            continue;
        }
        EXPECT_EQ(pipe.err.find('\r'), std::string::npos) << pipe.err;
        size_t lines = 0;
        for (size_t at = pipe.err.find(LONG_PATH + "\n"); at != std::string::npos;
             at = pipe.err.find(LONG_PATH + "\n", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 11u) << pipe.err;
    }
}

}  // namespace
