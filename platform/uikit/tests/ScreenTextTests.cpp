#include <platform_uikit/UIScreenText.h>

#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/SKStoreProductViewController.h>
#include <platform_uikit/UIActivityIndicatorView.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIBarButtonItem.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UIImageView.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UINavigationBar.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIProgressView.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UITableViewController.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIVisualEffectView.h>
#include <platform_uikit/UIWindow.h>
#include <platform_uikit/WKWebView.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSBundle.h>
#include <platform_uikit/CALayer.h>
#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/UIImageNamed.h>
#include <platform_uikit/UITraitCollection.h>

#include "../../foundation/tests/TestTempFolder.h"
#include "ScreenTextContrast.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

// A list of "Row 0", "Row 1", ... in default cells.
class RowsController : public UITableViewController {
    NS_CLASS(RowsController, UITableViewController)
public:
    int64_t count = 0;
    void viewDidLoad() override {
        UITableViewController::viewDidLoad();
        tableView()->registerClass<UITableViewCell>("row");
    }
    int64_t numberOfSectionsInTableView(UITableView&) override { return 1; }
    int64_t tableViewNumberOfRowsInSection(UITableView&, int64_t) override { return count; }
    UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("row", path);
        cell->textLabel()->setText("Row " + std::to_string(path.row));
        return cell;
    }
};

// A shown window on the manual clock, and views placed on it.
class ScreenText : public ::testing::Test {
protected:
    void SetUp() override {
        ManualClock::install();
        UIApplication::sharedApplication()->resetForTesting();
        window = UIWindow::windowWithFrame(UIScreen::mainScreen()->bounds());
        root = std::make_shared<UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        root->view()->setBackgroundColor(UIColor::whiteColor());
    }
    void TearDown() override {
        window->setHidden(true);
        UIApplication::sharedApplication()->resetForTesting();
        ManualClock::uninstall();
    }
    template <class V>
    std::shared_ptr<V> add(std::shared_ptr<V> view, CGRect frame, const UIViewPtr& parent = nullptr) {
        view->setFrame(frame);
        (parent ? parent : root->view())->addSubview(view);
        return view;
    }
    std::shared_ptr<UILabel> label(const std::string& text, CGRect frame, const UIViewPtr& parent = nullptr) {
        auto l = add(std::make_shared<UILabel>(), frame, parent);
        l->setText(text);
        return l;
    }
    // A named square image with pixels.
    static UIImagePtr bitmap(const std::string& name, int side) {
        std::vector<uint8_t> rgba(static_cast<std::size_t>(side * side * 4), 255);
        auto image = UIImage::imageWithCGImage(
            std::make_shared<CGImage>(side, side, 8, kCGColorSpaceModelRGB, kCGImageAlphaLast, rgba), 1,
            UIImageOrientationUp);
        image->setName(name);
        return image;
    }
    static UIImagePtr named(const std::string& name) {
        auto image = std::make_shared<UIImage>();
        image->setName(name);
        return image;
    }
    // A red 16 × 16 PNG file.
    static void writeRedImage(const std::string& path) {
        std::vector<uint8_t> rgba(16 * 16 * 4, 0);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 255;
            rgba[i + 3] = 255;
        }
        auto image = UIImage::imageWithCGImage(
            std::make_shared<CGImage>(16, 16, 8, kCGColorSpaceModelRGB, kCGImageAlphaLast, rgba), 1, UIImageOrientationUp);
        const auto png = UIImagePNGRepresentation(image);
        std::ofstream(path, std::ios::binary) << std::string(reinterpret_cast<const char*>(png.data()), png.size());
    }
    // The rows of the snapshot from `first` to `last`, joined.
    static std::string rows(const UIScreenText& screen, int first, int last) {
        std::string out;
        for (int r = first; r <= last; ++r) out += screen.lines.at(static_cast<std::size_t>(r)) + "\n";
        return out;
    }

    // A label's text colour as the screen text keeps it, for the label's traits.
    static uint32_t resolvedText(const UILabel& label) {
        const auto c = label.textColor()->resolvedColorWithTraitCollection(*label.traitCollection())->rgba8();
        return 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
    }

    UIWindowPtr window;
    UIViewControllerPtr root;
};

TEST_F(ScreenText, GridIsTheScreenInFiveByTwentyTwoCells) {
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.columns, 75);
    EXPECT_EQ(screen.rows, 37);
    ASSERT_EQ(screen.lines.size(), 37u);
    for (const auto& line : screen.lines) EXPECT_EQ(line, "");
}

TEST_F(ScreenText, LabelsButtonsImagesAndIndicators) {
    label("Hello", CGRectMake(20, 100, 200, 30));
    auto centred = label("Centre", CGRectMake(0, 130, 375, 30));
    centred->setTextAlignment(NSTextAlignmentCenter);
    auto right = label("Right", CGRectMake(0, 160, 375, 30));
    right->setTextAlignment(NSTextAlignmentRight);
    auto twoLines = label("first line second line", CGRectMake(20, 200, 110, 50));
    twoLines->setNumberOfLines(0);
    auto open = add(std::make_shared<UIButton>(), CGRectMake(20, 260, 100, 40));
    open->setTitle("Open", UIControlStateNormal);
    auto off = add(std::make_shared<UIButton>(), CGRectMake(200, 260, 100, 40));
    off->setTitle("Off", UIControlStateNormal);
    off->setEnabled(false);
    add(std::make_shared<UIImageView>(named("star")), CGRectMake(20, 310, 60, 20));
    add(std::make_shared<UIImageView>(named("a-very-long-name")), CGRectMake(100, 310, 20, 20));
    add(std::make_shared<UIImageView>(std::make_shared<UIImage>()), CGRectMake(200, 310, 60, 20));
    auto spinner = add(std::make_shared<UIActivityIndicatorView>(), CGRectMake(20, 340, 20, 20));
    spinner->startAnimating();
    auto progress = add(std::make_shared<UIProgressView>(), CGRectMake(100, 340, 100, 4));
    progress->setProgress(0.5f);
    auto dot = add(std::make_shared<UIView>(), CGRectMake(300, 340, 10, 10));
    dot->setBackgroundColor(UIColor::redColor());
    label("宽字 wide", CGRectMake(20, 380, 200, 20));

    auto screen = UIScreenTextCapture();
    // The spinner's frame follows the clock.
    std::string spin;
    for (const auto& e : screen.elements)
        if (e.kind == UIScreenElementKind::Indicator) spin = e.text;
    ASSERT_FALSE(spin.empty());
    // Rows are 22 points: "Hello" (y 100...130) centres on row 5; the label of two lines has
    // room for its whole text on one row of cells, the row of its centre (y 225) as a single
    // line's; images without a glyph print a block.
    EXPECT_EQ(rows(screen, 4, 18),
              "\n"
              "    Hello\n"
              "                               Centre\n"
              "                                                                Right\n"
              "\n"
              "\n"
              "    first line second line\n"
              "\n"
              "    [    Open          ]                      Off\n"
              "\n"
              "          ▪           ▪                       ▪\n"
              "      " + spin + "             [#########---------]                     •\n"
              "\n"
              "    宽字 wide\n"
              "\n");
    // Identical on every capture.
    EXPECT_EQ(UIScreenTextCapture().text(), screen.text());
}

// A wrapped label is wrapped again at its width in cells, each line on a row of its own within
// the label; the last one that fits ends in "…" when rows run out.
TEST_F(ScreenText, WrappedLinesOfALabelDoNotShareARow) {
    auto tall = label("3 years ago", CGRectMake(10, 93, 50, 44));
    tall->setFont(UIFont::boldSystemFontOfSize(12));
    tall->setTextAlignment(NSTextAlignmentCenter);
    tall->setNumberOfLines(0);
    auto shortOne = label("one two three", CGRectMake(200, 110, 30, 22));
    shortOne->setFont(UIFont::systemFontOfSize(12));
    shortOne->setNumberOfLines(0);
    EXPECT_EQ(rows(UIScreenTextCapture(), 4, 6),
              "   3 years\n"
              "     ago                                one…\n"
              "\n");
}

TEST_F(ScreenText, AttachmentsAndCombiningMarks) {
    auto text = std::make_shared<NSMutableAttributedString>("Go ");
    auto attachment = std::make_shared<NSTextAttachment>();
    attachment->image = named("star");
    attachment->bounds = CGRectMake(0, 0, 10, 10);
    text->appendAttributedString(*NSAttributedString::attributedStringWithAttachment(attachment));
    text->appendAttributedString(NSAttributedString(" now"));
    label("", CGRectMake(20, 100, 300, 20))->setAttributedText(text);
    label("cafe\u0301 \u00e9t\u00e9", CGRectMake(20, 130, 300, 20));
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.lines[5], "    Go \u25aa now");
    EXPECT_EQ(screen.lines[6], "    cafe\u0301 \u00e9t\u00e9");
    EXPECT_NE(screen.elementWithText("Go \u25aa now"), nullptr);
}

TEST_F(ScreenText, HiddenTransparentClippedAndFarViewsPrintNothing) {
    label("hidden", CGRectMake(20, 100, 200, 20))->setHidden(true);
    label("faint", CGRectMake(20, 130, 200, 20))->setAlpha(0.01);
    auto clipper = add(std::make_shared<UIView>(), CGRectMake(20, 160, 30, 20));
    clipper->setClipsToBounds(true);
    label("clipped away", CGRectMake(0, 0, 200, 20), clipper);
    label("far", CGRectMake(3.4e38, 3.4e38, 200, 20));
    label("nan", CGRectMake(std::numeric_limits<double>::quiet_NaN(), 200, 200, 20));
    label("left of the screen", CGRectMake(-80, 200, 200, 20));

    auto screen = UIScreenTextCapture();
    // What is left of the screen's edge is cut there.
    EXPECT_EQ(rows(screen, 4, 9),
              "\n"
              "\n"
              "\n"
              "    clippe\n"
              "\n"
              "en\n");
    EXPECT_EQ(screen.elementWithText("far"), nullptr);
    EXPECT_EQ(screen.elementWithText("hidden"), nullptr);
}

// A line of text takes about twice the cells in points that it takes on the screen: a single
// line cut to its label's width in points prints whole where the label's cells hold it, and is
// cut in the label's break mode only at the label's last cell.
TEST_F(ScreenText, ASingleLineCutInPointsShowsWhatItsCellsHold) {
    const auto titled = [](const std::string& title) {
        auto attachment = std::make_shared<NSTextAttachment>();
        attachment->image = named("point");
        attachment->bounds = CGRectMake(0, -5, 20, 20);
        auto text = std::make_shared<NSMutableAttributedString>();
        text->appendAttributedString(*NSAttributedString::attributedStringWithAttachment(attachment));
        text->appendAttributedString(NSAttributedString(" " + title));
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        NSAttributedStringPtr attributed;
        double width;  // from x 20: cells 4 to 3 + width / 5
        NSLineBreakMode mode;
        NSTextAlignment alignment;
        const char* row5;
    } cases[] = {
        {"whole in its cells", "iPhone 11 Pro (12,3)", nullptr, 100, NSLineBreakByTruncatingTail,
         NSTextAlignmentLeft, "    iPhone 11 Pro (12,3)"},
        {"its tail cut at its last cell", "iPhone 11 Pro Max (12,5)", nullptr, 100, NSLineBreakByTruncatingTail,
         NSTextAlignmentLeft, "    iPhone 11 Pro Max (\u2026"},
        {"its head cut", "iPhone 11 Pro Max (12,5)", nullptr, 100, NSLineBreakByTruncatingHead, NSTextAlignmentLeft,
         "    \u2026e 11 Pro Max (12,5)"},
        {"its middle cut", "iPhone 11 Pro Max (12,5)", nullptr, 100, NSLineBreakByTruncatingMiddle,
         NSTextAlignmentLeft, "    iPhone 11\u2026ax (12,5)"},
        {"clipped at its last cell", "iPhone 11 Pro Max (12,5)", nullptr, 100, NSLineBreakByClipping,
         NSTextAlignmentLeft, "    iPhone 11 Pro Max"},
        {"right-aligned, from where its line starts", "Rate this app", nullptr, 100, NSLineBreakByTruncatingTail,
         NSTextAlignmentRight, "     Rate this app"},
        {"with an attachment", "", titled("2023-12-11"), 80, NSLineBreakByTruncatingTail, NSTextAlignmentLeft,
         "    \u25aa 2023-12-11"},
        {"with an attachment, cut", "", titled("2023-12-11 and 2024-01-22"), 80, NSLineBreakByTruncatingTail,
         NSTextAlignmentLeft, "    \u25aa 2023-12-11 an\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = label(c.text, CGRectMake(20, 99, c.width, 22));
        if (c.attributed) l->setAttributedText(c.attributed);
        l->setLineBreakMode(c.mode);
        l->setTextAlignment(c.alignment);
        ASSERT_TRUE(l->layoutInRect(l->bounds()).truncated);
        const auto screen = UIScreenTextCapture();
        EXPECT_EQ(rows(screen, 5, 5), std::string(c.row5) + "\n");
        const std::string row = c.row5;
        EXPECT_NE(screen.elementWithText(row.substr(row.find_first_not_of(' '))), nullptr) << screen.text();
        l->removeFromSuperview();
    }
    // A clipping view that ends before the label's last cell: cut where the clipping view's
    // cells end, in the label's break mode.
    auto clipper = add(std::make_shared<UIView>(), CGRectMake(0, 90, 70, 40));
    clipper->setClipsToBounds(true);
    auto l = label("iPhone 11 Pro Max (12,5)", CGRectMake(20, 9, 100, 22), clipper);
    ASSERT_TRUE(l->layoutInRect(l->bounds()).truncated);
    const auto screen = UIScreenTextCapture();
    EXPECT_EQ(rows(screen, 5, 5), "    iPhone 11\u2026\n");
}

TEST_F(ScreenText, OpaqueBackgroundsBlankWhatIsBehind) {
    label("behind the cover and beside it", CGRectMake(20, 100, 300, 20));
    auto cover = add(std::make_shared<UIView>(), CGRectMake(0, 90, 100, 40));
    cover->setBackgroundColor(UIColor::blackColor());
    auto seeThrough = add(std::make_shared<UIView>(), CGRectMake(0, 140, 375, 40));
    seeThrough->setBackgroundColor(UIColor::blackColor()->colorWithAlphaComponent(0.5));
    label("under glass", CGRectMake(20, 150, 300, 20));
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(rows(screen, 4, 7),
              "\n"
              "                     and beside it\n"
              "\n"
              "    under glass\n");
}

// The grid's last row and column reach beyond a 372 × 667 screen: a view reaching the screen's
// edge covers them (it blanks them and paints them), a view beyond the edge does not.
TEST_F(ScreenText, AViewReachingTheScreensEdgeCoversTheRowAndColumnBeyondIt) {
    UIScreen::setMainScreenSpecForTesting(std::string("372x667@2"));
    window->setHidden(true);
    window = UIWindow::windowWithFrame(UIScreen::mainScreen()->bounds());
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto beyond = add(std::make_shared<UIView>(), CGRectMake(0, 667, 372, 40));
    beyond->setBackgroundColor(UIColor::redColor());
    label("under the bar's last row", CGRectMake(20, 660, 300, 40));
    label("x", CGRectMake(370, 290, 10, 20));
    auto bar = add(std::make_shared<UIView>(), CGRectMake(0, 618, 372, 49));
    bar->setBackgroundColor(UIColor::blueColor());
    auto side = add(std::make_shared<UIView>(), CGRectMake(340, 200, 32, 200));
    side->setBackgroundColor(UIColor::greenColor());
    auto screen = UIScreenTextCapture();
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    ASSERT_EQ(screen.rows, 31);
    ASSERT_EQ(screen.columns, 75);
    EXPECT_EQ(screen.lines[30], "");
    ASSERT_EQ(screen.runs[30].size(), 1u);
    EXPECT_EQ(screen.runs[30][0].background, 0xFF0000FFu);
    EXPECT_EQ(screen.runs[30][0].width, 75);
    EXPECT_EQ(screen.lines[13], "");
    ASSERT_FALSE(screen.runs[13].empty());
    EXPECT_EQ(screen.runs[13].back().column + screen.runs[13].back().width, 75);
    EXPECT_EQ(screen.runs[13].back().background, 0xFF00FF00u);
}

TEST_F(ScreenText, PanelsWebTextShadowsAndTheNetworkIndicator) {
    auto panel = add(std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(UIBlurEffectStyleLight)),
                     CGRectMake(50, 100, 150, 88));
    panel->layer()->setCornerRadius(12);
    label("Alert", CGRectMake(10, 20, 100, 20), panel->contentView());
    auto web = add(std::make_shared<WKWebView>(), CGRectMake(0, 300, 100, 88));
    web->loadHTMLString("<html><head><title>T</title><style>p{}</style></head><body><h1>Title</h1>"
                        "<p>One &amp; two</p>three<br>four</body></html>",
                        nullptr);
    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(true);

    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.lines[1], " *");
    EXPECT_EQ(rows(screen, 4, 8),
              "          +----------------------------+\n"
              "          | Alert                      |\n"
              "          |                            |\n"
              "          |                            |\n"
              "          +----------------------------+\n");
    EXPECT_EQ(rows(screen, 13, 17),
              "Title\n"
              "One & two\n"
              "three\n"
              "four\n"
              "\n");
    ASSERT_NE(screen.elementWithText("One & two"), nullptr);
    EXPECT_EQ(screen.elementWithText("One & two")->kind, UIScreenElementKind::Web);
    UIApplication::sharedApplication()->setNetworkActivityIndicatorVisible(false);
    EXPECT_EQ(UIScreenTextCapture().lines[1], "");
}

// A page given without an encoding name shows as the platform decodes it: by its own <meta>
// charset, else UTF-8 when it is valid UTF-8, else windows-1252 (curly quotes, not replacement
// characters); as data of no type or of type text/html, or as an HTML string.
TEST_F(ScreenText, AnUnlabelledPageShowsItsText) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* shown;
    };
    const Case cases[] = {
        {"windows-1252", "<p>\x93Hi\x94 caf\xE9</p>", "\u201CHi\u201D caf\u00E9"},
        {"bare windows-1252", "\x93Hi\x94", "\u201CHi\u201D"},
        {"UTF-8", "<p>\xE2\x80\x9CHi\xE2\x80\x9D caf\xC3\xA9</p>", "\u201CHi\u201D caf\u00E9"},
        {"meta charset", "<meta charset=\"KOI8-R\"><p>\xF0\xD2\xC9</p>", "\u041F\u0440\u0438"},
        {"meta content type", "<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=iso-8859-5'>\xBF", "\u041F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* type : {"", "text/html", "string"}) {
            SCOPED_TRACE(type);
            const bool asString = std::string(type) == "string";
            auto web = add(std::make_shared<WKWebView>(), CGRectMake(0, 300, 200, 88));
            if (asString)
                web->loadHTMLString(c.bytes, nullptr);
            else
                web->loadData(Value::Data(c.bytes.begin(), c.bytes.end()), type, "", nullptr);
            auto screen = UIScreenTextCapture();
            const auto* element = screen.elementWithText(c.shown);
            ASSERT_NE(element, nullptr) << screen.text();
            EXPECT_EQ(element->kind, UIScreenElementKind::Web);
            web->removeFromSuperview();
        }
    }
    // A string that is UTF-8 shows as UTF-8 whatever its <meta> says.
    auto web = add(std::make_shared<WKWebView>(), CGRectMake(0, 300, 200, 88));
    web->loadHTMLString("<meta charset=koi8-r><p>caf\xC3\xA9</p>", nullptr);
    auto screen = UIScreenTextCapture();
    EXPECT_NE(screen.elementWithText("caf\u00E9"), nullptr) << screen.text();
}

TEST_F(ScreenText, ElementsSayWhatCanBeTapped) {
    auto open = add(std::make_shared<UIButton>(), CGRectMake(20, 260, 100, 40));
    open->setTitle("Open", UIControlStateNormal);
    open->setSelected(true);
    auto off = add(std::make_shared<UIButton>(), CGRectMake(200, 260, 100, 40));
    off->setTitle("Off", UIControlStateNormal);
    off->setEnabled(false);
    label("Plain", CGRectMake(20, 100, 100, 20));
    auto tapped = label("Tap me", CGRectMake(20, 130, 100, 20));
    tapped->setUserInteractionEnabled(true);
    tapped->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>());

    auto screen = UIScreenTextCapture();
    struct Case {
        const char* text;
        UIScreenElementKind kind;
        bool tappable, selected, enabled;
    } cases[] = {
        {"Open", UIScreenElementKind::Button, true, true, true},
        {"Off", UIScreenElementKind::Button, false, false, false},
        {"Plain", UIScreenElementKind::Label, false, false, true},
        {"Tap me", UIScreenElementKind::Label, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UIScreenElement* e = screen.elementWithText(c.text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->tappable, c.tappable);
        EXPECT_EQ(e->selected, c.selected);
        EXPECT_EQ(e->enabled, c.enabled);
    }
    const UIScreenElement* button = screen.elementWithText("Open");
    EXPECT_EQ(button->frame, CGRectMake(20, 260, 100, 40));
    EXPECT_EQ(button->cells, CGRectMake(4, 11, 20, 3));
    EXPECT_EQ(button->view.lock(), open);
    // The button's title is part of the button, not an element of its own.
    int opens = 0;
    for (const auto& e : screen.elements) opens += e.text == "Open";
    EXPECT_EQ(opens, 1);
}

TEST_F(ScreenText, TableUnderThreeTabsWithABadgeAndADot) {
    auto list = std::make_shared<RowsController>();
    list->count = 1000;
    list->setTabBarItem(std::make_shared<UITabBarItem>("Devices", bitmap("dev", 30), 0));
    auto history = std::make_shared<UIViewController>();
    history->setTabBarItem(std::make_shared<UITabBarItem>("History", bitmap("his", 30), 1));
    history->tabBarItem()->setBadgeValue("99+");
    auto settings = std::make_shared<UIViewController>();
    settings->setTabBarItem(std::make_shared<UITabBarItem>("Settings", bitmap("set", 30), 2));
    settings->tabBarItem()->setBadgeValue("");
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({list, history, settings});
    tabs->tabBar()->setBackgroundColor(UIColor::whiteColor());  // opaque, as the app's bars are
    window->setRootViewController(tabs);

    // Rows of 44 points take two grid rows, starting below the status bar's safe area (the
    // table's content rests at its adjusted top); the bar (opaque) blanks what it covers, draws
    // its hairline, and on the hairline's row the images (whose row the titles take), the badge and
    // the dot; then the titles.
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.text(), R"(


   Row 0

   Row 1

   Row 2

   Row 3

   Row 4

   Row 5

   Row 6

   Row 7

   Row 8

   Row 9

   Row 10

   Row 11

   Row 12

   Row 13

   Row 14

------------▪------------------------▪-99+    ----------------▪- • --------
       [Devices]                 History                 Settings

)");
    struct Case {
        const char* text;
        bool selected;
    } tabCases[] = {{"[Devices]", true}, {"History 99+", false}, {"Settings", false}};
    for (const auto& c : tabCases) {
        SCOPED_TRACE(c.text);
        const UIScreenElement* e = screen.elementWithText(c.text);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, UIScreenElementKind::Tab);
        EXPECT_EQ(e->selected, c.selected);
        EXPECT_TRUE(e->tappable);
    }
    const UIScreenElement* row = screen.elementWithText("Row 3");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->tappable);  // a touch there selects the cell

    // A tap on a tab's centre switches; the next screen says so.
    UITouchInjection::tap(screen.elementWithText("History")->center(), window.get());
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(UIScreenTextCapture().lines[34], "        Devices                 [History]                Settings");
}

TEST_F(ScreenText, NavigationOverATableUnderTabsThenAPushedScreen) {
    auto list = std::make_shared<RowsController>();
    list->count = 1000;
    list->navigationItem()->setTitle("Devices");
    auto nav = UINavigationController::withRootViewController(list);
    nav->setTabBarItem(std::make_shared<UITabBarItem>("Devices", bitmap("dev", 30), 0));
    nav->navigationBar()->setBarTintColor(UIColor::whiteColor());
    nav->navigationBar()->setTranslucent(false);  // content starts below an opaque bar
    auto history = std::make_shared<UIViewController>();
    history->setTabBarItem(std::make_shared<UITabBarItem>("History", bitmap("his", 30), 1));
    history->tabBarItem()->setBadgeValue("99+");
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({nav, history});
    tabs->tabBar()->setBackgroundColor(UIColor::whiteColor());
    tabs->tabBar()->setTranslucent(false);
    window->setRootViewController(tabs);

    // The opaque bars: the title centred on the bar's row, its hairline below, the rows from
    // under the bar down to the tab bar.
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.text(), R"(


                              Devices
---------------------------------------------------------------------------
   Row 0

   Row 1

   Row 2

   Row 3

   Row 4

   Row 5

   Row 6

   Row 7

   Row 8

   Row 9

   Row 10

   Row 11

   Row 12

   Row 13

------------------▪-------------------------------------▪ 99+    ----------
             [Devices]                              History

)");

    auto detail = std::make_shared<UIViewController>();
    detail->navigationItem()->setTitle("iPhone X");
    detail->view()->setBackgroundColor(UIColor::whiteColor());
    auto star = std::make_shared<UIButton>(CGRectMake(0, 0, 24, 24));
    star->setImage(bitmap("ECBusLineStarOff", 24), UIControlStateNormal);
    detail->navigationItem()->setRightBarButtonItem(UIBarButtonItem::withCustomView(star));
    label("15.2  (19C56)", CGRectMake(16, 150, 300, 44), detail->view());
    nav->pushViewController(detail, true);
    ManualClock::advance(1);
    // The back button names the screen below, its brackets around a title that fills it; the title, longer than the one before, shows whole;
    // the right item's image, narrower than its name, spreads its name over the blank bar.
    auto pushed = UIScreenTextCapture();
    EXPECT_EQ(pushed.text(), R"(


[Devices]                    iPhone X                                 [▪]
---------------------------------------------------------------------------






   15.2  (19C56)





















------------------▪-------------------------------------▪ 99+    ----------
             [Devices]                              History

)");
    const UIScreenElement* back = pushed.elementWithText("Devices");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->kind, UIScreenElementKind::Button);
    EXPECT_TRUE(back->tappable);

    // Tapping the back button's centre pops; the list is back.
    UITouchInjection::tap(back->center(), window.get());
    ManualClock::advance(1);
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_EQ(UIScreenTextCapture().text(), screen.text());
}

// An image prints as the glyph its bundle gives its name, in its own colour; without one as a
// block in its average colour; never as its name.
TEST_F(ScreenText, ImagesPrintAsTheirGlyphsOrABlock) {
    TestTempFolder folder("uikit-glyphs");
    std::ofstream(folder.path() + "/ImageText.json") << R"({"tick": "\u2713", "wide": "\u5b57"})";
    for (const char* name : {"tick", "wide", "plain"}) writeRedImage(folder.path() + "/" + name + ".png");
    auto bundle = NSBundle::bundleWithPath(folder.path());
    ASSERT_TRUE(bundle);
    add(std::make_shared<UIImageView>(UIImageNamed("tick", bundle)), CGRectMake(20, 110, 20, 20));
    add(std::make_shared<UIImageView>(UIImageNamed("wide", bundle)), CGRectMake(100, 110, 20, 20));
    add(std::make_shared<UIImageView>(UIImageNamed("plain", bundle)), CGRectMake(200, 110, 20, 20));
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.lines[5], "      \u2713               \u5b57                  \u25aa");
    for (const auto& run : screen.runs[5])
        if (run.text.find_first_not_of(' ') != std::string::npos) {
            SCOPED_TRACE(run.text);
            EXPECT_EQ(run.foreground, 0xFFFF0000u);  // the pixels' red
        }
    EXPECT_EQ(screen.text().find("<"), std::string::npos);
}

// An image whose glyph is a line's stroke draws it all along its frame, in the cells left blank;
// shorter than two cells, it is one glyph as any image.
TEST_F(ScreenText, AnImageOfALineRunsAlongItsFrame) {
    TestTempFolder folder("uikit-strokes");
    std::ofstream(folder.path() + "/ImageText.json") << R"({"rule": "\u2502", "dash": "\u2500"})";
    for (const char* name : {"rule", "dash"}) writeRedImage(folder.path() + "/" + name + ".png");
    auto bundle = NSBundle::bundleWithPath(folder.path());
    ASSERT_TRUE(bundle);
    add(std::make_shared<UIImageView>(UIImageNamed("rule", bundle)), CGRectMake(50, 100, 1, 88));
    label("on the line", CGRectMake(50, 140, 150, 20));
    add(std::make_shared<UIImageView>(UIImageNamed("dash", bundle)), CGRectMake(100, 210, 40, 1));
    add(std::make_shared<UIImageView>(UIImageNamed("rule", bundle)), CGRectMake(200, 210, 1, 10));
    EXPECT_EQ(rows(UIScreenTextCapture(), 5, 9),
              "          \u2502\n"
              "          on the line\n"
              "          \u2502\n"
              "          \u2502\n"
              "                    \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500            \u2502\n");
}

// Cells carry the colours the views resolve for the appearance: the text's, and the
// backgrounds behind it, opaque ones covering, others laid over at their opacity.
TEST_F(ScreenText, CellsCarryTheResolvedColours) {
    auto panel = add(std::make_shared<UIView>(), CGRectMake(0, 88, 375, 44));
    panel->setBackgroundColor(UIColor::systemBackgroundColor());
    auto l = label("Text", CGRectMake(20, 0, 100, 44), panel);
    l->setTextColor(UIColor::labelColor());
    auto veil = add(std::make_shared<UIView>(), CGRectMake(0, 176, 375, 22));
    veil->setBackgroundColor(UIColor::colorWithRed(0, 0, 1, 0.5));
    auto cellAt = [](const UIScreenText& screen, int row, int column) {
        for (const auto& run : screen.runs[static_cast<std::size_t>(row)])
            if (column >= run.column && column < run.column + run.width) return run;
        return UIScreenRun{};
    };
    const struct {
        int64_t style;
        uint32_t text, background;
    } cases[] = {{UIUserInterfaceStyleLight, 0xFF000000u, 0xFFFFFFFFu}, {UIUserInterfaceStyleDark, 0xFFFFFFFFu, 0xFF000000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        window->setOverrideUserInterfaceStyle(c.style);
        auto screen = UIScreenTextCapture();
        const auto text = cellAt(screen, 5, 5);
        EXPECT_EQ(text.text.substr(0, 1), "T");
        EXPECT_EQ(text.foreground, c.text);
        EXPECT_EQ(text.background, c.background);
        // Half a blue (alpha 128 of 255) over the root's white: a light blue, in both styles
        // (the root is white).
        EXPECT_EQ(cellAt(screen, 8, 30).background, 0xFF7F7FFFu);
    }
}

// Every glyph on a painted cell has a colour of its own that reads on it in both appearances,
// and a glyph on the terminal's own background none: a button's brackets take the colour of
// its title or face, the marks the printer draws itself (a panel's frame, a progress bar) black
// or white for their background, a panel keeps the colour behind it, and what a see-through
// view covers shows through it, its text as its background.
TEST_F(ScreenText, EveryGlyphOnAPaintedCellReadsOnIt) {
    // Rows 0...19 painted, the rest the terminal's own.
    root->view()->setBackgroundColor(nullptr);
    auto sheet = add(std::make_shared<UIView>(), CGRectMake(0, 0, 375, 440));
    sheet->setBackgroundColor(UIColor::systemBackgroundColor());
    auto titled = add(UIButton::buttonWithType(UIButtonTypeSystem), CGRectMake(20, 88, 100, 22), sheet);
    titled->setTitle("Go", UIControlStateNormal);
    auto faced = add(UIButton::buttonWithType(UIButtonTypeCustom), CGRectMake(200, 88, 15, 22), sheet);
    faced->setImage(bitmap("face", 8)->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate), UIControlStateNormal);
    faced->setTintColor(UIColor::systemRedColor());
    // A panel over a row with text on it, with a text of its own.
    label("behind the panel", CGRectMake(20, 132, 300, 22), sheet);
    auto panel = add(std::make_shared<UIVisualEffectView>(), CGRectMake(10, 110, 300, 88), sheet);
    panel->layer()->setCornerRadius(10);
    label("in the panel", CGRectMake(20, 22, 200, 22), panel->contentView());
    auto progress = add(std::make_shared<UIProgressView>(), CGRectMake(20, 240, 100, 4), sheet);
    progress->setProgress(0.5f);
    auto veiled = label("veiled", CGRectMake(20, 286, 100, 22), sheet);
    auto veil = add(std::make_shared<UIView>(), CGRectMake(0, 286, 375, 22), sheet);
    veil->setBackgroundColor(UIColor::colorWithWhite(0.4, 0.5));
    label("unpainted", CGRectMake(20, 528, 100, 22));

    auto runAt = [](const UIScreenText& screen, int row, int column) {
        for (const auto& run : screen.runs[static_cast<std::size_t>(row)])
            if (column >= run.column && column < run.column + run.width) return run;
        return UIScreenRun{};
    };
    auto mixed = [](uint32_t below, int grey, double alpha) {
        auto channel = [&](int shift) {
            return uint32_t(std::lround(grey * alpha + double((below >> shift) & 0xFF) * (1 - alpha))) << shift;
        };
        return 0xFF000000u | channel(16) | channel(8) | channel(0);
    };
    for (int64_t style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
        SCOPED_TRACE(style == UIUserInterfaceStyleLight ? "light" : "dark");
        window->setOverrideUserInterfaceStyle(style);
        const auto screen = UIScreenTextCapture();
        ASSERT_EQ(screen.lines[4], "    [      Go          ]                [\u25aa]") << screen.text();
        ASSERT_NE(screen.text().find("|   in the panel"), std::string::npos) << screen.text();
        EXPECT_EQ(screen.text().find("behind"), std::string::npos) << screen.text();
        EXPECT_EQ(screentext::unreadableText(screen), std::vector<std::string>{}) << screen.text();
        const auto title = runAt(screen, 4, 11);
        EXPECT_EQ(runAt(screen, 4, 4).foreground, title.foreground);
        EXPECT_EQ(runAt(screen, 4, 23).foreground, title.foreground);
        const auto face = runAt(screen, 4, 41);
        EXPECT_EQ(runAt(screen, 4, 40).foreground, face.foreground);
        EXPECT_EQ(runAt(screen, 4, 42).foreground, face.foreground);
        // The panel's cells keep the sheet's colour, the row with text behind it as the others.
        const uint32_t sheetColour = style == UIUserInterfaceStyleLight ? 0xFFFFFFFFu : 0xFF000000u;
        EXPECT_EQ(runAt(screen, 5, 30).background, sheetColour);
        EXPECT_EQ(runAt(screen, 6, 30).background, sheetColour);
        // The veil lays half a grey (alpha 128 of 255) over the text as over the sheet.
        const uint32_t text = resolvedText(*veiled);
        const auto shown = runAt(screen, 13, 4);
        EXPECT_EQ(shown.text.substr(0, 6), "veiled");
        EXPECT_EQ(shown.background, mixed(sheetColour, 102, 128 / 255.0));
        EXPECT_EQ(shown.foreground, mixed(text, 102, 128 / 255.0));
        const auto bare = runAt(screen, 24, 4);
        EXPECT_EQ(bare.text.substr(0, 9), "unpainted");
        EXPECT_EQ(bare.foreground, 0u);
    }
}

// Tables, their cells and opaque bars take the appearance's background unless given one, so the
// text on them, in the label colour by default, reads in both appearances.
TEST_F(ScreenText, TablesAndBarsReadInBothAppearances) {
    auto list = std::make_shared<RowsController>();
    list->count = 30;
    list->navigationItem()->setTitle("Devices");
    auto nav = UINavigationController::withRootViewController(list);
    nav->navigationBar()->setTranslucent(false);
    window->setRootViewController(nav);
    auto sheet = std::make_shared<SKStoreProductViewController>();
    for (bool presented : {false, true}) {
        if (presented) {
            nav->presentViewController(sheet, false);
            ManualClock::advance(1);
        }
        for (int64_t style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
            SCOPED_TRACE(std::string(presented ? "the product sheet, " : "the list, ") + std::to_string(style));
            window->setOverrideUserInterfaceStyle(style);
            auto screen = UIScreenTextCapture();
            ASSERT_NE(screen.elementWithText(presented ? "Done" : "Row 3"), nullptr) << screen.text();
            if (!presented) {
                ASSERT_NE(screen.elementWithText("Devices"), nullptr);
                EXPECT_GE(screentext::colouredTextRuns(screen), 10u);
            }
            EXPECT_EQ(screentext::unreadableText(screen), std::vector<std::string>{}) << screen.text();
        }
    }
}

// The spinner takes one cell and turns with the main clock; so does a view that draws a
// spinner with layers turning without end.
TEST_F(ScreenText, SpinnersTurnWithTheClock) {
    auto spinner = add(std::make_shared<UIActivityIndicatorView>(), CGRectMake(20, 110, 20, 20));
    spinner->startAnimating();
    auto drawn = add(std::make_shared<UIView>(), CGRectMake(200, 110, 20, 20));
    auto ring = CALayer::layer();
    auto turn = CABasicAnimation::animationWithKeyPath("transform.rotation");
    turn->duration = 1;
    turn->repeatCount = HUGE_VAL;
    ring->addAnimation(turn, "rotate");
    drawn->layer()->addSublayer(ring);
    auto first = UIScreenTextCapture();
    ManualClock::advance(0.1);
    auto second = UIScreenTextCapture();
    std::size_t spinners = 0;
    for (const auto& e : second.elements) spinners += e.kind == UIScreenElementKind::Indicator ? 1 : 0;
    EXPECT_EQ(spinners, 2u);
    EXPECT_NE(first.lines[5], second.lines[5]);
    EXPECT_EQ(first.lines[5].find('*'), std::string::npos);
    spinner->stopAnimating();
    ring->removeAllAnimations();
    EXPECT_EQ(UIScreenTextCapture().lines[5], "");
}

// A label of more than one line prints its whole text wrapped at its width in cells; what does
// not fit its rows ends in "…" after a word.
TEST_F(ScreenText, LabelsOfSeveralLinesWrapWithinTheirFrame) {
    auto fits = label("No jailbreak yet. Check back later.", CGRectMake(20, 88, 100, 44));
    fits->setNumberOfLines(0);
    auto cut = label("one two three four five six seven", CGRectMake(200, 88, 50, 44));
    cut->setNumberOfLines(2);
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(rows(screen, 4, 5),
              "    No jailbreak yet.                   one two\n"
              "    Check back later.                   three\u2026\n");
}

// Rows are taller than lines of text, so labels that do not overlap can meet on a row: the later
// one moves to the next row its frame touches, or keeps to its own columns; a label laid over
// another prints over it.
TEST_F(ScreenText, LabelsThatMeetOnARowKeepTheirGlyphs) {
    struct Case {
        const char* name;
        std::function<void(const UIViewPtr& root)> place;
        const char* rows5to7;
    };
    auto put = [](const UIViewPtr& parent, const std::string& text, CGRect frame, int64_t lines = 1) {
        auto l = std::make_shared<UILabel>(frame);
        l->setText(text);
        l->setNumberOfLines(lines);
        parent->addSubview(l);
    };
    const Case cases[] = {
        {"stacked: the later moves down",
         [&](const UIViewPtr& root) {
             put(root, "2023-09-18", CGRectMake(20, 100, 300, 20));
             put(root, "tvOS 17.0\niOS 17.0", CGRectMake(20, 120, 300, 40), 0);
         },
         "    2023-09-18\n"
         "    tvOS 17.0\n"
         "    iOS 17.0\n"},
        {"side by side: each keeps its columns",
         [&](const UIViewPtr& root) {
             put(root, "left", CGRectMake(20, 100, 100, 20));
             put(root, "right", CGRectMake(200, 110, 100, 20));
         },
         "    left                                right\n"
         "\n"
         "\n"},
        {"no row left: cut before the neighbour",
         [&](const UIViewPtr& root) {
             put(root, "2023-09-18", CGRectMake(100, 100, 200, 20));
             auto row = std::make_shared<UIView>(CGRectMake(0, 110, 375, 22));
             row->setClipsToBounds(true);
             root->addSubview(row);
             put(row, "tvOS 17.0 and iPadOS 17.0", CGRectMake(0, 5, 375, 17));
         },
         "tvOS 17.0 and iPadO\u20262023-09-18\n"
         "\n"
         "\n"},
        {"laid over: prints over",
         [&](const UIViewPtr& root) {
             put(root, "underneath", CGRectMake(20, 100, 300, 20));
             put(root, "over", CGRectMake(20, 105, 300, 20));
         },
         "    overrneath\n"
         "\n"
         "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = add(std::make_shared<UIView>(), root->view()->bounds());
        c.place(holder);
        EXPECT_EQ(rows(UIScreenTextCapture(), 5, 7), c.rows5to7);
        holder->removeFromSuperview();
    }
}

// A label of two lines showing one and a single-line label centred alike print on one row,
// wherever the rows fall across them.
TEST_F(ScreenText, LabelsCentredAlikeShareARow) {
    auto version = label("15.2  (19C56)", CGRectZero);
    version->setNumberOfLines(2);
    auto mark = label("\u2705", CGRectZero);
    mark->setTextAlignment(NSTextAlignmentRight);
    for (int offset = 0; offset < 22; ++offset) {
        SCOPED_TRACE(offset);
        version->setFrame(CGRectMake(16, 88 + offset, 296, 44));
        mark->setFrame(CGRectMake(319, 88 + offset, 40, 44));
        auto screen = UIScreenTextCapture();
        const UIScreenElement* left = screen.elementWithText("(19C56)");
        const UIScreenElement* right = screen.elementWithText("\u2705");
        ASSERT_TRUE(left && right);
        int versionRow = -1, markRow = -1;
        for (std::size_t r = 0; r < screen.lines.size(); ++r) {
            if (screen.lines[r].find("(19C56)") != std::string::npos) versionRow = static_cast<int>(r);
            if (screen.lines[r].find("\u2705") != std::string::npos) markRow = static_cast<int>(r);
        }
        EXPECT_NE(versionRow, -1);
        EXPECT_EQ(versionRow, markRow) << screen.text();
    }
}

// A row that a clipping view (a table's bounds) cuts shows what lies on each of its text rows
// together or not at all: its labels that share a text row, and the line running down it, keep
// the rows they take unclipped, and a label does not move into view without the rest.
TEST_F(ScreenText, ARowCutByAClipShowsWhatSharesATextRowTogether) {
    TestTempFolder folder("uikit-cut-rows");
    std::ofstream(folder.path() + "/ImageText.json") << R"({"rule": "\u2502"})";
    writeRedImage(folder.path() + "/rule.png");
    auto bundle = NSBundle::bundleWithPath(folder.path());
    ASSERT_TRUE(bundle);
    // Clips rows 4 to 13.
    auto clipper = add(std::make_shared<UIView>(), CGRectMake(0, 88, 375, 220));
    auto row = add(std::make_shared<UIView>(), CGRectMake(0, 0, 375, 88), clipper);
    row->setBackgroundColor(UIColor::whiteColor());
    add(std::make_shared<UIImageView>(UIImageNamed("rule", bundle)), CGRectMake(12, 0, 1, 88), row);
    auto version = label("15.2  (19C56)", CGRectMake(16, 22, 296, 44), row);
    version->setNumberOfLines(2);
    label("\u2705", CGRectMake(319, 22, 40, 44), row)->setTextAlignment(NSTextAlignmentRight);
    // The text row of the version and of the mark, -1 where it does not show.
    const auto rowsOf = [](const UIScreenText& screen) {
        std::array<int, 2> at{-1, -1};
        const char* texts[] = {"(19C56)", "\u2705"};
        for (std::size_t r = 0; r < screen.lines.size(); ++r)
            for (std::size_t i = 0; i < at.size(); ++i)
                if (screen.lines[r].find(texts[i]) != std::string::npos) at[i] = static_cast<int>(r);
        return at;
    };
    for (const double y : {-60.0, -50.0, -45.0, -40.0, -33.0, -30.0, -26.0, -22.0, 160.0, 170.0, 176.0, 181.0, 187.0,
                           192.0, 200.0, 210.0}) {
        SCOPED_TRACE(y);
        row->setFrame(CGRectMake(0, y, 375, 88));
        clipper->setClipsToBounds(false);
        const auto unclipped = rowsOf(UIScreenTextCapture());
        ASSERT_NE(unclipped[0], -1);
        ASSERT_EQ(unclipped[1], unclipped[0]);
        clipper->setClipsToBounds(true);
        auto screen = UIScreenTextCapture();
        const auto clipped = rowsOf(screen);
        const bool inClip = unclipped[0] >= 4 && unclipped[0] <= 13;
        EXPECT_EQ(clipped[0], inClip ? unclipped[0] : -1) << screen.text();
        EXPECT_EQ(clipped[1], clipped[0]) << screen.text();
        // The line runs beside the text wherever the text shows.
        if (clipped[0] >= 0) {
            EXPECT_EQ(screen.lines[static_cast<std::size_t>(clipped[0])].rfind("  \u2502", 0), 0u) << screen.text();
        }
    }
}

// An opaque view blanks the rows whose centres it covers, so the text of what lies in the view
// above keeps to that view's rows: a last line that would fall on the next view's row gives way
// to "…" instead of being blanked there. Rows are taller than lines: the lines a label draws may
// take the rows of its view below its frame.
TEST_F(ScreenText, WrappedTextKeepsToTheRowsOfItsBackground) {
    struct Case {
        const char* name;
        double firstHeight;  // of the view the label lies in, from y 88
        CGRect label;
        const char* text;
        const char* rows4to9;
    } cases[] = {
        {"the next view's rows are not its own", 72, CGRectMake(20, 32, 300, 38), "one\ntwo\nthree",
         "\n"
         "    one\n"
         "    two\u2026\n"
         "\n"
         "\n"
         "    next\n"},
        {"the lines it draws take its view's rows", 110, CGRectMake(20, 12, 300, 74), "a\nb\nc\nd\ne",
         "    a\n"
         "    b\n"
         "    c\n"
         "    d\n"
         "    e\n"
         "    next\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = add(std::make_shared<UIView>(), root->view()->bounds());
        auto first = add(std::make_shared<UIView>(), CGRectMake(0, 88, 375, c.firstHeight), holder);
        first->setBackgroundColor(UIColor::whiteColor());
        auto text = label(c.text, c.label, first);
        text->setFont(UIFont::systemFontOfSize(12));
        text->setNumberOfLines(0);
        // The next view, from the first one's bottom, with a label on row 9.
        const double top = 88 + c.firstHeight;
        auto second = add(std::make_shared<UIView>(), CGRectMake(0, top, 375, 220 - top), holder);
        second->setBackgroundColor(UIColor::whiteColor());
        label("next", CGRectMake(20, 198 - top, 300, 20), second);
        EXPECT_EQ(rows(UIScreenTextCapture(), 4, 9), c.rows4to9);
        holder->removeFromSuperview();
    }
}

// Under a translucent bar a table starts just below it, on the phone's screens with and without
// the notch: a caption at the top of its header takes the first row under the bar, where the
// bar's hairline would otherwise print.
TEST_F(ScreenText, ATableUnderATranslucentBarStartsJustBelowIt) {
    for (const char* spec : {"375x812@3", "375x667@2"}) {
        SCOPED_TRACE(spec);
        UIScreen::setMainScreenSpecForTesting(std::string(spec));
        window->setHidden(true);
        window = UIWindow::windowWithFrame(UIScreen::mainScreen()->bounds());
        auto list = std::make_shared<RowsController>();
        list->count = 30;
        list->navigationItem()->setTitle("Devices");
        auto nav = UINavigationController::withRootViewController(list);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        auto header = std::make_shared<UIView>(CGRectMake(0, 0, 375, 70));
        label("Caption", CGRectMake(16, 8, 343, 22), header);
        list->tableView()->setTableHeaderView(header);
        window->layoutIfNeeded();
        const CGRect bar = nav->navigationBar()->convertRectToView(nav->navigationBar()->bounds(), nullptr);
        const auto below = static_cast<std::size_t>(std::ceil(CGRectGetMaxY(bar) / 22));
        auto screen = UIScreenTextCapture();
        EXPECT_EQ(list->tableView()->adjustedContentInset().top, CGRectGetMaxY(bar));
        ASSERT_LT(below, screen.lines.size());
        EXPECT_EQ(screen.lines[below], "   Caption") << screen.text();
    }
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
}

}  // namespace

TEST_F(ScreenText, AlertOverAList) {
    auto list = std::make_shared<RowsController>();
    list->count = 1000;
    window->setRootViewController(list);
    auto alert = UIAlertController::alertControllerWithTitle("Update", "Three builds are signed", UIAlertControllerStyleAlert);
    std::vector<std::string> handled;
    alert->addAction(UIAlertAction::actionWithTitle("Later", UIAlertActionStyleCancel,
                                                    [&](UIAlertAction&) { handled.push_back("Later"); }));
    alert->addAction(UIAlertAction::actionWithTitle("Show", UIAlertActionStyleDefault,
                                                    [&](UIAlertAction&) { handled.push_back("Show"); }));
    list->presentViewController(alert, true, nullptr);
    ManualClock::advance(UIAlertController::kTransitionDuration + 0.01);

    // The list stays behind the panel: a box with the title, the message and one button per action.
    // The two buttons meet in one cell, where the first one's closing bracket stands.
    auto screen = UIScreenTextCapture();
    EXPECT_EQ(screen.text(), R"(


   Row 0

   Row 1

   Row 2

   Row 3

   Row 4

   Row 5

   Row 6  +-----------------------------------------------------+
          |                                                     |
   Row 7  |                       Update                        |
          |               Three builds are signed               |
   Row 8  |                                                     |
          |        Later             ]         Show             |
   Row 9  +-----------------------------------------------------+

   Row 10

   Row 11

   Row 12

   Row 13

   Row 14

   Row 15

   Row 16
)");

    // A tap on a button's centre dismisses the alert; its handler runs after, and the list is back.
    const UIScreenElement* show = screen.elementWithText("Show");
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->tappable);
    UITouchInjection::tap(show->center(), window.get());
    ManualClock::advance(UIAlertController::kTransitionDuration + 0.01);
    EXPECT_EQ(handled, std::vector<std::string>{"Show"});
    UIScreenText after = UIScreenTextCapture();
    EXPECT_EQ(after.elementWithText("Show"), nullptr);
    EXPECT_NE(after.elementWithText("Row 3"), nullptr);
}
