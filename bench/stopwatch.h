// Adds up the time between Start and Stop over many stretches, so that generating the next
// batch of input stays outside a workload's figure.
#pragma once

#include <chrono>
#include <cstdint>

namespace quarne::bench {

class TStopwatch {
public:
    void Start() { Begin = std::chrono::steady_clock::now(); }
    void Stop() { Total += std::chrono::steady_clock::now() - Begin; }
    int64_t Nanoseconds() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Total).count();
    }

private:
    std::chrono::steady_clock::time_point Begin;
    std::chrono::steady_clock::duration Total{};
};

}  // namespace quarne::bench
