/*
 * Counts running network requests from the session manager's resume, suspend and complete
 * notifications, and turns that count into indicator visibility through a four-state machine.
 * Counter changes happen under the recursive mutex on the notifying thread; after each change, an
 * update is queued to the main queue, where the state machine reads the count. Each state change
 * starts or stops the activation or completion timer on the main run loop, and when a timer fires
 * it moves the state again. Tasks are tracked by identity, so each counted start is counted off at
 * most once.
 */
#include <networking_uikit/NKNetworkActivityIndicatorManager.h>

#include <networking/NKNetworkingNotifications.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_net/NSURLSessionTask.h>
#include <platform_uikit/UIApplication.h>

namespace {

// The sender of a task notification, when it is a task whose request has a URL.
NSURLSessionTaskPtr senderWithRequestURL(const NSNotification& notification) {
    // Senders that are not tasks, and tasks whose original request has no URL, are ignored at both
    // start and finish, so they never touch the count.
    auto task = notification.object().objectAs<NSURLSessionTask>();
    if (!task) return nullptr;
    NSURLRequestPtr request = task->originalRequest();
    return request && request->URL() ? task : nullptr;
}

}  // namespace

NKNetworkActivityIndicatorManager::Ptr NKNetworkActivityIndicatorManager::sharedManager() {
    static Ptr shared = create();
    return shared;
}

NKNetworkActivityIndicatorManager::Ptr NKNetworkActivityIndicatorManager::create() {
    auto manager = std::make_shared<NKNetworkActivityIndicatorManager>();
    auto center = NSNotificationCenter::defaultCenter();
    // The centre holds its observers weakly; the manager's own token object carries them.
    manager->observer_ = std::make_shared<NSObject>();
    std::weak_ptr<NKNetworkActivityIndicatorManager> weak = manager;
    auto started = [weak](const NSNotification& n) {
        if (auto self = weak.lock()) self->networkRequestDidStart(n);
    };
    auto finished = [weak](const NSNotification& n) {
        if (auto self = weak.lock()) self->networkRequestDidFinish(n);
    };
    center->addObserver(manager->observer_, started, NKNetworkingTaskDidResumeNotification, Value());
    // A suspension counts as a finish; when the task is resumed again, its start is counted anew.
    center->addObserver(manager->observer_, finished, NKNetworkingTaskDidSuspendNotification, Value());
    center->addObserver(manager->observer_, finished, NKNetworkingTaskDidCompleteNotification, Value());
    return manager;
}

NKNetworkActivityIndicatorManager::~NKNetworkActivityIndicatorManager() {
    if (observer_) NSNotificationCenter::defaultCenter()->removeObserver(observer_);
    if (activationDelayTimer_) activationDelayTimer_->invalidate();
    if (completionDelayTimer_) completionDelayTimer_->invalidate();
}

bool NKNetworkActivityIndicatorManager::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void NKNetworkActivityIndicatorManager::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    // Enabling re-evaluates nothing by itself; the next count change does. Disabling goes through
    // setCurrentState, which hides the indicator and stops both timers.
    if (!enabled) setCurrentState(NKNetworkActivityManagerStateNotActive);
}

bool NKNetworkActivityIndicatorManager::isNetworkActivityIndicatorVisible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

bool NKNetworkActivityIndicatorManager::isNetworkActivityOccurring() const {
    std::lock_guard lock(mutex_);
    return activityCount_ > 0;
}

int64_t NKNetworkActivityIndicatorManager::activityCount() const {
    std::lock_guard lock(mutex_);
    return activityCount_;
}

NKNetworkActivityManagerState NKNetworkActivityIndicatorManager::currentState() const {
    std::lock_guard lock(mutex_);
    return currentState_;
}

double NKNetworkActivityIndicatorManager::activationDelay() const {
    std::lock_guard lock(mutex_);
    return activationDelay_;
}
void NKNetworkActivityIndicatorManager::setActivationDelay(double seconds) {
    std::lock_guard lock(mutex_);
    activationDelay_ = seconds;
}
double NKNetworkActivityIndicatorManager::completionDelay() const {
    std::lock_guard lock(mutex_);
    return completionDelay_;
}
void NKNetworkActivityIndicatorManager::setCompletionDelay(double seconds) {
    std::lock_guard lock(mutex_);
    completionDelay_ = seconds;
}

void NKNetworkActivityIndicatorManager::setNetworkingActivityActionWithBlock(std::function<void(bool)> block) {
    std::lock_guard lock(mutex_);
    networkActivityActionBlock_ = std::move(block);
}

void NKNetworkActivityIndicatorManager::incrementActivityCount() {
    {
        std::lock_guard lock(mutex_);
        ++activityCount_;
    }
    scheduleStateUpdate();
}

void NKNetworkActivityIndicatorManager::decrementActivityCount() {
    {
        std::lock_guard lock(mutex_);
        // The count never goes below zero; extra decrements are dropped.
        if (activityCount_ > 0) --activityCount_;
    }
    scheduleStateUpdate();
}

// Needs the manager to be owned by a shared_ptr for shared_from_this. Each queued update reads the
// count when it runs: an increment followed by a decrement before the main queue runs leaves both
// updates seeing 0, so nothing shows.
void NKNetworkActivityIndicatorManager::scheduleStateUpdate() {
    std::weak_ptr<NKNetworkActivityIndicatorManager> weak =
        std::static_pointer_cast<NKNetworkActivityIndicatorManager>(shared_from_this());
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) self->updateCurrentStateForNetworkActivityChange();
    });
}

// A finish (completion or suspension) counts off only a task whose start was counted: a task
// cancelled while it waited to be resumed, or while suspended, finishes without a start of its
// own and would otherwise take the count of a request still running.
void NKNetworkActivityIndicatorManager::networkRequestDidStart(const NSNotification& notification) {
    // A second resume of a task with no finish in between does not count it twice.
    if (auto task = senderWithRequestURL(notification); task && addCountedTask(task)) incrementActivityCount();
}

void NKNetworkActivityIndicatorManager::networkRequestDidFinish(const NSNotification& notification) {
    auto task = senderWithRequestURL(notification);
    if (!task) return;
    // Each count removed schedules its own state update.
    for (int64_t n = takeFinishedTasks(task); n > 0; --n) decrementActivityCount();
}

bool NKNetworkActivityIndicatorManager::addCountedTask(const NSURLSessionTaskPtr& task) {
    std::lock_guard lock(mutex_);
    // Entries are keyed by raw address. The weak pointer shows whether a new task now occupies the
    // address of a freed one.
    auto [it, added] = countedTasks_.try_emplace(task.get(), task);
    if (added) return true;
    // The same live task at this address was already counted.
    if (it->second.lock() == task) return false;
    // A counted task that ended without a finish lived at this address: its count passes on.
    it->second = task;
    return false;
}

// Example: tasks A and B are counted, then B is freed without a finish. A finish of A removes A's
// entry and B's dead entry and returns 2, so the count drops by 2.
int64_t NKNetworkActivityIndicatorManager::takeFinishedTasks(const NSURLSessionTaskPtr& task) {
    std::lock_guard lock(mutex_);
    int64_t finished = 0;
    for (auto it = countedTasks_.begin(); it != countedTasks_.end();) {
        NSURLSessionTaskPtr counted = it->second.lock();
        if (counted == task || !counted || counted->state() == NSURLSessionTaskStateCompleted) {
            it = countedTasks_.erase(it);
            ++finished;
        } else {
            ++it;
        }
    }
    return finished;
}

void NKNetworkActivityIndicatorManager::setNetworkActivityIndicatorVisible(bool visible) {
    std::function<void(bool)> action;
    {
        std::lock_guard lock(mutex_);
        // A call that repeats the current visibility does nothing, so the action hears transitions
        // only. An installed block replaces the UIApplication call entirely.
        if (visible_ == visible) return;
        visible_ = visible;
        action = networkActivityActionBlock_;
    }
    if (action) {
        action(visible);
    } else {
        UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(visible);
    }
}

// Side effects run only on a real transition. The recursive mutex lets this be entered while
// updateCurrentStateForNetworkActivityChange already holds the lock.
void NKNetworkActivityIndicatorManager::setCurrentState(NKNetworkActivityManagerState state) {
    std::lock_guard lock(mutex_);
    if (state == currentState_) return;
    currentState_ = state;
    switch (state) {
    case NKNetworkActivityManagerStateNotActive:
        invalidateActivationDelayTimer();
        invalidateCompletionDelayTimer();
        setNetworkActivityIndicatorVisible(false);
        break;
    // The indicator stays hidden while the activation delay runs.
    case NKNetworkActivityManagerStateDelayingStart: startActivationDelayTimer(); break;
    case NKNetworkActivityManagerStateActive:
        invalidateCompletionDelayTimer();
        setNetworkActivityIndicatorVisible(true);
        break;
    // The indicator stays visible while the completion delay runs.
    case NKNetworkActivityManagerStateDelayingEnd: startCompletionDelayTimer(); break;
    }
}

// DelayingStart is left alone here; only its timer moves it on. Example: with a delay of 1.0 and a
// request lasting 0.5 s, the timer fires at 1.0 s, finds a count of 0 and returns to NotActive, so
// the indicator never shows.
void NKNetworkActivityIndicatorManager::updateCurrentStateForNetworkActivityChange() {
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    bool occurring = activityCount_ > 0;
    switch (currentState_) {
    case NKNetworkActivityManagerStateNotActive:
        if (occurring) setCurrentState(NKNetworkActivityManagerStateDelayingStart);
        break;
    case NKNetworkActivityManagerStateActive:
        if (!occurring) setCurrentState(NKNetworkActivityManagerStateDelayingEnd);
        break;
    case NKNetworkActivityManagerStateDelayingEnd:
        if (occurring) setCurrentState(NKNetworkActivityManagerStateActive);
        break;
    default: break;
    }
}

void NKNetworkActivityIndicatorManager::startActivationDelayTimer() {
    std::weak_ptr<NKNetworkActivityIndicatorManager> weak =
        std::static_pointer_cast<NKNetworkActivityIndicatorManager>(shared_from_this());
    // An earlier activation timer is left running, as it always was.
    activationDelayTimer_ = NSTimer::timerWithTimeInterval(activationDelay_, false, [weak](const std::shared_ptr<NSTimer>&) {
        auto self = weak.lock();
        if (!self) return;
        // The outcome depends on the count when the timer fires, not on the count when it was
        // started.
        self->setCurrentState(self->isNetworkActivityOccurring() ? NKNetworkActivityManagerStateActive
                                                                 : NKNetworkActivityManagerStateNotActive);
    });
    NSRunLoop::mainRunLoop()->addTimer(activationDelayTimer_, NSRunLoopCommonModes);
}

void NKNetworkActivityIndicatorManager::startCompletionDelayTimer() {
    // Any pending completion timer is discarded. Example: with a delay of 0.17, a request that
    // starts 0.1 s after the last one ended moves DelayingEnd back to Active, which stops this
    // timer, so the indicator stays visible throughout.
    invalidateCompletionDelayTimer();
    std::weak_ptr<NKNetworkActivityIndicatorManager> weak =
        std::static_pointer_cast<NKNetworkActivityIndicatorManager>(shared_from_this());
    completionDelayTimer_ = NSTimer::timerWithTimeInterval(completionDelay_, false, [weak](const std::shared_ptr<NSTimer>&) {
        // Leaves for NotActive unconditionally; a start that came in meanwhile has already moved
        // the state to Active and stopped this timer.
        if (auto self = weak.lock()) self->setCurrentState(NKNetworkActivityManagerStateNotActive);
    });
    NSRunLoop::mainRunLoop()->addTimer(completionDelayTimer_, NSRunLoopCommonModes);
}

void NKNetworkActivityIndicatorManager::invalidateActivationDelayTimer() {
    if (activationDelayTimer_) activationDelayTimer_->invalidate();
}

void NKNetworkActivityIndicatorManager::invalidateCompletionDelayTimer() {
    if (completionDelayTimer_) completionDelayTimer_->invalidate();
}
