#pragma once
// Test helper: counts the blocks (or operations) running at once and remembers the most
// seen together. Any thread; lives as long as the work it measures.

#include <atomic>

struct OverlapMeter {
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    void enter() {
        int now = ++active;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --active; }
};
