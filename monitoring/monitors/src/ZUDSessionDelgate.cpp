/*
 * Routes each URL-session delegate callback to the matching free function in zud_taps, which
 * receives the session, the task and only the figures that callback carries. The running-total
 * arguments of the progress callbacks are dropped. Whether the session asks for a callback at all
 * is answered through respondsToSelector. A selector counts if the network proxy taps it or the
 * download delegate base answers it, so tapped callbacks are delivered even when the base would
 * not claim them.
 */
#include <monitoring_monitors/ZUDSessionDelgate.h>

#include <monitoring_monitors/ZUDNetworkProxy.h>

#include "ZUDNetworkTaps.h"

bool ZUDSessionDelgate::respondsToSelector(std::string_view selector) const {
    // The proxy's tap list is asked first; the base answer covers any selector the proxy does not
    // tap.
    return ZUDNetworkProxy::isTappedSelector(selector) || NSURLSessionDownloadDelegate::respondsToSelector(selector);
}

void ZUDSessionDelgate::didBecomeInvalidWithError(const NSURLSessionPtr& session, const NSErrorPtr& error) {
    zud_taps::invalid(session, error);
}
// Only the bytes sent in this call are passed on; the two unnamed arguments are the running
// totals.
void ZUDSessionDelgate::taskDidSendBodyData(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, int64_t bytesSent,
                                            int64_t, int64_t) {
    zud_taps::sentBody(session, task, bytesSent);
}
void ZUDSessionDelgate::taskDidCompleteWithError(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                 const NSErrorPtr& error) {
    zud_taps::completed(session, task, error);
}
void ZUDSessionDelgate::taskDidFinishCollectingMetrics(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                       const NSURLSessionTaskMetricsPtr& metrics) {
    zud_taps::metrics(session, task, metrics);
}
void ZUDSessionDelgate::dataTaskDidReceiveData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                               const std::vector<uint8_t>& data) {
    zud_taps::receivedData(session, task, data);
}
void ZUDSessionDelgate::downloadTaskDidFinishDownloadingToURL(const NSURLSessionPtr& session,
                                                              const NSURLSessionDownloadTaskPtr& task, const NSURLPtr& location) {
    zud_taps::finishedDownload(session, task, location);
}
// As with sent body data, only this call's bytes written are forwarded, not the totals.
void ZUDSessionDelgate::downloadTaskDidWriteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                                 int64_t bytesWritten, int64_t, int64_t) {
    zud_taps::wroteData(session, task, bytesWritten);
}
void ZUDSessionDelgate::downloadTaskDidResumeAtOffset(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                                      int64_t fileOffset, int64_t expectedTotalBytes) {
    zud_taps::resumed(session, task, fileOffset, expectedTotalBytes);
}
