#pragma once
// One URL-session task as the request monitor records it: its request and response, byte
// counts and the phase dates the platform's task metrics report; made into a "netperf"
// dictionary once the task is done. Also the process's ZVID, stamped on every record.
//
// Thread-safety: a record belongs to the task manager's queue. The ZVID is kept under a
// lock and may be set and read from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include <platform_net/NSURLSessionTask.h>
#include <platform_runtime/NSDate.h>
#include <platform_runtime/Value.h>

class ZUDNetworkTask {
public:
    // Stores the ZVID when it is a string.
    static void sendZvid(const Value& zvid);
    static std::optional<std::string> zvid();

    std::string taskIdentifier;
    int64_t state = NSURLSessionTaskStateSuspended;
    bool isDelayCompleted = false;
    NSURLSessionTaskPtr task;
    bool requestAndResponse = false;
    std::string httpMethod;
    int64_t statusCode = 0;
    NSURLPtr url;
    bool isFirstRequest = false;
    int64_t requestHeader = 0;
    int64_t requestBody = 0;
    int64_t responseHeader = 0;
    int64_t responseBody = 0;
    int64_t serverCode = 0;
    std::optional<NSDate> fetchStartDate;
    std::optional<NSDate> domainLookupStartDate, domainLookupEndDate;
    std::optional<NSDate> connectStartDate;
    std::optional<NSDate> secureConnectionStartDate, secureConnectionEndDate;
    std::optional<NSDate> connectEndDate;
    std::optional<NSDate> requestStartDate, requestEndDate;
    std::optional<NSDate> responseStartDate, responseEndDate;
    std::optional<NSDate> fetchEndDate;
    int64_t countOfRequestBodyBytesSent = 0;
    int64_t countOfRequestHeaderBytesSent = 0;
    int64_t countOfResponseBodyBytesReceived = 0;
    int64_t countOfResponseHeaderBytesReceived = 0;
    bool cellular = false;
    bool isShare = false;
    // Its metrics or completion event was applied: the task's last events are in.
    bool finished = false;

    // Finished, and its own state or its task's current state is canceling or completed.
    bool isCompleted() const;
    // The "netperf" dictionary.
    Value toDic() const;
};
