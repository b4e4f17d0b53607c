// Service answers: acceptance and the zero key, the imprint merge and its immediate effects,
// the zvid announcement, and the A/B experiment texts against chosen signatures.

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"
#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVThriftCodec.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/ObjCClass.h>
#include <platform_system/CommonDigest.h>

namespace {

// Records every argument sent to its "setCrashUerInfo:" class operation, which is registered in
// NS_CLASS_LOAD below.
class VUVuvev : public NSObject {
    NS_CLASS(VUVuvev, NSObject)
public:
    // A function-local static, so it is created on first use and shared by all tests. A test must
    // clear it before counting.
    static std::vector<Value>& crashInfos() {
        static std::vector<Value> v;
        return v;
    }
};

// Stand-ins of two optional companion modules: linked, they are told of their switches.
class ZVABTestManager : public NSObject {
    NS_CLASS(ZVABTestManager, NSObject)
};
class VOZevazu : public NSObject {
    NS_CLASS(VOZevazu, NSObject)
};

// The usage kit's filter registry: takes "ekv_wl".
class ZVFilterImprint : public NSObject {
    NS_CLASS(ZVFilterImprint, NSObject)
public:
    // The single instance that the "sharedInstance" class operation returns, so the test reads the
    // same object the merge code talks to.
    static std::shared_ptr<ZVFilterImprint> shared() {
        static const auto f = std::make_shared<ZVFilterImprint>();
        return f;
    }
    // The values handed to the filter for "ekv_wl", in the order they arrived.
    std::vector<std::string> taken;
};

using Entries = std::map<std::string, std::optional<std::string>>;  // nullopt: entry without a value

// Each entry carries time stamp 7 and guid "g", and the imprint has version 3. A nullopt entry has
// its value unset, so it differs from an empty string. With goodChecksum false the checksum is 32
// '0' characters.
std::shared_ptr<ZVTImprint> imprintOf(const Entries& entries, bool goodChecksum = true) {
    Value::Dictionary property;
    for (const auto& [k, v] : entries) {
        auto entry = v ? ZVTImprintValue::initWithValue(*v, 7, "g") : ZVTImprintValue::initWithValue(Value(), 7, "g");
        if (!v) entry->unsetValue_();
        property[Value(k)] = Value(entry);
    }
    auto imprint = ZVTImprint::initWithProperty(Value(std::move(property)), 3, "");
    // Set only after every entry is in place, because the checksum is generated over the entries.
    imprint->setChecksum(Value(goodChecksum ? ZVBuildPayload::generateImprintChecksum(*imprint) : std::string(32, '0')));
    return imprint;
}

// The response always carries the message "m". With a null imprint the field is unset, so the
// encoded answer has no imprint at all.
Value::Data answer(int32_t code, const std::shared_ptr<ZVTImprint>& imprint) {
    auto response = ZVTResponse::initWithResp_code(code, Value("m"), imprint ? Value(imprint) : Value());
    if (!imprint) response->unsetImprint();
    return ZVThriftCodec::encode(*response);
}

// Reads a property back from what the merge stored.
std::optional<std::string> stored(const std::string& key) { return ZVEnvelopeBuild::imprintProperty(key); }

// Starts from 32 bytes of 0x11 and overwrites from offset on. The offset plus the number of bytes
// must stay within 32, since operator[] does not check bounds.
void setSignature(std::size_t offset, std::initializer_list<uint8_t> bytes) {
    Value::Data sig(32, 0x11);
    std::size_t i = offset;
    for (uint8_t b : bytes) sig[i++] = b;
    ZVConfigureCache::setObject(Value(sig), "zvSignature");
}

class ImprintAndResponse : public ::testing::Test {
protected:
    std::shared_ptr<ZVBuildPayload> payload = ZVBuildPayload::sharedInstance();
    // Clears every cached key these tests touch and resets defcon to 0, so each test starts with
    // no stored imprint and no zero key.
    void SetUp() override {
        for (const char* key : {"zvImprint", "zvZeroKey", "zvDefcon", "zvExperimentGroupInfo", "zvExperimentRPT",
                                "zvExperimentDOM", "report_interval_change"})
            ZVConfigureCache::removeObjectForKey(key);
        ZVEnvelopeBuild::sharedInstance()->setDefcon(0);
    }
};

}  // namespace

NS_CLASS_LOAD(VUVuvev) {
    // Lets code that sends "setCrashUerInfo:" to VUVuvev reach the recorder. The operation returns
    // a null Value.
    cls.addClassOperation("setCrashUerInfo:", [](ObjCClass&, const Value::Array& args) {
        VUVuvev::crashInfos().push_back(args.at(0));
        return Value();
    });
}

NS_CLASS_LOAD(ZVFilterImprint) {
    cls.addClassOperation("sharedInstance", [](ObjCClass&, const Value::Array&) { return Value(ZVFilterImprint::shared()); });
    // Only "ekv_wl" is taken, and for it the value is recorded and true is returned. Any other key
    // gets false and is left for the merge to store.
    cls.addInstanceOperation("processFilterImprintKey:withImprintValue:", [](NSObject& self, const Value::Array& args) {
        if (args.at(0) != Value("ekv_wl")) return Value(false);
        static_cast<ZVFilterImprint&>(self).taken.push_back(args.at(1).asStdString());
        return Value(true);
    });
}

// Only code 1 is accepted, and only when the bytes decode. An accepted imprint is merged only when
// its checksum holds and "iscfg" is absent. "iscfg" and "cfgfd" each grant the zero key, even with
// a bad checksum.
TEST_F(ImprintAndResponse, AcceptanceAndZeroKey) {
    struct Case {
        const char* name;
        Value::Data bytes;
        bool accepted, granted;
        std::optional<std::string> mergedValue;  // of key "k"
    } cases[] = {
        {"code 1 without imprint", answer(1, nullptr), true, false, std::nullopt},
        {"code 2", answer(2, imprintOf({{"iscfg", "1"}, {"k", "v"}})), false, false, std::nullopt},
        {"garbage", Value::Data{0x0b, 0x00, 0x01, 0xff}, false, false, std::nullopt},
        {"empty", Value::Data{}, false, false, std::nullopt},
        {"plain imprint merged, no key", answer(1, imprintOf({{"k", "v"}})), true, false, "v"},
        {"bad checksum not merged", answer(1, imprintOf({{"k", "v"}}, false)), true, false, std::nullopt},
        {"iscfg grants, not merged", answer(1, imprintOf({{"iscfg", "1"}, {"k", "v"}})), true, true, std::nullopt},
        {"cfgfd merged and grants", answer(1, imprintOf({{"cfgfd", "1"}, {"k", "v"}})), true, true, "v"},
        {"cfgfd with bad checksum still grants", answer(1, imprintOf({{"cfgfd", "1"}, {"k", "v"}}, false)), true, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called for each case so that a key or imprint left by the previous case cannot leak into
        // the next.
        SetUp();
        EXPECT_EQ(payload->verifyResponseData(c.bytes), c.accepted);
        // The key counts as granted only when "zvZeroKey" holds "YES".
        EXPECT_EQ(ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES"), c.granted);
        EXPECT_EQ(stored("k"), c.mergedValue);
    }
    // Stateless answers never merge; "cfgfd" grants the key there too.
    SetUp();
    EXPECT_TRUE(payload->verifySLResponseData(answer(1, imprintOf({{"cfgfd", "1"}, {"k", "v"}}))));
    EXPECT_EQ(ZVConfigureCache::objectWithKey("zvZeroKey"), Value("YES"));
    EXPECT_EQ(stored("k"), std::nullopt);
    // A stateless answer with any code other than 1 is rejected.
    EXPECT_FALSE(payload->verifySLResponseData(answer(3, nullptr)));
}

TEST_F(ImprintAndResponse, MergeRules) {
    // "zvtt" is dropped, and "ekv_wl" goes to the filter registered above instead of being stored.
    ZVBuildPayload::updateImprint(imprintOf({{"a", "1"}, {"b", "2"}, {"zvtt", "x"}, {"ekv_wl", "list"}}));
    EXPECT_EQ(stored("a"), "1");
    EXPECT_EQ(stored("zvtt"), std::nullopt);     // never stored
    EXPECT_EQ(stored("ekv_wl"), std::nullopt);   // a filter took it
    EXPECT_EQ(ZVFilterImprint::shared()->taken.back(), "list");
    // The stored imprint is merged rather than replaced: "a", which is missing here, survives.
    ZVBuildPayload::updateImprint(imprintOf({{"b", std::nullopt}, {"c", "3"}}));
    EXPECT_EQ(stored("a"), "1");                 // kept
    EXPECT_EQ(stored("b"), std::nullopt);        // a value-less entry deletes
    EXPECT_EQ(stored("c"), "3");
    // The stored imprint carries a valid checksum and the received version.
    const Value bytes = ZVConfigureCache::objectWithKey("zvImprint");
    // The merged imprint is stored as encoded bytes, so it is decoded before its checksum and
    // version are checked.
    auto merged = std::make_shared<ZVTImprint>();
    ZVThriftCodec::decode(bytes.asData(), *merged);
    EXPECT_TRUE(ZVBuildPayload::validateImprintChecksum(merged));
    EXPECT_EQ(merged->version(), 3);
}

TEST_F(ImprintAndResponse, ChecksumTakesTheKeysInReadingOrder) {
    // Punctuation sorts before digits and digits before letters, whatever the case; entries
    // without a value add their key, time stamp and guid only.
    const auto imprint = imprintOf({{"kz", "4"}, {"k1", "3"}, {"K-y", "2"}, {"k_x", "1"}, {"KA", std::nullopt}});
    // Entries are taken in key order. An entry with a value adds key, value, stamp and guid, e.g.
    // "k_x" + "1" + "7" + "g" = "k_x17g". A value-less entry adds only "KA7g". The version "3"
    // comes last, and the checksum is the lowercase hex MD5 of the whole text.
    const std::string text = "k_x17g" "K-y27g" "k137g" "KA7g" "kz47g" "3";
    EXPECT_EQ(ZVBuildPayload::generateImprintChecksum(*imprint), CCMD5Hex(text, HexCase::Lower));
    EXPECT_TRUE(ZVBuildPayload::validateImprintChecksum(imprint));
}

TEST_F(ImprintAndResponse, LinkedModulesAreToldOfTheirSwitchesOnTheMainQueue) {
    // Shared with the observers, which may outlive a failed assertion.
    auto posted = std::make_shared<std::vector<std::pair<std::string, Value>>>();
    auto sentinel = std::make_shared<bool>(false);
    auto center = NSNotificationCenter::defaultCenter();
    std::vector<std::shared_ptr<NSObject>> tokens;
    for (const char* name : {"kZVAutoEventBindingEnableNotification", "kVOZevazuEnableNotification"})
        tokens.push_back(center->addObserverForName(name, Value(), nullptr, [posted](const NSNotification& n) {
            posted->emplace_back(n.name(), n.userInfo());
        }));
    // Each merge against what the earlier ones stored.
    ZVBuildPayload::updateImprint(imprintOf({{"use_autotrack", "1"}, {"autotrack_md5", "m1"}}));
    ZVBuildPayload::updateImprint(imprintOf({{"autotrack_md5", "m1"}}));  // same digest: no news
    // The changed digest sends "use_autotrack" taken from the stored imprint, giving "1" with an
    // empty digest.
    ZVBuildPayload::updateImprint(imprintOf({{"autotrack_md5", ""}}));    // switch from the stored imprint
    ZVBuildPayload::updateImprint(imprintOf({{"utm-visual", "1"}}));
    ZVBuildPayload::updateImprint(imprintOf({{"utm-visual", "1"}}));      // unchanged: no news
    // A value-less "use_autotrack" is announced as "0".
    ZVBuildPayload::updateImprint(imprintOf({{"use_autotrack", std::nullopt}}));
    // Queued after the notices, so the main queue has passed them once the sentinel turns true.
    // The spin gives up after a limit of 30.
    dispatch_async(dispatch_get_main_queue(), [sentinel] { *sentinel = true; });
    const bool drained = spinMainRunLoopUntil([&] { return *sentinel; }, 30);
    // Removed before the assertion so that a failure cannot leave the observers registered.
    for (const auto& t : tokens) center->removeObserver(t);
    ASSERT_TRUE(drained);
    const std::vector<std::pair<std::string, Value>> expected{
        {"kZVAutoEventBindingEnableNotification", Value::dict({{"use_autotrack", "1"}, {"autotrack_md5", "m1"}})},
        {"kZVAutoEventBindingEnableNotification", Value::dict({{"use_autotrack", "1"}, {"autotrack_md5", ""}})},
        {"kVOZevazuEnableNotification", Value::dict({{"utm-visual", "1"}})},
        {"kZVAutoEventBindingEnableNotification", Value::dict({{"use_autotrack", "0"}})},
    };
    ASSERT_EQ(posted->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*posted)[i].first, expected[i].first);
        EXPECT_EQ((*posted)[i].second, expected[i].second);
    }
}

// Each case runs a merge with one "defcon" entry. "7" and "-1" both end as "0" with level 0. A
// missing value removes the stored key, and the level drops to 0.
TEST_F(ImprintAndResponse, Defcon) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> stored;
        int32_t level;
    } cases[] = {{"2", "2", 2},
                 {"7", "0", 0},
                 {"-1", "0", 0},
                 {"3", "3", 3},
                 {std::nullopt, std::nullopt, 0},
                 // A text the settings store cannot hold is kept as its level.
                 {std::string("2\0x", 3), "2", 2},
                 {std::string("\0", 1), "0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("no value"));
        // Starting at level 1 shows that a result of 0 was set by the merge and not left over.
        ZVEnvelopeBuild::sharedInstance()->setDefcon(1);
        ZVBuildPayload::updateImprint(imprintOf({{"defcon", c.value}}));
        const Value v = ZVConfigureCache::objectWithKey("zvDefcon");
        // A missing key is compared as nullopt.
        EXPECT_EQ(v.isNull() ? std::nullopt : std::optional<std::string>(v.asStdString()), c.stored);
        EXPECT_EQ(ZVEnvelopeBuild::sharedInstance()->defcon(), c.level);
    }
}

// An empty zvid is ignored. "Z1" is announced once and passed to VUVuvev as {"zv_zvid": "Z1"}, and
// the later "Z2" brings neither a notice nor a crash record.
TEST_F(ImprintAndResponse, ZvidAnnouncedOnceAndIntervalsFlagged) {
    // The observer captures notified by reference, so it is removed before the test returns.
    int notified = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        "kZVImprintZVIDNotification", Value(), nullptr, [&notified](const NSNotification&) { ++notified; });
    VUVuvev::crashInfos().clear();
    ZVBuildPayload::updateImprint(imprintOf({{"zvid", ""}}));
    ZVBuildPayload::updateImprint(imprintOf({{"zvid", "Z1"}}));
    ZVBuildPayload::updateImprint(imprintOf({{"zvid", "Z2"}}));
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(VUVuvev::crashInfos().size(), 1u);
    EXPECT_EQ(VUVuvev::crashInfos()[0], Value::dict({{"zv_zvid", "Z1"}}));
    NSNotificationCenter::defaultCenter()->removeObserver(token);

    EXPECT_TRUE(ZVConfigureCache::objectWithKey("report_interval_change").isNull());
    // Any "report_interval" entry sets the change flag to true.
    ZVBuildPayload::updateImprint(imprintOf({{"report_interval", "30"}}));
    EXPECT_EQ(ZVConfigureCache::objectWithKey("report_interval_change"), Value(true));
}

TEST_F(ImprintAndResponse, SignatureProbability) {
    ZVConfigureCache::removeObjectForKey("zvSignature");
    // Without a stored signature every index gives 0.
    EXPECT_EQ(ZVBuildPayload::calcProbWithSigIndex(6), 0.0f);
    struct Case {
        std::initializer_list<uint8_t> bytes;
        float p;
    } cases[] = {{{0x80, 0x00, 0x0f}, 0.5f}, {{0x00, 0x00, 0x00}, 0.0f}, {{0xff, 0xff, 0xff}, 0.99999905f},
                 {{0x40, 0x00, 0x00}, 0.25f}};
    // The cases agree with the first 20 bits of the bytes at the index divided by 2^20: 0xfffff /
    // 1048576 ≈ 0.99999905, and the low nibble of 0x0f leaves 0.5 unchanged.
    for (const auto& c : cases) {
        setSignature(12, c.bytes);
        EXPECT_EQ(ZVBuildPayload::calcProbWithSigIndex(12), c.p);
    }
}

// Each text is mode, group, gate, threshold, key and values, separated by '|'. An unknown mode, a
// group outside the values, a gate other than the expected one, or a probability not below the
// threshold each leave the key and its group entry removed.
TEST_F(ImprintAndResponse, Experiments) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::initializer_list<uint8_t> sig;
        std::string text;
        std::optional<int64_t> rpt, dom, rptGroup, domGroup;
    } cases[] = {
        {"fixed group 2 under threshold", 12, {0x10}, "FIXED|2|SIG13|0.5|RPT|30,60", 60, {}, 2, {}},
        {"fixed at the 0.5 boundary", 12, {0x80}, "FIXED|2|SIG13|0.5|RPT|30,60", {}, {}, {}, {}},
        {"fixed group out of range", 12, {0x10}, "FIXED|3|SIG13|0.5|RPT|30,60", {}, {}, {}, {}},
        {"sig7 group 1", 6, {0x10}, "SIG7|0.5,0.5|SIG13|1|DOM|0,1", {}, 1, {}, 1},
        {"sig7 group 2", 6, {0x90}, "SIG7|0.5,0.5|SIG13|1|DOM|0,1", {}, 0, {}, 2},
        {"other gate", 12, {0x10}, "FIXED|2|SIG9|0.5|RPT|30,60", {}, {}, {}, {}},
        {"unknown mode removes RPT", 12, {0x10}, "RAND|2|SIG13|0.5|RPT|30,60", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A previous valid configuration that an invalid text must remove.
        ZVConfigureCache::setObject(Value(int64_t{90}), "zvExperimentRPT");
        ZVConfigureCache::setObject(Value::dict({{"RPT", int64_t{1}}}), "zvExperimentGroupInfo");
        ZVConfigureCache::removeObjectForKey("zvExperimentDOM");
        // Written fresh for every case, since setSignature always starts again from 0x11 bytes.
        setSignature(c.offset, c.sig);
        ZVBuildPayload::configureExperimentWithString(c.text);
        const Value table = ZVConfigureCache::objectWithKey("zvExperimentGroupInfo");
        auto opt = [](const Value& v) { return v.isNull() ? std::nullopt : std::optional<int64_t>(v.integerValue()); };
        // Only the key that the text names is checked, because the text sets that key alone.
        if (std::string(c.text).find("DOM") != std::string::npos) {
            EXPECT_EQ(opt(ZVConfigureCache::objectWithKey("zvExperimentDOM")), c.dom);
            EXPECT_EQ(opt(table.objectForKey(Value("DOM"))), c.domGroup);
        } else {
            EXPECT_EQ(opt(ZVConfigureCache::objectWithKey("zvExperimentRPT")), c.rpt);
            EXPECT_EQ(opt(table.objectForKey(Value("RPT"))), c.rptGroup);
        }
    }
    // Five fields change nothing.
    ZVConfigureCache::setObject(Value(int64_t{90}), "zvExperimentRPT");
    ZVBuildPayload::configureExperimentWithString("FIXED|2|SIG13|0.5|RPT");
    EXPECT_EQ(ZVConfigureCache::objectWithKey("zvExperimentRPT"), Value(int64_t{90}));
    // A value-less "client_test" clears the experiment keys.
    ZVBuildPayload::updateImprint(imprintOf({{"client_test", std::nullopt}}));
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvExperimentRPT").isNull());
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvExperimentGroupInfo").isNull());
}
