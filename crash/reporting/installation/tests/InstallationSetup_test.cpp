// The crash installation and set-up interface in the test process (the core is not
// installed): user info and the setters that refresh it, key paths, report fields, property
// validation and sink errors, pre-filter order, and the statistics start and midnight page
// views of repeated delivery passes on the manual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <crash_core_front/ZPKCRCrash.h>
#include <crash_installation/ZUDCrashInstallation.h>
#include <crash_installation/ZUDSetup.h>
#include <crash_reporting/ZUDCrashReportSinkUp4.h>
#include <monitoring_services/ZUDMobiWALogManager.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSException.h>

namespace {

// Looks up the user info's "ZUDConfig" dictionary and then the key inside it. The tests check what
// each setter has put there through this helper.
Value configEntry(const std::string& key) {
    const Value info = ZUDCrashInstallation::sharedInstance()->userInfo();
    return info.objectForKey(Value("ZUDConfig")).objectForKey(Value(key));
}

// Runs an empty block synchronously on the installation's handle queue. The tests call it after
// queuing passes or advancing the clock, so the work those steps queued ahead of it has been
// reached before the checks.
void drainHandleQueue() {
    dispatch_sync(ZUDCrashInstallation::sharedInstance()->handleQueue(), [] {});
}

TEST(InstallationSetup, UserInfoAndTheSettersThatRefreshIt) {
    // Before any user info was handed over.
    EXPECT_TRUE(ZUDSetup::userInfo().isNull());

    auto installation = ZUDCrashInstallation::sharedInstance();
    installation->startWithConfig(ZUDMobiConfig::sharedInstance());
    // The app name comes from the environment, so the check accepts a missing entry as well as a
    // string.
    EXPECT_TRUE(configEntry("appName").isNull() || configEntry("appName").isString());

    struct Case {
        const char* key;
        std::function<void(const std::string&)> set;
        bool refreshes;
    };
    // The refresh flag says whether the setter writes the config into the installation's user info
    // at once. Rows with false only show their value after an explicit updateConfigToUserInfo.
    const Case cases[] = {
        {"deviceUDID", [](const std::string& v) { ZUDSetup::setUserIdentifier(v); }, true},
        {"zdid", [](const std::string& v) { ZUDSetup::setZDID(v); }, true},
        {"ZC_URL", [](const std::string& v) { ZUDSetup::setPageURL(v); }, true},
        {"buildDate", [](const std::string& v) { ZUDSetup::setBuildData(v); }, true},
        {"appVersion", [](const std::string& v) { ZUDSetup::setAppVersion(v); }, false},
        {"appChannel", [](const std::string& v) { ZUDSetup::setAppChannel(v); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // For "zdid" the value is "new-zdid". Each key gets its own value, so one case's value
        // cannot satisfy another case's check.
        const std::string value = std::string("new-") + c.key;
        c.set(value);
        // Comparing the equality with the flag checks both ways. A refreshing setter must show the
        // new value, and a non-refreshing one must still show the old value.
        EXPECT_EQ(configEntry(c.key) == Value(value), c.refreshes);
        // The next refresh carries it in any case.
        installation->updateConfigToUserInfo();
        EXPECT_EQ(configEntry(c.key), Value(value));
    }

    const Value custom = Value::dict({{Value("user"), Value("u-1")}, {Value("level"), Value(3)}});
    // The caller's dictionary comes back unchanged from ZUDSetup::userInfo and is also stored
    // under "CustomUserInfo" in the installation's user info.
    ZUDSetup::setUserInfo(custom);
    EXPECT_EQ(ZUDSetup::userInfo(), custom);
    EXPECT_EQ(installation->userInfo().objectForKey(Value("CustomUserInfo")), custom);
    // A later refresh keeps the caller's part.
    ZUDSetup::setZDID(std::string("zdid-2"));
    EXPECT_EQ(ZUDSetup::userInfo(), custom);
}

TEST(InstallationSetup, IntlSwitchPostsItsNotification) {
    int posts = 0;
    // The observer block holds `posts` by reference. The removal at the end of the test is needed
    // because a later post would otherwise write to this test's finished stack frame.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        ZUDChangeIntlSetupNotification, Value(), nullptr, [&](const NSNotification&) { ++posts; });
    ZUDSetup::useIntlServices(true);
    EXPECT_TRUE(ZUDMobiConfig::sharedInstance()->intlDomain());
    ZUDSetup::useIntlServices(false);
    // Switching on and switching off each post once, which gives 2.
    EXPECT_EQ(posts, 2);
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(InstallationSetup, KeyPaths) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"/crash/error", "/crash/error"}, {"build", "user/build"}, {"a/b", "user/a/b"}};
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(ZPKCRCrashInstallation::makeKeyPath(given), expected);
    }
    // makeKeyPaths applies the same rule to each element in order and maps an empty array to an
    // empty array.
    EXPECT_EQ(ZPKCRCrashInstallation::makeKeyPaths(Value::array({Value("x"), Value("/y")})),
              Value::array({Value("user/x"), Value("/y")}));
    EXPECT_EQ(ZPKCRCrashInstallation::makeKeyPaths(Value::array({})), Value::array({}));
}

// The two optional properties are declared through NS_PROPERTY so that validation can look them up
// by name. "missing" is not declared on this class at all.
class TestInstallation : public ZPKCRCrashInstallation {
    NS_CLASS(TestInstallation, ZPKCRCrashInstallation)
    using OptString = std::optional<std::string>;

public:
    using ZPKCRCrashInstallation::ZPKCRCrashInstallation;
    NS_PROPERTY(OptString, present, setPresent, "C,N")
    NS_PROPERTY(OptString, absent, setAbsent, "C,N")
};

TEST(InstallationSetup, ValidationAndSinkErrors) {
    // Of the three required names, "present" is set, "absent" stays empty and "missing" does not
    // exist. This gives one failure of each kind.
    auto installation = std::make_shared<TestInstallation>(std::vector<std::string>{"present", "absent", "missing"});
    installation->setPresent(std::string("here"));
    struct Outcome {
        bool called = false;
        bool completed = true;
        NSErrorPtr error;
    };
    // Reads `outcome` straight after the call returns. The checks therefore rely on the completion
    // having run before sendAllReportsWithCompletion returns, and each completion must hand back
    // null reports.
    auto send = [](ZPKCRCrashInstallation& target) {
        Outcome outcome;
        target.sendAllReportsWithCompletion([&](Value reports, bool completed, NSErrorPtr error) {
            outcome = {true, completed, error};
            EXPECT_TRUE(reports.isNull());
        });
        return outcome;
    };
    Outcome invalid = send(*installation);
    ASSERT_TRUE(invalid.called);
    EXPECT_FALSE(invalid.completed);
    ASSERT_TRUE(invalid.error);
    // The error domain is the class name and the code is 0. The message lists the failures in the
    // order of the required list.
    EXPECT_EQ(invalid.error->domain(), "TestInstallation");
    EXPECT_EQ(invalid.error->code(), 0);
    EXPECT_EQ(invalid.error->localizedDescription(),
              "Installation properties failed validation: absent (is nil), missing (property not found)");

    // This installation passes validation, so sending fails at the next step instead: there is no
    // sink.
    auto valid = std::make_shared<TestInstallation>(std::vector<std::string>{"present"});
    valid->setPresent(std::string("here"));
    EXPECT_EQ(valid->validateProperties(), nullptr);
    Outcome noSink = send(*valid);
    ASSERT_TRUE(noSink.called && noSink.error);
    EXPECT_EQ(noSink.error->localizedDescription(), "Sink was nil (subclasses must implement method \"sink\")");

    try {
        // A bare init raises NSInternalInconsistencyException. Its reason names the class and the
        // initialiser that subclasses must use.
        valid->init();
        ADD_FAILURE() << "init must raise";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_EQ(e.reason(),
                  "TestInstallation does not support init. Subclasses must call "
                  "initWithMaxReportFieldCount:requiredProperties:");
    }
}

// Records the order in which filters run.
class OrderFilter : public NSObject, public CRCrashReportFilter {
    NS_CLASS(OrderFilter, NSObject)
public:
    // The order vector is not owned and belongs to the test, so it must outlive every run of the
    // filter.
    OrderFilter(std::string name, std::vector<std::string>* order) : name_(std::move(name)), order_(order) {}
    // Appends its name, then passes the reports on unchanged with success so that the next filter
    // in the chain runs.
    void filterReports(Value reports, CRCrashReportFilterCompletion done) override {
        order_->push_back(name_);
        crcrash_callCompletion(done, reports, true, nullptr);
    }

private:
    std::string name_;
    std::vector<std::string>* order_;
};

TEST(InstallationSetup, PreFiltersRunMostRecentFirst) {
    auto installation = std::make_shared<TestInstallation>(std::vector<std::string>{});
    std::vector<std::string> order;
    for (const char* name : {"first", "second", "third"})
        installation->addPreFilter(std::make_shared<OrderFilter>(name, &order));
    // The filters are added first to third, and the recorded order shows that the most recently
    // added one runs first.
    installation->prependedFilters()->filterReports(Value::array({Value(1)}), nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"third", "second", "first"}));
}

// What the report-field hook hands the report writer.
std::map<std::string, std::string>* gWrittenElements = nullptr;
// Stores each element the hook writes in the map that gWrittenElements points to. That pointer is
// set only around the hook call, and every element must close the last one.
void captureJSONElement(const CRReportWriter*, const char* name, const char* json, bool closeLast) {
    EXPECT_TRUE(closeLast);
    (*gWrittenElements)[name] = json;
}
int gUserCallbacks = 0;
void countUserCallback(const CRReportWriter*) { ++gUserCallbacks; }

// The "build" field gets a dictionary, "keyOnly" gets no value, and "unencodable" gets a set. The
// set-value call comes before the lookup, and the count of three shows that both calls refer to a
// single field.
TEST(InstallationSetup, ReportFieldsBecomeJSONMembersOfTheUserSection) {
    auto installation = std::make_shared<TestInstallation>(std::vector<std::string>{});
    installation->reportFieldForProperty("build", std::string("build"));
    installation->reportFieldForPropertySetValue("build",
                                                 Value::dict({{Value("b"), Value(2)}, {Value("a"), Value(1)}}));
    installation->reportFieldForProperty("keyOnly", std::string("keyOnly"));
    installation->reportFieldForPropertySetValue("unencodable", Value::set({Value(1)}));
    installation->reportFieldForProperty("unencodable", std::string("unencodable"));
    EXPECT_EQ(installation->nextFieldIndex(), 3);
    EXPECT_EQ(installation->reportFieldForProperty("build")->index(), 0);
    installation->setOnCrash(&countUserCallback);
    // Installing registers the installation so that the static report-field hook reads its fields,
    // and the hook also calls the onCrash callback.
    installation->install();

    std::map<std::string, std::string> written;
    gWrittenElements = &written;
    // The writer is zero-filled apart from addJSONElement, so the hook may use no other writer
    // function in this test.
    CRReportWriter writer{};
    writer.addJSONElement = &captureJSONElement;
    ZPKCRCrashInstallation::reportFieldHook(&writer);
    gWrittenElements = nullptr;
    ASSERT_EQ(written.size(), 1u);
    // Only "build" is written. Its value comes out indented by four spaces with "a" before "b",
    // even though "b" was inserted first.
    EXPECT_EQ(written["build"], "{\n    \"a\": 1,\n    \"b\": 2\n}");
    EXPECT_EQ(gUserCallbacks, 1);

    // The destroyed installation's record is no longer read.
    installation.reset();
    // gWrittenElements is null again here. This call must therefore write no element, as well as
    // count no callback.
    ZPKCRCrashInstallation::reportFieldHook(&writer);
    EXPECT_EQ(gUserCallbacks, 1);
}

// Returns, for each line of the current statistics log file, the text before the first backtick. A
// line starting "lt=pv`" gives "lt=pv", and a line with no backtick is kept whole.
std::vector<std::string> statisticsKinds() {
    std::vector<std::string> kinds;
    auto log = ZUDMobiWALogManager::sharedInstance();
    std::ifstream in(*ZUDMobiWALogManager::getBasePath() + "/" + log->currentLogFileName());
    std::string line;
    while (std::getline(in, line))
        kinds.push_back(line.substr(0, line.find('`')));
    return kinds;
}

TEST(InstallationSetup, RepeatedPassesStartStatisticsAndCountMidnightsOnce) {
    // Time stays on the manual clock within this scope, so only ManualClock::advance moves it.
    ManualClock::Scope clock;
    auto config = ZUDMobiConfig::sharedInstance();
    auto installation = ZUDCrashInstallation::sharedInstance();
    config->setEnableWaStat(false);
    installation->startWithConfig(config);
    installation->asyncSendAllReports();
    drainHandleQueue();
    ManualClock::advance(5);
    drainHandleQueue();
    // With statistics switched off, neither the pass nor five seconds of clock time creates the
    // log manager.
    EXPECT_EQ(ZUDMobiWALogManager::existingInstance(), nullptr);  // switched off: no start

    config->setEnableWaStat(true);
    // Three passes are queued, but the check below shows only one page view and one "lt=crp" line.
    // Statistics start once however many passes run.
    for (int pass = 0; pass < 3; ++pass)
        installation->asyncSendAllReports();
    drainHandleQueue();
    ManualClock::advance(2.5);
    drainHandleQueue();
    EXPECT_EQ(statisticsKinds(), (std::vector<std::string>{"lt=pv", "lt=crp"}));

    // The next local midnight by the current calendar: one page view, then the next one.
    auto calendar = NSCalendar::currentCalendar();
    const NSDate now = NSDate::date();
    // This is the start of tomorrow. At 22:00 local time it lies 7200 seconds ahead, so the clock
    // first moves 7199 seconds, which is still before midnight.
    const NSDate midnight = *calendar->dateByAddingUnit(NSCalendarUnitDay, 1, calendar->startOfDayForDate(now));
    ManualClock::advance(midnight.timeIntervalSinceDate(now) - 1);
    drainHandleQueue();
    EXPECT_EQ(statisticsKinds().size(), 2u);
    // Moving two more seconds crosses midnight, which adds exactly one page view.
    ManualClock::advance(2);
    drainHandleQueue();
    EXPECT_EQ(statisticsKinds(), (std::vector<std::string>{"lt=pv", "lt=crp", "lt=pv"}));
    // Twenty-five hours from one second past midnight cross exactly one further midnight, which
    // adds one page view and no more.
    ManualClock::advance(25 * 3600);
    drainHandleQueue();
    EXPECT_EQ(statisticsKinds(), (std::vector<std::string>{"lt=pv", "lt=crp", "lt=pv", "lt=pv"}));
    // Switches statistics off again so that later tests start from the state this test assumed.
    config->setEnableWaStat(false);
}

}  // namespace
