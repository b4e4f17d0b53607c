#pragma once
// The layer's upload queues (envelope jobs, stateless files), known from the moment their
// owners exist, so that a wait for the uploads still queued or running never creates an owner
// (and so never starts the layer). Every upload job enters its queue here, so that once a
// program's exit began no new one starts: its files stay stored for the next launch.
// Any thread; the queues are owned by their singletons.

#include <memory>

#include <platform_dispatch/DispatchTime.h>
#include <platform_dispatch/NSOperationQueue.h>

namespace ZVUploadQueues {
void add(const std::shared_ptr<NSOperationQueue>& queue);
// Hands `job` to `queue`; false (and nothing queued) once the uploads were closed.
[[nodiscard]] bool enqueue(NSOperationQueue& queue, const std::shared_ptr<NSOperation>& job);
// Closes the uploads for good (no job queued from then on), then waits until every known queue
// was found empty in one look, or until `deadline`; true when they were.
[[nodiscard]] bool closeAndWait(dispatch_time_t deadline);
// For tests that go on after an exit's wait: uploads are accepted again.
void reopenForTesting();
}  // namespace ZVUploadQueues
