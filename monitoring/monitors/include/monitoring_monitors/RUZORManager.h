#pragma once
// Owner of the public block checker: each start replaces the checker it holds (the old one
// loses its delegate and stops when released).
//
// One shared instance for the process. Started from the main thread (the ANR configuration
// notification); checker() may be read from any thread.

#include <memory>
#include <mutex>

#include <monitoring_monitors/ZVThreadBlockChecker.h>
#include <platform_runtime/ObjCDeclare.h>

class RUZORManager : public NSObject {
    NS_CLASS(RUZORManager, NSObject)
public:
    static const std::shared_ptr<RUZORManager>& shareInstance();

    static std::shared_ptr<ZVThreadBlockChecker> threadBlockCheckerWithDelegate(
        std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate);
    // A new checker, started with the configuration and kept in place of the previous one.
    static std::shared_ptr<ZVThreadBlockChecker> startWithConfig(const std::shared_ptr<ZVThreadBlockCheckerConfig>& config,
                                                                 std::weak_ptr<ZVThreadBlockCheckerDelegate> delegate);
    static void reportExceptionWithName(const std::string& name, const std::string& reason, const Value& stackTrace,
                                        bool terminateProgram);

    std::shared_ptr<ZVThreadBlockChecker> checker() const;
    void setChecker(std::shared_ptr<ZVThreadBlockChecker> checker);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ZVThreadBlockChecker> checker_;
};
