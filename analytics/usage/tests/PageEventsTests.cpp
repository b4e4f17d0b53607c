// The engine's page work events: automatic and manual pages in batches of five, the manual
// page list, the page-view trail handed to the monitoring facade, and the closing of the
// screens still open at a session end.

#include <analytics_usage/ZuzOzevo.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSProcessInfo.h>

#include "FacadeTestSupport.h"

using namespace zvtest;

namespace {

// The page records of the current session's row ("autopage" or "page").
Value storedPages(bool autoPage) {
    // Reads the first page-table row of the current session; the JSON text sits in that row's
    // "autopage" or "page" cell.
    const auto rows = ZVUaDB::sharedInstance()->loadPageTable(engine()->sessionID());
    // With no row yet, returns an empty array, so the "before" counts start at zero.
    if (rows.empty()) return Value::mutableArray();
    const Value text = rows.front().objectForKey(Value(autoPage ? "autopage" : "page"));
    return text.isString() ? ZVUtils::JSONValue(text.asString()) : Value::mutableArray();
}

// The trail stores names under "name", so callers pass that key instead of the default.
std::vector<std::string> namesOf(const Value& records, const char* key = "page_name") {
    std::vector<std::string> names;
    for (const Value& r : records.asArray()) names.push_back(r.objectForKey(Value(key)).stringValue());
    return names;
}

// Empties the finished automatic records (the store takes them at the fifth).
void flushAutoRecords() {
    // Posts at most five Filler begin/end pairs, stopping as soon as the pending records are gone.
    // For example, with 3 pending, two pairs bring the count to five, the store takes them, and
    // the count drops to 0.
    for (int i = 0; i < 5 && engine()->vcDic().count() > 0; ++i) {
        post(E_ZV_A_AUTO_PAGE_BEGIN, Value("Filler"));
        post(E_ZV_A_AUTO_PAGE_END, Value("Filler"));
    }
}

}  // namespace

TEST(PageEvents, AutomaticPagesGoToTheStoreInFives) {
    ensureSession();
    flushAutoRecords();
    // Time moves only through advance, so durations are exact: 0.25 s gives 250 ms.
    ManualClock::Scope clock;
    // Earlier tests may already have stored records in this session, so the test measures growth,
    // not totals.
    const std::size_t storedBefore = storedPages(true).count();
    post(E_ZV_A_AUTO_PAGE_END, Value("NeverBegun"));
    EXPECT_EQ(engine()->vcDic().count(), 0u) << "an end without a begin records nothing";
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "Screen" + std::to_string(i);
        post(E_ZV_A_AUTO_PAGE_BEGIN, Value(name));
        // The current page name is reported between a begin and its end, and nullopt after the
        // end.
        EXPECT_EQ(ZuzOzevo::getPageView(), std::optional<std::string>(name));
        ManualClock::advance(0.25);
        post(E_ZV_A_AUTO_PAGE_END, Value(name));
        EXPECT_EQ(ZuzOzevo::getPageView(), std::nullopt);
        // The expected count is i % 5: after Screen5 the five records go to the store and the
        // count is 0; Screen6 leaves 1.
        EXPECT_EQ(engine()->vcDic().count(), static_cast<std::size_t>(i % 5));
    }
    const Value stored = storedPages(true);
    // Only Screen1 to Screen5 reach the store; Screen6 stays in memory.
    ASSERT_EQ(stored.count(), storedBefore + 5);
    const Value last = stored[stored.count() - 1];
    EXPECT_EQ(last.objectForKey(Value("page_name")), Value("Screen5"));
    EXPECT_EQ(last.objectForKey(Value("duration")), Value(250));
    const Value open = engine()->vcDic()[0];
    EXPECT_EQ(open.objectForKey(Value("page_name")), Value("Screen6"));
    EXPECT_EQ(open.objectForKey(Value("duration")), Value(250));
    EXPECT_TRUE(open.objectForKey(Value("ts")).isNumber());
}

TEST(PageEvents, ManualPages) {
    ensureSession();
    ManualClock::Scope clock;
    // Under a millisecond: forgotten, its begin removed.
    post(E_ZV_A_PAGE_BEGIN, Value("Quick"));
    EXPECT_TRUE(engine()->pageItemsHash().containsObject(Value("Quick")));
    const std::size_t before = engine()->pageItems().count();
    post(E_ZV_A_PAGE_END, Value("Quick"));
    EXPECT_EQ(engine()->pageItems().count(), before);
    EXPECT_FALSE(engine()->pageItemsHash().containsObject(Value("Quick")));

    // A logged page view joins the list without a batch test; the next end takes the batch.
    onQueue([] { engine()->saveAndCleanCache(); });
    const std::size_t storedBefore = storedPages(false).count();
    // Five added page views of 1000 ms each fill the list to five without storing it. Only the
    // following page end triggers the batch of six, with Reading last at 125 ms.
    for (int i = 0; i < 4; ++i) post(E_ZV_A_PAGE_ADD, Value::array({"Logged", 1000.0, ZVUtils::UTCIntervalMS()}));
    post(E_ZV_A_PAGE_ADD, Value::array({"Logged", 1000.0, ZVUtils::UTCIntervalMS()}));
    EXPECT_EQ(engine()->pageItems().count(), 5u);
    post(E_ZV_A_PAGE_BEGIN, Value("Reading"));
    ManualClock::advance(0.125);
    post(E_ZV_A_PAGE_END, Value("Reading"));
    EXPECT_EQ(engine()->pageItems().count(), 0u);
    const Value stored = storedPages(false);
    ASSERT_EQ(stored.count(), storedBefore + 6);
    EXPECT_EQ(stored[stored.count() - 1].objectForKey(Value("page_name")), Value("Reading"));
    EXPECT_EQ(stored[stored.count() - 1].objectForKey(Value("duration")), Value(125));

    const std::size_t refused = logged("analytics_init_error51");
    // A zero-duration page view is refused, and the test expects one more "analytics_init_error51"
    // line.
    ZuzOzevo::logPageView(Value("Logged"), 0);
    EXPECT_EQ(logged("analytics_init_error51"), refused + 1);
}

TEST(PageEvents, TheTrailKeepsTheTenNewestForTheFacade) {
    ensureSession();
    // Discards earlier facade calls, so exactly the eleven trail posts are counted.
    facadeCalls().take();
    // Eleven posts leave ten entries, newest first: Page10 leads, Page1 ends, and Page0 is gone.
    // Each name carries a "-" suffix.
    for (int i = 0; i < 11; ++i) post(E_ZV_A_PAGE_TRAIL, Value("Page" + std::to_string(i)));
    const Value trail = engine()->cPages();
    ASSERT_EQ(trail.count(), 10u);
    EXPECT_TRUE(namesOf(trail, "name")[0].starts_with("Page10-"));
    EXPECT_TRUE(namesOf(trail, "name")[9].starts_with("Page1-"));
    const auto calls = facadeCalls().take();
    // There is one facade call per post; the last carries the whole trail as its action parameter.
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls.back().first, "setCrashUerInfo:");
    const Value log = calls.back().second.objectForKey(Value("zv_action_log"));
    EXPECT_EQ(log.objectForKey(Value("action_name")), Value("page_view"));
    EXPECT_EQ(log.objectForKey(Value("source")), Value(0));
    EXPECT_EQ(log.objectForKey(Value("action_parameter")), trail);
}

TEST(PageEvents, OpenScreensAtTheSessionEnd) {
    ensureSession();
    ManualClock::Scope clock;
    const auto app = ZuzOzevoApp::sharedInstance();
    const auto processInfo = NSProcessInfo::processInfo();
    // Advances the clock 0.1 s after each begin, so the open screens have different start times.
    auto open = [](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            post(E_ZV_A_AUTO_PAGE_BEGIN, Value(name));
            ManualClock::advance(0.1);
        }
    };
    // Sets a reported OS version, closes the open screens, and clears the override again so later
    // tests see the real version. It returns only the records this call added.
    auto closeAt = [&](NSOperatingSystemVersion version) {
        processInfo->setOperatingSystemVersionForTesting(version);
        const std::size_t before = engine()->vcDic().count();
        engine()->doPairCurAutoPage();
        processInfo->setOperatingSystemVersionForTesting(std::nullopt);
        const Value records = engine()->vcDic();
        return std::vector<Value>(records.asArray().begin() + static_cast<std::ptrdiff_t>(before), records.asArray().end());
    };

    app->setAutoPageEnabled(false);
    open({"Off"});
    EXPECT_TRUE(closeAt({13, 0, 0}).empty()) << "nothing while automatic pages are off";
    app->setAutoPageEnabled(true);

    app->setVcName(std::nullopt);
    EXPECT_TRUE(closeAt({12, 4, 0}).empty()) << "no current page";
    // "Off" was begun while tracking was off and is still listed, because a missing current page
    // closes nothing and clears nothing.
    EXPECT_TRUE(engine()->vcDidDic().containsObject(Value("Off"))) << "the entries stay";

    // On 13.0 all four open screens close, "Off" included. Each record's ts plus duration gives
    // the same end time, and the open list is emptied.
    open({"A", "B", "C"});
    std::vector<Value> closed = closeAt({13, 0, 0});
    ASSERT_EQ(closed.size(), 4u);
    const Value end = Value(closed[0].objectForKey(Value("ts")).integerValue() +
                            closed[0].objectForKey(Value("duration")).integerValue());
    for (const Value& r : closed) {
        SCOPED_TRACE(r.description());
        EXPECT_EQ(Value(r.objectForKey(Value("ts")).integerValue() + r.objectForKey(Value("duration")).integerValue()), end)
            << "one common now";
    }
    EXPECT_EQ(engine()->vcDidDic().count(), 0u);

    open({"A", "B", "C"});
    closed = closeAt({12, 4, 0});
    ASSERT_EQ(closed.size(), 1u) << "below 13.0 only the current page";
    EXPECT_EQ(closed[0].objectForKey(Value("page_name")), Value("C"));
    EXPECT_EQ(engine()->vcDidDic().count(), 0u);

    // The open list was emptied above, so fifty screens are now open and Many49 is the current
    // one.
    for (int i = 0; i < 50; ++i) post(E_ZV_A_AUTO_PAGE_BEGIN, Value("Many" + std::to_string(i)));
    closed = closeAt({13, 0, 0});
    ASSERT_EQ(closed.size(), 1u) << "50 open screens: only the current page";
    EXPECT_EQ(closed[0].objectForKey(Value("page_name")), Value("Many49"));
}
