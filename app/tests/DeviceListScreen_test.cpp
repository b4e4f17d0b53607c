// The device list in a window: its 127 rows, the header naming the running device (from
// injected device sources), and row taps pushing the detail screen of the row's identifier.

#include "ScreenTestSupport.h"

#include <app/screens/DetailViewController.h>
#include <app/screens/InfoTableViewCell.h>
#include <app/screens/ViewController.h>

#include <device_and_dates/DVDeviceInfo.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UITabBar.h>
#include <platform_uikit/UITraitCollection.h>

#include <filesystem>
#include <fstream>

namespace {

using screentest::Screen;
using screentest::ScreenTest;

// Registers screentest::RunningDevice with gtest as a global environment, so it is set up once
// before any test in this file runs; the pointer is kept only so that the registration happens
// during static initialisation.
const auto* const kRunningDevice = ::testing::AddGlobalTestEnvironment(new screentest::RunningDevice);

// Each test gets a fresh ViewController, created by class name through the runtime and shown in
// its own Screen. Tests reach the table, header and detail controller through the accessors this
// controller exposes.
class DeviceListTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The cast is unchecked: it relies on the runtime class registered as "ViewController"
        // producing a ViewController.
        list = std::static_pointer_cast<ViewController>(NSClassFromString("ViewController")->createInstance());
        screen = std::make_unique<Screen>(list);
    }
    void TearDown() override {
        // The Screen holding the controller is released first, before the base fixture is torn
        // down.
        screen.reset();
        ScreenTest::TearDown();
    }
    // The row is scrolled to the middle without animation, and the screen settles before the cell
    // is read, because cellForRowAtIndexPath answers only cells that are loaded. A missing cell,
    // or one that is not an InfoTableViewCell, comes back as "(no cell)", so the case fails as a
    // text mismatch and does not dereference null.
    std::string rowText(int64_t row) {
        auto table = list->mTableview();
        table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0), UITableViewScrollPositionMiddle, false);
        screen->settle(0);
        auto cell = std::dynamic_pointer_cast<InfoTableViewCell>(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
        return cell ? cell->leftLable()->text() : "(no cell)";
    }
    // Taps a row through the window and answers the controller it pushed.
    std::shared_ptr<DetailViewController> tapRow(int64_t row) {
        auto table = list->mTableview();
        table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0), UITableViewScrollPositionMiddle, false);
        screen->settle(0);
        screen->tap(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
        // This is nullptr when the tap pushed nothing, or when the top controller is not a
        // DetailViewController.
        return std::dynamic_pointer_cast<DetailViewController>(screen->navigation->topViewController());
    }

    std::shared_ptr<ViewController> list;
    std::unique_ptr<Screen> screen;
};

TEST_F(DeviceListTest, OneSectionOf127RowsInTheListsOrder) {
    auto table = list->mTableview();
    EXPECT_EQ(table->numberOfSections(), 1);
    // This is an ASSERT rather than an EXPECT because the cases below read rows up to index 126.
    ASSERT_EQ(table->numberOfRowsInSection(0), 127);
    EXPECT_EQ(list->navigationItem()->title(), NSLocalizedString("apptitle"));
    struct Case {
        int64_t row;
        const char* text;
    } cases[] = {
        {0, "iPhone 1  (iPhone1,1)"},
        {13, "iPhone 6  (iPhone7,2)"},
        {14, "iPhone 6 Plus  (iPhone7,1)"},
        {92, "iPad 8 (10.2-inch, Cellular)  (iPad11,6)"},
        {95, "iPad 8 (10.2-inch, WiFi)  (iPad12,1)"},
        {116, "iPod Touch 1  (iPod1,1)"},
        {126, "Apple TV 4 (2015)  (AppleTV5,3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(rowText(c.row), c.text);
        // Every checked row must also be laid out at the standard height of 44 points.
        EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath::indexPathForRow(c.row, 0)).size.height, 44);
    }
    // Identifiers never repeat.
    std::set<std::string> identifiers;
    // Each dataArray entry is keyed by "modelStr". Only 127 distinct values across 127 rows proves
    // that no identifier repeats, even where display names are close, as with rows 92 and 95.
    for (const Value& row : list->dataArray()) identifiers.insert(row.objectForKey(Value("modelStr")).stringValue());
    EXPECT_EQ(identifiers.size(), 127u);
}

TEST_F(DeviceListTest, HeaderNamesTheRunningDevice) {
    auto header = list->mainV();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(list->mTableview()->tableHeaderView(), header);
    // The header spans the full width of 375 and is 70 high.
    EXPECT_EQ(header->frame(), CGRectMake(0, 0, 375, 70));
    for (auto [style, expected] : {std::pair{UIUserInterfaceStyleLight, UIColor::whiteColor()},
                                   std::pair{UIUserInterfaceStyleDark, UIColor::blackColor()}}) {
        SCOPED_TRACE(style);
        auto traits = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
        ASSERT_TRUE(header->backgroundColor());
        // The header's background is a dynamic colour: it resolves to white under the light trait
        // and to black under the dark one.
        EXPECT_TRUE(header->backgroundColor()->resolvedColorWithTraitCollection(*traits)->isEqual(*expected));
    }
    EXPECT_EQ(header->CpuFrqTitleLabel()->text(), NSLocalizedString("yourphonemodel"));
    const std::string model = DVDeviceInfo::deviceInfo()->modelString();
    EXPECT_FALSE(model.empty());
    // The info text is the running device's model string followed by " (13,2)".
    EXPECT_EQ(header->CpuFrqInfoLabel()->text(), model + " (13,2)");
    // Searching the snapshot checks that the text is actually on screen, not only stored in the
    // label.
    EXPECT_NE(textSnapshot().find(model + " (13,2)"), std::string::npos);
}

TEST_F(DeviceListTest, RowsReadInBothAppearances) {
    // An empty list means no text was found unreadable in either light or dark appearance.
    EXPECT_EQ(screentest::unreadableInEitherAppearance(*screen), std::vector<std::string>{});
}

TEST_F(DeviceListTest, ARowTapPushesItsOwnIdentifierWithoutTheTabBar) {
    // Rows that share a display name open their own identifier; the same row twice opens two screens.
    struct Case {
        int64_t row;
        const char* identifier;
    } cases[] = {{92, "iPad11,6"}, {94, "iPad12,2"}, {0, "iPhone1,1"}, {0, "iPhone1,1"}};
    std::shared_ptr<DetailViewController> previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto detail = tapRow(c.row);
        ASSERT_NE(detail, nullptr);
        // previous starts as null, so the first case compares against nullptr.
        EXPECT_NE(detail, previous);
        EXPECT_EQ(detail, list->detailVC());
        EXPECT_EQ(detail->requestStr(), c.identifier);
        EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
        EXPECT_TRUE(screen->tabs->tabBar()->isHidden());
        EXPECT_FALSE(list->mTableview()->indexPathForSelectedRow());  // deselected
        // The detail is popped without animation and the screen is settled, so the next tap lands
        // on the list again.
        screen->navigation->popViewControllerAnimated(false);
        screen->settle();
        previous = detail;
    }
}

// The header is the nib's last top-level object; a nib without objects leaves the list without a
// header (its two texts dropped) and the rows as they are.
TEST_F(DeviceListTest, TheHeaderIsTheNibsLastObjectOrNone) {
    namespace fs = std::filesystem;
    const fs::path resources = fs::path(PROJECT_SOURCE_DIR) / "resources";
    const struct {
        const char* name;
        std::string objects;  // the nib's top-level objects
        bool header;
    } cases[] = {
        {"no objects", "", false},
        {"a plain view, then the header", R"({"class": "UIView", "id": "other"}, {"class": "MainHeaderView", "id": "header"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app's resources with this nib in place of the header's.
        TestTempFolder bundle("devicelist-bundle");
        // The temporary bundle links every resource except the header nib, so only the nib differs
        // from the real one.
        for (const auto& entry : fs::directory_iterator(resources))
            if (entry.path().filename() != "MainHeaderView.nib.json")
                fs::create_symlink(entry.path(), fs::path(bundle.path()) / entry.path().filename());
        // The nib is written as JSON with the case's top-level objects. An empty string yields
        // "objects": [].
        std::ofstream(fs::path(bundle.path()) / "MainHeaderView.nib.json") << R"({"objects": [)" << c.objects << "]}";
        NSBundle::setMainBundlePathForTesting(bundle.path());

        auto other = std::static_pointer_cast<ViewController>(NSClassFromString("ViewController")->createInstance());
        Screen shown(other);
        EXPECT_EQ(other->mTableview()->numberOfRowsInSection(0), 127);
        // This holds in both cases: with no header, both sides are null.
        EXPECT_EQ(other->mTableview()->tableHeaderView(), other->mainV());
        if (c.header) {
            ASSERT_NE(other->mainV(), nullptr);
            EXPECT_EQ(other->mainV()->frame(), CGRectMake(0, 0, 375, 70));
        } else {
            EXPECT_EQ(other->mainV(), nullptr);
        }
        // The main bundle is pointed back at the real resources before the next case or test.
        NSBundle::setMainBundlePathForTesting(std::string(PROJECT_SOURCE_DIR) + "/resources");
    }
}

}  // namespace
