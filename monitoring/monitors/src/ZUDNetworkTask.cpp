/*
 * Holds one network task's record and renders it as a flat dictionary. It writes start, end and
 * length in milliseconds for the DNS, connect, TLS, request, response and whole-fetch phases, plus
 * URL, method, status, byte counts, platform fields and a process-wide id. sendZvid stores that id
 * under a lock, and every later toDic reads it. isCompleted tells the manager when a record may be
 * rendered and removed.
 */
#include <monitoring_monitors/ZUDNetworkTask.h>

#include <monitoring_monitors/ZUDNetworkFilter.h>
#include <monitoring_monitors/ZUDNetworkSizes.h>
#include <monitoring_services/ZUDUtils.h>

#include <mutex>

namespace {
std::mutex zvidLock;
std::optional<std::string>& zvidSlot() {
    static auto* zvid = new std::optional<std::string>();  // never destroyed: records are made until exit
    return *zvid;
}

// A missing date becomes -1, which the put helpers treat as absent.
int64_t instant(const std::optional<NSDate>& date) {
    return date ? zud_network_sizes::ZPKUTCIntervalMS(*date) : -1;
}

// Writes an instant when it is 0 or more.
void putInstant(Value& dic, const char* key, int64_t value) {
    if (value >= 0) dic.setObject(Value(value), Value(key));
}

// Writes end minus start when both are 1 or more and the length is not negative.
void putLength(Value& dic, const char* key, int64_t start, int64_t end) {
    // Example: start 1000 and end 1250 write 250, while a missing start (-1) or an end before the
    // start writes nothing.
    const int64_t length = (start >= 1 && end >= 1) ? end - start : -1;
    if (length >= 0) dic.setObject(Value(length), Value(key));
}

void putPhase(Value& dic, const char* startKey, const char* endKey, const char* lengthKey, const std::optional<NSDate>& start,
              const std::optional<NSDate>& end) {
    const int64_t s = instant(start), e = instant(end);
    putInstant(dic, startKey, s);
    putInstant(dic, endKey, e);
    putLength(dic, lengthKey, s, e);
}
}  // namespace

void ZUDNetworkTask::sendZvid(const Value& zvid) {
    // A non-string leaves the previously stored id in place.
    if (!zvid.isString()) return;
    std::lock_guard lock(zvidLock);
    zvidSlot() = zvid.asStdString();
}

std::optional<std::string> ZUDNetworkTask::zvid() {
    std::lock_guard lock(zvidLock);
    return zvidSlot();
}

bool ZUDNetworkTask::isCompleted() const {
    // Canceling also counts as done. The live task state is checked besides the stored copy, which
    // attach only refreshes on certain events.
    auto done = [](int64_t s) { return s == NSURLSessionTaskStateCompleted || s == NSURLSessionTaskStateCanceling; };
    // The task turns completed on the loading thread before its last events are delivered:
    // a pass in between would take the record without its request, response and metrics.
    return finished && (done(state) || (task && done(task->state())));
}

Value ZUDNetworkTask::toDic() const {
    Value dic = Value::mutableDictionary();
    putPhase(dic, "wd_dns", "wd_dnstm", "wl_dns", domainLookupStartDate, domainLookupEndDate);
    putPhase(dic, "wd_tcp", "wd_tcptm", "wl_tcp", connectStartDate, connectEndDate);
    putPhase(dic, "wd_ssl", "wd_ssltm", "wl_ssl", secureConnectionStartDate, secureConnectionEndDate);
    putPhase(dic, "wd_ds", "wd_dstm", "wl_ds", requestStartDate, requestEndDate);
    putPhase(dic, "wd_srt", "wd_srttm", "wl_srt", responseStartDate, responseEndDate);
    // Time to first byte is measured only for the first request seen to a host; other records get
    // zeros so the three keys are always present.
    if (isFirstRequest) {
        const int64_t requestEnd = instant(requestEndDate), responseStart = instant(responseStartDate);
        putInstant(dic, "wd_ttfb", requestEnd);
        putInstant(dic, "wd_ttfbtm", responseStart);
        dic.setObject(Value(responseStart - requestEnd), Value("wl_ttfb"));
    } else {
        dic.setObject(Value(int64_t{0}), Value("wd_ttfb"));
        dic.setObject(Value(int64_t{0}), Value("wd_ttfbtm"));
        dic.setObject(Value(int64_t{0}), Value("wl_ttfb"));
    }
    putPhase(dic, "wd_rt", "wd_rttm", "wl_rt", fetchStartDate, fetchEndDate);
    if (url) dic.setObject(Value(url->absoluteString()), Value("wk_res"));
    if (!httpMethod.empty()) dic.setObject(Value(httpMethod), Value("wk_method"));
    dic.setObject(Value(std::to_string(serverCode)), Value("wk_rc"));
    // Uses the metrics' transfer counts when either is at least 1, else the estimates; for
    // example, counts 0 and 0 with body 200 and header 50 give 250.
    const int64_t up = (countOfRequestBodyBytesSent >= 1 || countOfRequestHeaderBytesSent >= 1)
                           ? countOfRequestBodyBytesSent + countOfRequestHeaderBytesSent
                           : requestBody + requestHeader;
    const int64_t down = (countOfResponseBodyBytesReceived >= 1 || countOfResponseHeaderBytesReceived >= 1)
                             ? countOfResponseBodyBytesReceived + countOfResponseHeaderBytesReceived
                             : responseBody + responseHeader;
    dic.setObject(Value(up), Value("wl_up"));
    dic.setObject(Value(down), Value("wl_down"));
    dic.setObject(Value(up + down), Value("wl_total"));
    // Platform entries come after the fixed fields, so a platform key with the same name
    // overwrites the value written above.
    const Value platform = ZUDUtils::platformInfo();
    if (platform.isDictionary())
        for (const auto& [key, value] : platform.asDictionary()) dic.setObject(value, key);
    if (auto id = zvid()) dic.setObject(Value(*id), Value("zv_zvid"));
    // A record without a URL passes a null to the filter, which rejects it. The record is then
    // marked invalid and the manager holds it back.
    if (!ZUDNetworkFilter::isValidForUrlStr(dic.objectForKey(Value("wk_res")))) dic.setObject(Value(false), Value("isValidUrl"));
    return dic;
}
