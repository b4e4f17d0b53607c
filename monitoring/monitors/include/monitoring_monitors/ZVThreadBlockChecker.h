#pragma once
// The facade's block checker: owns one recording engine (made through the crash side's
// set-up interface) and forwards its four callbacks to an optional delegate. Releasing the
// wrapper stops its engine, so a replaced checker records nothing more.
//
// Thread-safety: made and started on the main thread; callbacks arrive on the engine's
// check queue (see ZUDThreadBlockChecker) and go to the delegate there.

#include <cstdint>
#include <memory>

#include <crash_installation/ZUDMonitorHooks.h>
#include <monitoring_monitors/ZUDThreadBlockChecker.h>
#include <platform_runtime/ObjCDeclare.h>

class ZVThreadBlockCheckerConfig : public NSObject {
    NS_CLASS(ZVThreadBlockCheckerConfig, NSObject)
public:
    float sendBeatInterval = 0;
    float checkBeatInterval = 0;
    int64_t toleranceBeatMissingCount = 0;
};

// Every operation is optional: the base bodies do nothing.
class ZVThreadBlockCheckerDelegate {
public:
    virtual ~ZVThreadBlockCheckerDelegate() = default;
    virtual void onMainThreadBlockedWithBlockInterval(double) {}
    virtual void onMainThreadKeepOnBlocking() {}
    virtual void onMainThreadStayHealthy(bool) {}
    virtual void onMainThreadCheckingReset() {}
};

class ZVThreadBlockChecker : public NSObject, public ZUDThreadBlockCheckerDelegate {
    NS_CLASS(ZVThreadBlockChecker, NSObject)
public:
    static std::shared_ptr<ZVThreadBlockChecker> initWithDelegate(std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate);
    // One instance without delegate or engine.
    static std::shared_ptr<ZVThreadBlockChecker> shareInstance();
    ZVThreadBlockChecker() = default;
    ~ZVThreadBlockChecker() override;

    // Starts the engine with the same values and sets the facade's flag "pa" to 1.
    void startWithConfig(const std::shared_ptr<ZVThreadBlockCheckerConfig>& config);

    void onMainThreadBlockedWithBlockInterval(double seconds) override;
    void onMainThreadKeepOnBlocking() override;
    void onMainThreadStayHealthy(bool beatResponded) override;
    void onMainThreadCheckingReset() override;

    const std::shared_ptr<ZUDThreadBlockChecker>& checker() const { return checker_; }
    void setDelegate(std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate_;
    std::shared_ptr<ZUDThreadBlockChecker> checker_;
};
