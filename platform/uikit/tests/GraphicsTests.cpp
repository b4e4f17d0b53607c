/*
 * Checks the software drawing stack: CGContext fills, strokes, arcs, gradients, clips and image
 * drawing are read back pixel by pixel, layers are displayed and composed, shape layers stroke
 * part of a path and animate it, and PNG output is decoded by an outside tool. drawScene builds
 * one 100 × 100 picture and kProbes lists pixels with their expected colours; both the in-memory
 * check and the PNG check use them, so the two must agree. Later tests give extreme input: angles
 * far apart or not finite, shapes far outside the bitmap, bitmaps too large or of no size, alpha
 * outside 0 to 1, and drawing that throws while a context is current.
 */
#include <platform_uikit/CALayer.h>
#include <platform_uikit/CAShapeLayer.h>
#include <platform_uikit/UIBezierPath.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_uikit/UIGraphics.h>
#include <platform_uikit/UIView.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

using RGBA = std::array<uint8_t, 4>;

// Compares channel by channel within a tolerance for rounding: at 2, 127 matches 128 but 125 does
// not. Channels widen to int so the difference can go negative.
bool close(RGBA a, RGBA b, int tolerance = 2) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

std::string show(RGBA p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// A 100 × 100 point picture at scale 1 exercising each kind of drawing.
UIImagePtr drawScene() {
    // Scale 1 makes pixel and point coordinates the same, so the probes can name either.
    UIGraphicsImageRendererFormat format;
    format.scale = 1;
    UIGraphicsImageRenderer renderer(CGSizeMake(100, 100), format);
    return renderer.imageWithActions([](UIGraphicsImageRendererContext& rc) {
        CGContext& c = rc.cgContext();
        c.setFillColor(UIColor::redColor());
        c.fillRect(CGRectMake(0, 0, 50, 50));
        // Half-transparent blue: over red each channel is half of each colour, about 128,0,127
        // opaque; over nothing it stays blue at alpha 128.
        c.setFillColor(UIColor::colorWithRed(0, 0, 1, 0.5));
        c.fillRect(CGRectMake(25, 25, 50, 50));  // half-transparent over red and over nothing
        c.setFillColor(UIColor::greenColor());
        // Radius 15 around (80, 20); the probe (97, 3) lies about 24 away, outside.
        c.addArc(CGPointMake(80, 20), 15, 0, 2 * M_PI, true);
        c.fillPath();
        auto gradient = CGGradient::withColors({UIColor::blackColor(), UIColor::whiteColor()});
        // The clip is inside saveGState so restoreGState lifts it; without that the stroke below,
        // at y 62, would be clipped away by the 80-to-100 band.
        c.saveGState();
        c.clipToRect(CGRectMake(0, 80, 100, 20));
        // Black at x 0 to white at x 100: the pixel centre 5.5 is 5.5 % along, about 14 of 255,
        // within tolerance of the probe's 13.
        c.drawLinearGradient(*gradient, CGPointMake(0, 0), CGPointMake(100, 0), 0);
        c.restoreGState();
        c.setStrokeColor(UIColor::blackColor());
        // A 4-wide stroke at y 62 covers 60 to 64, so the probe at 66 stays empty.
        c.setLineWidth(4);
        c.moveToPoint(CGPointMake(0, 62));
        c.addLineToPoint(CGPointMake(20, 62));
        c.strokePath();
    });
}

struct Probe {
    int x, y;
    RGBA expected;
};

// Pixel positions with their expected colour, alpha not multiplied in: the half-blue over nothing
// reads 0,0,255,128.
const Probe kProbes[] = {
    {10, 10, {255, 0, 0, 255}},       // red
    {30, 30, {128, 0, 127, 255}},     // blue at half over red
    {70, 70, {0, 0, 255, 128}},       // blue at half over nothing
    {80, 20, {0, 255, 0, 255}},       // inside the circle
    {97, 3, {0, 0, 0, 0}},            // outside it
    {5, 90, {13, 13, 13, 255}},       // gradient start
    {95, 90, {242, 242, 242, 255}},   // gradient end
    {50, 78, {0, 0, 0, 0}},           // clipped away above the band
    {10, 62, {0, 0, 0, 255}},         // the stroke
    {10, 66, {0, 0, 0, 0}},           // beside it
};

TEST(CGContext, DrawingTableOfPixels) {
    auto image = drawScene();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), CGSizeMake(100, 100));
    for (auto& p : kProbes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // pixelAt takes pixel coordinates, equal to points at scale 1.
        auto px = image->CGImage()->pixelAt(p.x, p.y);
        EXPECT_TRUE(close(px, p.expected, 3)) << show(px) << " vs " << show(p.expected);
    }
}

// With options 0 the gradient paints only between radius 5 and 15; with both extend flags the
// start colour fills inside and the end colour outside.
TEST(CGContext, RadialGradientExtendsOnlyWhenAsked) {
    auto gradient = CGGradient::withColors({UIColor::redColor(), UIColor::blueColor()});
    for (uint32_t options : {0u, unsigned(kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation)}) {
        SCOPED_TRACE(options);
        CGContext c(CGSizeMake(40, 40), 1);
        c.drawRadialGradient(*gradient, CGPointMake(20, 20), 5, CGPointMake(20, 20), 15, options);
        // The pixel centre (30.5, 20.5) lies 10.5 from the centre: 55 % of the way.
        EXPECT_TRUE(close(c.pixelAt(30, 20), {115, 0, 140, 255}, 3)) << show(c.pixelAt(30, 20));
        // Pixel (20, 20) has its centre 0.7 from the centre, inside radius 5; pixel (1, 1) lies
        // about 27 away, outside 15.
        RGBA inner = c.pixelAt(20, 20), outer = c.pixelAt(1, 1);
        if (options) {
            EXPECT_TRUE(close(inner, {255, 0, 0, 255})) << show(inner);
            EXPECT_TRUE(close(outer, {0, 0, 255, 255})) << show(outer);
        } else {
            EXPECT_EQ(inner[3], 0);
            EXPECT_EQ(outer[3], 0);
        }
    }
}

TEST(CGContext, ScaleAndImagesAndTheUntouchedContext) {
    // Pixel width is points times scale: 10 × 2 = 20.
    CGContext empty(CGSizeMake(10, 10), 2);
    EXPECT_FALSE(empty.hasDrawn());
    EXPECT_EQ(empty.pixelWidth(), 20u);
    auto source = drawScene();
    CGContext c(CGSizeMake(50, 50), 2);
    c.drawImage(CGRectMake(0, 0, 50, 50), source->CGImage());  // scaled down to half, at 2 px per point
    // Pixel (10, 10) at 2 px per point is point (5, 5), which maps to source point (10, 10) of the
    // halved image: red. Pixel (80, 20) maps likewise to the green circle at source (80, 20).
    EXPECT_TRUE(close(c.pixelAt(10, 10), {255, 0, 0, 255})) << show(c.pixelAt(10, 10));
    EXPECT_TRUE(close(c.pixelAt(80, 20), {0, 255, 0, 255})) << show(c.pixelAt(80, 20));
    // Legacy image contexts nest on the calling thread.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(4, 4), true, 1);
    EXPECT_NE(UIGraphicsGetCurrentContext(), nullptr);
    auto opaque = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    // Ending the only image context leaves none current.
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->CGImage()->pixelAt(0, 0), (RGBA{255, 255, 255, 255}));
}

// An image of four coloured quarters lands turned as the transform says: flipped, mirrored and
// scaled transforms take the row-and-column path, a quarter turn the per-pixel one.
TEST(CGContext, ImagesFollowTheTransform) {
    const RGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    std::vector<uint8_t> quarters;
    for (const RGBA& p : {red, green, blue, white}) quarters.insert(quarters.end(), p.begin(), p.end());
    // A 2 × 2 image with alpha last, rows from the top: red and green, then blue and white.
    auto image = std::make_shared<CGImage>(2, 2, 8, kCGColorSpaceModelRGB, kCGImageAlphaLast, std::move(quarters));
    struct Case {
        const char* name;
        double scale;
        std::function<void(CGContext&)> transform;
        RGBA topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        {"as it is", 1, [](CGContext&) {}, red, green, blue, white},
        {"three pixels a point", 3, [](CGContext&) {}, red, green, blue, white},
        {"flipped", 1, [](CGContext& c) { c.translateCTM(0, 20); c.scaleCTM(1, -1); }, blue, white, red, green},
        {"mirrored", 1, [](CGContext& c) { c.translateCTM(20, 0); c.scaleCTM(-1, 1); }, green, red, white, blue},
        {"a quarter turn", 1, [](CGContext& c) { c.translateCTM(20, 0); c.rotateCTM(M_PI / 2); }, blue, red, white, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGContext context(CGSizeMake(20, 20), c.scale);
        // Each transform maps image point (x, y) to the device: flipped to (x, 20 − y), mirrored
        // to (20 − x, y), the quarter turn to (20 − y, x), so the red quarter around (5, 5) lands
        // at (15, 5), top right.
        c.transform(context);
        context.drawImage(CGRectMake(0, 0, 20, 20), image);
        // Converts points to pixels at the case's scale: 15 at scale 3 is pixel 45.
        const auto at = [&](double x, double y) {
            return context.pixelAt(static_cast<std::size_t>(x * c.scale), static_cast<std::size_t>(y * c.scale));
        };
        // Exact equality: each probe sits in the middle of a 10-point quarter, away from the edges
        // where colours could mix.
        EXPECT_EQ(at(5, 5), c.topLeft) << show(at(5, 5));
        EXPECT_EQ(at(15, 5), c.topRight) << show(at(15, 5));
        EXPECT_EQ(at(5, 15), c.bottomLeft) << show(at(5, 15));
        EXPECT_EQ(at(15, 15), c.bottomRight) << show(at(15, 15));
    }
}

// A view that asks to be drawn and fills its rect with the label colour, so its layer's contents
// show what that colour resolves to under the view's traits.
class Painted : public UIView {
public:
    using UIView::UIView;
    bool drawsContent() const override { return true; }
    void drawRect(CGRect rect) override {
        auto* c = UIGraphicsGetCurrentContext();
        c->setFillColor(UIColor::labelColor());  // resolved against the view's traits
        c->fillRect(rect);
    }
};

TEST(CALayer, DisplayKeepsWhatTheViewDrewAndRenderComposesTheTree) {
    auto view = std::make_shared<Painted>(CGRectMake(0, 0, 4, 4));
    // Under the dark override the label colour resolves to white, as the first pixel shows.
    view->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark);
    // display runs drawRect into an image and keeps it as the layer's contents.
    view->layer()->display();
    auto drawn = view->layer()->contents().objectAs<UIImage>();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->CGImage()->pixelAt(0, 0), (RGBA{255, 255, 255, 255}));

    auto root = CALayer::layer();
    root->setBounds(CGRectMake(0, 0, 20, 20));
    root->setBackgroundColor(UIColor::blueColor());
    auto child = CALayer::layer();
    child->setFrame(CGRectMake(10, 10, 10, 10));
    child->setBackgroundColor(UIColor::redColor());
    child->setOpacity(0.5);
    root->addSublayer(child);
    CGContext c(CGSizeMake(20, 20), 1);
    root->renderInContext(c);
    EXPECT_TRUE(close(c.pixelAt(5, 5), {0, 0, 255, 255}));
    // The child covers 10 to 20 at half opacity: red half over blue gives about 128,0,127; pixel
    // (5, 5) lies outside it, plain blue.
    EXPECT_TRUE(close(c.pixelAt(15, 15), {128, 0, 127, 255})) << show(c.pixelAt(15, 15));
}

TEST(CAShapeLayer, StrokesTheRequestedPartOfAnArcAndAnimatesIt) {
    ManualClock::Scope clock;
    auto shape = CAShapeLayer::layer();
    shape->setBounds(CGRectMake(0, 0, 40, 40));
    // A full circle from the rightmost point, growing angles (clockwise on screen).
    auto circle = UIBezierPath::bezierPathWithArcCenter(CGPointMake(20, 20), 15, 0, 2 * M_PI, true);
    shape->setPath(circle->cgPath());
    shape->setFillColor(nullptr);
    shape->setStrokeColor(UIColor::redColor());
    shape->setLineWidth(4);
    shape->setStrokeEnd(0.5);  // the lower half: right, bottom, left
    struct Probe {
        int x, y;
        bool painted;
    };
    // Bottom (20, 35) and near the start (35, 22) fall in the stroked half; the top (20, 5) does
    // not, and the centre stays empty since there is no fill.
    const Probe probes[] = {{20, 35, true}, {35, 22, true}, {20, 5, false}, {20, 20, false}};
    CGContext c(CGSizeMake(40, 40), 1);
    shape->drawInContext(c);
    for (auto& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // Alpha above 128 counts as painted, so antialiased edges don't decide the result.
        EXPECT_EQ(c.pixelAt(p.x, p.y)[3] > 128, p.painted) << show(c.pixelAt(p.x, p.y));
    }
    // From a quarter to three quarters of the length runs from the bottom through the leftmost
    // point, so the box reaches x 5 and its bottom edge stays at 35.
    auto half = CAShapeLayer::subpath(*circle->cgPath(), 0.25, 0.75);
    EXPECT_NEAR(half.boundingBox().origin.x, 5, 0.1);  // reaches the leftmost point
    EXPECT_NEAR(CGRectGetMaxY(half.boundingBox()), 35, 0.1);
    // Equal start and end give an empty path.
    EXPECT_TRUE(CAShapeLayer::subpath(*circle->cgPath(), 0.6, 0.6).isEmpty());

    auto grow = CABasicAnimation::animationWithKeyPath("strokeEnd");
    grow->fromValue = Value(0.0);
    grow->toValue = Value(1.0);
    grow->duration = 2;
    shape->addAnimation(grow, "grow");
    ManualClock::advance(0.5);
    auto shown = std::dynamic_pointer_cast<CAShapeLayer>(shape->presentationLayer());
    ASSERT_TRUE(shown);
    // strokeEnd runs 0 to 1 over 2 seconds, so 0.5 s in the presentation shows 0.25 while the
    // model keeps 0.5 and the path is shared.
    EXPECT_NEAR(shown->strokeEnd(), 0.25, 1e-9);
    EXPECT_EQ(shown->path(), shape->path());
    EXPECT_EQ(shape->strokeEnd(), 0.5);
}

TEST(CGContext, PNGReadBackByAnIndependentDecoder) {
    const char* python = "/usr/bin/python3";
    // Skip when Python or its imaging library is missing rather than fail.
    if (std::system((std::string(python) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-pil is not installed";
    auto png = UIImagePNGRepresentation(drawScene());
    ASSERT_FALSE(png.empty());
    const TestTempFolder folder("uikit-png");
    const auto file = std::filesystem::path(folder.path()) / "scene.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    std::string probes;
    // Probes go to the script as "x,y" arguments, in kProbes order.
    for (auto& p : kProbes) probes += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
    // The script prints the width and height, then one line of four channel values per probe in
    // argument order.
    std::string command = std::string(python) +
                          " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert(\"RGBA\"); "
                          "print(im.size[0], im.size[1]); "
                          "[print(*im.getpixel(tuple(map(int, p.split(\",\"))))) for p in sys.argv[2:]]' " +
                          file.string() + " " + probes;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    // A zero status means the script ran to its end.
    EXPECT_EQ(pclose(pipe), 0);
    std::istringstream lines(out);
    int w = 0, h = 0;
    lines >> w >> h;
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    for (auto& p : kProbes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        int r, g, b, a;
        // ASSERT stops at the first short read, so a missing line is not compared as stale values.
        ASSERT_TRUE(lines >> r >> g >> b >> a);
        RGBA px{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
        EXPECT_TRUE(close(px, p.expected, 3)) << show(px);
    }
}

TEST(CGPath, ArcsWithAnglesFarApartOrNotFiniteEnd) {
    // Angles a growing progress, a spin count or 0/0 can give: a sweep of a turn or more is one
    // full circle, whatever its size; an angle not finite adds nothing. (From a start angle as
    // large as 1e20 no double tells the points apart: such an arc need only end.)
    enum Shape { kFullCircle, kLowerHalf, kNothing, kAnything };
    struct Case {
        double start, end;
        bool clockwise;
        Shape shape;
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const Case cases[] = {
        {0, 1e20, true, kFullCircle}, {0, -1e20, true, kFullCircle},  {0, 1e20, false, kFullCircle},
        {0, -1e9, false, kFullCircle}, {1e20, 0, false, kAnything},   {-1e20, 0, true, kAnything},
        {0, -inf, true, kNothing},     {inf, 0, false, kNothing},     {nan, 1, true, kNothing},
        {0, nan, false, kNothing},     {0, -M_PI, true, kLowerHalf},  {M_PI, 0, false, kLowerHalf},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.start) + " to " + std::to_string(k.end) + (k.clockwise ? " cw" : " ccw"));
        CGPath path;
        // Radius 10 around (20, 20): a full circle boxes 20 × 20.
        path.addArc(CGPointMake(20, 20), 10, k.start, k.end, k.clockwise);
        const CGRect box = path.boundingBox();
        switch (k.shape) {
            case kFullCircle:
                EXPECT_NEAR(box.size.width, 20, 0.5);
                EXPECT_NEAR(box.size.height, 20, 0.5);
                break;
            case kLowerHalf:
                EXPECT_NEAR(box.size.width, 20, 0.5);
                EXPECT_NEAR(box.size.height, 10, 0.5);
                EXPECT_NEAR(box.origin.y, 20, 0.5);
                break;
            case kNothing: EXPECT_TRUE(path.isEmpty()); break;
            // Such cases only need addArc and boundingBox to return.
            case kAnything: break;
        }
    }
}

TEST(CGContext, ShapesReachingFarOutsideTheBitmap) {
    // Coordinates beyond what a long holds: the rows and columns are still found by clamping,
    // a shape wholly outside paints nothing and returns.
    struct Case {
        const char* name;
        std::function<void(CGContext&)> draw;
        bool painted;  // pixel (5, 5)
    };
    // The long triangle's edges at y 5 lie at x 0 and about x 10, halfway across its 0-to-20 span,
    // so pixel (5, 5) is inside.
    const Case cases[] = {
        {"rectangle far to the right", [](CGContext& c) { c.fillRect(CGRectMake(1e19, 0, 10, 10)); }, false},
        {"rectangle far below", [](CGContext& c) { c.fillRect(CGRectMake(0, 1e19, 10, 10)); }, false},
        {"rectangle through the bitmap from far above to far below",
         [](CGContext& c) { c.fillRect(CGRectMake(0, -1e20, 10, 2e20)); }, true},
        {"rectangle from far left to far right",
         [](CGContext& c) { c.fillRect(CGRectMake(-1e20, 0, 2e20, 10)); }, true},
        {"triangle from far above to far below",
         [](CGContext& c) {
             c.moveToPoint(CGPointMake(0, -1e20));
             c.addLineToPoint(CGPointMake(20, 1e20));
             c.addLineToPoint(CGPointMake(0, 1e20));
             c.fillPath();
         },
         true},
        {"triangle far to the right",
         [](CGContext& c) {
             c.moveToPoint(CGPointMake(1e19, 0));
             c.addLineToPoint(CGPointMake(2e19, 5));
             c.addLineToPoint(CGPointMake(1e19, 10));
             c.fillPath();
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CGContext c(CGSizeMake(10, 10), 1);
        c.setFillColor(UIColor::redColor());
        k.draw(c);
        // Alpha 255 means a full red fill reached the pixel.
        EXPECT_EQ(c.pixelAt(5, 5)[3] == 255, k.painted) << show(c.pixelAt(5, 5));
    }
}

TEST(CGContext, ABitmapTooLargeOrOfNoSizeDrawsNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CGSize size;
        double scale;
    };
    // Sizes whose byte count runs past 64 bits, or whose pixels are not a finite number.
    const Case cases[] = {
        {CGSizeMake(1e10, 1e10), 1}, {CGSizeMake(8589934592, 2147483648), 1}, {CGSizeMake(inf, 10), 1},
        {CGSizeMake(10, std::nan("")), 1}, {CGSizeMake(10, 10), inf}, {CGSizeMake(1e6, 1e6), 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.size.width) + " x " + std::to_string(k.size.height) + " @" +
                     std::to_string(k.scale));
        CGContext c(k.size, k.scale);
        // A zero product means no bitmap was made.
        EXPECT_EQ(c.pixelWidth() * c.pixelHeight(), 0u);
        c.setFillColor(UIColor::redColor());
        // Drawing into the empty context must return without throwing and paint nothing.
        EXPECT_NO_THROW(c.fillRect(CGRectMake(0, 0, 100, 100)));
        EXPECT_FALSE(c.makeImage());
    }
}

TEST(CGContext, AlphaCountsWithinZeroToOne) {
    // Red over opaque white: an alpha above 1 paints as 1 (the bytes must not wrap round), one
    // at or below 0, or not a number, leaves the white.
    struct Case {
        double alpha;
        RGBA expected;
    };
    const Case cases[] = {
        {1.5, {255, 0, 0, 255}},
        {std::numeric_limits<double>::infinity(), {255, 0, 0, 255}},
        {0.5, {255, 128, 128, 255}},
        {-1, {255, 255, 255, 255}},
        {std::nan(""), {255, 255, 255, 255}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.alpha);
        // The third argument makes the context opaque and white from the start.
        CGContext c(CGSizeMake(4, 4), 1, true);
        c.setAlpha(k.alpha);
        c.setFillColor(UIColor::redColor());
        c.fillRect(CGRectMake(0, 0, 4, 4));
        // At 0.5 the red is half over white, giving 255,128,128.
        EXPECT_TRUE(close(c.pixelAt(1, 1), k.expected, 1)) << show(c.pixelAt(1, 1));
    }
    // A layer's opacity above 1 draws as 1, so a sublayer at half still shows at half.
    auto root = CALayer::layer();
    root->setBounds(CGRectMake(0, 0, 4, 4));
    // An opacity of 2 must not double the child's half.
    root->setOpacity(2);
    auto child = CALayer::layer();
    child->setFrame(CGRectMake(0, 0, 4, 4));
    child->setBackgroundColor(UIColor::redColor());
    child->setOpacity(0.5);
    root->addSublayer(child);
    CGContext c(CGSizeMake(4, 4), 1, true);
    root->renderInContext(c);
    EXPECT_TRUE(close(c.pixelAt(1, 1), {255, 128, 128, 255}, 1)) << show(c.pixelAt(1, 1));
}

TEST(UIGraphics, DrawingThatThrowsLeavesNoContextBehind) {
    UIGraphicsImageRendererFormat format;
    format.scale = 1;
    UIGraphicsImageRenderer renderer(CGSizeMake(4, 4), format);
    // After a renderer's actions throw, no context is left current.
    EXPECT_THROW(renderer.imageWithActions([](UIGraphicsImageRendererContext&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    // An image context begun outside stays current across a renderer whose actions throw.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(2, 2), false, 1);
    CGContext* outer = UIGraphicsGetCurrentContext();
    // The renderer must pop only its own context, leaving the outer one current.
    EXPECT_THROW(renderer.imageWithActions([](UIGraphicsImageRendererContext&) { throw 1; }), int);
    EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    // Likewise a view's drawRect that throws while its layer displays.
    struct Throwing : UIView {
        using UIView::UIView;
        bool drawsContent() const override { return true; }
        void drawRect(CGRect) override { throw std::runtime_error("draw"); }
    };
    auto view = std::make_shared<Throwing>(CGRectMake(0, 0, 4, 4));
    // display lets the exception through and still pops the context it pushed.
    EXPECT_THROW(view->layer()->display(), std::runtime_error);
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
}

}  // namespace
