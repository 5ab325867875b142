// TScopeExit: runs a function when the scope ends, however it ends. For the short-lived
// changes the platform and the components make and must undo (a temporary dataset state, a
// count set for one call): const TScopeExit restore([&] { ... });
#pragma once

#include <utility>

namespace platform {

template <typename F>
class TScopeExit {
public:
    explicit TScopeExit(F f) : FDone(std::move(f)) {}
    ~TScopeExit() { FDone(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F FDone;
};

}  // namespace platform
