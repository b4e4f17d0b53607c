// Long texts in labels cost time in proportion to them, with a small constant, and a label
// lays out only what it can show: a 1 MB device name took seconds per measurement (the whole
// text was copied glyph by glyph several times), and a navigation bar measured its title twice
// per layout pass. Bounds are in this thread's CPU time, best of three, so a loaded machine
// does not count; sanitizer builds get ten times the room.

#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UIWindow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 10;
#else
constexpr double kSlowdown = 1;
#endif
constexpr double kBoundSeconds = 0.1 * kSlowdown;

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The best of three runs of `work`, in seconds of this thread's CPU time.
double bestOfThree(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = threadSeconds();
        work();
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

std::string repeated(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

TEST(LongTextLayout, AOneMegabyteLabelMeasuresAndDrawsWithinTheBound) {
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"one word", repeated("iPhoneX", 1 << 20)},
        {"words", repeated("iPhone X ", 1 << 20)},
        {"wide characters", repeated("\u65E5\u672C", 1 << 20)},
        {"paragraphs", repeated("iPhone X\n", 1 << 20)},
    };
    const struct {
        const char* name;
        int64_t lines;
        NSLineBreakMode mode;
    } labels[] = {
        {"one line, tail", 1, NSLineBreakByTruncatingTail},
        {"one line, head", 1, NSLineBreakByTruncatingHead},
        {"two lines, middle", 2, NSLineBreakByTruncatingMiddle},
        {"one line, clipped", 1, NSLineBreakByClipping},
    };
    for (const auto& t : texts) {
        for (const auto& l : labels) {
            SCOPED_TRACE(std::string(t.name) + ", " + l.name);
            UILabel label(CGRectMake(0, 0, 300, 44));
            label.setNumberOfLines(l.lines);
            label.setLineBreakMode(l.mode);
            label.setText(t.text);
            CGSize natural;
            EXPECT_LT(bestOfThree([&] { natural = label.intrinsicContentSize(); }), kBoundSeconds);
            // One line of the whole text (or, clipped, of its first paragraph).
            EXPECT_GT(natural.width, t.text.find('\n') == std::string::npos ? 300 : 0);
            CGSize fitted;
            EXPECT_LT(bestOfThree([&] { fitted = label.sizeThatFits(CGSizeMake(300, 0)); }), kBoundSeconds);
            EXPECT_LE(fitted.width, 300);
            EXPECT_LT(bestOfThree([&] { label.drawTextInRect(label.bounds()); }), kBoundSeconds);
            const auto& drawn = label.lastDrawnText();
            EXPECT_LE(drawn.lines.size(), static_cast<std::size_t>(l.lines));
            EXPECT_LE(drawn.size.width, 300);
        }
    }
}

// The same in an attributed label of many runs.
TEST(LongTextLayout, AnAttributedLabelOfManyRunsIsBoundAlike) {
    auto text = std::make_shared<NSMutableAttributedString>();
    const std::string piece = repeated("iPhone X ", 1 << 10);
    for (int i = 0; i < 1024; ++i)
        text->appendAttributedString(NSAttributedString(
            piece, Value::Dictionary{{Value(NSFontAttributeName), Value(UIFont::systemFontOfSize(i % 2 ? 12 : 20))}}));
    UILabel label(CGRectMake(0, 0, 300, 44));
    label.setAttributedText(text);
    EXPECT_LT(bestOfThree([&] { (void)label.intrinsicContentSize(); }), kBoundSeconds);
    EXPECT_LT(bestOfThree([&] { label.drawTextInRect(label.bounds()); }), kBoundSeconds);
    EXPECT_EQ(label.lastDrawnText().lines.size(), 1u);
}

// A navigation bar titled with a 1 MB device name: a layout pass and the screen's text.
TEST(LongTextLayout, ANavigationBarWithAOneMegabyteTitleLaysOutWithinTheBound) {
    auto root = std::make_shared<UIViewController>();
    auto navigation = UINavigationController::withRootViewController(root);
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    const std::string title = repeated("iPhone X ", 1 << 20);
    EXPECT_LT(bestOfThree([&] {
                  root->navigationItem()->setTitle(title + std::to_string(threadSeconds()));
                  window->layoutIfNeeded();
                  UIScreenText screen = UIScreenTextCapture();
                  EXPECT_FALSE(screen.lines.empty());
              }),
              kBoundSeconds * 3);
    window->setHidden(true);
}

}  // namespace
