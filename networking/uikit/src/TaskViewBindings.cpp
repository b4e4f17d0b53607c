/*
 * Binds UIKit views to the life of URL session tasks. An activity indicator and a refresh control
 * follow a task's resume, suspend and complete notifications, and a progress view follows a task's
 * byte counts through key-value observation. A web view loads a request through a session manager
 * and is handed the body. Each view keeps its helper observer, its settings and its current task
 * as associated objects under string keys, so repeated calls on one view reuse one observer rather
 * than stacking new ones. Notification and KVO handlers post their view changes to the main queue
 * through weak pointers, so a running task never keeps a view alive.
 */
#include <networking_uikit/TaskViewBindings.h>

#include <networking/NKHTTPRequestSerializer.h>
#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSStringEncoding.h>
#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLSessionConfiguration.h>
#include <platform_runtime/AssociatedObjects.h>
#include <platform_uikit/WebDocumentEncoding.h>

namespace {

// Associated-object key for the per-view notification observer; observerOf uses it for both the
// indicator observer and the refresh-control observer.
constexpr char kObserverKey[] = "nk_notificationObserver";
// The names removeTaskRegistrations walks. A notification added to the addObserver calls below
// must also be added here, or its registration would survive the next rebinding.
const char* const kTaskNotifications[] = {NKNetworkingTaskDidResumeNotification, NKNetworkingTaskDidSuspendNotification,
                                          NKNetworkingTaskDidCompleteNotification};

// Passing an empty Value as the object removes the registrations for every posting object, so
// whatever task was bound before stops driving the view.
void removeTaskRegistrations(const std::shared_ptr<NSObject>& observer) {
    auto center = NSNotificationCenter::defaultCenter();
    for (const char* name : kTaskNotifications) center->removeObserver(observer, name, Value());
}

// The block captures only the weak pointer, so a pending call does not keep the view alive. If the
// view is gone by the time the main queue runs the block, nothing happens.
template <class View>
void onMain(const std::weak_ptr<View>& weak, void (View::*action)()) {
    dispatch_async(dispatch_get_main_queue(), [weak, action] {
        if (auto view = weak.lock()) ((*view).*action)();
    });
}

template <class Observer, class View>
std::shared_ptr<Observer> observerOf(const std::shared_ptr<View>& view) {
    // Reuses the observer already attached to the view, so its removeRegistrations can clear the
    // previous task's registrations before the new ones are added.
    if (auto existing = objc_getAssociatedObject(*view, kObserverKey).template objectAs<Observer>()) return existing;
    auto made = std::make_shared<Observer>(view);
    // Retained association: the view owns its observer for as long as the view lives.
    objc_setAssociatedObject(*view, kObserverKey, Value(made), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    return made;
}

}  // namespace

// --- activity indicator ---

void NKActivityIndicatorViewNotificationObserver::removeRegistrations() { removeTaskRegistrations(shared_from_this()); }

void NKActivityIndicatorViewNotificationObserver::setAnimatingWithStateOfTask(const NSURLSessionTaskPtr& task) {
    // Unbinds the previous task first, so after switching tasks only the newest one drives the
    // view.
    removeRegistrations();
    // A null or completed task only unbinds; the indicator keeps whatever animation state it had.
    if (!task || task->state() == NSURLSessionTaskStateCompleted) return;
    auto view = activityIndicatorView_.lock();
    if (view) {
        // Sets the view from the task's current state at once: running animates, and any other
        // state that reaches here (suspended or canceling) stops.
        if (task->state() == NSURLSessionTaskStateRunning) {
            view->startAnimating();
        } else {
            view->stopAnimating();
        }
    }
    std::weak_ptr<UIActivityIndicatorView> weak = activityIndicatorView_;
    auto center = NSNotificationCenter::defaultCenter();
    auto self = shared_from_this();
    // Value(task) as the object filter limits each registration to notifications posted by this
    // task. The handler defers to the main queue because the notification may be posted on another
    // thread.
    center->addObserver(self, [weak](const NSNotification&) { onMain(weak, &UIActivityIndicatorView::startAnimating); },
                        NKNetworkingTaskDidResumeNotification, Value(task));
    center->addObserver(self, [weak](const NSNotification&) { onMain(weak, &UIActivityIndicatorView::stopAnimating); },
                        NKNetworkingTaskDidCompleteNotification, Value(task));
    center->addObserver(self, [weak](const NSNotification&) { onMain(weak, &UIActivityIndicatorView::stopAnimating); },
                        NKNetworkingTaskDidSuspendNotification, Value(task));
}

// Entry point: gets or creates the view's observer and rebinds it to task. Passing nullptr just
// unbinds.
void setAnimatingWithStateOfTask(const std::shared_ptr<UIActivityIndicatorView>& view, const NSURLSessionTaskPtr& task) {
    observerOf<NKActivityIndicatorViewNotificationObserver>(view)->setAnimatingWithStateOfTask(task);
}

// --- refresh control ---

void NKRefreshControlNotificationObserver::removeRegistrations() { removeTaskRegistrations(shared_from_this()); }

void NKRefreshControlNotificationObserver::setRefreshingWithStateOfTask(const NSURLSessionTaskPtr& task) {
    removeRegistrations();
    // A null task only unbinds and leaves the control as it is.
    if (!task) return;
    auto control = refreshControl_.lock();
    // Unlike the indicator, every non-running state, completed included, ends refreshing at once
    // and registers nothing. Only a running task is followed afterwards.
    if (task->state() != NSURLSessionTaskStateRunning) {
        if (control) control->endRefreshing();
        return;
    }
    if (control) control->beginRefreshing();
    std::weak_ptr<UIRefreshControl> weak = refreshControl_;
    auto center = NSNotificationCenter::defaultCenter();
    auto self = shared_from_this();
    // Same per-task registrations as the indicator. Resume begins refreshing, and complete or
    // suspend ends it, each on the main queue.
    center->addObserver(self, [weak](const NSNotification&) { onMain(weak, &UIRefreshControl::beginRefreshing); },
                        NKNetworkingTaskDidResumeNotification, Value(task));
    center->addObserver(self, [weak](const NSNotification&) { onMain(weak, &UIRefreshControl::endRefreshing); },
                        NKNetworkingTaskDidCompleteNotification, Value(task));
    center->addObserver(self, [weak](const NSNotification&) { onMain(weak, &UIRefreshControl::endRefreshing); },
                        NKNetworkingTaskDidSuspendNotification, Value(task));
}

// Entry point: gets or creates the control's observer and rebinds it; nullptr unbinds.
void setRefreshingWithStateOfTask(const std::shared_ptr<UIRefreshControl>& control, const NSURLSessionTaskPtr& task) {
    observerOf<NKRefreshControlNotificationObserver>(control)->setRefreshingWithStateOfTask(task);
}

// --- progress view ---

namespace {

constexpr char kUploadAnimatedKey[] = "nk_uploadProgressAnimated";
constexpr char kDownloadAnimatedKey[] = "nk_downloadProgressAnimated";
constexpr char kProgressObserverKey[] = "nk_progressObserver";
// Only the addresses of these two chars are used, as KVO context tokens that separate upload
// observations from download ones.
char uploadToken;
char downloadToken;

// Observes tasks for one progress view (held by the view; the tasks hold it weakly).
class ProgressViewTaskObserver : public NSObject {
public:
    explicit ProgressViewTaskObserver(std::weak_ptr<UIProgressView> view) : view_(std::move(view)) {}

    void observeValueForKeyPath(const std::string& keyPath, NSObject* object, const Value&, void* context) override {
        auto* task = dynamic_cast<NSURLSessionTask*>(object);
        // Drops changes from anything but a task, and changes that carry neither token.
        if (!task || (context != &uploadToken && context != &downloadToken)) return;
        bool upload = context == &uploadToken;
        if (keyPath == "countOfBytesSent" || keyPath == "countOfBytesReceived") {
            int64_t expected = upload ? task->countOfBytesExpectedToSend() : task->countOfBytesExpectedToReceive();
            // Without a positive expected total no fraction can be formed, so the change is
            // skipped. For example, 512 of 2048 bytes sent gives 0.25.
            if (expected < 1) return;
            int64_t done = upload ? task->countOfBytesSent() : task->countOfBytesReceived();
            float fraction = static_cast<float>(done) / static_cast<float>(expected);
            std::weak_ptr<UIProgressView> weak = view_;
            auto view = weak.lock();
            if (!view) return;
            // The animated flag is read from the view's associated object at each change, so a
            // later binding call with a different flag affects the next update.
            bool animated = upload ? nk_uploadProgressAnimated(*view) : nk_downloadProgressAnimated(*view);
            dispatch_async(dispatch_get_main_queue(), [weak, fraction, animated] {
                if (auto v = weak.lock()) v->setProgress(fraction, animated);
            });
        } else if (keyPath == "state" && task->state() == NSURLSessionTaskStateCompleted) {
            // Removing an observation that is not registered does nothing.
            task->removeObserver(*this, "state", context);
            // Once the task completes, both observations for this direction are removed, so the
            // task no longer calls into the observer.
            task->removeObserver(*this, upload ? "countOfBytesSent" : "countOfBytesReceived", context);
        }
    }

private:
    std::weak_ptr<UIProgressView> view_;
};

// Registers the view's shared observer on the task for the state and for the byte count of one
// direction, then records the animated flag for that direction. A null or completed task is
// ignored and leaves the flag unchanged.
void observeProgress(const std::shared_ptr<UIProgressView>& view, const NSURLSessionTaskPtr& task, bool animated,
                     bool upload) {
    if (!task || task->state() == NSURLSessionTaskStateCompleted) return;
    // A single observer per view serves both directions; the context token tells them apart.
    auto observer = objc_getAssociatedObject(*view, kProgressObserverKey).objectAs<ProgressViewTaskObserver>();
    if (!observer) {
        observer = std::make_shared<ProgressViewTaskObserver>(view);
        objc_setAssociatedObject(*view, kProgressObserverKey, Value(observer), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    }
    void* token = upload ? &uploadToken : &downloadToken;
    // Options 0 requests neither initial nor old or new values; the handler reads the counts from
    // the task itself.
    task->addObserver(*observer, "state", 0, token);
    task->addObserver(*observer, upload ? "countOfBytesSent" : "countOfBytesReceived", 0, token);
    // Keys by name: a pointer chosen by ?: would key by address.
    objc_setAssociatedObject(*view, std::string(upload ? kUploadAnimatedKey : kDownloadAnimatedKey), Value(animated),
                             OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

}  // namespace

// Upload counterpart of observeProgress.
void setProgressWithUploadProgressOfTask(const std::shared_ptr<UIProgressView>& view, const NSURLSessionTaskPtr& task,
                                         bool animated) {
    observeProgress(view, task, animated, true);
}

// Download counterpart of observeProgress.
void setProgressWithDownloadProgressOfTask(const std::shared_ptr<UIProgressView>& view, const NSURLSessionTaskPtr& task,
                                           bool animated) {
    observeProgress(view, task, animated, false);
}

// Returns the flag that the last upload binding stored on the view.
bool nk_uploadProgressAnimated(const UIProgressView& view) {
    return objc_getAssociatedObject(view, kUploadAnimatedKey).boolValue();
}

bool nk_downloadProgressAnimated(const UIProgressView& view) {
    return objc_getAssociatedObject(view, kDownloadAnimatedKey).boolValue();
}

// --- web view ---

namespace {

constexpr char kTaskKey[] = "nk_URLSessionTask";
constexpr char kManagerKey[] = "sessionManager";
constexpr char kSerializerKey[] = "responseSerializer";

// Fallback manager shared by every web view that has no manager of its own. It is built once, on
// first use, as a function-local static, with plain HTTP serializers.
NKHTTPSessionManager::Ptr sharedWebViewSessionManager() {
    static NKHTTPSessionManager::Ptr manager = [] {
        auto m = std::make_shared<NKHTTPSessionManager>(nullptr, NSURLSessionConfiguration::defaultSessionConfiguration());
        m->setRequestSerializer(NKHTTPRequestSerializer::serializer());
        m->setResponseSerializer(NKHTTPResponseSerializer::serializer());
        return m;
    }();
    return manager;
}

// Fallback response serializer, created once and shared by all web views without their own.
NKHTTPResponseSerializer::Ptr sharedWebViewResponseSerializer() {
    static NKHTTPResponseSerializer::Ptr serializer = NKHTTPResponseSerializer::serializer();
    return serializer;
}

// The body's encoding: the response's charset, else the page's own <meta> charset, else UTF-8
// when it is valid UTF-8, else windows-1252, as the web view reads a page.
NSStringEncoding encodingOf(const NSURLResponsePtr& response, const Value::Data& body) {
    // Empty when there is no response or it names no charset; WebDocumentEncoding then falls back
    // to the page bytes.
    const std::optional<std::string> named = response ? response->textEncodingName() : std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    return WebDocumentEncoding(bytes, "text/html", named.value_or(""));
}

}  // namespace

// Task of the view's most recent load; it is cleared whenever a new load starts.
NSURLSessionDataTaskPtr nk_URLSessionTask(const WKWebView& webView) {
    return objc_getAssociatedObject(webView, kTaskKey).objectAs<NSURLSessionDataTask>();
}

NKHTTPSessionManager::Ptr nk_sessionManager(const WKWebView& webView) {
    // A manager set with nk_setSessionManager takes precedence over the shared one.
    if (auto own = objc_getAssociatedObject(webView, kManagerKey).objectAs<NKHTTPSessionManager>()) return own;
    return sharedWebViewSessionManager();
}

void nk_setSessionManager(const WKWebView& webView, NKHTTPSessionManager::Ptr manager) {
    objc_setAssociatedObject(webView, kManagerKey, Value(manager), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

NKHTTPResponseSerializer::Ptr nk_responseSerializer(const WKWebView& webView) {
    // A serializer set with nk_setResponseSerializer takes precedence over the shared one.
    if (auto own = objc_getAssociatedObject(webView, kSerializerKey).objectAs<NKHTTPResponseSerializer>()) return own;
    return sharedWebViewResponseSerializer();
}

void nk_setResponseSerializer(const WKWebView& webView, NKHTTPResponseSerializer::Ptr serializer) {
    objc_setAssociatedObject(webView, kSerializerKey, Value(serializer), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

namespace {

// What a finished load shows: the body (or what the caller made of it) and its charset's name.
struct ShownPage {
    // Bytes passed to loadData.
    Value::Data data;
    // Charset name passed to loadData with those bytes.
    std::string textEncodingName;
};
using PageMaker = std::function<ShownPage(const NSHTTPURLResponsePtr&, const Value::Data& body)>;

// Cancels a pending earlier load, starts a data task through the view's session manager, and on
// success hands the page from makePage to the web view and tells the navigation delegate. It
// records the task on the view and can hand back its download progress.
void startWebViewLoad(const std::shared_ptr<WKWebView>& webView, const NSURLRequestPtr& request,
                      const WKNavigationPtr& navigation, const std::string& MIMEType, NSProgressPtr* progress,
                      PageMaker makePage, NKWebViewFailure failure) {
    // Only a running or suspended earlier task is cancelled; a completed or canceling one is left
    // alone.
    if (auto previous = nk_URLSessionTask(*webView)) {
        auto state = previous->state();
        if (state == NSURLSessionTaskStateRunning || state == NSURLSessionTaskStateSuspended) previous->cancel();
    }
    // Clears the stored task before the new one exists, so a reader in between sees no finished
    // earlier task.
    objc_setAssociatedObject(*webView, kTaskKey, Value(), OBJC_ASSOCIATION_RETAIN_NONATOMIC);

    // Held weakly, so the completion does not keep the delegate alive.
    std::weak_ptr<WKNavigationDelegate> delegate = webView->navigationDelegate();
    auto manager = nk_sessionManager(*webView);
    // The completion needs its own task, but the task exists only after dataTaskWithRequest
    // returns. This shared holder is filled right after creation.
    auto taskHolder = std::make_shared<NSURLSessionDataTaskPtr>();
    // The completion keeps the web view until it has run.
    auto task = manager->dataTaskWithRequest(
        request, nullptr, nullptr,
        [webView, navigation, MIMEType, makePage, failure, delegate, taskHolder](
            NSURLResponsePtr response, Value responseObject, NSErrorPtr error) {
            // Moving the task out empties the holder. That ends the cycle of task, completion,
            // holder and task once the completion has run.
            NSURLSessionDataTaskPtr task = std::move(*taskHolder);
            // On error only the failure block runs; the view loads nothing and the delegate hears
            // of no finish.
            if (error) {
                if (failure) failure(error);
                return;
            }
            // A non-HTTP response reaches makePage as null, and a response object that is not data
            // becomes an empty body.
            ShownPage page = makePage(std::dynamic_pointer_cast<NSHTTPURLResponse>(response),
                                      responseObject.isData() ? responseObject.asData() : Value::Data());
            // The base URL comes from the task's current request, which after a redirect is the
            // final one. Relative links then resolve against the address that was actually served.
            NSURLRequestPtr current = task ? task->currentRequest() : nullptr;
            webView->loadData(std::move(page.data), MIMEType, page.textEncodingName,
                              current ? current->URL() : nullptr);
            if (auto d = delegate.lock()) d->webViewDidFinishNavigation(*webView, navigation.get());
        });
    *taskHolder = task;
    objc_setAssociatedObject(*webView, kTaskKey, Value(task), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    // The progress out-parameter is filled before resume, so the caller can watch it from the very
    // start.
    if (progress) *progress = manager->downloadProgressForTask(task);
    task->resume();
    // The delegate is told of the start only after the task has been resumed.
    if (auto d = delegate.lock()) d->webViewDidStartProvisionalNavigation(*webView, navigation.get());
}

}  // namespace

// Data variant. The success block may replace the body, and if it returns nothing an empty body is
// shown. The caller's MIME type and charset name go to the web view unchanged.
void loadRequest(const std::shared_ptr<WKWebView>& webView, const NSURLRequestPtr& request,
                 const WKNavigationPtr& navigation, const std::string& MIMEType, const std::string& textEncodingName,
                 NSProgressPtr* progress, NKWebViewDataSuccess success, NKWebViewFailure failure) {
    startWebViewLoad(
        webView, request, navigation, MIMEType, progress,
        [success, textEncodingName](const NSHTTPURLResponsePtr& response, const Value::Data& body) {
            // Without a success block the body is shown as received.
            if (!success) return ShownPage{body, textEncodingName};
            return ShownPage{success(response, body).value_or(Value::Data()), textEncodingName};
        },
        std::move(failure));
}

// HTML variant: decodes the body, lets success rewrite the text, then re-encodes it in the same
// encoding. An empty MIME type is passed to the web view.
void loadRequest(const std::shared_ptr<WKWebView>& webView, const NSURLRequestPtr& request,
                 const WKNavigationPtr& navigation, NSProgressPtr* progress, NKWebViewHTMLSuccess success,
                 NKWebViewFailure failure) {
    startWebViewLoad(
        webView, request, navigation, "", progress,
        [success](const NSHTTPURLResponsePtr& response, const Value::Data& body) {
            NSStringEncoding encoding = encodingOf(response, body);
            // Invalid bytes are replaced rather than failing; if decoding still yields nothing,
            // the text starts empty.
            std::string text = NSString::initWithDataReplacingInvalid(body, encoding).value_or(std::string());
            if (success) text = success(response, text);
            // The page goes to the web view in the response's charset, and says so: read by its
            // own <meta> instead, a page whose declaration and response disagree would show wrong.
            const std::optional<std::string> named = response ? response->textEncodingName() : std::nullopt;
            // Lossy conversion keeps characters the encoding cannot hold from failing the whole
            // page.
            auto data = NSString::dataUsingEncoding(text, encoding, /*allowLossyConversion=*/true);
            return ShownPage{data.value_or(Value::Data()), named.value_or("")};
        },
        std::move(failure));
}
