/*
 * Measures app launch times and posts them as dictionaries through kRUZORLaunchNotification.
 * During static initialization, load swizzles UIViewController's loadView, viewDidLoad and
 * viewDidAppear: and observes the application lifecycle and the launch-config notification. Hooks
 * and handlers stamp times into one process-wide LaunchValues guarded by launchLock. A cold
 * record, scheduled when the first launch page appears or when the end flags complete, splits
 * process start to that appearance into exec, init, build and page phases and carries the host's
 * named spans. Each later become-active, while the core's state is 1, schedules a warm record;
 * records are built and posted on the main queue a second after scheduling.
 */
#include <monitoring_monitors/ZUDLaunch.h>

#include <monitoring_services/ZUDConfigNotifications.h>
#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_kernel/ProcessStartTime.h>
#include <platform_runtime/ObjCMethod.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/UTF16.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UIViewController.h>
#include <platform_uikit/UIWindow.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>

namespace {

// Longest span name accepted, counted in UTF-16 units as utf16Length counts them.
constexpr std::size_t kMaxSpanNameLength = 10;
// Most spans held at once. beginLaunch refuses a new name beyond this limit but may restart an
// existing one.
constexpr std::size_t kMaxSpans = 10;
// Its absence from the standard user defaults marks the first launch. coldLauchDic stores it with
// the first cold record.
constexpr char kFirstLaunchKey[] = "daDuvivaappkey";
// Records are posted this long after the moment that completes them.
constexpr double kPostDelaySeconds = 1;

// The three conditions setFinalEndLaunch waits for, as bits. kEndDone is all three together: 1|2|4
// = 7.
enum EndFlag : int { kFirstPageAppeared = 1, kHostDeclaredEnd = 2, kCoreStartedAtEnd = 4, kEndDone = 7 };

// The times taken so far, ms since 1970 (0: not yet).
struct LaunchTimes {
    double processStart = 0;
    double load = 0;
    double finishLaunching = 0;
    double firstViewLoad = 0;
    double firstViewDidLoad = 0;
    double firstAppearance = 0;
    double willEnterForeground = 0;
    double didBecomeActive = 0;
};

// Every process-wide value of the measurement. The hooks and notifications write on main;
// spans, predefined times, the root class, the switches and the ZVID also on callers'
// threads.
struct LaunchValues {
    LaunchTimes times;
    // Host-set end times of the init, build and page phases, indexed by setPredefineLaunchType's
    // type. A nonzero entry replaces the measured boundary in coldLauchDic.
    std::array<double, 3> predefined{};
    // zudLoadView takes an instance of exactly this class as a launch page.
    ObjCClass* rootClass = nullptr;
    // Set once the first launch page loads and never cleared. From then on, every non-container
    // controller counts as a launch page.
    bool launchPage = false;
    std::string firstPageName;
    std::string lastPageName;
    // Raised at the first launch-page appearance and consumed in the same call, so it triggers at
    // most one cold post.
    bool pendingAppearance = false;
    int endFlags = 0;
    // localSwitch is the host's choice. effectiveSwitch gates posting, and setLaunchEnable resets
    // it to the local choice.
    bool localSwitch = true;
    bool effectiveSwitch = true;
    // Counts become-active notifications; the first one belongs to the cold launch.
    int64_t becomeActiveCount = 0;
    Value zvid;
    // Host spans by name, as {begin, end} in ms; end stays 0 until endLaunch.
    std::map<std::string, std::array<int64_t, 2>> spans;
    // Makes load idempotent.
    bool loaded = false;
};

std::mutex& launchLock() {
    static std::mutex lock;
    return lock;
}

LaunchValues& values() {
    static LaunchValues v;
    return v;
}

// UTC wall-clock milliseconds, kept as double so phase lengths are subtracted before truncation.
double nowMS() { return static_cast<double>(ZUDUtils::UTCIntervalMS()); }

// Truncates toward zero, so 1234.9 becomes 1234.
int64_t ms(double value) { return static_cast<int64_t>(value); }

// Navigation and tab-bar controllers only hold other pages, so they never count as launch pages.
bool isContainer(const UIViewController& controller) {
    return dynamic_cast<const UINavigationController*>(&controller) ||
           dynamic_cast<const UITabBarController*>(&controller);
}

// Under the lock: the controller is a page of the launch.
bool isLaunchPage(const UIViewController& controller) { return values().launchPage && !isContainer(controller); }

// Read under the lock because callers' threads may change it.
bool effectiveSwitch() {
    std::lock_guard lock(launchLock());
    return values().effectiveSwitch;
}

// Posts a mutable copy, so observers do not share the record built here.
void postRecord(const Value& record) {
    NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORLaunchNotification, record.mutableCopy());
}

// The record is built before the switch check. Building it still marks the first launch in the
// user defaults and empties the spans, even when nothing is posted.
void scheduleColdPost() {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kPostDelaySeconds * 1e9)),
                   dispatch_get_main_queue(), [] {
                       const Value record = ZUDLaunch::coldLauchDic();
                       if (effectiveSwitch()) postRecord(record);
                   });
}

// The warm record reads the last foreground and active times when the block runs, not when it is
// scheduled.
void scheduleWarmPost() {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(kPostDelaySeconds * 1e9)),
                   dispatch_get_main_queue(), [] {
                       if (effectiveSwitch()) postRecord(ZUDLaunch::warmLauchDic());
                   });
}

// The keys every record ends with: versions, platform information, the ZVID.
void appendCommonKeys(Value& record, const Value& zvid) {
    if (auto version = ZUDUtils::appVersion()) record.setObject(Value(*version), Value("zv_bver"));
    if (auto build = ZUDUtils::buildVersion()) record.setObject(Value(*build), Value("zv_bserial"));
    const Value platform = ZUDUtils::platformInfo();
    // Platform keys are copied last, so one named like an earlier key replaces that key's value.
    if (platform.isDictionary())
        for (const auto& [key, value] : platform.asDictionary()) record.setObject(value, key);
    if (zvid.isString()) record.setObject(zvid, Value("zv_zvid"));
}

// "the length of (name) must be <= 10" for an over-long text; answers whether it fits.
bool spanNameFits(const Value& name) {
    if (!name.isString()) return false;
    // Counts UTF-16 units, so ten CJK characters fit but eleven ASCII letters do not.
    if (utf16Length(name.asString()) <= kMaxSpanNameLength) return true;
    NSLog("the length of (%@) must be <= 10", name);
    return false;
}

// The process start time is taken again on every call, while finishLaunching keeps its first
// value.
void handleDidFinishLaunching() {
    const double processStart = static_cast<double>(kernel::processStartTimeMs());
    const double now = nowMS();
    std::lock_guard lock(launchLock());
    values().times.processStart = processStart;
    if (values().times.finishLaunching == 0) values().times.finishLaunching = now;
}

void handleWillEnterForeground() {
    const double now = nowMS();
    std::lock_guard lock(launchLock());
    values().times.willEnterForeground = now;
}

// Stamps every activation. The first activation is the cold launch's and posts nothing; later ones
// post a warm record only if the switch is on and the core's state is 1.
void handleDidBecomeActive() {
    const double now = nowMS();
    bool post = false;
    {
        std::lock_guard lock(launchLock());
        LaunchValues& v = values();
        v.times.didBecomeActive = now;
        post = v.becomeActiveCount != 0 && v.effectiveSwitch;
        ++v.becomeActiveCount;
    }
    if (post && ZUDCore::state() == 1) scheduleWarmPost();
}

void handleLaunchConfig(const Value& rate) {
    const int64_t value = rate.longLongValue();
    // A rate from 1 to 100, such as 50, counts as sampled; 0 or 101 does not, unless
    // ZUDUtils::isJC() holds.
    const bool sampled = (value >= 1 && value <= 100) || ZUDUtils::isJC();
    bool local = true;
    {
        std::lock_guard lock(launchLock());
        values().effectiveSwitch = sampled;
        local = values().localSwitch;
    }
    // The rate does not gate the measurement: both switches follow the local one again.
    ZUDLaunch::setLaunchEnable(local);
}

// Adds the hook under a new selector and pairs it with the original through
// ZUDUtils::swizzleMethod. Each hook then reaches the original by invoking its own selector.
void installHook(ObjCClass& cls, const char* original, const char* hook, IMP imp) {
    cls.addMethod(hook, std::move(imp));
    ZUDUtils::swizzleMethod(&cls, original, hook);
}

// Calls load during static initialization, so the hooks and observers exist without any call from
// the host.
[[maybe_unused]] const bool zudLaunchLoaded = (ZUDLaunch::load(), true);

}  // namespace

// The load time stamped here ends the exec phase and starts the init phase of the cold record.
void ZUDLaunch::load() {
    {
        std::lock_guard lock(launchLock());
        // Makes repeated calls return at once.
        if (values().loaded) return;
        values().loaded = true;
        values().times.load = nowMS();
        values().localSwitch = values().effectiveSwitch = true;
    }
    // The hooks sit on UIViewController itself, so subclasses reach them through inherited or
    // super calls.
    ObjCClass& cls = UIViewController::classObject();
    installHook(cls, "loadView", "zudLoadView", makeInstanceImp<void()>([](NSObject& self) {
                    if (auto* controller = dynamic_cast<UIViewController*>(&self)) ZUDLaunch::zudLoadView(*controller);
                }));
    installHook(cls, "viewDidLoad", "zudViewDidLoad", makeInstanceImp<void()>([](NSObject& self) {
                    if (auto* controller = dynamic_cast<UIViewController*>(&self)) ZUDLaunch::zudViewDidLoad(*controller);
                }));
    installHook(cls, "viewDidAppear:", "zudLaunchViewDidAppear:",
                makeInstanceImp<void(bool)>([](NSObject& self, bool animated) {
                    if (auto* controller = dynamic_cast<UIViewController*>(&self))
                        ZUDLaunch::zudLaunchViewDidAppear(*controller, animated);
                }));
    // These observers are never removed; they last for the process.
    auto center = NSNotificationCenter::defaultCenter();
    center->addObserverForName(UIApplicationDidFinishLaunchingNotification, Value(), nullptr,
                               [](const NSNotification&) { handleDidFinishLaunching(); });
    center->addObserverForName(UIApplicationWillEnterForegroundNotification, Value(), nullptr,
                               [](const NSNotification&) { handleWillEnterForeground(); });
    center->addObserverForName(UIApplicationDidBecomeActiveNotification, Value(), nullptr,
                               [](const NSNotification&) { handleDidBecomeActive(); });
    center->addObserverForName(kRUZORLaunchConfigNotification, Value(), nullptr,
                               [](const NSNotification& n) { handleLaunchConfig(n.object()); });
}

// Returns a fresh dictionary mapping each span name to [begin, end], without clearing the spans.
Value ZUDLaunch::userInfoDic() {
    std::lock_guard lock(launchLock());
    Value spans = Value::mutableDictionary();
    for (const auto& [name, times] : values().spans)
        spans.setObject(Value::array({Value(times[0]), Value(times[1])}), Value(name));
    return spans;
}

bool ZUDLaunch::checkValid(const Value& name) {
    std::size_t held = 0;
    {
        std::lock_guard lock(launchLock());
        held = values().spans.size();
    }
    // The name check runs outside the lock and the count may change meanwhile, so beginLaunch
    // checks again under the lock.
    return spanNameFits(name) && held < kMaxSpans;
}

bool ZUDLaunch::checkValidForEnd(const Value& name) {
    std::size_t held = 0;
    {
        std::lock_guard lock(launchLock());
        held = values().spans.size();
    }
    // Allows <= so that a span can still end when ten are held, since endLaunch only updates an
    // existing entry.
    return spanNameFits(name) && held <= kMaxSpans;
}

// A null class is ignored, and any class set earlier is kept.
void ZUDLaunch::setRootVCCls(ObjCClass* cls) {
    if (!cls) return;
    std::lock_guard lock(launchLock());
    values().rootClass = cls;
}

void ZUDLaunch::setPredefineLaunchType(uint64_t type) {
    // Only 0, 1 and 2 index predefined, for the init, build and page ends.
    if (type > 2) return;
    const double now = nowMS();
    std::lock_guard lock(launchLock());
    values().predefined[type] = now;
}

void ZUDLaunch::beginLaunch(const Value& name) {
    if (!checkValid(name)) {
        NSLog("ZUDLaunch warning:(%@) is not valid for beginLaunch", name);
        return;
    }
    const int64_t now = ms(nowMS());
    std::lock_guard lock(launchLock());
    auto& spans = values().spans;
    // Checked again under the lock: another thread may have begun a span in between.
    const std::string key = name.asStdString();
    // Restarting an existing name is allowed even at the limit, and it resets that span's end to
    // 0.
    if (spans.size() >= kMaxSpans && !spans.count(key)) return;
    spans[key] = {now, 0};
}

void ZUDLaunch::endLaunch(const Value& name) {
    if (!checkValidForEnd(name)) {
        NSLog("ZUDLaunch warning:(%@) is not valid for endLaunch", name);
        return;
    }
    const int64_t now = ms(nowMS());
    bool paired = false;
    {
        std::lock_guard lock(launchLock());
        auto found = values().spans.find(name.asStdString());
        if (found != values().spans.end()) {
            found->second[1] = now;
            paired = true;
        }
    }
    // Ending a name that was never begun is only logged; no span is created.
    if (!paired) NSLog("ZUDLaunch warning:(%@) is not pairing for endLaunch", name);
}

// Besides building the record, this marks the first launch as done in the user defaults and moves
// every span into the record, leaving none for the next one.
Value ZUDLaunch::coldLauchDic() {
    auto defaults = NSUserDefaults::standardUserDefaults();
    // The key is stored with a string value, so only a string counts as present. w_type is then 0
    // for the first launch and 1 afterwards.
    const bool first = !defaults->objectForKey(kFirstLaunchKey).isString();
    if (first) {
        defaults->setObject(Value(kFirstLaunchKey), kFirstLaunchKey);
        defaults->synchronize();
    }
    Value record = Value::mutableDictionary();
    record.setObject(Value("startperf"), Value("type"));
    record.setObject(Value(int64_t(first ? 0 : 1)), Value("w_type"));
    Value zvid;
    std::map<std::string, std::array<int64_t, 2>> spans;
    {
        std::lock_guard lock(launchLock());
        const LaunchValues& v = values();
        const LaunchTimes& t = v.times;
        // Each boundary falls back to measured times when no predefined one is set, and a time
        // still 0 enters min and max as 0. With processStart 500, load 900, finishLaunching 1000,
        // firstViewLoad 1200, firstViewDidLoad 1300 and firstAppearance 1500, initEnd is 1000 and
        // buildEnd 1300. That gives wl_exec 400, wl_init 100, wl_build 300, wl_page 200 and
        // wl_avgv 1000.
        const double initEnd = v.predefined[0] != 0 ? v.predefined[0] : std::min(t.finishLaunching, t.firstViewLoad);
        const double buildEnd =
            v.predefined[1] != 0 ? v.predefined[1] : std::max(t.finishLaunching, t.firstViewDidLoad);
        const double pageEnd = v.predefined[2] != 0 ? v.predefined[2] : t.firstAppearance;
        if (!v.firstPageName.empty()) record.setObject(Value(v.firstPageName), Value("w_url"));
        // Each phase appears as its start (wd_), end (…tm) and length (wl_). The phases are
        // consecutive, so each wd_ equals the previous phase's tm.
        const std::pair<const char*, double> entries[] = {
            {"wd_exec", t.processStart},       {"wd_exectm", t.load},
            {"wl_exec", t.load - t.processStart}, {"wd_init", t.load},
            {"wd_inittm", initEnd},            {"wl_init", initEnd - t.load},
            {"wd_build", initEnd},             {"wd_buildtm", buildEnd},
            {"wl_build", buildEnd - initEnd},  {"wd_page", buildEnd},
            {"wd_pagetm", pageEnd},            {"wl_page", pageEnd - buildEnd},
            {"wl_avgv", pageEnd - t.processStart}};
        for (const auto& [key, value] : entries) record.setObject(Value(ms(value)), Value(key));
        zvid = v.zvid;
        // The swap leaves the shared map empty for later spans.
        spans.swap(values().spans);
    }
    if (!spans.empty()) {
        Value extra = Value::mutableDictionary();
        for (const auto& [name, times] : spans)
            extra.setObject(Value::array({Value(times[0]), Value(times[1])}), Value(name));
        record.setObject(extra, Value("userExtra"));
    }
    appendCommonKeys(record, zvid);
    ZUDLog::log("冷启动: %@", record);
    return record;
}

// w_type 2 marks a warm launch. Its one phase runs from will-enter-foreground to
// did-become-active, so 2000 to 2350 gives 350 for both wl_page and wl_avgv.
Value ZUDLaunch::warmLauchDic() {
    Value record = Value::mutableDictionary();
    record.setObject(Value("startperf"), Value("type"));
    record.setObject(Value(int64_t(2)), Value("w_type"));
    Value zvid;
    {
        std::lock_guard lock(launchLock());
        const LaunchValues& v = values();
        const LaunchTimes& t = v.times;
        if (!v.lastPageName.empty()) record.setObject(Value(v.lastPageName), Value("w_url"));
        const int64_t duration = ms(t.didBecomeActive - t.willEnterForeground);
        record.setObject(Value(ms(t.willEnterForeground)), Value("wd_page"));
        record.setObject(Value(ms(t.didBecomeActive)), Value("wd_pagetm"));
        record.setObject(Value(duration), Value("wl_page"));
        record.setObject(Value(duration), Value("wl_avgv"));
        zvid = v.zvid;
    }
    appendCommonKeys(record, zvid);
    ZUDLog::log("热启动: %@", record);
    return record;
}

// Non-strings are ignored. The value is stored as a new string and added to every later record.
void ZUDLaunch::sendZvid(const Value& zvid) {
    if (!zvid.isString()) return;
    std::lock_guard lock(launchLock());
    values().zvid = Value(zvid.asStdString());
}

// Adds the host-declared bit, plus the core bit when the core's state is 1, and schedules the cold
// post only on the call that brings the flags to 7. If the first page appeared (1) and the core is
// not started, a call leaves 3; a later call with the core started makes 7 and posts.
void ZUDLaunch::setFinalEndLaunch() {
    const bool coreStarted = ZUDCore::state() == 1;
    {
        std::lock_guard lock(launchLock());
        int& flags = values().endFlags;
        // Once the flags are complete, further calls do nothing.
        if (flags == kEndDone) return;
        flags |= kHostDeclaredEnd;
        if (coreStarted) flags |= kCoreStartedAtEnd;
        if (flags != kEndDone) return;
    }
    doSetFinalEndLaunch();
}

// Completes the flags at once, but only when the first launch page has appeared and the core's
// state is 1; otherwise the flags are left unchanged.
void ZUDLaunch::setFinalEndLaunchForWarmLaunch() {
    const bool coreStarted = ZUDCore::state() == 1;
    {
        std::lock_guard lock(launchLock());
        int& flags = values().endFlags;
        if (flags == kEndDone || !coreStarted || !(flags & kFirstPageAppeared)) return;
        flags = kEndDone;
    }
    doSetFinalEndLaunch();
}

void ZUDLaunch::doSetFinalEndLaunch() {
    if (effectiveSwitch()) scheduleColdPost();
}

// Sets both switches, so it overrides any value the launch config set.
void ZUDLaunch::setLaunchEnable(bool enable) {
    std::lock_guard lock(launchLock());
    values().localSwitch = values().effectiveSwitch = enable;
}

bool ZUDLaunch::launchEnabled() { return effectiveSwitch(); }

void ZUDLaunch::zudLoadView(UIViewController& controller) {
    ObjCClass* rootClass = nullptr;
    bool page = false;
    {
        std::lock_guard lock(launchLock());
        rootClass = values().rootClass;
        // The flag is never cleared: once set, the root need not be looked at again.
        page = values().launchPage;
    }
    // A host-set root class decides first. Otherwise the app delegate's window root decides: under
    // a navigation or tab-bar root any non-container controller counts, and under any other root
    // only the root itself.
    page = page || (rootClass && controller.isMemberOfClass(rootClass));
    if (!page) {
        auto application = UIApplication::sharedApplication();
        auto delegate = application ? application->delegate() : nullptr;
        auto window = delegate ? delegate->window() : nullptr;
        const UIViewControllerPtr root = window ? window->rootViewController() : nullptr;
        if (root) page = isContainer(*root) ? !isContainer(controller) : root.get() == &controller;
    }
    {
        const double now = nowMS();
        std::lock_guard lock(launchLock());
        LaunchValues& v = values();
        if (page) v.launchPage = true;
        // Stamped before the original loadView runs, so it marks the start of view loading.
        if (v.launchPage && v.times.firstViewLoad == 0) v.times.firstViewLoad = now;
    }
    // Because of the swizzle in installHook, this selector runs the original loadView.
    invokeMethod<void()>(controller, "zudLoadView");
}

void ZUDLaunch::zudViewDidLoad(UIViewController& controller) {
    // The original viewDidLoad runs first, so the stamp marks its end.
    invokeMethod<void()>(controller, "zudViewDidLoad");
    const double now = nowMS();
    std::lock_guard lock(launchLock());
    LaunchValues& v = values();
    // Only the first launch page's viewDidLoad is stamped, and that page's class name becomes the
    // cold record's w_url.
    if (!isLaunchPage(controller) || v.times.firstViewDidLoad != 0) return;
    v.times.firstViewDidLoad = now;
    v.firstPageName = controller.className();
}

void ZUDLaunch::zudLaunchViewDidAppear(UIViewController& controller, bool animated) {
    // The original runs first. The current scene is then updated for every controller, whether or
    // not it is a launch page.
    invokeMethod<void(bool)>(controller, "zudLaunchViewDidAppear:", animated);
    const std::string name = controller.className();
    ZUDUtils::setCurrentScene(name);
    const double now = nowMS();
    bool post = false;
    {
        std::lock_guard lock(launchLock());
        LaunchValues& v = values();
        if (isLaunchPage(controller)) {
            if (v.times.firstAppearance == 0) {
                v.times.firstAppearance = now;
                v.pendingAppearance = true;
            }
            v.lastPageName = name;
        }
        // Consumed here, so only the first appearance sets its flag bit and schedules a cold post.
        if (v.pendingAppearance) {
            v.endFlags |= kFirstPageAppeared;
            post = v.effectiveSwitch;
            v.pendingAppearance = false;
        }
    }
    if (post) scheduleColdPost();
}
