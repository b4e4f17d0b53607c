#pragma once
// The kit's one serial queue for file work, "com.zud.asyncqueue.serial": configuration
// stores, log and statistics file writes and rotations all run on it, one at a time.
// Made once, on first use; lives for the process. Any thread.

#include <memory>

#include <platform_dispatch/DispatchQueue.h>

class ZUDAsyncOperationQueueManager {
public:
    static ZUDAsyncOperationQueueManager& sharedInstance();
    static dispatch_queue_t commonAsyncSerialOperationQueue() { return sharedInstance().asyncSerialOperationQueue(); }

    const dispatch_queue_t& asyncSerialOperationQueue() const { return queue_; }

private:
    ZUDAsyncOperationQueueManager();
    dispatch_queue_t queue_;
};
