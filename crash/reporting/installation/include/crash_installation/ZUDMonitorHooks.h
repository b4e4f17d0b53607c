#pragma once
// How the crash installation reaches the two monitors that sit above it: the out-of-memory
// detector, which it starts, tells about crashes and drives on delivery, and the main-thread
// block checker, which the set-up interface hands out. The monitors install their hooks at
// class load; without them (a program without the monitors) every call does nothing and
// answers NO or nullptr.
//
// Install at class load, before any other thread calls in; the calls may come from any
// thread. recordCrash is called inside crash handling and must be async-signal-safe.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <platform_runtime/NSObject.h>
#include <platform_runtime/Value.h>

// Answers the appendix of an out-of-memory record (nullopt for none).
using ZUDOOMWrittenHandler = std::function<std::optional<std::string>()>;

struct ZUDOutOfMemoryDetectorHooks {
    void (*start)() = nullptr;
    // Async-signal-safe: the crash path calls it.
    void (*recordCrash)() = nullptr;
    void (*sendOOMCrashRecord)() = nullptr;
    void (*syncUserInfo)(const Value& userInfo) = nullptr;
    bool (*checkOOMLastLaunch)() = nullptr;
    bool (*isLastRunningStateBackground)() = nullptr;
    void (*setOOMWritenHandler)(ZUDOOMWrittenHandler handler) = nullptr;
};

// Installs the detector's hooks (a table of static storage; nullptr removes them).
void ZUDSetOutOfMemoryDetectorHooks(const ZUDOutOfMemoryDetectorHooks* hooks);
// The installed table, or an empty one.
const ZUDOutOfMemoryDetectorHooks& ZUDOutOfMemoryDetector();

// Receives the block checker's four callbacks (on the checker's queue; see the checker).
class ZUDThreadBlockCheckerDelegate {
public:
    virtual ~ZUDThreadBlockCheckerDelegate() = default;
    virtual void onMainThreadBlockedWithBlockInterval(double seconds) = 0;
    virtual void onMainThreadKeepOnBlocking() = 0;
    virtual void onMainThreadStayHealthy(bool beatResponded) = 0;
    virtual void onMainThreadCheckingReset() = 0;
};

// Makes a block checker that records blocks, for the delegate (held weakly).
using ZUDThreadBlockCheckerMaker =
    std::shared_ptr<NSObject> (*)(const std::weak_ptr<ZUDThreadBlockCheckerDelegate>& delegate);
void ZUDSetThreadBlockCheckerMaker(ZUDThreadBlockCheckerMaker maker);
ZUDThreadBlockCheckerMaker ZUDThreadBlockCheckerMakerInstalled();
