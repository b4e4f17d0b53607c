// Both stacks' resume / suspend hooks in one process: one process-wide notification per
// resume, each stack's managers re-posting only their own tasks, and on a task-class tree
// of the test's own the kit's hook installing when it comes first.

#include <gtest/gtest.h>

#include <networking/NKNetworkingNotifications.h>
#include <networking/NKURLSessionManager.h>
#include <networking/NKURLSessionTaskSwizzling.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/ObjCRuntime.h>
#include <sdk_http/ZPKNKURLSessionManager.h>
#include <sdk_http/ZUD_NKURLSessionTaskSwizzling.h>

#include "../../networking/tests/NKSessionTestSupport.h"

// A task-like class tree no hook has seen.
class ZUDTestFreshTask : public NSObject {
    NS_CLASS(ZUDTestFreshTask, NSObject)
public:
    // Counts every call that reaches the added resume implementation, even on an already running
    // task, so it shows that the hook still forwards each call.
    std::atomic<int> resumed{0};
    // Starts suspended so that the first resume is a real change of state; the added state method
    // reads this field.
    std::atomic<int64_t> state{NSURLSessionTaskStateSuspended};
};
class ZUDTestFreshDataTask : public ZUDTestFreshTask {
    NS_CLASS(ZUDTestFreshDataTask, ZUDTestFreshTask)
};

namespace {

struct Count {
    std::atomic<int> n{0};
    std::shared_ptr<NSObject> token;
    // Observes one name from one object only; the lambda captures this, so the destructor removes
    // the observer before the counter goes away.
    Count(const char* name, const Value& object) {
        token = NSNotificationCenter::defaultCenter()->addObserverForName(name, object, nullptr,
                                                                          [this](const NSNotification&) { ++n; });
    }
    ~Count() { NSNotificationCenter::defaultCenter()->removeObserver(token); }
};

TEST(BothTaskHooks, OneResumeOneNotificationAndEachManagerItsOwnTasks) {
    nktest::Server server;
    nktest::addHangRoute(server);
    server.start();
    auto request = NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("hang")));
    auto kit = ZPKNKURLSessionManager::manager();
    auto app = NKURLSessionManager::manager();
    // Both tasks go to the hang route, which holds them open until openGate, so neither finishes
    // while the counts are read.
    auto kitTask = kit->dataTaskWithRequest(request, nullptr, nullptr, nullptr);
    auto appTask = app->dataTaskWithRequest(request, nullptr, nullptr, nullptr);

    // The process-wide name is observed only on the kit's task, so a count of one after its resume
    // shows a single post with both hooks in place.
    Count processWide(NKNSURLSessionTaskDidResumeNotification, Value(kitTask));
    Count kitRelays(NKNetworkingTaskDidResumeNotification, Value(kitTask));
    Count appRelays(NKNetworkingTaskDidResumeNotification, Value(appTask));
    kitTask->resume();
    EXPECT_EQ(processWide.n.load(), 1);
    appTask->resume();
    // Relays go to the main queue in order: once the app's is in, the kit's would be too.
    ASSERT_TRUE(nktest::waitFor([&] { return appRelays.n.load() == 1; }));
    EXPECT_EQ(kitRelays.n.load(), 1);

    // Releases the held requests, then invalidates both sessions with their tasks cancelled.
    server.openGate();
    kit->invalidateSessionCancelingTasks(true);
    app->invalidateSessionCancelingTasks(true, false);
}

TEST(BothTaskHooks, KitHookInstallsFirstOnAFreshTree) {
    ObjCClass& base = ZUDTestFreshTask::classObject();
    // Gives the fresh base class its own resume, suspend and state for a hook to wrap; the type
    // encodings mean a void method with no arguments and one returning a 64-bit integer.
    base.addMethod("resume", makeInstanceImp<void()>([](NSObject& self) {
                       auto& task = static_cast<ZUDTestFreshTask&>(self);
                       ++task.resumed;
                       task.state = NSURLSessionTaskStateRunning;
                   }),
                   "v16@0:8");
    base.addMethod("suspend", makeInstanceImp<void()>([](NSObject& self) {
                       static_cast<ZUDTestFreshTask&>(self).state = NSURLSessionTaskStateSuspended;
                   }),
                   "v16@0:8");
    base.addMethod("state", makeInstanceImp<int64_t()>([](NSObject& self) -> int64_t {
                       return static_cast<ZUDTestFreshTask&>(self).state.load();
                   }),
                   "q16@0:8");

    // With the kit's hook going first, the base class's own resume becomes the kit's nk_resume
    // implementation.
    ZUD_NKURLSessionTaskSwizzling::swizzleResumeAndSuspendMethodForClass(base);
    IMP kitHook = ZUD_NKURLSessionTaskSwizzling::classObject().ownInstanceMethod("nk_resume")->implementation();
    EXPECT_EQ(base.ownInstanceMethod("resume")->implementation(), kitHook);
    // The app's hook comes second and finds the class taken.
    _NKURLSessionTaskSwizzling::swizzleResumeAndSuspendMethodForClass(base);
    EXPECT_EQ(base.ownInstanceMethod("resume")->implementation(), kitHook);

    // A subclass instance, so the hooked methods are reached by inheritance from the base.
    auto task = std::make_shared<ZUDTestFreshDataTask>();
    Count resumes(NKNSURLSessionTaskDidResumeNotification, Value(std::static_pointer_cast<NSObject>(task)));
    Count suspends(NKNSURLSessionTaskDidSuspendNotification, Value(std::static_pointer_cast<NSObject>(task)));
    invokeMethod<void()>(*task, "resume");
    invokeMethod<void()>(*task, "resume");  // already running: nothing more
    invokeMethod<void()>(*task, "suspend");
    // Both resumes reach the original implementation, but only the change from suspended to
    // running posts, so there is one resume notification, and the suspend posts once.
    EXPECT_EQ(task->resumed.load(), 2);
    EXPECT_EQ(resumes.n.load(), 1);
    EXPECT_EQ(suspends.n.load(), 1);
}

}  // namespace
