// The background fetch driver on the manual clock: when the delegate is asked,
// how its completion counts, the 30 s limit and the records the host reads.

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIApplicationFetchInPlace.h>
#include <platform_uikit/UIResponder.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SystemRecords.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <unistd.h>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

// A delegate with no applicationPerformFetch override, used where the test needs an app whose
// delegate lacks the fetch method.
class PlainDelegate : public UIResponder, public UIApplicationDelegate {
    NS_CLASS(PlainDelegate, UIResponder)
};

// Keeps the completion so a test answers when it likes.
class FetchDelegate : public UIResponder, public UIApplicationDelegate {
    NS_CLASS(FetchDelegate, UIResponder)
public:
    int calls = 0;
    UIApplicationState stateWhenAsked = UIApplicationStateActive;
    std::function<void(UIBackgroundFetchResult)> completion;
    // Counts each request, notes the app state at the moment it is asked, and keeps the completion
    // instead of calling it. A later request replaces the kept completion, so tests always answer
    // the most recent fetch.
    void applicationPerformFetch(UIApplication& app, std::function<void(UIBackgroundFetchResult)> done) override {
        ++calls;
        stateWhenAsked = app.applicationState();
        completion = std::move(done);
    }
};

// Each test gets its own temporary folder with the sandbox rooted in it, so the records file
// starts absent. The manual clock is installed before the app is reset.
class BackgroundFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("uikit-fetch");
        root_ = folder_->path();
        NSSandbox::resetForTesting(root_.string());
        ManualClock::install();
        app->resetForTesting();
    }
    void TearDown() override {
        app->resetForTesting();
        // Let any fetch left open expire here rather than in the next test.
        ManualClock::advance(UIApplication::kBackgroundFetchTimeLimit + 1);
        ManualClock::uninstall();
        NSSandbox::resetForTesting();
        folder_.reset();
    }
    // Every line of the background fetch records file, in the order they were written.
    std::vector<Value> records() { return SystemRecords::read(UIApplication::kBackgroundFetchRecordsFile); }
    // The delegate is set before finishLaunching, and the interval is raised from never to the
    // minimum, because with never the delegate is not asked.
    std::shared_ptr<FetchDelegate> launchWithFetchDelegate() {
        auto delegate = std::make_shared<FetchDelegate>();
        app->setDelegate(delegate);
        app->finishLaunching();
        app->setMinimumBackgroundFetchInterval(UIApplicationBackgroundFetchIntervalMinimum);
        return delegate;
    }

    std::optional<TestTempFolder> folder_;
    std::filesystem::path root_;
    // The shared application outlives each test, so its state is cleared in SetUp, TearDown and at
    // the top of each looped case.
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
};

// Walks all 12 combinations of interval, status and method. Only minimum, available and with the
// method expects a request, with calls at 1 and outcome "expired" after the limit. The other 11
// expect false, 0 calls and an empty outcome.
TEST_F(BackgroundFetchTest, TheDelegateIsAskedOnlyWithAnIntervalAnAvailableStatusAndTheMethod) {
    const double never = UIApplicationBackgroundFetchIntervalNever, minimum = UIApplicationBackgroundFetchIntervalMinimum;
    for (double interval : {never, minimum}) {
        for (auto status : {UIBackgroundRefreshStatusAvailable, UIBackgroundRefreshStatusDenied,
                            UIBackgroundRefreshStatusRestricted}) {
            for (bool implements : {true, false}) {
                SCOPED_TRACE(std::string(interval == never ? "never" : "minimum") + " status=" +
                             std::to_string(status) + (implements ? " with" : " without") + " the method");
                app->resetForTesting();
                // Created even when a PlainDelegate is installed, so calls stays 0 and proves
                // nothing reached it.
                auto fetching = std::make_shared<FetchDelegate>();
                if (implements)
                    app->setDelegate(fetching);
                else
                    app->setDelegate(std::make_shared<PlainDelegate>());
                app->finishLaunching();
                ASSERT_EQ(app->applicationState(), UIApplicationStateActive);
                app->setMinimumBackgroundFetchInterval(interval);
                app->setBackgroundRefreshStatus(status);

                // All three conditions must hold; any single one missing means the delegate is not
                // asked.
                const bool expected = interval != never && status == UIBackgroundRefreshStatusAvailable && implements;
                EXPECT_EQ(app->simulateBackgroundFetch(), expected);
                EXPECT_EQ(fetching->calls, expected ? 1 : 0);
                if (expected) {
                    EXPECT_EQ(fetching->stateWhenAsked, UIApplicationStateBackground);
                }
                // The app is sent to the background whether it is asked or not.
                EXPECT_EQ(app->applicationState(), UIApplicationStateBackground);
                // A fetch that was not asked for never expires.
                ManualClock::advance(UIApplication::kBackgroundFetchTimeLimit + 1);
                EXPECT_EQ(app->lastBackgroundFetchOutcome(), expected ? "expired" : "");
            }
        }
    }
}

// A fetch asked for in place finds the app as it was, active or in the background, and leaves
// it so.
TEST_F(BackgroundFetchTest, AFetchInPlaceKeepsTheAppsState) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "active");
        app->resetForTesting();
        auto fetching = launchWithFetchDelegate();
        if (background) app->simulateEnterBackground();
        const auto state = app->applicationState();
        // Unlike simulateBackgroundFetch, this path does not send an active app to the background
        // first.
        EXPECT_TRUE(UIApplicationSimulateFetchInPlace(*app));
        EXPECT_EQ(fetching->calls, 1);
        EXPECT_EQ(fetching->stateWhenAsked, state);
        EXPECT_EQ(app->applicationState(), state);
    }
}

TEST_F(BackgroundFetchTest, TheCompletionCountsOnceAndSilenceExpiresAfterThirtySeconds) {
    using R = UIBackgroundFetchResult;
    struct Case {
        const char* name;
        double answerAfter;  // seconds on the manual clock; < 0: never
        std::vector<R> answers;
        std::optional<R> last;
        const char* outcome;
    };
    // Trace of "failed just inside the limit": answer at 29.5, then advance 30 - 0.01 - 29.5 =
    // 0.49 to 29.99, then 1 more to 30.99. The result stays failed, and ended minus asked is 29.5.
    const Case cases[] = {
        {"new data at once", 0, {UIBackgroundFetchResultNewData}, UIBackgroundFetchResultNewData, "new data"},
        {"no data, then failed: the second is ignored", 0,
         {UIBackgroundFetchResultNoData, UIBackgroundFetchResultFailed}, UIBackgroundFetchResultNoData, "no data"},
        {"failed just inside the limit", 29.5, {UIBackgroundFetchResultFailed}, UIBackgroundFetchResultFailed,
         "failed"},
        {"never answered", -1, {}, std::nullopt, "expired"},
        {"answered after the limit: ignored", 31, {UIBackgroundFetchResultNewData}, std::nullopt, "expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->resetForTesting();
        // Removed so each case's single record line can be checked alone.
        std::filesystem::remove(SystemRecords::path(UIApplication::kBackgroundFetchRecordsFile));
        auto delegate = launchWithFetchDelegate();
        // Read from the manual clock just before asking, as the reference for the asked and ended
        // fields.
        const double asked = NSDate::date().timeIntervalSince1970();
        ASSERT_TRUE(app->simulateBackgroundFetch());
        if (c.answerAfter >= 0) {
            ManualClock::advance(c.answerAfter);
            // For the second case, the failed answer after no data must change nothing.
            for (auto answer : c.answers) delegate->completion(answer);
        }
        // Not expired a moment before the limit, whatever happened.
        ManualClock::advance(UIApplication::kBackgroundFetchTimeLimit - 0.01 - std::max(c.answerAfter, 0.0));
        // Only the silent case is checked here: the answered cases already have an outcome at this
        // point.
        if (c.answerAfter < 0) {
            EXPECT_EQ(app->lastBackgroundFetchOutcome(), "");
        }
        ManualClock::advance(1);
        EXPECT_EQ(app->lastBackgroundFetchResult(), c.last);
        EXPECT_EQ(app->lastBackgroundFetchOutcome(), c.outcome);

        auto lines = records();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].objectForKey("outcome").stringValue(), c.outcome);
        // An expired fetch writes a null result; an answered one writes the result's integer
        // value.
        EXPECT_EQ(lines[0].objectForKey("result").isNull(), !c.last.has_value());
        if (c.last) {
            EXPECT_EQ(lines[0].objectForKey("result").integerValue(), *c.last);
        }
        EXPECT_NEAR(lines[0].objectForKey("asked").doubleValue(), asked, 0.01);
        // An answered fetch ends when it was answered. An expired one ends exactly at the limit,
        // even when the clock has run past it.
        const double took = c.last ? c.answerAfter : UIApplication::kBackgroundFetchTimeLimit;
        EXPECT_NEAR(lines[0].objectForKey("ended").doubleValue() - asked, took, 0.01);
    }
}

TEST_F(BackgroundFetchTest, AnAnswerFromAnotherThreadIsRecordedOnTheMainQueue) {
    auto delegate = launchWithFetchDelegate();
    ASSERT_TRUE(app->simulateBackgroundFetch());
    // Joining guarantees the completion call has returned before the check. Its effect is still
    // pending, since it waits for the main queue.
    std::thread([&] { delegate->completion(UIBackgroundFetchResultNoData); }).join();
    EXPECT_EQ(app->lastBackgroundFetchOutcome(), "");
    // A zero advance drains the main queue without moving time, which records "no data".
    ManualClock::advance(0);
    EXPECT_EQ(app->lastBackgroundFetchOutcome(), "no data");
    // Passing the limit after an answer neither overwrites the outcome nor adds an expiry line.
    ManualClock::advance(UIApplication::kBackgroundFetchTimeLimit);
    EXPECT_EQ(app->lastBackgroundFetchOutcome(), "no data");
    EXPECT_EQ(records().size(), 1u);
}

// Fetches are asked at t=0 and t=10. The kept completion belongs to the second, since the second
// request replaced it.
TEST_F(BackgroundFetchTest, AnOlderFetchThatExpiresLeavesTheNewerOutcomeAlone) {
    auto delegate = launchWithFetchDelegate();
    ASSERT_TRUE(app->simulateBackgroundFetch());
    ManualClock::advance(10);
    ASSERT_TRUE(app->simulateBackgroundFetch());
    delegate->completion(UIBackgroundFetchResultNewData);
    // Now at t=35, the first fetch's limit at 30 has passed, but the second's at 40 has not.
    ManualClock::advance(25);  // the first one's limit passes
    EXPECT_EQ(app->lastBackgroundFetchOutcome(), "new data");
    auto lines = records();
    ASSERT_EQ(lines.size(), 2u);
    // Lines come in write order: the answer at t=10 precedes the expiry at t=30, and that expiry
    // does not replace the newer outcome.
    EXPECT_EQ(lines[0].objectForKey("outcome").stringValue(), "new data");
    EXPECT_EQ(lines[1].objectForKey("outcome").stringValue(), "expired");
}

// Unset and unrecognised values both map to available; only "denied" and "restricted" change the
// status.
TEST_F(BackgroundFetchTest, TheStatusComesFromTheDeviceSetting) {
    const struct {
        const char* value;
        UIBackgroundRefreshStatus status;
    } cases[] = {
        {nullptr, UIBackgroundRefreshStatusAvailable},      {"available", UIBackgroundRefreshStatusAvailable},
        {"denied", UIBackgroundRefreshStatusDenied},         {"restricted", UIBackgroundRefreshStatusRestricted},
        {"sometimes", UIBackgroundRefreshStatusAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            ::setenv(UIApplication::kBackgroundRefreshEnvironmentVariable, c.value, 1);
        else
            ::unsetenv(UIApplication::kBackgroundRefreshEnvironmentVariable);
        // The status is read after each reset, with the variable already set for that case.
        app->resetForTesting();
        EXPECT_EQ(app->backgroundRefreshStatus(), c.status);
    }
    ::unsetenv(UIApplication::kBackgroundRefreshEnvironmentVariable);
    app->resetForTesting();
}

}  // namespace
