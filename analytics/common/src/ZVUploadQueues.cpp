#include "ZVUploadQueues.h"

#include <mutex>
#include <vector>

namespace {
std::mutex gMutex;
std::vector<std::weak_ptr<NSOperationQueue>> gQueues;
bool gClosed = false;

std::vector<std::shared_ptr<NSOperationQueue>> known() {
    std::lock_guard lock(gMutex);
    std::vector<std::shared_ptr<NSOperationQueue>> out;
    for (const auto& weak : gQueues)
        if (auto queue = weak.lock()) out.push_back(std::move(queue));
    return out;
}
}  // namespace

void ZVUploadQueues::add(const std::shared_ptr<NSOperationQueue>& queue) {
    std::lock_guard lock(gMutex);
    std::erase_if(gQueues, [](const auto& weak) { return weak.expired(); });
    gQueues.push_back(queue);
}

bool ZVUploadQueues::enqueue(NSOperationQueue& queue, const std::shared_ptr<NSOperation>& job) {
    // Checked and queued under one lock: a job either is in its queue before the close (and
    // waited for) or is refused.
    std::lock_guard lock(gMutex);
    if (gClosed) return false;
    queue.addOperation(job);
    return true;
}

bool ZVUploadQueues::closeAndWait(dispatch_time_t deadline) {
    {
        std::lock_guard lock(gMutex);
        gClosed = true;
    }
    // Closed, no queue gains a job: one pass over them is enough.
    for (const auto& queue : known())
        if (!queue->waitUntilAllOperationsAreFinished(deadline)) return false;
    return true;
}

void ZVUploadQueues::reopenForTesting() {
    std::lock_guard lock(gMutex);
    gClosed = false;
}
