/*
 * Checks the leaf views and text types through what they measure, lay out, record and show. Labels
 * and string measuring rely on the system font's fixed advances, so widths and heights come out as
 * exact numbers. Animated views run on a ManualClock, so each advance lands on a known frame. The
 * web view tests check how bytes are decoded under a charset name, a guess or a declaration in the
 * page, and in what order navigation delegate events arrive on the main run loop.
 */
#include <platform_uikit/UIActivityIndicatorView.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIFeedbackGenerator.h>
#include <platform_uikit/UIImageView.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIProgressView.h>
#include <platform_uikit/UITouch.h>
#include <platform_uikit/UIRefreshControl.h>
#include <platform_uikit/UIVisualEffectView.h>
#include <platform_uikit/WKWebView.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_net/NSURL.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "ForeignLocale.h"

namespace {

// Builds a w × h image by repeating one RGBA pixel, 8 bits per component with alpha last. The
// scale divides the point size, so a 4 × 2 image at scale 2 is 2 × 1 points.
UIImagePtr solid(std::size_t w, std::size_t h, std::array<uint8_t, 4> rgba, double scale = 1) {
    std::vector<uint8_t> px;
    for (std::size_t i = 0; i < w * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
    return UIImage::imageWithCGImage(
        std::make_shared<CGImage>(w, h, 8, kCGColorSpaceModelRGB, kCGImageAlphaLast, std::move(px)), scale,
        UIImageOrientationUp);
}

// At 10 pt "hello world" is 11 × 6 = 66 wide. In 60 points only ten characters fit on one line, so
// the ellipsis follows nine of them. With unlimited lines the text breaks after the space. At
// width 40 each word takes 5 × 6 = 30, so two lines give 30 × 24.
TEST(UILabel, MeasuresWrapsShrinksAndRecordsWhatItDrew) {
    auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 60, 40));
    label->setFont(UIFont::systemFontOfSize(10));  // 6 per character, lines 12
    label->setText("hello world");
    EXPECT_EQ(label->intrinsicContentSize(), CGSizeMake(66, 12));
    EXPECT_EQ(label->layoutInRect(label->bounds()).text(), "hello wor\u2026");
    label->setNumberOfLines(0);
    EXPECT_EQ(label->layoutInRect(label->bounds()).text(), "hello \nworld");
    EXPECT_EQ(label->sizeThatFits(CGSizeMake(40, 0)), CGSizeMake(30, 24));
    label->drawRect(label->bounds());
    ASSERT_TRUE(label->lastDrawnTextRect());
    EXPECT_EQ(*label->lastDrawnTextRect(), CGRectMake(0, 0, 60, 40));
    EXPECT_EQ(label->lastDrawnText().lines.size(), 2u);

    // Shrinking: one line scaled down to the width, not below the minimum.
    label->setNumberOfLines(1);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.5);
    label->setText("abcdefghij");  // 60 wide at 10 pt
    label->setFrame(CGRectMake(0, 0, 45, 20));
    EXPECT_NEAR(label->effectiveFont()->pointSize(), 7.5, 1e-9);
    label->setFrame(CGRectMake(0, 0, 15, 20));
    EXPECT_NEAR(label->effectiveFont()->pointSize(), 5, 1e-9);

    // Attributed text with an attachment and a larger run.
    auto text = std::make_shared<NSMutableAttributedString>("ab");
    auto attachment = std::make_shared<NSTextAttachment>();
    attachment->bounds = CGRectMake(0, 0, 20, 30);
    text->appendAttributedString(*NSAttributedString::attributedStringWithAttachment(attachment));
    text->appendAttributedString(NSAttributedString("cd"));
    text->addAttribute(NSFontAttributeName, Value(UIFont::systemFontOfSize(20)), NSMakeRange(3, 1));
    EXPECT_EQ(text->length(), 5u);
    EXPECT_EQ(text->runs().size(), 4u);
    EXPECT_TRUE(text->attributesAtIndex(3).count(Value(NSFontAttributeName)));
    label->setAdjustsFontSizeToFitWidth(false);
    label->setAttributedText(text);
    EXPECT_EQ(label->text(), "ab\uFFFCcd");
    auto size = label->sizeThatFits(CGSizeZero);
    EXPECT_EQ(size, CGSizeMake(6 + 6 + 20 + 12 + 6, 30));

    // Three characters at 6 each give 18, and a single line is 12 high.
    EXPECT_EQ(NSString::sizeWithAttributes("abc", {{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(10))}}),
              CGSizeMake(18, 12));
    // "aa bb" does not fit in 20, so it wraps to "aa" and "bb". That gives two lines of 12 × 12,
    // for 12 × 24.
    EXPECT_EQ(NSString::boundingRectWithSize("aa bb", CGSizeMake(20, 100), NSStringDrawingUsesLineFragmentOrigin,
                                            {{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(10))}})
                  .size,
              CGSizeMake(12, 24));
}

// A text shrunk to its label's width fits it whole, however the sum of its advances rounds.
TEST(UILabel, ATextShrunkToItsWidthShowsWhole) {
    const struct {
        double width;
        const char* text;
    } cases[] = {
        {168, "iPhone 11 Pro (12,3)"},
        {368, "iPad Pro 3rd Gen (11 inch, WiFi) (8,1)"},
        {218, "iPad Pro 3rd Gen (11 inch, WiFi) (8,1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (" in " + std::to_string(c.width)));
        auto label = std::make_shared<UILabel>(CGRectMake(16, 34, c.width, 28));
        label->setFont(UIFont::boldSystemFontOfSize(17));
        label->setAdjustsFontSizeToFitWidth(true);
        label->setMinimumScaleFactor(0.5);
        label->setText(c.text);
        // The text must come back whole and untruncated, and the font must be below 17, so the
        // shrinking really took place.
        const auto laid = label->layoutInRect(label->bounds());
        EXPECT_FALSE(laid.truncated);
        EXPECT_EQ(laid.text(), c.text);
        EXPECT_LT(label->effectiveFont()->pointSize(), 17);
    }
}

// Measuring finds the font among other attributes, whatever their keys, and only under its own name.
TEST(NSString, MeasuringFindsTheFontAmongOtherAttributes) {
    const Value font(UIFont::systemFontOfSize(10));
    struct Case {
        const char* name;
        Value::Dictionary attributes;
        CGSize size;
    };
    const Case cases[] = {
        {"font alone", {{Value(NSFontAttributeName), font}}, CGSizeMake(18, 12)},
        {"font among others",
         {{Value(NSForegroundColorAttributeName), Value(UIColor::redColor())},
          {Value(1), Value("number key")},
          {Value(NSFontAttributeName), font},
          {Value("NSKern"), Value(2)}},
         CGSizeMake(18, 12)},
        {"a name differing in case", {{Value("nsfont"), font}}, NSString::sizeWithAttributes("abc", {})},
        {"no attributes", {}, NSString::sizeWithAttributes("abc", {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NSString::boundingRectWithSize("abc", CGSizeMake(100, 100), NSStringDrawingUsesLineFragmentOrigin,
                                                c.attributes)
                      .size,
                  c.size);
    }
    // Without a font the size differs from 10 pt's, so the last two cases cannot match the first
    // by chance.
    EXPECT_NE(NSString::sizeWithAttributes("abc", {}), CGSizeMake(18, 12));
}

TEST(NSMutableAttributedString, AttributesOverPartOfAPairKeepTheText) {
    // "a", a character outside the basic plane (two UTF-16 units, 1 and 2), "b".
    const std::string text = "a\U0001F600b";
    struct Case {
        NSRange range;
        std::array<bool, 4> bold;  // per UTF-16 unit
    };
    // A range that covers either half of the pair marks both of its units. An empty range marks
    // nothing. Lengths up to SIZE_MAX are clamped to the end without overflow, and a range past
    // the end changes nothing.
    const Case cases[] = {
        {NSMakeRange(0, 2), {true, true, true, false}},   // ends inside the pair
        {NSMakeRange(2, 2), {false, true, true, true}},   // starts inside it
        {NSMakeRange(2, 0), {false, false, false, false}},
        {NSMakeRange(1, 2), {false, true, true, false}},
        {NSMakeRange(2, 1), {false, true, true, false}},  // its second half alone
        {NSMakeRange(3, SIZE_MAX), {false, false, false, true}},  // to the end, by the largest length
        {NSMakeRange(1, SIZE_MAX - 1), {false, true, true, true}},
        {NSMakeRange(9, 2), {false, false, false, false}},  // past the end
    };
    const Value bold(UIFont::boldSystemFontOfSize(20));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.location) + "+" + std::to_string(c.range.length));
        auto s = std::make_shared<NSMutableAttributedString>(text);
        s->addAttribute(NSFontAttributeName, bold, c.range);
        EXPECT_EQ(s->string(), text);
        EXPECT_EQ(s->length(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(s->attributesAtIndex(i).count(Value(NSFontAttributeName)) == 1, c.bold[i]) << i;
        // Removing over half the pair must leave the string intact as well.
        s->removeAttribute(NSFontAttributeName, NSMakeRange(2, 1));
        EXPECT_EQ(s->string(), text);
    }
    // Appending a string to itself doubles it (the runs are read while they grow).
    auto twice = std::make_shared<NSMutableAttributedString>("ab");
    twice->appendAttributedString(NSAttributedString("cd", {{Value(NSFontAttributeName), bold}}));
    for (int i = 0; i < 3; ++i) twice->appendAttributedString(*twice);
    EXPECT_EQ(twice->string(), "abcdabcdabcdabcdabcdabcdabcdabcd");
    EXPECT_EQ(twice->runs().size(), 16u);
    EXPECT_TRUE(twice->attributesAtIndex(30).count(Value(NSFontAttributeName)));
}

TEST(UIButton, PerStateValuesFallBackToNormal) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    auto normal = solid(2, 2, {255, 0, 0, 255}), pressed = solid(2, 2, {0, 0, 255, 255});
    button->setTitle("Go", UIControlStateNormal);
    button->setTitle("Going", UIControlStateHighlighted);
    button->setImage(normal, UIControlStateNormal);
    button->setImage(pressed, UIControlStateSelected);
    button->setBackgroundImage(pressed, UIControlStateDisabled);
    struct Case {
        const char* name;
        bool highlighted, selected, enabled;
        const char* title;
        UIImagePtr image, background;
    };
    // No value was set for highlighted and selected together, so neither the highlighted title nor
    // the selected image applies and every value falls back to normal.
    const Case cases[] = {
        {"normal", false, false, true, "Go", normal, nullptr},
        {"highlighted", true, false, true, "Going", normal, nullptr},
        {"selected", false, true, true, "Go", pressed, nullptr},
        {"highlighted and selected falls back to normal", true, true, true, "Go", normal, nullptr},
        {"disabled", false, false, false, "Go", normal, pressed},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        button->setEnabled(c.enabled);
        button->setSelected(c.selected);
        button->setHighlighted(c.highlighted);
        EXPECT_EQ(button->currentTitle().value_or(""), c.title);
        EXPECT_EQ(button->titleLabel()->text(), c.title);
        EXPECT_EQ(button->currentImage(), c.image);
        EXPECT_EQ(button->imageView()->image(), c.image);
        EXPECT_EQ(button->currentBackgroundImage(), c.background);
    }
    // The button goes back to the normal state before it is measured, so the title "Go" and the 2
    // × 2 image are what get sized.
    button->setEnabled(true);
    button->setHighlighted(false);
    button->setSelected(false);
    EXPECT_EQ(button->sizeThatFits(CGSizeZero), CGSizeMake(2 + 21, 21));  // "Go" at 17 pt is 20.4 × 20.4, rounded up
}

// Records every highlight change, so the test can show that the button's own touch handling goes
// through the overridable method.
class Highlighting : public UIButton {
public:
    std::vector<bool> seen;
    void setHighlighted(bool h) override {
        seen.push_back(h);
        UIButton::setHighlighted(h);
    }
};

TEST(UIButton, SetHighlightedIsOverridable) {
    auto button = std::make_shared<Highlighting>();
    button->setFrame(CGRectMake(0, 0, 50, 50));
    UITouchSet none;
    auto touch = std::make_shared<UITouch>();
    touch->setView(button, nullptr);
    touch->update(UITouchPhaseBegan, CGPointMake(10, 10), 0);
    button->touchesBegan({touch}, nullptr);
    button->touchesEnded({touch}, nullptr);
    // Touching down highlights the button and lifting the touch clears it, so the calls are
    // exactly true, then false.
    EXPECT_EQ(button->seen, (std::vector<bool>{true, false}));
}

TEST(UIImageView, AnimationImagesCycleOnTheClockAndTemplatesTakeTheTint) {
    ManualClock::Scope clock;
    auto red = solid(1, 1, {255, 0, 0, 255}), green = solid(1, 1, {0, 255, 0, 255});
    auto view = std::make_shared<UIImageView>(solid(4, 2, {0, 0, 0, 128}, 2));
    EXPECT_EQ(view->frame().size, CGSizeMake(2, 1));
    EXPECT_EQ(view->intrinsicContentSize(), CGSizeMake(2, 1));
    auto still = view->image();
    // Two images over a duration of 1 show for 0.5 each. A repeat count of 2 ends after 2 in
    // total, and then the still image returns.
    view->setAnimationImages({red, green});
    view->setAnimationDuration(1);
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    EXPECT_EQ(view->displayedImage(), red);
    ManualClock::advance(0.5);
    EXPECT_EQ(view->displayedImage(), green);
    ManualClock::advance(1.0);
    EXPECT_TRUE(view->isAnimating());
    ManualClock::advance(0.5);
    EXPECT_FALSE(view->isAnimating());  // two cycles done
    EXPECT_EQ(view->displayedImage(), still);

    // A template image takes its colour from the tint and keeps its own alpha, so the black pixel
    // at 128 alpha becomes red at 128.
    view->setImage(still->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate));
    view->setTintColor(UIColor::redColor());
    auto shown = view->renderedImage();
    EXPECT_EQ(shown->CGImage()->pixelAt(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));
    view->setImage(still);
    EXPECT_EQ(view->renderedImage(), still);
}

TEST(LeafViews, IndicatorRefreshProgressEffectsAndFeedback) {
    ManualClock::Scope clock;
    struct StyleCase {
        int64_t style;
        CGSize size;
    };
    // Style values, cast without checking, map to either 37 × 37 or 20 × 20. This includes a value
    // that no named style has.
    for (auto c : {StyleCase{0, {37, 37}}, {1, {20, 20}}, {2, {20, 20}}, {100, {20, 20}}, {101, {37, 37}}, {55, {20, 20}}}) {
        SCOPED_TRACE(c.style);
        UIActivityIndicatorView view(static_cast<UIActivityIndicatorViewStyle>(c.style));
        EXPECT_EQ(view.intrinsicContentSize(), c.size);
    }
    auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleMedium);
    // With hidesWhenStopped the spinner stays hidden until it animates, hides again on stop, and
    // shows once that flag is cleared.
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isHidden());
    // A quarter turn, π/2, after 0.25 means one full turn per unit of clock time.
    ManualClock::advance(0.25);
    EXPECT_NEAR(spinner->layer()->presentationLayer()->animatableValue("transform.rotation.z").doubleValue(), M_PI / 2,
                1e-6);
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Stopping removes the rotation animation from the layer, not just its visibility.
    EXPECT_TRUE(spinner->layer()->animationKeys().empty());
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());

    auto refresh = std::make_shared<UIRefreshControl>();
    int pulls = 0;
    refresh->addTarget(nullptr, "pulled", [&](UIControl&, UIEvent*) { ++pulls; }, UIControlEventValueChanged);
    refresh->beginRefreshing();
    EXPECT_TRUE(refresh->isRefreshing());
    EXPECT_EQ(pulls, 0);  // beginning in code tells no target
    refresh->endRefreshing();
    // The simulated pull sends the value-changed action, and refreshing then reads true through
    // key-value access.
    refresh->simulatePullToRefresh();
    EXPECT_EQ(pulls, 1);
    EXPECT_TRUE(refresh->valueForKey("refreshing").boolValue());

    auto progress = std::make_shared<UIProgressView>(UIProgressViewStyleDefault);
    progress->setProgress(0.25f, true);
    EXPECT_FLOAT_EQ(progress->progress(), 0.25f);
    EXPECT_TRUE(progress->lastChangeAnimated());
    // A bar 37.5 wide at 0.25 means the track is 150 wide.
    EXPECT_NEAR(progress->barLayer()->bounds().size.width, 37.5, 1e-6);
    // Values above 1 clamp to 1, and values set through key-value access clamp at 0 the same way.
    progress->setProgress(7);
    EXPECT_FLOAT_EQ(progress->progress(), 1);
    progress->setValue(Value(-1.0), "progress");
    EXPECT_FLOAT_EQ(progress->progress(), 0);

    auto blur = std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(UIBlurEffectStyleDark));
    blur->setFrame(CGRectMake(0, 0, 30, 30));
    auto content = blur->contentView();
    // The content view fills the effect view's bounds.
    EXPECT_EQ(content->frame(), CGRectMake(0, 0, 30, 30));
    EXPECT_EQ(std::dynamic_pointer_cast<UIBlurEffect>(blur->effect())->style(), UIBlurEffectStyleDark);

    // The shared record is cleared first, so only this generator's prepare and notification appear
    // in it.
    UIFeedbackGenerator::clearRecordedFeedback();
    UINotificationFeedbackGenerator generator;
    generator.prepare();
    generator.notificationOccurred(UINotificationFeedbackTypeError);
    EXPECT_EQ(UIFeedbackGenerator::recordedFeedback(), (std::vector<std::string>{"prepare", "notification 2"}));
}

// Logs each navigation callback as a short string, with failures carrying their error code, so the
// order of calls can be compared.
struct NavigationLog : WKNavigationDelegate {
    std::vector<std::string> events;
    void webViewDidStartProvisionalNavigation(WKWebView&, WKNavigation*) override { events.push_back("start"); }
    void webViewDidFinishNavigation(WKWebView&, WKNavigation*) override { events.push_back("finish"); }
    void webViewDidFailNavigation(WKWebView&, WKNavigation*, const NSError& e) override {
        events.push_back("fail " + std::to_string(e.code()));
    }
};

// In Turkish, 'I' lowercases to a dotless i, so a tag match that follows the locale's case rules
// would miss "TITLE". The tag must be found in either case anyway.
TEST(WKWebView, TheTitleTagIsFoundInAnyCaseUnderATurkishLocale) {
    const ForeignLocale locale(ForeignLocale::kTurkish);
    if (!locale.name()) GTEST_SKIP() << "no Turkish locale is installed";
    for (const char* html : {"<HTML><TITLE>Tab</TITLE></HTML>", "<html><Title>Tab</tItle></html>"}) {
        SCOPED_TRACE(html);
        auto web = std::make_shared<WKWebView>(CGRectMake(0, 0, 100, 100));
        web->loadHTMLString(html, nullptr);
        EXPECT_EQ(web->title(), "Tab");
    }
}

TEST(WKWebView, KeepsTheDocumentAndTellsItsDelegate) {
    auto web = std::make_shared<WKWebView>(CGRectMake(0, 0, 100, 100));
    auto log = std::make_shared<NavigationLog>();
    web->setNavigationDelegate(log);
    // Byte E9 in ISO-8859-1 is é, so the title decodes only if the named charset is honoured.
    std::string latin1 = "<html><title>Caf\xE9</title></html>";
    web->loadData(Value::Data(latin1.begin(), latin1.end()), "text/html", "ISO-8859-1",
                  NSURL::URLWithString("http://127.0.0.1/x"));
    EXPECT_EQ(web->title(), "Caf\u00E9");
    EXPECT_EQ(web->MIMEType(), "text/html");
    EXPECT_EQ(web->URL()->absoluteString(), "http://127.0.0.1/x");
    // The delegate hears of the load later on the main run loop, so the run loop is spun until
    // both events have arrived or the limit of 10 runs out.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return log->events.size() == 2; }, 10));
    EXPECT_EQ(log->events, (std::vector<std::string>{"start", "finish"}));
    struct Case {
        const char* charset;
        Value::Data bytes;
        const char* text;
    };
    const Case cases[] = {
        // Without a name: UTF-8 when the bytes are valid UTF-8, else windows-1252.
        {"", {'c', 'a', 'f', 0xC3, 0xA9}, "caf\u00E9"},
        {"", {0x93, 'H', 'i', 0x94}, "\u201CHi\u201D"},
        {"", {0xFF, 'a'}, "\u00FFa"},
        {"bogus-charset", {'o', 'k'}, "ok"},  // an unknown name counts as none
        {"bogus-charset", {0x93, 'H', 'i', 0x94}, "\u201CHi\u201D"},
        {"utf-8", {0xFF, 'a'}, "\uFFFDa"},  // bad UTF-8 of a named UTF-8 document reads as U+FFFD
        {"windows-1252", {0x80, '1'}, "\u20AC1"},
        {"Shift_JIS", {0x82, 0xA0}, "\u3042"},
        {"KOI8-R", {0xC1}, "\u0430"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.charset);
        web->loadData(c.bytes, "text/plain", c.charset, nullptr);
        EXPECT_EQ(web->documentText(), c.text);
    }
    // One load above plus the nine charset cases makes ten.
    EXPECT_EQ(web->loadCount(), 10);

    // An HTML page's own declaration counts when no name is given, and only there.
    const std::string far = "<p>" + std::string(1100, ' ') + "</p><meta charset=koi8-r>\xC1";
    const struct {
        const char* name;
        const char* type;
        const char* charset;
        std::string bytes;
        std::string text;
    } declared[] = {
        {"declared", "text/html", "", "<meta charset=koi8-r>\xC1", "<meta charset=koi8-r>\u0430"},
        {"named wins", "text/html", "windows-1252", "<meta charset=koi8-r>\xC1", "<meta charset=koi8-r>\u00C1"},
        {"not HTML", "text/plain", "", "<meta charset=koi8-r>\xC1", "<meta charset=koi8-r>\u00C1"},
        {"another tag", "text/html", "", "<metadata charset=koi8-r>\xC1", "<metadata charset=koi8-r>\u00C1"},
        {"unknown name", "text/html", "", "<meta charset=bogus>\xC1", "<meta charset=bogus>\u00C1"},
        {"too far in", "text/html", "", far, far.substr(0, far.size() - 1) + "\u00C1"},
        // A declaration readable as ASCII was not written in UTF-16.
        {"UTF-16 declared", "", "", "<meta charset=utf-16>caf\xC3\xA9", "<meta charset=utf-16>caf\u00E9"},
    };
    for (const auto& c : declared) {
        SCOPED_TRACE(c.name);
        web->loadData(Value::Data(c.bytes.begin(), c.bytes.end()), c.type, c.charset, nullptr);
        EXPECT_EQ(web->documentText(), c.text);
    }
}

}  // namespace
