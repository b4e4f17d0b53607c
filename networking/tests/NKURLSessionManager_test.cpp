/*
 * Drives NKURLSessionManager through its session-delegate methods, mostly by calling them directly
 * on tasks that are never resumed, against a loopback server whose "hang" route holds a request
 * until the server's gate opens. The fixture gives each test a fresh manager, and at tear-down it
 * invalidates that manager's session and waits for the event, since the session holds the manager
 * until then. The tests cover which delegate selectors the manager answers and the per-task
 * records that carry progress, body and completion. They also cover challenge answers, task lists,
 * copies, invalidation with reset, background finish events and the completion notification.
 */
#include <networking/NKHTTPResponseSerializer.h>
#include <networking/NKNetworkingNotifications.h>
#include <networking/NKURLSessionManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLProtectionSpace.h>
#include <platform_runtime/NSException.h>

#include "NKSessionTestSupport.h"

namespace {

class URLSessionManagerTest : public ::testing::Test {
protected:
    // The hang route is registered before the server starts, and each test gets its own manager
    // with a new session.
    void SetUp() override {
        nktest::addHangRoute(server);
        server.start();
        manager = NKURLSessionManager::manager();
    }
    // The session holds the manager until its invalidation is delivered: waiting for it
    // leaves nothing alive when the process ends after the last test.
    void TearDown() override { EXPECT_TRUE(nktest::invalidateAndWait(*manager)); }

    // Defaults to "hang", so a resumed task stays open until it is cancelled or the server's gate
    // opens.
    NSURLRequestPtr request(const std::string& path = "hang") {
        return NSURLRequest::requestWithURL(NSURL::URLWithString(server.url(path)));
    }
    // Made through the manager, so the task gets a record holding the handler; the task is left
    // unresumed here.
    NSURLSessionDataTaskPtr dataTask(NKURLSessionManager::CompletionHandler done = nullptr) {
        return manager->dataTaskWithRequest(request(), nullptr, nullptr, std::move(done));
    }
    static NSURLAuthenticationChallengePtr challenge(const std::string& method) {
        auto space = std::make_shared<NSURLProtectionSpace>("127.0.0.1", 443, std::string("https"), std::nullopt, method);
        return std::make_shared<NSURLAuthenticationChallenge>(space, nullptr, 0, nullptr, nullptr);
    }

    nktest::Server server;
    NKURLSessionManager::Ptr manager;
};

// The optional delegate methods answer false until their block is set, and the handled ones always
// answer true. Setting the response block turns its selector on, and a copy of the manager does
// not take the block with it.
TEST_F(URLSessionManagerTest, UnsetOptionalEventsAreNotHandled) {
    const char* optional[] = {NSURLSessionSelector::didReceiveChallenge, NSURLSessionSelector::taskWillPerformHTTPRedirection,
                              NSURLSessionSelector::dataTaskDidReceiveResponse,
                              NSURLSessionSelector::dataTaskWillCacheResponse,
                              NSURLSessionSelector::didFinishEventsForBackgroundURLSession};
    for (const char* selector : optional) EXPECT_FALSE(manager->respondsToSelector(selector)) << selector;
    const char* handled[] = {NSURLSessionSelector::didBecomeInvalidWithError, NSURLSessionSelector::taskDidReceiveChallenge,
                             NSURLSessionSelector::taskNeedNewBodyStream, NSURLSessionSelector::taskDidSendBodyData,
                             NSURLSessionSelector::taskDidCompleteWithError,
                             NSURLSessionSelector::taskDidFinishCollectingMetrics,
                             NSURLSessionSelector::dataTaskDidBecomeDownloadTask, NSURLSessionSelector::dataTaskDidReceiveData,
                             NSURLSessionSelector::downloadTaskDidFinishDownloadingToURL,
                             NSURLSessionSelector::downloadTaskDidWriteData,
                             NSURLSessionSelector::downloadTaskDidResumeAtOffset};
    for (const char* selector : handled) EXPECT_TRUE(manager->respondsToSelector(selector)) << selector;

    manager->setDataTaskDidReceiveResponseBlock(
        [](const NSURLSessionPtr&, const NSURLSessionDataTaskPtr&, const NSURLResponsePtr&) { return NSURLSessionResponseAllow; });
    EXPECT_TRUE(manager->respondsToSelector(NSURLSessionSelector::dataTaskDidReceiveResponse));
    auto copy = manager->copy();
    EXPECT_FALSE(copy->respondsToSelector(NSURLSessionSelector::dataTaskDidReceiveResponse));
    copy->invalidateSessionCancelingTasks(true, false);  // the session holds its manager until then
}

TEST_F(URLSessionManagerTest, TaskRecordLivesUntilCompletion) {
    std::atomic<bool> done{false};
    // Starts non-null, so the later check proves the handler read a null progress: the record was
    // already gone when the completion ran.
    NSProgressPtr progressDuringCompletion = std::make_shared<NSProgress>();
    NSErrorPtr error;
    NSURLSessionDataTaskPtr task;
    task = dataTask([&](const NSURLResponsePtr&, const Value&, const NSErrorPtr& e) {
        progressDuringCompletion = manager->uploadProgressForTask(task);
        error = e;
        done = true;
    });
    // A new task carries the manager's task description and a record whose progress totals start
    // as unknown.
    EXPECT_EQ(task->taskDescription(), manager->taskDescriptionForSessionTasks());
    ASSERT_TRUE(manager->delegateForTask(task));
    EXPECT_EQ(manager->uploadProgressForTask(task)->totalUnitCount(), NSURLSessionTransferSizeUnknown);
    EXPECT_EQ(manager->downloadProgressForTask(task)->totalUnitCount(), NSURLSessionTransferSizeUnknown);
    // The hang route keeps the request open, so only the cancel ends it, and the error is a
    // cancellation.
    task->resume();
    task->cancel();
    ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
    EXPECT_FALSE(progressDuringCompletion);
    EXPECT_FALSE(manager->delegateForTask(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSURLErrorCancelled);
}

// The progress objects control the task. Pause and resume on the download progress suspend and
// resume it, and cancel on the upload progress cancels it.
TEST_F(URLSessionManagerTest, ProgressObjectsDriveTheTask) {
    auto task = dataTask();
    NSProgressPtr progress = manager->downloadProgressForTask(task);
    progress->pause();
    progress->resume();  // resumes the (suspended) task
    EXPECT_EQ(task->state(), NSURLSessionTaskStateRunning);
    progress->pause();
    EXPECT_EQ(task->state(), NSURLSessionTaskStateSuspended);
    manager->uploadProgressForTask(task)->cancel();
    // GE because a cancelled task may already have moved past Canceling to Completed.
    EXPECT_GE(task->state(), NSURLSessionTaskStateCanceling);
}

// A record makes its progress objects when first asked for (or when a progress block needs
// them): whenever that is, they show the counts reported so far and follow later reports.
TEST_F(URLSessionManagerTest, ProgressShowsReportedCountsWheneverAskedFor) {
    // The task comes from the session itself, not from the manager, so each case makes its own
    // record with delegateWithTask and feeds it reports directly.
    auto session = manager->session();
    auto task = session->downloadTaskWithRequest(request());
    struct Case {
        const char* name;
        bool askFirst;
        bool block;
    };
    for (Case c : {Case{"asked before the reports", true, false}, Case{"asked after the reports", false, false},
                   Case{"a block set before the reports", false, true}}) {
        SCOPED_TRACE(c.name);
        auto record = NKURLSessionManagerTaskDelegate::delegateWithTask(task);
        std::vector<int64_t> heard;
        if (c.block) {
            record->setDownloadProgressBlock([&](const NSProgressPtr& p) { heard.push_back(p->completedUnitCount()); });
        }
        NSProgressPtr early = c.askFirst ? record->downloadProgress() : nullptr;
        // Resumes at offset 30 of 90, then writes 10 bytes for 40 written in all. Whenever the
        // progress object is made, it shows 40 of 90, and one asked for early is the same object
        // afterwards.
        record->downloadTaskDidResumeAtOffset(session, task, 30, 90);
        record->downloadTaskDidWriteData(session, task, 10, 40, 90);
        NSProgressPtr progress = record->downloadProgress();
        if (early) {
            EXPECT_EQ(progress, early);
        }
        EXPECT_EQ(progress, record->downloadProgress());
        EXPECT_EQ(progress->totalUnitCount(), 90);
        EXPECT_EQ(progress->completedUnitCount(), 40);
        // Download reports leave the upload progress at an unknown total with zero done.
        EXPECT_EQ(record->uploadProgress()->totalUnitCount(), NSURLSessionTransferSizeUnknown);
        EXPECT_EQ(record->uploadProgress()->completedUnitCount(), 0);
        // Writing 50 more bytes brings the same progress object to 90 of 90.
        record->downloadTaskDidWriteData(session, task, 50, 90, 90);
        EXPECT_EQ(progress->completedUnitCount(), 90);
        if (c.block) {
            // The block hears at least the resume and the two writes, the last at 90. Without a
            // block, nothing is recorded.
            ASSERT_GE(heard.size(), 3u);
            EXPECT_EQ(heard.back(), 90);
        } else {
            EXPECT_TRUE(heard.empty());
        }
    }
    task->cancel();
}

// When the session reports an unknown total to send, the manager uses the request's Content-Length
// of 1024 instead. That value goes both to the send block and to the upload progress, whose total
// matches the task's own expected count.
TEST_F(URLSessionManagerTest, UnknownSendTotalTakesTheContentLengthHeader) {
    auto mutableRequest = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url("hang")));
    mutableRequest->setValue(std::string("1024"), "Content-Length");
    auto task = manager->dataTaskWithRequest(mutableRequest, nullptr, nullptr, nullptr);
    int64_t seen = 0;
    manager->setTaskDidSendBodyDataBlock(
        [&](const NSURLSessionPtr&, const NSURLSessionTaskPtr&, int64_t, int64_t, int64_t expected) { seen = expected; });
    manager->taskDidSendBodyData(manager->session(), task, 10, 10, NSURLSessionTransferSizeUnknown);
    EXPECT_EQ(seen, 1024);
    EXPECT_EQ(manager->uploadProgressForTask(task)->totalUnitCount(), task->countOfBytesExpectedToSend());
}

// The challenge handler's return value decides the answer. An integer is a disposition and is
// passed through. The exception is the default value 1 on a server-trust challenge: it evaluates
// the policy and, with no trust here, completes with 2 and attaches an untrusted-certificate error
// to the task. A credential completes with 0 and that credential. An error completes with 2 and is
// attached. An empty value leaves the challenge to the handler, and the manager does not complete
// it.
TEST_F(URLSessionManagerTest, ChallengeHandlerAnswers) {
    auto task = dataTask();
    auto session = manager->session();
    auto credential = NSURLCredential::credentialWithUser("u", "p", NSURLCredentialPersistenceNone);
    auto ownError = NSError::errorWithDomain("test", 7);
    struct Case {
        const char* name;
        std::string method;
        Value answer;
        bool completes;
        int64_t disposition;
        bool withCredential;
        int64_t attachedCode;  // 0: nothing attached
    } cases[] = {
        {"disposition 3", NSURLAuthenticationMethodServerTrust, Value(3), true, 3, false, 0},
        {"default on basic", NSURLAuthenticationMethodHTTPBasic, Value(1), true, 1, false, 0},
        {"default on trust evaluates (no trust: refused)", NSURLAuthenticationMethodServerTrust, Value(1), true, 2, false,
         NSURLErrorServerCertificateUntrusted},
        {"credential", NSURLAuthenticationMethodHTTPBasic, Value(credential), true, 0, true, 0},
        {"error", NSURLAuthenticationMethodHTTPBasic, Value(ownError), true, 2, false, 7},
        {"taken over", NSURLAuthenticationMethodHTTPBasic, Value(), false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attached error is cleared before each row, so a row that expects none cannot pick up
        // the previous row's error.
        NKURLSessionManager::setChallengeErrorForTask(*task, nullptr);
        // Copied so the handler owns its answer beyond this loop iteration.
        Value answer = c.answer;
        manager->setAuthenticationChallengeHandler(
            [answer](const NSURLSessionPtr&, const NSURLSessionTaskPtr&, const NSURLAuthenticationChallengePtr&,
                     const NSURLSessionDelegate::ChallengeCompletion&) { return answer; });
        bool completed = false;
        int64_t disposition = -1;
        NSURLCredentialPtr given;
        manager->taskDidReceiveChallenge(session, task, challenge(c.method),
                                         [&](NSURLSessionAuthChallengeDisposition d, NSURLCredentialPtr cred) {
                                             completed = true;
                                             disposition = d;
                                             given = cred;
                                         });
        EXPECT_EQ(completed, c.completes);
        if (!c.completes) continue;
        EXPECT_EQ(disposition, c.disposition);
        EXPECT_EQ(given != nullptr, c.withCredential);
        NSErrorPtr attached = NKURLSessionManager::challengeErrorForTask(*task);
        EXPECT_EQ(attached ? attached->code() : 0, c.attachedCode);
    }

    // Any other kind of value, here a string, throws an "Invalid Return Value" exception instead
    // of completing.
    manager->setAuthenticationChallengeHandler(
        [](const NSURLSessionPtr&, const NSURLSessionTaskPtr&, const NSURLAuthenticationChallengePtr&,
           const NSURLSessionDelegate::ChallengeCompletion&) { return Value("neither"); });
    try {
        manager->taskDidReceiveChallenge(session, task, challenge(NSURLAuthenticationMethodHTTPBasic),
                                         [](NSURLSessionAuthChallengeDisposition, NSURLCredentialPtr) {});
        FAIL() << "expected an exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "Invalid Return Value");
    }
}

// Building the trust error needs no trust object. The result is an untrusted-certificate error in
// the URL error domain. Its description quotes the host between curly quotes, and its user info
// holds the whole failing URL.
TEST_F(URLSessionManagerTest, TrustErrorNamesTheHost) {
    NSURLPtr url = NSURL::URLWithString("https://api.example.com/v1/items");
    NSErrorPtr error = NKURLSessionManager::serverTrustErrorForServerTrust(nullptr, url);
    EXPECT_EQ(error->domain(), NSURLErrorDomain);
    EXPECT_EQ(error->code(), NSURLErrorServerCertificateUntrusted);
    EXPECT_NE(error->localizedDescription().find("\u201Capi.example.com\u201D"), std::string::npos);
    EXPECT_EQ(Value(error->userInfo()).objectForKey(Value(NSURLErrorFailingURLStringErrorKey)).stringValue(),
              url->absoluteString());
}

// When a data task becomes a download task, its record moves over: the download task now has the
// same record, and the data task has none.
TEST_F(URLSessionManagerTest, DataTaskTurnedDownloadKeepsItsRecord) {
    auto task = dataTask();
    auto record = manager->delegateForTask(task);
    auto download = manager->session()->downloadTaskWithRequest(request());
    manager->dataTaskDidBecomeDownloadTask(manager->session(), task, download);
    EXPECT_EQ(manager->delegateForTask(download), record);
    EXPECT_FALSE(manager->delegateForTask(task));
}

// The lists come from the session's tasks, with the data task first. A key path that names no task
// list yields no value.
TEST_F(URLSessionManagerTest, TaskListsAnswerTheSessionsTasks) {
    auto data = dataTask();
    auto first = manager->downloadTaskWithRequest(request(), nullptr, nullptr, nullptr);
    auto second = manager->downloadTaskWithRequest(request(), nullptr, nullptr, nullptr);
    auto all = manager->tasks();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], data);
    EXPECT_EQ(manager->dataTasks().size(), 1u);
    EXPECT_EQ(manager->uploadTasks().size(), 0u);
    EXPECT_EQ(manager->downloadTasks().size(), 2u);
    EXPECT_FALSE(manager->tasksForKeyPath("other").has_value());
}

// A copy gets its own session with an equal configuration and keeps the class name; the original's
// description mentions its session.
TEST_F(URLSessionManagerTest, CopyHasItsOwnSessionAndNoCallbacks) {
    auto copy = manager->copy();
    EXPECT_NE(copy->session(), manager->session());
    EXPECT_EQ(copy->className(), "NKURLSessionManager");
    EXPECT_DOUBLE_EQ(copy->session()->configuration()->timeoutIntervalForRequest(),
                     manager->session()->configuration()->timeoutIntervalForRequest());
    EXPECT_NE(manager->description().find("session: "), std::string::npos);
    // The copy's session holds the copy until invalidated, and the tear-down only covers the
    // fixture's manager.
    copy->invalidateSessionCancelingTasks(true, false);
}

// A background session that has run out of tasks tells the manager's callback, which runs
// asynchronously on the main queue (not on the delegate queue that delivered the event);
// without a callback the event is not asked for at all.
TEST_F(URLSessionManagerTest, BackgroundEventsEndOnTheMainQueue) {
    server.routes().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    // A separate manager on a background configuration; the tear-down does not cover it, hence the
    // invalidation at the end.
    auto background = NKURLSessionManager::manager(
        NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("nk.test.background.events"));
    // With no callback set, the finish event is not answered at all.
    EXPECT_FALSE(background->respondsToSelector(NSURLSessionSelector::didFinishEventsForBackgroundURLSession));
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    NSURLSessionPtr told;
    background->setDidFinishEventsForBackgroundURLSessionBlock([&](const NSURLSessionPtr& session) {
        // Recorded from inside the block, to show it ran on the main thread.
        onMain = NSThread::isMainThread();
        told = session;
        ++calls;
    });
    std::atomic<bool> done{false};
    auto task = background->dataTaskWithRequest(request("quick"), nullptr, nullptr,
                                                [&](const NSURLResponsePtr&, const Value&, const NSErrorPtr&) { done = true; });
    task->resume();
    // Waits for both the task's completion and the finish event, which follows once the background
    // session has no tasks left.
    ASSERT_TRUE(nktest::waitFor([&] { return done.load() && calls.load() > 0; }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(told, background->session());
    // Cleared before invalidating, because the block refers to this test's locals.
    background->setDidFinishEventsForBackgroundURLSessionBlock(nullptr);
    EXPECT_TRUE(nktest::invalidateAndWait(*background));
}

// Here the arguments are the reverse of the tear-down's. Invalidation still reaches both the block
// and the notification observers of the old session. Afterwards the manager holds a different
// session that still makes tasks.
TEST_F(URLSessionManagerTest, InvalidationIsToldAndResetMakesANewSession) {
    std::atomic<bool> blockCalled{false}, notified{false};
    NSURLSessionPtr first = manager->session();
    manager->setSessionDidBecomeInvalidBlock([&](const NSURLSessionPtr& s, const NSErrorPtr&) { blockCalled = s == first; });
    // Observes only notifications whose object is the first session.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NKURLSessionDidInvalidateNotification, Value(first), nullptr, [&](const NSNotification&) { notified = true; });
    manager->invalidateSessionCancelingTasks(false, true);
    ASSERT_TRUE(nktest::waitFor([&] { return blockCalled.load() && notified.load(); }));
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_NE(manager->session(), first);
    EXPECT_TRUE(dataTask());  // the new session makes tasks again
    // The block refers to this test's locals: it must not hear the tear-down's invalidation.
    manager->setSessionDidBecomeInvalidBlock(nullptr);
}

// Task identifiers count per session: after a reset the new session's first task has the
// identifier of the old session's first task, which may still be finishing. Each keeps its
// own record, so both completions run, each with its own answer.
TEST_F(URLSessionManagerTest, AfterAResetOldAndNewTasksKeepTheirOwnRecords) {
    server.routes().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"who\":\"b\"}", "application/json");
    });
    // One per task, filled in by that task's own completion handler.
    struct Result {
        std::atomic<bool> done{false};
        Value object;
        NSErrorPtr error;
    } old, fresh;
    // Returns a completion handler that writes into the given result, which must outlive the task.
    auto record = [](Result& r) {
        return [&r](const NSURLResponsePtr&, const Value& o, const NSErrorPtr& e) {
            r.object = o;
            r.error = e;
            r.done = true;
        };
    };
    auto a = manager->dataTaskWithRequest(request("hang"), nullptr, nullptr, record(old));
    a->resume();
    manager->invalidateSessionCancelingTasks(false, true);  // a goes on to its end
    auto b = manager->dataTaskWithRequest(request("b"), nullptr, nullptr, record(fresh));
    // This equality is the premise: both sessions number their tasks from the same start, so the
    // new task repeats the old one's identifier.
    ASSERT_EQ(b->taskIdentifier(), a->taskIdentifier());
    // The old task's record survives the reset, and the lookup tells the two tasks apart even
    // though their identifiers match.
    ASSERT_TRUE(manager->delegateForTask(a));
    EXPECT_NE(manager->delegateForTask(a), manager->delegateForTask(b));
    b->resume();
    ASSERT_TRUE(nktest::waitFor([&] { return fresh.done.load(); }));
    EXPECT_FALSE(fresh.error);
    EXPECT_EQ(fresh.object.objectForKey("who"), Value("b"));
    // Only now is the old request released; the hang route answers an empty JSON object, which the
    // old task's handler must receive.
    server.openGate();
    ASSERT_TRUE(nktest::waitFor([&] { return old.done.load(); }));
    EXPECT_FALSE(old.error);
    EXPECT_EQ(old.object, Value::dict({}));
}

// The body arrives in pieces; the record hands all of it to the serializer and the notification.
TEST_F(URLSessionManagerTest, ChunksMakeOneBody) {
    // The plain HTTP serializer hands the body back as data, so the decoded object's size can be
    // compared with the bytes fed.
    manager->setResponseSerializer(NKHTTPResponseSerializer::serializer());
    // Three pieces totalling 60 bytes, then no pieces at all; in both runs the handler's object
    // and the notification's data have the total size.
    for (std::vector<size_t> chunks : {std::vector<size_t>{10, 20, 30}, std::vector<size_t>{}}) {
        std::atomic<bool> done{false}, notified{false};
        Value object, noted;
        auto task = dataTask([&](const NSURLResponsePtr&, const Value& o, const NSErrorPtr&) {
            object = o;
            done = true;
        });
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
            NKNetworkingTaskDidCompleteNotification, Value(task), nullptr, [&](const NSNotification& n) {
                noted = n.userInfo().objectForKey(Value(NKNetworkingTaskDidCompleteResponseDataKey));
                notified = true;
            });
        size_t total = 0;
        for (size_t n : chunks) {
            // Fed straight to the delegate method; the task itself is never resumed.
            manager->dataTaskDidReceiveData(manager->session(), task, std::vector<uint8_t>(n, 'a'));
            total += n;
        }
        manager->taskDidCompleteWithError(manager->session(), task, nullptr);
        ASSERT_TRUE(nktest::waitFor([&] { return done.load() && notified.load(); }));
        NSNotificationCenter::defaultCenter()->removeObserver(token);
        EXPECT_EQ(noted.asData().size(), total);
        EXPECT_EQ(object.asData().size(), total);
        // The record is removed once the completion has run.
        EXPECT_FALSE(manager->delegateForTask(task));
        task->cancel();
    }
}

// The completion notification tells those observing its name when the task completes, with
// the body; one registering after that (while the completion still waits for the main queue)
// is not told, and the completion handler runs either way.
TEST_F(URLSessionManagerTest, CompletionNotificationGoesToThoseObservingAtCompletion) {
    manager->setResponseSerializer(NKHTTPResponseSerializer::serializer());
    // Runs twice: once with the observer registered before completion, and once registered after
    // taskDidCompleteWithError but before the main run loop is spun.
    for (bool observedFirst : {true, false}) {
        SCOPED_TRACE(observedFirst ? "observed before the completion" : "observed after the completion");
        bool done = false;
        int notified = 0;
        Value noted;
        // A plain bool and int suffice, because the handler and the notification run on the main
        // run loop, which this thread spins in waitFor.
        auto task = dataTask([&](const NSURLResponsePtr&, const Value&, const NSErrorPtr&) { done = true; });
        auto observe = [&] {
            return NSNotificationCenter::defaultCenter()->addObserverForName(
                NKNetworkingTaskDidCompleteNotification, Value(task), nullptr, [&](const NSNotification& n) {
                    noted = n.userInfo().objectForKey(Value(NKNetworkingTaskDidCompleteResponseDataKey));
                    ++notified;
                });
        };
        auto token = observedFirst ? observe() : nullptr;
        manager->dataTaskDidReceiveData(manager->session(), task, std::vector<uint8_t>(16, 'a'));
        manager->taskDidCompleteWithError(manager->session(), task, nullptr);
        if (!token) token = observe();  // the handler's block waits for this thread's run loop
        ASSERT_TRUE(nktest::waitFor([&] { return done; }));
        // The notification is posted in the handler's block, right after the handler.
        EXPECT_EQ(notified, observedFirst ? 1 : 0);
        // When the notification arrives, it carries the 16 bytes fed; otherwise noted stays empty.
        EXPECT_EQ(noted.isData() ? noted.asData().size() : 0u, observedFirst ? 16u : 0u);
        NSNotificationCenter::defaultCenter()->removeObserver(token);
        task->cancel();
    }
}

// The session hands its pieces over to keep: the first becomes the task's buffer, later ones
// are appended, and a data block set on the manager still sees every piece whole.
TEST_F(URLSessionManagerTest, HandedOverPiecesMakeOneBodyAndReachTheDataBlock) {
    manager->setResponseSerializer(NKHTTPResponseSerializer::serializer());
    struct Case {
        bool owned;
        bool block;
    };
    // Every mix of handed-over or copied pieces, with and without a data block.
    for (Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(::testing::Message() << "owned " << c.owned << ", block " << c.block);
        std::vector<std::vector<uint8_t>> seen;
        // Set or cleared for each case, so a block from an earlier case cannot record into this
        // case's vector.
        manager->setDataTaskDidReceiveDataBlock(
            c.block ? NKURLSessionManager::DataTaskDidReceiveDataBlock(
                          [&](const NSURLSessionPtr&, const NSURLSessionDataTaskPtr&, const std::vector<uint8_t>& data) {
                              seen.push_back(data);
                          })
                    : nullptr);
        std::atomic<bool> done{false};
        Value object;
        auto task = dataTask([&](const NSURLResponsePtr&, const Value& o, const NSErrorPtr&) {
            object = o;
            done = true;
        });
        std::vector<std::vector<uint8_t>> pieces{std::vector<uint8_t>(10, 'a'), std::vector<uint8_t>(20, 'b'),
                                                 std::vector<uint8_t>(30, 'c')};
        std::vector<uint8_t> whole;
        // Taken by value, so moving the piece into the manager leaves the pieces vector whole for
        // the final comparison.
        for (auto piece : pieces) {
            whole.insert(whole.end(), piece.begin(), piece.end());
            if (c.owned)
                manager->dataTaskDidReceiveOwnedData(manager->session(), task, std::move(piece));
            else
                manager->dataTaskDidReceiveData(manager->session(), task, piece);
        }
        manager->taskDidCompleteWithError(manager->session(), task, nullptr);
        ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
        // The body is the 60 bytes in order, and the block, when set, saw each piece exactly as
        // sent.
        EXPECT_EQ(object.asData(), whole);
        EXPECT_EQ(seen, c.block ? pieces : std::vector<std::vector<uint8_t>>{});
        manager->setDataTaskDidReceiveDataBlock(nullptr);
        task->cancel();
    }
}

// A record whose manager went away cannot decode anything: it reports a cancellation.
TEST_F(URLSessionManagerTest, CompletionWithoutManagerReportsCancellation) {
    // Made by the session directly, so the record built next belongs to no manager.
    auto task = manager->session()->dataTaskWithRequest(request());
    auto record = NKURLSessionManagerTaskDelegate::delegateWithTask(task);
    std::atomic<bool> done{false};
    NSErrorPtr error;
    bool onMain = false;
    record->setCompletionHandler([&](const NSURLResponsePtr&, const Value&, const NSErrorPtr& e) {
        error = e;
        onMain = NSThread::isMainThread();
        done = true;
    });
    // Completing such a record gives the handler a cancellation error, still on the main thread.
    record->taskDidCompleteWithError(manager->session(), task, nullptr);
    ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSURLErrorDomain);
    EXPECT_EQ(error->code(), NSURLErrorCancelled);
    EXPECT_TRUE(onMain);
    task->cancel();
}

}  // namespace
