/*
 * Tests how a session decides server trust over HTTPS, against a loopback server whose
 * certificates are made by the test. The TLSTest fixture starts that server with serve, handing it
 * the shared hit counter. Its run method builds an ephemeral session with a URLSessionRecorder as
 * delegate, loads "/secret", waits for the end and invalidates the session. The cases cover the
 * default refusal, each challenge disposition, what the challenge describes, evaluation against
 * chosen anchors, and challenges held open by HeldChallenges while the main run loop spins. The
 * hit count shows whether any request reached the server before trust was granted.
 */
#include <gtest/gtest.h>

#include <platform_dispatch/RunLoopSpin.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLSession.h>
#include <platform_net/SecTrust.h>

#include "../../foundation/tests/TestTempFolder.h"
#include "LoopbackServer.h"
#include "SecretTLSServer.h"
#include "TestCertificates.h"
#include "URLSessionRecorder.h"

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with the object.
struct TempDir {
    TestTempFolder folder{"tls"};
    // Initialised from folder, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::string path = folder.path();
};

// An HTTPS server on 127.0.0.1 with a certificate made for the test; counts the requests
// that reach it (none may while the trust is undecided or refused).
class TLSTest : public ::testing::Test {
protected:
    // Each call replaces any earlier server. hits is an atomic and cannot be copied, so the server
    // is handed the fixture's own counter.
    void serve(const testcerts::Certificate& certificate) { server = secrettls::serve(certificate, dir.path, hits); }

    std::shared_ptr<URLSessionRecorder> run(std::shared_ptr<URLSessionRecorder> recorder) {
        auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(),
                                                              recorder, nullptr);
        // Gives the recorder the delegate queue to check its callbacks against; the tests then
        // read wrongQueue.
        recorder->expectedQueue = session->delegateQueue();
        session->dataTaskWithURL(NSURL::URLWithString(server->url("/secret")))->resume();
        EXPECT_TRUE(recorder->waitForCompletion());
        // Runs only after the wait, so the single task has ended before the session is
        // invalidated.
        session->finishTasksAndInvalidate();
        return recorder;
    }

    TempDir dir;
    std::atomic<int> hits{0};
    // Declared last, so it is destroyed first: the server stops before the counter and folder it
    // was given go away.
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(TLSTest, ASelfSignedCertificateIsRefusedByDefaultBeforeAnyRequest) {
    serve(testcerts::makeSelfSigned());
    // No delegate answers here, so the built-in trust evaluation decides, and it refuses a
    // self-signed certificate.
    NSErrorPtr error = secrettls::loadWithDefaultTrust(server->url("/secret"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSURLErrorServerCertificateUntrusted);
    // The refusal carries the peer's trust in userInfo, so a caller can inspect or re-evaluate it.
    EXPECT_TRUE(error->userInfo().at(Value(NSURLErrorFailingURLPeerTrustErrorKey)).objectAs<SecTrust>());
    // The description names the host between typographic quotes.
    EXPECT_NE(error->localizedDescription().find("\u201c127.0.0.1\u201d"), std::string::npos);
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(TLSTest, ChallengeDispositionsDecideTheConnection) {
    serve(testcerts::makeSelfSigned());
    struct Case {
        const char* name;
        NSURLSessionAuthChallengeDisposition disposition;
        bool withCredential;
        int64_t error;  // 0: the load succeeds
    };
    const Case cases[] = {
        {"use credential", NSURLSessionAuthChallengeUseCredential, true, 0},
        {"default handling", NSURLSessionAuthChallengePerformDefaultHandling, false, NSURLErrorServerCertificateUntrusted},
        {"reject", NSURLSessionAuthChallengeRejectProtectionSpace, false, NSURLErrorServerCertificateUntrusted},
        {"cancel", NSURLSessionAuthChallengeCancelAuthenticationChallenge, false, NSURLErrorCancelled},
    };
    // All cases share one server, so hits is reset at the top of each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hits = 0;
        auto recorder = std::make_shared<URLSessionRecorder>();
        // For "use credential" the credential is built from the server's own trust, which accepts
        // the self-signed certificate; every other case answers without one.
        recorder->onChallenge = [&](const NSURLAuthenticationChallengePtr& challenge) {
            auto credential = c.withCredential ? NSURLCredential::credentialForTrust(challenge->protectionSpace()->serverTrust())
                                               : nullptr;
            return std::make_pair(c.disposition, credential);
        };
        run(recorder);
        if (c.error == 0) {
            EXPECT_EQ(recorder->error, nullptr);
            EXPECT_EQ(recorder->bodyText(), "secret");
            EXPECT_EQ(hits.load(), 1);
        } else {
            // Default handling and reject both end as untrusted, because the certificate is
            // self-signed; cancel ends as cancelled.
            ASSERT_NE(recorder->error, nullptr);
            EXPECT_EQ(recorder->error->code(), c.error);
            EXPECT_EQ(hits.load(), 0);
        }
        // For every disposition the question is asked exactly once, and only at the session level
        // when the session delegate answers it.
        EXPECT_EQ(recorder->count("challenge"), 1u);
        EXPECT_EQ(recorder->count("taskChallenge"), 0u);
        EXPECT_FALSE(recorder->wrongQueue);
    }
}

TEST_F(TLSTest, TheChallengeDescribesTheServerAndGoesToTheTaskWhenTheSessionLevelIsMissing) {
    serve(testcerts::makeSelfSigned());
    auto recorder = std::make_shared<URLSessionRecorder>();
    // The session-level challenge selector is left unanswered, so the challenge falls through to
    // the task-level callback instead.
    recorder->unanswered = {NSURLSessionSelector::didReceiveChallenge};
    recorder->onChallenge = [](const NSURLAuthenticationChallengePtr& challenge) {
        return std::make_pair(NSURLSessionAuthChallengeUseCredential,
                              NSURLCredential::credentialForTrust(challenge->protectionSpace()->serverTrust()));
    };
    run(recorder);
    EXPECT_EQ(recorder->error, nullptr);
    EXPECT_EQ(recorder->count("taskChallenge"), 1u);
    auto space = recorder->challenge->protectionSpace();
    EXPECT_EQ(space->authenticationMethod(), NSURLAuthenticationMethodServerTrust);
    EXPECT_EQ(space->host(), "127.0.0.1");
    EXPECT_EQ(space->port(), server->port());
    EXPECT_EQ(space->protocol(), "https");
    ASSERT_NE(space->serverTrust(), nullptr);
    // A self-signed certificate makes a chain of exactly one certificate.
    EXPECT_EQ(SecTrustGetCertificateCount(space->serverTrust()), 1);

    auto& t = *recorder->metrics->transactionMetrics.at(0);
    // The handshake's timestamps must exist and be ordered: secure start, then secure end, then
    // connect end.
    ASSERT_TRUE(t.secureConnectionStartDate && t.secureConnectionEndDate && t.connectEndDate);
    EXPECT_LE(t.secureConnectionStartDate->timeIntervalSinceReferenceDate(), t.secureConnectionEndDate->timeIntervalSinceReferenceDate());
    EXPECT_LE(t.secureConnectionEndDate->timeIntervalSinceReferenceDate(), t.connectEndDate->timeIntervalSinceReferenceDate());
}

TEST_F(TLSTest, TheTrustCarriesThePeerChainForTheDelegateToEvaluate) {
    auto ca = testcerts::makeCA("Test Root");
    auto other = testcerts::makeCA("Other Root");
    serve(testcerts::makeServer(ca));
    // Only ca signed the server's certificate, so evaluation passes with it and fails with other,
    // which leads to cancellation.
    for (auto* anchor : {&ca, &other}) {
        hits = 0;
        auto recorder = std::make_shared<URLSessionRecorder>();
        recorder->onChallenge = [anchor](const NSURLAuthenticationChallengePtr& challenge) {
            auto trust = challenge->protectionSpace()->serverTrust();
            // Replacing the anchors makes evaluation trust only this root for this one check.
            SecTrustSetAnchorCertificates(trust, {SecCertificateCreateWithData(anchor->der())});
            if (SecTrustEvaluateWithError(trust, nullptr))
                return std::make_pair(NSURLSessionAuthChallengeUseCredential, NSURLCredential::credentialForTrust(trust));
            return std::make_pair(NSURLSessionAuthChallengeCancelAuthenticationChallenge, NSURLCredentialPtr());
        };
        run(recorder);
        if (anchor == &ca) {
            EXPECT_EQ(recorder->error, nullptr);
            EXPECT_EQ(hits.load(), 1);
        } else {
            ASSERT_NE(recorder->error, nullptr);
            EXPECT_EQ(recorder->error->code(), NSURLErrorCancelled);
            EXPECT_EQ(hits.load(), 0);
        }
    }
}

// A session delegate that keeps each trust question unanswered until the test answers it.
class HeldChallenges : public NSURLSessionDelegate {
    // Declares the optional delegate method, so the session sees that the object answers it.
    NS_CLASS(HeldChallenges, NSURLSessionDelegate)
    NS_SELECTORS("URLSession:didReceiveChallenge:completionHandler:")
public:
    // Keeps the completion without calling it, which leaves the task waiting for its trust answer.
    void didReceiveChallenge(const NSURLSessionPtr&, const NSURLAuthenticationChallengePtr& challenge,
                             ChallengeCompletion completion) override {
        std::lock_guard lock(m);
        held.push_back({challenge, std::move(completion)});
    }
    size_t count() {
        std::lock_guard lock(m);
        return held.size();
    }
    // Copies the question under the lock but calls its completion after releasing it, so the lock
    // is not held while the session handles the answer.
    void answer(size_t index, NSURLSessionAuthChallengeDisposition disposition) {
        std::pair<NSURLAuthenticationChallengePtr, ChallengeCompletion> question;
        {
            std::lock_guard lock(m);
            question = held.at(index);
        }
        // Always answers with a credential built from the server's trust; disposition alone
        // decides whether it is used.
        auto credential = NSURLCredential::credentialForTrust(question.first->protectionSpace()->serverTrust());
        question.second(disposition, credential);
    }

private:
    std::mutex m;
    std::vector<std::pair<NSURLAuthenticationChallengePtr, ChallengeCompletion>> held;
};

// One task's result, written by its completion handler and read by the test's spin loop.
struct Completion {
    std::atomic<bool> done{false};
    NSErrorPtr error;
    std::string body;
    // The handler captures this, so the Completion must outlive the task it is given to.
    NSURLSessionDataTask::CompletionHandler handler() {
        return [this](std::optional<std::vector<uint8_t>> data, NSURLResponsePtr, NSErrorPtr e) {
            error = e;
            // When no data comes back, body stays empty; done is set last, after error and body
            // are stored.
            if (data) body.assign(data->begin(), data->end());
            done = true;
        };
    }
};

// While one task waits for its trust answer, the session's other tasks load; the waiting
// one then goes on with the answer, or ends at once when cancelled.
TEST_F(TLSTest, AnUnansweredTrustQuestionHoldsUpNoOtherTask) {
    serve(testcerts::makeSelfSigned());
    LoopbackServer plain;
    // A plain HTTP server: its task meets no trust question at all.
    plain.routes().Get("/plain", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    plain.start();

    enum class Then { Trust, Cancel };
    for (Then then : {Then::Trust, Then::Cancel}) {
        SCOPED_TRACE(then == Then::Trust ? "answered late" : "cancelled while waiting");
        hits = 0;
        auto delegate = std::make_shared<HeldChallenges>();
        auto session =
            NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(), delegate, nullptr);
        Completion a, b;
        auto taskA = session->dataTaskWithURL(NSURL::URLWithString(server->url("/secret")), a.handler());
        taskA->resume();
        // Waits until A's challenge is held, so B starts while A is blocked on it.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return delegate->count() == 1; }, 10));

        session->dataTaskWithURL(NSURL::URLWithString(plain.url("/plain")), b.handler())->resume();
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return b.done.load(); }, 10));
        EXPECT_EQ(b.error, nullptr);
        EXPECT_EQ(b.body, "plain");
        EXPECT_FALSE(a.done.load());
        EXPECT_EQ(hits.load(), 0);  // nothing of A's request went out before the answer

        if (then == Then::Trust) {
            delegate->answer(0, NSURLSessionAuthChallengeUseCredential);
            ASSERT_TRUE(spinMainRunLoopUntil([&] { return a.done.load(); }, 10));
            EXPECT_EQ(a.error, nullptr);
            EXPECT_EQ(a.body, "secret");
            EXPECT_EQ(hits.load(), 1);
            EXPECT_EQ(delegate->count(), 1u);  // the connection made again is not asked about twice
        } else {
            // Cancels while the completion is still held, so the cancel alone has to end the task.
            taskA->cancel();
            // Well within the request time-out (60 s) that a stalled engine would wait for.
            ASSERT_TRUE(spinMainRunLoopUntil([&] { return a.done.load(); }, 10));
            ASSERT_NE(a.error, nullptr);
            EXPECT_EQ(a.error->code(), NSURLErrorCancelled);
            delegate->answer(0, NSURLSessionAuthChallengeUseCredential);  // too late: changes nothing
            EXPECT_EQ(hits.load(), 0);
        }
        session->finishTasksAndInvalidate();
    }
}

TEST_F(TLSTest, AnUnansweredTrustQuestionTimesOutLikeASilentServer) {
    serve(testcerts::makeSelfSigned());
    auto delegate = std::make_shared<HeldChallenges>();
    auto session =
        NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(), delegate, nullptr);
    auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server->url("/secret")));
    // A 0.3 s request timeout bounds how long the unanswered question may stay open.
    request->setTimeoutInterval(0.3);
    Completion a;
    session->dataTaskWithRequest(request, a.handler())->resume();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return a.done.load(); }, 10));
    ASSERT_NE(a.error, nullptr);
    EXPECT_EQ(a.error->code(), NSURLErrorTimedOut);
    // The question was asked once and never answered, yet the task still ended with a timeout.
    EXPECT_EQ(delegate->count(), 1u);
    EXPECT_EQ(hits.load(), 0);
    // The held completion is never called, so the session is cancelled rather than left to finish
    // its tasks.
    session->invalidateAndCancel();
}

}  // namespace
