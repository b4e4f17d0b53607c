// The facade's start in child apps, one launch per case: the server's block-checker, launch
// and network rates against the stored configuration, and the platform information with and
// without the analytics kit's answers and the user defaults.

#include "../FacadeChildRun.h"

using namespace installationtest;
using namespace facadetest;
using crashsink::Outcome;

namespace {

// The rates bracket the accepted range: 0 and 101 lie just outside it, and 1 and 100 are its ends.
// The same rate is used for both switches, so the block checker and the "pa" and "la" flags are
// either all on or all off.
TEST_F(FacadeStartTest, ServerRatesForTheBlockCheckerAndLaunches) {
    struct Case {
        int rate;
        bool started;
    };
    for (const Case& c : {Case{0, false}, Case{101, false}, Case{1, true}, Case{100, true}}) {
        SCOPED_TRACE(c.rate);
        config.setDefaultOutcome("/apm_cc", Outcome::json(configAnswer({{"apm_patrace_switch_rate", c.rate},
                                                                        {"apm_startperf_sampling_rate", c.rate}})));
        // "config-answered" is asserted first, so a child that never got the configuration answer
        // is not read as a "NO" from the block checker.
        const Launch launch = run({"start", "await-config", "facts", "flags", "exit"}, false);
        ASSERT_EQ(launch.value("config-answered"), "YES") << launch.output;
        EXPECT_EQ(launch.value("block-checker"), c.started ? "YES" : "NO");
        const Value flags = parsed(launch.value("flags"));
        EXPECT_EQ(flags.objectForKey(Value("pa")), Value(int64_t(c.started ? 1 : 0)));
        EXPECT_EQ(flags.objectForKey(Value("la")), Value(int64_t(c.started ? 1 : 0)));
    }
}

TEST_F(FacadeStartTest, NetworkMonitoringNeedsTheConfigurationAndTheServer) {
    struct Case {
        const char* name;
        // This is the step that stores a configuration before the start. It may also be left out
        // entirely.
        const char* configStep;  // nullptr: no setAPMConfig
        int serverState;
        bool on;
    };
    // Network monitoring is on only when a stored configuration enables it and the server's
    // "apm_net_state" is 1. Each of the other three cases turns off exactly one of these
    // conditions.
    const Case cases[] = {
        {"configuration YES, server 1", "network-config", 1, true},
        {"configuration YES, server 0", "network-config", 0, false},
        {"configuration NO, server 1", "no-network-config", 1, false},
        {"no configuration, server 1", nullptr, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.setDefaultOutcome("/apm_cc", Outcome::json(configAnswer({{"apm_net_state", c.serverState},
                                                                        {"apm_netperf_sampling_rate", 100}})));
        std::vector<std::string> steps;
        if (c.configStep) steps.push_back(c.configStep);
        for (const char* step : {"start", "await-config", "facts", "flags", "exit"})
            steps.push_back(step);
        // The sampling outcome follows the configuration's notifications on the main queue.
        if (c.on) steps.insert(steps.begin() + (c.configStep ? 3 : 2), "await-flag=net:1");
        const Launch launch = run(steps, false);
        EXPECT_EQ(launch.value("network-hooks"), c.on ? "YES" : "NO") << launch.output;
        const Value flags = parsed(launch.value("flags"));
        EXPECT_EQ(flags.objectForKey(Value("net")), Value(int64_t(c.on ? 1 : 0)));
        // A stored configuration applies its out-of-memory switch, which sets the flag.
        EXPECT_EQ(flags.containsObject(Value("oom")), c.configStep != nullptr);
    }
}

TEST_F(FacadeStartTest, PlatformInformationFromTheAnalyticsKitAndTheDefaults) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // steps before the start
        // Looking up a missing key gives a Null value, so Value() in the expected dictionary
        // checks that the key is absent.
        Value expected;                   // entries and their values; Null: the key is absent
        std::vector<std::string> tags;    // module tags handed to the analytics kit, in order
    };
    // This gives a value for each analytics answer the facade reads, so the "with analytics
    // answers" case can check each mapped entry.
    const std::string answering =
        R"(stand-ins={"carrierString":"Carrier A","accessString":"WiFi","accessSubType":"LTE",)"
        R"("deviceJailBreakString":"NO","zvidString":"Z-1"})";
    // The blank answers are whitespace or empty, and the jailbreak answer is missing. The expected
    // results treat blank the same as no answer: the key is absent or holds "".
    const std::string blank =
        R"(stand-ins={"carrierString":" ","accessString":"\n","accessSubType":"","zvidString":"  "})";
    const Case cases[] = {
        {"without the analytics kit",
         {},
         Value::dict({{"zv_root", Value()},
                      {"zv_zvid", Value()},
                      {"zv_app_carrier", ""},
                      {"zv_access", ""},
                      {"zv_access_subtype", ""},
                      {"zv_app_puid", ""},
                      {"zv_app_provider", ""},
                      {"zv_bver", Value()},
                      {"zv_bserial", Value()},
                      {"zv_dk", Value()}}),
         {}},
        {"with analytics answers",
         {answering},
         Value::dict({{"zv_root", "NO"},
                      {"zv_zvid", "Z-1"},
                      {"zv_app_carrier", "Carrier A"},
                      {"zv_access", "WiFi"},
                      {"zv_access_subtype", "LTE"}}),
         {"module-tag 1 zv_ver 2.4", "module-tag 1 zv_vcode 240"}},
        {"with blank analytics answers",
         {blank},
         Value::dict({{"zv_root", Value()},
                      {"zv_zvid", Value()},
                      {"zv_app_carrier", ""},
                      {"zv_access", ""},
                      {"zv_access_subtype", ""}}),
         {"module-tag 1 zv_ver 2.4", "module-tag 1 zv_vcode 240"}},
        {"analytics answers that are no strings",
         {R"(stand-ins={"carrierString":5,"accessString":[1],"accessSubType":{},"deviceJailBreakString":1,"zvidString":7})"},
         Value::dict({{"zv_root", Value()},
                      {"zv_zvid", Value()},
                      {"zv_app_carrier", ""},
                      {"zv_access", ""},
                      {"zv_access_subtype", ""}}),
         {"module-tag 1 zv_ver 2.4", "module-tag 1 zv_vcode 240"}},
        {"versions given before start",
         {answering, "versions"},
         Value::dict({{"zv_bver", "3.1.0"}, {"zv_bserial", "310"}}),
         {"module-tag 1 zv_bver 3.1.0", "module-tag 1 zv_bserial 310", "module-tag 1 zv_ver 2.4",
          "module-tag 1 zv_vcode 240"}},
        {"a signed-in user",
         {R"(defaults={"ZVProfilePUID":"user-9","ZVProfileProvider":"mail"})"},
         Value::dict({{"zv_app_puid", "user-9"}, {"zv_app_provider", "mail"}}),
         {}},
        {"blank user defaults",
         {R"(defaults={"ZVProfilePUID":"   ","ZVProfileProvider":7})"},
         Value::dict({{"zv_app_puid", ""}, {"zv_app_provider", ""}}),
         {}},
        {"an open debug window",
         {"debug-link=app://debug?apm_debugkey=DK-5&apm_sendaging=1"},
         Value::dict({{"zv_dk", "DK-5"}}),
         {}},
    };
    // Each case runs its own child with its steps placed before "start", then "facts" and "exit".
    // Only the keys named in the expected dictionary are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps = c.before;
        for (const char* step : {"start", "facts", "exit"}) steps.push_back(step);
        const Launch launch = run(steps, false);
        const Value platform = parsed(launch.value("platform-info"));
        ASSERT_TRUE(platform.isDictionary()) << launch.output;
        for (const auto& [key, value] : c.expected.asDictionary()) {
            SCOPED_TRACE(key.stringValue());
            EXPECT_EQ(platform.objectForKey(key), value);
        }
        std::vector<std::string> tags;
        std::istringstream in(launch.output);
        // rfind with position 0 tests for the prefix. The tag lines are kept in output order, so
        // the expected tags must match in both content and order.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("module-tag ", 0) == 0) tags.push_back(line);
        EXPECT_EQ(tags, c.tags);
    }
}


}  // namespace
