#pragma once
// What receives the network events of the request monitor: one operation, called on the
// dispatcher's serial queue, one event at a time, in sending order. It should hand heavy
// work on to its own queue.

#include <cstdint>

#include <platform_runtime/Value.h>

// The numbered network events and what their data arrays hold.
enum ZUDNetworkEventType : int64_t {
    ZUDNetworkEventTaskCreated = 1,       // [task key]
    ZUDNetworkEventSentBodyData = 2,      // [session, task, bytes sent]
    ZUDNetworkEventReceivedData = 3,      // [session, data task, data]
    ZUDNetworkEventWroteData = 4,         // [session, download task, bytes written]
    ZUDNetworkEventResumedDownload = 5,   // [session, download task, file offset, expected total]
    ZUDNetworkEventFinishedDownload = 6,  // [session, download task, location]
    ZUDNetworkEventMetrics = 7,           // [session, task, metrics]
    ZUDNetworkEventInvalidSession = 8,    // [session, error or null]
    ZUDNetworkEventCompleted = 9,         // [session, task, error or null]
};

class ZUDNetwrokEventProtocol {
public:
    virtual ~ZUDNetwrokEventProtocol() = default;
    virtual void handleNetworkEvent(int64_t type, const Value::Array& data) = 0;
};
