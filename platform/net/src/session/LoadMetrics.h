#pragma once
// The metrics of one load: a transaction per exchange with the server (from libcurl's
// timings and counters) or per answer made locally. The loading thread only records the
// figures; the metrics objects are made where they are read (Finished::build).
// Thread: LoadMetrics, loading thread only; Finished, any thread (a copyable value).

#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLSessionTaskMetrics.h>

#include "CurlLibrary.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class LoadMetrics {
    // One transaction's figures, as recorded when it ended.
    struct Record {
        NSURLRequestPtr request;
        NSURLResponsePtr response;
        bool local = false;  // answered without the network; `date` is when
        NSDate date;         // the fetch start of an exchange
        // libcurl's phase times, in seconds after the fetch start.
        double lookup = 0, connect = 0, appConnect = 0, pretransfer = 0, firstByte = 0, total = 0;
        std::optional<double> requestEnd;  // when the body's last byte went out, if it was seen
        long connects = 0;
        long version = 0;
        bool secure = false;
        long requestSize = 0, headerSize = 0;
        curl_off_t uploaded = 0, downloaded = 0;
        std::optional<std::string> remoteAddress, localAddress;
        long remotePort = 0, localPort = 0;
    };

public:
    // What a finished load recorded, handed to whoever reads its metrics.
    class Finished {
    public:
        std::shared_ptr<NSURLSessionTaskMetrics> build() const;

    private:
        friend class LoadMetrics;
        std::vector<Record> records_;
        NSDate taskStart_;
        double duration_ = 0;
        int redirectCount_ = 0;
    };

    LoadMetrics() : taskStart_(NSDate::date()) {}

    // An exchange starts now (monotonic `now` as the engine counts).
    void exchangeStarted(double now);
    // The request's last body byte went out at `now`.
    void requestBodyEnded(double now) { requestEnd_ = now; }
    // The exchange on `easy` ended: a network transaction. Answers libcurl's OS error.
    long recordExchange(CURL* easy, const NSURLRequestPtr& request, const NSHTTPURLResponsePtr& response);
    // A response answered without the network (from the cache).
    void recordLocal(const NSURLRequestPtr& request, const NSURLResponsePtr& response);

    // The load ended now: what it recorded moves into the result.
    Finished finish(int redirectCount);

private:
    NSDate taskStart_;
    NSDate fetchStart_;
    double fetchStartMono_ = 0;
    double requestEnd_ = 0;
    std::vector<Record> records_;
};
