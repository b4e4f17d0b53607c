#pragma once
// The integration-test ("check") event: bypasses the event path and goes to the engine as a
// work event of its own (276), which sends it statelessly. The shared instance keeps the
// time of the last check event the engine received, so that it spaces them more than
// 500 ms apart.
//
// One shared instance, made on first use, never destroyed. `onDebugEvent` may be called from
// any thread; `ts` is read and set by the engine on the work queue (atomic).

#include <atomic>
#include <cstdint>
#include <memory>

#include <platform_runtime/ObjCDeclare.h>

class ZVComDebugEvent : public NSObject {
    NS_CLASS(ZVComDebugEvent, NSObject)
public:
    static std::shared_ptr<ZVComDebugEvent> sharedInstance();

    // Posts {"eventId", "attributes", "header", "pathUrl"} (each only when given and not
    // empty) as work type 276; nothing when all four are empty. The id and attributes are
    // checked when the engine receives the event.
    static void onDebugEvent(const Value& eventID, const Value& attributes, const Value& header,
                             const Value& pathUrl);

    // ms since 1970 of the last check event the engine received (0: none yet).
    uint64_t ts() const { return ts_.load(); }
    void setTs(uint64_t ts) { ts_.store(ts); }

private:
    std::atomic<uint64_t> ts_{0};
};
