// The release history in a window against a loopback TLS catalogue: rows per date (at most
// 50), their content and colours, the last-row flag, offline refresh, and overlapping loads.

#include "CatalogueScreenSupport.h"

#include <app/screens/CUSTimelineCell.h>
#include <app/screens/CommUtils.h>
#include <app/screens/ReleaseHistoryController.h>

#include <platform_runtime/ObjCRuntime.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace {

using screentest::CatalogueScreenTest;
using screentest::Screen;

// A release list of `dates` days, newest first; day i has releases named by `names`.
std::string releaseList(int dates, const std::vector<std::string>& names = {"A", "B", "C"}) {
    std::string out = "[";
    for (int i = 0; i < dates; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "2021-%02d-%02d", 12 - (i / 28) % 12, 28 - i % 28);
        if (i) out += ",";
        out += R"({"date":")" + std::string(date) + R"(","releases":[)";
        for (std::size_t r = 0; r < names.size(); ++r) {
            if (r) out += ",";
            out += R"({"name":")" + names[r] + R"(","date":")" + date + R"(","type":"iOS","count":)" +
                   std::to_string(r + 1) + "}";
        }
        out += "]}";
    }
    return out + "]";
}

class ReleaseHistoryTest : public CatalogueScreenTest {
protected:
    void SetUp() override {
        CatalogueScreenTest::SetUp();
        answer = releaseList(3);
        serveScripted("/api/ios/v4/releases");
        start();
    }
    void open() {
        history = std::make_shared<ReleaseHistoryController>();
        screen = std::make_unique<Screen>(history);
        ASSERT_TRUE(waitFor([&] { return hits.load() == 1 && !OVProgressHUD::isVisible(); }));
        screen->settle();
    }
    std::size_t rows() const { return static_cast<std::size_t>(history->mTableview()->numberOfRowsInSection(0)); }

    std::shared_ptr<ReleaseHistoryController> history;
    std::unique_ptr<Screen> screen;
};

TEST_F(ReleaseHistoryTest, OneRowPerDateAtMostFifty) {
    struct Case {
        int dates;
        std::size_t rows;
    } cases[] = {{0, 0}, {3, 3}, {80, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dates);
        answer = releaseList(c.dates);
        hits = 0;
        open();
        EXPECT_EQ(history->dataArray().size(), c.rows);
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(overlayStatus(), std::nullopt);  // no error display
        EXPECT_EQ(OVProgressHUD::sharedView()->defaultStyle(), OVProgressHUDStyleDark);  // the loading overlay's
        if (c.rows) {
            EXPECT_EQ(history->dataArray().front()->event(), "2021-12-28");
        }
    }
}

TEST_F(ReleaseHistoryTest, RowsListTheReleasesNewestLastWithAlternatingColours) {
    open();
    EXPECT_EQ(history->navigationItem()->title(), NSLocalizedString("apptitle"));
    ASSERT_EQ(history->dataArray().size(), 3u);
    const auto& first = history->dataArray()[0];
    EXPECT_EQ(first->content(), "C\nB\nA\n");
    EXPECT_EQ(first->event(), "2021-12-28");
    ASSERT_TRUE(first->modelTime());
    EXPECT_EQ(first->modelIcon()->name(), "event");
    const UIColorPtr colours[] = {CommUtils::getHistoryColorOne(), CommUtils::getHistoryColorTwo(),
                                  CommUtils::getHistoryColorOne()};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        auto cell = std::dynamic_pointer_cast<CUSTimelineCell>(
            history->mTableview()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->backgroundColor()->rgba(), colours[row]->rgba());
        EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
        EXPECT_EQ(cell->contentLabel()->text(), "C\nB\nA\n");
        EXPECT_EQ(history->dataArray()[row]->isLast(), row == 2);
        EXPECT_EQ(history->mTableview()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)).size.height,
                  history->dataArray()[row]->cellHeight());
    }
    EXPECT_NE(textSnapshot().find("2021-12-27"), std::string::npos);

    // A tap only deselects the row; nothing opens.
    screen->tap(history->mTableview()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)));
    screen->settle();
    EXPECT_FALSE(history->mTableview()->indexPathForSelectedRow());
    EXPECT_EQ(history->presentedViewController(), nullptr);
}

// The rows alternate two backgrounds (a dark and a light grey in the dark appearance): each row's
// time, line, point, icon and texts read on its own, in both appearances.
TEST_F(ReleaseHistoryTest, EveryRowReadsOnItsBackgroundInBothAppearances) {
    open();
    ASSERT_EQ(rows(), 3u);
    EXPECT_EQ(screentest::unreadableInEitherAppearance(*screen), std::vector<std::string>{});
}

// The bundled release history read through on the phone's screen, at offsets that put the rows
// at every height against the screen text's rows: each day fully on screen shows its date and
// every release name whole on the rows it covers, or ends its last shown line in "…".
TEST_F(ReleaseHistoryTest, TheBundledTimelineShowsEveryDateAndName) {
    answer = apptest::readFile(std::string(PROJECT_SOURCE_DIR) + "/resources/catalogue/api/ios/v4/releases.json");
    open();
    const auto table = history->mTableview();
    const auto& days = history->dataArray();
    ASSERT_EQ(days.size(), 25u);
    constexpr double kStep = 37;      // points a step scrolls: no whole number of 22-point rows
    constexpr double kRowHeight = 22;  // of the screen text
    const UIEdgeInsets inset = table->adjustedContentInset();
    const double last = table->contentSize().height + inset.bottom - table->bounds().size.height;
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::set<std::size_t> checked;
    for (double y = -inset.top;; y = std::min(y + kStep, last)) {
        table->setContentOffset(CGPointMake(0, y));
        screen->settle(0);
        const UIScreenText shown = UIScreenTextCapture();
        const CGRect visible = UIEdgeInsetsInsetRect(table->convertRectToView(table->bounds(), nullptr), inset);
        for (std::size_t i = 0; i < days.size(); ++i) {
            const CGRect cell = table->convertRectToView(
                table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(static_cast<int64_t>(i), 0)), nullptr);
            if (CGRectGetMinY(cell) < CGRectGetMinY(visible) || CGRectGetMaxY(cell) > CGRectGetMaxY(visible)) continue;
            checked.insert(i);
            SCOPED_TRACE(days[i]->event().value_or("") + " at offset " + std::to_string(y));
            // The rows whose centres the day's cell covers.
            std::vector<std::string> rows;
            for (auto r = static_cast<std::size_t>(std::ceil((CGRectGetMinY(cell) - kRowHeight / 2) / kRowHeight));
                 r < shown.lines.size() && (r + 0.5) * kRowHeight <= CGRectGetMaxY(cell); ++r)
                rows.push_back(shown.lines[r]);
            auto shows = [&](const std::string& text) {
                return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return endsWith(row, " " + text); });
            };
            const bool cut = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return endsWith(row, "\u2026"); });
            std::string all;
            for (const auto& row : rows) all += row + "\n";
            EXPECT_TRUE(shows(*days[i]->event())) << all;
            std::istringstream names(days[i]->content().value_or(""));
            for (std::string name; std::getline(names, name);)
                if (!name.empty()) EXPECT_TRUE(shows(name) || cut) << name << "\n" << all;
        }
        if (y >= last) break;
    }
    EXPECT_EQ(checked.size(), days.size());
}

// A day's moment is its midnight where the device is, so the relative time counts from there.
TEST_F(ReleaseHistoryTest, ADayStartsAtTheDevicesMidnight) {
    const struct {
        const char* zone;
        double secondsSince1970;  // 2021-12-28 00:00 in that zone
    } cases[] = {{"UTC", 1640649600}, {"Asia/Tokyo", 1640649600 - 9 * 3600}, {"America/New_York", 1640649600 + 5 * 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ::setenv("TZ", c.zone, 1);
        NSTimeZone::resetSystemTimeZone();
        hits = 0;
        open();
        ASSERT_FALSE(history->dataArray().empty());
        const auto& first = history->dataArray().front();
        EXPECT_EQ(first->event(), "2021-12-28");
        ASSERT_TRUE(first->modelTime());
        EXPECT_EQ(first->modelTime()->timeIntervalSince1970(), c.secondsSince1970);
    }
    ::setenv("TZ", "UTC", 1);
    NSTimeZone::resetSystemTimeZone();
}

TEST_F(ReleaseHistoryTest, AnUnparsableDateStillShowsItsText) {
    answer = R"([{"date":"Dec 2021","releases":[]}])";
    open();
    ASSERT_EQ(history->dataArray().size(), 1u);
    EXPECT_EQ(history->dataArray()[0]->event(), "Dec 2021");
    EXPECT_FALSE(history->dataArray()[0]->modelTime());
    EXPECT_EQ(history->dataArray()[0]->content(), "");
}

TEST_F(ReleaseHistoryTest, OfflineRefreshEndsWithoutRowsAndTheErrorShown) {
    open();
    ASSERT_EQ(rows(), 3u);
    NetworkAirplaneMode::setOn(true);
    ASSERT_TRUE(performSelector(history.get(), "refreshData").has_value());
    EXPECT_EQ(rows(), 0u);  // emptied and reloaded at once
    ASSERT_TRUE(waitFor([&] {
        return OVProgressHUD::isVisible() &&
               OVProgressHUD::sharedView()->statusLabel()->text() == NSLocalizedString("networkerrortitle");
    }));
    screen->settle();
    EXPECT_EQ(rows(), 0u);
    EXPECT_TRUE(history->dataArray().empty());
}

TEST_F(ReleaseHistoryTest, OverlappingLoadsNeverDuplicateRows) {
    open();
    gated = true;
    ASSERT_TRUE(performSelector(history.get(), "refreshData").has_value());
    ASSERT_TRUE(performSelector(history.get(), "refreshData").has_value());
    ASSERT_TRUE(waitFor([&] { return hits.load() == 3; }));
    server->loopback().openGate();
    // Both answers arrive; each replaces the rows.
    ASSERT_TRUE(waitFor([&] { return history->dataArray().size() == 3u; }));
    for (int i = 0; i < 20; ++i) screen->settle(0.05);
    EXPECT_EQ(history->dataArray().size(), 3u);
    EXPECT_EQ(rows(), 3u);
}

TEST_F(ReleaseHistoryTest, AnswersThatDoNotMapOrFailLeaveTheRows) {
    open();
    const struct {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        {"an object", "{\"a\":1}", 200},
        {"a day without releases", "[{\"date\":\"2021-01-01\"}]", 200},
        {"not JSON", "<html>500</html>", 200},
        {"empty", "", 200},
        // Request errors other than a missing connection show nothing either.
        {"not found with a release list", releaseList(1), 404},
        {"server error", "<html>Internal error</html>", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.body;
        status = c.status;
        const int before = hits.load();
        // The handling of every answer takes the loading overlay (which has no text) away;
        // a message in its place would show as a status text.
        OVProgressHUD::show();
        ManualClock::advance(0.3);
        ASSERT_TRUE(OVProgressHUD::isVisible());
        history->requestRHStatus("device");
        ASSERT_TRUE(waitFor([&] {
            ManualClock::advance(0.05);
            return hits.load() == before + 1 &&
                   (!OVProgressHUD::isVisible() || !OVProgressHUD::sharedView()->statusLabel()->text().empty());
        }));
        EXPECT_FALSE(OVProgressHUD::isVisible()) << OVProgressHUD::sharedView()->statusLabel()->text();
        screen->settle(0.5);
        EXPECT_EQ(history->dataArray().size(), 3u);
        EXPECT_EQ(rows(), 3u);
    }
}

}  // namespace
