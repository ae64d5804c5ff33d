#pragma once

// Two names of one file system exchanged over and over, so that a path through either leads
// now to one file, now to the other.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace TestSupport {

// Exchanges `first` and `second` with renameat2(RENAME_EXCHANGE) in a tight loop on its own
// thread, from construction until Stop (or destruction), which leaves both names as they were
// at the start.
class NameSwapper {
public:
    NameSwapper(std::string first, std::string second)
        : first_(std::move(first)), second_(std::move(second)), thread_([this] { Run(); }) {}
    ~NameSwapper() { Stop(); }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    // Returns the number of exchanges made, the one that puts the names back not counted.
    uint64_t Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            if (swaps_ % 2 != 0) {
                Swap();
            }
        }
        return swaps_;
    }

private:
    bool Swap() {
        return renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE) == 0;
    }
    void Run() {
        while (!stop_) {
            if (Swap()) {
                ++swaps_;
            }
        }
    }

    const std::string first_;
    const std::string second_;
    std::atomic<bool> stop_{false};
    uint64_t swaps_ = 0;  // written by the thread only, read after it was joined
    std::thread thread_;
};

}  // namespace TestSupport
