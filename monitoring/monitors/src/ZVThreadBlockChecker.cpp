#include <monitoring_monitors/ZVThreadBlockChecker.h>

#include <crash_installation/ZUDSetup.h>
#include <platform_runtime/ObjCRuntime.h>

std::shared_ptr<ZVThreadBlockChecker> ZVThreadBlockChecker::initWithDelegate(
    std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate) {
    auto wrapper = std::make_shared<ZVThreadBlockChecker>();
    wrapper->delegate_ = std::move(delegate);
    std::shared_ptr<ZUDThreadBlockCheckerDelegate> asEngineDelegate = wrapper;
    wrapper->checker_ = std::dynamic_pointer_cast<ZUDThreadBlockChecker>(
        ZUDSetup::threadBlockCheckerWithDelegate(std::weak_ptr<ZUDThreadBlockCheckerDelegate>(asEngineDelegate)));
    return wrapper;
}

std::shared_ptr<ZVThreadBlockChecker> ZVThreadBlockChecker::shareInstance() {
    static const auto instance = std::make_shared<ZVThreadBlockChecker>();
    return instance;
}

ZVThreadBlockChecker::~ZVThreadBlockChecker() {
    if (checker_) checker_->stop();
}

void ZVThreadBlockChecker::startWithConfig(const std::shared_ptr<ZVThreadBlockCheckerConfig>& config) {
    if (!config) return;
    auto engineConfig = std::make_shared<ZUDThreadBlockCheckerConfig>();
    engineConfig->sendBeatInterval = config->sendBeatInterval;
    engineConfig->checkBeatInterval = config->checkBeatInterval;
    engineConfig->toleranceBeatMissingCount = config->toleranceBeatMissingCount;
    if (checker_) checker_->startWithConfig(engineConfig);
    // The facade is found by name: a program without it just has no flag.
    (void)performClassSelector("VUVuvev", "addRUZORFlag:value:", {Value("pa"), Value(int64_t(1))});
}

void ZVThreadBlockChecker::onMainThreadBlockedWithBlockInterval(double seconds) {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadBlockedWithBlockInterval(seconds);
}

void ZVThreadBlockChecker::onMainThreadKeepOnBlocking() {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadKeepOnBlocking();
}

void ZVThreadBlockChecker::onMainThreadStayHealthy(bool beatResponded) {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadStayHealthy(beatResponded);
}

void ZVThreadBlockChecker::onMainThreadCheckingReset() {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadCheckingReset();
}
