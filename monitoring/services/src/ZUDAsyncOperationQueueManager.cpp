#include <monitoring_services/ZUDAsyncOperationQueueManager.h>

ZUDAsyncOperationQueueManager::ZUDAsyncOperationQueueManager()
    : queue_(dispatch_queue_create("com.zud.asyncqueue.serial", DISPATCH_QUEUE_SERIAL)) {}

ZUDAsyncOperationQueueManager& ZUDAsyncOperationQueueManager::sharedInstance() {
    // Never destroyed: blocks may still be queued while the process exits.
    static ZUDAsyncOperationQueueManager* shared = new ZUDAsyncOperationQueueManager();
    return *shared;
}
