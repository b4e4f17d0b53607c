#pragma once
// The performance side's signed client: the configuration request (GET "/apm_cc") and log
// uploads (multipart POST "/apm_logs"), each with a "Zud-header" of the kit's common fields
// signed with the app secret. It judges every answer: answers that fail ten times in a row
// suspend uploads for a while (the configuration request is always sent), a newer
// configuration version asks for a fetch, the server clock and client address are noted.
//
// Thread-safety: every member may be called from any thread; the counters and the flag are
// atomics. Success and failure run on the completion queue (the main queue), at most once
// each request, never both.
//
// Lifetime: one shared instance, made on first use, for the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sdk_http/ZPKNKHTTPSessionManager.h>

class ZPKAPIClient : public ZPKNKHTTPSessionManager {
    NS_CLASS(ZPKAPIClient, ZPKNKHTTPSessionManager)

public:
    using Ptr = std::shared_ptr<ZPKAPIClient>;
    using Bytes = std::vector<uint8_t>;
    // The answer, a dictionary whose "code" is 0.
    using SuccessBlock = std::function<void(const Value& answer)>;
    using FailureBlock = std::function<void(const NSErrorPtr& error)>;

    static constexpr const char* kSDKVersion = "1.5.6.zavez";
    // Failed answers in a row that suspend uploads.
    static constexpr int64_t kFailuresBeforeSuspension = 10;
    // An answer of the service is a small JSON document; a transfer past this is cancelled.
    static constexpr int64_t kMaxAnswerBytes = 1 << 20;
    // The error code of an answer without body.
    static constexpr int64_t kMissingBodyErrorCode = -19999;
    // The error code of an answer that is not a JSON object or whose "code" is no integer.
    static constexpr int64_t kMalformedAnswerErrorCode = -19998;

    static Ptr sharedInstance();
    // Replaces the shared instance by a fresh one (tests).
    static void resetSharedForTesting();

    // Use sharedInstance: the session is made once the client is owned.
    ZPKAPIClient();

    // "https://<zudBaseDomain>" or "http://..." by the configuration's scheme switch.
    static std::string zudBaseUrl();
    // A new mutable dictionary of "os", "app", "ver", "sver", "ud", "tm", "cver", "zv_sdk_ver".
    static Value genZudCommonHeader();
    // "key=value" of each entry, keys in code-unit order; numbers in decimal.
    static std::vector<std::string> headerToComponents(const Value& header);
    static std::string headerToString(const Value& header);
    // MD5 hex of the components joined without separator, followed by the app secret.
    static std::string genSignByHeader(const Value& header);
    // The URL-escaped "components&sign=<sign>".
    static std::string genRequestZUDHeader(const Value& header);

    // The configuration request, resumed; its task (nullptr when the request could not be
    // made, failure then follows on the completion queue).
    NSURLSessionDataTaskPtr GETConfigAPIDataSuccess(SuccessBlock success, FailureBlock failure);
    // An upload of `data` as the form part "file"; nullptr, and neither block ever called,
    // while uploads are suspended or when the request cannot be built. `fileType` is unused.
    NSURLSessionTaskPtr uploadFileWithData(const Bytes& data, int64_t encryptionType, const std::string& type,
                                           const std::string& fileType, SuccessBlock success, FailureBlock failure);
    // The judgement of every answer (see the class comment).
    void callbackHandleWithType(const std::string& type, const NSURLResponsePtr& response, const Value& responseObject,
                                const NSErrorPtr& error, const SuccessBlock& success, const FailureBlock& failure);
    // Suspends uploads for the timing table's suspension unless already suspended.
    void suspendedNetworkQueueIn10Min();

    bool requestSuspended() const { return requestSuspended_.load(); }
    void setRequestSuspended(bool suspended) { requestSuspended_.store(suspended); }
    int64_t requestFailedCount() const { return requestFailedCount_.load(); }
    void setRequestFailedCount(int64_t count) { requestFailedCount_.store(count); }
    // Stored only; requests use the computed zudBaseUrl().
    std::optional<std::string> storedZudBaseUrl() const;
    void setZudBaseUrl(std::optional<std::string> url);

private:
    NSMutableURLRequestPtr makeRequest(const std::string& url) const;

    std::atomic<bool> requestSuspended_{false};
    std::atomic<int64_t> requestFailedCount_{0};
    mutable std::mutex storedUrlMutex_;
    std::optional<std::string> storedZudBaseUrl_;
};
