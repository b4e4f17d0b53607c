/*
 * Keeps a count of outstanding work for each group. Enter and leave move the count, and the leave
 * that brings it to zero queues the notify blocks stored in the meantime and wakes the waiting
 * threads. dispatch_group_async pairs an enter with a leave that runs even if the block throws. A
 * notify on a group already at zero queues its block at once.
 */
#include <platform_dispatch/DispatchGroup.h>

#include "WaitSpan.h"
#include "WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct dispatch_group_s {
    std::mutex m;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> notifications;
    dispatch_detail::BlockedWaiters waiters;
};

dispatch_group_t dispatch_group_create() { return std::make_shared<dispatch_group_s>(); }

void dispatch_group_enter(const dispatch_group_t& group) {
    if (!group) return;
    std::lock_guard lock(group->m);
    ++group->count;
}

void dispatch_group_leave(const dispatch_group_t& group) {
    if (!group) return;
    std::vector<std::pair<dispatch_queue_t, dispatch_block_t>> ready;
    {
        std::lock_guard lock(group->m);
        // A leave with no matching enter is ignored, so the count never goes below zero.
        if (group->count == 0) return;
        if (--group->count > 0) return;
        // The notifications are taken out under the lock but queued only after it is released, so
        // dispatch_async never runs while the group's mutex is held.
        ready.swap(group->notifications);
        group->waiters.wakeAll();
        group->cv.notify_all();
    }
    for (auto& [queue, block] : ready) dispatch_async(queue, std::move(block));
}

void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block) {
    if (!group || !queue || !block) return;
    dispatch_group_enter(group);
    dispatch_async(queue, [group, block = std::move(block)] {
        // The leave sits in a destructor, so it happens whether the block returns or throws.
        // Otherwise an exception would leave the count raised, and waiters and notifications would
        // never be released.
        struct Leave {
            const dispatch_group_t& group;
            ~Leave() { dispatch_group_leave(group); }
        } leave{group};
        block();
    });
}

void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block) {
    if (!group || !queue || !block) return;
    {
        std::lock_guard lock(group->m);
        // The count is checked under the same lock that leave uses, so a notify either lands in
        // the list before the last leave takes it or sees zero and queues its block directly.
        if (group->count > 0) {
            group->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    dispatch_async(queue, std::move(block));
}

long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout) {
    if (!group) return 0;
    std::unique_lock lock(group->m);
    auto empty = [&] { return group->count == 0; };
    std::optional<uint64_t> deadline;
    if (timeout != DISPATCH_TIME_FOREVER) deadline = dispatch_detail::resolve(timeout);
    // Returns 0 once the count is zero and 1 when the deadline passes first. With
    // DISPATCH_TIME_FOREVER no deadline is set, so the wait ends only when the group empties.
    return group->waiters.waitUntil(lock, group->cv, deadline, empty) ? 0 : 1;
}
