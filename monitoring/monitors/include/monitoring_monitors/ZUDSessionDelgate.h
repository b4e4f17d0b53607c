#pragma once
// The delegate the request monitor gives a session made without one: it answers the eight
// tapped callbacks by sending their network events and leaves every other delegate method
// to the session's own behaviour. No state; any thread.

#include <platform_net/NSURLSessionDelegate.h>

class ZUDSessionDelgate : public NSURLSessionDownloadDelegate {
    NS_CLASS(ZUDSessionDelgate, NSURLSessionDownloadDelegate)

public:
    bool respondsToSelector(std::string_view selector) const override;

    void didBecomeInvalidWithError(const NSURLSessionPtr& session, const NSErrorPtr& error) override;
    void taskDidSendBodyData(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, int64_t bytesSent,
                             int64_t totalBytesSent, int64_t totalBytesExpectedToSend) override;
    void taskDidCompleteWithError(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                  const NSErrorPtr& error) override;
    void taskDidFinishCollectingMetrics(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                        const NSURLSessionTaskMetricsPtr& metrics) override;
    void dataTaskDidReceiveData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                const std::vector<uint8_t>& data) override;
    void downloadTaskDidFinishDownloadingToURL(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                               const NSURLPtr& location) override;
    void downloadTaskDidWriteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                  int64_t bytesWritten, int64_t totalBytesWritten,
                                  int64_t totalBytesExpectedToWrite) override;
    void downloadTaskDidResumeAtOffset(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                       int64_t fileOffset, int64_t expectedTotalBytes) override;
};
