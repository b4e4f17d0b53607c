/*
 * Turns each of the eight tapped callbacks into a network event for the dispatch manager. The
 * arguments are packed into a positional array whose layout the task manager reads back: session
 * first, task second, then the event's own values.
 */
#include "ZUDNetworkTaps.h"

#include <monitoring_services/ZUDNetworkDispachManager.h>

namespace zud_taps {
namespace {
// An absent object travels as the null value.
template <class T>
Value objectOrNull(const std::shared_ptr<T>& object) {
    // Keeping a slot for a missing object holds the positions fixed, so index 2 still means the
    // third argument when the task is absent.
    return object ? Value(object) : Value();
}
}  // namespace

void invalid(const NSURLSessionPtr& session, const NSErrorPtr& error) {
    // The only event without a task, it carries two elements, and the manager's handler for it
    // reads none of them.
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventInvalidSession, {objectOrNull(session), objectOrNull(error)});
}
void sentBody(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, int64_t bytesSent) {
    // Only the increment is sent; the manager sums these into the record's request body.
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventSentBodyData, {objectOrNull(session), objectOrNull(task), Value(bytesSent)});
}
void metrics(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, const NSURLSessionTaskMetricsPtr& metrics) {
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventMetrics, {objectOrNull(session), objectOrNull(task), objectOrNull(metrics)});
}
void completed(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, const NSErrorPtr& error) {
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventCompleted, {objectOrNull(session), objectOrNull(task), objectOrNull(error)});
}
void receivedData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task, const std::vector<uint8_t>& data) {
    // Only the length is ever read: skip the copy when the switches would drop the event.
    if (!ZUDNetworkDispachManager::isEnableSendEvent() || !ZUDNetworkDispachManager::isNetworkConfig()) return;
    // The bytes are copied into the Value here, which is why the check above returns before this
    // line for events that would be dropped.
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventReceivedData, {objectOrNull(session), objectOrNull(task), Value(data)});
}
void finishedDownload(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task, const NSURLPtr& location) {
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventFinishedDownload,
                                        {objectOrNull(session), objectOrNull(task), objectOrNull(location)});
}
void wroteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task, int64_t bytesWritten) {
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventWroteData, {objectOrNull(session), objectOrNull(task), Value(bytesWritten)});
}
void resumed(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task, int64_t offset, int64_t expected) {
    // The only four-element event; the manager's switch ignores this type.
    ZUDNetworkDispachManager::sendEvent(ZUDNetworkEventResumedDownload,
                                        {objectOrNull(session), objectOrNull(task), Value(offset), Value(expected)});
}

}  // namespace zud_taps
