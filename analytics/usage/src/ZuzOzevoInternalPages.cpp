// The engine's page work events (263, 268-270, 513, 514) and the closing of the screens still
// open at a session end.
#include <analytics_usage/ZuzOzevoInternal.h>

#include <cstdlib>

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIDevice.h>

#include "ZVUsageLog.h"

namespace {

// Finished page records of either kind go to the store in batches of this size.
constexpr std::size_t kPageBatch = 5;
// Longest page trail kept; the newest entries sit at the front.
constexpr std::size_t kMaxTrail = 10;
// From this many open screens on only the current one is closed at a session end.
constexpr std::size_t kMaxScreensClosed = 50;

// Milliseconds from `begin` to `now`; 0 when the clock went back meanwhile.
uint64_t elapsedMS(uint64_t now, const Value& begin) {
    // For example, now 5000 and begin 4200 give 800, while begin 6000 gives 0.
    const uint64_t from = begin.unsignedLongLongValue();
    return now > from ? now - from : 0;
}

Value autoPageRecord(const Value& name, uint64_t now, const Value& begin) {
    // An automatic page record holds the name, the milliseconds it was open, and its begin time as
    // ts.
    return Value::dict({{"page_name", name}, {"duration", elapsedMS(now, begin)}, {"ts", begin.unsignedLongLongValue()}});
}

}  // namespace

// Page state is read under the same mutex_ that workEvent holds while these handlers run.
Value ZuzOzevoInternal::vcDidDic() const {
    std::lock_guard lock(mutex_);
    return vcDidDic_;
}

Value ZuzOzevoInternal::vcDic() const {
    std::lock_guard lock(mutex_);
    return vcDic_;
}

Value ZuzOzevoInternal::cPages() const {
    std::lock_guard lock(mutex_);
    return cPages_;
}

Value ZuzOzevoInternal::pageItems() const {
    std::lock_guard lock(mutex_);
    return pageItems_;
}

Value ZuzOzevoInternal::pageItemsHash() const {
    std::lock_guard lock(mutex_);
    return pageItemsHash_;
}

void ZuzOzevoInternal::handlePageEvent(const ZVDispatchEvent& event) {
    const Value& object = event.object;
    const auto app = ZuzOzevoApp::sharedInstance();
    switch (event.eEventType) {
        case E_ZV_A_AUTO_PAGE_BEGIN:
            if (!object.isString()) return;
            app->setVcName(object.asStdString());
            // Begin times are keyed by page name, so a second begin for the same name replaces the
            // first.
            vcDidDic_.setObject(Value(ZVHelper::UTCTimeIntervalMS()), object);
            app->setPageView(object.asStdString());
            return;
        case E_ZV_A_AUTO_PAGE_END: autoPageEnd(object); return;
        case E_ZV_A_PAGE_BEGIN: {
            if (!object.isString()) return;
            const uint64_t now = ZVUtils::UTCIntervalMS();
            // Manual begins use a map separate from automatic ones, so the two kinds never pair
            // with each other.
            pageItemsHash_.setObject(Value(now), object);
            ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug13", object, Value(now));
            app->setPageView(object.asStdString());
            return;
        }
        case E_ZV_A_PAGE_END: pageEnd(object); return;
        case E_ZV_A_PAGE_ADD:
            // No batch test: the next page end or the session end takes it to the store.
            pageItems_.addObject(object);
            ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug12", object);
            return;
        case E_ZV_A_PAGE_TRAIL: pageTrail(object); return;
        default: return;
    }
}

void ZuzOzevoInternal::autoPageEnd(const Value& name) {
    // An end without a matching automatic begin is ignored.
    const Value begin = vcDidDic_.objectForKey(name);
    if (begin.isNull()) return;
    ZuzOzevoApp::sharedInstance()->clearPageViewIf(name.stringValue());
    const uint64_t now = ZVHelper::UTCTimeIntervalMS();
    vcDidDic_.removeObjectForKey(name);
    vcDic_.addObject(autoPageRecord(name, now, begin));
    // Every fifth record flushes the list: a copy is handed over and the list restarts empty.
    if (vcDic_.count() < kPageBatch) return;
    ZVANTerminate::addPage(vcDic_.mutableCopy(), true);
    vcDic_ = Value::mutableArray();
}

void ZuzOzevoInternal::pageEnd(const Value& name) {
    // With an empty name or no open pages there is nothing to close.
    if (ZVUtils::isEmptyString(name) || pageItemsHash_.count() == 0) return;
    const Value begin = pageItemsHash_.objectForKey(name);
    if (begin.isNull()) return;
    ZuzOzevoApp::sharedInstance()->clearPageViewIf(name.asStdString());
    const uint64_t duration = elapsedMS(ZVUtils::UTCIntervalMS(), begin);
    // A page open for less than 1 ms is not recorded, but its begin is still removed below.
    if (duration >= 1) {
        pageItems_.addObject(Value::array({name, Value(duration), Value(begin.unsignedLongLongValue())}));
        // The count includes entries added directly by E_ZV_A_PAGE_ADD, so a logged view can bring
        // the list to five.
        if (pageItems_.count() >= kPageBatch) {
            ZVANTerminate::addPage(pageItems_.mutableCopy(), false);
            pageItems_ = Value::mutableArray();
        }
        ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug14", name, Value(duration));
    }
    pageItemsHash_.removeObjectForKey(name);
}

void ZuzOzevoInternal::pageTrail(const Value& name) {
    // Does nothing unless the VUVuvev class exists at runtime.
    if (!NSClassFromString("VUVuvev") || ZVUtils::isEmptyString(name)) return;
    const std::string entry = name.asStdString() + "-" + std::to_string(ZVHelper::UTCTimeIntervalMS());
    // The newest entry goes first, and the loop removes the oldest beyond kMaxTrail; on the 11th
    // insert, the element at index 10 is removed.
    cPages_.insertObject(Value::dict({{"name", entry}}), 0);
    while (cPages_.count() > kMaxTrail) cPages_.removeObjectAtIndex(kMaxTrail);
    const Value trail = Value::dict({{"action_name", "page_view"}, {"source", 0}, {"action_parameter", cPages_.copy()}});
    (void)ZVUtils::performClass("VUVuvev", "setCrashUerInfo:", Value::dict({{"zv_action_log", trail}}));
}

void ZuzOzevoInternal::doPairCurAutoPage() {
    // Takes mutex_ itself, unlike the page handlers, which run under workEvent's lock.
    std::lock_guard lock(mutex_);
    const auto app = ZuzOzevoApp::sharedInstance();
    if (!app->autoPageEnabled()) return;
    const uint64_t now = ZVHelper::UTCTimeIntervalMS();
    const float system = std::strtof(UIDevice::currentDevice()->systemVersion().c_str(), nullptr);
    // With fewer than 50 open screens and a system version of at least 13, every open screen is
    // closed with the same end time; otherwise only the current one is closed.
    if (vcDidDic_.count() < kMaxScreensClosed && system >= 13.0f) {
        for (const auto& [name, begin] : vcDidDic_.asDictionary()) vcDic_.addObject(autoPageRecord(name, now, begin));
        vcDidDic_ = Value::mutableDictionary();
        return;
    }
    // Only the current page; without one the open screens stay for a later end.
    const auto current = app->vcName();
    if (!current || ZVUtils::isEmptyString(Value(*current))) return;
    const Value begin = vcDidDic_.objectForKey(Value(*current));
    if (begin.isNull()) return;
    vcDic_.addObject(autoPageRecord(Value(*current), now, begin));
    // All open screens are cleared, even though only the current one was recorded.
    vcDidDic_ = Value::mutableDictionary();
}
