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
    // The width in columns of the terminal each stream goes to; 0 when it is no terminal (then
    // values are printed whole, for the scripts that read them).
    virtual unsigned ErrColumns() const { return ErrIsTerminal() ? DEFAULT_COLUMNS : 0; }
    virtual unsigned OutColumns() const { return 0; }

    // A terminal that does not tell its width.
    static constexpr unsigned DEFAULT_COLUMNS = 80;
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
