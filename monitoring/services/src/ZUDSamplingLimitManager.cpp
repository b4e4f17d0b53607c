/*
 * Decides, for each log record, whether it is held back by sampling, by disk use or by the day's
 * upload traffic, reading its rules from the app configs held by the config manager. Each check
 * returns true when the record is limited. Disk and traffic refusals are reported to the log
 * manager with the current config version. The day's traffic figures live in one
 * ZUDUploadFlowInfos object that the manager owns. Uploads add to those figures and store them
 * later, and the figures are also stored when the app moves to the background or is about to
 * terminate. One manager is shared, and tests can drop it.
 */
#include <monitoring_services/ZUDSamplingLimitManager.h>

#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSStringCompare.h>
#include <platform_foundation/Random.h>
#include <platform_uikit/UIApplication.h>

#include "ZUDDirectorySize.h"
#include "ZUDUploadFlowInfos.h"

namespace {

std::mutex& sharedLimitMutex() {
    static std::mutex mutex;
    return mutex;
}

ZUDSamplingLimitManager::Ptr& sharedLimitSlot() {
    // The slot is allocated and never deleted, so it stays usable even after static objects have
    // been destroyed at exit.
    static ZUDSamplingLimitManager::Ptr* slot = new ZUDSamplingLimitManager::Ptr();
    return *slot;
}

// Keys and options, made once: the record limits are asked for every record.
const Value kOptKey("opt");
const Value kSetKey("set");
const Value kTypeKey("lt");
const Value kActionsKey("actions");
const Value kConditionsKey("conditions");
const Value kFieldKey("fld");
const Value kValueKey("val");
const Value kOperatorKey("opc");
const Value kVersionField("ver");
const Value kSamplingOption("data_sampling_rate");
const Value kDiskOption("disk_bytes");
const Value kFlowOption("flow_day");
const Value kAllFigure("all");

// Returns the "actions" entry of the current app configs, fetched again on each call so that a
// config change shows on the next check.
Value configuredActions() {
    return ZUDConfigManager::sharedInstance()->appConfigs().objectForKey(kActionsKey);
}

// An action without "lt" applies to every type.
bool isGlobal(const Value& action) { return action.objectForKey(kTypeKey).isNull(); }

// Compared as whole values, so an action whose "lt" is not text never matches a type name.
bool isOfType(const Value& action, const std::string& type) { return action.objectForKey(kTypeKey) == Value(type); }

// The first action of the type, whatever its option; Null when there is none.
const Value& firstActionOfType(const Value& actions, const std::string& type) {
    // Only the first action whose "lt" equals the type is returned, whatever its "opt". A later
    // action for the same type with another option is never seen by the checks below.
    for (const Value& action : actions.asArray())
        if (isOfType(action, type)) return action;
    // A function-local static keeps the returned reference valid after the function returns.
    // Callers must keep `actions` alive while they hold a reference to one of its elements.
    static const Value none;
    return none;
}

// A budget or rate: a number, or text that reads as one. An absent or malformed "set" is no
// budget at all (its integer value 0 would refuse everything).
std::optional<int64_t> numericSet(const Value& action) {
    const Value& set = action.objectForKey(kSetKey);
    if (set.isNumber()) return set.integerValue();
    // Text such as "abc" reads as NaN and gives no budget, while text such as "30" gives 30.
    if (set.isString() && !set.asString().empty() && !set.decimalValue().isNaN()) return set.integerValue();
    return std::nullopt;
}

Value currentConfigVersion() { return ZUDConfigManager::sharedInstance()->configVersion(); }

// A uniform draw in 0..99 for sampling, asked for every record: a per-thread generator
// (splitmix64) seeded from the platform's random source, not a system call each time.
uint32_t samplingDraw() {
    // Seeded once per thread from two 32-bit platform draws. Each thread then advances its own
    // state without locking.
    thread_local uint64_t state = (static_cast<uint64_t>(arc4random()) << 32) | arc4random();
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The top 32 bits of the mixed value, reduced modulo 100.
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32) % 100;
}

}  // namespace

ZUDSamplingLimitManager::Ptr ZUDSamplingLimitManager::sharedInstance() {
    // The lock makes the lazy creation happen once even when threads race here.
    std::lock_guard lock(sharedLimitMutex());
    Ptr& slot = sharedLimitSlot();
    if (!slot) slot = std::make_shared<ZUDSamplingLimitManager>();
    return slot;
}

void ZUDSamplingLimitManager::resetSharedForTesting() {
    // The old manager is held here until after the lock is released. Its destructor, which removes
    // the observers, therefore never runs while the mutex is held.
    Ptr old;
    {
        std::lock_guard lock(sharedLimitMutex());
        old = std::exchange(sharedLimitSlot(), nullptr);
    }
}

ZUDSamplingLimitManager::ZUDSamplingLimitManager()
    : flow_(std::make_shared<ZUDUploadFlowInfos>(todayUploadFlowInfoStorePath())) {
    // Loads today's figures from the file before any check or upload can read them.
    flow_->restore();
    auto center = NSNotificationCenter::defaultCenter();
    // The figures, not the manager: a notification may arrive while the manager goes away.
    std::weak_ptr<ZUDUploadFlowInfos> weak = flow_;
    auto storeNow = [weak](const NSNotification&) {
        if (auto flow = weak.lock()) flow->store();
    };
    // Both observers share one callback. An empty name-object value and a null queue are passed to
    // the notification center unchanged.
    backgroundToken_ = center->addObserverForName(UIApplicationDidEnterBackgroundNotification, Value(), nullptr, storeNow);
    terminateToken_ = center->addObserverForName(UIApplicationWillTerminateNotification, Value(), nullptr, storeNow);
}

ZUDSamplingLimitManager::~ZUDSamplingLimitManager() {
    auto center = NSNotificationCenter::defaultCenter();
    // The observers are removed here, but a notification that is already running still reaches
    // only the weak pointer.
    center->removeObserver(backgroundToken_);
    center->removeObserver(terminateToken_);
}

// Maps a comparison result onto the operator text. For example, ">=" matches Descending or Same.
// An unknown or empty operator matches nothing, so any condition carrying one makes the sampling
// check return false.
bool ZUDSamplingLimitManager::opcisMatchComparisonResult(NSComparisonResult result, const std::string& opc) {
    if (opc == ">") return result == NSOrderedDescending;
    if (opc == ">=") return result == NSOrderedDescending || result == NSOrderedSame;
    if (opc == "==") return result == NSOrderedSame;
    if (opc == "<=") return result == NSOrderedAscending || result == NSOrderedSame;
    if (opc == "<") return result == NSOrderedAscending;
    if (opc == "!=") return result != NSOrderedSame;
    return false;
}

bool ZUDSamplingLimitManager::isSmplingLimit(const std::string& type) {
    const Value configs = ZUDConfigManager::sharedInstance()->appConfigs();
    const Value& conditions = configs.objectForKey(kConditionsKey);
    // Each condition on the "ver" field must hold for the system version, or the type is never
    // sampled out. Conditions on other fields, or with no value, are skipped.
    if (conditions.count() > 0) {
        const std::string version = ZUDDevice::systemVersion();
        for (const Value& condition : conditions.asArray()) {
            if (condition.objectForKey(kFieldKey) != kVersionField) continue;
            const Value& wanted = condition.objectForKey(kValueKey);
            if (wanted.isNull()) continue;
            // Versions compare by their numeric parts: "10.3" is above "9.0".
            const NSComparisonResult result =
                NSString::compare(version, wanted.isString() ? wanted.asString() : wanted.stringValue(), NSNumericSearch);
            const Value& opc = condition.objectForKey(kOperatorKey);
            // An operator that is not text is treated as empty. For example, with "opc" "<" and
            // "val" "13.0", a system at "12.4" compares Ascending, the condition holds, and the
            // loop moves on.
            if (!opcisMatchComparisonResult(result, opc.isString() ? opc.asStdString() : std::string())) return false;
        }
    }
    const Value& action = firstActionOfType(configs.objectForKey(kActionsKey), type);
    // Only a first action of the type whose option is the sampling rate counts. A type whose first
    // action is a disk or flow rule is never sampled out here.
    if (action.objectForKey(kOptKey) != kSamplingOption) return false;
    const std::optional<int64_t> rate = numericSet(action);
    // The record is limited when the rate is at or below a draw in 0..99, so a rate of 30 keeps
    // draws 0..29 (30%) and limits the rest. A rate of 100 or more keeps every record, 0 or less
    // limits every record, and no rate at all limits none.
    return rate && *rate <= static_cast<int64_t>(samplingDraw());
}

bool ZUDSamplingLimitManager::isUseDiskBytesLimit(const std::string& type, const std::string& dirPath) {
    const Value actions = configuredActions();
    std::optional<int64_t> globalBudget;
    // Only the first global action whose option is disk bytes sets the global budget, and later
    // ones are ignored.
    for (const Value& action : actions.asArray()) {
        if (isGlobal(action) && action.objectForKey(kOptKey) == kDiskOption) {
            globalBudget = numericSet(action);
            break;
        }
    }
    // The whole directory size is compared against the global budget. Exceeding it refuses the
    // record and is reported under "all", with that budget attached.
    if (globalBudget && static_cast<int64_t>(zud_disk::cachedDirectorySize(dirPath)) > *globalBudget) {
        ZPKWALogManager::sharedInstance()->recordUploadDiskLimitUVTopRate("all", 1, currentConfigVersion(), *globalBudget);
        return true;
    }
    const Value& action = firstActionOfType(actions, type);
    // Here too, only the first action of the type is looked at. If it is not a disk rule, the type
    // has no disk budget.
    if (action.objectForKey(kOptKey) != kDiskOption) return false;
    const std::optional<int64_t> typeBudget = numericSet(action);
    // The type's own size must be at or above its budget to refuse. For example, a size of 500
    // against a budget of 500 refuses, while 499 passes.
    if (!typeBudget || static_cast<int64_t>(zud_disk::cachedDirectorySize(dirPath, type)) < *typeBudget) return false;
    ZPKWALogManager::sharedInstance()->recordUploadDiskLimitUVTopRate(type, 1, currentConfigVersion(),
                                                                     globalBudget.value_or(kNoGlobalDiskBudget));
    return true;
}

bool ZUDSamplingLimitManager::isUploadFlowLimit(const std::string& type) {
    const Value actions = configuredActions();
    const int64_t dayFlow = ZUDConfigManager::sharedInstance()->dayFlow();
    std::optional<int64_t> refusedWith;
    // All the figures are read under the figures' lock, so an upload being recorded at the same
    // time cannot interleave with the comparison.
    flow_->withToday([&](Value& figures) {
        const Value& all = figures.objectForKey(kAllFigure);
        const Value& ofType = figures.objectForKey(Value(type));
        bool applied = false;
        for (const Value& action : actions.asArray()) {
            if (action.objectForKey(kOptKey) != kFlowOption) continue;
            const Value& set = action.objectForKey(kSetKey);
            if (isGlobal(action)) {
                // In this check the budget must be a JSON number. Text that reads as a number,
                // which the disk check accepts, is skipped here.
                if (!set.isNumber() || !all.isNumber()) continue;
                // Refuses when the day's total is strictly above the global budget. For example,
                // "all" 900 against a budget of 1000 passes and marks a budget as applied, while
                // 1001 refuses with 1001.
                if (all.doubleValue() > set.doubleValue()) {
                    refusedWith = all.integerValue();
                    return;
                }
                applied = true;
            } else if (isOfType(action, type)) {
                // A type budget counts as applied even when the type has no figure yet, which
                // keeps the configured daily default out of play.
                if (set.isNumber()) applied = true;
                if (set.isNumber() && ofType.isNumber() && ofType.doubleValue() > set.doubleValue()) {
                    refusedWith = ofType.integerValue();
                    return;
                }
            }
        }
        // Only when no flow budget applied at all is the day's total checked against the
        // configured daily flow.
        if (!applied && all.isNumber() && all.doubleValue() > static_cast<double>(dayFlow))
            refusedWith = all.integerValue();
    });
    if (!refusedWith) return false;
    // The report is written after withToday returns, so the log manager is never called while the
    // figures' lock is held.
    ZPKWALogManager::sharedInstance()->recordUploadFlowUVTopRate(type, 1, currentConfigVersion(), *refusedWith);
    return true;
}

void ZUDSamplingLimitManager::recordUploadSize(uint64_t bytes, const std::optional<std::string>& type) {
    flow_->withToday([&](Value& figures) {
        const Value all("all");
        // A missing "all" reads as 0 here, so the first upload of a day starts the total from the
        // byte count.
        figures.setObject(Value(figures.objectForKey(all).unsignedLongLongValue() + bytes), all);
        // A type named like a field of the day is counted under "all" only.
        if (type && *type != "all" && *type != "day_num" && *type != "day_date") {
            const Value key(*type);
            figures.setObject(Value(figures.objectForKey(key).unsignedLongLongValue() + bytes), key);
        }
    });
    // The file write is coalesced on a queue, not done on the caller's thread.
    flow_->storeLater();
}

std::string ZUDSamplingLimitManager::todayUploadFlowInfoStorePath() {
    return stringByAppendingPathComponent(ZUDPathConfig::configFileDirectoryPath(), "zud_upload_flow.config");
}

void ZUDSamplingLimitManager::storeTodayUploadBytes() { flow_->store(); }

void ZUDSamplingLimitManager::restoreTodayUploadBytes() { flow_->restore(); }

// Returns a copy taken under the lock, after any change of day, so the caller can read it without
// the lock.
Value ZUDSamplingLimitManager::uploadFlowInfos() const {
    Value figures;
    flow_->withToday([&](Value& today) { figures = today.copy(); });
    return figures;
}
