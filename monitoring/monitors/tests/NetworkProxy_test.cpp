// The request monitor's session hooks and delegate proxy against a loopback server: each
// caller delegate sees every callback it implements exactly once and none it does not,
// while every tapped callback yields exactly one event; untapped methods reach the caller
// with their completion handlers and their answers take effect; delegate-less sessions get
// the default delegate; the send switch; the shared session; sessions made before the
// hooks were installed.

#include "NetworkMonitorTestSupport.h"

#include <monitoring_monitors/ZUDNetworkProxy.h>
#include <monitoring_monitors/ZUDSessionDelgate.h>
#include <platform_net/NSURLCredential.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLProtectionSpace.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../platform/net/tests/SecretTLSServer.h"
#include "../../../platform/net/tests/TestCertificates.h"

using namespace netmon_test;
namespace sel = NSURLSessionSelector;

namespace {

// A caller delegate that, when it hears the completion, checks that the monitor's event 9
// for the task had been sent before.
class OrderCheckingRecorder : public URLSessionRecorder {
public:
    // Shared with the fixture's event recorder, so this delegate can count the monitor's events
    // from inside its own callback; it must be set before the session is made.
    std::shared_ptr<EventRecorder> events;
    // Atomic because the delegate callback writes it and the test thread reads it after the
    // run-loop wait; it stays false if the completion never reaches this delegate.
    std::atomic<bool> eventCameFirst{false};
    // Draining the dispatcher first flushes any event that was queued but not yet recorded. A
    // count of exactly one then shows that the monitor's completion event was emitted before the
    // caller heard the completion. The base class then records the callback as "complete".
    void taskDidCompleteWithError(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task, const NSErrorPtr& e) override {
        drainDispatcher();
        eventCameFirst = events->count(ZUDNetworkEventCompleted, task) == 1;
        URLSessionRecorder::taskDidCompleteWithError(session, task, e);
    }
};

// Collects the proxy's tapped selectors into a set, so a recorder given this set as unanswered
// implements none of the tapped methods.
std::set<std::string> allTapped() {
    std::set<std::string> tapped;
    for (const char* s : ZUDNetworkProxy::tappedSelectors()) tapped.insert(s);
    return tapped;
}

// Returns every tapped selector except the kept ones. Used as the unanswered set, it leaves the
// kept selectors as the only tapped methods the caller implements;
// tappedBut({taskDidCompleteWithError}) leaves only the completion.
std::set<std::string> tappedBut(std::initializer_list<const char*> kept) {
    std::set<std::string> dropped = allTapped();
    for (const char* k : kept) dropped.erase(k);
    return dropped;
}

class NetworkProxyTest : public NetworkMonitorTest {};

TEST_F(NetworkProxyTest, EachCallerSeesWhatItImplementsOnceAndEveryTapYieldsOneEvent) {
    // unanswered lists the selectors the recorder reports as not implemented; download switches
    // between a download task and a data task on the same /big route.
    struct Case {
        const char* what;
        std::set<std::string> unanswered;
        bool download;
    };
    const Case cases[] = {
        {"implements all", {}, false},
        {"implements none of the eight", allTapped(), false},
        {"implements only the completion", tappedBut({sel::taskDidCompleteWithError}), false},
        {"implements data and metrics only", tappedBut({sel::dataTaskDidReceiveData, sel::taskDidFinishCollectingMetrics}), false},
        {"download, implements all", {}, true},
        {"download, implements none of the eight", allTapped(), true},
    };
    // Each case gets a fresh caller and session, so caller counts start at zero. The events
    // recorder is shared across cases, so its counts are taken per task or against a baseline.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto caller = std::make_shared<OrderCheckingRecorder>();
        caller->events = events;
        caller->unanswered = c.unanswered;
        auto session = sessionWith(caller);
        // The proxy stands in for the caller even when the caller implements none of the tapped
        // methods.
        EXPECT_TRUE(std::dynamic_pointer_cast<ZUDNetworkProxy>(session->delegate())) << "the session answers the proxy";
        NSURLSessionTaskPtr task = c.download ? NSURLSessionTaskPtr(session->downloadTaskWithURL(url("/big")))
                                              : NSURLSessionTaskPtr(session->dataTaskWithURL(url("/big")));
        // The baseline is taken before resume because earlier cases' sessions also produced
        // invalidation events. Waiting for the count to rise past it waits for this session's own
        // invalidation.
        const std::size_t invalidBefore = events->count(ZUDNetworkEventInvalidSession);
        task->resume();
        session->finishTasksAndInvalidate();
        // Invalidation is the session's last event: every callback of the task came before.
        ASSERT_TRUE(spinMainRunLoopUntil(
            [&] {
                drainDispatcher();
                return events->count(ZUDNetworkEventInvalidSession) > invalidBefore;
            },
            20));
        // Drains the task queue so any work queued behind the events has run before the counts are
        // read.
        drainTaskQueue();

        // A selector counts as implemented unless the case lists it as unanswered.
        auto implements = [&](const char* s) { return c.unanswered.count(s) == 0; };
        EXPECT_EQ(events->count(ZUDNetworkEventCompleted, task), 1u);
        EXPECT_EQ(events->count(ZUDNetworkEventMetrics, task), 1u);
        // The caller's count depends on what it implements, while the event count checked above
        // stays at one in every case.
        EXPECT_EQ(caller->count("complete"), implements(sel::taskDidCompleteWithError) ? 1u : 0u);
        EXPECT_EQ(caller->count("metrics"), implements(sel::taskDidFinishCollectingMetrics) ? 1u : 0u);
        // Checked only when the caller answers the completion; otherwise eventCameFirst is never
        // set and stays false.
        if (implements(sel::taskDidCompleteWithError)) EXPECT_TRUE(caller->eventCameFirst.load());
        if (c.download) {
            EXPECT_EQ(events->count(ZUDNetworkEventFinishedDownload, task), 1u);
            EXPECT_GE(events->count(ZUDNetworkEventWroteData, task), 1u);
            EXPECT_EQ(caller->count("finishDownload"), implements(sel::downloadTaskDidFinishDownloadingToURL) ? 1u : 0u);
            // Write callbacks match write events one for one, so every tapped write also reached
            // an implementing caller.
            EXPECT_EQ(caller->count("write"), implements(sel::downloadTaskDidWriteData) ? events->count(ZUDNetworkEventWroteData, task) : 0u);
        } else {
            EXPECT_GE(events->count(ZUDNetworkEventReceivedData, task), 1u);
            // Data callbacks likewise match data events one for one when the caller implements
            // them.
            EXPECT_EQ(caller->count("data"), implements(sel::dataTaskDidReceiveData) ? events->count(ZUDNetworkEventReceivedData, task) : 0u);
            // The whole 100000-byte /big body arrived through the forwarded chunks, so the proxy
            // neither dropped nor duplicated any.
            if (implements(sel::dataTaskDidReceiveData)) EXPECT_EQ(caller->body().size(), 100000u);
        }
        // Untapped methods the caller implements still reach it.
        EXPECT_EQ(caller->count("response"), c.download ? 0u : 1u);
        // Invalidation reaches the caller only when it implements the invalidation method.
        EXPECT_EQ(caller->count("invalid"), implements(sel::didBecomeInvalidWithError) ? 1u : 0u);
        // No callback in this case set the recorder's wrong-queue flag.
        EXPECT_FALSE(caller->wrongQueue.load());
    }
}

// Both delegates are URLSessionRecorder instances that differ only in what they answer. The test
// checks that forwarding follows each instance rather than the class: the second answers nothing
// tapped and hears nothing, yet both tasks yield one event per callback.
TEST_F(NetworkProxyTest, TwoSessionsWithDelegatesOfOneClassEachYieldOneEventPerCallback) {
    auto first = std::make_shared<URLSessionRecorder>();
    auto second = std::make_shared<URLSessionRecorder>();
    second->unanswered = allTapped();
    auto a = sessionWith(first), b = sessionWith(second);
    auto ta = a->dataTaskWithURL(url("/ok"));
    auto tb = b->dataTaskWithURL(url("/ok2"));
    ta->resume();
    tb->resume();
    // Only the first caller can be waited on, because the second does not answer the completion.
    ASSERT_TRUE(first->waitForCompletion());
    // The task's state turns completed before its last callbacks are delivered: wait for them.
    ASSERT_TRUE(spinMainRunLoopUntil(
        [&] {
            drainDispatcher();
            return events->count(ZUDNetworkEventCompleted, tb) == 1 && events->count(ZUDNetworkEventCompleted, ta) == 1;
        },
        20));
    drainTaskQueue();
    for (const auto& task : {NSURLSessionTaskPtr(ta), NSURLSessionTaskPtr(tb)}) {
        EXPECT_EQ(events->count(ZUDNetworkEventCompleted, task), 1u);
        EXPECT_EQ(events->count(ZUDNetworkEventMetrics, task), 1u);
    }
    EXPECT_EQ(first->count("complete"), 1u);
    EXPECT_EQ(second->count("complete"), 0u);
    EXPECT_EQ(second->count("data"), 0u);
    // The "hello" body shows that the first caller's data callbacks were forwarded intact.
    EXPECT_EQ(first->bodyText(), "hello");
    a->finishTasksAndInvalidate();
    b->finishTasksAndInvalidate();
}

TEST_F(NetworkProxyTest, ARedirectAnsweredByTheCallerTakesEffect) {
    auto caller = std::make_shared<URLSessionRecorder>();
    // Returning a null request refuses the redirect, so the task should finish with the 302
    // response itself.
    caller->onRedirect = [](const NSHTTPURLResponsePtr&, const NSURLRequestPtr&) { return NSURLRequestPtr(); };
    auto session = sessionWith(caller);
    session->dataTaskWithURL(url("/redirect"))->resume();
    ASSERT_TRUE(caller->waitForCompletion());
    EXPECT_EQ(caller->count("redirect"), 1u);
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(caller->response);
    ASSERT_TRUE(http);
    // A followed redirect would leave a different final response, so a 302 here shows the caller's
    // answer was applied.
    EXPECT_EQ(http->statusCode(), 302) << "the caller stopped at the redirect";
    session->finishTasksAndInvalidate();
}

TEST_F(NetworkProxyTest, AServerTrustChallengeAnsweredByTheCallerTakesEffect) {
    TestTempFolder folder{"netmon-tls"};
    std::atomic<int> hits{0};
    // One self-signed TLS server serves both cases.
    auto tls = secrettls::serve(testcerts::makeSelfSigned(), folder.path(), hits);
    struct Case {
        const char* what;
        bool accept;
    };
    for (const Case& c : {Case{"accepted", true}, Case{"refused", false}}) {
        SCOPED_TRACE(c.what);
        auto caller = std::make_shared<URLSessionRecorder>();
        // Accepting answers with a credential for the server's own trust, which lets the
        // self-signed certificate through. Refusing cancels the challenge, so the task should fail
        // with NSURLErrorCancelled.
        caller->onChallenge = [&](const NSURLAuthenticationChallengePtr& challenge) {
            if (!c.accept) return std::make_pair(NSURLSessionAuthChallengeCancelAuthenticationChallenge, NSURLCredentialPtr());
            return std::make_pair(NSURLSessionAuthChallengeUseCredential,
                                  NSURLCredential::credentialForTrust(challenge->protectionSpace()->serverTrust()));
        };
        auto session = sessionWith(caller);
        session->dataTaskWithURL(NSURL::URLWithString(tls->url("/secret")))->resume();
        ASSERT_TRUE(caller->waitForCompletion());
        // The challenge is untapped, yet it reaches the caller exactly once in both cases.
        EXPECT_EQ(caller->count("challenge"), 1u);
        if (c.accept) {
            EXPECT_EQ(caller->error, nullptr);
            EXPECT_EQ(caller->bodyText(), "secret");
        } else {
            ASSERT_NE(caller->error, nullptr);
            EXPECT_EQ(caller->error->code(), NSURLErrorCancelled);
        }
        session->finishTasksAndInvalidate();
    }
}

TEST_F(NetworkProxyTest, ANilDelegateGetsTheDefaultDelegateAndHandlersStillRun) {
    auto session = sessionWith(nullptr);
    // A session made with no delegate is given the default delegate rather than the proxy.
    EXPECT_TRUE(std::dynamic_pointer_cast<ZUDSessionDelgate>(session->delegate()));
    std::atomic<bool> handled{false};
    std::string body;
    // The completion handler captures by reference; the run-loop wait below keeps body and handled
    // alive until it has run.
    auto task = session->dataTaskWithURL(url("/ok"), [&](std::optional<NSURLSession::Data> data, NSURLResponsePtr, NSErrorPtr error) {
        EXPECT_EQ(error, nullptr);
        if (data) body.assign(data->begin(), data->end());
        handled = true;
    });
    task->resume();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return handled.load(); }, 20));
    EXPECT_EQ(body, "hello");
    // Its record completes through its metrics and the batch after them.
    Value record = batches.waitForRecord("/ok");
    // The status code is stored in the record as a string.
    EXPECT_EQ(record.objectForKey(Value("wk_rc")), Value("200"));
    // Exactly one task-created event for the single task.
    EXPECT_EQ(events->count(ZUDNetworkEventTaskCreated), 1u);
    session->finishTasksAndInvalidate();
}

TEST_F(NetworkProxyTest, WithTheSendSwitchClosedEverythingBehavesAsWithoutTheMonitor) {
    // Closes the send switch for this test only; it is reopened at the end.
    ZUDNetwork::enableNetwork(false);
    auto caller = std::make_shared<URLSessionRecorder>();
    auto session = sessionWith(caller);
    session->dataTaskWithURL(url("/ok"))->resume();
    ASSERT_TRUE(caller->waitForCompletion());
    // With the switch closed, the caller still gets its completion, metrics and body exactly as it
    // would without the monitor.
    EXPECT_EQ(caller->count("complete"), 1u);
    EXPECT_EQ(caller->count("metrics"), 1u);
    EXPECT_EQ(caller->bodyText(), "hello");
    drainTaskQueue();
    // With the switch closed, no events were emitted and the task manager holds no records.
    EXPECT_EQ(events->total(), 0u);
    EXPECT_EQ(ZUDNetworkTaskManager::shareInstance()->recordCountForTesting(), 0u);
    session->finishTasksAndInvalidate();
    ZUDNetwork::enableNetwork(true);
}

TEST_F(NetworkProxyTest, TheSharedSessionFollowsTheOSVersionAndTheProtocolSwitch) {
    // At 13.0 with the protocol switch off, sharedSession returns the platform's own shared
    // session.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{13, 0, 0});
    ZUDNetwork::enableNetworkForProtocol(false);
    EXPECT_EQ(NSURLSession::sharedSession(), NSURLSession::platformSharedSession());

    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{15, 0, 0});
    // At 15.0 a replacement session is returned. It is made once and handed back again on later
    // calls, and it carries the default delegate.
    auto replacement = NSURLSession::sharedSession();
    EXPECT_NE(replacement, NSURLSession::platformSharedSession());
    EXPECT_EQ(NSURLSession::sharedSession(), replacement) << "made once";
    EXPECT_TRUE(std::dynamic_pointer_cast<ZUDSessionDelgate>(replacement->delegate()));
    // Invalidating it does nothing, as with the platform's own.
    replacement->invalidateAndCancel();
    std::atomic<bool> handled{false};
    replacement->dataTaskWithURL(url("/ok"), [&](std::optional<NSURLSession::Data>, NSURLResponsePtr, NSErrorPtr) { handled = true; })->resume();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return handled.load(); }, 20));
    // A request on the replacement still produces a record.
    EXPECT_FALSE(batches.waitForRecord("/ok").isNull());

    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{13, 0, 0});
    ZUDNetwork::enableNetworkForProtocol(true);
    // At 13.0 with the protocol switch back on, a replacement is returned again. It is neither the
    // platform's session nor the one made at 15.0.
    auto below14 = NSURLSession::sharedSession();
    EXPECT_NE(below14, NSURLSession::platformSharedSession());
    EXPECT_NE(below14, replacement);
}

class SessionsBeforeInstallationTest : public NetworkMonitorTest {
protected:
    // Keeps the fixture from installing the hooks in setup, so the test can make sessions first
    // and call install() itself.
    bool installAtSetUp() const override { return false; }
};

TEST_F(SessionsBeforeInstallationTest, DeliverNoCallbacksAndLeaveNoRecord) {
    auto caller = std::make_shared<URLSessionRecorder>();
    auto early = sessionWith(caller);
    auto earlyPlain = sessionWith(nullptr);
    // The hooks are installed only after both sessions exist.
    install();
    EXPECT_EQ(early->delegate(), caller) << "a session made before stays as it was";
    auto task = early->dataTaskWithURL(url("/ok"));
    task->resume();
    std::atomic<bool> handled{false};
    earlyPlain->dataTaskWithURL(url("/ok2"), [&](std::optional<NSURLSession::Data>, NSURLResponsePtr, NSErrorPtr) { handled = true; })->resume();
    ASSERT_TRUE(caller->waitForCompletion());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return handled.load(); }, 20));
    EXPECT_EQ(caller->count("complete"), 1u);
    drainTaskQueue();
    // Neither early session produced events or left records, although both requests completed.
    EXPECT_EQ(events->total(), 0u);
    EXPECT_EQ(ZUDNetworkTaskManager::shareInstance()->recordCountForTesting(), 0u);
    early->finishTasksAndInvalidate();
    earlyPlain->finishTasksAndInvalidate();
}

}  // namespace
