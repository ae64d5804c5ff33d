/*
 * Runs C++ callables on threads of the C layer. The create functions put the body on the heap and
 * pass its address as the thread argument; RunBody takes it over on the new thread and deletes it
 * after the call. A Thread owns the C handle, which is joined and then freed.
 */
#include "common/thread.h"

#include <memory>
#include <mutex>
#include <utility>

#include "common/error.h"

namespace Common {

namespace {

using Body = std::function<void()>;

// noexcept ends the process when the body throws, instead of unwinding into the C caller.
void* RunBody(void* argument) noexcept {
    std::unique_ptr<Body> body(static_cast<Body*>(argument));
    (*body)();
    return nullptr;
}

std::mutex faultMutex;
ThreadCreationFault fault;  // guarded by faultMutex

void ThrowInjectedFault(const std::string& name) {
    int injected = 0;
    {
        std::lock_guard<std::mutex> lock(faultMutex);
        if (fault) {
            // Called with faultMutex held, so the function must not call
            // SetThreadCreationFaultForTesting itself.
            injected = fault(name);
        }
    }
    if (injected != 0) {
        throw COMMON_POSIX_ERROR(injected);
    }
}

}  // namespace

void SetThreadCreationFaultForTesting(ThreadCreationFault replacement) {
    std::lock_guard<std::mutex> lock(faultMutex);
    fault = std::move(replacement);
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Assigning over a running thread blocks until it ends. A join error is dropped here, as
        // the operator cannot throw.
        if (Joinable()) minicmn_ThreadJoin(handle_, nullptr);
        minicmn_DataFree(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Thread::~Thread() {
    if (Joinable()) minicmn_ThreadJoin(handle_, nullptr);
    minicmn_DataFree(handle_);
}

void Thread::Join() {
    minicmn_Error* error = nullptr;
    int result = minicmn_ThreadJoin(handle_, &error);
    // After a failed join the handle is kept, so the object stays joinable.
    if (result == 0) {
        minicmn_DataFree(handle_);
        handle_ = nullptr;
    }
    ThrowIfFailed(result, error, __FILE__, __LINE__);
}

Thread CreateThread(const std::string& name, size_t stack_size, Body body) {
    ThrowInjectedFault(name);
    auto owned = std::make_unique<Body>(std::move(body));
    minicmn_Error* error = nullptr;
    minicmn_Thread* handle = nullptr;
    int result = minicmn_ThreadCreate(name.c_str(), stack_size, RunBody, owned.get(), &error, &handle);
    // On failure the throw destroys the body through owned. On success the new thread may already
    // have run and deleted it, so the body must not be touched below; release only forgets the
    // pointer.
    ThrowIfFailed(result, error, __FILE__, __LINE__);
    owned.release();  // the thread owns it now
    return Thread(handle);
}

void CreateDetachedThread(const std::string& name, size_t stack_size, Body body) {
    ThrowInjectedFault(name);
    auto owned = std::make_unique<Body>(std::move(body));
    minicmn_Error* error = nullptr;
    int result = minicmn_ThreadCreateDetached(name.c_str(), stack_size, RunBody, owned.get(), &error);
    ThrowIfFailed(result, error, __FILE__, __LINE__);
    owned.release();  // the thread owns it now
}

}  // namespace Common
