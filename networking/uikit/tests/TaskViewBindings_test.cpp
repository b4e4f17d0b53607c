/*
 * Tests the helpers that tie UIKit views to networking tasks. An activity indicator and a refresh
 * control follow one task's resume, suspend and complete notifications. Progress views follow a
 * task's byte counts. Web-view loads fetch a page through a session, let the caller rewrite it,
 * then hand it to the view. Each test runs real tasks against a local ImageServer, whose held
 * routes keep a task running until the test releases it, and posts notifications by hand on the
 * default center. The main queue is drained after each post because the bindings change views
 * there.
 */
#include <networking_uikit/TaskViewBindings.h>

#include <gtest/gtest.h>

#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSStringEncoding.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLSession.h>

#include <vector>

#include "ImageServer.h"

namespace {

// Spins the main run loop until the condition holds or 10 seconds pass and returns false on
// timeout, so callers ASSERT on it rather than read a view the binding has not updated yet.
bool waitForBinding(const std::function<bool()>& condition) { return spinMainRunLoopUntil(condition, 10); }
// Runs the work the bindings queued on the main queue, so the effect of a notification is visible
// to the next EXPECT.
void drainMain() { EXPECT_TRUE(nkimage::drainMainQueue()); }

// Each test gets its own server and ephemeral session; tasks from runningTask are kept in running
// so TearDown can wait for each of them.
class TaskBindingTest : public ::testing::Test {
protected:
    void TearDown() override {
        session->invalidateAndCancel();
        // Held transfers end on the loading thread: wait for them, so none is cut off at exit.
        for (auto& task : running)
            EXPECT_TRUE(waitForBinding([&] { return task->state() == NSURLSessionTaskStateCompleted; }));
    }
    // A task held open by the server while the test looks at it.
    NSURLSessionDataTaskPtr runningTask(const std::string& name) {
        // The held URL is not answered until server.release(name), so the task stays in the
        // running state while the test inspects the bound view.
        auto task = session->dataTaskWithRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(server.held(name))));
        // Resumed before it is returned, so a binding attached to it sees a running task from the
        // start.
        task->resume();
        running.push_back(task);
        return task;
    }
    // Never resumed, so the task stays suspended; tests use it both as an unrelated sender and as
    // a target bound while not running.
    NSURLSessionDataTaskPtr idleTask() {
        return session->dataTaskWithRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(server.image("idle"))));
    }
    // The task is the notification's sender, which is what a binding compares against its own task
    // before reacting.
    static void post(const char* name, const NSURLSessionTaskPtr& task) {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, Value(task));
        drainMain();
    }

    nkimage::ImageServer server;
    std::vector<NSURLSessionDataTaskPtr> running;
    NSURLSessionPtr session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration());
};

// The indicator animates for a running task, stops on suspend, starts again on resume, and ignores
// any notification whose sender is a different task.
TEST_F(TaskBindingTest, IndicatorFollowsItsTaskOnly) {
    auto indicator = std::make_shared<UIActivityIndicatorView>();
    auto task = runningTask("ind");
    setAnimatingWithStateOfTask(indicator, task);
    EXPECT_TRUE(indicator->isAnimating());
    post(NKNetworkingTaskDidSuspendNotification, task);
    EXPECT_FALSE(indicator->isAnimating());
    post(NKNetworkingTaskDidResumeNotification, task);
    EXPECT_TRUE(indicator->isAnimating());
    post(NKNetworkingTaskDidCompleteNotification, idleTask());  // another task's news
    EXPECT_TRUE(indicator->isAnimating());

    // Bound to a suspended task: stops at once, starts when that task resumes.
    auto suspended = idleTask();
    setAnimatingWithStateOfTask(indicator, suspended);
    EXPECT_FALSE(indicator->isAnimating());
    // Rebinding removed the observers for the earlier task, so its resume leaves the indicator
    // stopped.
    post(NKNetworkingTaskDidResumeNotification, task);  // the earlier task no longer counts
    EXPECT_FALSE(indicator->isAnimating());
    post(NKNetworkingTaskDidResumeNotification, suspended);
    EXPECT_TRUE(indicator->isAnimating());

    // Bound to nothing: only the registrations go.
    setAnimatingWithStateOfTask(indicator, nullptr);
    post(NKNetworkingTaskDidCompleteNotification, suspended);
    // With nothing bound, the completion of the previously bound task no longer stops the
    // indicator; it keeps its last state.
    EXPECT_TRUE(indicator->isAnimating());
    server.release("ind");
}

// The refresh control follows suspend and resume like the indicator, but once it is ended because
// its bound task was not running, later resumes do not restart it.
TEST_F(TaskBindingTest, RefreshControlEndsForATaskThatIsNotRunningAndStaysEnded) {
    auto control = std::make_shared<UIRefreshControl>();
    auto task = runningTask("ref");
    setRefreshingWithStateOfTask(control, task);
    EXPECT_TRUE(control->isRefreshing());
    post(NKNetworkingTaskDidSuspendNotification, task);
    EXPECT_FALSE(control->isRefreshing());
    post(NKNetworkingTaskDidResumeNotification, task);
    EXPECT_TRUE(control->isRefreshing());

    auto suspended = idleTask();
    setRefreshingWithStateOfTask(control, suspended);
    EXPECT_FALSE(control->isRefreshing());
    post(NKNetworkingTaskDidResumeNotification, suspended);
    // Unlike the indicator, the resume of the newly bound task does not restart refreshing.
    EXPECT_FALSE(control->isRefreshing());
    post(NKNetworkingTaskDidResumeNotification, task);
    EXPECT_FALSE(control->isRefreshing());
    server.release("ref");
}

TEST_F(TaskBindingTest, ProgressFollowsReceivedBytesOfKnownSizeOnly) {
    // 4,000 bytes announced; the first 1,000 arrive, the rest once released.
    server.routes().Get("/quarter", [this](const httplib::Request&, httplib::Response& res) {
        // A length of 4000 is announced up front, so the task has an expected size; each call
        // writes 1000 bytes, and calls from offset 1000 on wait at the gate, so only 1000 of 4000
        // bytes, a fraction of 0.25, arrive before openGate.
        res.set_content_provider(4000, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
            std::string chunk(1000, 'x');
            if (offset >= 1000) server.waitAtGate(10);
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });
    server.routes().Get("/unknown", [](const httplib::Request&, httplib::Response& res) {
        // Chunked encoding announces no length, so the expected size stays unknown; three
        // 1000-byte chunks are written, 3000 bytes in all, before done.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 3000) {
                sink.done();
                return true;
            }
            std::string chunk(1000, 'y');
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });
    auto view = std::make_shared<UIProgressView>();
    auto task = session->dataTaskWithRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("/quarter"))));
    // The animated flag is kept on the view per direction: binding download progress sets only the
    // download flag.
    setProgressWithDownloadProgressOfTask(view, task, true);
    EXPECT_TRUE(nk_downloadProgressAnimated(*view));
    EXPECT_FALSE(nk_uploadProgressAnimated(*view));
    task->resume();
    // Waits for any progress first; the gate keeps the exact value at the first quarter while it
    // is checked.
    ASSERT_TRUE(waitForBinding([&] { return view->progress() > 0; }));
    EXPECT_FLOAT_EQ(view->progress(), 0.25f);
    // The animated flag given at binding is passed on to the view's progress change.
    EXPECT_TRUE(view->lastChangeAnimated());
    server.openGate();
    // Opening the gate lets the other 3000 bytes through, so progress reaches 4000 / 4000 = 1.0.
    ASSERT_TRUE(waitForBinding([&] { return view->progress() == 1.0f; }));

    auto unknown = std::make_shared<UIProgressView>();
    auto chunked = session->dataTaskWithRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("/unknown"))));
    setProgressWithDownloadProgressOfTask(unknown, chunked, false);
    chunked->resume();
    ASSERT_TRUE(waitForBinding([&] { return chunked->state() == NSURLSessionTaskStateCompleted; }));
    // Runs any progress update still queued, so the zero below is final and not just late.
    drainMain();
    EXPECT_EQ(chunked->countOfBytesReceived(), 3000);
    // Without a known size the view stays at 0 even though all 3000 bytes arrived.
    EXPECT_EQ(unknown->progress(), 0.0f);

    // A completed task changes nothing, not even the flag.
    setProgressWithDownloadProgressOfTask(unknown, chunked, true);
    EXPECT_FALSE(nk_downloadProgressAnimated(*unknown));
}

TEST_F(TaskBindingTest, UploadProgressReachesTheWholeBody) {
    server.routes().Post("/upload", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    auto view = std::make_shared<UIProgressView>();
    auto request = std::make_shared<NSMutableURLRequest>(NSURL::URLWithString(server.url("/upload")));
    request->setHTTPMethod("POST");
    // A 4000-byte body; progress reaches 1.0 only once every byte of it has been sent.
    auto task = session->uploadTaskWithRequest(request, Value::Data(4000, 'z'));
    setProgressWithUploadProgressOfTask(view, task, false);
    task->resume();
    ASSERT_TRUE(waitForBinding([&] { return view->progress() == 1.0f; }));
    // The false given at binding reaches every progress change made by the upload binding.
    EXPECT_FALSE(view->lastChangeAnimated());
}

// Records the navigation pointers the web view reports, so a test can check that the caller's own
// navigation object is the one started and finished.
class RecordingDelegate : public WKNavigationDelegate {
public:
    void webViewDidStartProvisionalNavigation(WKWebView&, WKNavigation* n) override { started.push_back(n); }
    void webViewDidFinishNavigation(WKWebView&, WKNavigation* n) override { finished.push_back(n); }
    std::vector<WKNavigation*> started, finished;
};

TEST_F(TaskBindingTest, HtmlLoadsDecodeWithTheResponseCharset) {
    struct Case {
        const char* charset;  // "" = none named
        std::string body;
        std::string text;      // as the success callback receives it
        std::string shownBody; // the rewritten page, encoded back
        // The page as the web view shows it: it is handed the response's charset.
        const char* shownText;
    } cases[] = {
        {"windows-1252", "caf\xE9 \x80", "caf\u00e9 \u20ac", "<p>caf\xE9 \x80</p>", "<p>caf\u00e9 \u20ac</p>"},
        {"Shift_JIS", "\x93\xFA\x96\x7B", "\u65e5\u672c", "<p>\x93\xFA\x96\x7B</p>", "<p>\u65e5\u672c</p>"},
        {"KOI8-R", "\xF0\xD2\xC9", "\u041f\u0440\u0438", "<p>\xF0\xD2\xC9</p>", "<p>\u041f\u0440\u0438</p>"},
        {"utf-8", "ok \xFF", "ok \uFFFD", "<p>ok \xEF\xBF\xBD</p>", "<p>ok \uFFFD</p>"},
        {"bogus", "caf\xC3\xA9", "caf\u00e9", "<p>caf\xC3\xA9</p>", "<p>caf\u00e9</p>"},
        {"", "plain", "plain", "<p>plain</p>", "<p>plain</p>"},
        // Named nowhere: UTF-8 when valid, else windows-1252, as the web view reads the page.
        {"", "\x93Hi\x94", "\u201cHi\u201d", "<p>\x93Hi\x94</p>", "<p>\u201cHi\u201d</p>"},
        {"", "caf\xC3\xA9", "caf\u00e9", "<p>caf\xC3\xA9</p>", "<p>caf\u00e9</p>"},
        // The page's own declaration, when the response names none; the response's wins.
        {"", "<meta charset=\"koi8-r\">\xF0\xD2\xC9", "<meta charset=\"koi8-r\">\u041f\u0440\u0438",
         "<p><meta charset=\"koi8-r\">\xF0\xD2\xC9</p>", "<p><meta charset=\"koi8-r\">\u041f\u0440\u0438</p>"},
        {"windows-1252", "<meta charset=koi8-r>\xF0", "<meta charset=koi8-r>\u00f0", "<p><meta charset=koi8-r>\xF0</p>",
         "<p><meta charset=koi8-r>\u00f0</p>"},
    };
    // For each case the success callback receives the decoded text and wraps it in a paragraph,
    // and the web view must then hold that rewrite encoded back with the charset used for
    // decoding.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.body);
        server.setHTML(c.body);
        auto webView = std::make_shared<WKWebView>();
        auto delegate = std::make_shared<RecordingDelegate>();
        webView->setNavigationDelegate(delegate);
        auto navigation = std::make_shared<WKNavigation>();
        // The charset travels only as a query parameter; an empty one leaves the URL bare, so the
        // response names none.
        std::string url = server.url("/html") + (*c.charset ? std::string("?charset=") + c.charset : "");
        std::string received;
        bool failed = false;
        NSProgressPtr progress;
        loadRequest(webView, NSURLRequest::requestWithURL(NSURL::URLWithString(url)), navigation, &progress,
                    [&](const NSHTTPURLResponsePtr&, const std::string& html) {
                        received = html;
                        return "<p>" + html + "</p>";
                    },
                    [&](const NSErrorPtr&) { failed = true; });
        // loadRequest fills the progress pointer before it returns.
        EXPECT_TRUE(progress);
        // The start is reported at once, before any data has arrived; the finish is waited for
        // below.
        EXPECT_EQ(delegate->started, std::vector<WKNavigation*>{navigation.get()});
        ASSERT_TRUE(waitForBinding([&] {
            return std::find(delegate->finished.begin(), delegate->finished.end(), navigation.get()) != delegate->finished.end();
        }));
        EXPECT_FALSE(failed);
        EXPECT_EQ(received, c.text);
        EXPECT_EQ(webView->documentData(), Value::Data(c.shownBody.begin(), c.shownBody.end()));
        EXPECT_EQ(webView->documentText(), c.shownText);
        // The shown URL is the requested one, query included.
        EXPECT_EQ(webView->URL()->absoluteString(), url);
    }
}

TEST_F(TaskBindingTest, ASecondLoadCancelsTheFirstAndNoDataShowsAnEmptyDocument) {
    server.setHTML("<html>second</html>");
    auto webView = std::make_shared<WKWebView>();
    auto delegate = std::make_shared<RecordingDelegate>();
    webView->setNavigationDelegate(delegate);
    NSErrorPtr firstError;
    bool secondDone = false;
    // The held URL is not answered, so this first load is still in flight when the second begins;
    // its success callback passes the data through unchanged.
    loadRequest(webView, NSURLRequest::requestWithURL(NSURL::URLWithString(server.held("page"))),
                std::make_shared<WKNavigation>(), "text/html", "utf-8", nullptr,
                [](const NSHTTPURLResponsePtr&, const Value::Data& d) { return std::optional<Value::Data>(d); },
                [&](const NSErrorPtr& e) { firstError = e; });
    // The task the web view holds for its current load, compared after the second load starts.
    auto firstTask = nk_URLSessionTask(*webView);
    auto second = std::make_shared<WKNavigation>();
    loadRequest(webView, NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("/html"))), second, "text/html",
                "utf-8", nullptr,
                [&](const NSHTTPURLResponsePtr&, const Value::Data&) {
                    secondDone = true;
                    return std::optional<Value::Data>();  // no data: an empty document
                },
                [](const NSErrorPtr&) { ADD_FAILURE() << "second load failed"; });
    // The second load replaces the stored task, and its start cancels the first.
    EXPECT_NE(nk_URLSessionTask(*webView), firstTask);
    ASSERT_TRUE(waitForBinding([&] {
        return firstError && secondDone &&
               std::find(delegate->finished.begin(), delegate->finished.end(), second.get()) != delegate->finished.end();
    }));
    // The first load's failure callback receives the cancellation, not a success.
    EXPECT_EQ(firstError->code(), NSURLErrorCancelled);
    // An empty optional from the success callback yields an empty document, while the MIME type
    // given to loadRequest is still applied.
    EXPECT_TRUE(webView->documentData().empty());
    EXPECT_EQ(webView->MIMEType(), "text/html");
}

// Until a view is given its own, every web view reads the same shared session manager and response
// serializer; setting one view's manager changes only that view.
TEST_F(TaskBindingTest, WebViewSlotsFallBackToSharedDefaults) {
    auto a = std::make_shared<WKWebView>(), b = std::make_shared<WKWebView>();
    EXPECT_EQ(nk_sessionManager(*a), nk_sessionManager(*b));
    EXPECT_EQ(nk_responseSerializer(*a), nk_responseSerializer(*b));
    auto own = NKHTTPSessionManager::manager();
    nk_setSessionManager(*a, own);
    EXPECT_EQ(nk_sessionManager(*a), own);
    EXPECT_NE(nk_sessionManager(*b), own);
    // Invalidated here so the test's own manager does not keep its session running after the test.
    own->invalidateSessionCancelingTasks(true, false);
}

}  // namespace
