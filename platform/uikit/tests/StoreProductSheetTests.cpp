// The store's product sheet over another screen: it names the product it was asked for, on a
// line of its own, whenever the product was loaded, and reads in both appearances.

#include <platform_uikit/SKStoreProductViewController.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UITraitCollection.h>
#include <platform_uikit/UIWindow.h>

#include "ScreenTextContrast.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class StoreProductSheet : public ::testing::Test {
protected:
    // Each case starts from a reset application with the manual clock installed, so time moves
    // only through ManualClock::advance, and with a visible 375x812 key window whose plain root
    // controller presents the sheet.
    void SetUp() override {
        ManualClock::install();
        UIApplication::sharedApplication()->resetForTesting();
        window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        window->setRootViewController(std::make_shared<UIViewController>());
        window->makeKeyAndVisible();
    }
    // Undoes SetUp in reverse order: the window is hidden and the application reset while the
    // manual clock is still installed, and the clock is removed last.
    void TearDown() override {
        window->setHidden(true);
        UIApplication::sharedApplication()->resetForTesting();
        ManualClock::uninstall();
    }
    // The rows of the screen's text, without their leading and trailing blanks.
    static std::vector<std::string> trimmedRows(const UIScreenText& screen) {
        // Cuts only spaces from each end, so a row "  id 42 " becomes "id 42". A row of nothing
        // but spaces gives npos from find_first_not_of and becomes an empty string. The kept
        // length is last minus first plus one.
        std::vector<std::string> rows;
        for (const auto& line : screen.lines) {
            const auto first = line.find_first_not_of(' ');
            rows.push_back(first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(' ') - first + 1));
        }
        return rows;
    }
    std::shared_ptr<UIWindow> window;
};

TEST_F(StoreProductSheet, NamesTheProductItWasAskedForOnALineOfItsOwn) {
    struct Case {
        const char* name;
        Value parameters;  // Null: never loaded
        // When true, the load happens after the sheet has been presented and the clock has ticked,
        // rather than before presentation.
        bool loadedWhileShown;
        // The exact trimmed row expected directly under the "Store product" title row. A line
        // break in the id shows as a space.
        const char* line;
    };
    const Case cases[] = {
        {"a number", Value::dict({{SKStoreProductParameterITunesItemIdentifier, int64_t(284882215)}}), false,
         "id 284882215"},
        {"a text", Value::dict({{SKStoreProductParameterITunesItemIdentifier, "1234"}}), false, "id 1234"},
        {"loaded once shown", Value::dict({{SKStoreProductParameterITunesItemIdentifier, int64_t(42)}}), true, "id 42"},
        {"a line break in it", Value::dict({{SKStoreProductParameterITunesItemIdentifier, "12\n34"}}), false,
         "id 12 34"},
        {"without an id", Value::dict({{"other", "x"}}), false, "no product id given"},
        {"never loaded", Value(), false, "no product id given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = std::make_shared<SKStoreProductViewController>();
        // Null parameters skip loading entirely. Cases loaded while shown wait until after
        // presentation.
        if (!c.parameters.isNull() && !c.loadedWhileShown) sheet->loadProductWithParameters(c.parameters, nullptr);
        window->rootViewController()->presentViewController(sheet, false);
        // One tick lets the presentation finish before any later load and before the screen is
        // captured.
        ManualClock::advance(1);
        if (c.loadedWhileShown) sheet->loadProductWithParameters(c.parameters, nullptr);
        // Every case is checked once in light and once in dark appearance. The screen is captured
        // again after each override.
        for (int64_t style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
            window->setOverrideUserInterfaceStyle(style);
            const UIScreenText screen = UIScreenTextCapture();
            const auto rows = trimmedRows(screen);
            // The title must match a whole trimmed row, and the following row must exist before it
            // is read, so the product line is its own row and not part of the title's.
            const auto title = std::find(rows.begin(), rows.end(), "Store product");
            ASSERT_NE(title, rows.end()) << screen.text();
            ASSERT_NE(title + 1, rows.end());
            EXPECT_EQ(*(title + 1), c.line) << screen.text();
            EXPECT_NE(screen.elementWithText("Done"), nullptr) << screen.text();
            // The contrast helper returns every text it finds unreadable. An empty list means all
            // text reads in the current appearance.
            EXPECT_EQ(screentext::unreadableText(screen), std::vector<std::string>{}) << screen.text();
        }
        // Dismissing and ticking frees the root controller to present the next case's sheet.
        window->rootViewController()->dismissViewControllerAnimated(false, nullptr);
        ManualClock::advance(1);
    }
}

}  // namespace
