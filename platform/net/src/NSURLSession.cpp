/*
 * Creates URL sessions and their data, upload and download tasks, and tracks when each session
 * becomes invalid. Every public factory and constructor calls a selector through invokeMethod or
 * invokeClassMethod. That selector reaches a lambda installed in installMethods, which calls
 * makeDataTask, makeUploadTask or makeDownloadTask, and each of these ends in registerNewTask: the
 * task is numbered, given a copy of the request and added to tasks_ under m_. Delegate events go
 * through deliver onto a SerialDelivery bound to the delegate queue. Invalidation begins with
 * finishTasksAndInvalidate or invalidateAndCancel and completes once tasks_ is empty. A
 * process-wide counter lets exit code wait until the last invalidation delivery of every session
 * is gone.
 */
#include <platform_net/NSURLSession.h>
#include <platform_net/URLSessionExit.h>

#include <platform_dispatch/NSOperationQueue.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include "session/SerialDelivery.h"
#include "session/URLLoadingEngine.h"
#include "session/URLTaskLoader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <utility>

using ConfigPtr = NSURLSessionConfigurationPtr;
using DelegatePtr = std::shared_ptr<NSURLSessionDelegate>;
using QueuePtr = std::shared_ptr<NSOperationQueue>;
using DataHandler = NSURLSessionDataTask::CompletionHandler;
using DownloadHandler = NSURLSessionDownloadTask::CompletionHandler;
using Bytes = std::vector<uint8_t>;

// Installs the selectors when the class loads, so that the invoke calls made by the C++ wrappers
// below can find them.
NS_CLASS_LOAD(NSURLSession) { NSURLSession::installMethods(cls); }

void NSURLSession::installMethods(ObjCClass& cls) {
    cls.addClassMethod("sharedSession", makeClassImp<NSURLSessionPtr()>([](ObjCClass&) { return platformSharedSession(); }));
    cls.addClassMethod("sessionWithConfiguration:delegate:delegateQueue:",
                       makeClassImp<NSURLSessionPtr(ConfigPtr, DelegatePtr, QueuePtr)>(
                           [](ObjCClass&, ConfigPtr configuration, DelegatePtr delegate, QueuePtr queue) {
                               auto session = std::make_shared<NSURLSession>();
                               session->setUp(std::move(configuration), std::move(delegate), std::move(queue), false);
                               return session;
                           }));
    // Goes through the three-argument selector with null delegate and queue instead of calling
    // setUp, so whatever that selector is bound to handles both forms.
    cls.addClassMethod("sessionWithConfiguration:", makeClassImp<NSURLSessionPtr(ConfigPtr)>([](ObjCClass& c, ConfigPtr configuration) {
                           return invokeClassMethod<NSURLSessionPtr(ConfigPtr, DelegatePtr, QueuePtr)>(
                               c, "sessionWithConfiguration:delegate:delegateQueue:", std::move(configuration),
                               DelegatePtr(), QueuePtr());
                       }));
    // The cast assumes these instance methods are only invoked on an NSURLSession receiver.
    auto self = [](NSObject& o) -> NSURLSession& { return static_cast<NSURLSession&>(o); };
    cls.addMethod("dataTaskWithRequest:", makeInstanceImp<NSURLSessionDataTaskPtr(NSURLRequestPtr)>(
                                              [self](NSObject& o, NSURLRequestPtr r) { return self(o).makeDataTask(r, {}); }));
    cls.addMethod("dataTaskWithRequest:completionHandler:",
                  makeInstanceImp<NSURLSessionDataTaskPtr(NSURLRequestPtr, DataHandler)>(
                      [self](NSObject& o, NSURLRequestPtr r, DataHandler h) { return self(o).makeDataTask(r, h); }));
    cls.addMethod("dataTaskWithURL:", makeInstanceImp<NSURLSessionDataTaskPtr(NSURLPtr)>([self](NSObject& o, NSURLPtr u) {
                      return self(o).makeDataTask(NSURLRequest::requestWithURL(u), {});
                  }));
    cls.addMethod("dataTaskWithURL:completionHandler:",
                  makeInstanceImp<NSURLSessionDataTaskPtr(NSURLPtr, DataHandler)>([self](NSObject& o, NSURLPtr u, DataHandler h) {
                      return self(o).makeDataTask(NSURLRequest::requestWithURL(u), h);
                  }));
    cls.addMethod("uploadTaskWithRequest:fromData:",
                  makeInstanceImp<NSURLSessionUploadTaskPtr(NSURLRequestPtr, Bytes)>([self](NSObject& o, NSURLRequestPtr r, Bytes d) {
                      return self(o).makeUploadTask(r, std::move(d), nullptr, {});
                  }));
    cls.addMethod("uploadTaskWithRequest:fromData:completionHandler:",
                  makeInstanceImp<NSURLSessionUploadTaskPtr(NSURLRequestPtr, Bytes, DataHandler)>(
                      [self](NSObject& o, NSURLRequestPtr r, Bytes d, DataHandler h) {
                          return self(o).makeUploadTask(r, std::move(d), nullptr, h);
                      }));
    cls.addMethod("uploadTaskWithRequest:fromFile:",
                  makeInstanceImp<NSURLSessionUploadTaskPtr(NSURLRequestPtr, NSURLPtr)>([self](NSObject& o, NSURLRequestPtr r, NSURLPtr f) {
                      // A null file URL becomes a file URL with an empty path, so the task is
                      // still a file upload. Its size lookup then fails and the expected size is
                      // unknown. Passing nullptr through instead would make it a stream upload.
                      return self(o).makeUploadTask(r, std::nullopt, f ? f : NSURL::fileURLWithPath(""), {});
                  }));
    cls.addMethod("uploadTaskWithRequest:fromFile:completionHandler:",
                  makeInstanceImp<NSURLSessionUploadTaskPtr(NSURLRequestPtr, NSURLPtr, DataHandler)>(
                      [self](NSObject& o, NSURLRequestPtr r, NSURLPtr f, DataHandler h) {
                          return self(o).makeUploadTask(r, std::nullopt, f ? f : NSURL::fileURLWithPath(""), h);
                      }));
    cls.addMethod("uploadTaskWithStreamedRequest:",
                  makeInstanceImp<NSURLSessionUploadTaskPtr(NSURLRequestPtr)>([self](NSObject& o, NSURLRequestPtr r) {
                      // With neither data nor a file, makeUploadTask takes its stream branch.
                      return self(o).makeUploadTask(r, std::nullopt, nullptr, {});
                  }));
    cls.addMethod("downloadTaskWithRequest:",
                  makeInstanceImp<NSURLSessionDownloadTaskPtr(NSURLRequestPtr)>([self](NSObject& o, NSURLRequestPtr r) {
                      return self(o).makeDownloadTask(r, std::nullopt, {});
                  }));
    cls.addMethod("downloadTaskWithRequest:completionHandler:",
                  makeInstanceImp<NSURLSessionDownloadTaskPtr(NSURLRequestPtr, DownloadHandler)>(
                      [self](NSObject& o, NSURLRequestPtr r, DownloadHandler h) { return self(o).makeDownloadTask(r, std::nullopt, h); }));
    cls.addMethod("downloadTaskWithURL:", makeInstanceImp<NSURLSessionDownloadTaskPtr(NSURLPtr)>([self](NSObject& o, NSURLPtr u) {
                      return self(o).makeDownloadTask(NSURLRequest::requestWithURL(u), std::nullopt, {});
                  }));
    cls.addMethod("downloadTaskWithURL:completionHandler:",
                  makeInstanceImp<NSURLSessionDownloadTaskPtr(NSURLPtr, DownloadHandler)>(
                      [self](NSObject& o, NSURLPtr u, DownloadHandler h) {
                          return self(o).makeDownloadTask(NSURLRequest::requestWithURL(u), std::nullopt, h);
                      }));
    cls.addMethod("downloadTaskWithResumeData:",
                  makeInstanceImp<NSURLSessionDownloadTaskPtr(Bytes)>([self](NSObject& o, Bytes d) {
                      // No request is passed, because makeDownloadTask builds one from the URL
                      // named in the resume data.
                      return self(o).makeDownloadTask(nullptr, std::move(d), {});
                  }));
    cls.addMethod("downloadTaskWithResumeData:completionHandler:",
                  makeInstanceImp<NSURLSessionDownloadTaskPtr(Bytes, DownloadHandler)>([self](NSObject& o, Bytes d, DownloadHandler h) {
                      return self(o).makeDownloadTask(nullptr, std::move(d), h);
                  }));
}

// --- creation ------------------------------------------------------------------------------

NSURLSession::NSURLSession() = default;
namespace {
// Sessions whose invalidation began and whose last delivery has neither run nor been dropped.
struct PendingInvalidations {
    std::mutex m;
    std::condition_variable ended;
    // Counts sessions with invalidation begun and not yet ended. Exit waits until it reaches zero.
    long count = 0;
};

PendingInvalidations& pendingInvalidations() {
    static auto* pending = new PendingInvalidations;  // never destroyed: waited on at exit
    return *pending;
}

// Each session calls this at most once, because callers test and set invalidating_ with
// std::exchange.
void invalidationBegan() {
    std::lock_guard lock(pendingInvalidations().m);
    ++pendingInvalidations().count;
}

void invalidationEnded() {
    PendingInvalidations& pending = pendingInvalidations();
    std::lock_guard lock(pending.m);
    // Waiters are woken only when the count reaches zero, and they recheck the count, so other
    // wakeups cost nothing.
    if (--pending.count == 0) pending.ended.notify_all();
}

// Held by a session's last delivery: its invalidation has ended when the delivery is gone.
struct InvalidationEnd {
    // Not copyable, so each instance ends exactly one invalidation. The last delivery holds it
    // through a shared_ptr, so the count drops when that closure's last copy is destroyed, whether
    // the closure ran or was discarded unrun.
    InvalidationEnd() = default;
    InvalidationEnd(const InvalidationEnd&) = delete;
    InvalidationEnd& operator=(const InvalidationEnd&) = delete;
    ~InvalidationEnd() { invalidationEnded(); }
};
}  // namespace

// Returns true if every pending invalidation ended within timeoutMs and false on timeout. A zero
// or negative timeout checks the count just once.
extern "C" bool nsurlsession_wait_for_invalidations_for_exit(long timeoutMs) {
    PendingInvalidations& pending = pendingInvalidations();
    std::unique_lock lock(pending.m);
    return pending.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending.count == 0; });
}

// The decrement happens here only while invalidated_ is false, when no InvalidationEnd was made.
// Once invalidated_ is set, the InvalidationEnd owns the decrement, so an invalidation never ends
// twice.
NSURLSession::~NSURLSession() {
    // Invalidation began but the session went before it ended: nothing is left to wait for.
    if (invalidating_ && !invalidated_) invalidationEnded();
}

namespace {
// Set once the shared session has been built, so existingSharedSession can tell whether it exists
// without creating it.
std::atomic<bool> sharedSessionMade{false};
}  // namespace

NSURLSessionPtr NSURLSession::sharedSession() {
    return invokeClassMethod<NSURLSessionPtr()>(classObject(), "sharedSession");
}

NSURLSessionPtr NSURLSession::platformSharedSession() {
    // Lives for the process, as the kits' singletons do: a request's last delivery may still sit
    // on its delegate queue when the process exits (the dispatch workers stopped), and that
    // delivery and the queue hold each other and the session; destroyed at exit, the session
    // would leave them behind, unreachable.
    static const auto* shared = new NSURLSessionPtr([] {
        auto session = std::make_shared<NSURLSession>();
        // Passing true marks the session shared, which makes both invalidation methods do nothing
        // on it.
        session->setUp(NSURLSessionConfiguration::defaultSessionConfiguration(), nullptr, nullptr, true);
        // The release store pairs with the acquire load in existingSharedSession. A caller who
        // sees true and calls platformSharedSession waits there until this initializer has
        // finished.
        sharedSessionMade.store(true, std::memory_order_release);
        return session;
    }());
    return *shared;
}

NSURLSessionPtr NSURLSession::existingSharedSession() {
    // Returns nullptr rather than building the shared session when nothing has asked for it yet.
    return sharedSessionMade.load(std::memory_order_acquire) ? platformSharedSession() : nullptr;
}

// Each call makes a new session, not a singleton, marked shared so that it can never be
// invalidated.
NSURLSessionPtr NSURLSession::sharedMarkedSessionWithConfiguration(NSURLSessionConfigurationPtr configuration,
                                                                   std::shared_ptr<NSURLSessionDelegate> delegate,
                                                                   std::shared_ptr<NSOperationQueue> queue) {
    auto session = std::make_shared<NSURLSession>();
    session->setUp(std::move(configuration), std::move(delegate), std::move(queue), true);
    return session;
}

NSURLSessionPtr NSURLSession::sessionWithConfiguration(NSURLSessionConfigurationPtr configuration) {
    return invokeClassMethod<NSURLSessionPtr(ConfigPtr)>(classObject(), "sessionWithConfiguration:", std::move(configuration));
}

NSURLSessionPtr NSURLSession::sessionWithConfiguration(NSURLSessionConfigurationPtr configuration,
                                                       std::shared_ptr<NSURLSessionDelegate> delegate,
                                                       std::shared_ptr<NSOperationQueue> queue) {
    return invokeClassMethod<NSURLSessionPtr(ConfigPtr, DelegatePtr, QueuePtr)>(
        classObject(), "sessionWithConfiguration:delegate:delegateQueue:", std::move(configuration), std::move(delegate),
        std::move(queue));
}

// Must run before any task is made, since deliver uses delivery_. The configuration is copied, so
// later changes to the caller's object do not reach the session, and a null configuration means
// the default one. Without a queue, a queue running one operation at a time is made, which keeps
// delegate events in order.
void NSURLSession::setUp(NSURLSessionConfigurationPtr configuration, std::shared_ptr<NSURLSessionDelegate> delegate,
                         std::shared_ptr<NSOperationQueue> queue, bool shared) {
    configuration_ = configuration ? configuration->copy() : NSURLSessionConfiguration::defaultSessionConfiguration();
    delegate_ = std::move(delegate);
    if (!queue) {
        queue = NSOperationQueue::create();
        queue->setMaxConcurrentOperationCount(1);
        queue->setName("NSURLSession delegate queue");
    }
    queue_ = std::move(queue);
    delivery_ = std::make_unique<SerialDelivery>(queue_);
    shared_ = shared;
}

// Requires that the session is owned by a shared_ptr, as every creator in this file ensures
// through make_shared. Otherwise shared_from_this throws.
NSURLSessionPtr NSURLSession::self() { return std::static_pointer_cast<NSURLSession>(shared_from_this()); }

// Made on first use under m_ and sized from the configuration's per-host connection limit. Every
// later task shares this engine.
std::shared_ptr<URLLoadingEngine> NSURLSession::engine() {
    std::lock_guard lock(m_);
    if (!engine_) engine_ = std::make_shared<URLLoadingEngine>(static_cast<long>(configuration_->HTTPMaximumConnectionsPerHost()));
    return engine_;
}

// --- properties ----------------------------------------------------------------------------

NSURLSessionConfigurationPtr NSURLSession::configuration() const { return configuration_->copy(); }

std::shared_ptr<NSURLSessionDelegate> NSURLSession::delegate() const {
    std::lock_guard lock(m_);
    return delegate_;
}

// Read without m_: queue_ is set only in setUp.
std::shared_ptr<NSOperationQueue> NSURLSession::delegateQueue() const { return queue_; }

std::optional<std::string> NSURLSession::sessionDescription() const {
    std::lock_guard lock(m_);
    return description_;
}

void NSURLSession::setSessionDescription(std::optional<std::string> description) {
    std::lock_guard lock(m_);
    description_ = std::move(description);
}

std::string NSURLSession::description() const {
    auto text = sessionDescription();
    // An empty description still adds " {  }". Only nil adds nothing.
    return NSObject::description() + (text ? " { " + *text + " }" : std::string());
}

// --- task factories ------------------------------------------------------------------------

NSURLSessionDataTaskPtr NSURLSession::dataTaskWithRequest(NSURLRequestPtr request) {
    return invokeMethod<NSURLSessionDataTaskPtr(NSURLRequestPtr)>(*this, "dataTaskWithRequest:", std::move(request));
}
NSURLSessionDataTaskPtr NSURLSession::dataTaskWithRequest(NSURLRequestPtr request, DataHandler handler) {
    return invokeMethod<NSURLSessionDataTaskPtr(NSURLRequestPtr, DataHandler)>(*this, "dataTaskWithRequest:completionHandler:",
                                                                              std::move(request), std::move(handler));
}
NSURLSessionDataTaskPtr NSURLSession::dataTaskWithURL(NSURLPtr url) {
    return invokeMethod<NSURLSessionDataTaskPtr(NSURLPtr)>(*this, "dataTaskWithURL:", std::move(url));
}
NSURLSessionDataTaskPtr NSURLSession::dataTaskWithURL(NSURLPtr url, DataHandler handler) {
    return invokeMethod<NSURLSessionDataTaskPtr(NSURLPtr, DataHandler)>(*this, "dataTaskWithURL:completionHandler:",
                                                                       std::move(url), std::move(handler));
}
NSURLSessionUploadTaskPtr NSURLSession::uploadTaskWithRequest(NSURLRequestPtr request, Data bodyData) {
    return invokeMethod<NSURLSessionUploadTaskPtr(NSURLRequestPtr, Bytes)>(*this, "uploadTaskWithRequest:fromData:",
                                                                           std::move(request), std::move(bodyData));
}
NSURLSessionUploadTaskPtr NSURLSession::uploadTaskWithRequest(NSURLRequestPtr request, Data bodyData, DataHandler handler) {
    return invokeMethod<NSURLSessionUploadTaskPtr(NSURLRequestPtr, Bytes, DataHandler)>(
        *this, "uploadTaskWithRequest:fromData:completionHandler:", std::move(request), std::move(bodyData), std::move(handler));
}
NSURLSessionUploadTaskPtr NSURLSession::uploadTaskWithRequest(NSURLRequestPtr request, NSURLPtr fileURL) {
    return invokeMethod<NSURLSessionUploadTaskPtr(NSURLRequestPtr, NSURLPtr)>(*this, "uploadTaskWithRequest:fromFile:",
                                                                              std::move(request), std::move(fileURL));
}
NSURLSessionUploadTaskPtr NSURLSession::uploadTaskWithRequest(NSURLRequestPtr request, NSURLPtr fileURL, DataHandler handler) {
    return invokeMethod<NSURLSessionUploadTaskPtr(NSURLRequestPtr, NSURLPtr, DataHandler)>(
        *this, "uploadTaskWithRequest:fromFile:completionHandler:", std::move(request), std::move(fileURL), std::move(handler));
}
NSURLSessionUploadTaskPtr NSURLSession::uploadTaskWithStreamedRequest(NSURLRequestPtr request) {
    return invokeMethod<NSURLSessionUploadTaskPtr(NSURLRequestPtr)>(*this, "uploadTaskWithStreamedRequest:", std::move(request));
}
NSURLSessionDownloadTaskPtr NSURLSession::downloadTaskWithRequest(NSURLRequestPtr request) {
    return invokeMethod<NSURLSessionDownloadTaskPtr(NSURLRequestPtr)>(*this, "downloadTaskWithRequest:", std::move(request));
}
NSURLSessionDownloadTaskPtr NSURLSession::downloadTaskWithRequest(NSURLRequestPtr request, DownloadHandler handler) {
    return invokeMethod<NSURLSessionDownloadTaskPtr(NSURLRequestPtr, DownloadHandler)>(
        *this, "downloadTaskWithRequest:completionHandler:", std::move(request), std::move(handler));
}
NSURLSessionDownloadTaskPtr NSURLSession::downloadTaskWithURL(NSURLPtr url) {
    return invokeMethod<NSURLSessionDownloadTaskPtr(NSURLPtr)>(*this, "downloadTaskWithURL:", std::move(url));
}
NSURLSessionDownloadTaskPtr NSURLSession::downloadTaskWithURL(NSURLPtr url, DownloadHandler handler) {
    return invokeMethod<NSURLSessionDownloadTaskPtr(NSURLPtr, DownloadHandler)>(*this, "downloadTaskWithURL:completionHandler:",
                                                                               std::move(url), std::move(handler));
}
NSURLSessionDownloadTaskPtr NSURLSession::downloadTaskWithResumeData(Data resumeData) {
    return invokeMethod<NSURLSessionDownloadTaskPtr(Bytes)>(*this, "downloadTaskWithResumeData:", std::move(resumeData));
}
NSURLSessionDownloadTaskPtr NSURLSession::downloadTaskWithResumeData(Data resumeData, DownloadHandler handler) {
    return invokeMethod<NSURLSessionDownloadTaskPtr(Bytes, DownloadHandler)>(
        *this, "downloadTaskWithResumeData:completionHandler:", std::move(resumeData), std::move(handler));
}

// Shares lastIdentifier_ with registerNewTask, so identifiers from both are distinct and start at
// 1.
uint64_t NSURLSession::nextIdentifier() {
    std::lock_guard lock(m_);
    return ++lastIdentifier_;
}

// Unlike registerNewTask, this adds the task without numbering it and without checking for
// invalidation.
void NSURLSession::registerTask(const NSURLSessionTaskPtr& task) {
    std::lock_guard lock(m_);
    tasks_.push_back(task);
}

NSURLSessionDataTaskPtr NSURLSession::makeDataTask(NSURLRequestPtr request, DataHandler handler) {
    auto task = std::make_shared<NSURLSessionDataTask>();
    task->completion_ = std::move(handler);
    // The stream is tested first, so a request with a body stream reports an unknown send size
    // even if it also has body data. With neither, the size is 0.
    if (request && request->HTTPBodyStream()) task->expectedToSend_ = NSURLSessionTransferSizeUnknown;
    else task->expectedToSend_ = request && request->HTTPBody() ? static_cast<int64_t>(request->HTTPBody()->size()) : 0;
    registerNewTask(task, request);
    return task;
}

NSURLSessionUploadTaskPtr NSURLSession::makeUploadTask(NSURLRequestPtr request, std::optional<Data> data, NSURLPtr file,
                                                       DataHandler handler) {
    auto task = std::make_shared<NSURLSessionUploadTask>();
    task->completion_ = std::move(handler);
    if (data) {
        task->body_ = NSURLSessionTask::Body::Data;
        task->expectedToSend_ = static_cast<int64_t>(data->size());
        task->bodyData_ = std::move(*data);
    } else if (file) {
        task->body_ = NSURLSessionTask::Body::File;
        task->bodyFile_ = std::move(file);
        std::error_code ec;
        // The error_code overload does not throw. A missing or unreadable file gives
        // NSURLSessionTransferSizeUnknown instead of a size.
        auto size = std::filesystem::file_size(task->bodyFile_->path(), ec);
        task->expectedToSend_ = ec ? NSURLSessionTransferSizeUnknown : static_cast<int64_t>(size);
    } else {
        task->body_ = NSURLSessionTask::Body::Stream;
        task->expectedToSend_ = NSURLSessionTransferSizeUnknown;
    }
    registerNewTask(task, request);
    return task;
}

NSURLSessionDownloadTaskPtr NSURLSession::makeDownloadTask(NSURLRequestPtr request, std::optional<Data> resumeData,
                                                           DownloadHandler handler) {
    auto task = std::make_shared<NSURLSessionDownloadTask>();
    task->completion_ = std::move(handler);
    // With resume data, the request passed in is replaced by one built from the URL stored in that
    // data.
    if (resumeData) {
        // Resume data names the URL it continues; unreadable data gives a task that fails as
        // an unsupported URL.
        Value info = NSJSONSerialization::JSONObjectWithData(*resumeData);
        request = NSURLRequest::requestWithURL(NSURL::URLWithString(info.objectForKey("url").stringValue()));
        task->resumeData_ = std::move(resumeData);
    }
    registerNewTask(task, request);
    return task;
}

// Raises NSGenericException once invalidation has begun, before numbering, so such a task is never
// added to tasks_. The request is copied, so later changes by the caller do not reach the task,
// and a null request becomes an empty NSURLRequest. originalRequest_ and currentRequest_ start out
// as the same object.
void NSURLSession::registerNewTask(const NSURLSessionTaskPtr& task, const NSURLRequestPtr& request) {
    std::lock_guard lock(m_);
    if (invalidating_)
        NSException::raise(NSGenericException, "Task created in a session that has been invalidated");
    task->identifier_ = ++lastIdentifier_;
    task->originalRequest_ = request ? request->copy() : std::make_shared<NSURLRequest>();
    task->currentRequest_ = task->originalRequest_;
    task->session_ = self();
    tasks_.push_back(task);
}

// --- delivery and lifetime -----------------------------------------------------------------

void NSURLSession::deliver(std::function<void()> event) { delivery_->post(std::move(event)); }

std::function<void()> NSURLSession::holdDelivery(std::function<void()> event) { return delivery_->hold(std::move(event)); }

// Returns the delegate only if it implements the selector. It returns null after invalidation,
// because checkInvalidationLocked clears delegate_.
std::shared_ptr<NSURLSessionDelegate> NSURLSession::delegateFor(const char* selector) const {
    std::lock_guard lock(m_);
    if (delegate_ && delegate_->respondsToSelector(selector)) return delegate_;
    return nullptr;
}

// Snapshots the task list under m_ and runs the handler later on the delegate queue, after any
// deliveries already posted. The upload test comes first, each task lands in at most one list, and
// a task matching none of the three casts is left out.
void NSURLSession::getTasksWithCompletionHandler(TasksHandler handler) {
    std::vector<NSURLSessionDataTaskPtr> data;
    std::vector<NSURLSessionUploadTaskPtr> uploads;
    std::vector<NSURLSessionDownloadTaskPtr> downloads;
    {
        std::lock_guard lock(m_);
        for (auto& task : tasks_) {
            if (auto upload = std::dynamic_pointer_cast<NSURLSessionUploadTask>(task))
                uploads.push_back(upload);
            else if (auto d = std::dynamic_pointer_cast<NSURLSessionDataTask>(task))
                data.push_back(d);
            else if (auto download = std::dynamic_pointer_cast<NSURLSessionDownloadTask>(task))
                downloads.push_back(download);
        }
    }
    deliver([handler = std::move(handler), data, uploads, downloads] {
        if (handler) handler(data, uploads, downloads);
    });
}

// Finds the task by raw pointer and ignores one that is absent, so a repeated call for the same
// task has no effect.
void NSURLSession::taskFinished(const NSURLSessionTask* task) {
    std::unique_lock lock(m_);
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const NSURLSessionTaskPtr& t) { return t.get() == task; });
    if (it == tasks_.end()) return;
    tasks_.erase(it);
    // A configuration with an identifier marks a background session. Only when its last task
    // leaves is the delegate told that events finished.
    if (tasks_.empty() && configuration_->identifier() && delegate_ &&
        delegate_->respondsToSelector(NSURLSessionSelector::didFinishEventsForBackgroundURLSession)) {
        auto d = delegate_;
        auto session = self();
        deliver([d, session] { d->URLSessionDidFinishEventsForBackgroundURLSession(session); });
    }
    // Finishing the last task of an invalidating session is what completes its invalidation.
    checkInvalidationLocked(lock);
}

// Callers hold m_ and pass their lock to show it. Invalidation completes only once: invalidated_
// is set before the delivery is posted.
void NSURLSession::checkInvalidationLocked(std::unique_lock<std::mutex>&) {
    if (!invalidating_ || invalidated_ || !tasks_.empty()) return;
    invalidated_ = true;
    // The session lets its delegate go once it is invalid, after the delegate queue ran what
    // came before: the last delivery tells the delegate and ends the invalidation.
    auto d = std::move(delegate_);
    delegate_.reset();
    const bool tell = d && d->respondsToSelector(NSURLSessionSelector::didBecomeInvalidWithError);
    // The closure holds the session, so the session lives at least until its last delivery. It
    // drops the delegate and the session before end, so the invalidation counts as ended only
    // after both are released. If this drops the last owner of the session, the destructor sees
    // invalidated_ already set and does not decrement again.
    deliver([d = std::move(d), session = self(), tell, end = std::make_shared<InvalidationEnd>()]() mutable {
        if (tell) d->didBecomeInvalidWithError(session, nullptr);
        d.reset();
        session.reset();
        end.reset();
    });
}

void NSURLSession::finishTasksAndInvalidate() {
    // Shared sessions ignore invalidation.
    if (shared_) return;
    std::unique_lock lock(m_);
    // std::exchange counts the begin only once, even across repeated calls or when both
    // invalidation methods are used.
    if (!std::exchange(invalidating_, true)) invalidationBegan();
    checkInvalidationLocked(lock);
}

void NSURLSession::invalidateAndCancel() {
    if (shared_) return;
    std::vector<NSURLSessionTaskPtr> tasks;
    {
        std::lock_guard lock(m_);
        if (!std::exchange(invalidating_, true)) invalidationBegan();
        // Tasks are copied so that each cancel runs with m_ released. taskFinished, for one, locks
        // m_.
        tasks = tasks_;
    }
    for (auto& task : tasks) task->cancel();
    std::unique_lock lock(m_);
    // If the cancels already emptied tasks_, invalidation completes here. Otherwise the last
    // taskFinished completes it.
    checkInvalidationLocked(lock);
}
