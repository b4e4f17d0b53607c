// The page trail of crash reports: what the appearance hooks and the application events add,
// its limit of 20 newest entries, the copies into the crash user info, and that the replaced
// appearance methods still run once per call, with tracking on or off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <crash_installation/ZUDSetup.h>
#include <monitoring_monitors/VUVuvev.h>
#include <monitoring_monitors/VUVuvevVCTrack.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIWindow.h>

namespace {

// Checks the crash page trail kept by VUVuvevVCTrack: entries of time, subject, event and kind,
// kept newest first and cut to 20. Because the trail is process-wide, SetUp fills it with 20
// marker entries, and sinceMark reads only what came after them. Controller appearances add kind 0
// and application notifications add kind 1. The tests compare the copy under "zv_trackcrash_log"
// in ZUDSetup's user info with the trail, and count calls to an overriding viewDidAppear so the
// replaced method is shown to run once per call.
class TrailPageController : public UIViewController {
    NS_CLASS(TrailPageController, UIViewController)
};

// Overrides an appearance method and calls the base body, as app controllers do.
class TrailOverridingController : public UIViewController {
    NS_CLASS(TrailOverridingController, UIViewController)
public:
    // Counts its own runs, so a test can tell whether the hook ran the body once or more.
    void viewDidAppear(bool animated) override {
        ++didAppearCalls;
        UIViewController::viewDidAppear(animated);
    }
    int didAppearCalls = 0;
};

// (subject, event, kind) of an entry.
struct Seen {
    std::string subject, event;
    int64_t kind;
    // Defaulted equality, so whole expected lists compare in one EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.subject << " " << s.event << " " << s.kind;
}

class PageTrailTest : public ::testing::Test {
protected:
    void SetUp() override {
        VUVuvevVCTrack::setupCrashVCTrack();
        VUVuvevVCTrack::enableCrashVCTrack(true);
        VUVuvev::setCrashVCTrack(Value(true));
        // Setup is reached before each test, and tracking and the copy switch are on when the mark
        // is laid.
        mark();
    }
    void TearDown() override {
        VUVuvevVCTrack::enableCrashVCTrack(true);
        if (window) window->setHidden(true);
    }

    // Entries are counted from here on (the trail is process-wide).
    void mark() {
        // Twenty markers push every earlier entry out of the 20-entry trail.
        for (int i = 0; i < int(VUVuvevVCTrack::kTrailLimit); ++i)
            VUVuvevVCTrack::addTrackArray(Value::array({int64_t(0), "mark", "Mark", int64_t(9)}));
    }
    // The entries added since the mark, oldest first.
    static std::vector<Seen> sinceMark() {
        std::vector<Seen> seen;
        // The trail is newest first; inserting at the front makes the result oldest first, and
        // reading stops at the newest marker.
        for (const Value& entry : VUVuvevVCTrack::trackArray().asArray()) {
            if (entry[1] == Value("mark")) break;
            seen.insert(seen.begin(), {entry[1].asStdString(), entry[2].asStdString(), entry[3].integerValue()});
        }
        return seen;
    }
    void show(const UIViewControllerPtr& root) {
        window = std::make_shared<UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }

    UIWindowPtr window;
};

TEST_F(PageTrailTest, KeepsThe20NewestNewestFirstWithTimesAndKinds) {
    const uint64_t before = VUVuvevVCTrack::UTCIntervalMS();
    for (int i = 0; i < 25; ++i)
        VUVuvevVCTrack::addTrackArray(
            Value::array({VUVuvevVCTrack::UTCIntervalMS(), "Page" + std::to_string(i), "DidAppear", int64_t(0)}), false);
    const Value trail = VUVuvevVCTrack::trackArray();
    // 25 entries added, 20 kept.
    ASSERT_EQ(trail.count(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Index 0 is the last added, Page24; index 19 is Page5.
        EXPECT_EQ(trail[i][1], Value("Page" + std::to_string(24 - i)));
        EXPECT_GE(trail[i][0].unsignedLongLongValue(), before);
    }
    // Something that is no array is not an entry.
    VUVuvevVCTrack::addTrackArray(Value("Page"), false);
    EXPECT_EQ(VUVuvevVCTrack::trackArray(), trail);
}

TEST_F(PageTrailTest, PushingInANavigationControllerRecordsThePushedControllerOnly) {
    auto first = std::make_shared<TrailPageController>();
    auto navigation = UINavigationController::withRootViewController(first);
    show(navigation);
    // Marking after show keeps the root's appearance out of what is compared.
    mark();
    auto pushed = std::make_shared<TrailOverridingController>();
    navigation->pushViewController(pushed, false);

    const std::vector<Seen> seen = sinceMark();
    // The container itself never shows up; only the controllers it holds do.
    for (const Seen& s : seen) EXPECT_NE(s.subject, "UINavigationController") << s;
    std::vector<Seen> ofPushed;
    for (const Seen& s : seen)
        if (s.subject == "TrailOverridingController") ofPushed.push_back(s);
    EXPECT_EQ(ofPushed, (std::vector<Seen>{{"TrailOverridingController", "WillAppear", 0},
                                           {"TrailOverridingController", "DidAppear", 0}}));
    // The override calling its base body ran once and gave one entry.
    EXPECT_EQ(pushed->didAppearCalls, 1);
    // "DidAppear" copied the trail into the crash user info.
    EXPECT_EQ(ZUDSetup::userInfo().objectForKey(Value("zv_trackcrash_log")), VUVuvevVCTrack::trackArray());
}

TEST_F(PageTrailTest, WithTrackingOffTheReplacedMethodsStillRun) {
    VUVuvevVCTrack::enableCrashVCTrack(false);
    auto page = std::make_shared<TrailOverridingController>();
    show(page);
    // The hook still runs the body when tracking is off: one call from being shown, one from this
    // direct call.
    page->viewDidAppear(false);
    EXPECT_EQ(page->didAppearCalls, 2);
    EXPECT_TRUE(sinceMark().empty());
    VUVuvevVCTrack::enableCrashVCTrack(true);
    page->viewDidAppear(false);
    EXPECT_EQ(page->didAppearCalls, 3);
    // With tracking back on, the direct call adds exactly one entry.
    EXPECT_EQ(sinceMark(), (std::vector<Seen>{{"TrailOverridingController", "DidAppear", 0}}));
}

TEST_F(PageTrailTest, ApplicationEventsAndWhichOfThemCopyTheTrail) {
    struct Case {
        const char* notification;
        const char* event;
        bool copied;
    };
    const Case cases[] = {
        {UIApplicationWillEnterForegroundNotification, "WillEnterForeground", false},
        {UIApplicationDidBecomeActiveNotification, "DidBecomeActive", false},
        {UIApplicationWillResignActiveNotification, "WillResignActive", true},
        {UIApplicationDidEnterBackgroundNotification, "DidEnterBackground", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // The user info is cleared per case, so a copy left by a previous case cannot pass for
        // this one.
        ZUDSetup::setUserInfo(Value::dict({}));
        NSNotificationCenter::defaultCenter()->postNotificationName(c.notification);
        const Value trail = VUVuvevVCTrack::trackArray();
        EXPECT_EQ(trail[0][1], Value("UIApplication"));
        EXPECT_EQ(trail[0][2], Value(c.event));
        // Application events are kind 1, with "UIApplication" as the subject.
        EXPECT_EQ(trail[0][3], Value(int64_t(1)));
        const Value copied = ZUDSetup::userInfo().objectForKey(Value("zv_trackcrash_log"));
        // Only WillResignActive copies the trail into the user info.
        if (c.copied)
            EXPECT_EQ(copied, trail);
        else
            EXPECT_TRUE(copied.isNull());
    }
}

TEST_F(PageTrailTest, TheCopyLeavesTheUserInfoWhileTheTraceKeySwitchIsOff) {
    VUVuvev::setCrashVCTrack(Value(false));
    ZUDSetup::setUserInfo(Value::dict({{"zv_action_log", "actions"}}));
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillResignActiveNotification);
    // With the switch off, the entry is still made, but the user info keeps only what it held.
    EXPECT_EQ(ZUDSetup::userInfo(), Value::dict({{"zv_action_log", "actions"}}));
    VUVuvev::setCrashVCTrack(Value(true));
}

}  // namespace
