#include <monitoring_monitors/RUZORManager.h>

#include <monitoring_monitors/VUVuvev.h>

const std::shared_ptr<RUZORManager>& RUZORManager::shareInstance() {
    static const std::shared_ptr<RUZORManager> shared = std::make_shared<RUZORManager>();
    return shared;
}

std::shared_ptr<ZVThreadBlockChecker> RUZORManager::threadBlockCheckerWithDelegate(
    std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate) {
    return ZVThreadBlockChecker::initWithDelegate(std::move(delegate));
}

std::shared_ptr<ZVThreadBlockChecker> RUZORManager::startWithConfig(
    const std::shared_ptr<ZVThreadBlockCheckerConfig>& config, std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate) {
    auto checker = threadBlockCheckerWithDelegate(std::move(delegate));
    const auto& manager = shareInstance();
    if (auto previous = manager->checker()) {
        previous->setDelegate({});
        manager->setChecker(nullptr);
    }
    manager->setChecker(checker);
    checker->startWithConfig(config);
    return checker;
}

void RUZORManager::reportExceptionWithName(const std::string& name, const std::string& reason, const Value& stackTrace,
                                           bool terminateProgram) {
    VUVuvev::reportExceptionWithName(name, reason, stackTrace, terminateProgram);
}

std::shared_ptr<ZVThreadBlockChecker> RUZORManager::checker() const {
    std::lock_guard guard(mutex_);
    return checker_;
}

void RUZORManager::setChecker(std::shared_ptr<ZVThreadBlockChecker> checker) {
    std::shared_ptr<ZVThreadBlockChecker> released;
    {
        std::lock_guard guard(mutex_);
        released = std::exchange(checker_, std::move(checker));
    }
    // The old checker stops as it goes, outside the lock.
}
