#pragma once
// Stands between a URL session and the delegate its caller gave it. The eight tapped
// callbacks (invalidation, body sent, metrics, completion, data received, download finished,
// written and resumed) first send their network event, then reach the caller's delegate only
// when it implements them, so the caller sees each callback it implements exactly once.
// Every other delegate method goes straight to the caller's delegate, completion handlers
// included, and its answer goes back to the session. respondsToSelector answers yes for the
// eight and, for anything else, what the caller's delegate answers.
//
// Thread-safety: callbacks run on the session's delegate queue; the forwarding set is read
// and written under the proxy's lock. Lifetime: the proxy holds the caller's delegate
// strongly; the session holds the proxy until it is invalidated.

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <platform_net/NSURLSessionDelegate.h>

class ZUDNetworkProxy : public NSURLSessionDownloadDelegate {
    NS_CLASS(ZUDNetworkProxy, NSURLSessionDownloadDelegate)

public:
    // The eight tapped callback selectors, in the order they are prepared.
    static const std::array<const char*, 8>& tappedSelectors();
    static bool isTappedSelector(std::string_view selector);

    // A proxy for the delegate with an empty forwarding set.
    static std::shared_ptr<ZUDNetworkProxy> networkProxyWithDelegate(std::shared_ptr<NSURLSessionDelegate> delegate);
    // Records, for each tapped callback the delegate implements, that it is forwarded.
    static void hookOriginalDelegate(const std::shared_ptr<NSURLSessionDelegate>& delegate, ZUDNetworkProxy& proxy);

    const std::shared_ptr<NSURLSessionDelegate>& reObject() const { return reObject_; }
    // Ignored unless non-empty.
    void addSwizzleMethod(std::string_view selector);
    bool containSwizzleMethod(std::string_view selector) const;

    bool respondsToSelector(std::string_view selector) const override;

    // Session level.
    void didBecomeInvalidWithError(const NSURLSessionPtr& session, const NSErrorPtr& error) override;
    void didReceiveChallenge(const NSURLSessionPtr& session, const NSURLAuthenticationChallengePtr& challenge,
                             ChallengeCompletion completion) override;
    void URLSessionDidFinishEventsForBackgroundURLSession(const NSURLSessionPtr& session) override;
    // Task level.
    void taskWillPerformHTTPRedirection(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                        const NSHTTPURLResponsePtr& response, const NSURLRequestPtr& newRequest,
                                        std::function<void(NSURLRequestPtr)> completion) override;
    void taskDidReceiveChallenge(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                 const NSURLAuthenticationChallengePtr& challenge, ChallengeCompletion completion) override;
    void taskNeedNewBodyStream(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                               std::function<void(std::shared_ptr<NSInputStream>)> completion) override;
    void taskDidSendBodyData(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, int64_t bytesSent,
                             int64_t totalBytesSent, int64_t totalBytesExpectedToSend) override;
    void taskDidCompleteWithError(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                  const NSErrorPtr& error) override;
    void taskDidFinishCollectingMetrics(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                        const NSURLSessionTaskMetricsPtr& metrics) override;
    // Data level.
    void dataTaskDidReceiveResponse(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                    const NSURLResponsePtr& response,
                                    std::function<void(NSURLSessionResponseDisposition)> completion) override;
    void dataTaskDidBecomeDownloadTask(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                       const NSURLSessionDownloadTaskPtr& downloadTask) override;
    void dataTaskDidReceiveData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                const std::vector<uint8_t>& data) override;
    void dataTaskDidReceiveOwnedData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                     std::vector<uint8_t>&& data) override;
    void dataTaskWillCacheResponse(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                   const NSCachedURLResponsePtr& proposed,
                                   std::function<void(NSCachedURLResponsePtr)> completion) override;
    // Download level.
    void downloadTaskDidFinishDownloadingToURL(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                               const NSURLPtr& location) override;
    void downloadTaskDidWriteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                  int64_t bytesWritten, int64_t totalBytesWritten,
                                  int64_t totalBytesExpectedToWrite) override;
    void downloadTaskDidResumeAtOffset(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                       int64_t fileOffset, int64_t expectedTotalBytes) override;

private:
    std::shared_ptr<NSURLSessionDelegate> reObject_;
    // The caller's delegate seen through each level's interface (nullptr where it has none).
    NSURLSessionTaskDelegate* taskLevel_ = nullptr;
    NSURLSessionDataDelegate* dataLevel_ = nullptr;
    NSURLSessionDownloadDelegate* downloadLevel_ = nullptr;
    mutable std::mutex lock_;
    std::set<std::string, std::less<>> swizzleMethodSet_;
};
