#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "minicmn/thread.h"

namespace Common {

// A joinable thread started with the signal mask and name handling of minicmn_ThreadCreate.
// An exception leaving the body ends the process, as with std::thread. Destroying a Thread
// that was not joined joins it.
class Thread {
public:
    Thread() noexcept = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool Joinable() const noexcept { return handle_ != nullptr; }
    // Waits for the end of the thread; throws the POSIX error when the join fails.
    void Join();

private:
    friend Thread CreateThread(const std::string&, size_t, std::function<void()>);
    explicit Thread(minicmn_Thread* handle) noexcept : handle_(handle) {}

    minicmn_Thread* handle_ = nullptr;
};

// Start body on a new thread named name (cut to what the platform accepts); a stack size of 0
// takes the process's stack limit. Creation failures are thrown as Common::Error.
Thread CreateThread(const std::string& name, size_t stack_size, std::function<void()> body);
void CreateDetachedThread(const std::string& name, size_t stack_size, std::function<void()> body);

// For tests of what happens when the system refuses a thread: while set, CreateThread and
// CreateDetachedThread first call it with the thread's name, and fail with the POSIX error it
// answers unless that is 0. An empty function removes it.
using ThreadCreationFault = std::function<int(const std::string& name)>;
void SetThreadCreationFaultForTesting(ThreadCreationFault fault);

}  // namespace Common
