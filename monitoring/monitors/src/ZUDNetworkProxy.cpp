/*
 * A delegate that sits between the URL session and the caller's delegate. For eight callbacks it
 * first reports a network event through zud_taps, then forwards to the caller's delegate only if
 * hookOriginalDelegate recorded that selector. Most other callbacks go straight to the caller's
 * delegate, or to the base class when the delegate lacks that level. networkProxyWithDelegate
 * casts the delegate once to its task, data and download levels. hookOriginalDelegate must then
 * fill the forwarding set, or the eight taps will report but never forward.
 */
#include <monitoring_monitors/ZUDNetworkProxy.h>

#include "ZUDNetworkTaps.h"

namespace sel = NSURLSessionSelector;

// The eight intercepted selectors, built once in a function-local static; the array type fixes the
// count, so adding a selector means changing the size too.
const std::array<const char*, 8>& ZUDNetworkProxy::tappedSelectors() {
    static const std::array<const char*, 8> selectors = {
        sel::didBecomeInvalidWithError,      sel::taskDidSendBodyData,
        sel::taskDidFinishCollectingMetrics, sel::taskDidCompleteWithError,
        sel::dataTaskDidReceiveData,         sel::downloadTaskDidFinishDownloadingToURL,
        sel::downloadTaskDidWriteData,       sel::downloadTaskDidResumeAtOffset,
    };
    return selectors;
}

// Compares by string content, not by pointer, so any selector spelled the same matches; the scan
// is linear over the eight entries.
bool ZUDNetworkProxy::isTappedSelector(std::string_view selector) {
    for (const char* tapped : tappedSelectors())
        if (selector == tapped) return true;
    return false;
}

// reObject_ owns the caller's delegate, and the three level pointers are raw casts of it, valid
// only while reObject_ holds it. A level the delegate lacks stays null, and a null delegate leaves
// all four empty.
std::shared_ptr<ZUDNetworkProxy> ZUDNetworkProxy::networkProxyWithDelegate(std::shared_ptr<NSURLSessionDelegate> delegate) {
    auto proxy = std::make_shared<ZUDNetworkProxy>();
    // The casts must run before the move into reObject_, because the moved-from delegate is empty
    // afterwards.
    proxy->taskLevel_ = dynamic_cast<NSURLSessionTaskDelegate*>(delegate.get());
    proxy->dataLevel_ = dynamic_cast<NSURLSessionDataDelegate*>(delegate.get());
    proxy->downloadLevel_ = dynamic_cast<NSURLSessionDownloadDelegate*>(delegate.get());
    proxy->reObject_ = std::move(delegate);
    return proxy;
}

// Records each tapped selector the caller's delegate answers, so a tap forwards only callbacks the
// delegate implements; a null delegate records nothing and the taps then only report.
void ZUDNetworkProxy::hookOriginalDelegate(const std::shared_ptr<NSURLSessionDelegate>& delegate, ZUDNetworkProxy& proxy) {
    if (!delegate) return;
    for (const char* selector : tappedSelectors())
        if (delegate->respondsToSelector(selector)) proxy.addSwizzleMethod(selector);
}

void ZUDNetworkProxy::addSwizzleMethod(std::string_view selector) {
    if (selector.empty()) return;
    // The set is locked because taps read it from whatever thread the session delivers on while
    // selectors may still be added.
    std::lock_guard lock(lock_);
    swizzleMethodSet_.emplace(selector);
}

bool ZUDNetworkProxy::containSwizzleMethod(std::string_view selector) const {
    // An empty selector is never stored, so it is answered false without taking the lock.
    if (selector.empty()) return false;
    std::lock_guard lock(lock_);
    return swizzleMethodSet_.find(selector) != swizzleMethodSet_.end();
}

// Claims all eight taps even when the caller's delegate lacks them, so the session always calls
// them and the events are reported. Any other selector is answered by the caller's delegate, or
// false when there is none.
bool ZUDNetworkProxy::respondsToSelector(std::string_view selector) const {
    if (isTappedSelector(selector)) return true;
    return reObject_ && reObject_->respondsToSelector(selector);
}

// --- the eight taps: the event first, then the caller's delegate when it implements them ---

void ZUDNetworkProxy::didBecomeInvalidWithError(const NSURLSessionPtr& session, const NSErrorPtr& error) {
    zud_taps::invalid(session, error);
    // This callback belongs to the plain session delegate, so it tests reObject_ itself. The other
    // taps test the level pointer that declares their method.
    if (reObject_ && containSwizzleMethod(sel::didBecomeInvalidWithError)) reObject_->didBecomeInvalidWithError(session, error);
}

void ZUDNetworkProxy::taskDidSendBodyData(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, int64_t bytesSent,
                                          int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
    // Only the increment is reported; the running totals go to the caller's delegate alone.
    zud_taps::sentBody(session, task, bytesSent);
    if (taskLevel_ && containSwizzleMethod(sel::taskDidSendBodyData))
        taskLevel_->taskDidSendBodyData(session, task, bytesSent, totalBytesSent, totalBytesExpectedToSend);
}

void ZUDNetworkProxy::taskDidCompleteWithError(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                               const NSErrorPtr& error) {
    zud_taps::completed(session, task, error);
    if (taskLevel_ && containSwizzleMethod(sel::taskDidCompleteWithError)) taskLevel_->taskDidCompleteWithError(session, task, error);
}

void ZUDNetworkProxy::taskDidFinishCollectingMetrics(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                     const NSURLSessionTaskMetricsPtr& metrics) {
    zud_taps::metrics(session, task, metrics);
    if (taskLevel_ && containSwizzleMethod(sel::taskDidFinishCollectingMetrics))
        taskLevel_->taskDidFinishCollectingMetrics(session, task, metrics);
}

void ZUDNetworkProxy::dataTaskDidReceiveData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                             const std::vector<uint8_t>& data) {
    zud_taps::receivedData(session, task, data);
    // Data events are reported on every call, so a body arriving in many chunks produces one event
    // per chunk.
    if (dataLevel_ && containSwizzleMethod(sel::dataTaskDidReceiveData)) dataLevel_->dataTaskDidReceiveData(session, task, data);
}

void ZUDNetworkProxy::dataTaskDidReceiveOwnedData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                  std::vector<uint8_t>&& data) {
    // The tap reads the buffer by reference before it is moved to the delegate; swapping these
    // lines would report a moved-from buffer.
    zud_taps::receivedData(session, task, data);
    // The owned variant is gated by the same recorded selector as the copying one, so
    // hookOriginalDelegate needs no separate entry for it.
    if (dataLevel_ && containSwizzleMethod(sel::dataTaskDidReceiveData))
        dataLevel_->dataTaskDidReceiveOwnedData(session, task, std::move(data));
}

void ZUDNetworkProxy::downloadTaskDidFinishDownloadingToURL(const NSURLSessionPtr& session,
                                                            const NSURLSessionDownloadTaskPtr& task, const NSURLPtr& location) {
    zud_taps::finishedDownload(session, task, location);
    if (downloadLevel_ && containSwizzleMethod(sel::downloadTaskDidFinishDownloadingToURL))
        downloadLevel_->downloadTaskDidFinishDownloadingToURL(session, task, location);
}

void ZUDNetworkProxy::downloadTaskDidWriteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                               int64_t bytesWritten, int64_t totalBytesWritten,
                                               int64_t totalBytesExpectedToWrite) {
    // Only bytesWritten is reported; the manager adds it to the record's response body.
    zud_taps::wroteData(session, task, bytesWritten);
    if (downloadLevel_ && containSwizzleMethod(sel::downloadTaskDidWriteData))
        downloadLevel_->downloadTaskDidWriteData(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

void ZUDNetworkProxy::downloadTaskDidResumeAtOffset(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                                    int64_t fileOffset, int64_t expectedTotalBytes) {
    // Offset and expected total both travel in the event, but the task manager ignores resume
    // events.
    zud_taps::resumed(session, task, fileOffset, expectedTotalBytes);
    if (downloadLevel_ && containSwizzleMethod(sel::downloadTaskDidResumeAtOffset))
        downloadLevel_->downloadTaskDidResumeAtOffset(session, task, fileOffset, expectedTotalBytes);
}

// --- everything else goes straight to the caller's delegate ---
// The session asks respondsToSelector first, which the caller's delegate answers; a level the
// delegate does not have falls back to the session's own behaviour.

void ZUDNetworkProxy::didReceiveChallenge(const NSURLSessionPtr& session, const NSURLAuthenticationChallengePtr& challenge,
                                          ChallengeCompletion completion) {
    // Without a caller's delegate, the completion is handed to the base class's handling rather
    // than dropped.
    if (reObject_) return reObject_->didReceiveChallenge(session, challenge, std::move(completion));
    NSURLSessionDownloadDelegate::didReceiveChallenge(session, challenge, std::move(completion));
}

void ZUDNetworkProxy::URLSessionDidFinishEventsForBackgroundURLSession(const NSURLSessionPtr& session) {
    // Unlike the challenge callbacks, this one and dataTaskDidBecomeDownloadTask have no base
    // fallback and do nothing without the caller's delegate.
    if (reObject_) reObject_->URLSessionDidFinishEventsForBackgroundURLSession(session);
}

void ZUDNetworkProxy::taskWillPerformHTTPRedirection(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                     const NSHTTPURLResponsePtr& response, const NSURLRequestPtr& newRequest,
                                                     std::function<void(NSURLRequestPtr)> completion) {
    // Non-tapped callbacks are forwarded without consulting the forwarding set; only the presence
    // of the level decides.
    if (taskLevel_) return taskLevel_->taskWillPerformHTTPRedirection(session, task, response, newRequest, std::move(completion));
    NSURLSessionDownloadDelegate::taskWillPerformHTTPRedirection(session, task, response, newRequest, std::move(completion));
}

void ZUDNetworkProxy::taskDidReceiveChallenge(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                              const NSURLAuthenticationChallengePtr& challenge, ChallengeCompletion completion) {
    if (taskLevel_) return taskLevel_->taskDidReceiveChallenge(session, task, challenge, std::move(completion));
    NSURLSessionDownloadDelegate::taskDidReceiveChallenge(session, task, challenge, std::move(completion));
}

void ZUDNetworkProxy::taskNeedNewBodyStream(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                            std::function<void(std::shared_ptr<NSInputStream>)> completion) {
    if (taskLevel_) return taskLevel_->taskNeedNewBodyStream(session, task, std::move(completion));
    NSURLSessionDownloadDelegate::taskNeedNewBodyStream(session, task, std::move(completion));
}

void ZUDNetworkProxy::dataTaskDidReceiveResponse(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                 const NSURLResponsePtr& response,
                                                 std::function<void(NSURLSessionResponseDisposition)> completion) {
    if (dataLevel_) return dataLevel_->dataTaskDidReceiveResponse(session, task, response, std::move(completion));
    NSURLSessionDownloadDelegate::dataTaskDidReceiveResponse(session, task, response, std::move(completion));
}

void ZUDNetworkProxy::dataTaskDidBecomeDownloadTask(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                    const NSURLSessionDownloadTaskPtr& downloadTask) {
    if (dataLevel_) dataLevel_->dataTaskDidBecomeDownloadTask(session, task, downloadTask);
}

void ZUDNetworkProxy::dataTaskWillCacheResponse(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                const NSCachedURLResponsePtr& proposed,
                                                std::function<void(NSCachedURLResponsePtr)> completion) {
    if (dataLevel_) return dataLevel_->dataTaskWillCacheResponse(session, task, proposed, std::move(completion));
    NSURLSessionDownloadDelegate::dataTaskWillCacheResponse(session, task, proposed, std::move(completion));
}
