/*
 * Owns an NSURLSession that is created lazily with this manager as its delegate and a
 * one-at-a-time operation queue, makes tasks on it, and keeps one record per task. Each record
 * pairs the task with its task delegate core and is keyed by the task's address under lock_.
 * Session events go first to the task's delegate core, then to optional blocks set through the
 * setters. Settings are guarded by configMutex_, the session by sessionMonitor_, and the blocks by
 * storeBlock and copyBlock. Resume and suspend notifications are relayed only for tasks this
 * manager registered. self() uses shared_from_this, so the manager must be owned by a shared_ptr
 * before startUp or any task is made.
 */
#include <networking/NKURLSessionManagerCore.h>

#include <networking/NKMultipartBodyStream.h>
#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/DispatchHandOff.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_foundation/NSFileErrors.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_net/NSInputStream.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLProtectionSpace.h>
#include <platform_runtime/AssociatedObjects.h>
#include <platform_runtime/NSException.h>

#include <cstdio>

namespace {

// Key of the challenge error a task carries.
const char kChallengeErrorKey = 0;

// The file manager's answer to a URL whose scheme is not "file" (NSCocoaErrorDomain).
constexpr int64_t kUnsupportedSchemeError = 518;

// Returns a copy taken under the lock, so callers use the value without holding the lock.
template <class T>
T copyUnder(std::mutex& mutex, const T& field) {
    std::lock_guard lock(mutex);
    return field;
}

template <class T>
void storeUnder(std::mutex& mutex, T& field, T value) {
    std::lock_guard lock(mutex);
    field = std::move(value);
}

std::vector<NSURLSessionTaskPtr> concat(std::vector<NSURLSessionTaskPtr> a, const std::vector<NSURLSessionTaskPtr>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The manager's address as text, later stamped on every task as its description so relay can tell
// this manager's tasks from those of other managers.
std::string addressText(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

// Converts a vector of typed task pointers to base task pointers.
template <class T>
std::vector<NSURLSessionTaskPtr> upcast(const std::vector<std::shared_ptr<T>>& tasks) {
    return {tasks.begin(), tasks.end()};
}

}  // namespace

// Returns nullptr on success. A destination that is not a file URL never touches the disk but
// still posts the failure notification. A failed move with no error from the file manager is given
// NSFileWriteUnknownError with the destination path.
NSErrorPtr NKMoveDownloadedFile(const NSURLSessionDownloadTaskPtr& task, const NSURLPtr& location,
                                const NSURLPtr& destination, bool postSuccess) {
    NSErrorPtr error;
    auto center = NSNotificationCenter::defaultCenter();
    if (!destination->isFileURL()) {
        // Only a file URL names a place on this device: the path of a web URL must not become
        // one (the file manager refuses such a URL with its unsupported-scheme error).
        error = NSError::errorWithDomain(NSCocoaErrorDomain, kUnsupportedSchemeError,
                                         {{NSURLErrorKey, Value(destination)}});
    } else if (NSFileManager::defaultManager()->moveItemAtPath(location->path(), destination->path(), &error)) {
        // The success notification is optional and depends on the caller; failures are always
        // posted.
        if (postSuccess) {
            center->postNotificationName(NKURLSessionDownloadTaskDidMoveFileSuccessfullyNotification, Value(task));
        }
        return nullptr;
    }
    center->postNotificationName(NKURLSessionDownloadTaskDidFailToMoveFileNotification, Value(task),
                                 error ? Value(error->userInfo()) : Value());
    if (!error) {
        error = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileWriteUnknownError,
                                         {{NSFilePathErrorKey, Value(destination->path())}});
    }
    return error;
}

// taskDescription_ is fixed at construction from this object's address.
NKURLSessionManagerCore::NKURLSessionManagerCore(NSURLSessionConfigurationPtr configuration,
                                                 std::shared_ptr<NKURLResponseSerialization> responseSerializer,
                                                 std::shared_ptr<NKSecurityPolicyCore> securityPolicy,
                                                 std::shared_ptr<NKNetworkReachabilityCore> reachabilityManager)
    : reachabilityManager_(std::move(reachabilityManager)),
      responseSerializer_(std::move(responseSerializer)),
      securityPolicy_(std::move(securityPolicy)),
      taskDescription_(addressText(this)) {
    // A null configuration falls back to the default session configuration.
    sessionConfiguration_ = configuration ? std::move(configuration) : NSURLSessionConfiguration::defaultSessionConfiguration();
    operationQueue_ = NSOperationQueue::create();
    // One operation at a time, so the session's delegate calls on this queue run in order, never
    // at once.
    operationQueue_->setMaxConcurrentOperationCount(1);
    lock_.setName("com.netkit.networking.session.manager.lock");
}

NKURLSessionManagerCore::~NKURLSessionManagerCore() {
    // Registrations of a manager that is gone are dropped by the centre (it holds observers
    // weakly); nothing is left to remove by identity here.
}

// Adopts the tasks the session already has, registering records without progress blocks,
// destinations or completions. The handler holds the manager only weakly and does nothing if it is
// already gone.
void NKURLSessionManagerCore::startUp() {
    std::weak_ptr<NKURLSessionManagerCore> weak = self();
    session()->getTasksWithCompletionHandler([weak](std::vector<NSURLSessionDataTaskPtr> dataTasks,
                                                    std::vector<NSURLSessionUploadTaskPtr> uploadTasks,
                                                    std::vector<NSURLSessionDownloadTaskPtr> downloadTasks) {
        auto manager = weak.lock();
        if (!manager) return;
        for (auto& task : dataTasks) manager->addDelegateForDataTask(task, nullptr, nullptr, nullptr);
        for (auto& task : uploadTasks) manager->addDelegateForUploadTask(task, nullptr, nullptr);
        for (auto& task : downloadTasks) manager->addDelegateForDownloadTask(task, nullptr, nullptr, nullptr);
    });
}

// Throws std::bad_weak_ptr if the manager is not owned by a shared_ptr.
std::shared_ptr<NKURLSessionManagerCore> NKURLSessionManagerCore::self() {
    return std::static_pointer_cast<NKURLSessionManagerCore>(shared_from_this());
}

// --- configuration -----------------------------------------------------------------------

std::shared_ptr<NKURLResponseSerialization> NKURLSessionManagerCore::responseSerializer() const {
    return copyUnder(configMutex_, responseSerializer_);
}
void NKURLSessionManagerCore::setResponseSerializer(std::shared_ptr<NKURLResponseSerialization> serializer) {
    storeUnder(configMutex_, responseSerializer_, std::move(serializer));
}
std::shared_ptr<NKSecurityPolicyCore> NKURLSessionManagerCore::securityPolicyCore() const {
    return copyUnder(configMutex_, securityPolicy_);
}
void NKURLSessionManagerCore::storeSecurityPolicy(std::shared_ptr<NKSecurityPolicyCore> policy) {
    storeUnder(configMutex_, securityPolicy_, std::move(policy));
}
dispatch_queue_t NKURLSessionManagerCore::completionQueue() const { return copyUnder(configMutex_, completionQueue_); }
void NKURLSessionManagerCore::setCompletionQueue(dispatch_queue_t queue) {
    storeUnder(configMutex_, completionQueue_, std::move(queue));
}
dispatch_group_t NKURLSessionManagerCore::completionGroup() const { return copyUnder(configMutex_, completionGroup_); }
void NKURLSessionManagerCore::setCompletionGroup(dispatch_group_t group) {
    storeUnder(configMutex_, completionGroup_, std::move(group));
}

NSURLSessionPtr NKURLSessionManagerCore::session() {
    std::lock_guard lock(sessionMonitor_);
    // The session is made on first use from the stored configuration, so a configuration set later
    // through initWithCoder only takes effect while no session exists.
    if (!session_) session_ = NSURLSession::sessionWithConfiguration(sessionConfiguration_, self(), operationQueue_);
    return session_;
}

void NKURLSessionManagerCore::invalidateSession(bool cancelPendingTasks, bool resetSession) {
    // Goes through session(), so invalidating a manager that has no session first creates one.
    NSURLSessionPtr current = session();
    if (cancelPendingTasks) {
        current->invalidateAndCancel();
    } else {
        current->finishTasksAndInvalidate();
    }
    if (resetSession) {
        std::lock_guard lock(sessionMonitor_);
        // Dropping the pointer makes the next session() build a fresh session from
        // sessionConfiguration_.
        session_.reset();
    }
}

void NKURLSessionManagerCore::encodeWithCoder(NSCoder& coder) const {
    // Only a background identifier is encoded; a configuration without one writes nothing.
    if (sessionConfiguration_->identifier()) coder.encodeObject(Value(*sessionConfiguration_->identifier()), "identifier");
}

bool NKURLSessionManagerCore::initWithCoder(NSCoder& coder) {
    Value identifier = coder.decodeObjectOfClass("NSString", "identifier");
    std::lock_guard lock(sessionMonitor_);
    // Returns false and leaves the configuration alone once a session exists.
    if (session_) return false;  // a running manager keeps its session
    // A missing or non-string identifier gives the default configuration.
    sessionConfiguration_ =
        identifier.isString()
            ? NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(std::string(identifier.asString()))
            : NSURLSessionConfiguration::defaultSessionConfiguration();
    return true;
}

std::string NKURLSessionManagerCore::taskDescriptionForSessionTasks() const { return taskDescription_; }

// Blocks the calling thread until the session's handler runs. Capturing by reference works only
// because of that wait. An unknown key path leaves the result empty.
std::optional<std::vector<NSURLSessionTaskPtr>> NKURLSessionManagerCore::tasksForKeyPath(const std::string& keyPath) {
    std::optional<std::vector<NSURLSessionTaskPtr>> result;
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    session()->getTasksWithCompletionHandler([&](std::vector<NSURLSessionDataTaskPtr> dataTasks,
                                                 std::vector<NSURLSessionUploadTaskPtr> uploadTasks,
                                                 std::vector<NSURLSessionDownloadTaskPtr> downloadTasks) {
        if (keyPath == "dataTasks") {
            result = upcast(dataTasks);
        } else if (keyPath == "uploadTasks") {
            result = upcast(uploadTasks);
        } else if (keyPath == "downloadTasks") {
            result = upcast(downloadTasks);
        } else if (keyPath == "tasks") {
            // Concatenated in the order data, upload, download.
            result = concat(concat(upcast(dataTasks), upcast(uploadTasks)), upcast(downloadTasks));
        }
        dispatch_semaphore_signal(done);
    });
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    return result;
}

// A key path that yields nothing gives an empty vector.
std::vector<NSURLSessionTaskPtr> NKURLSessionManagerCore::tasks() { return tasksForKeyPath("tasks").value_or(std::vector<NSURLSessionTaskPtr>{}); }
std::vector<NSURLSessionTaskPtr> NKURLSessionManagerCore::dataTasks() {
    return tasksForKeyPath("dataTasks").value_or(std::vector<NSURLSessionTaskPtr>{});
}
std::vector<NSURLSessionTaskPtr> NKURLSessionManagerCore::uploadTasks() {
    return tasksForKeyPath("uploadTasks").value_or(std::vector<NSURLSessionTaskPtr>{});
}
std::vector<NSURLSessionTaskPtr> NKURLSessionManagerCore::downloadTasks() {
    return tasksForKeyPath("downloadTasks").value_or(std::vector<NSURLSessionTaskPtr>{});
}

// --- task factories ----------------------------------------------------------------------

template <class T, class Make>
std::shared_ptr<T> NKURLSessionManagerCore::createTask(Make make) {
    std::shared_ptr<T> task;
    NSURLSessionPtr current = session();
    // The task stays null if performTaskCreation does not run the maker or the session returns
    // none; every caller checks for that.
    performTaskCreation([&] { task = make(*current); });
    return task;
}

NSURLSessionDataTaskPtr NKURLSessionManagerCore::dataTaskWithRequest(const NSURLRequestPtr& request,
                                                                     ProgressBlock uploadProgress,
                                                                     ProgressBlock downloadProgress,
                                                                     CompletionHandler completionHandler) {
    auto task = createTask<NSURLSessionDataTask>([&](NSURLSession& s) { return s.dataTaskWithRequest(request); });
    if (task) addDelegateForDataTask(task, std::move(uploadProgress), std::move(downloadProgress), std::move(completionHandler));
    return task;
}

NSURLSessionUploadTaskPtr NKURLSessionManagerCore::uploadTaskWithRequest(const NSURLRequestPtr& request,
                                                                         const NSURLPtr& fileURL,
                                                                         ProgressBlock uploadProgress,
                                                                         CompletionHandler completionHandler) {
    auto make = [&](NSURLSession& s) { return s.uploadTaskWithRequest(request, fileURL); };
    NSURLSessionUploadTaskPtr task = createTask<NSURLSessionUploadTask>(make);
    // Background sessions may fail to make a file upload task at first; the family says how
    // often to ask.
    for (int attempt = 1; !task && attempt < fileUploadTaskAttempts(); ++attempt) {
        // With fileUploadTaskAttempts() at 3, this runs at most twice more, for three tries in
        // total. A value of 1 or less gives only the first try.
        task = createTask<NSURLSessionUploadTask>(make);
    }
    if (task) addDelegateForUploadTask(task, std::move(uploadProgress), std::move(completionHandler));
    return task;
}

NSURLSessionUploadTaskPtr NKURLSessionManagerCore::uploadTaskWithRequest(const NSURLRequestPtr& request,
                                                                         const Data& bodyData,
                                                                         ProgressBlock uploadProgress,
                                                                         CompletionHandler completionHandler) {
    auto task = createTask<NSURLSessionUploadTask>(
        [&](NSURLSession& s) { return s.uploadTaskWithRequest(request, bodyData); });
    if (task) addDelegateForUploadTask(task, std::move(uploadProgress), std::move(completionHandler));
    return task;
}

NSURLSessionUploadTaskPtr NKURLSessionManagerCore::uploadTaskWithStreamedRequest(const NSURLRequestPtr& request,
                                                                                 ProgressBlock uploadProgress,
                                                                                 CompletionHandler completionHandler) {
    auto task = createTask<NSURLSessionUploadTask>(
        [&](NSURLSession& s) { return s.uploadTaskWithStreamedRequest(request); });
    if (task) addDelegateForUploadTask(task, std::move(uploadProgress), std::move(completionHandler));
    return task;
}

NSURLSessionDownloadTaskPtr NKURLSessionManagerCore::downloadTaskWithRequest(const NSURLRequestPtr& request,
                                                                             ProgressBlock downloadProgress,
                                                                             DestinationBlock destination,
                                                                             CompletionHandler completionHandler) {
    auto task = createTask<NSURLSessionDownloadTask>(
        [&](NSURLSession& s) { return s.downloadTaskWithRequest(request); });
    if (task) addDelegateForDownloadTask(task, std::move(downloadProgress), std::move(destination), std::move(completionHandler));
    return task;
}

NSURLSessionDownloadTaskPtr NKURLSessionManagerCore::downloadTaskWithResumeData(const Data& resumeData,
                                                                                ProgressBlock downloadProgress,
                                                                                DestinationBlock destination,
                                                                                CompletionHandler completionHandler) {
    auto task = createTask<NSURLSessionDownloadTask>(
        [&](NSURLSession& s) { return s.downloadTaskWithResumeData(resumeData); });
    if (task) addDelegateForDownloadTask(task, std::move(downloadProgress), std::move(destination), std::move(completionHandler));
    return task;
}

// --- task records ------------------------------------------------------------------------

NKURLSessionManagerCore::TaskDelegateCorePtr NKURLSessionManagerCore::makeRegisteredDelegate(
    const NSURLSessionTaskPtr& task, CompletionHandler completionHandler) {
    // The delegate core gets the manager and the completion before the record exists, so it is
    // complete when events start finding it.
    TaskDelegateCorePtr delegate = makeTaskDelegate(task);
    delegate->setManagerCore(self());
    delegate->setCompletionHandler(std::move(completionHandler));
    return delegate;
}

void NKURLSessionManagerCore::addDelegateForDataTask(const NSURLSessionDataTaskPtr& task, ProgressBlock uploadProgress,
                                                 ProgressBlock downloadProgress, CompletionHandler completionHandler) {
    TaskDelegateCorePtr delegate = makeRegisteredDelegate(task, std::move(completionHandler));
    // The description is set before the record is stored, so relay can match the task as soon as
    // it is registered.
    task->setTaskDescription(taskDescriptionForSessionTasks());
    setDelegateCore(delegate, task);
    delegate->setUploadProgressBlock(std::move(uploadProgress));
    delegate->setDownloadProgressBlock(std::move(downloadProgress));
}

void NKURLSessionManagerCore::addDelegateForUploadTask(const NSURLSessionUploadTaskPtr& task, ProgressBlock uploadProgress,
                                                   CompletionHandler completionHandler) {
    TaskDelegateCorePtr delegate = makeRegisteredDelegate(task, std::move(completionHandler));
    task->setTaskDescription(taskDescriptionForSessionTasks());
    setDelegateCore(delegate, task);
    delegate->setUploadProgressBlock(std::move(uploadProgress));
}

void NKURLSessionManagerCore::addDelegateForDownloadTask(const NSURLSessionDownloadTaskPtr& task,
                                                     ProgressBlock downloadProgress, DestinationBlock destination,
                                                     CompletionHandler completionHandler) {
    TaskDelegateCorePtr delegate = makeRegisteredDelegate(task, std::move(completionHandler));
    if (destination) {
        // The destination block becomes the delegate core's finish hook and receives the temporary
        // location and the task's response.
        delegate->setDownloadTaskDidFinishDownloading(
            [destination](const NSURLSessionPtr&, const NSURLSessionDownloadTaskPtr& downloadTask, const NSURLPtr& location) {
                return destination(location, downloadTask->response());
            });
    }
    task->setTaskDescription(taskDescriptionForSessionTasks());
    setDelegateCore(delegate, task);
    delegate->setDownloadProgressBlock(std::move(downloadProgress));
}

void NKURLSessionManagerCore::setDelegateCore(const TaskDelegateCorePtr& delegate, const NSURLSessionTaskPtr& task) {
    lock_.lock();
    // Keyed by the raw address: a later task at the same address replaces a stale record here.
    // Lookups guard against the reverse case with recordsTask.
    mutableTaskDelegatesKeyedByTask_[task.get()] = TaskRecord{task, delegate};
    // Registered under the same lock, so the record and the relay entry appear together.
    addNotificationObserverForTask(task);
    lock_.unlock();
}

namespace {

// Whether the record's task is this very task (not one that lived at its address before).
template <class Record>
bool recordsTask(const Record& record, const NSURLSessionTaskPtr& task) {
    // Neither pointer orders before the other only when both share one control block, so a stale
    // record whose task lived at a reused address does not match.
    return !record.task.owner_before(task) && !task.owner_before(record.task);
}

}  // namespace

// Returns null for a null task, an unknown address, or a record that belongs to an earlier task.
NKURLSessionManagerCore::TaskDelegateCorePtr NKURLSessionManagerCore::delegateCoreForTask(const NSURLSessionTaskPtr& task) const {
    if (!task) return nullptr;
    lock_.lock();
    auto it = mutableTaskDelegatesKeyedByTask_.find(task.get());
    TaskDelegateCorePtr delegate =
        it != mutableTaskDelegatesKeyedByTask_.end() && recordsTask(it->second, task) ? it->second.delegate : nullptr;
    lock_.unlock();
    return delegate;
}

void NKURLSessionManagerCore::removeDelegateForTask(const NSURLSessionTaskPtr& task) {
    if (!task) return;
    lock_.lock();
    removeNotificationObserverForTask(task);
    // The relay entry is dropped by address alone. The record is erased only if it is this task's
    // own.
    if (auto it = mutableTaskDelegatesKeyedByTask_.find(task.get());
        it != mutableTaskDelegatesKeyedByTask_.end() && recordsTask(it->second, task)) {
        mutableTaskDelegatesKeyedByTask_.erase(it);
    }
    lock_.unlock();
}

NSProgressPtr NKURLSessionManagerCore::uploadProgressForTask(const NSURLSessionTaskPtr& task) const {
    TaskDelegateCorePtr delegate = delegateCoreForTask(task);
    return delegate ? delegate->uploadProgress() : nullptr;
}

NSProgressPtr NKURLSessionManagerCore::downloadProgressForTask(const NSURLSessionTaskPtr& task) const {
    TaskDelegateCorePtr delegate = delegateCoreForTask(task);
    return delegate ? delegate->downloadProgress() : nullptr;
}

// Under `lock_`.
void NKURLSessionManagerCore::addNotificationObserverForTask(const NSURLSessionTaskPtr& task) {
    // Kept as a weak reference (see relaysTask). The centre observers are added once per manager,
    // guarded by the flag under lock_.
    relayedTasks_[task.get()] = task;
    if (observesTaskNotifications_) return;
    observesTaskNotifications_ = true;
    auto center = NSNotificationCenter::defaultCenter();
    auto me = self();
    // A null object registers for these notifications from every sender; relay does the filtering.
    center->addObserver(me, &NKURLSessionManagerCore::taskDidResume, NKNSURLSessionTaskDidResumeNotification, Value());
    center->addObserver(me, &NKURLSessionManagerCore::taskDidSuspend, NKNSURLSessionTaskDidSuspendNotification, Value());
}

// Under `lock_`.
void NKURLSessionManagerCore::removeNotificationObserverForTask(const NSURLSessionTaskPtr& task) {
    relayedTasks_.erase(task.get());
}

// True only while the entry's weak pointer still resolves to this very object.
bool NKURLSessionManagerCore::relaysTask(const NSURLSessionTask& task) const {
    lock_.lock();
    auto it = relayedTasks_.find(&task);
    // The same address may belong to a later task once the registered one is gone.
    bool relayed = it != relayedTasks_.end() && it->second.lock().get() == &task;
    lock_.unlock();
    return relayed;
}

void NKURLSessionManagerCore::taskDidResume(const NSNotification& notification) {
    relay(notification, NKNetworkingTaskDidResumeNotification);
}

void NKURLSessionManagerCore::taskDidSuspend(const NSNotification& notification) {
    relay(notification, NKNetworkingTaskDidSuspendNotification);
}

void NKURLSessionManagerCore::relay(const NSNotification& notification, const char* name) {
    // Nobody to tell (the common case, asked first as the cheapest test): spare the main queue
    // a turn, per task and per resume.
    if (!NSNotificationCenter::defaultCenter()->hasObserversForName(name)) return;
    auto task = notification.object().objectAs<NSURLSessionTask>();
    // Three filters: the object is a task, it is registered here, and it carries this manager's
    // description.
    if (!task || !relaysTask(*task) || task->taskDescription() != taskDescription_) return;
    std::string relayed = name;
    // The task is captured, so it stays alive until the notification is posted on the main queue.
    dispatch_async(dispatch_get_main_queue(), [task, relayed] {
        NSNotificationCenter::defaultCenter()->postNotificationName(relayed, Value(task));
    });
}

// --- challenge error and trust error -----------------------------------------------------

NSErrorPtr NKURLSessionManagerCore::challengeErrorForTask(const NSURLSessionTask& task) {
    // Returns null when no challenge error was set on the task.
    return objc_getAssociatedObject(task, &kChallengeErrorKey).objectAs<NSError>();
}

void NKURLSessionManagerCore::setChallengeErrorForTask(const NSURLSessionTask& task, const NSErrorPtr& error) {
    // The association retains the error for the task's lifetime, or until it is replaced.
    objc_setAssociatedObject(task, &kChallengeErrorKey, Value(error), OBJC_ASSOCIATION_RETAIN);
}

// --- callbacks ---------------------------------------------------------------------------

#define NK_BLOCK_SETTER(Setter, Type, field) \
    void NKURLSessionManagerCore::Setter(Type block) { storeBlock(field, std::move(block)); }
// Each setter passes its block to storeBlock for the named field. The event handlers below read
// them back through copyBlock and call the copy.
NK_BLOCK_SETTER(setSessionDidBecomeInvalidBlock, SessionDidBecomeInvalidBlock, sessionDidBecomeInvalid_)
NK_BLOCK_SETTER(setSessionDidReceiveAuthenticationChallengeBlock, SessionDidReceiveAuthenticationChallengeBlock,
                sessionDidReceiveAuthenticationChallenge_)
NK_BLOCK_SETTER(setDidFinishEventsForBackgroundURLSessionBlock, SessionDidFinishEventsForBackgroundURLSessionBlock,
                didFinishEventsForBackgroundURLSession_)
NK_BLOCK_SETTER(setTaskWillPerformHTTPRedirectionBlock, TaskWillPerformHTTPRedirectionBlock,
                taskWillPerformHTTPRedirection_)
NK_BLOCK_SETTER(setTaskNeedNewBodyStreamBlock, TaskNeedNewBodyStreamBlock, taskNeedNewBodyStream_)
NK_BLOCK_SETTER(setTaskDidSendBodyDataBlock, TaskDidSendBodyDataBlock, taskDidSendBodyData_)
NK_BLOCK_SETTER(setTaskDidCompleteBlock, TaskDidCompleteBlock, taskDidComplete_)
NK_BLOCK_SETTER(setDataTaskDidReceiveResponseBlock, DataTaskDidReceiveResponseBlock, dataTaskDidReceiveResponse_)
NK_BLOCK_SETTER(setDataTaskDidBecomeDownloadTaskBlock, DataTaskDidBecomeDownloadTaskBlock, dataTaskDidBecomeDownloadTask_)
NK_BLOCK_SETTER(setDataTaskDidReceiveDataBlock, DataTaskDidReceiveDataBlock, dataTaskDidReceiveData_)
NK_BLOCK_SETTER(setDataTaskWillCacheResponseBlock, DataTaskWillCacheResponseBlock, dataTaskWillCacheResponse_)
NK_BLOCK_SETTER(setDownloadTaskDidFinishDownloadingBlock, DownloadTaskDidFinishDownloadingBlock,
                downloadTaskDidFinishDownloading_)
NK_BLOCK_SETTER(setDownloadTaskDidWriteDataBlock, DownloadTaskDidWriteDataBlock, downloadTaskDidWriteData_)
NK_BLOCK_SETTER(setDownloadTaskDidResumeBlock, DownloadTaskDidResumeBlock, downloadTaskDidResume_)
#undef NK_BLOCK_SETTER

bool NKURLSessionManagerCore::respondsToSelector(std::string_view selector) const {
    std::lock_guard lock(blocksMutex_);
    // The challenge selector depends on the block only when the manager does not handle session
    // challenges itself. Otherwise the decision falls through to NSObject.
    if (selector == NSURLSessionSelector::didReceiveChallenge && !handlesSessionChallenges()) {
        return bool(sessionDidReceiveAuthenticationChallenge_);
    }
    if (selector == NSURLSessionSelector::taskWillPerformHTTPRedirection) return bool(taskWillPerformHTTPRedirection_);
    if (selector == NSURLSessionSelector::dataTaskDidReceiveResponse) return bool(dataTaskDidReceiveResponse_);
    if (selector == NSURLSessionSelector::dataTaskWillCacheResponse) return bool(dataTaskWillCacheResponse_);
    if (selector == NSURLSessionSelector::didFinishEventsForBackgroundURLSession) {
        return bool(didFinishEventsForBackgroundURLSession_);
    }
    return NSObject::respondsToSelector(selector);
}

std::string NKURLSessionManagerCore::description() const {
    // The cast is only to take sessionMonitor_. session_ is read directly, so a description never
    // creates a session and shows "(null)" when none exists yet.
    auto* me = const_cast<NKURLSessionManagerCore*>(this);
    NSURLSessionPtr current;
    {
        std::lock_guard lock(me->sessionMonitor_);
        current = session_;
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ", session: " + (current ? current->description() : "(null)") +
           ", operationQueue: " + operationQueue_->description() + ">";
}

// --- session events ----------------------------------------------------------------------

void NKURLSessionManagerCore::didBecomeInvalidWithError(const NSURLSessionPtr& session, const NSErrorPtr& error) {
    // The block runs before the notification is posted, on the delegate queue.
    if (auto block = copyBlock(sessionDidBecomeInvalid_)) block(session, error);
    NSNotificationCenter::defaultCenter()->postNotificationName(NKURLSessionDidInvalidateNotification, Value(session));
}

void NKURLSessionManagerCore::URLSessionDidFinishEventsForBackgroundURLSession(const NSURLSessionPtr& session) {
    if (auto block = copyBlock(didFinishEventsForBackgroundURLSession_)) {
        // The block is called on the main queue, not the delegate queue.
        dispatch_async(dispatch_get_main_queue(), [block, session] { block(session); });
    }
}

void NKURLSessionManagerCore::taskWillPerformHTTPRedirection(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                         const NSHTTPURLResponsePtr& response,
                                                         const NSURLRequestPtr& newRequest,
                                                         std::function<void(NSURLRequestPtr)> completion) {
    NSURLRequestPtr request = newRequest;
    if (auto block = copyBlock(taskWillPerformHTTPRedirection_)) {
        // Whatever the block returns, possibly null, replaces the proposed request; without a
        // block, the proposed request goes through.
        request = block(session, task, response, newRequest);
    }
    if (completion) completion(request);
}

bool NKURLSessionManagerCore::policyAcceptsServerTrust(const NSURLAuthenticationChallengePtr& challenge,
                                                       NSURLCredentialPtr* credential) const {
    const SecTrustRef& trust = challenge->protectionSpace()->serverTrust();
    std::shared_ptr<NKSecurityPolicyCore> policy = securityPolicyCore();
    // Fails when there is no server trust, no policy, or the policy rejects the host. The
    // credential is written only on success.
    if (!trust || !policy || !policy->evaluateServerTrust(trust, challenge->protectionSpace()->host())) return false;
    if (credential) *credential = NSURLCredential::credentialForTrust(trust);
    return true;
}

void NKURLSessionManagerCore::taskNeedNewBodyStream(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                std::function<void(std::shared_ptr<NSInputStream>)> completion) {
    std::shared_ptr<NSInputStream> stream;
    if (auto block = copyBlock(taskNeedNewBodyStream_)) {
        stream = block(session, task);
    } else if (NSURLRequestPtr original = task ? task->originalRequest() : nullptr) {
        // A multipart body can be copied (a 307 or 308 redirect, or a retry on a new connection,
        // sends it again); the platform's other streams cannot.
        auto multipart = std::dynamic_pointer_cast<NKMultipartBodyStream>(original->HTTPBodyStream());
        // Only a multipart stream that can read every part again is copied. Otherwise the
        // completion receives a null stream.
        if (multipart && multipart->readsEveryPartAgain()) stream = multipart->copy();
    }
    if (completion) completion(stream);
}

void NKURLSessionManagerCore::taskDidSendBodyData(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                              int64_t bytesSent, int64_t totalBytesSent,
                                              int64_t totalBytesExpectedToSend) {
    int64_t expected = totalBytesExpectedToSend;
    // An unknown total is replaced by the original request's Content-Length, parsed as a base-10
    // number. For example, "1048576" gives 1048576, and text that is not a number gives 0. Only
    // the block sees this adjusted value; the delegate core gets the session's own figure.
    if (expected == NSURLSessionTransferSizeUnknown) {
        NSURLRequestPtr original = task->originalRequest();
        if (auto length = original ? original->valueForHTTPHeaderField("Content-Length") : std::nullopt) {
            expected = std::strtoll(length->c_str(), nullptr, 10);
        }
    }
    if (auto delegate = delegateCoreForTask(task)) {
        delegate->taskDidSendBodyData(session, task, bytesSent, totalBytesSent, totalBytesExpectedToSend);
    }
    if (auto block = copyBlock(taskDidSendBodyData_)) block(session, task, bytesSent, totalBytesSent, expected);
}

void NKURLSessionManagerCore::taskDidCompleteWithError(const NSURLSessionPtr& session, const NSURLSessionTaskPtr& task,
                                                   const NSErrorPtr& error) {
    // Only a task with a record has its delegate core told. The taskDidComplete block below runs
    // for every task.
    if (auto delegate = delegateCoreForTask(task)) {
        // The record goes first: the completion may run on another queue before this returns.
        removeDelegateForTask(task);
        delegate->taskDidCompleteWithError(session, task, error);
    }
    if (auto block = copyBlock(taskDidComplete_)) {
        // The record's completion waits for this thread, without a wake-up, for as long as
        // this event runs: the block may wait for that completion.
        dispatch_hand_off_settle();
        block(session, task, error);
    }
}

void NKURLSessionManagerCore::dataTaskDidReceiveResponse(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                     const NSURLResponsePtr& response,
                                                     std::function<void(NSURLSessionResponseDisposition)> completion) {
    // Without a block, the response is allowed.
    NSURLSessionResponseDisposition disposition = NSURLSessionResponseAllow;
    if (auto block = copyBlock(dataTaskDidReceiveResponse_)) disposition = block(session, task, response);
    if (completion) completion(disposition);
}

void NKURLSessionManagerCore::dataTaskDidBecomeDownloadTask(const NSURLSessionPtr& session,
                                                        const NSURLSessionDataTaskPtr& dataTask,
                                                        const NSURLSessionDownloadTaskPtr& downloadTask) {
    // The record moves from the data task to the new download task with the same delegate core, so
    // its progress and completion carry on. Its relay entry moves with it.
    if (auto delegate = delegateCoreForTask(dataTask)) {
        removeDelegateForTask(dataTask);
        setDelegateCore(delegate, downloadTask);
    }
    if (auto block = copyBlock(dataTaskDidBecomeDownloadTask_)) block(session, dataTask, downloadTask);
}

void NKURLSessionManagerCore::dataTaskDidReceiveData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                 const std::vector<uint8_t>& data) {
    if (auto delegate = delegateCoreForTask(task)) delegate->dataTaskDidReceiveData(session, task, data);
    if (auto block = copyBlock(dataTaskDidReceiveData_)) block(session, task, data);
}

void NKURLSessionManagerCore::dataTaskDidReceiveOwnedData(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                          std::vector<uint8_t>&& data) {
    // A block reads the same bytes after the task's record took them: they are copied then.
    if (copyBlock(dataTaskDidReceiveData_)) {
        // The copying path serves both the record and the block.
        dataTaskDidReceiveData(session, task, data);
        return;
    }
    // Without a block, the bytes move into the record and are not copied.
    if (auto delegate = delegateCoreForTask(task)) delegate->dataTaskDidReceiveOwnedData(session, task, std::move(data));
}

void NKURLSessionManagerCore::dataTaskWillCacheResponse(const NSURLSessionPtr& session, const NSURLSessionDataTaskPtr& task,
                                                    const NSCachedURLResponsePtr& proposed,
                                                    std::function<void(NSCachedURLResponsePtr)> completion) {
    NSCachedURLResponsePtr response = proposed;
    // Whatever the block returns, possibly null, is what gets cached.
    if (auto block = copyBlock(dataTaskWillCacheResponse_)) response = block(session, task, proposed);
    if (completion) completion(response);
}

void NKURLSessionManagerCore::downloadTaskDidFinishDownloadingToURL(const NSURLSessionPtr& session,
                                                                const NSURLSessionDownloadTaskPtr& task,
                                                                const NSURLPtr& location) {
    // A destination from the block takes precedence. The file is moved here, the destination and
    // any move error go on the record, and the delegate core's own finish handling is skipped. A
    // null destination, or no block, leaves the file to the delegate core.
    TaskDelegateCorePtr delegate = delegateCoreForTask(task);
    if (auto block = copyBlock(downloadTaskDidFinishDownloading_)) {
        if (NSURLPtr destination = block(session, task, location)) {
            if (delegate) delegate->setDownloadFileURL(destination);
            NSErrorPtr moveError = NKMoveDownloadedFile(task, location, destination, postsDownloadMoveSuccess());
            if (delegate) delegate->setDownloadMoveError(moveError);
            return;
        }
    }
    if (delegate) delegate->downloadTaskDidFinishDownloadingToURL(session, task, location);
}

void NKURLSessionManagerCore::downloadTaskDidWriteData(const NSURLSessionPtr& session, const NSURLSessionDownloadTaskPtr& task,
                                                   int64_t bytesWritten, int64_t totalBytesWritten,
                                                   int64_t totalBytesExpectedToWrite) {
    // The delegate core sees the progress before the block does.
    if (auto delegate = delegateCoreForTask(task)) {
        delegate->downloadTaskDidWriteData(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
    }
    if (auto block = copyBlock(downloadTaskDidWriteData_)) {
        block(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
    }
}

void NKURLSessionManagerCore::downloadTaskDidResumeAtOffset(const NSURLSessionPtr& session,
                                                        const NSURLSessionDownloadTaskPtr& task, int64_t fileOffset,
                                                        int64_t expectedTotalBytes) {
    // The delegate core is told before the block, as with the other progress events.
    if (auto delegate = delegateCoreForTask(task)) {
        delegate->downloadTaskDidResumeAtOffset(session, task, fileOffset, expectedTotalBytes);
    }
    if (auto block = copyBlock(downloadTaskDidResume_)) block(session, task, fileOffset, expectedTotalBytes);
}
