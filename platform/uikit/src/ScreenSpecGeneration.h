#pragma once
// The main screen's spec count: advanced, under the screen's lock, by every load of the main
// screen's spec and every test spec set. While it reads the same, the main screen's bounds and
// insets (and so an upright window's safe area) are those read when it last did. Any thread.

#include <atomic>
#include <cstdint>

namespace uikit_detail {

extern std::atomic<uint64_t> mainScreenSpecGeneration;

}  // namespace uikit_detail
