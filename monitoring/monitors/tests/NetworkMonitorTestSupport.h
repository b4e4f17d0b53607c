#pragma once
// Shared pieces of the request monitor's tests: an app-side loopback server with routes of
// set delays, sizes and status codes (and one that never answers), the monitor installed
// with a recorder of every network event in front of the task manager, and the batches of
// "netperf" dictionaries the manager posts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <monitoring_monitors/NSURLSessionZUDNetwork.h>
#include <monitoring_monitors/ZUDNetwork.h>
#include <monitoring_monitors/ZUDNetworkTaskManager.h>
#include <monitoring_services/ZUDCollectionHosts.h>
#include <monitoring_services/ZUDNetworkDispachManager.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_net/NSURLSession.h>

#include "../../../platform/net/tests/LoopbackServer.h"
#include "../../../platform/net/tests/URLSessionRecorder.h"

namespace netmon_test {

// Every event the dispatcher delivers, handed on to the task manager.
class EventRecorder : public ZUDNetwrokEventProtocol {
public:
    void handleNetworkEvent(int64_t type, const Value::Array& data) override {
        {
            std::lock_guard lock(m_);
            events_.emplace_back(type, data);
        }
        ZUDNetworkTaskManager::shareInstance()->handleNetworkEvent(type, data);
    }
    // Events of the type naming the task (or, for type 1, carrying its key).
    std::size_t count(int64_t type, const NSURLSessionTaskPtr& task = nullptr) const {
        std::lock_guard lock(m_);
        std::size_t n = 0;
        for (const auto& [t, data] : events_) {
            if (t != type) continue;
            if (!task || (data.size() > 1 && data[1].asObject() == task)) ++n;
        }
        return n;
    }
    std::size_t total() const {
        std::lock_guard lock(m_);
        return events_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<int64_t, Value::Array>> events_;
};

// The dictionaries of every "kRUZORNetworkNotification" batch, in posting order.
class BatchRecorder {
public:
    BatchRecorder() {
        token_ = NSNotificationCenter::defaultCenter()->addObserverForName(
            kRUZORNetworkNotification, Value(), nullptr, [this](const NSNotification& n) {
                std::lock_guard lock(m_);
                batches_.push_back(n.object().asArray());
            });
    }
    ~BatchRecorder() { NSNotificationCenter::defaultCenter()->removeObserver(token_); }
    std::vector<Value::Array> batches() const {
        std::lock_guard lock(m_);
        return batches_;
    }
    std::vector<Value> records() const {
        std::vector<Value> all;
        for (const auto& batch : batches())
            for (const Value& r : batch) all.push_back(r);
        return all;
    }
    // The record whose "wk_res" ends with the path, waiting for it (main loop spun).
    Value waitForRecord(const std::string& pathSuffix, double seconds = 60) const {
        Value found;
        spinMainRunLoopUntil(
            [&] {
                for (const Value& r : records()) {
                    const std::string res = r.objectForKey(Value("wk_res")).asStdString();
                    if (res.size() >= pathSuffix.size() && res.compare(res.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
                        found = r;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        return found;
    }

private:
    mutable std::mutex m_;
    std::vector<Value::Array> batches_;
    std::shared_ptr<NSObject> token_;
};

inline void drainDispatcher() { dispatch_sync(ZUDNetworkDispachManager::zudNetworkDispachQueue(), [] {}); }
inline void drainTaskQueue() {
    drainDispatcher();
    dispatch_sync(ZUDNetworkTaskManager::networkTaskManagerQueue(), [] {});
}

// The app-side server on 127.0.0.1.
inline std::unique_ptr<LoopbackServer> appServer() {
    auto server = std::make_unique<LoopbackServer>();
    auto& r = server->routes();
    r.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    r.Get("/ok2", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello again", "text/plain"); });
    r.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's own think time
        res.set_content("slow", "text/plain");
    });
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(100000, 'b'), "text/plain"); });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    r.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    r.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    LoopbackServer* self = server.get();
    r.Get("/hang", [self](const httplib::Request&, httplib::Response& res) {
        self->waitAtGate(30);
        res.set_content("late", "text/plain");
    });
    r.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // closes the connection mid-body
            sink.write(std::string(100, 'c').data(), 100);
            return true;
        });
    });
    server->start();
    return server;
}

// The monitor installed (unless a test installs later), a short batch delay, and the event
// recorder in front of the task manager.
class NetworkMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZUDTimings timings;
        timings.networkBatchDelay = 0.05;
        ZUDTimings::setForTesting(timings);
        ZUDNetworkDispachManager::enableSendEvent(true);
        ZUDNetworkDispachManager::enableNetworkConfig(true);
        server = appServer();
        if (installAtSetUp()) install();
    }

    void TearDown() override {
        if (server) server->stop();
        drainTaskQueue();
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        ZUDTimings::resetForTesting();
    }

    virtual bool installAtSetUp() const { return true; }

    void install() {
        ZUDNetwork::enableNetwork(true);
        // The first announcement makes the task manager the dispatcher's delegate; the
        // recorder then stands in front of it.
        auto probe = std::make_shared<NSURLSession>();
        NSURLSessionZUDNetwork::createZUDNetworkTask(*probe, 0);
        drainTaskQueue();
        ZUDNetworkTaskManager::shareInstance()->resetForTesting();
        ZUDNetworkDispachManager::setDelegate(events);
    }

    static NSURLSessionPtr sessionWith(std::shared_ptr<NSURLSessionDelegate> delegate) {
        return NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(),
                                                      std::move(delegate), nullptr);
    }

    NSURLPtr url(const std::string& path) const { return NSURL::URLWithString(server->url(path)); }

    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    BatchRecorder batches;
};

}  // namespace netmon_test
