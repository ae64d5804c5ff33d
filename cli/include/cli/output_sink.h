#pragma once

#include <string>

namespace QuarantineCtl {

// Where a command's results, notes and progress go: this process's standard output and error,
// or a client of the service that runs the command for it.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void Out(const std::string& text) = 0;
    virtual void Err(const std::string& text) = 0;
    // Whether the error stream is a terminal (progress is redrawn in place there).
    virtual bool ErrIsTerminal() const = 0;
};

// The sink of the calling thread: standard output and error unless a ScopedOutputSink on
// this thread names another.
OutputSink& CurrentOutput();

// Sends the calling thread's output to `sink` for the object's life.
class ScopedOutputSink {
public:
    explicit ScopedOutputSink(OutputSink& sink);
    ~ScopedOutputSink();
    ScopedOutputSink(const ScopedOutputSink&) = delete;
    ScopedOutputSink& operator=(const ScopedOutputSink&) = delete;

private:
    OutputSink* previous_;
};

}  // namespace QuarantineCtl
