/*
 * Checks the simulated device environment: screen geometry from spec text or the APP_SCREEN
 * variable, device idiom and orientation, trait-collection scopes, the application life cycle and
 * its notifications, URL handling, and memory-pressure polling from stall and event files. The
 * main screen, current device, shared application and default notification centre are shared
 * process-wide, so each test puts back what it changed: test specs are cleared with nullopt,
 * variables unset, the OS version reset and observers removed. Several tests set a ForeignLocale
 * to check that number and scheme parsing ignore the process locale, and skip when no such locale
 * can be had.
 */
#include <platform_uikit/MemoryPressureMonitor.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITraitCollection.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSProcessInfo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../../foundation/tests/TestTempFolder.h"
#include "ForeignLocale.h"

namespace {

// One expected reading of the main screen for a spec text; statusBar and safeArea are what the
// screen derives from the size, for example 44 and a 34 bottom inset for 375x812, 20 and no bottom
// inset for 320x568.
struct ScreenCase {
    const char* spec;
    CGRect bounds;
    double scale;
    double statusBar;
    UIEdgeInsets safeArea;
};

TEST(UIScreen, SpecGivesBoundsScaleStatusBarAndSafeArea) {
    // The last three rows hold specs that parseSpec refuses (no x, a zero width, sizes past the
    // limit); each yields the 375x812@3 default rather than keeping the previous row's screen.
    const ScreenCase cases[] = {
        {"375x812@3", CGRectMake(0, 0, 375, 812), 3, 44, UIEdgeInsetsMake(44, 0, 34, 0)},
        {"320x568@2", CGRectMake(0, 0, 320, 568), 2, 20, UIEdgeInsetsMake(20, 0, 0, 0)},
        {"414x896@2", CGRectMake(0, 0, 414, 896), 2, 44, UIEdgeInsetsMake(44, 0, 34, 0)},
        {"375x811@2", CGRectMake(0, 0, 375, 811), 2, 20, UIEdgeInsetsMake(20, 0, 0, 0)},
        // Malformed specs fall back to the default screen.
        {"big", CGRectMake(0, 0, 375, 812), 3, 44, UIEdgeInsetsMake(44, 0, 34, 0)},
        {"0x812@3", CGRectMake(0, 0, 375, 812), 3, 44, UIEdgeInsetsMake(44, 0, 34, 0)},
        {"99999999999x99999999999@3", CGRectMake(0, 0, 375, 812), 3, 44, UIEdgeInsetsMake(44, 0, 34, 0)},
    };
    // One screen object is kept across all cases: the test expects the same object to report each
    // newly set spec.
    auto screen = UIScreen::mainScreen();
    for (auto& c : cases) {
        SCOPED_TRACE(c.spec);
        UIScreen::setMainScreenSpecForTesting(std::string(c.spec));
        EXPECT_EQ(screen->bounds(), c.bounds);
        EXPECT_EQ(screen->scale(), c.scale);
        // Native bounds are points times scale: 375x812 at scale 3 gives 1125x2436.
        EXPECT_EQ(screen->nativeBounds().size, CGSizeMake(c.bounds.size.width * c.scale, c.bounds.size.height * c.scale));
        // The 375x811 row sits one point short of the 812 height of the first row and gets the
        // 20-point bar and no bottom inset.
        EXPECT_EQ(screen->statusBarHeight(), c.statusBar);
        EXPECT_EQ(screen->safeAreaInsets(), c.safeArea);
    }
    // APP_SCREEN is only seen after a clear: each setenv or unsetenv below is followed by
    // setMainScreenSpecForTesting(nullopt), which makes the screen read the variable again.
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    setenv("APP_SCREEN", "768x1024@2", 1);
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    EXPECT_EQ(screen->bounds().size, CGSizeMake(768, 1024));
    unsetenv("APP_SCREEN");
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    // With no variable and no test spec, the 375x812 default returns.
    EXPECT_EQ(screen->bounds().size, CGSizeMake(375, 812));
}

// A thread that read the screen's bounds before the screen's size was set again reads the new
// bounds after it, and a screen of its own reads its own size.
TEST(UIScreen, BoundsReadOnAnotherThreadFollowScreenChanges) {
    auto screen = UIScreen::mainScreen();
    UIScreen::setMainScreenSpecForTesting(std::string("320x568@2"));
    // The promises order the threads: the reader reads, waits for changed, then reads again, so
    // its second reading always follows the spec change made on this thread.
    std::promise<CGSize> before, after;
    std::promise<void> changed;
    std::thread reader([&] {
        before.set_value(screen->bounds().size);
        changed.get_future().wait();
        after.set_value(screen->bounds().size);
    });
    // Waiting for the first reading here makes sure it happened under 320x568 before the spec is
    // replaced.
    EXPECT_EQ(before.get_future().get(), CGSizeMake(320, 568));
    UIScreen::setMainScreenSpecForTesting(std::string("414x896@2"));
    changed.set_value();
    EXPECT_EQ(after.get_future().get(), CGSizeMake(414, 896));
    reader.join();
    EXPECT_EQ(screen->bounds().size, CGSizeMake(414, 896));
    setenv("APP_SCREEN", "768x1024@2", 1);
    EXPECT_EQ(UIScreen().bounds().size, CGSizeMake(414, 896));  // the size set for the test still stands
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    // After the clear, both a newly made screen and the main screen take the size from APP_SCREEN.
    EXPECT_EQ(UIScreen().bounds().size, CGSizeMake(768, 1024));
    EXPECT_EQ(screen->bounds().size, CGSizeMake(768, 1024));
    unsetenv("APP_SCREEN");
    // Clear again with the variable gone so later tests see the default screen.
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    EXPECT_EQ(screen->bounds().size, CGSizeMake(375, 812));
}

TEST(UIScreen, SpecTextIsWidthByHeightAtScale) {
    struct Case {
        std::string text;
        // nullopt marks text that must be refused, else the three numbers parseSpec must give. The
        // cases show surrounding spaces and a newline are allowed, only a lowercase x, all three
        // parts required, digits on both sides of a dot, no sign, inner spaces, trailing text or
        // exponent, and scale 0 refused; 10000x10000@10 passes while 10000.5 wide, scale 11 and
        // longer numbers fail.
        std::optional<UIScreen::Spec> expected;
    } cases[] = {
        {"375x812@3", UIScreen::Spec{375, 812, 3}},
        {"  320.5x568.25@2.5 \n", UIScreen::Spec{320.5, 568.25, 2.5}},
        {"375X812@3", std::nullopt},
        {"375x812", std::nullopt},
        {"375x812@", std::nullopt},
        {"375.x812@3", std::nullopt},
        {".5x812@3", std::nullopt},
        {"-375x812@3", std::nullopt},
        {"375 x 812@3", std::nullopt},
        {"375x812@3x", std::nullopt},
        {"1e3x812@3", std::nullopt},
        {"375x812@0", std::nullopt},
        {std::string(400, '9') + "x812@3", std::nullopt},  // too large for a number: refused, not thrown
        // Sizes no device has: the screen text's grid of cells was sized from them past its counts.
        {"10000x10000@10", UIScreen::Spec{10000, 10000, 10}},
        {"10000.5x812@3", std::nullopt},
        {"375x" + std::string(300, '9') + "@3", std::nullopt},
        {"375x812@11", std::nullopt},
        {"99999999999x99999999999@3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = UIScreen::parseSpec(c.text);
        // ASSERT stops the case when acceptance differs, since the field checks below dereference
        // both optionals.
        ASSERT_EQ(spec.has_value(), c.expected.has_value());
        if (!spec) continue;
        EXPECT_EQ(spec->width, c.expected->width);
        EXPECT_EQ(spec->height, c.expected->height);
        EXPECT_EQ(spec->scale, c.expected->scale);
    }
}

// Under a decimal-comma locale a locale-following number conversion would stop at the dot in
// 320.5; parseSpec must give the same numbers as under the C locale.
TEST(UIScreen, SpecTextReadsAlikeUnderALocaleWithADecimalComma) {
    const ForeignLocale locale(ForeignLocale::kDecimalComma);
    // name() is null when no installed locale could be set and none could be compiled; the test
    // skips rather than passing under the C locale.
    if (!locale.name()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const struct {
        const char* text;
        UIScreen::Spec expected;
    } cases[] = {{"320.5x568.25@2.5", {320.5, 568.25, 2.5}}, {"375x812@3", {375, 812, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = UIScreen::parseSpec(c.text);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->width, c.expected.width);
        EXPECT_EQ(spec->height, c.expected.height);
        EXPECT_EQ(spec->scale, c.expected.scale);
    }
}

TEST(UIDevice, VersionModelIdiomAndOrientationByKeyValueCoding) {
    auto device = UIDevice::currentDevice();
    // systemVersion joins the three overridden parts with dots; UIKitIsAvailable compares a major
    // version against them, so 13 is above 12.4.1 and 11 below.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{12, 4, 1});
    EXPECT_EQ(device->systemVersion(), "12.4.1");
    EXPECT_FALSE(UIKitIsAvailable(13));
    EXPECT_TRUE(UIKitIsAvailable(11));
    // Reset so later tests see the real version.
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);

    // Without APP_IDIOM the device is a phone; setting it to pad changes the idiom, the model
    // string and the main screen's horizontal size class, with no reset call needed for the change
    // to show.
    unsetenv("APP_IDIOM");
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiomPhone);
    EXPECT_EQ(device->model(), "iPhone");
    setenv("APP_IDIOM", "pad", 1);
    EXPECT_EQ(device->userInterfaceIdiom(), UIUserInterfaceIdiomPad);
    EXPECT_EQ(device->model(), "iPad");
    EXPECT_EQ(UIScreen::mainScreen()->traitCollection()->horizontalSizeClass(), UIUserInterfaceSizeClassRegular);
    unsetenv("APP_IDIOM");

    int notes = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        UIDeviceOrientationDidChangeNotification, Value(), nullptr, [&](const NSNotification&) { ++notes; });
    // Setting orientation by key-value coding reaches the same state as setOrientation and posts
    // one notification.
    device->setValue(Value(int64_t(UIDeviceOrientationLandscapeLeft)), "orientation");
    EXPECT_EQ(device->orientation(), UIDeviceOrientationLandscapeLeft);
    EXPECT_EQ(device->valueForKey("orientation").intValue(), UIDeviceOrientationLandscapeLeft);
    device->setOrientation(UIDeviceOrientationLandscapeLeft);  // unchanged: no notification
    device->setOrientation(42);                                // out of range: ignored
    // Only the first change counted: a repeated value and an out-of-range one post nothing.
    EXPECT_EQ(notes, 1);
    device->setOrientation(UIDeviceOrientationPortrait);
    EXPECT_EQ(notes, 2);
    // Remove the observer so its lambda, which holds a reference to the local count, is never
    // called after the test.
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(UITraitCollection, ScopesNestAndTheScreenStyleIsTheDefault) {
    auto screen = UIScreen::mainScreen();
    // With no scope open on a thread, the current collection takes its style from the screen.
    screen->setUserInterfaceStyle(UIUserInterfaceStyleLight);
    EXPECT_EQ(UITraitCollection::currentTraitCollection()->userInterfaceStyle(), UIUserInterfaceStyleLight);
    {
        // A Scope makes its collection current for this thread until destroyed; scopes stack, and
        // leaving the inner one brings back the outer.
        UITraitCollection::Scope dark(UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleDark));
        EXPECT_EQ(UITraitCollection::currentTraitCollection()->userInterfaceStyle(), UIUserInterfaceStyleDark);
        {
            UITraitCollection::Scope light(
                UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight));
            EXPECT_EQ(UITraitCollection::currentTraitCollection()->userInterfaceStyle(), UIUserInterfaceStyleLight);
        }
        // Another thread sees the screen's traits, not this thread's scope.
        UIUserInterfaceStyle other{};
        // The new thread has no scope of its own, so it gets the screen's Light style although
        // this thread's dark scope is still open.
        std::thread([&] { other = UITraitCollection::currentTraitCollection()->userInterfaceStyle(); }).join();
        EXPECT_EQ(other, UIUserInterfaceStyleLight);
    }
    screen->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    EXPECT_EQ(UITraitCollection::currentTraitCollection()->userInterfaceStyle(), UIUserInterfaceStyleDark);
    // Light is put back for later tests.
    screen->setUserInterfaceStyle(UIUserInterfaceStyleLight);
}

// Records each delegate callback by a short name in call order, so a test can compare the whole
// sequence at once.
class RecordingDelegate : public UIApplicationDelegate {
public:
    std::vector<std::string> calls;
    bool applicationDidFinishLaunching(UIApplication&, const Value&) override {
        calls.push_back("didFinish");
        return true;
    }
    void applicationDidBecomeActive(UIApplication&) override { calls.push_back("active"); }
    void applicationWillResignActive(UIApplication&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(UIApplication&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(UIApplication&) override { calls.push_back("foreground"); }
    void applicationWillTerminate(UIApplication&) override { calls.push_back("terminate"); }
    void applicationDidReceiveMemoryWarning(UIApplication&) override { calls.push_back("memory"); }
};

// Each test starts from a reset shared application with a new recording delegate, observing all
// seven life-cycle notifications; TearDown removes the observers and resets again so nothing
// carries into the next test.
class UIApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        app->resetForTesting();
        app->setDelegate(delegate);
        for (const char* name :
             {UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification,
              UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
              UIApplicationWillEnterForegroundNotification, UIApplicationWillTerminateNotification,
              UIApplicationDidReceiveMemoryWarningNotification}) {
            // Each observer records the notification name and expects to run on the main thread,
            // which matters when a warning is raised from another thread.
            tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, Value(), nullptr, [this](const NSNotification& n) {
                    posted.push_back(n.name());
                    EXPECT_TRUE(NSThread::isMainThread());
                }));
        }
    }
    void TearDown() override {
        for (auto& t : tokens) NSNotificationCenter::defaultCenter()->removeObserver(t);
        app->resetForTesting();
    }
    // sharedApplication is one object for the process, hence the resets around each test.
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::shared_ptr<NSObject>> tokens;
    std::vector<std::string> posted;
};

TEST_F(UIApplicationTest, LifeCycleTellsTheDelegateAndPostsInOrder) {
    app->finishLaunching();
    EXPECT_EQ(app->applicationState(), UIApplicationStateActive);
    // Leaving the active state passes through resign first: the delegate sees resign then
    // background.
    app->simulateEnterBackground();
    EXPECT_EQ(app->applicationState(), UIApplicationStateBackground);
    // A second enter-background from the background adds no calls and posts nothing.
    app->simulateEnterBackground();  // already there: nothing
    app->simulateEnterForeground();
    EXPECT_EQ(app->applicationState(), UIApplicationStateActive);
    app->simulateTerminate();
    // Termination reaches an active app through the background, as on the platform.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"didFinish", "active", "resign", "background", "foreground",
                                                         "active", "resign", "background", "terminate"}));
    // The notifications follow the delegate calls one for one and in the same order.
    EXPECT_EQ(posted, (std::vector<std::string>{
                          UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification,
                          UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                          UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification,
                          UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
                          UIApplicationWillTerminateNotification}));
}

TEST_F(UIApplicationTest, MemoryWarningFromAnotherThreadArrivesOnMain) {
    // The warning is raised on another thread and that thread is joined, yet nothing is posted
    // yet: delivery waits for the main run loop.
    std::thread([&] { app->simulateMemoryWarning(); }).join();
    EXPECT_TRUE(posted.empty());
    // Spin the main run loop until the queued delivery runs, giving up at the limit of 10.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !posted.empty(); }, 10));
    EXPECT_EQ(posted, std::vector<std::string>{UIApplicationDidReceiveMemoryWarningNotification});
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"memory"});
}

TEST_F(UIApplicationTest, URLsAreRecordedAndAnsweredBySchemeAndTheIndicatorIsObservable) {
    // canOpenURL answers by scheme: https yes, an unknown scheme no, text with no scheme no.
    EXPECT_TRUE(app->canOpenURL("https://example.invalid/a"));
    EXPECT_FALSE(app->canOpenURL("weird-scheme://x"));
    EXPECT_FALSE(app->canOpenURL("not a url"));
    bool opened = false, answered = false;
    // The answer comes through the callback run on the main run loop, so the test spins until it
    // arrives.
    app->openURL("mailto:someone@example.invalid", {}, [&](bool ok) {
        answered = true;
        opened = ok;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return answered; }, 10));
    EXPECT_TRUE(opened);
    EXPECT_EQ(app->openedURLs(), std::vector<std::string>{"mailto:someone@example.invalid"});
    // Each of the three canOpenURL calls is recorded, refused ones included; the openURL call is
    // not counted among them.
    EXPECT_EQ(app->canOpenURLQueries().size(), 3u);

    // The indicator set from another thread reads as visible here with no spin of the run loop.
    std::thread([&] { app->setNetworkActivityIndicatorVisible(true); }).join();
    EXPECT_TRUE(app->isNetworkActivityIndicatorVisible());
    // The frame spans the default screen's 375-point width with its 44-point bar.
    EXPECT_EQ(app->statusBarFrame(), CGRectMake(0, 0, 375, 44));
}

// Under Turkish rules a locale-following lowercase of 'I' is not 'i', so MAILTO or HTTPS would
// fail to match; the schemes must fold alike anyway.
TEST_F(UIApplicationTest, SchemesAreFoldedAlikeUnderATurkishLocale) {
    const ForeignLocale locale(ForeignLocale::kTurkish);
    if (!locale.name()) GTEST_SKIP() << "no Turkish locale is installed";
    for (const char* url : {"MAILTO:someone@example.invalid", "HTTPS://example.invalid/", "Https://example.invalid/"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(app->canOpenURL(url));
    }
}

// Gives each test a temporary folder for the stall and event files the monitor reads; write
// replaces a file's contents each time.
class PressureFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = made_.path(); }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    TestTempFolder made_{"uikit-pressure"};
    std::filesystem::path dir;
};

TEST_F(PressureFiles, StallAboveTenOrRisingHighMaxCountsArePressure) {
    struct Step {
        const char* pressure;
        const char* events;
        bool expected;
    };
    // Traced: step 0 sets the baseline; step 1 has avg10 exactly 10, not above it, and a rising
    // low count, which does not count; step 2 has avg10 12.5; step 3 has high rising 3 to 4; step
    // 4 has max rising 1 to 2; step 5 has low stall and unchanged counts; unreadable text is no
    // pressure.
    const Step steps[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         "low 0\nhigh 3\nmax 1\noom 0\n", false},  // first reading: the baseline
        {"some avg10=10.00 avg60=0.00 avg300=0.00 total=0\n", "low 9\nhigh 3\nmax 1\n", false},
        {"some avg10=12.50 avg60=1.00 avg300=0.00 total=5\n", "high 3\nmax 1\n", true},
        {"some avg10=0.10 avg60=1.00 avg300=0.00 total=5\n", "high 4\nmax 1\n", true},
        {"some avg10=0.10 avg60=1.00 avg300=0.00 total=5\n", "high 4\nmax 2\n", true},
        {"some avg10=0.10\n", "high 4\nmax 2\n", false},
        {"garbage", "garbage", false},
    };
    // One monitor is kept across steps, since each poll compares the event counts with the
    // previous poll's.
    MemoryPressureMonitor monitor(path("memory"), path("memory.events"));
    int i = 0;
    for (auto& s : steps) {
        SCOPED_TRACE(i++);
        write("memory", s.pressure);
        write("memory.events", s.events);
        EXPECT_EQ(monitor.poll(), s.expected);
    }
    // Files that do not exist read as no pressure.
    MemoryPressureMonitor missing(path("absent"), path("absent.events"));
    EXPECT_FALSE(missing.poll());
}

TEST_F(PressureFiles, StallFiguresReadAlikeUnderALocaleWithADecimalComma) {
    const ForeignLocale locale(ForeignLocale::kDecimalComma);
    if (!locale.name()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const struct {
        const char* pressure;
        std::optional<double> avg10;
    } cases[] = {
        {"some avg10=10.50 avg60=0.00 avg300=0.00 total=0\n", 10.5},
        {"some avg10=0.25 avg60=0.00\n", 0.25},
        {"some avg10=x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressure);
        // someAvg10 takes the avg10 figure from the some line, must read 10.50 as 10.5 though the
        // locale's decimal mark is a comma, and gives nullopt when the figure is no number.
        EXPECT_EQ(MemoryPressureMonitor::someAvg10(c.pressure), c.avg10);
    }
}

TEST_F(PressureFiles, TheApplicationPollsEveryFiveSecondsOnTheMainClock) {
    // Under the scope timers fire only as the test advances the clock, so the five-second interval
    // can be stepped exactly.
    ManualClock::Scope clock;
    auto app = UIApplication::sharedApplication();
    app->resetForTesting();
    int warnings = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        UIApplicationDidReceiveMemoryWarningNotification, Value(), nullptr,
        [&](const NSNotification&) { ++warnings; });
    write("memory", "some avg10=55.00 avg60=0 avg300=0 total=1\n");
    // The events path names no file, so only the stall figure can signal pressure.
    app->startMemoryPressureMonitoring(std::make_shared<MemoryPressureMonitor>(path("memory"), path("none")));
    app->startMemoryPressureMonitoring();  // already running: the fixture monitor stays
    EXPECT_EQ(warnings, 0);
    ManualClock::advance(4.9);
    EXPECT_EQ(warnings, 0);
    // The first poll falls at 5.0 seconds and reads avg10 55, so one warning is posted.
    ManualClock::advance(0.1);
    EXPECT_EQ(warnings, 1);
    write("memory", "some avg10=1.00 avg60=0 avg300=0 total=1\n");
    // The second poll reads 1.00, below the threshold: no further warning.
    ManualClock::advance(5);
    EXPECT_EQ(warnings, 1);
    app->stopMemoryPressureMonitoring();
    write("memory", "some avg10=99.00 avg60=0 avg300=0 total=1\n");
    // After stop, even a high reading across two more intervals posts nothing.
    ManualClock::advance(10);
    EXPECT_EQ(warnings, 1);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

}  // namespace

#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIColor.h>
#include <platform_uikit/UIView.h>

namespace {

TEST(Availability, SelectorsAndClassesFollowTheReportedSystemVersion) {
    struct Case {
        int64_t major;
        bool safeArea, styleOverride, systemColours, haptics;
    };
    // Per reported major version: safeAreaInsets from 11, the style override and system colours
    // from 13, the feedback-generator classes from 10.
    const Case cases[] = {
        {9, false, false, false, false},
        {10, false, false, false, true},
        {11, true, false, false, true},
        {13, true, true, true, true},
        {15, true, true, true, true},
    };
    auto view = std::make_shared<UIView>();
    for (auto& c : cases) {
        SCOPED_TRACE(c.major);
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{c.major, 0, 0});
        EXPECT_EQ(view->respondsToSelector("safeAreaInsets"), c.safeArea);
        // The class-level check must agree with the instance one.
        EXPECT_EQ(class_respondsToSelector(&UIView::classObject(), "safeAreaInsets"), c.safeArea);
        EXPECT_EQ(view->respondsToSelector("overrideUserInterfaceStyle"), c.styleOverride);
        EXPECT_EQ(UIColor::classObject().respondsToSelector("systemBackgroundColor"), c.systemColours);
        // Selectors and classes not tied to a version answer at every version.
        EXPECT_TRUE(UIColor::classObject().respondsToSelector("redColor"));
        EXPECT_EQ(NSClassFromString("UINotificationFeedbackGenerator") != nullptr, c.haptics);
        EXPECT_EQ(NSClassFromString("UIImpactFeedbackGenerator") != nullptr, c.haptics);
        EXPECT_NE(NSClassFromString("UIView"), nullptr);
    }
    // Reset first, so systemRedColor below is looked up at the real version.
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
    // Calling the selector by name on the class found by name must give the same colour as the
    // direct static call.
    auto color = performClassSelector(NSClassFromString("UIColor"), "systemRedColor", {});
    ASSERT_TRUE(color);
    EXPECT_EQ(color->objectAs<UIColor>(), UIColor::systemRedColor());
}

}  // namespace
