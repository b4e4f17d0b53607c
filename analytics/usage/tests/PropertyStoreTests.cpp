// Super and pre properties: the filter of each batch, the property-list files (read back by
// Python's plistlib and by a new launch), removal and clearing, the synchronous read, and the
// first-launch events and module tags beside them.

#include <cmath>
#include <future>
#include <limits>

#include <analytics_usage/ZVAAttribute.h>
#include <analytics_usage/ZuzOzevo.h>
#include <platform_foundation/NSPropertyListSerialization.h>

#include "FacadeTestSupport.h"
#include "UsageTestSupport.h"

using namespace zvtest;

namespace {

// Each test starts from an established session with both property sets cleared.
class Properties : public ::testing::Test {
protected:
    void SetUp() override {
        ensureSession();
        ZuzOzevo::clearSuperProperties();
        ZuzOzevo::clearPreProperties();
        // Waits for queued work, so the clears are finished before the test body registers
        // anything.
        drainWorkQueue();
    }
    // Reads without draining the queue first, so TheSynchronousRead relies on this read already
    // showing a register made just before it.
    static Value super() { return ZuzOzevo::getSuperProperties(); }
    // Unlike super(), drains the work queue before reading, so every earlier register, removal or
    // clear of pre properties has run by the time of the read.
    static Value pre() {
        drainWorkQueue();
        return ZuzOzevo::getPreProperties();
    }
    // The file as Python's plistlib reads it, as sorted JSON; nothing without Python.
    static std::optional<std::string> fileAsJSON(const std::string& path) {
        return python("import json, plistlib, sys\n"
                      "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), sort_keys=True))",
                      {path});
    }
};

// Builds a dictionary of count entries named prefix0 to prefix(count-1), each holding "v"; keys(3,
// "p") gives p0, p1 and p2. setObject takes the value first and the key second.
Value keys(std::size_t count, const std::string& prefix) {
    Value dict = Value::mutableDictionary();
    for (std::size_t i = 0; i < count; ++i) dict.setObject(Value("v"), Value(prefix + std::to_string(i)));
    return dict;
}

}  // namespace

// A batch is stored whole or not at all. In every case below the stored dictionary stays exactly
// the earlier zvsp_3 entry. Cases without a named error line are still expected to log the
// warning.
TEST_F(Properties, SuperPropertyBatchesAreTakenOrRefusedWhole) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Value batch;
        const char* logKey;  // the last refusal line, "" when taken
    } cases[] = {
        {"a key outside zvsp_1..zvsp_5", Value::dict({{"other", "v"}}), "analytics_init_error26"},
        {"one empty string among valid entries", Value::dict({{"zvsp_1", "v"}, {"zvsp_2", ""}}), "analytics_init_error25"},
        {"an infinite number", Value::dict({{"zvsp_1", inf}}), "analytics_init_error25"},
        {"NaN inside an array", Value::dict({{"zvsp_1", Value::array({1, nan})}}), "analytics_init_error27"},
        {"an array of 11 items", Value::dict({{"zvsp_1", Value(Value::Array(11, Value("s")))}}), ""},
        {"an empty array", Value::dict({{"zvsp_1", Value::mutableArray()}}), ""},
        {"a value of 257 bytes", Value::dict({{"zvsp_1", repeated(257)}}), "analytics_init_error67"},
    };
    // Stored first, so each refused batch can be shown to leave it in place.
    ZuzOzevo::registerSuperProperty(Value::dict({{"zvsp_3", "kept"}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // take() empties the recorded log lines, so the next take() returns only what this batch
        // produced.
        ZVCommonLogManager::take();
        ZuzOzevo::registerSuperProperty(c.batch);
        EXPECT_EQ(super(), Value::dict({{"zvsp_3", "kept"}}));
        const auto lines = ZVCommonLogManager::take();
        // A case that names a refusal line must find that exact message among the lines taken.
        if (*c.logKey) {
            bool found = false;
            for (const auto& l : lines) found = found || l.message == c.logKey;
            EXPECT_TRUE(found);
        }
        // Every case, including those without a named error, must log analytics_init_warn5.
        bool warned = false;
        for (const auto& l : lines) warned = warned || l.message == "analytics_init_warn5";
        EXPECT_TRUE(warned);
    }
    // The comma operator sequences the register, a read through super() and then the take, so the
    // log is collected only after the read.
    const auto lines = (ZuzOzevo::registerSuperProperty(Value::dict({{"x", "v"}})), super(), ZVCommonLogManager::take());
    std::vector<std::string> refusal;
    for (const auto& l : lines)
        if (l.message.starts_with("analytics_init_error")) refusal.push_back(l.message);
    // For a batch whose only key is not a zvsp_ key, the refusal lines must be exactly error58
    // followed by error26.
    EXPECT_EQ(refusal, (std::vector<std::string>{"analytics_init_error58", "analytics_init_error26"}));
}

// Numbers are kept as decimals built from their text, so 0.1 reads back exactly as "0.1" and true
// as "1". Arrays and strings come back as given.
TEST_F(Properties, NumbersAreStoredAsTheDecimalOfTheirText) {
    ZuzOzevo::registerSuperProperty(
        Value::dict({{"zvsp_1", 0.1}, {"zvsp_2", true}, {"zvsp_3", Value::array({"a", 2})}, {"zvsp_4", "text"}}));
    const Value stored = super();
    const Value tenth = stored.objectForKey(Value("zvsp_1"));
    ASSERT_EQ(tenth.type(), Value::Type::Decimal);
    EXPECT_EQ(tenth.asDecimal().stringValue(), "0.1");
    EXPECT_EQ(stored.objectForKey(Value("zvsp_2")).asDecimal().stringValue(), "1");
    EXPECT_EQ(stored.objectForKey(Value("zvsp_3")), Value::array({"a", 2}));

    // The in-memory checks have already run, so without plistlib only the file comparison is
    // skipped.
    if (!havePython("plistlib")) GTEST_SKIP() << "Python's plistlib is missing";
    // plistlib reads the stored decimals back as the number 0.1 and the integer 1. sort_keys fixes
    // the key order of the JSON text.
    EXPECT_EQ(fileAsJSON(ZVHelper::zplusSuperFilePath()),
              std::optional<std::string>(R"({"zvsp_1": 0.1, "zvsp_2": 1, "zvsp_3": ["a", 2], "zvsp_4": "text"})" "\n"));
}

// A batch refused for infinity must not block later writes: the next batch is stored and the event
// after it is recorded with that batch.
TEST_F(Properties, ARefusedInfiniteValueLeavesLaterEventsWritable) {
    ZuzOzevo::registerSuperProperty(Value::dict({{"zvsp_1", std::numeric_limits<double>::infinity()}}));
    ZuzOzevo::registerSuperProperty(Value::dict({{"zvsp_2", 2}}));
    // Exactly one record comes from the event, and it carries the super properties under "_$sp".
    const auto records = recordedBy([] { ZuzOzevo::event(Value("after_refusal")); });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(storedRecord("after_refusal").objectForKey(Value("_$sp")).objectForKey(Value("zvsp_2")), Value(2));
}

// The count limit includes entries already stored. Ten new entries in one batch are accepted, but
// 6 stored plus 5 new, 11 in all, are refused as a whole.
TEST_F(Properties, PrePropertiesCountWithTheStoredOnes) {
    ZuzOzevo::registerPreProperties(keys(10, "p"));
    EXPECT_EQ(pre().count(), 10u);
    ZuzOzevo::clearPreProperties();

    ZuzOzevo::registerPreProperties(keys(6, "old"));
    ZuzOzevo::registerPreProperties(keys(5, "new"));
    EXPECT_EQ(pre(), keys(6, "old")) << "6 stored and 5 new are refused together";
    const std::size_t before = logged("analytics_init_error45");
    // A value that is an array is refused with one error45 line, and the six stored entries
    // remain.
    ZuzOzevo::registerPreProperties(Value::dict({{"list", Value::array({"a"})}}));
    EXPECT_EQ(pre(), keys(6, "old"));
    EXPECT_EQ(logged("analytics_init_error45"), before + 1);
}

TEST_F(Properties, RemovalRewritesTheFileAndRefusesLongKeys) {
    // Python's presence is checked once. Without it the file comparisons below are skipped, while
    // the in-memory checks still run.
    const bool py = havePython("plistlib");
    ZuzOzevo::registerSuperProperty(Value::dict({{"zvsp_1", "a"}, {"zvsp_2", "b"}}));
    ZuzOzevo::unregisterSuperProperty(Value("zvsp_1"));
    EXPECT_EQ(super(), Value::dict({{"zvsp_2", "b"}}));
    if (py) EXPECT_EQ(fileAsJSON(ZVHelper::zplusSuperFilePath()), std::optional<std::string>(R"({"zvsp_2": "b"})" "\n"));

    // Removing a key that is not stored logs warn15 once and changes nothing.
    std::size_t before = logged("analytics_init_warn15");
    ZuzOzevo::unregisterSuperProperty(Value("absent"));
    EXPECT_EQ(super(), Value::dict({{"zvsp_2", "b"}}));
    EXPECT_EQ(logged("analytics_init_warn15"), before + 1);

    // The file text is saved so the refused removal below can be shown not to rewrite it.
    const std::string file = readFile(ZVHelper::zplusSuperFilePath());
    before = logged("analytics_init_error69");
    // A 129-byte key is refused with error69, and neither memory nor the file changes.
    ZuzOzevo::unregisterSuperProperty(Value(repeated(129)));
    EXPECT_EQ(super(), Value::dict({{"zvsp_2", "b"}}));
    EXPECT_EQ(logged("analytics_init_error69"), before + 1);
    EXPECT_EQ(readFile(ZVHelper::zplusSuperFilePath()), file);

    // The last one: the file is rewritten empty, so the entry cannot come back at a launch.
    ZuzOzevo::unregisterSuperProperty(Value("zvsp_2"));
    EXPECT_EQ(super().count(), 0u);
    EXPECT_EQ(ZVAAttribute::loadProperties(ZVHelper::zplusSuperFilePath()).count(), 0u);
    // Pre properties behave the same way: removing the only entry leaves an empty file that loads
    // as nothing.
    ZuzOzevo::registerPreProperties(Value::dict({{"only", "x"}}));
    ZuzOzevo::unregisterPreProperty(Value("only"));
    EXPECT_EQ(pre().count(), 0u);
    EXPECT_EQ(ZVAAttribute::loadProperties(ZVHelper::zplusPreFilePath()).count(), 0u);

    // Clearing deletes the pre file outright, where removing the last entry left an empty one.
    ZuzOzevo::registerPreProperties(Value::dict({{"p", "x"}}));
    ZuzOzevo::clearPreProperties();
    EXPECT_EQ(pre().count(), 0u);
    EXPECT_FALSE(exists(ZVHelper::zplusPreFilePath()));
}

TEST_F(Properties, TheSynchronousReadAnswersOnTheWorkQueueAndWhileAnalyticsIsOff) {
    ZuzOzevo::registerSuperProperty(Value::dict({{"zvsp_5", "seen"}}));
    EXPECT_EQ(super(), Value::dict({{"zvsp_5", "seen"}})) << "right after the register";

    // The read is made from inside the work queue itself and must still return the stored value.
    Value onTheQueue;
    onQueue([&] { onTheQueue = ZuzOzevo::getSuperProperties(); });
    EXPECT_EQ(onTheQueue, Value::dict({{"zvsp_5", "seen"}}));

    // While setAEnabled(true) is in effect the read runs on another thread and gets up to 20
    // seconds. The flag is reset before asserting, so a failed wait does not leave it set for
    // later tests.
    ZVConfigureCache::sharedInstance()->setAEnabled(true);
    auto read = std::async(std::launch::async, [] { return ZuzOzevo::getSuperProperties(); });
    const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ZVConfigureCache::sharedInstance()->setAEnabled(false);
    ASSERT_TRUE(answered);
    EXPECT_EQ(read.get(), Value::dict({{"zvsp_5", "seen"}}));
}

// The queue is drained so both files are written. Then a child process runs the disabled test
// below as a new launch, and its log is shown on failure.
TEST_F(Properties, ANewLaunchStartsWithTheStoredProperties) {
    ZuzOzevo::registerSuperProperty(Value::dict({{"zvsp_1", "alpha"}, {"zvsp_2", 0.1}}));
    ZuzOzevo::registerPreProperties(Value::dict({{"channel", "beta"}}));
    drainWorkQueue();
    EXPECT_TRUE(runAsNewLaunch("PropertiesChild.DISABLED_StartsWithTheStoredProperties")) << childLog();
}

// The DISABLED_ prefix keeps it out of normal runs. Only runAsNewLaunch runs it, in a fresh
// process that must load both sets from their files.
TEST(PropertiesChild, DISABLED_StartsWithTheStoredProperties) {
    EXPECT_EQ(ZuzOzevo::getSuperProperties(), Value::dict({{"zvsp_1", "alpha"}, {"zvsp_2", 0.1}}));
    EXPECT_EQ(ZuzOzevo::getPreProperties(), Value::dict({{"channel", "beta"}}));
}

TEST(FirstLaunchEvents, AppIdsAndTheImprintList) {
    // Lists the ids present in the track list, in the dictionary's iteration order.
    auto ids = [] {
        std::vector<std::string> out;
        for (const auto& [key, counter] : engine()->track_list().asDictionary()) out.push_back(key.asStdString());
        return out;
    };
    using Ids = std::vector<std::string>;
    auto fresh = [] { engine()->setTrack_list(Value::mutableDictionary()); };

    fresh();
    // Duplicates collapse: a, b, a gives a and b, and each is stored under zplusFirstEvent with
    // counter 0.
    ZuzOzevo::setFirstLaunchEvent(Value::array({"a", "b", "a"}));
    EXPECT_EQ(ids(), (Ids{"a", "b"}));
    EXPECT_EQ(ZVConfigureCache::objectWithKey("zplusFirstEvent"), Value::dict({{"a", 0}, {"b", 0}}));

    fresh();
    // Only the first five of seven ids are taken.
    ZuzOzevo::setFirstLaunchEvent(Value::array({"g1", "g2", "g3", "g4", "g5", "g6", "g7"}));
    EXPECT_EQ(ids(), (Ids{"g1", "g2", "g3", "g4", "g5"}));
    const std::size_t before = logged("analytics_init_error31");
    // With five present, another set is refused with error31, and the list keeps its five entries.
    ZuzOzevo::setFirstLaunchEvent(Value::array({"h"}));
    EXPECT_EQ(logged("analytics_init_error31"), before + 1);
    EXPECT_EQ(ids().size(), 5u);

    fresh();
    // x already has counter 3. The imprint text x!y!x is split on '!', so x keeps 3, y is added at
    // 0, and the repeated x adds nothing.
    engine()->setTrack_list(Value::dict({{"x", 3}}));
    storeImprint({{"track_list", "x!y!x"}});
    ZVAAttribute::megerImpintAndLocalForFirstLaunch();
    EXPECT_EQ(engine()->track_list(), Value::dict({{"x", 3}, {"y", 0}})) << "a known counter stays";
    engine()->setTrack_list(Value::dict({{"z", 0}}));
    // The imprint text is the same as before, so the merge leaves the just-set {z} alone.
    ZVAAttribute::megerImpintAndLocalForFirstLaunch();
    EXPECT_EQ(ids(), (Ids{"z"})) << "the same imprint text again changes nothing";

    // Twelve new imprint ids give a list of only ten, and t11 is not among them.
    storeImprint({{"track_list", "t1!t2!t3!t4!t5!t6!t7!t8!t9!t10!t11!t12"}});
    ZVAAttribute::megerImpintAndLocalForFirstLaunch();
    EXPECT_EQ(ids().size(), 10u);
    EXPECT_FALSE(engine()->track_list().containsObject(Value("t11")));
}

TEST(ModuleTags, ThirtyTagsRefuseEverySet) {
    ensureSession();
    auto set = [](const std::string& key, const Value& value) {
        post(E_ZV_A_MODULE_TAG_SET, Value::dict({{"moduleKey", key}, {"value", value}}));
    };
    // Thirty tags fill the set. After that, changing an existing key and adding a new one are both
    // refused, with one error79 each, and apm_k0 keeps "v".
    for (int i = 0; i < 30; ++i) set("apm_k" + std::to_string(i), Value("v"));
    ASSERT_EQ(ZVHelper::sharedInstance()->moduleTag().count(), 30u);
    const std::size_t before = logged("analytics_init_error79");
    set("apm_k0", Value("changed"));
    set("apm_new", Value("v"));
    EXPECT_EQ(logged("analytics_init_error79"), before + 2);
    EXPECT_EQ(ZVHelper::sharedInstance()->moduleTag().objectForKey(Value("apm_k0")), Value("v"));

    // One removal makes room, so the new key is stored.
    post(E_ZV_A_MODULE_TAG_REMOVE, Value("apm_k1"));
    set("apm_new", Value("v"));
    EXPECT_EQ(ZVHelper::sharedInstance()->moduleTag().objectForKey(Value("apm_new")), Value("v"));
    post(E_ZV_A_MODULE_TAG_REMOVE, Value("apm_k2"));
    set("apm_new", Value());
    EXPECT_FALSE(ZVHelper::sharedInstance()->moduleTag().containsObject(Value("apm_new"))) << "a nil value removes";
}

TEST(EventListFile, StoredItemsFollowTheGivenOnes) {
    ensureSession();
    const std::string path = ZVHelper::zplusEventsPath();
    ::unlink(path.c_str());
    // Parses the file's bytes as a property list on each call.
    auto stored = [&] { return NSPropertyListSerialization::propertyListWithData(readFile(path), 0); };
    const auto attribute = ZVAAttribute::sharedInstance();

    Value events = Value::mutableArray();
    // An empty list writes no file.
    attribute->zplusWriteToFile(events);
    EXPECT_FALSE(exists(path)) << "nothing to keep, no file";

    events = Value::array({"a", 1});
    attribute->zplusWriteToFile(events);
    EXPECT_EQ(stored(), Value::array({"a", 1}));

    events = Value::array({"b"});
    // The given array is extended in place, given items first and then the stored ones, and that
    // merged list is written.
    attribute->zplusWriteToFile(events);
    EXPECT_EQ(events, Value::array({"b", "a", 1})) << "the caller's array takes the stored items";
    EXPECT_EQ(stored(), Value::array({"b", "a", 1}));
    if (havePython("plistlib")) {
        EXPECT_EQ(python("import json, plistlib, sys\nprint(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))", {path}),
                  std::optional<std::string>(R"(["b", "a", 1])" "\n"));
    }

    // A file that holds no array adds nothing and is replaced.
    writeFile(path, "not a property list");
    events = Value::array({"c"});
    // A file that cannot be parsed contributes nothing and is overwritten with only the given
    // item.
    attribute->zplusWriteToFile(events);
    EXPECT_EQ(stored(), Value::array({"c"}));

    // The file keeps within what is read back: the stored items at its end go first.
    ::unlink(path.c_str());
    Value many = Value::mutableArray();
    // Four stored items, each a fifth of kMaxFileBytes. One more such item would push the merged
    // list past the bound, so stored items are dropped from the end.
    for (int i = 0; i < 4; ++i) many.addObject(Value(repeated(ZVAAttribute::kMaxFileBytes / 5, char('p' + i))));
    attribute->zplusWriteToFile(many);
    ASSERT_EQ(stored().count(), 4u);
    events = Value::array({repeated(ZVAAttribute::kMaxFileBytes / 5, 'x')});
    attribute->zplusWriteToFile(events);
    const Value kept = stored();
    ASSERT_GE(kept.count(), 2u);
    EXPECT_LT(kept.count(), 5u);
    // The new item leads and the first stored item follows it. Fewer than five items remain.
    EXPECT_EQ(kept[0], events[0]);
    EXPECT_EQ(kept[1], many[0]) << "the newest stored item stays";
    // The caller's array holds exactly what was written.
    EXPECT_EQ(kept, events);

    // A single given item larger than kMaxFileBytes leaves the file unchanged.
    Value tooLarge = Value::array({repeated(ZVAAttribute::kMaxFileBytes + 1, 'y')});
    attribute->zplusWriteToFile(tooLarge);
    EXPECT_EQ(stored(), kept) << "given items beyond the bound leave the file as it was";
}
