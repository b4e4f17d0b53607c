/*
 * Uploads queued envelope files to the collection service one at a time, oldest first, and stops
 * at the first file that no endpoint accepts. main walks paths_ and hands each file to
 * postDataWithFile, which picks a primary and a secondary URL and tries them in turn through
 * postDataToServer. That method builds the request with setupRequest from the file name's leading
 * segment. It then blocks in postSynchronously on the helper's shared semaphore until its
 * completion has judged the answer. The completion deletes an accepted file, drops it from paths_
 * and updates request counters and timestamps in ZVConfigureCache.
 */
#include <analytics_common/ZVNetworkWork.h>

#include <mutex>

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVCollectionHosts.h>
#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelope.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVThriftCodec.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <platform_dispatch/DispatchNanoseconds.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLSession.h>

namespace {

// Splits on every occurrence of by and keeps empty pieces: "a&&b" gives {"a","b"}, "a&&" gives
// {"a",""}, and text without by gives one element, so front() on the result is never out of range.
std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(by, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + by.size();
    }
}

// The next search starts past the inserted text, so a replacement that contains what is not
// rescanned: replaceAll("aa", "a", "ba") makes two replacements and gives "baba".
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Wall-clock seconds with millisecond precision, stored below as the time of the last post.
double nowSeconds() { return static_cast<double>(ZVUtils::UTCIntervalMS()) / 1000.0; }

bool nonEmptyString(const std::optional<std::string>& v) { return v && !v->empty(); }

// A 200 "application/thrift" answer counts only when it is a Response the service filled in:
// a truncated or garbage body is no verdict on the file.
bool decodesToResponse(const NSURLRequest::Data& body) {
    ZVTResponse response;
    try {
        ZVThriftCodec::decode(Value::Data(body.begin(), body.end()), response);
    } catch (const std::exception&) {
        return false;
    }
    return response.resp_codeIsSet();
}

}  // namespace

// The part of a file name before its first underscore: "ab_123" gives "ab", while a name with no
// underscore gives nullopt rather than the whole name.
std::optional<std::string> ZVNetworkWork::fieldSegment(const std::string& name) {
    const auto at = name.find('_');
    if (at == std::string::npos) return std::nullopt;
    return name.substr(0, at);
}

bool ZVNetworkWork::isAnalyticsBusiness(const std::string& path) {
    const auto segment = fieldSegment(lastPathComponent(path));
    return segment && segment->find('a') != std::string::npos;
}

// Because "ta" contains 'a', every session-begin file also passes isAnalyticsBusiness; code that
// must tell them apart tests "ta" first.
bool ZVNetworkWork::isAnalyticsSessionBeginBusiness(const std::string& path) {
    const auto segment = fieldSegment(lastPathComponent(path));
    return segment && segment->find("ta") != std::string::npos;
}

// Content-Type is "ut/" plus the keys of the segment's first "&&" group: for "x==1&=y==2&&z" the
// group "x==1&=y==2" splits into "x==1" and "y==2", and the parts before "==" give "ut/xy".
NSMutableURLRequestPtr ZVNetworkWork::setupRequest(const std::string& url, const std::optional<std::string>& segment) {
    std::string contentType = "ut/";
    if (segment) {
        const std::string first = split(*segment, "&&").front();
        for (const std::string& item : split(first, "&=")) contentType += item.substr(0, item.find("=="));
    } else {
        ZVLOG_COMMON(ZVLogFlagWarning, "WARNING, file's name no be format:%@", Value());
    }
    // The same segment becomes readable text, "==" to "/" and both separators to spaces, so
    // "x==1&=y==2&&z" gives "x/1 y/2 z"; platform, encoded app name, device model, OS version and
    // the MD5 of the app key follow. Without a segment it starts with "(null)".
    std::string sdk = segment ? replaceAll(replaceAll(replaceAll(*segment, "==", "/"), "&=", " "), "&&", " ")
                              : std::string("(null)");
    sdk += "/iOS/" + ZVUtils::urlEncode(ZVUtils::appDisplayNameString()) + "/" + ZVUtils::deviceModelString() + "/" +
           ZVUtils::osVersionString() + " " + ZVUtils::md5(Value(ZVUtils::appkey()));
    auto target = NSURL::URLWithString(url);
    // An unparsable URL yields nullptr, which postSynchronously reports as an unsupported-URL
    // failure.
    if (!target) return nullptr;
    auto request = NSMutableURLRequest::requestWithURL(target);
    request->setValue("envelope/json", "Msg-Type");
    request->setValue(contentType, "Content-Type");
    request->setValue(sdk, "X-Zavez-Sdk");
    request->setValue(std::to_string(static_cast<long long>(ZVUtils::UTCIntervalMS())), "X-Zavez-UTC");
    // Each attempt goes to the network, never to a cached answer.
    request->setCachePolicy(NSURLRequestReloadIgnoringLocalAndRemoteCacheData);
    return request;
}

// Returns what the completion returned, or false when the body file cannot be read or the wait is
// abandoned; in those two cases the completion does not run.
bool ZVNetworkWork::postSynchronously(const NSMutableURLRequestPtr& request, const std::string& path,
                                      const dispatch_semaphore_t& semaphore, const Completion& completion) {
    // A URL the session cannot load (a host that is no host) fails like any refused request:
    // the completion sees the session's error, so the attempt is counted and logged.
    if (!request) return completion(std::nullopt, nullptr, NSURLErrorWithCode(NSURLErrorUnsupportedURL, nullptr));
    // The envelope as the kit wrote it: a regular file of its own, never one a link leads to.
    NSDataFile::ReadOptions own;
    own.noFollow = true;
    // A missing or unreadable envelope, or a symbolic link given noFollow, returns false before
    // any request is sent, so no counter moves.
    auto body = NSDataFile::dataWithContentsOfFile(path, own);
    if (!body) return false;
    request->setHTTPMethod("POST");
    request->setHTTPBody(std::move(*body));
    // The session times a request out only while it is silent: a server that sends a byte now
    // and then would hold the job (and the queue behind it) for days. The wait ends at the
    // request's own time-out plus a grace; a completion that comes later finds the waiter gone
    // and neither runs (the job may be gone) nor signals (the semaphore is shared by the next
    // request). Once it started, it is waited for: it only records the answer.
    struct Handoff {
        std::mutex mutex;
        bool started = false, abandoned = false, result = false;
    };
    // Shared by this frame and the callback so either can outlive the other; the mutex orders the
    // waiter's giving up against the callback's start.
    auto handoff = std::make_shared<Handoff>();
    auto task = NSURLSession::sharedSession()->dataTaskWithRequest(
        request, [handoff, semaphore, completion](std::optional<NSURLRequest::Data> data, NSURLResponsePtr response,
                                                  NSErrorPtr error) {
            {
                std::lock_guard lock(handoff->mutex);
                // Abandoned means this call has already returned false and cancelled the task;
                // returning here keeps the callback from signalling a semaphore that the next
                // request waits on.
                if (handoff->abandoned) return;
                handoff->started = true;
            }
            const bool result = completion(data, response, error);
            {
                std::lock_guard lock(handoff->mutex);
                handoff->result = result;
            }
            dispatch_semaphore_signal(semaphore);
        });
    task->resume();
    // A non-positive time-out falls back to the session default; the grace is added on top, so a
    // 60-second request is waited on for 60 seconds plus kAnswerGraceSeconds.
    const double timeout =
        request->timeoutInterval() > 0 ? request->timeoutInterval() : NSURLRequest::DefaultTimeoutInterval;
    const int64_t bound = DispatchNanoseconds(timeout + kAnswerGraceSeconds);
    // dispatch_semaphore_wait returns non-zero only when the time-out passed.
    if (dispatch_semaphore_wait(semaphore, dispatch_time(DISPATCH_TIME_NOW, bound)) != 0) {
        {
            std::lock_guard lock(handoff->mutex);
            // Decided under the lock: a callback that has not yet claimed the handoff never will,
            // and one that has is already running the completion.
            handoff->abandoned = !handoff->started;
        }
        if (handoff->abandoned) {
            task->cancel();
            return false;
        }
        // The running completion signals once it returns, so this unbounded wait ends when the
        // answer is recorded.
        dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    }
    // result was stored under this lock before the signal, so it is the completion's verdict.
    std::lock_guard lock(handoff->mutex);
    return handoff->result;
}

// start is taken before the request is built, so elapsed runs from then until the answer arrives.
bool ZVNetworkWork::postDataToServer(const std::string& url, const std::string& path) {
    const auto segment = fieldSegment(lastPathComponent(path));
    const uint64_t start = ZVUtils::UTCIntervalMS();
    return postSynchronously(
        setupRequest(url, segment), path, ZVHelper::sharedInstance()->zvsema(),
        [this, segment, start, path](const std::optional<NSURLRequest::Data>& data, const NSURLResponsePtr& response,
                                     const NSErrorPtr& error) {
            // Narrowed to 32 bits; an answer within the same millisecond gives 0 and leaves the
            // stored value untouched.
            const auto elapsed = static_cast<int32_t>(ZVUtils::UTCIntervalMS() - start);
            // "ta" is tested first because a session-begin segment also contains 'a'.
            if (segment && segment->find("ta") != std::string::npos)
                ZVConfigureCache::setObject(Value(nowSeconds()), "zvSBLastPostInterval");
            else if (segment && segment->find('a') != std::string::npos)
                ZVConfigureCache::setObject(Value(nowSeconds()), "lastPostInterval");
            bool accepted = false;
            const char* counter = "zvFailedRequests";
            const auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
            // Only a non-empty body served as "application/thrift" over HTTP is the service's
            // answer; anything else, including a 200 page of another type, leaves the file for a
            // later attempt.
            const bool serviceAnswer = data && !data->empty() && http &&
                                       http->valueForHTTPHeaderField("Content-Type") == "application/thrift";
            if (serviceAnswer && http->statusCode() != 200) {
                ZVLOG_COMMON(ZVLogFlagError, "common_envelope_error9", Value(http->statusCode()));
            } else if (serviceAnswer && !decodesToResponse(*data)) {
                ZVLOG_COMMON(ZVLogFlagError, "common_envelope_error8", Value(path));
            } else if (serviceAnswer) {
                const bool verified =
                    ZVBuildPayload::sharedInstance()->verifyResponseData(Value::Data(data->begin(), data->end()));
                ZVLOG_COMMON(verified ? ZVLogFlagDebug : ZVLogFlagError,
                             verified ? "common_envelope_debug7" : "common_envelope_error8", Value(path));
                (void)ZVFileUtility::removeFile(path);
                accepted = true;
                // When paths_ reports the path removed, a cache reload event is sent.
                if (paths_.remove(path)) ZVWorkDispatch::sendEvent(Value(), E_ZV_C_LOAD_CACHE, nullptr);
                if (verified) counter = "zvSuccessfulRequests";
            } else if (error) {
                ZVLOG_COMMON(ZVLogFlagError, "common_envelope_error10", Value(error->localizedDescription()));
            }
            // Exactly one of the two counters grows per answer.
            ZVConfigureCache::incCounterForKey(counter);
            if (elapsed >= 1) ZVConfigureCache::setObject(Value(int64_t(elapsed)), "zvLastRequestSpentMS");
            return accepted;
        });
}

// hostOr takes an imprinted host unless it is missing or empty, then the built-in one.
bool ZVNetworkWork::postDataWithFile(const std::string& path) {
    auto hostOr = [](const char* key, const std::string& builtIn) {
        const auto v = ZVEnvelopeBuild::imprintProperty(key);
        return nonEmptyString(v) ? *v : builtIn;
    };
    std::vector<std::string> urls;
    // Names carrying "z==" go to the oversea "/zcfg" endpoints, others to "/unify_logs"; only the
    // latter honour the experiment switch.
    if (lastPathComponent(path).find("z==") != std::string::npos) {
        urls = {"https://" + hostOr("oversea_domain_p", ZVCollectionHosts::primary()) + "/zcfg",
                "https://" + hostOr("oversea_domain_s", ZVCollectionHosts::secondary()) + "/zcfg"};
    } else {
        urls = {"https://" + hostOr("domain_p", ZVCollectionHosts::primary()) + "/unify_logs",
                "https://" + hostOr("domain_s", ZVCollectionHosts::secondary()) + "/unify_logs"};
        const Value swap = ZVConfigureCache::objectWithKey("zvExperimentDOM");
        // An explicit false in zvExperimentDOM tries the secondary host first; an unset key or
        // true keeps the primary first.
        if (!swap.isNull() && !swap.boolValue()) std::swap(urls[0], urls[1]);
    }
    // Stops at the first URL that accepts the file; false means both refused it, and the file
    // stays on disk and in paths_.
    for (const auto& url : urls)
        if (postDataToServer(url, path)) return true;
    return false;
}

// given is taken before the loop so the idle event fires only when there was work and all of it
// went through.
void ZVNetworkWork::main() {
    const std::size_t given = paths_.count();
    // In the order given, the oldest first: what was recorded first reaches the service first
    // (an upgrade's old-version data before the new version's session start, the sessions
    // parked offline in the order they began).
    bool emptied = true;
    while (const auto path = paths_.front()) {
        // A queued path whose file is gone is dropped and the loop moves on.
        if (!ZVFileUtility::isExistAtPath(*path)) {
            (void)paths_.remove(*path);
            continue;
        }
        const std::string name = lastPathComponent(*path);
        ZVLOG_COMMON(ZVLogFlagDebug, "common_envelope_debug5", Value(name));
        if (!postDataWithFile(*path)) {
            ZVLOG_COMMON(ZVLogFlagError, "common_envelope_error7", Value(name));
            emptied = false;
            // Stopping at the first refusal keeps later files behind it, so the order holds; the
            // refused file stays at the front for the next run.
            break;
        }
        ZVLOG_COMMON(ZVLogFlagDebug, "common_envelope_debug6", Value(name));
    }
    ZVEnvelopeBuild::sharedInstance()->setJobRunning(false);
    // Not sent when the run began with an empty queue or stopped on a refused file.
    if (given > 0 && emptied)
        ZVWorkDispatch::sendEvent(Value::dict({{"zvIdleFrom", "zvNetwork"}}), E_ZV_C_NET_IDLE, nullptr);
}
