#pragma once
// The request monitor's start-up observer. Made at load, it observes for the life of the
// process: the server's network sampling rate ("kRUZORNetworkConfigNotification", on the
// main queue), finished record batches ("kRUZORNetworkNotification", on the task manager's
// queue) and the ZVID ("kZVImprintZVIDNotification", user info "zvid", any thread).

#include <memory>

#include <platform_foundation/NSNotification.h>
#include <platform_runtime/NSObject.h>

inline constexpr char kRUZORNetworkSamplingNotification[] = "kRUZORNetworkSamplingNotification";
inline constexpr char kZVImprintZVIDNotification[] = "kZVImprintZVIDNotification";

class ZVNetwork : public NSObject {
    NS_CLASS(ZVNetwork, NSObject)

public:
    static const std::shared_ptr<ZVNetwork>& shareInstance();
    static void setupNetwork();
    static void enableNetwork(bool enable);
    static void enableNetworkForProtocol(bool enable);

    void registerObserver();
    // Draws against the rate, sets the sampling switch and posts the outcome on the main
    // queue as "kRUZORNetworkSamplingNotification" (a boolean).
    void handleRUZORNetworkConfigNotification(const NSNotification& notification);
    void handleRUZORNetworkNotification(const NSNotification& notification);
    void handleZVIDNotification(const NSNotification& notification);
};
