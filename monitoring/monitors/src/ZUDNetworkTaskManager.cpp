/*
 * Builds one record per network task from the events the taps send and posts completed records in
 * batches. Every event and every pass runs on one serial queue, which is what lets taskDic_,
 * taskUrlSet_ and taskLocalArray_ go unlocked. A task-created event makes the record, and later
 * events find it by an identifier derived from session and task. Metrics and completion events
 * mark it finished and schedule a pass, which renders, removes and posts each completed record.
 * dispatchMonitorNetwork schedules a pass after a configured delay, doDispatchMonitorNetwork
 * queues one at once, and each collapses repeated calls.
 */
#include <monitoring_monitors/ZUDNetworkTaskManager.h>

#include <monitoring_monitors/NSURLSessionZUDNetwork.h>
#include <monitoring_monitors/ZUDNetworkSizes.h>
#include <monitoring_services/ZUDNetworkDispachManager.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/DispatchHandOff.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_net/NSURLSessionTaskMetrics.h>

#include <cmath>

namespace {

bool atLeastOS(int major) {
    return NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion(NSOperatingSystemVersion{major, 0, 0});
}

// Events naming a session and a task carry exactly three elements.
bool hasSessionAndTask(const Value::Array& data) {
    // The handlers then read data[2] without checking, so this size check is what makes that index
    // valid.
    return data.size() == 3 && data[0].objectAs<NSURLSession>() && data[1].objectAs<NSURLSessionTask>();
}

}  // namespace

const std::shared_ptr<ZUDNetworkTaskManager>& ZUDNetworkTaskManager::shareInstance() {
    // Created once on first use and kept for the process; queued blocks capture it weakly.
    static const std::shared_ptr<ZUDNetworkTaskManager> instance = std::make_shared<ZUDNetworkTaskManager>();
    return instance;
}

const dispatch_queue_t& ZUDNetworkTaskManager::networkTaskManagerQueue() {
    static const dispatch_queue_t queue = dispatch_queue_create("com.zavez.zpknetworktaskmanager", DISPATCH_QUEUE_SERIAL);
    return queue;
}

void ZUDNetworkTaskManager::handleNetworkEvent(int64_t type, const Value::Array& data) {
    // Events the dispatch manager rejects are dropped before the hop to the queue.
    if (!ZUDNetworkDispachManager::checkValidEvent(type)) return;
    std::weak_ptr<ZUDNetworkTaskManager> weak = weak_from_this();
    // The hop is the delivery's last work for this event: the worker delivering takes the task
    // queue's blocks when it is done, instead of waking another for them.
    DispatchHandOffScope handOff;
    // data is captured by value because the caller's array is gone by the time the block runs.
    dispatch_async(networkTaskManagerQueue(), [weak, type, data] {
        auto self = weak.lock();
        if (!self) return;
        switch (type) {
        case ZUDNetworkEventTaskCreated:
            if (!data.empty() && data[0].isString()) self->createTaskWithTaskIdentifierIfNoExist(data[0].asStdString());
            break;
        case ZUDNetworkEventSentBodyData: self->handleSendDataEvent(data); break;
        case ZUDNetworkEventReceivedData: self->handleReceiveDataEvent(data); break;
        case ZUDNetworkEventWroteData: self->handleDidWriteDataEvent(data); break;
        // Resume events carry nothing the record uses.
        case ZUDNetworkEventResumedDownload: break;
        case ZUDNetworkEventFinishedDownload: self->handleFinishDownloadEvent(data); break;
        case ZUDNetworkEventMetrics: self->handleMetricsEvent(data); break;
        case ZUDNetworkEventInvalidSession: self->handleInvalidEvent(data); break;
        case ZUDNetworkEventCompleted: self->handleCompleteEvent(data); break;
        default: break;
        }
    });
}

void ZUDNetworkTaskManager::setSession(const NSURLSessionPtr& session) {
    // setSession runs on the caller's thread rather than the task queue, so session_ needs its own
    // lock.
    std::lock_guard lock(sessionLock_);
    session_ = session;
}

void ZUDNetworkTaskManager::createTaskWithTaskIdentifierIfNoExist(const std::string& key) {
    // A duplicate created event keeps the first record and its fetch start time.
    if (taskDic_.count(key)) return;
    ZUDNetworkTask record;
    record.taskIdentifier = key;
    // The start time defaults to creation, and a metrics event may later replace it.
    record.fetchStartDate = NSDate::date();
    taskDic_.emplace(key, std::move(record));
}

ZUDNetworkTask* ZUDNetworkTaskManager::record(const Value::Array& data) {
    if (!hasSessionAndTask(data)) return nullptr;
    auto session = data[0].objectAs<NSURLSession>();
    auto task = data[1].objectAs<NSURLSessionTask>();
    // Events for a task whose created event never arrived find no record and are dropped.
    auto found = taskDic_.find(NSURLSessionZUDNetwork::zudNetworkTaskIdentifierWithTask(session.get(), *task));
    return found == taskDic_.end() ? nullptr : &found->second;
}

void ZUDNetworkTaskManager::attach(ZUDNetworkTask& record, const Value::Array& data) {
    auto task = data[1].objectAs<NSURLSessionTask>();
    record.state = task->state();
    // The state is read before the pointer is moved out of task.
    record.task = std::move(task);
}

void ZUDNetworkTaskManager::takeOverRequestAndResponse(ZUDNetworkTask& record, const Value::Array& data) {
    // Runs once per record: whichever of finished-download, metrics or completion comes first
    // fills the fields, and later calls keep them.
    if (record.requestAndResponse) return;
    auto task = data[1].objectAs<NSURLSessionTask>();
    if (auto request = task->currentRequest()) {
        record.httpMethod = request->HTTPMethod();
        record.url = request->URL();
        const std::string host = record.url ? record.url->host() : std::string();
        // Example: of two records to one host, only the first one filled gets isFirstRequest; URLs
        // without a host share the empty-string entry.
        if (taskUrlSet_.insert(host).second) record.isFirstRequest = true;
        record.requestHeader = zud_network_sizes::zudNetworkRequestHeaderSize(*request);
        // Bytes already summed from send events take precedence over the request's own body size.
        if (record.requestBody < 1) record.requestBody = zud_network_sizes::zudNetworkRequestBodySize(*request);
    }
    if (auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(task->response()))
        record.responseHeader = zud_network_sizes::zudNetworkResponseHeaderSize(*http);
    record.fetchEndDate = NSDate::date();
    record.requestAndResponse = true;
    std::lock_guard lock(sessionLock_);
    // Compares the session pointers, so only the exact session object passed to setSession marks a
    // record as shared.
    record.isShare = session_ && data[0].objectAs<NSURLSession>() == session_;
}

void ZUDNetworkTaskManager::takeOverStatus(ZUDNetworkTask& record, const Value::Array& data) {
    // Both status fields take the HTTP status, and a non-HTTP response leaves them unchanged.
    if (auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(data[1].objectAs<NSURLSessionTask>()->response())) {
        record.statusCode = http->statusCode();
        record.serverCode = http->statusCode();
    }
}

void ZUDNetworkTaskManager::handleSendDataEvent(const Value::Array& data) {
    auto* r = record(data);
    if (!r) return;
    attach(*r, data);
    // Sums per-call increments; sends of 100 and then 50 add 150 to whatever was counted before.
    r->requestBody += data[2].integerValue();
}

void ZUDNetworkTaskManager::handleReceiveDataEvent(const Value::Array& data) {
    auto* r = record(data);
    if (!r || !data[2].isData()) return;
    // Adds the chunk's length; chunks the taps dropped while sending was off are never counted.
    r->responseBody += static_cast<int64_t>(data[2].asData().size());
}

void ZUDNetworkTaskManager::handleDidWriteDataEvent(const Value::Array& data) {
    auto* r = record(data);
    if (!r) return;
    // Download progress counts as response body, the same as received data.
    r->responseBody += data[2].integerValue();
}

void ZUDNetworkTaskManager::handleFinishDownloadEvent(const Value::Array& data) {
    // Fills request and response fields but does not mark the record finished; only metrics and
    // completion do that.
    if (auto* r = record(data)) takeOverRequestAndResponse(*r, data);
}

void ZUDNetworkTaskManager::handleMetricsEvent(const Value::Array& data) {
    auto* r = record(data);
    if (!r) return;
    attach(*r, data);
    // finished alone is not enough, because isCompleted also needs a completed or canceling state.
    r->finished = true;
    takeOverRequestAndResponse(*r, data);
    takeOverStatus(*r, data);
    auto metrics = data[2].objectAs<NSURLSessionTaskMetrics>();
    // Without usable metrics the record keeps its own start and end times, and a delayed pass is
    // still scheduled.
    if (!atLeastOS(10) || !metrics || metrics->transactionMetrics.empty()) return dispatchMonitorNetwork();
    NSURLSessionTaskTransactionMetricsPtr chosen;
    // Takes the first network-load or server-push transaction, or else the last entry; for
    // example, [local cache, network load] picks the second.
    for (const auto& t : metrics->transactionMetrics) {
        if (t && (t->resourceFetchType == NSURLSessionTaskMetricsResourceFetchTypeNetworkLoad ||
                  t->resourceFetchType == NSURLSessionTaskMetricsResourceFetchTypeServerPush)) {
            chosen = t;
            break;
        }
    }
    if (!chosen) chosen = metrics->transactionMetrics.back();
    // chosen can still be null when the last entry itself is null.
    if (chosen) {
        r->fetchStartDate = chosen->fetchStartDate;
        r->domainLookupStartDate = chosen->domainLookupStartDate;
        r->domainLookupEndDate = chosen->domainLookupEndDate;
        r->connectStartDate = chosen->connectStartDate;
        r->secureConnectionStartDate = chosen->secureConnectionStartDate;
        r->secureConnectionEndDate = chosen->secureConnectionEndDate;
        r->connectEndDate = chosen->connectEndDate;
        r->requestStartDate = chosen->requestStartDate;
        r->requestEndDate = chosen->requestEndDate;
        r->responseStartDate = chosen->responseStartDate;
        r->responseEndDate = chosen->responseEndDate;
        // Byte counts and the cellular flag are copied only on OS 13 or later; otherwise toDic
        // uses the header and body estimates.
        if (atLeastOS(13)) {
            r->countOfRequestBodyBytesSent = chosen->countOfRequestBodyBytesSent;
            r->countOfRequestHeaderBytesSent = chosen->countOfRequestHeaderBytesSent;
            r->countOfResponseBodyBytesReceived = chosen->countOfResponseBodyBytesReceived;
            r->countOfResponseHeaderBytesReceived = chosen->countOfResponseHeaderBytesReceived;
            r->cellular = chosen->cellular;
        }
    }
    // A delayed pass, because the record is taken only once its state also reports done.
    dispatchMonitorNetwork();
}

// Nothing is recorded here; an invalid session only schedules a pass for records that are already
// complete.
void ZUDNetworkTaskManager::handleInvalidEvent(const Value::Array&) { dispatchMonitorNetwork(); }

void ZUDNetworkTaskManager::handleCompleteEvent(const Value::Array& data) {
    auto* r = record(data);
    if (!r) return;
    attach(*r, data);
    // The callback is the completion itself: the loader may mark the task completed only
    // after it returns, and no later pass would come for this record.
    r->state = NSURLSessionTaskStateCompleted;
    r->finished = true;
    takeOverRequestAndResponse(*r, data);
    takeOverStatus(*r, data);
    r->fetchEndDate = NSDate::date();
    // Queued at once rather than after the delay, since this record is now complete.
    doDispatchMonitorNetwork();
}

// Keys are gathered first so the pass can erase from taskDic_ without walking it at the same time.
std::vector<std::string> ZUDNetworkTaskManager::completedTasks() const {
    std::vector<std::string> keys;
    for (const auto& [key, record] : taskDic_)
        if (record.isCompleted()) keys.push_back(key);
    return keys;
}

void ZUDNetworkTaskManager::processCompletedTasks() {
    Value::Array batch;
    for (const std::string& key : completedTasks()) {
        auto found = taskDic_.find(key);
        if (found == taskDic_.end()) continue;
        Value dic = found->second.toDic();
        taskDic_.erase(found);
        // isValidUrl is set only to false, so any non-null value marks a rejected URL. Such
        // records wait in taskLocalArray_ and go out after the next valid one: invalid A then
        // valid B gives [B, A].
        if (!dic.objectForKey(Value("isValidUrl")).isNull()) {
            taskLocalArray_.push_back(std::move(dic));
            continue;
        }
        if (dic.count() > 0) batch.push_back(std::move(dic));
        for (Value& held : taskLocalArray_) batch.push_back(std::move(held));
        taskLocalArray_.clear();
    }
    // No notification is posted when no valid record completed, and any held invalid records stay
    // for a later pass.
    if (batch.empty()) return;
    // The batch's log work (queued by the observers on the file queue) is the pass's last
    // work: this worker takes it next rather than waking another.
    DispatchHandOffScope handOff;
    NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORNetworkNotification, Value(std::move(batch)));
}

void ZUDNetworkTaskManager::dispatchMonitorNetwork() {
    bool expected = false;
    // Only one delayed pass can be pending, and calls made while it waits return at once.
    if (!isProcessing_.compare_exchange_strong(expected, true)) return;
    std::weak_ptr<ZUDNetworkTaskManager> weak = weak_from_this();
    const double delay = ZUDTimings::current().networkBatchDelay;
    // Seconds become nanoseconds, so a delay of 0.5 gives 500000000.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(std::llround(delay * NSEC_PER_SEC))),
                   dispatch_get_main_queue(), [weak] {
                       auto self = weak.lock();
                       if (!self) return;
                       // The main-queue block only queues the real pass on the task queue, then
                       // clears the flag so the next call can schedule again.
                       self->doDispatchMonitorNetwork();
                       self->isProcessing_.store(false);
                   });
}

void ZUDNetworkTaskManager::doDispatchMonitorNetwork() {
    // One queued pass covers every record complete when it runs: completions that arrive
    // while it waits join its batch instead of queueing a pass (and a log file) each.
    if (passQueued_.exchange(true)) return;
    std::weak_ptr<ZUDNetworkTaskManager> weak = weak_from_this();
    dispatch_async(networkTaskManagerQueue(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The flag is cleared before processing, so a completion that arrives during this pass
        // queues another one and is not missed.
        self->passQueued_.store(false);
        self->processCompletedTasks();
    });
}

std::size_t ZUDNetworkTaskManager::recordCountForTesting() {
    std::size_t count = 0;
    // Runs synchronously on the task queue, so calling it from that queue would deadlock.
    dispatch_sync(networkTaskManagerQueue(), [&] { count = taskDic_.size(); });
    return count;
}

void ZUDNetworkTaskManager::resetForTesting() {
    dispatch_sync(networkTaskManagerQueue(), [&] {
        // Clearing taskUrlSet_ makes the next request to each host a first request again.
        taskDic_.clear();
        taskUrlSet_.clear();
        taskLocalArray_.clear();
    });
}
