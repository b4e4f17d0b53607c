#pragma once
// The network events of the eight tapped delegate callbacks, shared by the proxy and the
// default delegate. Any thread (the session's delegate queue).

#include <cstdint>
#include <vector>

#include <platform_net/NSURLSessionDelegate.h>

namespace zud_taps {

void invalid(const NSURLSessionPtr& session, const NSErrorPtr& error);
void sentBody(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, int64_t bytesSent);
void metrics(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, const NSURLSessionTaskMetricsPtr& metrics);
void completed(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, const NSErrorPtr& error);
void receivedData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task, const std::vector<uint8_t>& data);
void finishedDownload(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task, const NSURLPtr& location);
void wroteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task, int64_t bytesWritten);
void resumed(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task, int64_t offset, int64_t expected);

}  // namespace zud_taps
