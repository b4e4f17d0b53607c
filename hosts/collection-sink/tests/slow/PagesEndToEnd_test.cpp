// Automatic page records: the app itself never switches them on, so this runs the host's test
// program with its kits started and page records on. The screens shown in a session reach the
// collector with the session's report, each with its duration.

#include "EndToEndSupport.h"

#include <map>
#include <set>

using namespace e2e;

namespace {

// Every page record ({"page_name", "duration", "ts"}) anywhere in the analytics reports.
void collectPages(const rapidjson::Value& value, std::vector<const rapidjson::Value*>& out) {
    if (value.IsObject()) {
        if (value.HasMember("page_name")) out.push_back(&value);
        for (const auto& member : value.GetObject()) collectPages(member.value, out);
    } else if (value.IsArray()) {
        for (const auto& item : value.GetArray()) collectPages(item, out);
    }
}

std::vector<const rapidjson::Value*> pageRecords(const SinkRecords& records) {
    std::vector<const rapidjson::Value*> out;
    for (const auto* r : envelopes(records))
        if (r->HasMember("report")) collectPages((*r)["report"], out);
    return out;
}

class PagesEndToEnd : public EndToEnd {};

TEST_F(PagesEndToEnd, TheScreensShownReachTheCollectorWithTheirDurations) {
    const std::string bundle = folder_.makeBundle();
    auto app = start(HOST_TEST_PROGRAM, {{"HOST_TEST_KITS", "pages"}, {"APP_BUNDLE_PATH", bundle}});
    ASSERT_TRUE(app->waitFor("Row 1")) << app->screen.text();
    app->type("\r");
    ASSERT_TRUE(app->waitFor("Opened Row 1")) << app->screen.text();
    app->type("\x1b");
    ASSERT_TRUE(app->waitForGone("Opened Row 1")) << app->screen.text();
    app->type("2");
    ASSERT_TRUE(app->waitFor("no answer")) << app->screen.text();
    app->type("1");
    ASSERT_TRUE(app->waitFor("Row 1")) << app->screen.text();
    // The background ends the session: its report carries the pages.
    app->type("b");
    ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) {
        std::set<std::string> names;
        for (const auto* page : pageRecords(r)) names.insert(member(*page, "page_name"));
        return names.count("HostTestDetail") && names.count("HostTestAbout");
    })) << describe(sink_.records());
    EXPECT_EQ(quit(*app), 0);

    const auto records = sink_.records();
    expectEveryRecordDecodes(records);
    expectNothingSentTwice(records);
    std::map<std::string, int> shown;
    for (const auto* page : pageRecords(records)) {
        const std::string name = member(*page, "page_name");
        SCOPED_TRACE(name);
        ++shown[name];
        EXPECT_GE(number(*page, "duration"), 0);
        EXPECT_GT(number(*page, "ts"), 0);
    }
    // The list was shown three times (at launch, back from the detail, back from the other tab;
    // the last closed by the session's end), the detail and the other tab once each; the
    // containers are no pages.
    EXPECT_EQ(shown["HostTestList"], 3);
    EXPECT_EQ(shown["HostTestDetail"], 1);
    EXPECT_EQ(shown["HostTestAbout"], 1);
    EXPECT_EQ(shown.count("UINavigationController"), 0u);
}

}  // namespace
