/*
 * Decides where the program's output goes: to the sink that a ScopedOutputSink set for the current
 * thread, or else to the process's standard streams. Scopes nest, each restoring the sink it
 * found.
 */
#include "cli/output_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

namespace QuarantineCtl {
namespace {

class StandardStreams : public OutputSink {
public:
    void Out(const std::string& text) override { std::cout << text << std::flush; }
    void Err(const std::string& text) override { std::cerr << text << std::flush; }
    bool ErrIsTerminal() const override { return ::isatty(STDERR_FILENO) == 1; }
    unsigned ErrColumns() const override { return Columns(STDERR_FILENO); }
    unsigned OutColumns() const override { return Columns(STDOUT_FILENO); }

private:
    static unsigned Columns(int fd) {
        if (::isatty(fd) != 1) {
            return 0;
        }
        winsize size {};
        // A terminal that reports no width gets the default, so that 0 columns keeps the one
        // meaning of "not a terminal".
        return ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 ? size.ws_col : DEFAULT_COLUMNS;
    }
};

// Per thread, so a sink set on one thread leaves the output of others alone.
thread_local OutputSink* current = nullptr;

}  // namespace

OutputSink& CurrentOutput() {
    static StandardStreams standard;
    return current ? *current : standard;
}

ScopedOutputSink::ScopedOutputSink(OutputSink& sink) : previous_(current) { current = &sink; }

ScopedOutputSink::~ScopedOutputSink() { current = previous_; }

}  // namespace QuarantineCtl
