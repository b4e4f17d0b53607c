/*
 * Keeps a process-wide list of reachability targets and one detached thread that has every live
 * target refresh after each change the kernel reports. The thread waits on a netlink route socket
 * subscribed to link, address and route groups. When the socket cannot be opened or bound, it
 * wakes every two seconds instead. Subscribing adds a target once and starts the thread on first
 * use. All shared state sits in the never-destroyed Monitor and is guarded by its mutex, but
 * refreshes run outside that lock.
 */
#include "reachability/NetworkChangeMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Monitor {
    std::mutex mutex;
    // Keyed by the raw pointer so unsubscribe needs no weak_ptr. The weak pointer keeps the list
    // from extending a target's life. Entries whose target expired stay here until unsubscribed;
    // refreshAll only skips them.
    std::vector<std::pair<const SCNetworkReachability*, std::weak_ptr<SCNetworkReachability>>> targets;
    // Read and set only under the mutex, so subscribe and startThread together launch at most one
    // thread.
    bool started = false;

    void start() {
        // Detached, and it captures this; that holds only because the Monitor is never freed.
        std::thread([this] { run(); }).detach();
    }

    void run() {
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd >= 0) {
            sockaddr_nl addr{};
            addr.nl_family = AF_NETLINK;
            addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                             RTMGRP_IPV6_ROUTE;
            // A failed bind leaves fd at -1, which switches the loop below to the timed fallback.
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(fd);
                fd = -1;
            }
        }
        char buffer[8192];
        for (;;) {
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                // An interrupted or failed poll retries without refreshing.
                if (poll(&p, 1, -1) <= 0) continue;
                // One refresh per burst of messages.
                while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
            } else {
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            // Reached after a burst of messages or after each two-second sleep.
            refreshAll();
        }
    }

    void refreshAll() {
        // Strong references are taken under the lock and used after it is released. A refresh that
        // calls subscribe or unsubscribe therefore does not block on the non-recursive mutex, and
        // no target dies mid-refresh.
        std::vector<std::shared_ptr<SCNetworkReachability>> live;
        {
            std::lock_guard lock(mutex);
            for (auto& [_, weak] : targets) {
                if (auto t = weak.lock()) live.push_back(std::move(t));
            }
        }
        for (auto& t : live) t->refresh();
    }
};

// Never destroyed: its thread may outlive static destruction.
Monitor& monitor() {
    static Monitor* m = new Monitor;
    return *m;
}

}  // namespace

void NetworkChangeMonitor::subscribe(const std::weak_ptr<SCNetworkReachability>& target) {
    auto shared = target.lock();
    // An already expired target is not recorded.
    if (!shared) return;
    Monitor& m = monitor();
    std::lock_guard lock(m.mutex);
    for (auto& [ptr, _] : m.targets) {
        // A second subscribe of the same object is a no-op, so it is refreshed once per change.
        if (ptr == shared.get()) return;
    }
    m.targets.emplace_back(shared.get(), target);
    if (!m.started) {
        m.started = true;
        m.start();
    }
}

void NetworkChangeMonitor::startThread() {
    Monitor& m = monitor();
    std::lock_guard lock(m.mutex);
    if (m.started) return;
    m.started = true;
    m.start();
}

void NetworkChangeMonitor::unsubscribe(const SCNetworkReachability* target) {
    Monitor& m = monitor();
    std::lock_guard lock(m.mutex);
    // Removes every entry with that pointer; an unknown pointer changes nothing.
    std::erase_if(m.targets, [target](const auto& e) { return e.first == target; });
}

void NetworkChangeMonitor::refreshAll() { monitor().refreshAll(); }
