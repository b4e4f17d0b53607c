// The count of URL loads under way that a host waiting for quiet reads: a load counts from its
// resume, before the loading thread has taken it up, until its last events are handed on.

#include <platform_net/NSURLSession.h>
#include <platform_net/NSURLError.h>
#include <platform_net/URLLoadActivity.h>

#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/RunLoopSpin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackServer.h"

namespace {

TEST(URLLoadActivity, ALoadCountsFromItsResumeUntilItsAnswerIsHandedOn) {
    LoopbackServer server;
    std::atomic<bool> reached{false};
    server.routes().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        reached = true;
        server.waitAtGate(20);
        res.set_content("late", "text/plain");
    });
    server.start();
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration());
    ASSERT_EQ(URLLoadingTaskCount(), 0u);

    std::atomic<bool> done{false};
    auto task = session->dataTaskWithURL(NSURL::URLWithString(server.url("/held")),
                                         [&](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr) { done = true; });
    EXPECT_EQ(URLLoadingTaskCount(), 0u) << "a task not yet resumed does not count";
    task->resume();
    EXPECT_EQ(URLLoadingTaskCount(), 1u) << "counted at once, before the loading thread starts it";
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return reached.load(); }, 10));
    EXPECT_EQ(URLLoadingTaskCount(), 1u);
    server.openGate();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, 10));
    EXPECT_TRUE(spinMainRunLoopUntil([] { return URLLoadingTaskCount() == 0; }, 10));
    session->invalidateAndCancel();
}

// Small answers, handed to a delegate queue the test may hold.
class LoadsOnAQueue : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        server.start();
        session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(),
                                                         nullptr, queue);
    }

    LoopbackServer server;
    std::shared_ptr<NSOperationQueue> queue = NSOperationQueue::create();
    NSURLSessionPtr session;
};

// A waiter for quiet reads the count, then the delegate queue: once a load no longer counts, its
// answer must already be on the queue. (The loading thread hands a turn's events over at the
// turn's end, after the load itself has ended.) The queue is held, so the answer stays there.
TEST_F(LoadsOnAQueue, ALoadStopsCountingOnlyOnceItsAnswerIsOnTheDelegateQueue) {
    constexpr int kLoads = 50;  // the gap, when there is one, lasts only to the loading thread's turn end
    for (int i = 0; i < kLoads; ++i) {
        SCOPED_TRACE(i);
        // The last answer's operation has ended: a chain still on the queue would take this
        // load's answer without a new operation.
        ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC)));
        queue->setSuspended(true);
        const std::size_t before = queue->operationCount();
        std::atomic<bool> done{false};
        auto task = session->dataTaskWithURL(NSURL::URLWithString(server.url("/small")),
                                             [&](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr) { done = true; });
        task->resume();
        // Watched from a thread of its own, without pause: the gap, if any, is short.
        std::atomic<bool> gap{false};
        std::thread watcher([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                const bool counted = URLLoadingTaskCount() > 0;
                const bool queued = queue->operationCount() > before;
                if (!counted && !queued) gap = true;
                if (queued && !counted) return;
            }
        });
        watcher.join();
        EXPECT_FALSE(gap) << "the load stopped counting before its answer reached the delegate queue";
        EXPECT_GT(queue->operationCount(), before);
        queue->setSuspended(false);
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, 10));
    }
    session->invalidateAndCancel();
}

std::atomic<int> gLoadQuietCalls{0};
std::atomic<std::size_t> gLoadsAtQuiet{99};

void recordLoadQuiet() {
    gLoadsAtQuiet = URLLoadingTaskCount();
    ++gLoadQuietCalls;
}

// The quiet hook is told when the last of several loads ends, with its answer already on the
// delegate queue (held here, so it stays there); removed, it is told nothing.
TEST_F(LoadsOnAQueue, TheQuietHookIsToldWhenTheLastLoadEnds) {
    ASSERT_TRUE(spinMainRunLoopUntil([] { return URLLoadingTaskCount() == 0; }, 10));
    gLoadQuietCalls = 0;
    URLLoadSetQuietHook(&recordLoadQuiet);
    queue->setSuspended(true);
    std::atomic<int> done{0};
    constexpr int kLoads = 3;
    for (int i = 0; i < kLoads; ++i)
        session->dataTaskWithURL(NSURL::URLWithString(server.url("/small")),
                                 [&](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr) { ++done; })
            ->resume();
    EXPECT_TRUE(spinMainRunLoopUntil([] { return gLoadQuietCalls.load() > 0; }, 10));
    EXPECT_EQ(gLoadsAtQuiet.load(), 0u);
    EXPECT_GT(queue->operationCount(), 0u) << "told before the answers were on the delegate queue";
    queue->setSuspended(false);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == kLoads; }, 10));
    const int told = gLoadQuietCalls.load();
    EXPECT_LE(told, kLoads);

    URLLoadSetQuietHook(nullptr);
    session->dataTaskWithURL(NSURL::URLWithString(server.url("/small")),
                             [&](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr) { ++done; })
        ->resume();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load() == kLoads + 1 && URLLoadingTaskCount() == 0; }, 10));
    EXPECT_EQ(gLoadQuietCalls.load(), told);
    session->invalidateAndCancel();
}

// The finish observer hears every load's end once, before its answer is handed on: with the
// HTTP status of an answered load and the error of a failed one.
TEST(URLLoadActivity, TheFinishObserverHearsEachLoadsStatusOrError) {
    LoopbackServer server;
    server.routes().Get("/fine", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.routes().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("no", "text/plain");
    });
    server.start();
    std::mutex m;
    std::vector<URLLoadOutcome> heard;
    URLLoadSetFinishObserver([&](const URLLoadOutcome& o) {
        std::lock_guard lock(m);
        heard.push_back(o);
    });
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration());
    const struct {
        std::string url;
        long status;
        int64_t error;
    } cases[] = {
        {server.url("/fine"), 200, 0},
        {server.url("/broken"), 500, 0},
        {"http://127.0.0.1:1/refused", 0, NSURLErrorCannotConnectToHost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        {
            std::lock_guard lock(m);
            heard.clear();
        }
        std::atomic<bool> done{false};
        auto task = session->dataTaskWithURL(NSURL::URLWithString(c.url),
                                             [&](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr) {
                                                 std::lock_guard lock(m);
                                                 EXPECT_EQ(heard.size(), 1u) << "heard before the answer";
                                                 done = true;
                                             });
        task->resume();
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, 10));
        std::lock_guard lock(m);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].url, c.url);
        EXPECT_EQ(heard[0].statusCode, c.status);
        EXPECT_EQ(heard[0].error ? heard[0].error->code() : 0, c.error);
    }
    URLLoadSetFinishObserver(nullptr);
    session->invalidateAndCancel();
}

}  // namespace
