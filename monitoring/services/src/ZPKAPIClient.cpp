/*
 * The kit's HTTP client for its own host. It fetches the configuration with a GET to "/apm_cc" and
 * uploads log files as a multipart POST to "/apm_logs", and each request carries a "Zud-header"
 * built from the common fields, which are sorted, joined and signed with an MD5 over the fields
 * and the app secret. Every answer goes through callbackHandleWithType, which updates the server
 * time difference and client IP, counts failed answers, writes a request-rate statistic and calls
 * the success or failure block. One process-wide instance sits in a mutex-guarded slot, and a run
 * of failed answers suspends uploads for ZUDTimings::uploadSuspension seconds.
 */
#include <monitoring_services/ZPKAPIClient.h>

#include <algorithm>
#include <charconv>

#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDAppBundleInfo.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDEncodeUtil.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDTimeHelper.h>
#include <monitoring_services/ZUDTimings.h>
#include <networking/NKMultipartFormData.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLError.h>
#include <platform_runtime/NSDate.h>

#include "ZUDDelay.h"

namespace {

// Guards the shared slot for both sharedInstance and resetSharedForTesting.
std::mutex& sharedClientMutex() {
    static std::mutex mutex;
    return mutex;
}

// The slot is allocated once and never freed, so it stays usable while static objects are
// destroyed at exit.
ZPKAPIClient::Ptr& sharedClientSlot() {
    static ZPKAPIClient::Ptr* slot = new ZPKAPIClient::Ptr();
    return *slot;
}

// The text a header or record value is written as: strings as they are, numbers in decimal.
std::string headerText(const Value& value) {
    if (value.isString()) return value.asStdString();
    if (value.isNumber()) return value.stringValue();
    return value.description();
}

// The integer an answer's "code" holds: 0 when absent; nullopt when it is no integer.
std::optional<int64_t> answerCode(const Value& code) {
    // Examples: absent gives 0, which counts as success; 3.0 gives 3; 3.5 gives nullopt; "12"
    // gives 12.
    if (code.isNull()) return 0;
    if (code.isBool() || code.type() == Value::Type::Int || code.type() == Value::Type::UInt)
        return code.integerValue();
    if (code.type() == Value::Type::Double) {
        const double d = code.doubleValue();
        if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
        return std::nullopt;
    }
    if (code.isString()) {
        const std::string_view text = code.asString();
        int64_t value = 0;
        // from_chars must consume the whole text, so "12a", " 12" and "+12" all give nullopt, and
        // so does "".
        auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (status == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    }
    return std::nullopt;
}

// Empty when there is no response or it has no URL.
std::string responseURLText(const NSURLResponsePtr& response) {
    return response && response->URL() ? response->URL()->absoluteString() : std::string();
}

int64_t statusCodeOf(const NSURLResponsePtr& response) {
    // A missing or non-HTTP response reports status 0.
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    return http ? http->statusCode() : 0;
}

// One record with count 1 and the current configuration version. The pxCode tells the outcomes
// apart: -1 for a transport error, -10 for a missing body and 0 for success.
void recordRequestRate(const std::string& type, int64_t repCode, int64_t pxCode, const std::string& path) {
    ZPKWALogManager::sharedInstance()->recordLogUploadRequestRate(
        type, 1, ZUDConfigManager::sharedInstance()->configVersion(), repCode, pxCode, path);
}

NSErrorPtr malformedAnswer(const std::string& why) {
    return NSError::errorWithDomain("ZPKAPIClient", ZPKAPIClient::kMalformedAnswerErrorCode,
                                    {{Value(NSLocalizedDescriptionKey), Value(why)}});
}

}  // namespace

ZPKAPIClient::ZPKAPIClient() : ZPKNKHTTPSessionManager(nullptr, nullptr) {}

ZPKAPIClient::Ptr ZPKAPIClient::sharedInstance() {
    std::lock_guard lock(sharedClientMutex());
    Ptr& slot = sharedClientSlot();
    // Built on first use. The raw-data serializer makes answers arrive as Data, which
    // callbackHandleWithType requires, and at most two operations run at once.
    if (!slot) {
        slot = makeStarted<ZPKAPIClient>();
        slot->setResponseSerializer(ZPKNKHTTPResponseSerializer::serializer());
        slot->operationQueue()->setMaxConcurrentOperationCount(2);
        // The answers are small documents: a body past the bound is not read to its end.
        slot->setDataTaskDidReceiveDataBlock(
            [](const NSURLSessionPtr&, const NSURLSessionDataTaskPtr& task, const Data&) {
                if (task->countOfBytesReceived() > kMaxAnswerBytes) task->cancel();
            });
    }
    return slot;
}

void ZPKAPIClient::resetSharedForTesting() {
    // The client is swapped out under the lock and invalidated outside it. Any code that calls
    // sharedInstance meanwhile gets a fresh client instead of waiting on the mutex.
    Ptr old;
    {
        std::lock_guard lock(sharedClientMutex());
        old = std::exchange(sharedClientSlot(), nullptr);
    }
    if (old) old->invalidateSessionCancelingTasks(true);
}

std::string ZPKAPIClient::zudBaseUrl() {
    auto manager = ZUDConfigManager::sharedInstance();
    return NSStringWithFormat(manager->zudBaseDomainUseHttps() ? "https://%@" : "http://%@",
                              Value(manager->zudBaseDomain()));
}

Value ZPKAPIClient::genZudCommonHeader() {
    auto manager = ZUDConfigManager::sharedInstance();
    Value header = Value::mutableDictionary();
    header.setObject(Value("iOS"), Value("os"));
    header.setObject(Value(manager->appId().value_or("")), Value("app"));
    header.setObject(Value(ZUDAppBundleInfo::shortVersion()), Value("ver"));
    header.setObject(Value(kSDKVersion), Value("sver"));
    header.setObject(Value(manager->udid()), Value("ud"));
    // Server-corrected seconds, rounded to a whole number by "%.0f".
    header.setObject(Value(NSStringWithFormat("%.0f", ZUDTimeHelper::currentTimeStamp())), Value("tm"));
    const Value version = manager->configVersion();
    // "cver" is "" until a configuration version exists.
    header.setObject(version.isNull() ? Value("") : version, Value("cver"));
    header.setObject(Value("1.5.6"), Value("zv_sdk_ver"));
    return header;
}

std::vector<std::string> ZPKAPIClient::headerToComponents(const Value& header) {
    // Example: {"tm":"1700","app":"x"} becomes ["app=x","tm=1700"]. The same order feeds both the
    // joined text and the signature.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [key, value] : header.asDictionary()) pairs.emplace_back(headerText(key), headerText(value));
    // Plain byte order of the keys (their UTF-8 bytes order as their UTF-16 units do for the
    // ASCII keys of a header).
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> components;
    components.reserve(pairs.size());
    for (const auto& [key, value] : pairs) components.push_back(key + "=" + value);
    return components;
}

std::string ZPKAPIClient::headerToString(const Value& header) {
    std::string joined;
    // The example above becomes "app=x&tm=1700".
    for (const std::string& component : headerToComponents(header)) {
        if (!joined.empty()) joined += '&';
        joined += component;
    }
    return joined;
}

std::string ZPKAPIClient::genSignByHeader(const Value& header) {
    std::string text;
    // Components are concatenated with no separator ("app=xtm=1700"), then the app secret is
    // appended, or "" when there is none, and the MD5 is taken.
    for (const std::string& component : headerToComponents(header)) text += component;
    text += ZUDConfigManager::sharedInstance()->appSecret().value_or("");
    return ZUDEncodeUtil::generateMD5ByString(text);
}

std::string ZPKAPIClient::genRequestZUDHeader(const Value& header) {
    // The whole "fields&sign=<md5>" text is URL-encoded as one value for the "Zud-header" request
    // header.
    return ZUDEncodeUtil::urlEncodeString(headerToString(header) + "&sign=" + genSignByHeader(header));
}

NSURLSessionDataTaskPtr ZPKAPIClient::GETConfigAPIDataSuccess(SuccessBlock success, FailureBlock failure) {
    const std::string url = zudBaseUrl() + "/apm_cc";
    NSURLPtr parsed = NSURL::URLWithString(url);
    // No task is made, but the failure still arrives asynchronously through
    // callbackHandleWithType, on the completion queue or else the main queue. It is recorded with
    // NSURLErrorBadURL and px -1. The client is held strongly until then.
    if (!parsed) {
        NSErrorPtr error = NSError::errorWithDomain(NSURLErrorDomain, NSURLErrorBadURL,
                                                    {{Value(NSURLErrorFailingURLStringErrorKey), Value(url)}});
        auto self = std::static_pointer_cast<ZPKAPIClient>(shared_from_this());
        dispatch_async(completionQueue() ? completionQueue() : dispatch_get_main_queue(),
                       [self, error, success = std::move(success), failure = std::move(failure)] {
                           self->callbackHandleWithType("", nullptr, Value(), error, success, failure);
                       });
        return nullptr;
    }
    NSMutableURLRequestPtr request = NSMutableURLRequest::requestWithURL(parsed);
    request->setHTTPMethod("GET");
    request->setTimeoutInterval(ZUDTimings::current().requestTimeout);
    request->setValue(genRequestZUDHeader(genZudCommonHeader()), "Zud-header");

    // With a weak capture, a client released meanwhile (for example by resetSharedForTesting)
    // calls neither block.
    std::weak_ptr<ZPKAPIClient> weak = std::static_pointer_cast<ZPKAPIClient>(shared_from_this());
    NSURLSessionDataTaskPtr task = dataTaskWithRequest(
        request, nullptr, nullptr,
        [weak, success = std::move(success), failure = std::move(failure)](NSURLResponsePtr response, Value object,
                                                                           NSErrorPtr error) {
            if (auto self = weak.lock()) self->callbackHandleWithType("", response, object, error, success, failure);
        });
    if (!task) return nullptr;
    task->setPriority(1.0f);
    task->resume();
    return task;
}

NSURLSessionTaskPtr ZPKAPIClient::uploadFileWithData(const Bytes& data, int64_t encryptionType, const std::string& type,
                                                     const std::string& /*fileType*/, SuccessBlock success,
                                                     FailureBlock failure) {
    // While suspended, no request is made and neither block is ever called; the caller sees only
    // nullptr.
    if (requestSuspended()) return nullptr;
    Value header = genZudCommonHeader();
    // "seq" is device time in milliseconds, while "tm" is server-corrected seconds.
    header.setObject(Value(NSStringWithFormat("%.f", NSDate::date().timeIntervalSince1970() * 1000.0)), Value("seq"));
    header.setObject(Value(type), Value("type"));
    header.setObject(Value(encryptionType), Value("de"));

    const std::string url = zudBaseUrl() + "/apm_logs";
    ZUDLog::log("uploadFileWithDataUrl:%@", Value(url));
    NSErrorPtr error;
    const Value::Data body(data.begin(), data.end());
    NSMutableURLRequestPtr request = requestSerializer()->multipartFormRequestWithMethod(
        "POST", url, Value(), [&body](NKMultipartFormData& form) { form.appendPartWithFormData(body, "file"); },
        &error);
    // A request that cannot be built is logged and returns nullptr without calling either block.
    if (!request) {
        ZUDLog::log("appendPartWithFormData file error %@", Value(error ? error->description() : std::string()));
        return nullptr;
    }
    request->setTimeoutInterval(ZUDTimings::current().requestTimeout);
    request->setValue(genRequestZUDHeader(header), "Zud-header");

    std::weak_ptr<ZPKAPIClient> weak = std::static_pointer_cast<ZPKAPIClient>(shared_from_this());
    NSURLSessionUploadTaskPtr task = uploadTaskWithStreamedRequest(
        request, nullptr,
        [weak, type, success = std::move(success), failure = std::move(failure)](NSURLResponsePtr response,
                                                                                 Value object, NSErrorPtr error) {
            if (auto self = weak.lock()) self->callbackHandleWithType(type, response, object, error, success, failure);
        });
    if (!task) return nullptr;
    task->resume();
    return task;
}

void ZPKAPIClient::callbackHandleWithType(const std::string& type, const NSURLResponsePtr& response,
                                          const Value& responseObject, const NSErrorPtr& error,
                                          const SuccessBlock& success, const FailureBlock& failure) {
    auto fail = [&failure](const NSErrorPtr& e) {
        if (failure) failure(e);
    };
    // The count is judged before this answer is.
    if (requestFailedCount() >= kFailuresBeforeSuspension) suspendedNetworkQueueIn10Min();

    // Transport errors are recorded with the error's code and px -1, but they do not add to the
    // failure count.
    if (error) {
        const auto& info = error->userInfo();
        const auto failingURL = info.find(Value(NSURLErrorFailingURLStringErrorKey));
        recordRequestRate(type, error->code(), -1,
                          failingURL != info.end() && failingURL->second.isString() ? failingURL->second.asStdString()
                                                                                    : std::string());
        fail(error);
        return;
    }
    // A response without a body counts as a failure and is recorded with px -10.
    if (!responseObject.isData()) {
        requestFailedCount_.fetch_add(1);
        recordRequestRate(type, statusCodeOf(response), -10, responseURLText(response));
        fail(NSError::errorWithDomain(
            NSStringWithFormat("%@ responseObject is null : %@", Value(responseURLText(response)), responseObject),
            kMissingBodyErrorCode));
        return;
    }
    const Value::Data& body = responseObject.asData();
    // At most kMaxAnswerBytes of the body are logged.
    ZUDLog::log("responseStr:%@", Value(std::string_view(reinterpret_cast<const char*>(body.data()),
                                                         std::min<std::size_t>(body.size(), kMaxAnswerBytes))));
    NSErrorPtr parseError;
    // An oversized body is not parsed. The answer stays null with no parse error and falls through
    // to the "not a JSON object" failure. Like parse errors, it is neither counted nor recorded.
    const Value answer = body.size() > static_cast<std::size_t>(kMaxAnswerBytes)
                             ? Value()
                             : NSJSONSerialization::JSONObjectWithData(body, 0, &parseError);
    if (parseError) {
        fail(parseError);
        return;
    }
    if (!answer.isDictionary()) {
        fail(malformedAnswer("The answer is not a JSON object."));
        return;
    }

    auto manager = ZUDConfigManager::sharedInstance();
    const Value& stm = answer.objectForKey(Value("stm"));
    // diff = device now - server "stm". For example, device 1000 and stm 990 give 10, and
    // ZUDTimeHelper then reports device time minus 10. This runs even when "code" is nonzero.
    if (stm.isNumber()) manager->setServerTimeDiff(NSDate::date().timeIntervalSince1970() - stm.doubleValue());
    const Value& cip = answer.objectForKey(Value("cip"));
    if (cip.isString()) manager->setClientIP(cip.asStdString());

    // A non-integer or nonzero code counts as a failure. The error's domain is "msg" or else "code
    // <n>", and its user info is the whole answer.
    const std::optional<int64_t> code = answerCode(answer.objectForKey(Value("code")));
    if (!code || *code != 0) {
        requestFailedCount_.fetch_add(1);
        if (!code) {
            fail(malformedAnswer("The answer's \"code\" is not an integer."));
            return;
        }
        const Value& msg = answer.objectForKey(Value("msg"));
        const std::string text = msg.isString() ? msg.asStdString() : NSStringWithFormat("code %lld", *code);
        ZUDLog::logToUser("%@", Value(text));
        fail(NSError::errorWithDomain(text, *code, answer.asDictionary()));
        return;
    }

    const Value& cver = answer.objectForKey(Value("cver"));
    const double current = manager->configVersion().doubleValue();
    // A newer server version triggers a refetch. For example, local 3 and answer 4 refetch, while
    // local 0 (no configuration yet) never does.
    if (cver.isNumber() && current != 0 && cver.doubleValue() > current) manager->getConfigInfo();
    // Only a successful answer resets the count. Then success is called and the rate is recorded
    // with px 0.
    setRequestFailedCount(0);
    if (success) success(answer);
    recordRequestRate(type, statusCodeOf(response), 0, responseURLText(response));
}

void ZPKAPIClient::suspendedNetworkQueueIn10Min() {
    bool expected = false;
    // The exchange lets only the first caller start a timer; calls made while suspended do
    // nothing.
    if (!requestSuspended_.compare_exchange_strong(expected, true)) return;
    std::weak_ptr<ZPKAPIClient> weak = std::static_pointer_cast<ZPKAPIClient>(shared_from_this());
    // After the delay (600 s by default), the main queue lifts the suspension. The failure count
    // is not reset, so the next answer suspends again unless a success has set it to 0.
    dispatch_after(zud_delay::after(ZUDTimings::current().uploadSuspension), dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) self->setRequestSuspended(false);
    });
}

// Kept under its own mutex. zudBaseUrl() does not read this value and always builds the URL from
// the configuration.
std::optional<std::string> ZPKAPIClient::storedZudBaseUrl() const {
    std::lock_guard lock(storedUrlMutex_);
    return storedZudBaseUrl_;
}

void ZPKAPIClient::setZudBaseUrl(std::optional<std::string> url) {
    std::lock_guard lock(storedUrlMutex_);
    storedZudBaseUrl_ = std::move(url);
}
