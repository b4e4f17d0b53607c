#pragma once
// Bounds and deadlines the dispatch tests share: how long a test waits for work that should
// have run, and a dispatch time some milliseconds from now.

#include <platform_dispatch/Dispatch.h>

#include <cstdint>

namespace {

// How long work that should run is waited for before a test fails: a machine loaded many times
// over its processors may keep a worker or the timer thread off them for seconds. A test that
// passes never waits it out.
constexpr double kTimeout = 30.0;

inline dispatch_time_t inMs(int64_t ms) { return dispatch_time(DISPATCH_TIME_NOW, ms * int64_t(NSEC_PER_MSEC)); }

}  // namespace
