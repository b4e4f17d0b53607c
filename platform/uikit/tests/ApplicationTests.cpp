/*
 * Tests for the shared application object: launch through UIApplicationMain, life-cycle order,
 * scenes, background fetch, window stacking and area resizing, the responder chain, rotation,
 * status bar, safe area, and saving settings when the app leaves the foreground. The fixture
 * resets the shared application, installs a manual clock, points gLog at its own log and observes
 * a fixed list of notifications, adding each posted name to that log. Recording delegates add
 * "delegate ..." lines through gLog, so one log shows delegate calls and notifications in the
 * order they happened, and each test compares it against an expected list. TemporaryBundle swaps
 * the main bundle for a temporary folder for as long as it lives. TearDown undoes every global
 * override so the next test starts clean.
 */
#include "ControllerLogging.h"

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UILayoutGuide.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIWindow.h>
#include <platform_uikit/UIWindowScene.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/NSException.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "../../foundation/tests/SandboxTempDir.h"
#include "../../foundation/tests/TestTempFolder.h"

using namespace controller_test;

namespace {

// Set only between SetUp and TearDown; while it is null, delegate notes are dropped, so a delegate
// that outlives its test writes nothing.
Log* gLog = nullptr;

// Turns a window's visibility and key status into the text the expected logs compare against, e.g.
// a window that is shown but not key gives "hidden=0 key=0"; a null window gives "no window".
std::string flags(const UIWindowPtr& window) {
    if (!window) return "no window";
    return std::string("hidden=") + (window->isHidden() ? "1" : "0") + " key=" + (window->isKeyWindow() ? "1" : "0");
}

// The application delegate UIApplicationMain makes by class name; it keeps its window.
class LaunchRecordingDelegate : public UIResponder, public UIApplicationDelegate {
    NS_CLASS(LaunchRecordingDelegate, UIResponder)
public:
    // Public so the tests can read the window that launch gave the delegate without going through
    // the delegate interface.
    UIWindowPtr window_;
    void note(const std::string& line) const {
        if (gLog) gLog->push_back(line);
    }
    // The window state logged here shows whether a window existed before launch finished; every
    // launch case expects "no window" at this point.
    bool applicationWillFinishLaunching(UIApplication&, const Value&) override {
        note("delegate willFinish " + flags(window_));
        return true;
    }
    // Logged after setWindow in the launch cases, so the window is there but still hidden and not
    // key.
    bool applicationDidFinishLaunching(UIApplication&, const Value&) override {
        note("delegate didFinish " + flags(window_));
        return true;
    }
    // By activation the launch window is expected to be shown and key ("hidden=0 key=1"), which
    // the shared tail of the first test checks.
    void applicationDidBecomeActive(UIApplication&) override { note("delegate active " + flags(window_)); }
    void applicationWillResignActive(UIApplication&) override { note("delegate resign"); }
    void applicationDidEnterBackground(UIApplication&) override { note("delegate background"); }
    void applicationWillEnterForeground(UIApplication&) override { note("delegate foreground"); }
    void applicationWillTerminate(UIApplication&) override { note("delegate terminate"); }
    void applicationDidReceiveMemoryWarning(UIApplication&) override { note("delegate memory"); }
    UIWindowPtr window() const override { return window_; }
    // Takes ownership of the window and logs the root controller's class name, which shows which
    // launch path built it: "none" with no storyboard, UIViewController from the test loader,
    // UINavigationController from the bundle's storyboard document.
    void setWindow(UIWindowPtr window) override {
        window_ = std::move(window);
        note("delegate setWindow " + flags(window_) + " root=" +
             (window_->rootViewController() ? window_->rootViewController()->className() : "none"));
    }
};

// A folder with an Info.plist made of `entries` (plist XML of the dict's body).
class TemporaryBundle {
public:
    // Writes Info.plist with a fixed bundle identifier followed by the caller's dict entries and,
    // if given, Main.storyboard.json. Each ofstream is a temporary that is closed at the end of
    // its statement, so both files are complete before the main bundle is switched to this folder.
    explicit TemporaryBundle(const std::string& entries, const char* mainStoryboard = nullptr) {
        std::ofstream(path_ / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.uikit-tests</string>"
            << entries << "</dict></plist>\n";
        if (mainStoryboard) std::ofstream(path_ / "Main.storyboard.json") << mainStoryboard;
        NSBundle::setMainBundlePathForTesting(path_.string());
    }
    // Puts the default main bundle back, so a later test does not read this folder's Info.plist.
    ~TemporaryBundle() {
        NSBundle::setMainBundlePathForTesting(std::nullopt);
    }

private:
    // Declared before path_ on purpose: members initialise in declaration order, so the folder
    // exists when path_ copies its path.
    TestTempFolder folder_{"uikit-app-bundle"};
    std::filesystem::path path_ = folder_.path();
};

// Every name here is observed by the fixture and added to the log when posted, so these
// notifications appear in the expected logs between delegate lines; any other notification is not
// recorded.
const char* const kNotifications[] = {
    UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification,
    UIApplicationWillResignActiveNotification,   UIApplicationDidEnterBackgroundNotification,
    UIApplicationWillEnterForegroundNotification, UIApplicationWillTerminateNotification,
    UIApplicationDidReceiveMemoryWarningNotification, UISceneWillConnectNotification,
    UISceneDidActivateNotification,              UISceneWillDeactivateNotification,
    UISceneDidEnterBackgroundNotification,       UISceneWillEnterForegroundNotification,
    UIApplicationWillChangeStatusBarOrientationNotification, UIApplicationDidChangeStatusBarOrientationNotification,
};

class ApplicationTest : public ::testing::Test {
protected:
    // The application is reset before the log is connected, so nothing the reset triggers reaches
    // the test's log.
    void SetUp() override {
        ManualClock::install();
        app->resetForTesting();
        gLog = &log;
        // Each observer captures this and appends to log; the tokens are kept so TearDown can
        // remove the observers before the fixture goes away.
        for (const char* name : kNotifications)
            tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, Value(), nullptr, [this](const NSNotification& n) { log.push_back(n.name()); }));
    }
    // Observers are removed first so that the cleanup below, such as hiding windows or resetting
    // the application, posts nothing into a log that no longer matters.
    void TearDown() override {
        for (auto& t : tokens) NSNotificationCenter::defaultCenter()->removeObserver(t);
        // Hides every window still attached, so no window stays visible or key into the next test.
        for (auto& w : app->windows()) w->setHidden(true);
        gLog = nullptr;
        app->resetForTesting();
        // Clears any storyboard loader a test installed, so the next launch falls back to the
        // bundle's own storyboard.
        UIApplication::setMainStoryboardLoader(nullptr);
        // Later tests assume they start in portrait; the rotation tests change the device
        // orientation.
        UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        ManualClock::uninstall();
    }
    // Sets the reported OS major version: 12 or below runs without scenes, 13 and above connects a
    // scene and posts scene notifications, and 10 is used for the time before safe areas existed.
    static void os(int major) {
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{major, 0, 0});
    }
    // Returns the lines collected so far and leaves the log empty, so each check sees only the
    // lines from the step before it.
    Log take() { return std::exchange(log, {}); }

    // The same shared object is used by every test, which is why SetUp, TearDown and several loops
    // call resetForTesting.
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
    std::vector<std::shared_ptr<NSObject>> tokens;
    Log log;
};

TEST_F(ApplicationTest, UIApplicationMainLaunchesWithTheMainWindowAndReturnsOnTermination) {
    // info is the body of the Info.plist dict, loader chooses whether a test loader builds the
    // main storyboard, launch lists the lines expected up to launch, and storyboard is an optional
    // JSON document written into the bundle.
    struct Case {
        const char* name;
        const char* info;
        bool loader;
        Log launch;
        const char* storyboard = nullptr;
    };
    // Expected after every launch: activation with the window now shown and key, the "running"
    // line from the block queued on the main queue, then termination, which resigns, goes to the
    // background and ends in that order.
    const Log tail{"delegate active hidden=0 key=1", UIApplicationDidBecomeActiveNotification, "running",
                   "delegate resign", UIApplicationWillResignActiveNotification, "delegate background",
                   UIApplicationDidEnterBackgroundNotification,
                   "delegate terminate", UIApplicationWillTerminateNotification};
    // The storyboard key is absent in the first case and names "Main" in the other two; only the
    // second installs a loader, so the third must build its root from the JSON document, a
    // navigation controller whose root is the "list" scene.
    const Case cases[] = {
        {"no storyboard: an empty window", "", false,
         {"delegate willFinish no window", "delegate setWindow hidden=1 key=0 root=none",
          "delegate didFinish hidden=1 key=0", UIApplicationDidFinishLaunchingNotification}},
        {"the storyboard's initial controller", "<key>UIMainStoryboardFile</key><string>Main</string>", true,
         {"delegate willFinish no window", "loader Main", "delegate setWindow hidden=1 key=0 root=UIViewController",
          "delegate didFinish hidden=1 key=0", UIApplicationDidFinishLaunchingNotification, "R loadView",
          "R viewDidLoad", "R viewWillAppear:0", "R viewDidAppear:0"}},
        {"the bundle's storyboard document", "<key>UIMainStoryboardFile</key><string>Main</string>", false,
         {"delegate willFinish no window", "delegate setWindow hidden=1 key=0 root=UINavigationController",
          "delegate didFinish hidden=1 key=0", UIApplicationDidFinishLaunchingNotification},
         R"({"initialScene": "nav", "scenes": [
              {"identifier": "nav", "controller": {"class": "UINavigationController"},
               "relationships": {"rootViewController": "list"}},
              {"identifier": "list", "controller": {"class": "UIViewController"}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Version 12 keeps scene notifications out of the expected lines.
        os(12);
        app->resetForTesting();
        TemporaryBundle bundle(c.info, c.storyboard);
        // Removes the previous case's loader before this case installs its own, so the third case
        // really reads the bundle file.
        UIApplication::setMainStoryboardLoader(nullptr);
        if (c.loader)
            UIApplication::setMainStoryboardLoader([this](const std::string& name) -> UIViewControllerPtr {
                log.push_back("loader " + name);
                return make("R", log);
            });
        // The test runs inside the loop, then ends it the way the platform does.
        dispatch_async(dispatch_get_main_queue(), [this] {
            log.push_back("running");
            app->simulateTerminate();
        });
        // Returns only once the queued block has terminated the app; 0 is the expected status.
        const int result = UIApplicationMain(0, nullptr, nullptr, "LaunchRecordingDelegate");
        EXPECT_EQ(result, 0);
        // The expected log is this case's launch lines followed by the shared tail.
        Log expected = c.launch;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(take(), expected);
        // The cast succeeding shows that UIApplicationMain built the delegate from the class name
        // it was given.
        auto delegate = std::dynamic_pointer_cast<LaunchRecordingDelegate>(app->delegate());
        ASSERT_TRUE(delegate);
        ASSERT_TRUE(delegate->window_);
        // The window made at launch covers the main screen's bounds.
        EXPECT_EQ(delegate->window_->bounds(), UIScreen::mainScreen()->bounds());
        EXPECT_TRUE(app->isTerminated());
        // Hides the launch window and clears the log so the next case starts without a visible
        // window or stray lines.
        delegate->window_->setHidden(true);
        log.clear();
    }
}

TEST_F(ApplicationTest, UIApplicationMainRefusesUnknownClassesAndAMissingStoryboard) {
    // An unknown delegate class name makes UIApplicationMain return 1.
    EXPECT_EQ(UIApplicationMain(0, nullptr, nullptr, "NoSuchDelegateClass"), 1);
    // NSObject given as the principal class also returns 1, and the check below shows neither
    // failure ran the termination sequence.
    EXPECT_EQ(UIApplicationMain(0, nullptr, "NSObject", "LaunchRecordingDelegate"), 1);
    EXPECT_FALSE(app->isTerminated());
    // The plist names a storyboard "Missing" with no file and no loader, so launching the main
    // interface has to fail.
    TemporaryBundle bundle("<key>UIMainStoryboardFile</key><string>Missing</string>");
    try {
        app->launchWithMainInterface();
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        // The reason must include the storyboard's name.
        EXPECT_NE(e.reason().find("Missing"), std::string::npos) << e.reason();
    }
}

// The same steps run on version 12 and 13; on 13 each transition also posts scene notifications,
// always just before the matching delegate call.
TEST_F(ApplicationTest, LifeCycleDriversFollowThePlatformsOrderWithSceneNotificationsFrom13) {
    for (int major : {12, 13}) {
        SCOPED_TRACE(major);
        os(major);
        app->resetForTesting();
        app->setDelegate(std::make_shared<LaunchRecordingDelegate>());
        // scene() keeps its lines only on 13 and gives nothing on 12; join() concatenates the
        // pieces in order, so one expected list serves both versions.
        const bool scenes = major >= 13;
        auto scene = [&](Log lines) { return scenes ? lines : Log{}; };
        auto join = [](std::initializer_list<Log> parts) {
            Log out;
            for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
            return out;
        };
        // drive performs one transition, expected lists every line it should produce, and state is
        // the application state afterwards.
        struct Step {
            const char* name;
            std::function<void()> drive;
            Log expected;
            UIApplicationState state;
        };
        // The steps run in order and depend on each other: a repeated resign or foreground
        // produces nothing, terminating from the front passes through resign and background first
        // and leaves the state Background, and after termination no driver, not even
        // finishLaunching, produces a line.
        const Step steps[] = {
            {"launch", [&] { app->finishLaunching(); },
             join({scene({UISceneWillConnectNotification}),
                   {"delegate willFinish no window", "delegate didFinish no window",
                    UIApplicationDidFinishLaunchingNotification},
                   scene({UISceneDidActivateNotification}),
                   {"delegate active no window", UIApplicationDidBecomeActiveNotification}}),
             UIApplicationStateActive},
            {"resign", [&] { app->simulateResignActive(); },
             join({scene({UISceneWillDeactivateNotification}), {"delegate resign", UIApplicationWillResignActiveNotification}}),
             UIApplicationStateInactive},
            {"resign again: nothing", [&] { app->simulateResignActive(); }, {}, UIApplicationStateInactive},
            {"background", [&] { app->simulateEnterBackground(); },
             join({scene({UISceneDidEnterBackgroundNotification}),
                   {"delegate background", UIApplicationDidEnterBackgroundNotification}}),
             UIApplicationStateBackground},
            {"foreground", [&] { app->simulateEnterForeground(); },
             join({scene({UISceneWillEnterForegroundNotification}),
                   {"delegate foreground", UIApplicationWillEnterForegroundNotification},
                   scene({UISceneDidActivateNotification}),
                   {"delegate active no window", UIApplicationDidBecomeActiveNotification}}),
             UIApplicationStateActive},
            {"foreground again: nothing", [&] { app->simulateEnterForeground(); }, {}, UIApplicationStateActive},
            {"memory warning", [&] { app->simulateMemoryWarning(); },
             {"delegate memory", UIApplicationDidReceiveMemoryWarningNotification}, UIApplicationStateActive},
            {"terminate from the front", [&] { app->simulateTerminate(); },
             join({scene({UISceneWillDeactivateNotification}),
                   {"delegate resign", UIApplicationWillResignActiveNotification},
                   scene({UISceneDidEnterBackgroundNotification}),
                   {"delegate background", UIApplicationDidEnterBackgroundNotification, "delegate terminate",
                    UIApplicationWillTerminateNotification}}),
             UIApplicationStateBackground},
            {"after termination: nothing", [&] {
                 app->simulateEnterForeground();
                 app->simulateTerminate();
                 app->finishLaunching();
             },
             {}, UIApplicationStateBackground},
        };
        // take() empties the log each time, so every step is compared only with what its own drive
        // produced.
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            step.drive();
            EXPECT_EQ(take(), step.expected);
            EXPECT_EQ(app->applicationState(), step.state);
        }
    }
}

TEST_F(ApplicationTest, TheSceneExistsFrom13AndItsActivationStateFollowsTheApplication) {
    // On 12 launching connects no scene, and a window has none.
    os(12);
    app->finishLaunching();
    EXPECT_TRUE(app->connectedScenes().empty());
    EXPECT_EQ(UIWindow().windowScene(), nullptr);

    os(13);
    app->resetForTesting();
    // On 13 there is still no scene until launch finishes; afterwards there is exactly one.
    EXPECT_TRUE(app->connectedScenes().empty());  // not connected before launch
    app->finishLaunching();
    ASSERT_EQ(app->connectedScenes().size(), 1u);
    auto scene = app->connectedScenes().front();
    EXPECT_EQ(scene->activationState(), UISceneActivationStateForegroundActive);
    // The scene's activation state follows each application transition: active, inactive,
    // background, and active again.
    app->simulateResignActive();
    EXPECT_EQ(scene->activationState(), UISceneActivationStateForegroundInactive);
    app->simulateEnterBackground();
    EXPECT_EQ(scene->activationState(), UISceneActivationStateBackground);
    app->simulateEnterForeground();
    EXPECT_EQ(scene->activationState(), UISceneActivationStateForegroundActive);

    // A window shown after launch joins the connected scene and is listed among its windows.
    auto window = std::make_shared<UIWindow>();
    window->makeKeyAndVisible();
    EXPECT_EQ(window->windowScene(), scene);
    EXPECT_EQ(scene->windows(), std::vector<UIWindowPtr>{window});
}

// Answers a background fetch by calling completion once for each queued answer, so zero answers
// leaves the fetch unanswered and two answers test whether the second counts.
class FetchingDelegate : public LaunchRecordingDelegate {
public:
    std::vector<UIBackgroundFetchResult> answers;
    void applicationPerformFetch(UIApplication& app, std::function<void(UIBackgroundFetchResult)> completion) override {
        // The application state is written as its integer; the fetch test expects the background
        // state to print as 2.
        note(std::string("delegate fetch state=") + std::to_string(app.applicationState()));
        for (auto answer : answers) completion(answer);
    }
};

TEST_F(ApplicationTest, BackgroundFetchIsAskedOnlyWhenEnabledAvailableAndImplemented) {
    // interval and status set the conditions, implements chooses FetchingDelegate over the plain
    // delegate, asked says whether the fetch is expected to reach the delegate, and recorded is
    // the result the application should keep.
    struct Case {
        const char* name;
        double interval;
        UIBackgroundRefreshStatus status;
        bool implements;
        std::vector<UIBackgroundFetchResult> answers;
        bool asked;
        std::optional<UIBackgroundFetchResult> recorded;
    };
    const double never = UIApplicationBackgroundFetchIntervalNever, minimum = UIApplicationBackgroundFetchIntervalMinimum;
    // The delegate is asked only when the interval is not never, refresh is available and the
    // delegate implements the method; 3600 counts as enabled like the minimum. The first answer is
    // the one kept, and no answer leaves nothing recorded.
    const Case cases[] = {
        {"enabled", minimum, UIBackgroundRefreshStatusAvailable, true, {UIBackgroundFetchResultNewData}, true,
         UIBackgroundFetchResultNewData},
        {"a second answer is ignored", minimum, UIBackgroundRefreshStatusAvailable, true,
         {UIBackgroundFetchResultNoData, UIBackgroundFetchResultFailed}, true, UIBackgroundFetchResultNoData},
        {"no answer yet", 3600, UIBackgroundRefreshStatusAvailable, true, {}, true, std::nullopt},
        {"interval never (the default)", never, UIBackgroundRefreshStatusAvailable, true,
         {UIBackgroundFetchResultNewData}, false, std::nullopt},
        {"denied", minimum, UIBackgroundRefreshStatusDenied, true, {UIBackgroundFetchResultNewData}, false,
         std::nullopt},
        {"restricted", minimum, UIBackgroundRefreshStatusRestricted, true, {UIBackgroundFetchResultNewData}, false,
         std::nullopt},
        {"the delegate lacks the method", minimum, UIBackgroundRefreshStatusAvailable, false, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->resetForTesting();
        // After a reset the interval is never, which is why the default case is not asked.
        EXPECT_EQ(app->minimumBackgroundFetchInterval(), never);
        std::shared_ptr<LaunchRecordingDelegate> delegate;
        if (c.implements) {
            auto fetching = std::make_shared<FetchingDelegate>();
            fetching->answers = c.answers;
            delegate = fetching;
        } else {
            delegate = std::make_shared<LaunchRecordingDelegate>();
        }
        app->setDelegate(delegate);
        app->finishLaunching();
        app->setMinimumBackgroundFetchInterval(c.interval);
        app->setBackgroundRefreshStatus(c.status);
        // Drops the launch lines so only the fetch's own lines are compared.
        log.clear();
        EXPECT_EQ(app->simulateBackgroundFetch(), c.asked);
        // An active app goes to the background first, asked or not.
        EXPECT_EQ(app->applicationState(), UIApplicationStateBackground);
        const Log entered{"delegate resign", UIApplicationWillResignActiveNotification, "delegate background",
                          UIApplicationDidEnterBackgroundNotification};
        Log expected = entered;
        // The fetch line comes after the background transition, since the state it logs is already
        // Background.
        if (c.asked) expected.push_back("delegate fetch state=2");
        Log got = take();
        // Scene notifications are removed by prefix, since this test sets no OS version; rfind
        // with position 0 only matches at the start of the line.
        std::erase_if(got, [](const std::string& l) { return l.rfind("UIScene", 0) == 0; });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(app->lastBackgroundFetchResult(), c.recorded);
    }
}

TEST_F(ApplicationTest, WindowsStackByLevelAndOneIsKey) {
    auto normal = std::make_shared<UIWindow>();
    auto alert = std::make_shared<UIWindow>();
    alert->setWindowLevel(UIWindowLevelAlert);
    auto status = std::make_shared<UIWindow>();
    status->setWindowLevel(UIWindowLevelStatusBar);
    // A new window is not visible until it is shown.
    EXPECT_FALSE(normal->isVisible());
    alert->makeKeyAndVisible();
    normal->makeKeyAndVisible();
    status->setHidden(false);
    // Windows are listed by level from low to high, whatever order they were shown in: the normal
    // one, then the status bar one, then the alert.
    EXPECT_EQ(app->windows(), (std::vector<UIWindowPtr>{normal, status, alert}));
    // The last window made key is the only key window; the alert lost key status when the normal
    // window took it.
    EXPECT_EQ(app->keyWindow(), normal);
    EXPECT_TRUE(normal->isKeyWindow());
    EXPECT_FALSE(alert->isKeyWindow());
    EXPECT_TRUE(status->isVisible());
    status->setHidden(true);
    // Hiding a window removes it from the application's list.
    EXPECT_EQ(app->windows(), (std::vector<UIWindowPtr>{normal, alert}));
}

// A resized window area: the windows that fill it take the new size, their root views and a
// view following its superview lay out at it, a window of its own size keeps it, one shown
// later at the screen's size takes the area, and the screen's size puts everything back.
TEST_F(ApplicationTest, AResizedWindowAreaResizesTheWindowsThatFillIt) {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // 200 points wide at the screen's full height.
    const CGSize narrow = CGSizeMake(200, screen.size.height);
    auto main = std::make_shared<UIWindow>();
    auto root = std::make_shared<UIViewController>();
    main->setRootViewController(root);
    main->makeKeyAndVisible();
    auto follower = std::make_shared<UIView>(root->view()->bounds());
    follower->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->view()->addSubview(follower);
    // Not the screen's size, so resizing the area leaves its frame unchanged.
    auto small = std::make_shared<UIWindow>(CGRectMake(10, 10, 100, 100));
    small->setHidden(false);

    app->resizeWindowArea(narrow);
    EXPECT_EQ(app->windowAreaSize(), narrow);
    // Only the window area changes; the screen keeps its bounds.
    EXPECT_EQ(UIScreen::mainScreen()->bounds(), screen);
    EXPECT_EQ(main->frame(), (CGRect{CGPointZero, narrow}));
    EXPECT_EQ(root->view()->frame().size, narrow);
    // The follower resizes with the root view because of its flexible width and height mask.
    EXPECT_EQ(follower->frame().size, narrow);
    EXPECT_EQ(small->frame(), CGRectMake(10, 10, 100, 100));
    auto later = std::make_shared<UIWindow>();
    later->setHidden(false);
    // Shown after the resize at its default size, it takes the narrow area.
    EXPECT_EQ(later->frame().size, narrow);

    // Going back to the screen's size restores every full-area window, including the one shown
    // while the area was narrow.
    app->resizeWindowArea(screen.size);
    EXPECT_EQ(app->windowAreaSize(), screen.size);
    for (const auto& window : {main, later}) EXPECT_EQ(window->frame(), screen);
    EXPECT_EQ(follower->frame().size, screen.size);
    EXPECT_EQ(small->frame(), CGRectMake(10, 10, 100, 100));
}

// An application delegate that is a responder and has an action of its own.
class ActingDelegate : public UIResponder, public UIApplicationDelegate {
    NS_CLASS(ActingDelegate, UIResponder)
public:
    // Raw pointers to the senders the action received, compared by identity only.
    std::vector<NSObject*> senders;
};

// Adds the "showSettings:" action, which records its first argument as the sender, or null when
// there is none.
NS_CLASS_LOAD(ActingDelegate) {
    cls.addInstanceOperation("showSettings:", [](NSObject& self, const Value::Array& args) {
        static_cast<ActingDelegate&>(self).senders.push_back(args.empty() ? nullptr : args[0].asObject().get());
        return Value();
    });
}

// The application's next responder is its delegate when the delegate is a responder, so an action
// sent up the chain from a view reaches the delegate.
TEST_F(ApplicationTest, TheDelegateEndsTheResponderChainAndTakesActionsSentUpIt) {
    // A delegate that is not a responder leaves the application with no next responder.
    struct Plain : UIApplicationDelegate {};
    app->setDelegate(std::make_shared<Plain>());
    EXPECT_EQ(app->nextResponder(), nullptr);

    auto delegate = std::make_shared<ActingDelegate>();
    app->setDelegate(delegate);
    EXPECT_EQ(app->nextResponder(), std::static_pointer_cast<UIResponder>(delegate));
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    auto button = std::make_shared<UIView>(CGRectMake(10, 10, 50, 50));
    window->addSubview(button);
    window->makeKeyAndVisible();
    // With no target, the action goes up from the button through its window and the application to
    // the delegate, which takes it with the button as sender.
    EXPECT_TRUE(app->sendAction("showSettings:", nullptr, button));
    EXPECT_EQ(delegate->senders, std::vector<NSObject*>{button.get()});
    // An action nobody implements returns false.
    EXPECT_FALSE(app->sendAction("noSuchAction:", nullptr, button));
    // A named target takes it directly, or nobody does.
    EXPECT_TRUE(app->sendAction("showSettings:", delegate, nullptr));
    EXPECT_EQ(delegate->senders.size(), 2u);
    // The window has no such action, and a named target does not pass it up the chain, so the send
    // fails.
    EXPECT_FALSE(app->sendAction("showSettings:", window, button));
}

class OrientedController : public UIViewController {
public:
    // The tests change these two fields to decide what the root controller allows.
    UIInterfaceOrientationMask mask = UIInterfaceOrientationMaskAllButUpsideDown;
    bool autorotates = true;
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override { return mask; }
    bool shouldAutorotate() const override { return autorotates; }
};

class PortraitDelegate : public LaunchRecordingDelegate {
public:
    // Restricts the application to portrait whatever the controller allows.
    UIInterfaceOrientationMask applicationSupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*) override {
        return UIInterfaceOrientationMaskPortrait;
    }
};

TEST_F(ApplicationTest, AttemptRotationFollowsTheDeviceWhereControllerAndApplicationAllowIt) {
    struct Case {
        const char* name;
        UIDeviceOrientation device;
        UIInterfaceOrientationMask controllerMask;
        bool autorotates;
        bool portraitDelegate;
        UIInterfaceOrientation expected;
    };
    // The interface orientation is the device's mirrored: a device turned left gives landscape
    // right. It stays portrait when the controller's mask excludes the target, when the controller
    // does not autorotate, when the delegate allows only portrait, and for face-up, which maps to
    // no interface orientation.
    const Case cases[] = {
        {"device turned left: interface landscape right", UIDeviceOrientationLandscapeLeft,
         UIInterfaceOrientationMaskAllButUpsideDown, true, false, UIInterfaceOrientationLandscapeRight},
        {"device turned right: interface landscape left", UIDeviceOrientationLandscapeRight,
         UIInterfaceOrientationMaskAll, true, false, UIInterfaceOrientationLandscapeLeft},
        {"upside down on a phone is not supported by default", UIDeviceOrientationPortraitUpsideDown,
         UIInterfaceOrientationMaskAllButUpsideDown, true, false, UIInterfaceOrientationPortrait},
        {"the controller is portrait only", UIDeviceOrientationLandscapeLeft, UIInterfaceOrientationMaskPortrait,
         true, false, UIInterfaceOrientationPortrait},
        {"the controller does not autorotate", UIDeviceOrientationLandscapeLeft, UIInterfaceOrientationMaskAll, false,
         false, UIInterfaceOrientationPortrait},
        {"the delegate allows portrait only", UIDeviceOrientationLandscapeLeft, UIInterfaceOrientationMaskAll, true,
         true, UIInterfaceOrientationPortrait},
        {"face up is no interface orientation", UIDeviceOrientationFaceUp, UIInterfaceOrientationMaskAll, true, false,
         UIInterfaceOrientationPortrait},
    };
    const CGRect portrait = UIScreen::mainScreen()->bounds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from portrait before the window appears, so the only turn is the one
        // made below.
        app->resetForTesting();
        UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
        if (c.portraitDelegate) app->setDelegate(std::make_shared<PortraitDelegate>());
        auto root = std::make_shared<OrientedController>();
        root->mask = c.controllerMask;
        root->autorotates = c.autorotates;
        auto window = std::make_shared<UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Drops the lines from showing the window, leaving only orientation notifications.
        log.clear();
        UIDevice::currentDevice()->setOrientation(c.device);
        UIViewController::attemptRotationToDeviceOrientation();
        EXPECT_EQ(app->statusBarOrientation(), c.expected);
        // Will-change and did-change notifications are posted only when the orientation actually
        // changes.
        const bool rotated = c.expected != UIInterfaceOrientationPortrait;
        const Log notified = rotated ? Log{UIApplicationWillChangeStatusBarOrientationNotification,
                                           UIApplicationDidChangeStatusBarOrientationNotification}
                                     : Log{};
        EXPECT_EQ(take(), notified);
        if (rotated) {
            // A landscape window swaps the portrait screen's width and height, and the root view
            // follows it.
            EXPECT_EQ(window->bounds().size, CGSizeMake(portrait.size.height, portrait.size.width));
            EXPECT_EQ(root->view()->bounds().size, window->bounds().size);
            EXPECT_EQ(window->safeAreaInsets(), UIEdgeInsetsMake(0, 44, 21, 44));
            // Back to portrait swaps again.
            UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
            UIViewController::attemptRotationToDeviceOrientation();
        }
        // Every case ends in portrait bounds: either it never rotated, or it was turned back
        // above.
        EXPECT_EQ(window->bounds(), portrait);
        window->setHidden(true);
    }
}

class StatusBarController : public UIViewController {
public:
    // The root's own answers; the two child pointers, when set, pass the style or the hidden
    // question to that child.
    UIStatusBarStyle style = UIStatusBarStyleDefault;
    bool hidden = false;
    UIViewControllerPtr styleChild, hiddenChild;
    UIStatusBarStyle preferredStatusBarStyle() const override { return style; }
    bool prefersStatusBarHidden() const override { return hidden; }
    UIViewControllerPtr childViewControllerForStatusBarStyle() const override { return styleChild; }
    UIViewControllerPtr childViewControllerForStatusBarHidden() const override { return hiddenChild; }
};

// Turning the device is enough: the interface follows it without an explicit attempt, on the
// main thread also when the device was turned elsewhere; what the controller refused at the turn
// follows at the next attempt once it allows it.
TEST_F(ApplicationTest, TurningTheDeviceRotatesTheInterfaceWhereAllowed) {
    // Starts in portrait with a controller that allows every orientation.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
    auto root = std::make_shared<OrientedController>();
    root->mask = UIInterfaceOrientationMaskAll;
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    // No explicit attempt is made: turning the device alone rotates the interface.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationLandscapeRight);
    EXPECT_EQ(app->statusBarOrientation(), UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(window->bounds().size.width, UIScreen::mainScreen()->bounds().size.height);

    // Turned on another thread, the change waits for the main queue: it is not applied after join,
    // only while the main run loop is spun.
    std::thread([] { UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait); }).join();
    EXPECT_EQ(app->statusBarOrientation(), UIInterfaceOrientationLandscapeLeft) << "not before the main queue runs";
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return app->statusBarOrientation() == UIInterfaceOrientationPortrait; }, 10));

    // The portrait-only controller refuses the turn; once it allows every orientation, the next
    // attempt applies the device's current orientation.
    root->mask = UIInterfaceOrientationMaskPortrait;
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationLandscapeLeft);
    EXPECT_EQ(app->statusBarOrientation(), UIInterfaceOrientationPortrait);
    root->mask = UIInterfaceOrientationMaskAll;
    UIViewController::attemptRotationToDeviceOrientation();
    EXPECT_EQ(app->statusBarOrientation(), UIInterfaceOrientationLandscapeRight);

    // Back to portrait before hiding, so the test leaves no rotated state.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
    window->setHidden(true);
}

TEST_F(ApplicationTest, TheStatusBarFollowsTheKeyWindowsControllersOnRequest) {
    os(12);
    auto root = std::make_shared<StatusBarController>();
    root->style = UIStatusBarStyleLightContent;
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Setting the controller's style alone changes nothing; the application asks only on
    // setNeedsStatusBarAppearanceUpdate.
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleDefault);  // only when asked
    root->setNeedsStatusBarAppearanceUpdate();
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleLightContent);
    EXPECT_FALSE(app->isStatusBarHidden());

    // A child may decide instead, each question on its own.
    auto child = std::make_shared<StatusBarController>();
    child->style = UIStatusBarStyleDarkContent;
    child->hidden = true;
    // Only style goes to the child, so hidden still comes from the root and stays false.
    root->styleChild = child;
    root->setNeedsStatusBarAppearanceUpdate();
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleDarkContent);
    EXPECT_FALSE(app->isStatusBarHidden());
    root->hiddenChild = child;
    root->setNeedsStatusBarAppearanceUpdate();
    EXPECT_TRUE(app->isStatusBarHidden());
    // A hidden status bar has a zero frame.
    EXPECT_EQ(app->statusBarFrame(), CGRectZero);

    // A full-screen presented controller decides while it is shown.
    auto presented = std::make_shared<StatusBarController>();
    presented->style = UIStatusBarStyleLightContent;
    // A controller presented without animation decides while shown; dismissing it gives the
    // question back to the root and its children.
    root->presentViewController(presented, false);
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleLightContent);
    EXPECT_FALSE(app->isStatusBarHidden());
    root->dismissViewControllerAnimated(false);
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleDarkContent);
    EXPECT_TRUE(app->isStatusBarHidden());

    // With controller-based appearance switched off the application's own setting holds.
    TemporaryBundle bundle("<key>UIViewControllerBasedStatusBarAppearance</key><false/>");
    app->setStatusBarHidden(false);
    app->setStatusBarStyle(UIStatusBarStyleDefault);
    root->setNeedsStatusBarAppearanceUpdate();
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleDefault);
    EXPECT_FALSE(app->isStatusBarHidden());
    window->setHidden(true);
}

class SafeAreaController : public UIViewController {
public:
    // Counts viewSafeAreaInsetsDidChange calls, so the test can check that only real changes are
    // reported.
    int changes = 0;
    void viewSafeAreaInsetsDidChange() override { ++changes; }
};

class CountingView : public UIView {
public:
    using UIView::UIView;
    int changes = 0;
    void safeAreaInsetsDidChange() override { ++changes; }
};

TEST_F(ApplicationTest, TranslucentBarsAndAdditionalInsetsGrowTheSafeAreaAndLayoutGuides) {
    // Version 13 has the safe-area interface; version 10 below removes it.
    os(13);
    auto controller = std::make_shared<SafeAreaController>();
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    const UIEdgeInsets screen = UIScreen::mainScreen()->safeAreaInsets();
    const CGRect bounds = window->bounds();
    const UIViewPtr& view = controller->view();
    // under covers the top 200 points, middle lies between the bands, and offscreen starts at the
    // right edge, outside the bounds.
    auto under = std::make_shared<CountingView>(CGRectMake(0, 0, bounds.size.width, 200));
    auto middle = std::make_shared<CountingView>(CGRectMake(0, 300, bounds.size.width, 100));
    auto offscreen = std::make_shared<CountingView>(CGRectMake(bounds.size.width, 300, bounds.size.width, 100));
    for (auto& v : {under, middle, offscreen}) view->addSubview(v);
    // Before any bar, the root view's insets equal the screen's.
    EXPECT_EQ(view->safeAreaInsets(), screen);
    EXPECT_EQ(controller->topLayoutGuide()->length(), screen.top);
    EXPECT_EQ(controller->bottomLayoutGuide()->length(), screen.bottom);

    // A translucent navigation bar (44) and tab bar (49) over the view.
    controller->setContentOverlayInsets(UIEdgeInsetsMake(44, 0, 49, 0));
    EXPECT_EQ(controller->changes, 1);
    EXPECT_EQ(under->changes, 1);
    EXPECT_EQ(view->safeAreaInsets(), UIEdgeInsetsMake(screen.top + 44, 0, screen.bottom + 49, 0));
    // under reaches only the top band, so its bottom inset stays zero.
    EXPECT_EQ(under->safeAreaInsets(), UIEdgeInsetsMake(screen.top + 44, 0, 0, 0));
    EXPECT_EQ(middle->safeAreaInsets(), UIEdgeInsetsZero);
    EXPECT_EQ(offscreen->safeAreaInsets(), UIEdgeInsetsZero);  // beside the screen, in no unsafe band
    EXPECT_EQ(controller->topLayoutGuide()->length(), screen.top + 44);
    EXPECT_EQ(controller->bottomLayoutGuide()->length(), screen.bottom + 49);
    // The guide's frame is the bounds minus both grown insets: it starts screen.top + 44 down and
    // its height loses the screen's top and bottom insets plus 44 and 49.
    EXPECT_EQ(view->safeAreaLayoutGuide()->layoutFrame(),
              CGRectMake(0, screen.top + 44, bounds.size.width, bounds.size.height - screen.top - 44 - screen.bottom - 49));
    EXPECT_EQ(view->safeAreaLayoutGuide()->owningView(), view);

    // Added insets sum with the bars: top becomes screen.top + 44 + 10, and 5 on each side.
    controller->setAdditionalSafeAreaInsets(UIEdgeInsetsMake(10, 5, 0, 5));
    EXPECT_EQ(view->safeAreaInsets(), UIEdgeInsetsMake(screen.top + 54, 5, screen.bottom + 49, 5));
    controller->setAdditionalSafeAreaInsets(UIEdgeInsetsMake(10, 5, 0, 5));  // unchanged: not told again
    // Two changes: the bars and the first additional insets; setting the same value again is not
    // reported.
    EXPECT_EQ(controller->changes, 2);

    // Before 11 there is no safe-area interface, but the layout guides still measure the bars.
    controller->setAdditionalSafeAreaInsets(UIEdgeInsetsZero);
    os(10);
    // On 10 the view reports zero insets, but the top guide still measures the screen inset plus
    // the bar.
    EXPECT_EQ(view->safeAreaInsets(), UIEdgeInsetsZero);
    EXPECT_EQ(controller->topLayoutGuide()->length(), screen.top + 44);
    window->setHidden(true);
    view->removeFromSuperview();
    // Once the view leaves its window, the top guide length drops to zero.
    EXPECT_EQ(controller->topLayoutGuide()->length(), 0);
}

}  // namespace

// Settings changed and not yet written reach their file when the app leaves the foreground,
// goes to the background and ends, not only with the delayed flush a second later.
TEST_F(ApplicationTest, LeavingTheForegroundWritesPendingSettings) {
    // Held for the whole test, with the defaults object recreated after it so that it picks up a
    // fresh state.
    SandboxTempDir sandbox;
    NSUserDefaults::resetStandardUserDefaults();
    auto defaults = NSUserDefaults::standardUserDefaults();
    // Reads the defaults file back and returns its "step" value, or a null Value when no file has
    // been written yet.
    auto onDisk = [&] {
        const auto bytes = NSDataFile::dataWithContentsOfFile(defaults->filePath());
        return bytes ? NSPropertyListSerialization::propertyListWithData(*bytes).objectForKey("step") : Value();
    };
    app->finishLaunching();
    defaults->setObject(Value("resign"), "step");
    // Setting a value does not write it right away, so each value found on disk below was written
    // by the transition just before the check.
    EXPECT_TRUE(onDisk().isNull());
    app->simulateResignActive();
    EXPECT_EQ(onDisk(), Value("resign"));
    defaults->setObject(Value("background"), "step");
    app->simulateEnterBackground();
    EXPECT_EQ(onDisk(), Value("background"));
    // What the app stores while it is told it ends is written too.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        UIApplicationWillTerminateNotification, Value(), nullptr,
        [&](const NSNotification&) { defaults->setObject(Value("terminate"), "step"); });
    app->simulateTerminate();
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(onDisk(), Value("terminate"));
    // Drops this test's defaults object so later tests do not share it.
    NSUserDefaults::resetStandardUserDefaults();
}
