/*
 * Keeps the notification centre's state under one mutex: the device setting, the authorization
 * status, a weak delegate, pending requests by identifier with a scheduling token, the delivered
 * list and the screen presenter. addNotificationRequest stores a Pending entry, and schedule
 * queues fire on the main queue after the trigger's interval. fire checks the token and drops or
 * reschedules the entry; deliver then decides the outcome from the status, whether the app is in
 * front and the delegate's answer. finish adds the notification to the delivered list and calls
 * the presenter when it is presented, and writes one record in every case.
 */
#include <platform_system/UNUserNotificationCenter.h>

#include <platform_dispatch/DispatchNanoseconds.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_runtime/ObjCAvailability.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>

namespace {

// The delegate's optional method: its base body marks it missing (main queue only).
thread_local bool willPresentMissing = false;

// Unset or empty means allow; only the exact text "deny" denies, and any other value is logged and
// allowed.
bool allowedFromEnvironment() {
    const char* env = std::getenv(UNUserNotificationCenter::kSettingEnvironmentVariable);
    const std::string_view value = env ? env : "";
    if (value == "deny") return false;
    if (!value.empty() && value != "allow")
        NSLog("%s=%s is not allow or deny; notifications stay allowed",
              UNUserNotificationCenter::kSettingEnvironmentVariable, env);
    return true;
}

double now1970() { return NSDate::date().timeIntervalSince1970(); }

// What triggerWithTimeInterval accepts (no trigger: at once).
bool acceptableTrigger(const UNTimeIntervalNotificationTrigger* trigger) {
    if (!trigger) return true;
    const double interval = trigger->timeInterval();
    // interval > 0 also refuses NaN; a repeating trigger needs at least 60 seconds, so a 30-second
    // repeat is dropped while a 5-second one-shot is kept.
    return interval > 0 && !(trigger->repeats() && interval < 60);
}

dispatch_queue_t platformQueue() { return dispatch_get_global_queue(0, 0); }

void logDroppedAtExit();

}  // namespace

void UNUserNotificationCenterDelegate::userNotificationCenterWillPresentNotification(
    UNUserNotificationCenter&, const std::shared_ptr<UNNotification>&,
    std::function<void(UNNotificationPresentationOptions)>) {
    // Only this base body sets the flag, which tells deliver that the delegate did not override
    // the method.
    willPresentMissing = true;
}

UNUserNotificationCenter::UNUserNotificationCenter() : allowed_(allowedFromEnvironment()) {}

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
    // The shared pointer is allocated and never deleted, so the centre is still alive when the
    // exit handler registered here (once, on first use) reads it.
    static auto* center = [] {
        auto* c = new std::shared_ptr<UNUserNotificationCenter>(std::make_shared<UNUserNotificationCenter>());
        std::atexit(logDroppedAtExit);
        return c;
    }();
    return *center;
}

namespace {
void logDroppedAtExit() {
    for (const auto& request : UNUserNotificationCenter::currentNotificationCenter()->pendingNotificationRequests())
        NSLog("Notification \"%s\" was still pending when the process ended; dropped", request->identifier().c_str());
}
}  // namespace

void UNUserNotificationCenter::setNotificationsAllowed(bool allowed) {
    std::lock_guard lock(m_);
    allowed_ = allowed;
    // A decision already made follows the device's setting.
    if (status_ != UNAuthorizationStatusNotDetermined)
        status_ = allowed ? UNAuthorizationStatusAuthorized : UNAuthorizationStatusDenied;
}

std::shared_ptr<UNUserNotificationCenterDelegate> UNUserNotificationCenter::delegate() const {
    std::lock_guard lock(m_);
    return delegate_.lock();
}

void UNUserNotificationCenter::setDelegate(const std::shared_ptr<UNUserNotificationCenterDelegate>& delegate) {
    std::lock_guard lock(m_);
    delegate_ = delegate;
}

// The options are not read; the answer comes from the device setting alone and sets the status
// even when no completion is given.
void UNUserNotificationCenter::requestAuthorizationWithOptions(
    UNAuthorizationOptions, std::function<void(bool, NSErrorPtr)> completionHandler) {
    bool granted;
    {
        std::lock_guard lock(m_);
        granted = allowed_;
        status_ = granted ? UNAuthorizationStatusAuthorized : UNAuthorizationStatusDenied;
    }
    if (completionHandler)
        dispatch_async(platformQueue(), [completionHandler, granted] { completionHandler(granted, nullptr); });
}

UNAuthorizationStatus UNUserNotificationCenter::authorizationStatus() const {
    std::lock_guard lock(m_);
    return status_;
}

void UNUserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(std::shared_ptr<UNNotificationSettings>)> completionHandler) {
    // Nothing is done without a completion; the status is read now, not when the completion runs.
    if (!completionHandler) return;
    auto settings = std::make_shared<UNNotificationSettings>(authorizationStatus());
    dispatch_async(platformQueue(), [completionHandler, settings] { completionHandler(settings); });
}

void UNUserNotificationCenter::addNotificationRequest(const std::shared_ptr<UNNotificationRequest>& request,
                                                      std::function<void(NSErrorPtr)> completionHandler) {
    // A request made without content (its constructor is public) is dropped as a null one is:
    // there would be nothing to show, and everything that shows a notification reads it. So is
    // one whose trigger was made with an interval the trigger's factory refuses: a repeating
    // interval of 0 or NaN would deliver again at every turn of the main queue.
    if (request && request->content() && acceptableTrigger(request->trigger().get())) {
        Pending pending;
        {
            std::lock_guard lock(m_);
            // Each add takes a new token, so a block scheduled for a replaced request finds a
            // different token in fire and does nothing.
            pending = Pending{request, ++nextToken_, now1970()};
            pending_[request->identifier()] = pending;  // replaces one with the same identifier
        }
        // Scheduled outside the lock; a request without a trigger is delivered at the next turn of
        // the main queue.
        schedule(pending, request->trigger() ? request->trigger()->timeInterval() : 0);
    }
    // The completion always receives no error, also for a dropped request.
    if (completionHandler) dispatch_async(platformQueue(), [completionHandler] { completionHandler(nullptr); });
}

void UNUserNotificationCenter::schedule(const Pending& pending, double delay) {
    // A weak reference keeps the queued block from holding the centre.
    std::weak_ptr<UNUserNotificationCenter> weak =
        std::static_pointer_cast<UNUserNotificationCenter>(shared_from_this());
    auto fireBlock = [weak, identifier = pending.request->identifier(), token = pending.token] {
        if (auto center = weak.lock()) center->fire(identifier, token);
    };
    if (delay <= 0)
        dispatch_async(dispatch_get_main_queue(), fireBlock);
    else
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, DispatchNanoseconds(delay)), dispatch_get_main_queue(),
                       fireBlock);
}

void UNUserNotificationCenter::fire(const std::string& identifier, uint64_t token) {
    Pending pending;
    {
        std::lock_guard lock(m_);
        auto it = pending_.find(identifier);
        // Replaced or removed since it was scheduled.
        if (it == pending_.end() || it->second.token != token) return;
        pending = it->second;
        const auto& trigger = pending.request->trigger();
        // A repeating entry stays pending with its token, so it keeps firing until it is replaced
        // or removed.
        if (!trigger || !trigger->repeats()) pending_.erase(it);
    }
    if (const auto& trigger = pending.request->trigger(); trigger && trigger->repeats())
        schedule(pending, trigger->timeInterval());
    deliver(pending);
}

void UNUserNotificationCenter::deliver(const Pending& pending) {
    auto notification = std::make_shared<UNNotification>(pending.request, NSDate::date());
    UNNotificationPresenter presenter;
    std::shared_ptr<UNUserNotificationCenterDelegate> delegate;
    bool authorized;
    {
        std::lock_guard lock(m_);
        presenter = presenter_;
        delegate = delegate_.lock();
        authorized = status_ == UNAuthorizationStatusAuthorized;
    }
    // Only an authorized status shows anything; not determined and denied both end as "not shown"
    // and stay out of the delivered list.
    if (!authorized) return finish(pending, notification, "not shown", false);
    const bool inFront = presenter.isAppInFront && presenter.isAppInFront();
    // When the app is not in front, the notification counts as presented without asking the
    // delegate; with no isAppInFront, the app is treated as not in front.
    if (!inFront) return finish(pending, notification, "presented", true);

    bool implemented = false;
    if (delegate) {
        // Shared by all copies of the completion, so only the first call from any thread is
        // recorded.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<UNUserNotificationCenter> weak =
            std::static_pointer_cast<UNUserNotificationCenter>(shared_from_this());
        auto completion = [weak, pending, notification, answered](UNNotificationPresentationOptions options) {
            if (answered->exchange(true)) {
                NSLog("Notification \"%s\": the presentation answer came twice; the second is ignored",
                      pending.request->identifier().c_str());
                return;
            }
            // The outcome is recorded on the main queue whatever thread the delegate answers from;
            // until the completion is called, nothing is recorded.
            auto record = [weak, pending, notification, options] {
                if (auto center = weak.lock()) {
                    // Any of alert, sound or badge presents it; zero options mean the app chose
                    // not to.
                    if (options & (UNNotificationPresentationOptionAlert | UNNotificationPresentationOptionSound |
                                   UNNotificationPresentationOptionBadge))
                        center->finish(pending, notification, "presented", true);
                    else
                        center->finish(pending, notification, "not presented (app in front)", false);
                }
            };
            dispatch_async(dispatch_get_main_queue(), record);
        };
        // The flag is saved and cleared around the call, so a delivery nested inside the
        // delegate's method does not lose the outer one's result.
        const bool outer = willPresentMissing;
        willPresentMissing = false;
        delegate->userNotificationCenterWillPresentNotification(*this, notification, completion);
        implemented = !willPresentMissing;
        willPresentMissing = outer;
    }
    // No delegate, or one that does not implement the method, ends as not presented while the app
    // is in front.
    if (!implemented) finish(pending, notification, "not presented (app in front)", false);
}

void UNUserNotificationCenter::finish(const Pending& pending, const std::shared_ptr<UNNotification>& notification,
                                      const char* outcome, bool present) {
    UNNotificationPresenter presenter;
    // Only a presented notification joins the delivered list and reaches the presenter, which runs
    // outside the lock.
    if (present) {
        std::lock_guard lock(m_);
        delivered_.push_back(notification);
        presenter = presenter_;
    }
    if (present && presenter.present) presenter.present(notification);
    const auto& content = *pending.request->content();
    Value line = Value::mutableDictionary();
    line.setObject(pending.request->identifier(), "identifier");
    line.setObject(content.title, "title");
    line.setObject(content.body, "body");
    // Sound is recorded as "default" or null, and badge only when the content has one.
    line.setObject(content.sound ? Value("default") : Value(), "sound");
    if (content.badge) line.setObject(*content.badge, "badge");
    // Both times are seconds since 1970, so delivered minus requested is the delay actually seen.
    line.setObject(pending.requestedAt, "requested");
    line.setObject(notification->date().timeIntervalSince1970(), "delivered");
    line.setObject(outcome, "outcome");
    (void)SystemRecords::append(kRecordsFile, line);
}

std::vector<std::shared_ptr<UNNotificationRequest>> UNUserNotificationCenter::pendingNotificationRequests() const {
    std::lock_guard lock(m_);
    std::vector<std::shared_ptr<UNNotificationRequest>> out;
    // Ordered by identifier, as the map keeps them, not by the order in which they were added.
    for (const auto& [identifier, pending] : pending_) out.push_back(pending.request);
    return out;
}

std::vector<std::shared_ptr<UNNotification>> UNUserNotificationCenter::deliveredNotifications() const {
    std::lock_guard lock(m_);
    return delivered_;
}

void UNUserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(
    const std::vector<std::string>& identifiers) {
    std::lock_guard lock(m_);
    // Unknown identifiers are ignored; a queued fire for an erased entry finds nothing and
    // returns.
    for (const auto& identifier : identifiers) pending_.erase(identifier);
}

void UNUserNotificationCenter::removeAllPendingNotificationRequests() {
    std::lock_guard lock(m_);
    pending_.clear();
}

void UNUserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(
    const std::vector<std::string>& identifiers) {
    std::lock_guard lock(m_);
    std::erase_if(delivered_, [&](const std::shared_ptr<UNNotification>& n) {
        // Removes every delivered notification whose request has one of the identifiers, repeats
        // included.
        return std::find(identifiers.begin(), identifiers.end(), n->request()->identifier()) != identifiers.end();
    });
}

void UNUserNotificationCenter::removeAllDeliveredNotifications() {
    std::lock_guard lock(m_);
    delivered_.clear();
}

void UNUserNotificationCenter::setPresenter(UNNotificationPresenter presenter) {
    std::lock_guard lock(m_);
    presenter_ = std::move(presenter);
}

void UNUserNotificationCenter::resetForTesting() {
    // Queued fire blocks are not cancelled; with the pending map cleared they find no entry, and
    // nextToken_ keeps counting.
    std::lock_guard lock(m_);
    allowed_ = allowedFromEnvironment();
    status_ = UNAuthorizationStatusNotDetermined;
    delegate_.reset();
    pending_.clear();
    delivered_.clear();
    presenter_ = {};
}

namespace {
bool fromTen() { return NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({10, 0, 0}); }
}  // namespace

// Both classes are available from system 10.0 on.
NS_CLASS_LOAD(UNUserNotificationCenter) { objc_setClassAvailability(cls, fromTen); }
NS_CLASS_LOAD(UNNotificationSettings) { objc_setClassAvailability(cls, fromTen); }
