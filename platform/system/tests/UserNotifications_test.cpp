// Local notifications on the manual clock: when a request is delivered, what
// becomes of it (shown, presented or not), the settings it answers from, and
// the records the host reads back.

#include <platform_system/UNUserNotificationCenter.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <future>

#include <unistd.h>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

// Counts how often it is asked and answers alert plus sound. A notification arriving while the app
// is in front is therefore presented.
class PresentingDelegate : public UNUserNotificationCenterDelegate {
public:
    int asked = 0;
    void userNotificationCenterWillPresentNotification(
        UNUserNotificationCenter&, const std::shared_ptr<UNNotification>&,
        std::function<void(UNNotificationPresentationOptions)> completion) override {
        ++asked;
        completion(UNNotificationPresentationOptionAlert | UNNotificationPresentationOptionSound);
    }
};
// Overrides nothing. In the case table it gives the same outcome as having no delegate at all.
class SilentDelegate : public UNUserNotificationCenterDelegate {};

// A positive `after` gets a one-shot time-interval trigger. Zero or less gets a null trigger,
// which is what the Python test relies on to deliver at advance(0).
std::shared_ptr<UNNotificationRequest> request(const std::string& identifier, double after,
                                               const std::string& title = "Update", const std::string& body = "") {
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->title = title;
    content->body = body;
    content->sound = UNNotificationSound::defaultSound();
    return UNNotificationRequest::requestWithIdentifier(
        identifier, content, after > 0 ? UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(after, false)
                                       : nullptr);
}

class UserNotificationsTest : public ::testing::Test {
protected:
    // The setting variable is unset so authorization comes from the center's own setting unless a
    // test sets the variable again. The manual clock is installed before the shared center is
    // reset.
    void SetUp() override {
        folder_.emplace("system-notifications");
        root_ = folder_->path();
        NSSandbox::resetForTesting(root_.string());
        ::unsetenv(UNUserNotificationCenter::kSettingEnvironmentVariable);
        ManualClock::install();
        center->resetForTesting();
    }
    // Undoes SetUp in reverse order: center first, then clock, sandbox and folder.
    void TearDown() override {
        center->resetForTesting();
        ManualClock::uninstall();
        NSSandbox::resetForTesting();
        folder_.reset();
    }
    // Blocks until the completion handler runs, then returns whether authorization was granted.
    // The promise is captured by reference, so the handler must run before this returns, which
    // get() enforces.
    bool authorize() {
        std::promise<bool> answer;
        center->requestAuthorizationWithOptions(UNAuthorizationOptionAlert | UNAuthorizationOptionSound,
                                                [&](bool granted, NSErrorPtr) { answer.set_value(granted); });
        return answer.get_future().get();
    }
    // One Value per record in the records file. The tests read keys such as identifier, outcome,
    // title, body, sound, requested and delivered.
    std::vector<Value> records() { return SystemRecords::read(UNUserNotificationCenter::kRecordsFile); }

    std::optional<TestTempFolder> folder_;
    std::filesystem::path root_;
    // The shared center. Calling resetForTesting in SetUp and TearDown is what keeps one test's
    // requests out of the next.
    std::shared_ptr<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
};

TEST_F(UserNotificationsTest, AOneSecondTriggerDeliversAtOneSecondNotBefore) {
    ASSERT_TRUE(authorize());
    center->addNotificationRequest(request("check", 1, "New firmware", "Version 2 is out"));
    // 0.99 s is short of the 1 s trigger, so the request is still pending and nothing is recorded.
    // Another 0.02 s brings the clock to 1.01 s, past the trigger.
    ManualClock::advance(0.99);
    EXPECT_EQ(center->pendingNotificationRequests().size(), 1u);
    EXPECT_TRUE(records().empty());
    ManualClock::advance(0.02);
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey("identifier").stringValue(), "check");
    EXPECT_EQ(lines[0].objectForKey("outcome").stringValue(), "presented");
    // The delivered and requested times of the record differ by the trigger interval: 1 s, within
    // 0.02.
    EXPECT_NEAR(lines[0].objectForKey("delivered").doubleValue() - lines[0].objectForKey("requested").doubleValue(),
                1, 0.02);
}

TEST_F(UserNotificationsTest, TheSameIdentifierReplacesThePendingRequest) {
    ASSERT_TRUE(authorize());
    center->addNotificationRequest(request("check", 2, "first"));
    // Same identifier, so this replaces the 2 s request. Pending holds "check" and "other", two in
    // all.
    center->addNotificationRequest(request("check", 5, "second"));
    center->addNotificationRequest(request("other", 60));
    EXPECT_EQ(center->pendingNotificationRequests().size(), 2u);
    // At 3 s the replaced 2 s trigger has not fired. At 5.01 s the 5 s one has, and the record
    // carries the second title.
    ManualClock::advance(3);
    EXPECT_TRUE(records().empty());
    ManualClock::advance(2.01);
    auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey("title").stringValue(), "second");

    // With "other" removed, the next 60 s add no record, leaving the count at 1.
    center->removePendingNotificationRequestsWithIdentifiers({"other"});
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
    ManualClock::advance(60);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(UserNotificationsTest, OutcomeFollowsTheSettingTheAppStateAndTheDelegate) {
    struct Case {
        bool allow, inFront;
        int delegate;  // 0 none, 1 without willPresent, 2 with it
        const char* outcome;
        bool presented;
    };
    const Case cases[] = {
        {true, false, 0, "presented", true},
        {true, false, 2, "presented", true},
        {true, true, 0, "not presented (app in front)", false},
        {true, true, 1, "not presented (app in front)", false},
        {true, true, 2, "presented", true},
        {false, false, 2, "not shown", false},
        {false, true, 2, "not shown", false},
        {false, true, 0, "not shown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allow ? "allow" : "deny") + (c.inFront ? " front" : " background") +
                     " delegate=" + std::to_string(c.delegate));
        // Each case starts from a reset center and a removed records file, so exactly one record,
        // this case's, is read back.
        center->resetForTesting();
        std::filesystem::remove(SystemRecords::path(UNUserNotificationCenter::kRecordsFile));
        center->setNotificationsAllowed(c.allow);
        EXPECT_EQ(authorize(), c.allow);
        std::vector<std::string> shown;
        // The first function tells the center whether the app is in front. The second collects the
        // identifiers it is asked to show.
        center->setPresenter({[&] { return c.inFront; },
                              [&](const std::shared_ptr<UNNotification>& n) { shown.push_back(n->request()->identifier()); }});
        std::shared_ptr<UNUserNotificationCenterDelegate> delegate;
        // Always created, so `asked` can be checked as 0 even when another delegate or none is
        // installed.
        auto presenting = std::make_shared<PresentingDelegate>();
        if (c.delegate == 1) delegate = std::make_shared<SilentDelegate>();
        if (c.delegate == 2) delegate = presenting;
        center->setDelegate(delegate);

        center->addNotificationRequest(request("n", 1));
        ManualClock::advance(1);
        auto lines = records();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].objectForKey("outcome").stringValue(), c.outcome);
        EXPECT_EQ(shown.size(), c.presented ? 1u : 0u);
        EXPECT_EQ(center->deliveredNotifications().size(), c.presented ? 1u : 0u);
        // The delegate is asked only when notifications are allowed, the app is in front and the
        // delegate is the presenting one. In the background it is presented without asking.
        EXPECT_EQ(presenting->asked, c.allow && c.inFront && c.delegate == 2 ? 1 : 0);
    }
}

TEST_F(UserNotificationsTest, SettingsAnswerOffTheMainThread) {
    for (const char* setting : {"allow", "deny"}) {
        SCOPED_TRACE(setting);
        ::setenv(UNUserNotificationCenter::kSettingEnvironmentVariable, setting, 1);
        center->resetForTesting();
        // Returns the authorization status together with whether the settings handler ran on the
        // main thread.
        auto status = [&] {
            std::promise<std::pair<UNAuthorizationStatus, bool>> answer;
            center->getNotificationSettingsWithCompletionHandler([&](std::shared_ptr<UNNotificationSettings> s) {
                answer.set_value({s->authorizationStatus(), NSThread::isMainThread()});
            });
            return answer.get_future().get();
        };
        // Before any request the status is not determined, whatever the variable says. After the
        // request it follows the variable: "allow" gives authorized, "deny" gives denied.
        EXPECT_EQ(status(), std::make_pair(UNAuthorizationStatusNotDetermined, false));
        std::promise<bool> onMain;
        center->requestAuthorizationWithOptions(UNAuthorizationOptionAlert, [&](bool, NSErrorPtr) {
            onMain.set_value(NSThread::isMainThread());
        });
        EXPECT_FALSE(onMain.get_future().get());
        const bool allow = std::string(setting) == "allow";
        EXPECT_EQ(status(), std::make_pair(allow ? UNAuthorizationStatusAuthorized : UNAuthorizationStatusDenied, false));
    }
    ::unsetenv(UNUserNotificationCenter::kSettingEnvironmentVariable);
}

TEST_F(UserNotificationsTest, InvalidTriggersRaise) {
    const struct {
        double interval;
        bool repeats, raises;
    } cases[] = {{0, false, true}, {-1, false, true}, {59.9, true, true}, {0.5, false, false}, {60, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + (c.repeats ? " repeating" : ""));
        if (c.raises)
            EXPECT_THROW(UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(c.interval, c.repeats), NSException);
        else
            EXPECT_EQ(UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(c.interval, c.repeats)->timeInterval(),
                      c.interval);
    }
}

TEST_F(UserNotificationsTest, ARepeatingRequestStaysPendingAndDeliversEachInterval) {
    ASSERT_TRUE(authorize());
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->title = "tick";
    center->addNotificationRequest(UNNotificationRequest::requestWithIdentifier(
        "r", content, UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(60, true)));
    // With a 60 s repeating trigger, 180.5 s covers deliveries at 60, 120 and 180, three records,
    // and the request stays pending for the next one.
    ManualClock::advance(180.5);
    EXPECT_EQ(records().size(), 3u);
    EXPECT_EQ(center->pendingNotificationRequests().size(), 1u);
    center->removeAllPendingNotificationRequests();
    // After removal, another 120 s adds nothing, so the count stays 3.
    ManualClock::advance(120);
    EXPECT_EQ(records().size(), 3u);
}

TEST_F(UserNotificationsTest, ATriggerCenturiesAwayStaysPending) {
    // Intervals whose nanoseconds pass what 64 bits hold; they must not come due at once.
    ASSERT_TRUE(authorize());
    const struct {
        double interval;
        bool repeats;
    } cases[] = {{1e10, false}, {1e10, true}, {1e15, false}, {HUGE_VAL, false}, {HUGE_VAL, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + (c.repeats ? " repeating" : ""));
        // Each case clears pending requests and the records file, so the single expected pending
        // request and empty record list belong to this case.
        center->removeAllPendingNotificationRequests();
        std::filesystem::remove(SystemRecords::path(UNUserNotificationCenter::kRecordsFile));
        auto content = std::make_shared<UNMutableNotificationContent>();
        content->title = "far";
        center->addNotificationRequest(UNNotificationRequest::requestWithIdentifier(
            "far", content, UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(c.interval, c.repeats)));
        // One day of manual time must neither deliver the request nor drop it.
        ManualClock::advance(86400);
        EXPECT_TRUE(records().empty());
        EXPECT_EQ(center->pendingNotificationRequests().size(), 1u);
    }
    center->removeAllPendingNotificationRequests();
}

TEST_F(UserNotificationsTest, ARequestWithoutContentOrWithARefusedTriggerIsDropped) {
    ASSERT_TRUE(authorize());
    const std::shared_ptr<UNNotificationRequest> requests[] = {
        nullptr,
        std::make_shared<UNNotificationRequest>("bare", nullptr, nullptr),
        std::make_shared<UNNotificationRequest>(
            "bare later", nullptr, UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(1, false)),
        // Triggers the factory refuses, made through the constructor: a repeating one would come
        // due again at every turn.
        UNNotificationRequest::requestWithIdentifier("every turn", std::make_shared<UNMutableNotificationContent>(),
                                                     std::make_shared<UNTimeIntervalNotificationTrigger>(0, true)),
        UNNotificationRequest::requestWithIdentifier("nan", std::make_shared<UNMutableNotificationContent>(),
                                                     std::make_shared<UNTimeIntervalNotificationTrigger>(NAN, true)),
        UNNotificationRequest::requestWithIdentifier("half a minute", std::make_shared<UNMutableNotificationContent>(),
                                                     std::make_shared<UNTimeIntervalNotificationTrigger>(30, true)),
        UNNotificationRequest::requestWithIdentifier("past", std::make_shared<UNMutableNotificationContent>(),
                                                     std::make_shared<UNTimeIntervalNotificationTrigger>(-1, false)),
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r ? r->identifier() : "null");
        std::promise<bool> completed;
        // The completion runs for every request, even one dropped, or get() below would block
        // forever.
        center->addNotificationRequest(r, [&](NSErrorPtr) { completed.set_value(true); });
        EXPECT_TRUE(completed.get_future().get());
        // Two seconds is past the 1 s trigger of "bare later", so a wrongly kept request would
        // have been delivered by now.
        ManualClock::advance(2);
        EXPECT_TRUE(center->pendingNotificationRequests().empty());
        EXPECT_TRUE(center->deliveredNotifications().empty());
        EXPECT_TRUE(records().empty());
    }
}

TEST_F(UserNotificationsTest, RecordsReadBackWithPython) {
    ASSERT_TRUE(authorize());
    // A quote in the identifier, non-ASCII text in the title and a newline in the body all have to
    // be escaped in the JSON record. Interval 0 means no trigger.
    center->addNotificationRequest(request("a\"b", 0, "Grüße \u2713", "line one\nline two"));
    // Advancing by zero lets the triggerless request deliver without moving the clock.
    ManualClock::advance(0);
    ASSERT_EQ(records().size(), 1u);
    const std::string script =
        "import json,sys\n"
        "rows=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8')]\n"
        "r=rows[0]\n"
        "assert len(rows)==1\n"
        "assert r['identifier']=='a\"b', r\n"
        "assert r['title']=='Gr\\u00fc\\u00dfe \\u2713', r\n"
        "assert r['body']=='line one\\nline two', r\n"
        "assert r['sound']=='default' and r['outcome']=='presented', r\n"
        "assert r['delivered']>=r['requested']\n";
    const auto scriptPath = root_ / "check.py";
    {
        FILE* f = std::fopen(scriptPath.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    // The records path is wrapped in single quotes. A zero exit status means every assertion in
    // the script passed.
    const std::string command = "/usr/bin/python3 " + scriptPath.string() + " '" +
                                SystemRecords::path(UNUserNotificationCenter::kRecordsFile) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(UserNotificationsTest, TheClassesExistFromSystemTen) {
    for (int major : {9, 10}) {
        SCOPED_TRACE(major);
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{major, 0, 0});
        // Each class is found by name only when the OS major version is 10 or higher.
        for (const char* name : {"UNUserNotificationCenter", "UNMutableNotificationContent",
                                 "UNTimeIntervalNotificationTrigger", "UNNotificationRequest"})
            EXPECT_EQ(NSClassFromString(name) != nullptr, major >= 10) << name;
    }
    // nullopt removes the version set for testing so later tests see the default.
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
}

}  // namespace
