/*
 * Collects one Record per transaction while a load runs and turns them into
 * NSURLSessionTaskMetrics later. exchangeStarted marks each exchange's wall-clock and monotonic
 * start, requestBodyEnded may note when the body finished, and recordExchange then copies
 * libcurl's timings and counters from the easy handle; recordLocal adds a cache answer with a
 * single date. finish moves the records out with the task's duration, and build lays each network
 * record's phase offsets onto dates counted from its fetch start.
 */
#include "session/LoadMetrics.h"

#include <platform_foundation/NSStringCase.h>

#include <algorithm>
#include <string_view>

namespace {
bool isHTTPS(std::string_view scheme) { return NSString::equalsIgnoringASCIICase(scheme, "https"); }
}  // namespace

void LoadMetrics::exchangeStarted(double now) {
    fetchStart_ = NSDate::date();
    fetchStartMono_ = now;
    // Cleared so a body end seen in an earlier exchange is not credited to this one; 0 means none
    // was seen.
    requestEnd_ = 0;
}

void LoadMetrics::recordLocal(const NSURLRequestPtr& request, const NSURLResponsePtr& response) {
    Record& r = records_.emplace_back();
    r.request = request;
    r.response = response;
    r.local = true;
    r.date = NSDate::date();
}

long LoadMetrics::recordExchange(CURL* easy, const NSURLRequestPtr& request, const NSHTTPURLResponsePtr& response) {
    Record& r = records_.emplace_back();
    r.request = request;
    r.response = response;
    r.date = fetchStart_;
    auto info = [&](CURLINFO what) {
        curl_off_t v = 0;
        curl_easy_getinfo(easy, what, &v);
        // The _T timings are in microseconds: 250000 becomes 0.25 seconds.
        return static_cast<double>(v) / 1e6;
    };
    r.lookup = info(CURLINFO_NAMELOOKUP_TIME_T);
    r.connect = info(CURLINFO_CONNECT_TIME_T);
    r.appConnect = info(CURLINFO_APPCONNECT_TIME_T);
    r.pretransfer = info(CURLINFO_PRETRANSFER_TIME_T);
    r.firstByte = info(CURLINFO_STARTTRANSFER_TIME_T);
    r.total = info(CURLINFO_TOTAL_TIME_T);
    // Both values come from the same monotonic count, so the difference is seconds after this
    // exchange's start, like the other phases.
    if (requestEnd_ > 0) r.requestEnd = requestEnd_ - fetchStartMono_;
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &r.connects);
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &r.version);
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    r.secure = request && request->URL() && isHTTPS(request->URL()->scheme());
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &r.requestSize);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &r.headerSize);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &r.uploaded);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &r.downloaded);
    char* ip = nullptr;
    // Only a non-empty address is kept, and its port is read only then.
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
        r.remoteAddress = ip;
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &r.remotePort);
    }
    ip = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip && *ip) {
        r.localAddress = ip;
        curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &r.localPort);
    }
    return osErrno;
}

LoadMetrics::Finished LoadMetrics::finish(int redirectCount) {
    Finished finished;
    finished.records_ = std::move(records_);
    // A moved-from vector is left valid but unspecified; clear makes it empty for any later
    // record.
    records_.clear();
    finished.taskStart_ = taskStart_;
    finished.duration_ = NSDate::date().timeIntervalSinceDate(taskStart_);
    finished.redirectCount_ = redirectCount;
    return finished;
}

std::shared_ptr<NSURLSessionTaskMetrics> LoadMetrics::Finished::build() const {
    auto metrics = std::make_shared<NSURLSessionTaskMetrics>();
    metrics->transactionMetrics.reserve(records_.size());
    for (const Record& r : records_) {
        auto m = std::make_shared<NSURLSessionTaskTransactionMetrics>();
        m->request = r.request;
        m->response = r.response;
        // A cache answer has no phases: fetch, response start and response end all share its one
        // date.
        if (r.local) {
            m->resourceFetchType = NSURLSessionTaskMetricsResourceFetchTypeLocalCache;
            m->fetchStartDate = r.date;
            m->responseStartDate = r.date;
            m->responseEndDate = r.date;
            metrics->transactionMetrics.push_back(std::move(m));
            continue;
        }
        m->resourceFetchType = NSURLSessionTaskMetricsResourceFetchTypeNetworkLoad;
        const double t0 = r.date.timeIntervalSinceReferenceDate();
        // Each phase starts no earlier than the one before it.
        double last = t0;
        // Example: with t0 = 100, a lookup of 0.05 and a connect offset of 0.03 put the connect
        // end at 100.05, not 100.03.
        auto at = [&](double offset) {
            last = std::max(last, t0 + offset);
            return NSDate(last);
        };
        m->fetchStartDate = NSDate(t0);
        // No new connection counted, yet the exchange got as far as sending or answering: the
        // connection was reused, so no lookup or connect dates are set.
        m->isReusedConnection = r.connects == 0 && (r.pretransfer > 0 || r.response);
        if (!m->isReusedConnection) {
            if (r.lookup > 0 || r.connect > 0) {
                m->domainLookupStartDate = at(0);
                m->domainLookupEndDate = at(r.lookup);
            }
            if (r.connect > 0) {
                m->connectStartDate = at(r.lookup);
                if (r.secure && r.appConnect > 0) {
                    m->secureConnectionStartDate = at(r.connect);
                    m->secureConnectionEndDate = at(r.appConnect);
                }
                // appConnect includes the TLS handshake, so the connection ends at the later of
                // the two.
                m->connectEndDate = at(std::max(r.connect, r.appConnect));
            }
        }
        if (r.pretransfer > 0) {
            m->requestStartDate = at(r.pretransfer);
            double end = r.pretransfer;
            if (r.requestEnd) end = std::max(end, *r.requestEnd);
            // Example: pretransfer 0.30, body end 0.50, first byte 0.40 gives min(max(0.30, 0.50),
            // 0.40) = 0.40, so the request never ends after the response begins.
            if (r.firstByte > 0) end = std::min(end, r.firstByte);
            m->requestEndDate = at(end);
        }
        if (r.firstByte > 0 && r.response) {
            m->responseStartDate = at(r.firstByte);
            m->responseEndDate = at(r.total);
        }
        switch (r.version) {
            case CURL_HTTP_VERSION_1_0: m->networkProtocolName = "http/1.0"; break;
            case CURL_HTTP_VERSION_1_1: m->networkProtocolName = "http/1.1"; break;
            case CURL_HTTP_VERSION_2_0: m->networkProtocolName = "h2"; break;
            case CURL_HTTP_VERSION_3: m->networkProtocolName = "h3"; break;
            // Other versions leave the protocol name unset.
            default: break;
        }
        m->countOfRequestBodyBytesSent = r.uploaded;
        // libcurl's request size counts what it sent as the request head; a body comes from
        // the read callback and is counted apart, as the upload.
        m->countOfRequestHeaderBytesSent = r.requestSize;
        m->countOfResponseHeaderBytesReceived = r.headerSize;
        m->countOfResponseBodyBytesReceived = r.downloaded;
        if (r.remoteAddress) {
            m->remoteAddress = r.remoteAddress;
            m->remotePort = r.remotePort;
        }
        if (r.localAddress) {
            m->localAddress = r.localAddress;
            m->localPort = r.localPort;
        }
        metrics->transactionMetrics.push_back(std::move(m));
    }
    metrics->taskInterval.startDate = taskStart_;
    metrics->taskInterval.duration = duration_;
    metrics->redirectCount = redirectCount_;
    return metrics;
}
