// The firmware detail screen in a window against a loopback TLS catalogue: row order and
// texts, the favourite star, the background-refresh warning, the offline error, and loads
// that fail or do not map keeping what is shown.

#include "CatalogueScreenSupport.h"

#include <app/AppDelegate.h>
#include <app/screens/DetailViewController.h>
#include <app/screens/InfoTableViewCell.h>

#include <platform_runtime/ObjCRuntime.h>
#include <ui_widgets/RFRefreshHeader.h>
#include <ui_widgets/RFRefreshSlots.h>

#include <algorithm>
#include <filesystem>

namespace {

using screentest::CatalogueScreenTest;
using screentest::Screen;

std::string firmware(const char* version, const char* build, bool isSigned) {
    return std::string(R"({"buildid":")") + build + R"(","identifier":"iPhone10,3","md5sum":"m","sha1sum":"s",)" +
           R"("signed":)" + (isSigned ? "true" : "false") +
           R"(,"filesize":"1","uploaddate":"u","url":"https://x.invalid/f","version":")" + version + R"("})";
}

const std::string kDocument = R"({"boardconfig":"D22AP","bdid":"6","cpid":"32789","identifier":"iPhone10,3",)"
                              R"("name":"iPhone X","platform":"t8015","firmwares":[)" +
                              firmware("11.2.6", "15D100", true) + "," + firmware("11.2.5", "15D60", false) + "," +
                              firmware("11.2.1", "15C153", true) + "]}";

// A document that would change the title, the rows and the count if it were shown.
const std::string kOtherDevice = R"({"boardconfig":"N1AP","bdid":"1","cpid":"1","identifier":"iPhone10,3",)"
                                 R"("name":"Other","platform":"p","firmwares":[)" +
                                 firmware("9.0", "13A344", false) + "]}";

class DetailScreenTest : public CatalogueScreenTest {
protected:
    void SetUp() override {
        CatalogueScreenTest::SetUp();
        answer = kDocument;
        serveScripted("/api/ios/v4/device/iPhone10,3");
        start();
    }
    // A detail screen for the identifier, shown; waits for its first load when asked.
    std::shared_ptr<DetailViewController> open(bool waitForLoad = true) {
        detail = std::make_shared<DetailViewController>();
        detail->setRequestStr("iPhone10,3");
        screen = std::make_unique<Screen>(detail);
        if (waitForLoad) {
            EXPECT_TRUE(waitFor([&] { return detail->navigationItem()->title().has_value(); }));
        }
        screen->settle();
        return detail;
    }
    std::string starImage() const { return detail->favButton()->imageForState(UIControlStateNormal)->name(); }
    void tapStar() { screen->tap(detail->favButton()); }

    std::shared_ptr<DetailViewController> detail;
    std::unique_ptr<Screen> screen;
};

TEST_F(DetailScreenTest, SignedBuildsFirstWithTheirMarks) {
    open();
    EXPECT_EQ(detail->navigationItem()->title(), "iPhone X");
    EXPECT_EQ(detail->validCountStr(), "2");
    ASSERT_EQ(detail->dataArray().size(), 3u);
    const char* builds[] = {"15D100", "15C153", "15D60"};
    const char* texts[] = {"11.2.6  (15D100)", "11.2.1  (15C153)", "11.2.5  (15D60)"};
    const char* marks[] = {"✅", "✅", "❌"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(detail->dataArray()[row]->buildid(), builds[row]);
        auto cell = std::dynamic_pointer_cast<InfoTableViewCell>(
            detail->mTableview()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->leftLable()->text(), texts[row]);
        EXPECT_EQ(cell->rightLabel()->text(), marks[row]);
        EXPECT_EQ(detail->mTableview()->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)).size.height, 44);
    }
    const std::string text = textSnapshot();
    EXPECT_NE(text.find("11.2.6  (15D100)"), std::string::npos) << text;
    EXPECT_NE(text.find("iPhone X"), std::string::npos) << text;
    EXPECT_EQ(overlayStatus(), std::nullopt);  // the loading overlay is gone
    EXPECT_EQ(starImage(), "ECBusLineStarOff");
    EXPECT_EQ(detail->favButton()->bounds().size, CGSizeMake(24, 24));
    EXPECT_TRUE(screen->navigation->navigationBar()->tintColor()->isEqual(*UIColor::whiteColor()));

    // A tap only deselects the row; nothing opens.
    screen->tap(detail->mTableview()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(1, 0)));
    screen->settle();
    EXPECT_FALSE(detail->mTableview()->indexPathForSelectedRow());
    EXPECT_EQ(detail->presentedViewController(), nullptr);
}

// On the screen each build's line carries its mark, in both appearances readable.
TEST_F(DetailScreenTest, EachBuildsLineCarriesItsMarkInBothAppearances) {
    open();
    const struct {
        const char* build;
        const char* mark;
    } rows[] = {{"11.2.6  (15D100)", "✅"}, {"11.2.1  (15C153)", "✅"}, {"11.2.5  (15D60)", "❌"}};
    const UIScreenText shown = UIScreenTextCapture();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.build);
        auto line = std::find_if(shown.lines.begin(), shown.lines.end(),
                                 [&](const std::string& l) { return l.find(row.build) != std::string::npos; });
        ASSERT_NE(line, shown.lines.end()) << shown.text();
        EXPECT_NE(line->find(row.mark), std::string::npos) << shown.text();
    }
    // In the bar the app's tabs give it (the star reads on it, not on a bar of the platform's).
    AppDelegate::styleNavigationBar(*screen->navigation->navigationBar());
    EXPECT_EQ(screentest::unreadableInEitherAppearance(*screen), std::vector<std::string>{});
}

TEST_F(DetailScreenTest, TheStarSetsClearsAndReplacesTheFavourite) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone8,1"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("5"));
    open();
    EXPECT_EQ(starImage(), "ECBusLineStarOff");
    struct Step {
        const char* name;
        std::string favourite, count, image;
    } steps[] = {
        {"replaces the other device", "iPhone10,3", "2", "ECBusLineStarOn"},
        {"clears to empty texts", "", "", "ECBusLineStarOff"},
        {"sets again with the shown count", "iPhone10,3", "2", "ECBusLineStarOn"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        tapStar();
        EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), s.favourite);
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), s.count);
        EXPECT_EQ(starImage(), s.image);
    }
    // A new screen of the favourite shows the full star and stores the count it shows.
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("9"));
    open();
    EXPECT_EQ(starImage(), "ECBusLineStarOn");
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "2");
}

// Only the very same identifier is the favourite: identifiers that begin alike ("iPad13,1" and
// "iPad13,10" are both in the device list) or differ in case name other devices.
TEST_F(DetailScreenTest, OnlyTheSameIdentifierIsTheFavourite) {
    for (const char* favourite : {"iPhone10,36", "iPhone10,", "iphone10,3"}) {
        SCOPED_TRACE(favourite);
        EXPECT_TRUE(ECUserDefaultsUtil::setFavModel(favourite));
        EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("5"));
        open();
        EXPECT_EQ(starImage(), "ECBusLineStarOff");
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "5");  // not this device's count to keep
    }
}

// No signed build is a count like any other: the favourite's stored count becomes "0", which the
// background check compares against (an empty count would stop the check altogether).
TEST_F(DetailScreenTest, AFavouriteWithoutSignedBuildsStoresZero) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone10,3"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("2"));
    answer = R"({"boardconfig":"D22AP","bdid":"6","cpid":"32789","identifier":"iPhone10,3","name":"iPhone X",)"
             R"("platform":"t8015","firmwares":[)" +
             firmware("11.2.5", "15D60", false) + "," + firmware("11.2.1", "15C153", false) + "]}";
    open();
    EXPECT_EQ(detail->validCountStr(), "0");
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "0");
    ASSERT_EQ(detail->dataArray().size(), 2u);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        auto cell = std::dynamic_pointer_cast<InfoTableViewCell>(
            detail->mTableview()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->rightLabel()->text(), "❌");
    }
    // Cleared and set again, the favourite gets the shown count, zero included.
    tapStar();
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "");
    tapStar();
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "0");
}

// Starred before its builds loaded, the favourite has no count yet: the previous favourite's is
// cleared, not kept as if it were this device's.
TEST_F(DetailScreenTest, FavouriteBeforeTheFirstLoadStoresTheCountOnlyOnceLoaded) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone8,1"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("7"));
    gated = true;
    open(false);
    ASSERT_TRUE(waitFor([&] { return hits.load() == 1; }));
    tapStar();
    EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), "iPhone10,3");
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "");  // nothing counted yet
    server->loopback().openGate();
    ASSERT_TRUE(waitFor([&] { return detail->validCountStr().has_value(); }));
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "2");
}

TEST_F(DetailScreenTest, BackgroundRefreshOffWarnsWhenTheStarIsSet) {
    for (auto status : {UIBackgroundRefreshStatusDenied, UIBackgroundRefreshStatusRestricted}) {
        SCOPED_TRACE(status);
        EXPECT_TRUE(ECUserDefaultsUtil::removeFavModel());
        UIApplication::sharedApplication()->setBackgroundRefreshStatus(status);
        open();
        tapStar();
        EXPECT_EQ(overlayStatus(), NSLocalizedString("backgroundUnavaiable"));
        EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), "iPhone10,3");  // set all the same
        OVProgressHUD::dismiss();
        ManualClock::advance(1);
        tapStar();  // clearing says nothing
        EXPECT_EQ(overlayStatus(), std::nullopt);
        // With background refresh available, setting says nothing either.
        UIApplication::sharedApplication()->setBackgroundRefreshStatus(UIBackgroundRefreshStatusAvailable);
        tapStar();
        EXPECT_EQ(overlayStatus(), std::nullopt);
    }
}

// A favourite that cannot be saved (the group's settings file has become a folder): the star
// shows what the store holds, not what the tap asked for, both when setting and when clearing.
TEST_F(DetailScreenTest, TheStarShowsTheStoredFavouriteWhenItCannotBeSaved) {
    const std::filesystem::path file = ECUserDefaultsUtil::groupUserDefaults()->userDefaults()->filePath();
    auto unwritable = [&](bool on) {
        std::filesystem::remove(file);
        if (on) std::filesystem::create_directory(file);
    };
    open();
    const struct {
        const char* name;
        bool unwritable;
        std::optional<std::string> favourite;
        const char* image;
        bool failed;
    } taps[] = {
        {"setting fails", true, std::nullopt, "ECBusLineStarOff", true},
        {"setting is saved", false, "iPhone10,3", "ECBusLineStarOn", false},
        {"clearing fails", true, "iPhone10,3", "ECBusLineStarOn", true},
        {"clearing is saved", false, "", "ECBusLineStarOff", false},
    };
    for (const auto& t : taps) {
        SCOPED_TRACE(t.name);
        unwritable(t.unwritable);
        tapStar();
        EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), t.favourite);
        EXPECT_EQ(starImage(), t.image);
        EXPECT_EQ(ECUserDefaultsUtil::lastSaveError() != nullptr, t.failed);
    }
    unwritable(false);
}

// The star's action may be sent by anything (or nothing); only a button changes the favourite.
TEST_F(DetailScreenTest, TheStarActionIgnoresSendersThatAreNoButton) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone8,1"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("5"));
    open();
    for (Value sender : {Value(), Value(std::static_pointer_cast<NSObject>(std::make_shared<UILabel>()))}) {
        SCOPED_TRACE(sender.isNull() ? "no sender" : "a label");
        (void)performSelector(detail.get(), "collect:", {sender});
        EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), "iPhone8,1");
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), "5");
        EXPECT_EQ(starImage(), "ECBusLineStarOff");
    }
}

TEST_F(DetailScreenTest, OfflineShowsTheNetworkErrorAndKeepsTheRows) {
    NetworkAirplaneMode::setOn(true);
    open(false);
    ASSERT_TRUE(waitFor([&] { return OVProgressHUD::isVisible() &&
                                     OVProgressHUD::sharedView()->statusLabel()->text() ==
                                         NSLocalizedString("networkerrortitle"); }));
    EXPECT_TRUE(detail->dataArray().empty());
    EXPECT_FALSE(detail->navigationItem()->title());
    EXPECT_EQ(hits.load(), 0);
}

// The first load runs under the dark loading overlay (no text); a pull shows only the header's
// progress, so the overlay stays away while the document loads again.
TEST_F(DetailScreenTest, TheFirstLoadShowsTheDarkOverlayAPullOnlyTheHeader) {
    gated = true;  // both loads wait at the server until the end
    open(false);
    ASSERT_TRUE(waitFor([&] { return hits.load() == 1; }));
    ManualClock::advance(0.3);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    EXPECT_EQ(OVProgressHUD::sharedView()->defaultStyle(), OVProgressHUDStyleDark);
    EXPECT_EQ(OVProgressHUD::sharedView()->statusLabel()->text(), "");

    OVProgressHUD::dismiss();
    ManualClock::advance(1);
    auto header = rf_header(*detail->mTableview());
    ASSERT_TRUE(header);
    header->beginRefreshing();
    screen->settle(0.5);
    ASSERT_TRUE(waitFor([&] { return hits.load() == 2; }));
    EXPECT_TRUE(header->isRefreshing());
    EXPECT_EQ(overlayStatus(), std::nullopt);

    server->loopback().openGate();
    ASSERT_TRUE(waitFor([&] { return detail->navigationItem()->title().has_value() && !header->isRefreshing(); }));
    EXPECT_EQ(overlayStatus(), std::nullopt);
}

// A load's answer is handled even when the screen was closed in the meantime: the loading
// overlay, which outlives the screen, goes away, and the favourite's count is stored.
TEST_F(DetailScreenTest, AScreenClosedDuringItsLoadStillFinishesIt) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone10,3"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("7"));
    gated = true;
    Screen list(std::make_shared<UIViewController>());
    std::weak_ptr<DetailViewController> closed;
    {
        auto pushed = std::make_shared<DetailViewController>();
        pushed->setRequestStr("iPhone10,3");
        closed = pushed;
        list.navigation->pushViewController(pushed, false);
        list.settle();
    }
    ASSERT_TRUE(waitFor([&] { return hits.load() == 1; }));
    list.navigation->popViewControllerAnimated(false);
    list.settle();
    EXPECT_TRUE(OVProgressHUD::isVisible());
    // The white tint the screen gave its navigation bar stays with the stack.
    EXPECT_TRUE(list.navigation->navigationBar()->tintColor()->isEqual(*UIColor::whiteColor()));
    server->loopback().openGate();
    EXPECT_TRUE(waitFor([&] { return ECUserDefaultsUtil::lastValidCount() == "2" && !OVProgressHUD::isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return closed.expired(); }));  // let go once the answer was handled
}

TEST_F(DetailScreenTest, LoadsThatFailOrDoNotMapKeepRowsAndTitle) {
    open();
    struct Case {
        const char* name;
        std::string body;
        int status = 200;
    } cases[] = {
        {"missing required key", R"({"name":"Other","firmwares":[]})"},
        {"truncated JSON", kDocument.substr(0, kDocument.size() / 2)},
        {"an array", "[1,2,3]"},
        {"empty body", ""},
        {"wrong types", R"({"boardconfig":1,"bdid":"6","cpid":"1","identifier":"x","name":"Other","platform":"p","firmwares":{"a":1}})"},
        // Request errors other than a missing connection show nothing either.
        {"not found with another device document", kOtherDevice, 404},
        {"server error", "<html>Internal error</html>", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.body;
        status = c.status;
        const int before = hits.load();
        // Pulled down: the header calls refreshData, and the answer's handling ends the refresh.
        auto header = rf_header(*detail->mTableview());
        ASSERT_TRUE(header);
        header->beginRefreshing();
        screen->settle(0.5);
        ASSERT_TRUE(waitFor([&] { return hits.load() == before + 1 && !header->isRefreshing(); }));
        screen->settle(0.5);
        ASSERT_TRUE(waitFor([&] { return !OVProgressHUD::isVisible(); }));
        EXPECT_EQ(detail->navigationItem()->title(), "iPhone X");
        EXPECT_EQ(detail->dataArray().size(), 3u);
        EXPECT_EQ(detail->validCountStr(), "2");
    }
}

}  // namespace
