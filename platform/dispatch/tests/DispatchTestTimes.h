#pragma once
// Bounds and deadlines the dispatch tests share: how long a test waits for work that should
// have run, and a dispatch time some milliseconds from now.

#include <platform_dispatch/Dispatch.h>

#include <cstdint>

namespace {

constexpr double kTimeout = 5.0;

inline dispatch_time_t inMs(int64_t ms) { return dispatch_time(DISPATCH_TIME_NOW, ms * int64_t(NSEC_PER_MSEC)); }

}  // namespace
