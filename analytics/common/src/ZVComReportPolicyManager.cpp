/*
 * Keeps one process-wide report policy object, chosen from imprint and cached settings, along with
 * the log and real-time send intervals, and replaces the policy when watched imprint keys change.
 * sharedInstance builds the manager and registers a weak forwarder for four imprint keys. Each
 * change recomputes the type on the work queue, swaps the policy only if its type differs, and
 * tells the delegate through reportPolicyDidChange:. The current policy and the delegate are
 * guarded by mutex_, while the type and the intervals are atomics. Commit jobs always run on the
 * work queue, reached directly, asynchronously or synchronously depending on the calling thread.
 */
#include <analytics_common/ZVComReportPolicyManager.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVImprintObserverManager.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSThread.h>
#include <platform_runtime/ObjCRuntime.h>

namespace {

constexpr char kExperimentKey[] = "zvExperimentRPT";
// A value outside a range is replaced by that range's default, not clamped to the nearest bound.
constexpr double kLogIntervalMin = 90, kLogIntervalMax = 86400, kLogIntervalDefault = 90;
constexpr double kRealTimeMin = 3, kRealTimeMax = 90, kRealTimeDefault = 15;

// Forwards imprint changes to the manager without keeping it alive.
class ImprintForwarder : public ZVImprintObserverProtocol {
public:
    // Holding only a weak reference means the registration does not keep the manager alive; once
    // the manager is gone, notifications are dropped.
    explicit ImprintForwarder(std::weak_ptr<ZVComReportPolicyManager> m) : manager_(std::move(m)) {}
    void imprintObserveValueForImprintKey(const std::string& key, const Value& newValue,
                                          const Value& oldValue) override {
        if (auto m = manager_.lock()) m->imprintObserveValueForImprintKey(key, newValue, oldValue);
    }

private:
    std::weak_ptr<ZVComReportPolicyManager> manager_;
};

std::optional<int64_t> experimentCode() {
    const Value v = ZVConfigureCache::objectWithKey(kExperimentKey);
    // A missing or non-numeric experiment setting yields no code, so curReportPolicyType falls
    // through to the report_policy imprint.
    if (!v.isNumber()) return std::nullopt;
    return v.integerValue();
}

// The imprint value the intervals come from ("" when empty).
std::string intervalSource() {
    // The test interval wins only outside integration mode, with experiment code 6 and a non-empty
    // value; otherwise report_interval is used, or "" when it is absent.
    if (!ZVComReportPolicyManager::checkLocalIntegration() && experimentCode() == 6) {
        const auto test = ZVEnvelopeBuild::imprintProperty("test_report_interval");
        if (test && !test->empty()) return *test;
    }
    return ZVEnvelopeBuild::imprintProperty("report_interval").value_or("");
}

}  // namespace

std::shared_ptr<ZVComReportPolicyManager> ZVComReportPolicyManager::sharedInstance() {
    static const auto instance = [] {
        auto m = std::make_shared<ZVComReportPolicyManager>();
        const auto forwarder = std::make_shared<ImprintForwarder>(m);
        // A change to any of these keys triggers a full recomputation; the key and the old and new
        // values are not read.
        for (const std::string key : {"defcon", "integrated_test", "client_test", "report_policy"})
            ZVImprintObserverManager::sharedInstance()->registerImprintKey(&key, forwarder);
        return m;
    }();
    return instance;
}

ZVComReportPolicyManager::ZVComReportPolicyManager() {
    // delegate_ is still empty here, so the first policy has no delegate until setDelegate
    // supplies one.
    changeCurReportPolicy(curReportPolicyType());
    calculateLogSendInterval();
    calculateRealTimeSendInterval();
}

std::shared_ptr<ZVComReportPolicy> ZVComReportPolicyManager::policy() const {
    std::lock_guard lock(mutex_);
    return curReportPolicy_;
}

std::shared_ptr<ZVComReportPolicy> ZVComReportPolicyManager::curReportPolicy() const { return policy(); }

void ZVComReportPolicyManager::setDelegate(const std::shared_ptr<NSObject>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
    // Storing the delegate as well as passing it on lets changeCurReportPolicy hand it to every
    // later replacement policy.
    if (curReportPolicy_) curReportPolicy_->setDelegate(delegate);
}

std::shared_ptr<NSObject> ZVComReportPolicyManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void ZVComReportPolicyManager::startCommitJobWithHandler(const ZVComReportPolicyHandler& handler,
                                                         const Value& context) {
    if (!handler) return;
    // On the work queue already, the handler runs inline, since the caller is already where it
    // must run.
    if (ZVWorkDispatch::isInWorkQueue()) {
        if (auto p = policy()) p->shouldCommitJobWithHandle(handler, context);
        return;
    }
    if (NSThread::isMainThread()) {
        // The main thread never waits for the work queue: a task there may itself be waiting
        // for the main thread (a block it posted there, a UIKit read), and both would hang.
        // The handler runs on the work queue either way; from here it runs after the return.
        std::weak_ptr<ZVComReportPolicyManager> weak = weak_from_this();
        dispatch_async(ZVWorkDispatch::getWorkQueue(), [weak, handler, context] {
            if (const auto self = weak.lock())
                if (auto p = self->policy()) p->shouldCommitJobWithHandle(handler, context);
        });
        return;
    }
    // Kept alive by the synchronous wait; the shared instance lives for the process anyway.
    dispatch_sync(ZVWorkDispatch::getWorkQueue(), [this, &handler, &context] {
        if (auto p = policy()) p->shouldCommitJobWithHandle(handler, context);
    });
}

bool ZVComReportPolicyManager::shoudleSetupReportDataWithContext(const Value& context) {
    const auto p = policy();
    return p && p->doShouldCommitJobwithContext(context);
}

bool ZVComReportPolicyManager::checkLocalDefcon() {
    const auto defcon = ZVEnvelopeBuild::imprintProperty("defcon");
    if (!defcon) return false;
    const int64_t level = Value(*defcon).integerValue();
    // Only levels 1 to 3 inclusive count; 0, 4 or a missing defcon do not.
    return level >= 1 && level <= 3;
}

bool ZVComReportPolicyManager::checkLocalIntegration() { return ZVEnvelopeBuild::isIntegratedTestModel(); }

uint64_t ZVComReportPolicyManager::normalise(int64_t code) {
    switch (code) {
        // Examples: 7 gives 1, -1 (nothing configured) gives 1, and 0 stays 0 only in integration
        // mode, otherwise 1.
        case 1: case 6: case 8: case 10: case 11: return static_cast<uint64_t>(code);
        case 0: return checkLocalIntegration() ? 0 : 1;
        default: return 1;
    }
}

uint64_t ZVComReportPolicyManager::curReportPolicyType() {
    int64_t code;
    // Priority runs as follows: a defcon level of 1 to 3 forces 10, then integration mode gives 0,
    // then the cached experiment code, then the report_policy imprint, else -1. For example, with
    // no defcon and no integration, experiment 8 gives 8 even if report_policy says 11.
    if (checkLocalDefcon())
        code = 10;
    else if (checkLocalIntegration())
        code = 0;
    else if (const auto experiment = experimentCode())
        code = *experiment;
    else if (const auto imprint = ZVEnvelopeBuild::imprintProperty("report_policy"))
        code = Value(*imprint).integerValue();
    else
        code = -1;
    const uint64_t type = normalise(code);
    // The atomic reflects the computed type even when the caller does not go on to replace the
    // policy.
    curReportPolicyType_.store(type);
    return type;
}

void ZVComReportPolicyManager::setCurReportPolicyType(int64_t code) { changeCurReportPolicy(normalise(code)); }

bool ZVComReportPolicyManager::forceChangeReportPolicy(uint64_t code) {
    // Unlike setCurReportPolicyType, the code is not normalised before it reaches
    // ZVComReportPolicy::make; the result is always true.
    changeCurReportPolicy(code);
    return true;
}

void ZVComReportPolicyManager::changeCurReportPolicy(uint64_t code) {
    curReportPolicyType_.store(code);
    // Locals are destroyed in reverse order, so declaring old before the guard makes the replaced
    // policy go away after the mutex is released.
    std::shared_ptr<ZVComReportPolicy> old;  // destroyed outside the lock (it may cancel a timer)
    std::lock_guard lock(mutex_);
    // An unchanged type keeps the existing policy object and its state; only a new type builds a
    // fresh one.
    if (curReportPolicy_ && curReportPolicy_->reportPolicyType() == code) return;
    auto next = ZVComReportPolicy::make(code);
    next->setDelegate(delegate_);
    old = std::exchange(curReportPolicy_, std::move(next));
}

double ZVComReportPolicyManager::calculateLogSendInterval() {
    const std::string source = intervalSource();
    // Both intervals read the same source. "30" gives a log interval of 90, because 30 is below
    // the minimum and falls back to the default, while the real-time interval becomes 30.
    double interval = source.empty() ? kLogIntervalDefault : Value(source).doubleValue();
    if (interval > kLogIntervalMax || interval < kLogIntervalMin) interval = kLogIntervalDefault;
    logSendInterval_.store(interval);
    return interval;
}

double ZVComReportPolicyManager::calculateRealTimeSendInterval() {
    const std::string source = intervalSource();
    // With "3600" this returns the default 15, because 3600 is above 90, while the log interval
    // becomes 3600.
    double interval = source.empty() ? kRealTimeDefault : Value(source).doubleValue();
    if (interval > kRealTimeMax || interval < kRealTimeMin) interval = kRealTimeDefault;
    realTimeSendInterval_.store(interval);
    return interval;
}

void ZVComReportPolicyManager::imprintObserveValueForImprintKey(const std::string&, const Value&, const Value&) {
    // The block captures the shared instance weakly, so if that instance is gone by the time the
    // block runs, the block does nothing.
    std::weak_ptr<ZVComReportPolicyManager> weak = sharedInstance();
    dispatch_async(ZVWorkDispatch::getWorkQueue(), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        const uint64_t code = self->curReportPolicyType();
        self->changeCurReportPolicy(code);
        // The delegate is told the recomputed type even when the policy was left unchanged.
        if (const auto d = self->delegate())
            (void)performSelector(d.get(), "reportPolicyDidChange:", {Value(static_cast<int64_t>(code))});
    });
}
