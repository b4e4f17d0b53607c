#pragma once
// Hands the request monitor's numbered network events (types 1 to 9, see
// ZUDNetwrokEventProtocol.h) from the threads that observe them to one delegate, in sending
// order, on the serial queue "com.zavez.zpknetworkdispachqueue".
//
// Thread-safety: every class method may be called from any thread. The send switch and the
// sampling switch are atomics read at sending time: an event already queued is delivered
// even when a switch closes afterwards. The delegate is held weakly under a lock and read at
// delivery: an event sent before a delegate exists is dropped there.
// Lifetime: the shared instance and its queue live for the process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <monitoring_services/ZUDNetworkDispachEvent.h>
#include <monitoring_services/ZUDNetwrokEventProtocol.h>
#include <platform_dispatch/DispatchQueue.h>

class ZUDNetworkDispachManager {
public:
    static ZUDNetworkDispachManager& shareInstance();
    static const dispatch_queue_t& zudNetworkDispachQueue();

    // Queues the event for the delegate unless its type is invalid or a switch is closed.
    static void sendEvent(int64_t type, Value::Array data);
    static void setDelegate(const std::shared_ptr<ZUDNetwrokEventProtocol>& delegate);
    static void enableSendEvent(bool enable);
    static bool isEnableSendEvent();
    static void enableNetworkConfig(bool enable);
    static bool isNetworkConfig();
    // Types 1 to 9.
    static bool checkValidEvent(int64_t type) { return type >= 1 && type <= 9; }

    // Queues the event; events sent while a delivery is queued and not yet begun go with it,
    // in sending order.
    void dispatchEvent(std::shared_ptr<const ZUDNetworkDispachEvent> event);
    // Delivers one event on the dispatcher's queue.
    void processEvent(const std::shared_ptr<const ZUDNetworkDispachEvent>& event);
    std::shared_ptr<ZUDNetwrokEventProtocol> delegate() const;

private:
    ZUDNetworkDispachManager() = default;
    // On the queue: delivers every event queued so far, in sending order.
    void deliverPending();

    std::atomic<bool> isDispatchEvent_{true};
    std::atomic<bool> isNetworkConfig_{true};
    mutable std::mutex delegateLock_;
    std::weak_ptr<ZUDNetwrokEventProtocol> delegate_;
    std::mutex pendingLock_;
    std::vector<std::shared_ptr<const ZUDNetworkDispachEvent>> pending_;  // sent, not yet delivered
    bool deliveryQueued_ = false;  // a block that delivers pending_ is queued and not begun
};
