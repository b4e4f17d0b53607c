#include <platform_dispatch/RunLoopSource.h>

#include <platform_dispatch/NSRunLoop.h>

#include <array>
#include <cstddef>

namespace {
// Loops a signal wakes without allocating; a source on more of them gathers the rest in a vector.
constexpr std::size_t kLoopsWithoutAllocation = 4;
}  // namespace

RunLoopSource::RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}

void RunLoopSource::signal() {
    if (!valid_.load()) return;
    signalled_.store(true);
    // A source is nearly always on one loop or two: those are gathered without an allocation,
    // so a thread that only signals (a reader of the terminal's keys) makes none on its way
    // to the loop, and never pays its allocator's first set-up for this thread on a key.
    std::array<std::shared_ptr<NSRunLoop>, kLoopsWithoutAllocation> few;
    std::size_t count = 0;
    std::vector<std::shared_ptr<NSRunLoop>> more;
    {
        std::lock_guard lock(m_);
        for (auto& weak : loops_) {
            auto loop = weak.lock();
            if (!loop) continue;
            if (count < few.size()) few[count++] = std::move(loop);
            else more.push_back(std::move(loop));
        }
    }
    for (std::size_t i = 0; i < count; ++i) few[i]->wakeUp();
    for (auto& loop : more) loop->wakeUp();
}

void RunLoopSource::invalidate() {
    valid_.store(false);
    std::lock_guard lock(m_);
    perform_ = nullptr;
}

void RunLoopSource::perform() {
    std::function<void()> fn;
    {
        std::lock_guard lock(m_);
        if (!valid_.load()) return;
        fn = perform_;
    }
    if (fn) fn();
}

void RunLoopSource::attach(const std::shared_ptr<NSRunLoop>& loop) {
    std::lock_guard lock(m_);
    for (auto& weak : loops_)
        if (weak.lock() == loop) return;
    loops_.push_back(loop);
}
