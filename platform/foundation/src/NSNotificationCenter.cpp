/*
 * Routes posted notifications to observers chosen by name and sender. Each registration holds an
 * optional name, a sender filter, a handler, and either a token the centre keeps (block observers,
 * optionally with a queue) or a weak reference to a target. Per-name counts kept beside the list
 * let hasObserversForName answer without scanning it. Posting prunes dead registrations and copies
 * the matching ones under the mutex, then calls handlers outside it, so handlers may add or remove
 * observers. An atomic removed flag stops delivery to a registration removed after the copy was
 * taken.
 */
#include <platform_foundation/NSNotificationCenter.h>

#include <atomic>
#include <condition_variable>

#include <platform_dispatch/NSOperation.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/NSThread.h>

namespace {

// The opaque token handed out for a block observer.
class NotificationObserverToken : public NSObject {
public:
    std::string className() const override { return "NSNotificationObserver"; }
};

// What an observer wants to hear from: any sender, one object (by identity, held weakly),
// or one value (by equality).
struct SenderFilter {
    // True only when the observer passed Null; otherwise exactly one of identity or value is in
    // use.
    bool any = true;
    const NSObject* identity = nullptr;
    std::weak_ptr<NSObject> weakObject;
    Value value;

    // An object sender is compared by address, with the weak pointer telling whether it still
    // lives. Any other non-null value is kept and compared by equality.
    explicit SenderFilter(const Value& object) {
        if (object.isNull()) return;
        any = false;
        if (object.isObject()) {
            identity = object.asObject().get();
            weakObject = object.asObject();
        } else {
            value = object;
        }
    }

    bool matches(const Value& sender) const {
        if (any) return true;
        // The expiry check stops a new object, allocated at a dead sender's address, from
        // matching.
        if (identity) return sender.isObject() && sender.asObject().get() == identity && !weakObject.expired();
        // A value filter never matches an object or Null sender.
        return !sender.isObject() && !sender.isNull() && sender.isEqual(value);
    }

    // The same filter as given to removeObserver (Null there means "any").
    bool sameAs(const SenderFilter& other) const {
        // A Null filter given to removeObserver matches every registration. Otherwise object
        // filters match by address and value filters by equality.
        if (other.any) return true;
        if (identity || other.identity) return identity == other.identity;
        return value.isEqual(other.value);
    }
};

// Runs `block` on `queue` and waits for it, or in place when the caller already runs there.
void deliverOnQueue(const std::shared_ptr<NSOperationQueue>& queue, const std::function<void()>& block) {
    // Running in place when already on the target queue keeps the caller from waiting on work that
    // is queued behind itself.
    if (NSOperationQueue::currentQueue() == queue ||
        (queue == NSOperationQueue::mainQueue() && NSThread::isMainThread())) {
        block();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        void signal() {
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        }
    };
    // Shared with the completion block, so the state stays alive until signal returns even if the
    // waiter wakes and leaves first.
    auto done = std::make_shared<Done>();
    auto operation = NSBlockOperation::blockOperationWithBlock(block);
    // The completion also runs for an operation cancelled before it started.
    operation->setCompletionBlock([done] { done->signal(); });
    queue->addOperation(operation);
    std::unique_lock<std::mutex> lock(done->m);
    // The predicate covers a signal that arrives before the wait begins, as well as spurious
    // wakeups.
    done->cv.wait(lock, [&] { return done->done; });
}

}  // namespace

struct NSNotificationCenter::Registration {
    std::optional<std::string> name;
    SenderFilter sender;
    NSNotificationHandler handler;
    std::shared_ptr<NSOperationQueue> queue;
    // Block observers: the token (the centre keeps it). Target observers: the target, weakly.
    std::shared_ptr<NSObject> token;
    std::weak_ptr<NSObject> target;
    // The address removeObserver matches against: the token's for block observers, the target's
    // for the others.
    const NSObject* identity = nullptr;
    // Set under the mutex but read by posting threads outside it, hence atomic.
    std::atomic<bool> removed{false};

    Registration(std::optional<std::string> n, const Value& object) : name(std::move(n)), sender(object) {}

    bool matches(const NSNotification& note) const {
        return (!name || *name == note.name()) && sender.matches(note.object());
    }
    // Block observers never expire here; target observers expire once their target is gone.
    bool expired() const { return !token && target.expired(); }
};

NSNotificationCenter::NSNotificationCenter() = default;
NSNotificationCenter::~NSNotificationCenter() = default;

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    // Never destroyed: threads still running while the process exits may use it.
    static const auto* center = new std::shared_ptr<NSNotificationCenter>(std::make_shared<NSNotificationCenter>());
    return *center;
}

std::shared_ptr<NSObject> NSNotificationCenter::addObserverForName(NSNotificationNameFilter name, const Value& object,
                                                                   std::shared_ptr<NSOperationQueue> queue,
                                                                   NSNotificationHandler block) {
    auto registration = std::make_shared<Registration>(std::move(name.name), object);
    registration->handler = std::move(block);
    registration->queue = std::move(queue);
    // The centre keeps this token in the registration, so a block observer stays registered until
    // it is removed with that token.
    registration->token = std::make_shared<NotificationObserverToken>();
    registration->identity = registration->token.get();
    // Copied before the registration is moved into the list.
    auto token = registration->token;
    std::lock_guard<std::mutex> lock(mutex_);
    addLocked(std::move(registration));
    return token;
}

void NSNotificationCenter::addObserver(const std::shared_ptr<NSObject>& observer, NSNotificationHandler handler,
                                       NSNotificationNameFilter name, const Value& object) {
    // A null observer or an empty handler is ignored without notice.
    if (!observer || !handler) return;
    auto registration = std::make_shared<Registration>(std::move(name.name), object);
    registration->handler = std::move(handler);
    registration->target = observer;
    registration->identity = observer.get();
    std::lock_guard<std::mutex> lock(mutex_);
    addLocked(std::move(registration));
}

// The counts mirror the list: each add increments here, and each erase goes through forgetLocked.
void NSNotificationCenter::addLocked(std::shared_ptr<Registration> registration) {
    if (registration->name)
        ++namedCounts_[*registration->name];
    else
        ++anyNameCount_;
    registrations_.push_back(std::move(registration));
}

void NSNotificationCenter::forgetLocked(const Registration& registration) {
    if (!registration.name) {
        --anyNameCount_;
        return;
    }
    auto it = namedCounts_.find(*registration.name);
    // Dropping a name at zero keeps hasObserversForName exact: two observers of one name give a
    // count of 2, and removing both deletes the entry.
    if (--it->second == 0) namedCounts_.erase(it);
}

bool NSNotificationCenter::hasObserversForName(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An observer registered with no name hears every notification.
    if (anyNameCount_ > 0) return true;
    return namedCounts_.find(name) != namedCounts_.end();
}

void NSNotificationCenter::removeObserver(const std::shared_ptr<NSObject>& observer) {
    // A null name and a Null object remove every registration of this observer.
    removeObserver(observer, nullptr, Value());
}

void NSNotificationCenter::removeObserver(const std::shared_ptr<NSObject>& observer, NSNotificationNameFilter name,
                                          const Value& object) {
    if (!observer) return;
    SenderFilter filter(object);
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
        // A registration without a name never matches a removal that gives a name, since an empty
        // optional differs from any string.
        bool match = r->identity == observer.get() && (!name.name || r->name == name.name) && r->sender.sameAs(filter);
        if (match) {
            // The flag makes a post that already holds this registration in its copy skip it.
            r->removed = true;
            forgetLocked(*r);
        }
        return match;
    });
}

void NSNotificationCenter::postNotification(const std::shared_ptr<NSNotification>& notification) {
    if (!notification) return;
    std::vector<std::shared_ptr<Registration>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Registrations whose target has died stay counted until the next post prunes them. Ones
        // removed through removeObserver are already gone from the list, so each is forgotten only
        // once.
        std::erase_if(registrations_, [this](const std::shared_ptr<Registration>& r) {
            if (r->expired()) r->removed = true;
            if (r->removed) forgetLocked(*r);
            return r->removed.load();
        });
        for (const auto& r : registrations_)
            if (r->matches(*notification)) snapshot.push_back(r);
    }
    for (const auto& r : snapshot) {
        // Removed between the copy and now.
        if (r->removed) continue;
        if (r->token) {
            if (r->queue) {
                // The handler runs on the queue while the poster waits. The flag is checked again
                // there, in case the observer was removed while the operation was queued.
                deliverOnQueue(r->queue, [r, notification] {
                    if (!r->removed) r->handler(*notification);
                });
            } else {
                // A block observer with no queue runs on the posting thread.
                r->handler(*notification);
            }
            continue;
        }
        // Keep the target alive while its handler runs; a dead one is skipped.
        if (auto target = r->target.lock()) r->handler(*notification);
    }
}

void NSNotificationCenter::postNotificationName(const std::string& name, const Value& object, const Value& userInfo) {
    postNotification(NSNotification::notificationWithName(name, object, userInfo));
}
