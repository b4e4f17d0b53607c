// The facade's configuration surface without a start: blank texts, debug links and their
// window, version and script-exception arguments, the APM flags and their JSON, the crash
// user-info merge with either page trail, and the configuration notifications' handlers.

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <crash_installation/ZUDSetup.h>
#include <monitoring_monitors/RUZORConfig.h>
#include <monitoring_monitors/RUZORManager.h>
#include <monitoring_monitors/VUVuvev.h>
#include <monitoring_monitors/VUVuvevConfigure.h>
#include <monitoring_monitors/VUVuvevUtils.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_net/NSURL.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/UTF16.h>

namespace {

// Six hours in milliseconds (6 × 3,600,000 = 21,600,000), the longest debug window; 100 hours, an
// overflowing number and a product past 64 bits must all land on it.
constexpr int64_t kSixHours = 6 * 3'600'000;

// The console lines written while it lives.
class ConsoleLines {
public:
    // Each NSLog line goes into lines_ through the testing sink, and the destructor clears the
    // sink. The lambda captures this, so the object must outlive any logging it collects.
    ConsoleLines() {
        NSLogSetSinkForTesting([this](const std::string& line) {
            // The lock lets lines arrive from any thread without racing a read in lines().
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleLines() { NSLogSetSinkForTesting({}); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        // A copy is returned under the lock, so the caller can compare it while logging goes on.
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The stored debug window, or null when none is stored. The tests expect a dictionary with "dk"
// (the key) and "endStamp" (the end, in milliseconds).
Value debugWindow() { return NSUserDefaults::standardUserDefaults()->objectForKey("zvAPMJCKey"); }

// Current UTC time in whole milliseconds, the clock that endStamp is compared against.
int64_t nowMS() { return static_cast<int64_t>(VUVuvevUtils::UTCIntervalMS()); }

}  // namespace

// All three blank-text checks must agree on each value. Whitespace of any kind, including U+3000
// and U+00A0, counts as blank, and a non-string is never "not empty".
TEST(FacadeUtilities, BlankTexts) {
    struct Case {
        const char* name;
        Value value;
        bool notEmpty;
    };
    const Case cases[] = {
        {"null", Value(), false},
        {"a number", Value(int64_t(7)), false},
        {"empty", Value(""), false},
        {"spaces, tabs and newlines", Value(" \t\r\n  \n"), false},
        {"an ideographic space and a no-break space", Value("\u3000\u00a0"), false},
        {"one letter", Value("a"), true},
        {"a letter between blanks", Value("\n a \t"), true},
        {"an emoji", Value("\U0001F600"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VUVuvevUtils::notEmptyString(c.value), c.notEmpty);
        EXPECT_EQ(VUVuvevConfigure::notEmptyString(c.value), c.notEmpty);
        EXPECT_EQ(VUVuvevConfigure::isEmptyString(c.value), !c.notEmpty);
    }
}

// The limit counts UTF-16 units. "abcd" plus a face with limit 5 gives "abcd", because the face
// would take units 5 and 6. Three faces with limit 5 keep two (4 units), since the third would
// reach 6.
TEST(FacadeUtilities, PrefixesNeverSplitASurrogatePair) {
    const std::string face = "\U0001F600";  // two UTF-16 units
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"shorter than the limit", "abc", 5, "abc"},
        {"exactly the limit", "abcde", 5, "abcde"},
        {"a pair inside the limit", "ab" + face, 4, "ab" + face},
        {"a pair across the limit", "abcd" + face, 5, "abcd"},
        {"only pairs, odd limit", face + face + face, 5, face + face},
        {"three-byte characters count once", "\u00e9\u4e2d\u00e9", 2, "\u00e9\u4e2d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cut = VUVuvevUtils::prefixOfUTF16Units(c.text, c.limit);
        EXPECT_EQ(cut, c.expected);
        // A cut inside a character would leave invalid UTF-8, so each result is checked for that
        // too.
        EXPECT_TRUE(isValidUtf8(cut));
    }
}

TEST(FacadeUtilities, AnalyticsHelpersAnswerNothingWithoutTheAnalyticsKit) {
    // The test relies on the kit being absent, so the assert stops it early in a program that has
    // it.
    ASSERT_EQ(NSClassFromString("ZVUtils"), nullptr) << "this test program is built without the analytics kit";
    EXPECT_TRUE(VUVuvevUtils::getZVid().isNull());
    EXPECT_TRUE(VUVuvevUtils::getDeviceJailBreakString().isNull());
    EXPECT_EQ(VUVuvevUtils::carrierString(), "");
    EXPECT_EQ(VUVuvevUtils::accessString(), "");
    EXPECT_EQ(VUVuvevUtils::accessSubType(), "");
    VUVuvevUtils::setCommonKey(Value("zv_ver"), Value("2.4"));  // nothing to call, nothing happens
    EXPECT_TRUE(VUVuvevUtils::perform(nullptr, "NoSuchClass", "anything", Value()).isNull());
}

// perform calls a class method by selector name with its arguments from an array. A known selector
// returns its answer, and an unknown one returns null.
TEST(FacadeUtilities, ReflectiveCallsPassArgumentsAndAnswers) {
    ObjCClass* cls = NSClassFromString("VUVuvev");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(VUVuvevUtils::perform(nullptr, "VUVuvev", "getVersion", Value()), Value("1.5.6"));
    EXPECT_TRUE(VUVuvevUtils::perform(nullptr, "VUVuvev", "noSuchOperation", Value()).isNull());
    // A two-part selector takes the array's elements in order, as name and value.
    VUVuvevUtils::perform(nullptr, "VUVuvev", "addRUZORFlag:value:", Value::array({"reflected", int64_t(9)}));
    EXPECT_EQ(VUVuvev::RUZORFlagDic().objectForKey(Value("reflected")), Value(int64_t(9)));
    // A null element passes null: the name is missing and nothing is stored.
    const std::size_t flags = VUVuvev::RUZORFlagDic().count();
    VUVuvevUtils::perform(nullptr, "VUVuvev", "addRUZORFlag:value:", Value::array({Value(), int64_t(3)}));
    EXPECT_EQ(VUVuvev::RUZORFlagDic().count(), flags);
    // The flag dictionary is shared by the whole process, so the flag is removed for the tests
    // that follow.
    VUVuvev::removeRUZORFlag("reflected");
}

// handleUrl writes the stored window, the reporter state and the user info. SetUp clears all
// three, and TearDown removes the window again so it does not outlive the fixture in user
// defaults.
class DebugLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSUserDefaults::standardUserDefaults()->removeObjectForKey("zvAPMJCKey");
        ZUDUtils::resetForTesting();
        ZUDSetup::setUserInfo(Value::dict({}));
    }
    void TearDown() override { NSUserDefaults::standardUserDefaults()->removeObjectForKey("zvAPMJCKey"); }
    static bool handle(const std::string& link) { return RUZORConfig::handleUrl(NSURL::URLWithString(link)); }
};

// The answer is true whenever both apm_debugkey and apm_sendaging are present, even if their
// values open nothing. window is the expected length, e.g. 2 hours → 7,200,000 ms.
TEST_F(DebugLinkTest, TheHoursSetTheWindowUpToSixHours) {
    struct Case {
        const char* name;
        std::string link;
        bool answer;
        std::optional<int64_t> window;  // length of the stored window; nullopt: none stored
    };
    const Case cases[] = {
        {"two hours", "app://debug?apm_debugkey=K1&apm_sendaging=2", true, 2 * 3'600'000},
        {"100 hours are cut to six", "app://debug?apm_debugkey=K1&apm_sendaging=100", true, kSixHours},
        {"an overflowing number means six hours", "app://debug?apm_debugkey=K1&apm_sendaging=99999999999999999999",
         true, kSixHours},
        {"a product past 64 bits means six hours", "app://debug?apm_debugkey=K1&apm_sendaging=3000000000000000",
         true, kSixHours},
        {"the later item wins", "app://debug?apm_sendaging=1&apm_debugkey=K1&apm_sendaging=3", true, 3 * 3'600'000},
        {"no debug key name", "app://debug?key=K1&apm_sendaging=2", false, std::nullopt},
        {"no hours name", "app://debug?apm_debugkey=K1", false, std::nullopt},
        {"a blank key opens nothing", "app://debug?apm_debugkey=%20&apm_sendaging=2", true, std::nullopt},
        {"empty hours open nothing", "app://debug?apm_debugkey=K1&apm_sendaging=", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one fixture instance, so the window is cleared for each.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey("zvAPMJCKey");
        // before and after bracket the call, so endStamp must fall between before+window and
        // after+window however long the call takes.
        const int64_t before = nowMS();
        EXPECT_EQ(handle(c.link), c.answer);
        const int64_t after = nowMS();
        const Value window = debugWindow();
        if (!c.window) {
            EXPECT_TRUE(window.isNull());
            continue;
        }
        ASSERT_TRUE(window.isDictionary());
        EXPECT_EQ(window.objectForKey(Value("dk")), Value("K1"));
        const int64_t end = window.objectForKey(Value("endStamp")).longLongValue();
        EXPECT_GE(end, before + *c.window);
        EXPECT_LE(end, after + *c.window);
        // An open window turns the debug mode on, makes a zero sampling rate count as a hit and
        // exposes the key.
        EXPECT_TRUE(VUVuvevUtils::isJC());
        EXPECT_TRUE(ZUDUtils::isHitSamplingRate(0));
        EXPECT_EQ(VUVuvevUtils::getJCDebugKey(), Value("K1"));
    }
}

// A negative hour count removes the stored window and still answers true. An overflowing negative
// does the same.
TEST_F(DebugLinkTest, ANegativeNumberClosesTheWindow) {
    ASSERT_TRUE(handle("app://debug?apm_debugkey=K1&apm_sendaging=5"));
    ASSERT_TRUE(VUVuvevUtils::isJC());
    EXPECT_TRUE(handle("app://debug?apm_debugkey=K1&apm_sendaging=-1"));
    EXPECT_TRUE(debugWindow().isNull());
    EXPECT_FALSE(VUVuvevUtils::isJC());
    // An overflowing negative number closes it too.
    ASSERT_TRUE(handle("app://debug?apm_debugkey=K1&apm_sendaging=5"));
    EXPECT_TRUE(handle("app://debug?apm_debugkey=K1&apm_sendaging=-99999999999999999999"));
    EXPECT_TRUE(debugWindow().isNull());
}

// The window ended one millisecond ago. Asking isJC answers false and also deletes the stored
// entry.
TEST_F(DebugLinkTest, AnEndedWindowIsRemovedAtTheFirstQuery) {
    NSUserDefaults::standardUserDefaults()->setObject(
        Value::dict({{"dk", "K1"}, {"endStamp", nowMS() - 1}}), "zvAPMJCKey");
    EXPECT_FALSE(VUVuvevUtils::isJC());
    EXPECT_TRUE(debugWindow().isNull());
}

// The key is always written into the user info as zv_dk. The platform info gets it only once it
// already has entries, and otherwise stays null or empty.
TEST_F(DebugLinkTest, TheKeyReachesTheUserInfoAndAPlatformInfoThatHasEntries) {
    ASSERT_TRUE(handle("app://debug?apm_debugkey=K1&apm_sendaging=1"));
    EXPECT_EQ(ZUDSetup::userInfo().objectForKey(Value("zv_dk")), Value("K1"));
    EXPECT_TRUE(ZUDUtils::platformInfo().isNull() || ZUDUtils::platformInfo().count() == 0);

    ZUDUtils::setPlatformInfo(Value::dict({{"zv_app_key", "app"}}));
    ASSERT_TRUE(handle("app://debug?apm_debugkey=K2&apm_sendaging=1"));
    EXPECT_EQ(ZUDUtils::platformInfo(), Value::dict({{"zv_app_key", "app"}, {"zv_dk", "K2"}}));
    EXPECT_EQ(ZUDSetup::userInfo().objectForKey(Value("zv_dk")), Value("K2"));
}

// The limit is 128 UTF-16 units. 64 emoji are 256 bytes but 128 units and pass, while one more
// letter makes 129 and is refused. A refusal prints exactly one line and stores no version, and a
// null build version is accepted.
TEST(FacadeConfigure, AppVersionsOfAtMost128Units) {
    const std::string face = "\U0001F600";
    std::string faces64;
    for (int i = 0; i < 64; ++i) faces64 += face;
    struct Case {
        const char* name;
        Value appVersion, buildVersion;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {"128 characters", Value(std::string(128, '7')), Value("b1"), nullptr},
        {"64 emoji are 128 units", Value(faces64), Value(), nullptr},
        {"129 characters", Value(std::string(129, '7')), Value("b2"), "appVersion must not > 128"},
        {"64 emoji and a letter", Value(faces64 + "x"), Value("b3"), "appVersion must not > 128"},
        {"not a string", Value(int64_t(3)), Value("b4"), "appVersion is not a string"},
        {"a build version of 129", Value("3.0"), Value(std::string(129, 'b')), "buildVersion must not > 128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so a version accepted earlier cannot show up as stored after a refusal.
        ZUDUtils::resetForTesting();
        // Created inside the loop, so each case sees only its own console lines.
        ConsoleLines console;
        VUVuvevConfigure::setAppVersion(c.appVersion, c.buildVersion);
        if (c.refusal) {
            EXPECT_EQ(console.lines(), std::vector<std::string>{c.refusal});
            EXPECT_FALSE(ZUDUtils::appVersion());
        } else {
            EXPECT_TRUE(console.lines().empty());
            EXPECT_EQ(ZUDUtils::appVersion(), c.appVersion.asStdString());
        }
    }
}

// Each refused call prints exactly one line. Wrong types and an empty stack share the
// invalid-param line, while whitespace-only strings get a line naming the argument.
TEST(FacadeConfigure, ScriptExceptionArgumentsThatAreRefused) {
    struct Case {
        const char* name;
        Value name_, reason, stack;
        const char* line;
    };
    const Value stack = Value::array({"frame 0"});
    const Case cases[] = {
        {"a name that is no string", Value(int64_t(1)), Value("r"), stack, "reportException failed with invalid param"},
        {"a reason that is no string", Value("n"), Value(), stack, "reportException failed with invalid param"},
        {"no stack", Value("n"), Value("r"), Value::array({}), "reportException failed with invalid param"},
        {"a stack that is no array", Value("n"), Value("r"), Value("frame"), "reportException failed with invalid param"},
        {"a blank name", Value(" \n"), Value("r"), stack, "name failed with space"},
        {"a blank reason", Value("n"), Value("\t"), stack, "reason failed with space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleLines console;
        VUVuvevConfigure::reportExceptionWithName(c.name_, c.reason, c.stack);
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.line});
    }
}

// In the JSON, numbers are clamped to 32 bits (2^40 becomes 2,147,483,647) and true becomes 1.
// Non-number values, whether added through addRUZORFlag or set directly, are left out.
TEST(FacadeFlags, JSONKeepsNumbersAs32BitIntegers) {
    // Earlier tests left flags in the shared dictionary, so it is emptied first. Empty, it
    // serialises to "{}".
    VUVuvev::updateRUZORFlagDic([](Value& flags) { flags.removeAllObjects(); });
    EXPECT_EQ(VUVuvev::RUZORFlag(), "{}");
    VUVuvev::addRUZORFlag("crash", int64_t(1));
    VUVuvev::addRUZORFlag("big", int64_t(1) << 40);
    VUVuvev::addRUZORFlag("objValue", Value(int64_t(4)));
    VUVuvev::addRUZORFlag("notANumber", Value("4"));  // ignored
    VUVuvev::updateRUZORFlagDic([](Value& flags) {
        flags.setObject(Value("text"), Value("label"));
        flags.setObject(Value(true), Value("yes"));
    });
    const Value parsed = NSJSONSerialization::JSONObjectWithData(VUVuvev::RUZORFlag());
    EXPECT_EQ(parsed, Value::dict({{"crash", int64_t(1)},
                                   {"big", int64_t(std::numeric_limits<int32_t>::max())},
                                   {"objValue", int64_t(4)},
                                   {"yes", int64_t(1)}}));
    VUVuvev::removeRUZORFlag("big");
    // Removing a name that is not there leaves the other flags untouched, as the final check
    // shows.
    VUVuvev::removeRUZORFlag("absent");
    EXPECT_FALSE(VUVuvev::RUZORFlagDic().containsObject(Value("big")));
    // By name, as the monitors and the analytics kit call it.
    (void)performClassSelector("VUVuvev", "removeRUZORFlag:", {Value("crash")});
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(performClassSelector("VUVuvev", "RUZORFlag")->asStdString()),
              Value::dict({{"objValue", int64_t(4)}, {"yes", int64_t(1)}}));
}

// The switch picks the trail the merge keeps. true keeps zv_trackcrash_log and drops
// zv_action_log, and false does the reverse. Earlier keys survive, and same-named ones are
// overwritten (zv_zvid old → new).
TEST(FacadeUserInfo, OneTrailIsKeptByTheTraceKeySwitch) {
    struct Case {
        const char* name;
        Value traceKey;
        Value kept, dropped;
    };
    const Case cases[] = {
        {"switch YES keeps the page trail", Value(true), Value("zv_trackcrash_log"), Value("zv_action_log")},
        {"switch NO keeps the action log", Value(false), Value("zv_action_log"), Value("zv_trackcrash_log")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZUDSetup::setUserInfo(Value::dict({{"earlier", "kept"}, {"zv_zvid", "old"}}));
        VUVuvev::setCrashVCTrack(c.traceKey);
        // The string "NO" is not a number, so the switch keeps the value just set.
        VUVuvev::setCrashVCTrack(Value("NO"));  // not a number: ignored
        EXPECT_EQ(VUVuvev::getCrashVCTrack(), c.traceKey);
        VUVuvev::setCrashUerInfo(Value::dict({{"zv_action_log", Value::array({"a"})},
                                              {"zv_trackcrash_log", Value::array({"t"})},
                                              {"zv_zvid", "new"}}));
        const Value stored = ZUDSetup::userInfo();
        EXPECT_EQ(stored.objectForKey(Value("earlier")), Value("kept"));
        EXPECT_EQ(stored.objectForKey(Value("zv_zvid")), Value("new"));
        EXPECT_TRUE(stored.containsObject(c.kept));
        EXPECT_FALSE(stored.containsObject(c.dropped));
        // Not a dictionary: the current info stays as it is.
        VUVuvev::setCrashUerInfo(Value("zv_zvid"));
        EXPECT_EQ(ZUDSetup::userInfo(), stored);
    }
    // Leaves the switch at YES for whatever runs later in this process.
    VUVuvev::setCrashVCTrack(Value(true));
}

class FacadeNotificationTest : public ::testing::Test {
protected:
    // The handler is called directly with a notification named "test" carrying the object; no
    // notification center is involved.
    static void deliver(void (*handler)(const NSNotification&), const Value& object) {
        handler(NSNotification("test", object));
    }
    static Value flag(const char* name) { return VUVuvev::RUZORFlagDic().objectForKey(Value(name)); }
};

// Only rates from 1 to 100 inclusive start a checker and set pa to 1. 0, 101, -5 and null leave
// the checker as it was and pa at 0.
TEST_F(FacadeNotificationTest, ANRRatesStartTheBlockCheckerOnlyFrom1To100) {
    struct Case {
        const char* name;
        Value rate;
        bool starts;
    };
    const Case cases[] = {
        {"0", Value(int64_t(0)), false},    {"101", Value(int64_t(101)), false},
        {"-5", Value(int64_t(-5)), false},  {"null", Value(), false},
        {"1", Value(int64_t(1)), true},     {"100", Value(int64_t(100)), true},
        {"50", Value(int64_t(50)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // pa is reset each case, so a start in an earlier case cannot leave 1 behind.
        VUVuvev::addRUZORFlag("pa", int64_t(0));
        const auto before = RUZORManager::shareInstance()->checker();
        deliver(&VUVuvev::handleAPMANRConfigNotification, c.rate);
        const auto after = RUZORManager::shareInstance()->checker();
        // A started checker shows as a different instance from the one read before delivery.
        EXPECT_EQ(after != before, c.starts);
        EXPECT_EQ(flag("pa"), Value(int64_t(c.starts ? 1 : 0)));
        if (c.starts) {
            ASSERT_TRUE(after);
            EXPECT_TRUE(after->checker()) << "the checker records blocks";
        }
    }
}

// Rates from 1 to 100 set la to 1, and 0, 101 and null set 0. The string "30" is read as the
// number 30 and also sets 1.
TEST_F(FacadeNotificationTest, LaunchRatesSetTheLaunchFlag) {
    const std::pair<Value, int64_t> cases[] = {
        {Value(int64_t(0)), 0}, {Value(int64_t(1)), 1},  {Value(int64_t(100)), 1},
        {Value(int64_t(101)), 0}, {Value("30"), 1},      {Value(), 0},
    };
    for (const auto& [rate, expected] : cases) {
        SCOPED_TRACE(rate.stringValue());
        deliver(&VUVuvev::handleAPMLaunchConfigNotification, rate);
        EXPECT_EQ(flag("la"), Value(expected));
    }
}

// With no stored APM configuration, neither apm_net_state 1 nor a network-sampling notification
// turns networking on, and net stays 0. The loop also feeds objects that are not dictionaries, or
// that carry a string or nothing.
TEST_F(FacadeNotificationTest, WithoutAStoredConfigurationTheNetworkStaysOff) {
    ASSERT_FALSE(VUVuvev::storedAPMConfig());
    deliver(&VUVuvev::handleAPMInnerConfigNotification, Value::dict({{"apm_net_state", int64_t(1)}}));
    EXPECT_FALSE(VUVuvev::networkAllowed());
    deliver(&VUVuvev::handleAPMNetworkSamplingNotification, Value(true));
    EXPECT_EQ(flag("net"), Value(int64_t(0)));
    // Objects that are no dictionary, or carry no number, are ignored.
    for (const Value& object : {Value("apm_net_state"), Value::array({int64_t(1)}),
                                Value::dict({{"apm_net_state", "1"}}), Value()}) {
        deliver(&VUVuvev::handleAPMInnerConfigNotification, object);
        EXPECT_FALSE(VUVuvev::networkAllowed());
    }
}

// A non-string app key prints one line and stops before the version flag is set or the platform
// info is filled.
TEST(FacadeStart, AnAppKeyThatIsNoStringStartsNothing) {
    ConsoleLines console;
    VUVuvev::initVUVuvev(Value(int64_t(5)), Value("App Store"));
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"initVUVuvev: the app key is not a string; the monitoring kit does not start"});
    EXPECT_FALSE(VUVuvev::RUZORFlagDic().containsObject(Value("version")));
    EXPECT_TRUE(ZUDUtils::platformInfo().isNull() || ZUDUtils::platformInfo().count() == 0);
}
