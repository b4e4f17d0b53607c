/*
 * Downloads images through an HTTP session manager, merging simultaneous requests for the same URL
 * into one task and capping how many tasks run at once. All bookkeeping (the merged-task map, the
 * waiting queue and the active count) is read and written only inside blocks run synchronously on
 * a private serial queue. A request is answered from the image cache, attached to an existing
 * merged task, or given a new task that starts at once or waits in the queue in FIFO or LIFO
 * order. On completion the task gives back its slot and the next waiting task starts; then, on the
 * concurrent response queue, the image is cached and every handler's callback is posted to the
 * main queue.
 */
#include <networking_uikit/NKImageDownloader.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <networking/NKImageResponseSerializer.h>
#include <networking/NKURLResponseSerialization.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_net/NSURLError.h>

namespace {

// A fresh UUID is appended so that each downloader's two queues get labels no other instance
// shares.
std::string labelWithUUID(const char* prefix) { return std::string(prefix) + NSUUID::UUID()->UUIDString(); }

// Every success and failure callback in this file reaches the caller on the main queue through
// this helper.
void deliverOnMain(dispatch_block_t block) { dispatch_async(dispatch_get_main_queue(), std::move(block)); }

// Any other policy, such as one that reloads ignoring local data, skips the image cache and always
// goes to the network.
bool cachePolicyReadsImageCache(NSURLRequestCachePolicy policy) {
    return policy == NSURLRequestUseProtocolCachePolicy || policy == NSURLRequestReturnCacheDataElseLoad ||
           policy == NSURLRequestReturnCacheDataDontLoad;
}

}  // namespace

// Handlers are compared as shared pointers, so only the same handler object matches; a handler
// that is not present leaves the list unchanged.
void NKImageDownloaderMergedTask::removeResponseHandler(const NKImageDownloaderResponseHandlerPtr& handler) {
    auto it = std::find(responseHandlers.begin(), responseHandlers.end(), handler);
    if (it != responseHandlers.end()) responseHandlers.erase(it);
}

NSURLCachePtr NKImageDownloader::defaultURLCache() {
    // The disk cache gets its own folder under the sandbox caches directory; a failure to create
    // it is ignored and the cache is still created with that path.
    std::filesystem::path path = std::filesystem::path(NSSandbox::cachesDirectory()) / "com.netkit.imagedownloader";
    (void)SandboxFile::makeFolders(path.c_str());
    // 20 MiB of memory capacity and 150 MiB of disk capacity, in bytes.
    return NSURLCache::create(20 * 1024 * 1024, 150 * 1024 * 1024, path.string());
}

NSURLSessionConfigurationPtr NKImageDownloader::defaultURLSessionConfiguration() {
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setHTTPShouldSetCookies(true);
    configuration->setHTTPShouldUsePipelining(false);
    configuration->setRequestCachePolicy(NSURLRequestUseProtocolCachePolicy);
    configuration->setAllowsCellularAccess(true);
    configuration->setTimeoutIntervalForRequest(60.0);
    configuration->setURLCache(defaultURLCache());
    return configuration;
}

NKImageDownloader::Ptr NKImageDownloader::create(NSURLSessionConfigurationPtr configuration) {
    // A null configuration falls back to the default one. The image response serializer makes a
    // completed response carry a decoded UIImage, or no object at all.
    if (!configuration) configuration = defaultURLSessionConfiguration();
    auto manager = std::make_shared<NKHTTPSessionManager>(nullptr, configuration);
    manager->setResponseSerializer(NKImageResponseSerializer::serializer());
    return create(manager, NKImageDownloadPrioritizationFIFO, 4, NKAutoPurgingImageCache::create());
}

NKImageDownloader::Ptr NKImageDownloader::create(NKHTTPSessionManager::Ptr sessionManager,
                                                 NKImageDownloadPrioritization prioritization,
                                                 int64_t maximumActiveDownloads,
                                                 std::shared_ptr<NKImageRequestCache> imageCache) {
    return std::make_shared<NKImageDownloader>(std::move(sessionManager), prioritization, maximumActiveDownloads,
                                               std::move(imageCache));
}

// The serial queue guards all mutable state; the concurrent response queue lets the completions of
// different URLs be processed in parallel.
NKImageDownloader::NKImageDownloader(NKHTTPSessionManager::Ptr sessionManager,
                                     NKImageDownloadPrioritization prioritization, int64_t maximumActiveDownloads,
                                     std::shared_ptr<NKImageRequestCache> imageCache)
    : imageCache_(std::move(imageCache)),
      sessionManager_(std::move(sessionManager)),
      downloadPrioritization_(prioritization),
      synchronizationQueue_(dispatch_queue_create(
          labelWithUUID("com.netkit.imagedownloader.synchronizationqueue-").c_str(), DISPATCH_QUEUE_SERIAL)),
      responseQueue_(dispatch_queue_create(labelWithUUID("com.netkit.imagedownloader.responsequeue-").c_str(),
                                           DISPATCH_QUEUE_CONCURRENT)),
      maximumActiveDownloads_(maximumActiveDownloads) {}

// The function-local static is created once, and C++ guarantees that its initialisation is
// thread-safe.
NKImageDownloader::Ptr NKImageDownloader::defaultInstance() {
    static Ptr instance = create();
    return instance;
}

NKImageDownloadReceiptPtr NKImageDownloader::downloadImageForURLRequest(const NSURLRequestPtr& request,
                                                                        NKImageDownloadSuccess success,
                                                                        NKImageDownloadFailure failure) {
    // Each call without a receipt ID gets a new UUID, so its handler can later be cancelled on its
    // own.
    return downloadImageForURLRequest(request, NSUUID::UUID(), std::move(success), std::move(failure));
}

NKImageDownloadReceiptPtr NKImageDownloader::downloadImageForURLRequest(const NSURLRequestPtr& request,
                                                                        const NSUUIDPtr& receiptID,
                                                                        NKImageDownloadSuccess success,
                                                                        NKImageDownloadFailure failure) {
    // The task stays null when the request is answered at once (a bad URL or a cache hit); in that
    // case no receipt is returned.
    NSURLSessionDataTaskPtr task;
    dispatch_sync(synchronizationQueue_, [&] {
        // The absolute URL string is the merge key: two requests for the same URL share one task
        // even when their other request fields differ.
        std::string URLIdentifier =
            request && request->URL() ? request->URL()->absoluteString() : std::string();
        if (URLIdentifier.empty()) {
            if (failure) {
                auto error = NSError::errorWithDomain(NSURLErrorDomain, NSURLErrorBadURL);
                deliverOnMain([failure, request, error] { failure(request, nullptr, error); });
            }
            return;
        }

        // A running or queued task for this URL only gains a handler; the image cache is not
        // consulted in this case.
        if (auto it = mergedTasks_.find(URLIdentifier); it != mergedTasks_.end()) {
            it->second->addResponseHandler(
                std::make_shared<NKImageDownloaderResponseHandler>(receiptID, success, failure));
            task = it->second->task;
            return;
        }

        // Reached only when no task for this URL exists. A hit calls success with a null response
        // and returns no receipt.
        if (imageCache_ && cachePolicyReadsImageCache(request->cachePolicy())) {
            if (UIImagePtr cached = imageCache_->imageforRequest(request, nullptr)) {
                if (success) deliverOnMain([success, request, cached] { success(request, nullptr, cached); });
                return;
            }
        }

        // The identifier tells this task apart from a later one stored under the same URL key. The
        // shared flag records whether the task ever took an active slot.
        auto mergedTaskIdentifier = NSUUID::UUID();
        auto started = std::make_shared<bool>(false);
        // The completion block holds the downloader weakly; if the downloader is gone, a finished
        // task delivers nothing.
        std::weak_ptr<NKImageDownloader> weakSelf = std::static_pointer_cast<NKImageDownloader>(shared_from_this());
        dispatch_queue_t responseQueue = responseQueue_;
        NSURLSessionDataTaskPtr created = sessionManager_->dataTaskWithRequest(
            request, nullptr, nullptr,
            [weakSelf, responseQueue, URLIdentifier, mergedTaskIdentifier, started, request](
                NSURLResponsePtr response, Value responseObject, NSErrorPtr error) {
                // The slot goes back, and the next waiting download starts, here on the
                // completion queue: the next download does not wait for a worker to take up
                // the response queue. Caching and the callbacks follow there.
                NKImageDownloaderMergedTaskPtr mergedTask;
                if (auto self = weakSelf.lock())
                    mergedTask = self->safelyTakeMergedTaskAndFinish(URLIdentifier, mergedTaskIdentifier, started);
                // No merged task means this task was cancelled and removed, or was replaced under
                // its URL, so no handler hears of it.
                if (!mergedTask) return;
                dispatch_async(responseQueue, [weakSelf, mergedTask = std::move(mergedTask), request,
                                               response = std::move(response), responseObject = std::move(responseObject),
                                               error = std::move(error)] {
                    if (auto self = weakSelf.lock()) self->deliverCompletion(*mergedTask, request, response, responseObject, error);
                });
            });
        // The started flag is shared by pointer with the completion block, so a later start from
        // the queue is visible to that block.
        auto mergedTask = std::make_shared<NKImageDownloaderMergedTask>(URLIdentifier, mergedTaskIdentifier, created);
        mergedTask->started = started;
        mergedTask->addResponseHandler(std::make_shared<NKImageDownloaderResponseHandler>(receiptID, success, failure));
        mergedTasks_[URLIdentifier] = mergedTask;
        // Example: with a maximum of 4 and 4 tasks running, a fifth request waits in the queue
        // until one of them completes.
        if (isActiveRequestCountBelowMaximumLimit()) {
            startMergedTask(mergedTask);
        } else {
            enqueueMergedTask(mergedTask);
        }
        task = created;
    });
    if (!task) return nullptr;
    return std::make_shared<NKImageDownloadReceipt>(receiptID, task);
}

// One result, either a decoded image or an error, is fanned out to every handler attached when the
// task was taken.
void NKImageDownloader::deliverCompletion(const NKImageDownloaderMergedTask& mergedTask, const NSURLRequestPtr& request,
                                          const NSURLResponsePtr& response, const Value& responseObject,
                                          const NSErrorPtr& error) {
    // The HTTP response is null when the response is not an HTTP one; callbacks then receive null.
    auto httpResponse = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    UIImagePtr image = responseObject.objectAs<UIImage>();
    NSErrorPtr failure = error;
    if (!failure && !image) {
        // The serializer answers undecodable bytes with no image and no error; callers
        // must not be told that such a download succeeded.
        Value::Dictionary info{{NSLocalizedDescriptionKey, Value("Request failed: the image could not be decoded")}};
        if (request && request->URL()) info[Value(NSURLErrorFailingURLErrorKey)] = Value(request->URL());
        failure = NSError::errorWithDomain(NKURLResponseSerializationErrorDomain, NSURLErrorCannotDecodeRawData, info);
    }
    if (failure) {
        NSErrorPtr error = failure;
        for (const auto& handler : mergedTask.responseHandlers)
            if (auto failure = handler->failureBlock)
                deliverOnMain([failure, request, httpResponse, error] { failure(request, httpResponse, error); });
    } else {
        // The image is cached before any callback is posted, and only if the cache agrees to keep
        // it.
        if (imageCache_ && imageCache_->shouldCacheImage(image, request, nullptr))
            imageCache_->addImage(image, request, nullptr);
        for (const auto& handler : mergedTask.responseHandlers)
            if (auto success = handler->successBlock)
                deliverOnMain([success, request, httpResponse, image] { success(request, httpResponse, image); });
    }
}

// Removes only this receipt's handler and fails it with NSURLErrorCancelled; the network task is
// cancelled only when no handler is left.
void NKImageDownloader::cancelTaskForImageDownloadReceipt(const NKImageDownloadReceiptPtr& receipt) {
    if (!receipt || !receipt->task) return;
    dispatch_sync(synchronizationQueue_, [&] {
        // The key is rebuilt from the task's original request URL, the same string that keyed the
        // task when it was created.
        NSURLRequestPtr original = receipt->task->originalRequest();
        std::string URLIdentifier = original && original->URL() ? original->URL()->absoluteString() : std::string();
        NKImageDownloaderMergedTaskPtr mergedTask;
        if (auto it = mergedTasks_.find(URLIdentifier); it != mergedTasks_.end()) mergedTask = it->second;
        if (!mergedTask) return;
        auto& handlers = mergedTask->responseHandlers;
        auto found = std::find_if(handlers.begin(), handlers.end(),
                                  [&](const NKImageDownloaderResponseHandlerPtr& h) { return h->uuid == receipt->receiptID; });
        if (found != handlers.end()) {
            NKImageDownloaderResponseHandlerPtr handler = *found;
            handlers.erase(found);
            std::string reason = "ImageDownloader cancelled URL request: " + URLIdentifier;
            auto error = NSError::errorWithDomain(NSURLErrorDomain, NSURLErrorCancelled,
                                                  {{NSLocalizedFailureReasonErrorKey, Value(reason)}});
            if (auto failure = handler->failureBlock)
                deliverOnMain([failure, original, error] { failure(original, nullptr, error); });
        }
        // This also runs when the receipt's handler was already gone, as long as no handlers
        // remain. The cancelled task's completion later finds no entry and delivers nothing.
        if (handlers.empty()) {
            mergedTask->task->cancel();
            removeMergedTaskWithURLIdentifier(URLIdentifier);
        }
    });
}

// The count is read on the serial queue so it is consistent with the queue's own updates.
int64_t NKImageDownloader::activeRequestCount() const {
    int64_t count = 0;
    dispatch_sync(synchronizationQueue_, [&] { count = activeRequestCount_; });
    return count;
}

std::size_t NKImageDownloader::queuedTaskCount() const {
    std::size_t count = 0;
    dispatch_sync(synchronizationQueue_, [&] { count = queuedMergedTasks_.size(); });
    return count;
}

// The barrier waits until every completion block already submitted to the concurrent response
// queue has finished.
void NKImageDownloader::waitForCompletionsInProgress() const { dispatch_barrier_sync(responseQueue_, [] {}); }

NKImageDownloaderMergedTaskPtr NKImageDownloader::removeMergedTaskWithURLIdentifier(const std::string& URLIdentifier) {
    auto it = mergedTasks_.find(URLIdentifier);
    if (it == mergedTasks_.end()) return nullptr;
    auto removed = it->second;
    mergedTasks_.erase(it);
    return removed;
}

// Must run on the serial queue. The shared flag is set so that this task's completion returns the
// slot it takes here.
void NKImageDownloader::startMergedTask(const NKImageDownloaderMergedTaskPtr& mergedTask) {
    mergedTask->task->resume();
    *mergedTask->started = true;
    ++activeRequestCount_;
}

// LIFO pushes to the front and FIFO to the back; since dequeueing always pops the front, LIFO
// starts the newest waiting task and FIFO the oldest.
void NKImageDownloader::enqueueMergedTask(const NKImageDownloaderMergedTaskPtr& mergedTask) {
    if (downloadPrioritization_ == NKImageDownloadPrioritizationLIFO) {
        queuedMergedTasks_.push_front(mergedTask);
    } else {
        queuedMergedTasks_.push_back(mergedTask);
    }
}

NKImageDownloaderMergedTaskPtr NKImageDownloader::dequeueMergedTask() {
    if (queuedMergedTasks_.empty()) return nullptr;
    auto first = queuedMergedTasks_.front();
    queuedMergedTasks_.pop_front();
    return first;
}

bool NKImageDownloader::isActiveRequestCountBelowMaximumLimit() const {
    return activeRequestCount_ < maximumActiveDownloads_;
}

// Takes the entry only if both the URL key and the identifier match. Example: task A for a URL is
// cancelled and task B is created for the same URL; A's completion finds B's identifier, takes
// nothing, yet still frees A's slot if A had started.
NKImageDownloaderMergedTaskPtr NKImageDownloader::safelyTakeMergedTaskAndFinish(const std::string& URLIdentifier,
                                                                               const NSUUIDPtr& mergedTaskIdentifier,
                                                                               const std::shared_ptr<bool>& started) {
    NKImageDownloaderMergedTaskPtr taken;
    dispatch_sync(synchronizationQueue_, [&] {
        if (auto it = mergedTasks_.find(URLIdentifier);
            it != mergedTasks_.end() && *it->second->identifier == *mergedTaskIdentifier) {
            taken = it->second;
            mergedTasks_.erase(it);
        }
        // Only a task that took a slot gives one back: a queued task cancelled before it
        // started completes too, and must not let more than the maximum run.
        if (*started && activeRequestCount_ > 0) --activeRequestCount_;
        // The freed slot is refilled right away, still on the serial queue.
        startNextTaskIfNecessary();
    });
    return taken;
}

// Drops queued tasks that are no longer suspended, such as ones cancelled while waiting, and
// starts the first suspended one; at most one task starts per call.
void NKImageDownloader::startNextTaskIfNecessary() {
    if (!isActiveRequestCountBelowMaximumLimit()) return;
    while (auto next = dequeueMergedTask()) {
        if (next->task->state() == NSURLSessionTaskStateSuspended) {
            startMergedTask(next);
            break;
        }
    }
}
