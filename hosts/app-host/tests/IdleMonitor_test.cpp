// The idle monitor's watcher of work ending off the main thread: told when the other queues'
// last block ends, on that block's thread, without the main thread taking part. And what it ends
// of the screen's moves for a key that waits on them.

#include <app_host/IdleMonitor.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/CALayer.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIWindow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex quietMutex;
std::condition_variable quietChanged;
int quietCalls = 0;  // under quietMutex
bool calledOnTestThread = false;
std::thread::id testThread;

void noteQuiet() {
    std::lock_guard lock(quietMutex);
    if (std::this_thread::get_id() == testThread) calledOnTestThread = true;
    ++quietCalls;
    quietChanged.notify_all();
}

int calls() {
    std::lock_guard lock(quietMutex);
    return quietCalls;
}

}  // namespace

TEST(IdleMonitorQuiet, TheObserverHearsTheLastBlockEndOnItsThread) {
    testThread = std::this_thread::get_id();
    IdleMonitor::setQuietElsewhereObserver(&noteQuiet);
    const int before = calls();

    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool open = false;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
        std::unique_lock lock(gateMutex);
        gateOpened.wait(lock, [&] { return open; });
    });
    EXPECT_EQ(calls(), before) << "a block still runs";
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateOpened.notify_all();

    std::unique_lock lock(quietMutex);
    ASSERT_TRUE(quietChanged.wait_for(lock, std::chrono::seconds(20), [&] { return quietCalls > before; }));
    EXPECT_FALSE(calledOnTestThread);
    lock.unlock();
    EXPECT_EQ(dispatch_active_block_count(), 0u);
    IdleMonitor::setQuietElsewhereObserver(nullptr);
}

namespace {

// Counts the ends it hears; with a layer, starts its animation again at each end.
struct StopCounter : CAAnimationDelegate {
    int stops = 0;
    std::weak_ptr<CALayer> restartOn;
    void animationDidStop(CAAnimation* animation, bool finished) override {
        ++stops;
        if (auto layer = restartOn.lock(); layer && finished) layer->addAnimation(animation->copy(), "again");
    }
};

CAAnimationPtr fade(double duration, const std::shared_ptr<StopCounter>& delegate) {
    auto a = CABasicAnimation::animationWithKeyPath("opacity");
    a->fromValue = Value(0.0);
    a->toValue = Value(1.0);
    a->duration = duration;
    a->delegate = delegate;
    return a;
}

// A shown window on the manual clock.
class IdleMonitorMoves : public ::testing::Test {
protected:
    void SetUp() override {
        ManualClock::install();
        UIApplication::sharedApplication()->resetForTesting();
        window = UIWindow::windowWithFrame(UIScreen::mainScreen()->bounds());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setHidden(true);
        UIApplication::sharedApplication()->resetForTesting();
        ManualClock::uninstall();
    }
    UIWindowPtr window;
};

}  // namespace

// What the screen waits on ends first: animations it does not wait on (on a hidden layer, one
// that starts itself again at its end, one kept after its end) run on, however soon they end.
TEST_F(IdleMonitorMoves, EndingTheFirstMoveEndsWhatTheScreenWaitsOn) {
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    window->addSubview(view);
    auto hidden = CALayer::layer();
    hidden->setHidden(true);
    view->layer()->addSublayer(hidden);
    auto kept = CALayer::layer();
    view->layer()->addSublayer(kept);

    auto restarting = std::make_shared<StopCounter>();
    restarting->restartOn = hidden;
    hidden->addAnimation(fade(0.1, restarting), "again");
    auto keptStops = std::make_shared<StopCounter>();
    auto keptFade = fade(0.2, keptStops);
    keptFade->removedOnCompletion = false;
    kept->addAnimation(keptFade, "kept");
    bool ended = false;
    UIView::animateWithDuration(30, [&] { view->setAlpha(0); }, [&](bool finished) { ended = finished; });
    ManualClock::advance(0);
    ASSERT_TRUE(IdleMonitor::busy(true));

    // As many as the host ends for one key.
    constexpr int kMostEnds = 64;
    for (int ends = 0; IdleMonitor::busy(true); ++ends) {
        ASSERT_LT(ends, kMostEnds) << "the view's fade was never ended";
        ASSERT_TRUE(IdleMonitor::endFirstMove());
        ManualClock::advance(0);  // the completions queued run, as on the next turn
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(restarting->stops, 0);
    EXPECT_EQ(keptStops->stops, 0);
    EXPECT_FALSE(IdleMonitor::endFirstMove()) << "nothing the screen waits on is left";
    hidden->removeAllAnimations();
    kept->removeAllAnimations();
}
