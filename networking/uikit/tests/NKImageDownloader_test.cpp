/*
 * Tests the image downloader against a local image server whose "held" URLs answer only once
 * released, so downloads can be kept in flight. The tests cover merging of identical requests,
 * receipt cancellation, the active-download limit with FIFO and LIFO queueing, the response
 * queue's ordering, cache policies and failures. Each test builds a downloader through
 * makeDownloader, which records its session manager for TearDown and puts a fresh image cache in
 * the fixture. Outcome collects what each caller's callbacks saw. waitFor spins the main run loop
 * so callbacks posted to the main queue can run. settle lets a task's completion pass fully
 * through the downloader before counters are read.
 */
#include <networking_uikit/NKImageDownloader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include <networking/NKImageResponseSerializer.h>
#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_net/NSURLError.h>

#include "ImageServer.h"

namespace {

// Returns false when the limit passed to spinMainRunLoopUntil runs out, so an ASSERT around it
// ends a test instead of hanging it.
bool waitFor(const std::function<bool()>& condition) { return spinMainRunLoopUntil(condition, 10); }

// What one caller saw.
struct Outcome {
    int successes = 0, failures = 0;
    NSURLRequestPtr request;
    NSHTTPURLResponsePtr response;
    UIImagePtr image;
    NSErrorPtr error;
    // Done as soon as either callback has run; tests then check that exactly one of them ran,
    // once.
    bool done() const { return successes + failures > 0; }
    // The callbacks capture this, so an Outcome must stay at one address until its download ends.
    // That is why the limit test keeps its outcomes in unique_ptrs that survive vector growth.
    NKImageDownloadSuccess success() {
        return [this](const NSURLRequestPtr& rq, const NSHTTPURLResponsePtr& rs, const UIImagePtr& im) {
            // Callbacks must arrive on the main thread; a call elsewhere fails the test without
            // stopping it.
            EXPECT_TRUE(NSThread::isMainThread());
            ++successes;
            request = rq;
            response = rs;
            image = im;
        };
    }
    NKImageDownloadFailure failure() {
        return [this](const NSURLRequestPtr& rq, const NSHTTPURLResponsePtr& rs, const NSErrorPtr& e) {
            EXPECT_TRUE(NSThread::isMainThread());
            ++failures;
            request = rq;
            response = rs;
            error = e;
        };
    }
};

class ImageDownloaderTest : public ::testing::Test {
protected:
    // Defaults to FIFO order with at most 4 active downloads.
    NKImageDownloader::Ptr makeDownloader(NKImageDownloadPrioritization order = NKImageDownloadPrioritizationFIFO,
                                          int64_t limit = 4) {
        auto configuration = NSURLSessionConfiguration::ephemeralSessionConfiguration();
        auto manager = std::make_shared<NKHTTPSessionManager>(nullptr, configuration);
        manager->setResponseSerializer(NKImageResponseSerializer::serializer());
        // Kept so TearDown can invalidate every session this test made.
        managers.push_back(manager);
        // Replaced on each call, so in the looping tests cache always refers to the newest
        // downloader's cache.
        cache = NKAutoPurgingImageCache::create();
        return NKImageDownloader::create(manager, order, limit, cache);
    }
    static NSURLRequestPtr request(const std::string& url, NSURLRequestCachePolicy policy = NSURLRequestUseProtocolCachePolicy) {
        // Timeout interval of 60 for every test request.
        return NSURLRequest::requestWithURL(NSURL::URLWithString(url), policy, 60);
    }
    void SetUp() override {
        // Records every task that posts the networking completion notification, for settle to wait
        // on.
        completionToken = NSNotificationCenter::defaultCenter()->addObserverForName(
            NKNetworkingTaskDidCompleteNotification, Value(), nullptr, [this](const NSNotification& n) {
                completedTasks.insert(n.object().asObject().get());
            });
    }
    void TearDown() override {
        NSNotificationCenter::defaultCenter()->removeObserver(completionToken);
        // A session holds its manager until it is invalidated.
        for (auto& m : managers) m->invalidateSessionCancelingTasks(true, false);
    }

    // Waits until the task's completion has gone through the downloader.
    void settle(const NKImageDownloader::Ptr& downloader, const NSURLSessionTaskPtr& task) {
        // Waits for the task's completion notification, then for completion work still running
        // inside the downloader, then for the main-queue blocks that work queued.
        EXPECT_TRUE(waitFor([&] { return completedTasks.count(task.get()) > 0; }));
        downloader->waitForCompletionsInProgress();
        EXPECT_TRUE(nkimage::drainMainQueue());  // deliver what the completion queued
    }

    std::shared_ptr<NSObject> completionToken;
    std::set<const NSObject*> completedTasks;  // main thread
    nkimage::ImageServer server;
    std::vector<NKHTTPSessionManager::Ptr> managers;
    NKAutoPurgingImageCache::Ptr cache;
};

// Two requests for the same held URL made before it is released share one task but get distinct
// receipt IDs. The server sees one request, and both callers get the same image and response. A
// third request afterwards is answered from the image cache, with no receipt, no response and no
// new server hit.
TEST_F(ImageDownloaderTest, SimultaneousRequestsMergeIntoOneTask) {
    auto downloader = makeDownloader();
    Outcome first, second;
    auto firstRequest = request(server.held("a"));
    auto r1 = downloader->downloadImageForURLRequest(firstRequest, first.success(), first.failure());
    auto r2 = downloader->downloadImageForURLRequest(request(server.held("a")), second.success(), second.failure());
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->task, r2->task);
    EXPECT_NE(*r1->receiptID, *r2->receiptID);
    server.release("a");
    ASSERT_TRUE(waitFor([&] { return first.done() && second.done(); }));
    EXPECT_EQ(server.requests("/held/a"), 1);
    EXPECT_EQ(first.successes, 1);
    EXPECT_EQ(second.successes, 1);
    EXPECT_EQ(first.image, second.image);
    EXPECT_EQ(second.request, firstRequest);  // the creating caller's request object
    ASSERT_TRUE(first.response);
    EXPECT_EQ(first.response->statusCode(), 200);
    // The image is cached now: a later request answers from memory without a receipt.
    Outcome third;
    EXPECT_EQ(downloader->downloadImageForURLRequest(request(server.held("a")), third.success(), third.failure()), nullptr);
    ASSERT_TRUE(waitFor([&] { return third.done(); }));
    EXPECT_EQ(third.image, first.image);
    EXPECT_EQ(third.response, nullptr);
    EXPECT_EQ(server.requests("/held/a"), 1);
}

// Cancelling one of two receipts fails only that caller, with NSURLErrorCancelled and a reason
// naming the URL, while the shared task keeps running for the other caller.
TEST_F(ImageDownloaderTest, CancellingOneOfTwoReceiptsKeepsTheTaskForTheOther) {
    auto downloader = makeDownloader();
    Outcome kept, cancelled;
    auto rKept = downloader->downloadImageForURLRequest(request(server.held("b")), kept.success(), kept.failure());
    auto rCancelled =
        downloader->downloadImageForURLRequest(request(server.held("b")), cancelled.success(), cancelled.failure());
    downloader->cancelTaskForImageDownloadReceipt(rCancelled);
    ASSERT_TRUE(waitFor([&] { return cancelled.done(); }));
    EXPECT_EQ(cancelled.failures, 1);
    EXPECT_EQ(cancelled.error->code(), NSURLErrorCancelled);
    EXPECT_EQ(cancelled.error->localizedFailureReason(),
              "ImageDownloader cancelled URL request: " + server.held("b"));
    EXPECT_NE(rKept->task->state(), NSURLSessionTaskStateCanceling);
    server.release("b");
    ASSERT_TRUE(waitFor([&] { return kept.done(); }));
    EXPECT_EQ(kept.successes, 1);
    // Exactly one callback for the cancelled caller, even after the shared task has finished.
    EXPECT_EQ(cancelled.successes + cancelled.failures, 1);
}

// A receipt with an equal identifier that is another object cancels nothing.
TEST_F(ImageDownloaderTest, OnlyTheVeryReceiptIdentifierCancels) {
    auto downloader = makeDownloader();
    Outcome outcome;
    auto receipt = downloader->downloadImageForURLRequest(request(server.held("c")), outcome.success(), outcome.failure());
    // Same UUID string and same task as the real receipt, but a different object.
    auto lookalike = std::make_shared<NKImageDownloadReceipt>(
        NSUUID::initWithUUIDString(receipt->receiptID->UUIDString()), receipt->task);
    downloader->cancelTaskForImageDownloadReceipt(lookalike);
    server.release("c");
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    EXPECT_EQ(outcome.successes, 1);
}

// With a limit of 1, the first download holds the slot (the wait ensures it reached the server)
// and the second is queued. Cancelling the only receipt of the first cancels its task, fails its
// caller and lets the queued download run.
TEST_F(ImageDownloaderTest, CancellingTheLastReceiptCancelsTheTaskAndFreesItsSlot) {
    auto downloader = makeDownloader(NKImageDownloadPrioritizationFIFO, 1);
    Outcome first, next;
    auto r1 = downloader->downloadImageForURLRequest(request(server.held("d")), first.success(), first.failure());
    ASSERT_TRUE(waitFor([&] { return server.requests("/held/d") == 1; }));
    auto r2 = downloader->downloadImageForURLRequest(request(server.image("e")), next.success(), next.failure());
    EXPECT_EQ(downloader->queuedTaskCount(), 1u);
    downloader->cancelTaskForImageDownloadReceipt(r1);
    ASSERT_TRUE(waitFor([&] { return first.done() && next.done(); }));
    EXPECT_EQ(first.failures, 1);  // once: the cancelled task's own completion finds no handler
    EXPECT_EQ(first.error->code(), NSURLErrorCancelled);
    EXPECT_EQ(next.successes, 1);
    settle(downloader, r2->task);
    EXPECT_EQ(downloader->activeRequestCount(), 0);
    // Rechecked after settle, so the cancelled task's late completion has had its chance to call
    // failure again.
    EXPECT_EQ(first.failures, 1);
}

// With a limit of 4 and six held downloads, downloads 0 to 3 run and 4 and 5 wait suspended. When
// one slot frees, FIFO starts download 4 and LIFO starts download 5. The round tag gives each case
// its own URLs, so server counts and the image cache start clean.
TEST_F(ImageDownloaderTest, LimitQueuesTheRestInFifoOrLifoOrder) {
    struct Case {
        NKImageDownloadPrioritization order;
        std::size_t startsNext;  // index of the waiting download that gets the freed slot
    } cases[] = {{NKImageDownloadPrioritizationFIFO, 4}, {NKImageDownloadPrioritizationLIFO, 5}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        std::string tag = "r" + std::to_string(round++) + "-";
        auto downloader = makeDownloader(c.order, 4);
        std::vector<std::unique_ptr<Outcome>> outcomes;
        std::vector<NKImageDownloadReceiptPtr> receipts;
        for (int i = 0; i < 6; ++i) {
            outcomes.push_back(std::make_unique<Outcome>());
            receipts.push_back(downloader->downloadImageForURLRequest(
                request(server.held(tag + std::to_string(i))), outcomes.back()->success(), outcomes.back()->failure()));
        }
        EXPECT_EQ(downloader->activeRequestCount(), 4);
        EXPECT_EQ(downloader->queuedTaskCount(), 2u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(receipts[i]->task->state(), i < 4 ? NSURLSessionTaskStateRunning : NSURLSessionTaskStateSuspended) << i;
        // Free one slot: the first running download that reached the server finishes.
        int first = -1;
        // Running downloads may reach the server in any order, so the test releases the first of
        // them the server has seen rather than a fixed index.
        ASSERT_TRUE(waitFor([&] {
            for (int i = 0; i < 4 && first < 0; ++i)
                if (server.requests("/held/" + tag + std::to_string(i)) > 0) first = i;
            return first >= 0;
        }));
        server.release(tag + std::to_string(first));
        ASSERT_TRUE(waitFor([&] { return receipts[c.startsNext]->task->state() == NSURLSessionTaskStateRunning; }));
        std::size_t other = c.startsNext == 4 ? 5 : 4;
        EXPECT_EQ(receipts[other]->task->state(), NSURLSessionTaskStateSuspended);
        EXPECT_EQ(downloader->activeRequestCount(), 4);
        for (int i = 0; i < 6; ++i) server.release(tag + std::to_string(i));
        ASSERT_TRUE(waitFor([&] {
            for (auto& o : outcomes)
                if (!o->done()) return false;
            return downloader->activeRequestCount() == 0;
        }));
        // Every one of the six callers, the one that waited longest included, gets exactly one
        // success.
        for (auto& o : outcomes) EXPECT_EQ(o->successes, 1);
    }
}

// A queued task cancelled before it started completes too; it held no slot, so its completion
// must not let a further download run beyond the limit.
TEST_F(ImageDownloaderTest, CancellingAQueuedTaskFreesNoSlotItNeverHeld) {
    auto downloader = makeDownloader(NKImageDownloadPrioritizationFIFO, 1);
    Outcome running, queued, later;
    // s1 takes the only slot and stays in flight until released.
    downloader->downloadImageForURLRequest(request(server.held("s1")), running.success(), running.failure());
    ASSERT_TRUE(waitFor([&] { return server.requests("/held/s1") == 1; }));
    auto rQueued = downloader->downloadImageForURLRequest(request(server.held("s2")), queued.success(), queued.failure());
    downloader->cancelTaskForImageDownloadReceipt(rQueued);
    settle(downloader, rQueued->task);
    EXPECT_EQ(queued.failures, 1);
    // The queued task's cancellation left the running count at 1; it did not free the slot s1
    // holds.
    EXPECT_EQ(downloader->activeRequestCount(), 1);
    downloader->downloadImageForURLRequest(request(server.held("s3")), later.success(), later.failure());
    EXPECT_EQ(downloader->activeRequestCount(), 1);
    EXPECT_EQ(downloader->queuedTaskCount(), 2u);  // the cancelled one waits to be skipped
    server.release("s1");
    server.release("s3");
    ASSERT_TRUE(waitFor([&] { return running.done() && later.done(); }));
    // The cancelled s2 never reached the server, and s3 still ran once s1 finished.
    EXPECT_EQ(server.requests("/held/s2"), 0);
    EXPECT_EQ(later.successes, 1);
}

// A completion gives its slot to the next waiting download before the response queue takes
// it up: the next download runs even while the response queue is held. Caching and the
// callbacks wait for the response queue.
TEST_F(ImageDownloaderTest, TheNextDownloadStartsWithoutWaitingForTheResponseQueue) {
    auto downloader = makeDownloader(NKImageDownloadPrioritizationFIFO, 1);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    // A barrier block occupies the response queue until release runs, and signals through holding
    // once it has started.
    dispatch_barrier_async(downloader->responseQueue(), [&] {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    {
        std::unique_lock lock(mutex);
        // Waits until the barrier block really holds the queue before any download begins.
        changed.wait(lock, [&] { return holding; });
    }
    Outcome first, second;
    // n1 answers at once and n2 is held, so n1's completion is the one that must hand over the
    // slot.
    auto r1 = downloader->downloadImageForURLRequest(request(server.image("n1")), first.success(), first.failure());
    auto r2 = downloader->downloadImageForURLRequest(request(server.held("n2")), second.success(), second.failure());
    EXPECT_EQ(downloader->queuedTaskCount(), 1u);
    // n2 reaching the server while the response queue is still blocked shows that the slot was
    // handed over without it.
    const bool nextRan = waitFor([&] { return server.requests("/held/n2") == 1; });
    EXPECT_TRUE(nextRan);
    EXPECT_EQ(downloader->activeRequestCount(), 1);
    EXPECT_EQ(downloader->queuedTaskCount(), 0u);
    // The callback and caching for n1 wait behind the blocked response queue.
    EXPECT_FALSE(first.done());
    EXPECT_EQ(cache->count(), 0u);
    release();
    server.release("n2");
    ASSERT_TRUE(waitFor([&] { return first.done() && second.done(); }));
    EXPECT_EQ(first.successes, 1);
    EXPECT_EQ(second.successes, 1);
    // Both images are cached once the response queue has run.
    EXPECT_EQ(cache->count(), 2u);
    settle(downloader, r2->task);
    EXPECT_EQ(downloader->activeRequestCount(), 0);
}

// The policy decides whether a pre-cached image answers the request. Reading from the cache gives
// a null receipt, the cached image, no response and no server hit. Otherwise the image is
// downloaded and then stored in the cache all the same. The last two cases pass raw values 4 and
// 5.
TEST_F(ImageDownloaderTest, CachePoliciesDecideWhetherTheImageCacheIsRead) {
    struct Case {
        NSURLRequestCachePolicy policy;
        bool readsCache;
    } cases[] = {{NSURLRequestUseProtocolCachePolicy, true},
                 {NSURLRequestReloadIgnoringLocalCacheData, false},
                 {NSURLRequestReturnCacheDataElseLoad, true},
                 {NSURLRequestReturnCacheDataDontLoad, true},
                 {static_cast<NSURLRequestCachePolicy>(4), false},
                 {static_cast<NSURLRequestCachePolicy>(5), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        auto downloader = makeDownloader();
        // A distinct path per policy keeps each case's server count separate.
        std::string url = server.image("policy" + std::to_string(c.policy));
        // A 2×2 image placed in the cache under the request's URL before the download is asked
        // for.
        auto cached = nkimage::imageOf(nkimage::solidBitmap(2, 2));
        cache->addImage(cached, url);
        Outcome outcome;
        auto receipt = downloader->downloadImageForURLRequest(request(url, c.policy), outcome.success(), outcome.failure());
        ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
        EXPECT_EQ(outcome.successes, 1);
        if (c.readsCache) {
            EXPECT_EQ(receipt, nullptr);
            EXPECT_EQ(outcome.image, cached);
            EXPECT_EQ(outcome.response, nullptr);
            EXPECT_EQ(server.requests("/img/policy" + std::to_string(c.policy)), 0);
        } else {
            ASSERT_NE(receipt, nullptr);
            EXPECT_NE(outcome.image, cached);
            EXPECT_EQ(server.requests("/img/policy" + std::to_string(c.policy)), 1);
            settle(downloader, receipt->task);
            EXPECT_EQ(cache->imageWithIdentifier(url), outcome.image);  // stored all the same
        }
    }
}

// A request without a URL gets no receipt and fails with NSURLErrorBadURL in NSURLErrorDomain,
// delivered later on the main queue with the caller's own request object.
TEST_F(ImageDownloaderTest, ARequestWithoutURLFailsWithBadURL) {
    auto downloader = makeDownloader();
    Outcome outcome;
    auto noURL = std::make_shared<NSURLRequest>(nullptr);
    EXPECT_EQ(downloader->downloadImageForURLRequest(noURL, outcome.success(), outcome.failure()), nullptr);
    EXPECT_FALSE(outcome.done());  // asynchronously, on the main queue
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->code(), NSURLErrorBadURL);
    EXPECT_EQ(std::string(outcome.error->domain()), NSURLErrorDomain);
    EXPECT_EQ(outcome.request, noURL);
}

// Bad answers reach the failure callback with the serializer's error; nothing is cached.
TEST_F(ImageDownloaderTest, BadAnswersFailAndCacheNothing) {
    struct Case {
        const char* path;
        bool hasResponse;
    } cases[] = {{"/corrupt", true}, {"/truncated", true}, {"/huge", true},
                 {"/missing", true}, {"/text", true},      {"/cut/x", false}};
    auto downloader = makeDownloader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome outcome;
        downloader->downloadImageForURLRequest(request(server.url(c.path)), outcome.success(), outcome.failure());
        ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
        EXPECT_EQ(outcome.failures, 1);
        ASSERT_TRUE(outcome.error);
        // Only cases that got a response check the serializer's error domain.
        if (c.hasResponse) {
            ASSERT_TRUE(outcome.response);
            EXPECT_EQ(std::string(outcome.error->domain()), "com.netkit.error.serialization.response");
        }
        EXPECT_EQ(cache->imageWithIdentifier(server.url(c.path)), nullptr);
    }
    // Zero usage confirms that no failed answer left anything in the cache.
    EXPECT_EQ(cache->memoryUsage(), 0u);
    EXPECT_TRUE(waitFor([&] { return downloader->activeRequestCount() == 0; }));
}

// The default configuration sets cookies, does not pipeline, times out at 60, and has a URL cache
// with 20 × 1024 × 1024 = 20971520 bytes of memory. The shared instance is a single object with a
// limit of 4, FIFO order, an auto-purging cache and an image response serializer.
TEST_F(ImageDownloaderTest, DefaultsAndTheSharedInstance) {
    auto configuration = NKImageDownloader::defaultURLSessionConfiguration();
    EXPECT_TRUE(configuration->HTTPShouldSetCookies());
    EXPECT_FALSE(configuration->HTTPShouldUsePipelining());
    EXPECT_EQ(configuration->timeoutIntervalForRequest(), 60.0);
    ASSERT_TRUE(configuration->URLCache());
    EXPECT_EQ(configuration->URLCache()->memoryCapacity(), 20u * 1024 * 1024);
    auto shared = NKImageDownloader::defaultInstance();
    EXPECT_EQ(shared, NKImageDownloader::defaultInstance());
    EXPECT_EQ(shared->maximumActiveDownloads(), 4);
    EXPECT_EQ(shared->downloadPrioritization(), NKImageDownloadPrioritizationFIFO);
    EXPECT_TRUE(std::dynamic_pointer_cast<NKAutoPurgingImageCache>(shared->imageCache()));
    EXPECT_TRUE(std::dynamic_pointer_cast<NKImageResponseSerializer>(shared->sessionManager()->responseSerializer()));
}

}  // namespace
