/*
 * Draws a circular progress ring as a CAShapeLayer arc inside a view, in two forms: a spinner
 * whose mask turns while a fixed-length stroke window slides along the arc, and a determinate ring
 * whose strokeEnd follows setStrokeEnd. The view builds its layer lazily through animatedLayer,
 * attaches and centres it when it gains a superview or a new frame, and drops it when it leaves
 * its superview or its radius changes, so the next placement rebuilds it. Every layer a view
 * builds shares that view's Rendering record, so a new layer whose drawing inputs match the
 * previous one takes the stored image instead of rasterising again. The arc path is cached by
 * centre, radius and angles, and a separate layer draws a darkening radial backdrop.
 */
#include <ui_widgets/OVRingViews.h>

#include "WidgetImages.h"

#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/CGContext.h>
#include <platform_uikit/UIBezierPath.h>
#include <platform_uikit/UIScreen.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Reduces a colour to its RGBA components, so two distinct colour objects with equal components
// compare equal; a null colour gives nullopt, which equals only another null colour.
std::optional<std::array<double, 4>> colorKey(const UIColorPtr& color) {
    if (!color) return std::nullopt;
    return color->rgba();
}

// Compares paths by content, not by pointer: two nulls are equal, one null differs, and otherwise
// every subpath must match in its closed flag and point list, in order.
bool samePath(const std::shared_ptr<CGPath>& a, const std::shared_ptr<CGPath>& b) {
    if (!a || !b) return a == b;
    const auto& x = a->subpaths();
    const auto& y = b->subpaths();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].closed != y[i].closed || x[i].points != y[i].points) return false;
    return true;
}
}  // namespace

// Everything a ring layer's drawing depends on, and the image it gave.
struct OVRingView::Rendering {
    CGSize size{};
    double scale = 0;
    std::shared_ptr<CGPath> path;
    std::optional<std::array<double, 4>> fill, stroke;
    double lineWidth = 0, strokeStart = 0, strokeEnd = 0;
    std::string lineCap, lineJoin, fillRule;
    // The image a real draw produced; Rendering::of leaves it empty, so a record that has never
    // held an object is never reused.
    Value contents;

    static Rendering of(const CAShapeLayer& layer) {
        Rendering r;
        r.size = layer.bounds().size;
        r.scale = layer.contentsScale();
        r.path = layer.path();
        r.fill = colorKey(layer.fillColor());
        r.stroke = colorKey(layer.strokeColor());
        r.lineWidth = layer.lineWidth();
        r.strokeStart = layer.strokeStart();
        r.strokeEnd = layer.strokeEnd();
        r.lineCap = layer.lineCap();
        r.lineJoin = layer.lineJoin();
        r.fillRule = layer.fillRule();
        return r;
    }
    // Compares every input except contents, with exact double equality, so a line width of 2.0
    // against 2.0000001 already forces a redraw.
    bool drawsLike(const Rendering& o) const {
        return size == o.size && scale == o.scale && fill == o.fill && stroke == o.stroke &&
               lineWidth == o.lineWidth && strokeStart == o.strokeStart && strokeEnd == o.strokeEnd &&
               lineCap == o.lineCap && lineJoin == o.lineJoin && fillRule == o.fillRule && samePath(path, o.path);
    }
};

// The ring's shape layer: a display whose inputs match the view's last
// rendering takes that image instead of rasterising the ring again (the
// spinner's layer is rebuilt every time the overlay shows it).
class OVRingView::ShapeLayer : public CAShapeLayer {
public:
    // last_ is the view's own record, so every layer that view builds reads and overwrites the
    // same record.
    explicit ShapeLayer(std::shared_ptr<Rendering> last) : last_(std::move(last)) {}

    void display() override {
        auto now = Rendering::of(*this);
        // Reuse needs both a stored image and matching inputs; a new view's record has no
        // contents, so its first display always draws.
        if (last_->contents.isObject() && now.drawsLike(*last_)) {
            // reusing_ is raised only around the base call, which makes drawsContent report false
            // there; it must drop again before returning so later displays draw normally.
            reusing_ = true;
            CAShapeLayer::display();  // clears the request without drawing
            reusing_ = false;
            setContents(last_->contents);
            return;
        }
        CAShapeLayer::display();
        // After a real draw the record takes the new inputs and the image just produced, replacing
        // the previous pair.
        now.contents = contents();
        *last_ = std::move(now);
    }
    bool drawsContent() const override { return !reusing_ && CAShapeLayer::drawsContent(); }

private:
    std::shared_ptr<Rendering> last_;
    bool reusing_ = false;
};

// The record is created with the view and outlives every dropped layer, which is what lets reuse
// work across rebuilds.
OVRingView::OVRingView() : lastRendering_(std::make_shared<Rendering>()) {}
OVRingView::~OVRingView() = default;

// An equal radius returns early; otherwise the old layer goes, since its frame and path are sized
// from the radius, and a view already in a superview gets the new layer at once.
void OVRingView::setRadius(double radius) {
    if (radius == radius_) return;
    radius_ = radius;
    dropLayer();
    if (superview()) layoutAnimatedLayer();
}

void OVRingView::setStrokeThickness(double thickness) {
    // Stored even without a layer, so layers built later pick it up through baseShapeLayer.
    thickness_ = thickness;
    // An unchanged value leaves the drawn layer alone (the overlay re-styles on every access).
    if (layer_ && layer_->lineWidth() != thickness) layer_->setLineWidth(thickness);
}

void OVRingView::setStrokeColor(UIColorPtr color) {
    strokeColor_ = std::move(color);
    if (!layer_) return;
    const auto& current = layer_->strokeColor();
    // Colours are compared by components; if either side is null, same is false and the setter
    // runs, so null to null still sets.
    bool same = current && strokeColor_ && current->rgba() == strokeColor_->rgba();
    if (!same) layer_->setStrokeColor(strokeColor_);
}

CGSize OVRingView::sizeThatFits(CGSize) const {
    // The proposed size is ignored. Radius 18 and thickness 2 give 2 × (18 + 1 + 5) = 48, the same
    // 2c square baseShapeLayer gives the ring layer.
    double side = 2 * (radius_ + thickness_ / 2 + 5);
    return CGSizeMake(side, side);
}

void OVRingView::setFrame(CGRect frame) {
    // Only a changed frame re-centres the layer; setting the same frame does no more than the base
    // setter.
    const bool moved = !(frame == this->frame());
    UIView::setFrame(frame);
    if (moved && superview()) layoutAnimatedLayer();
}

// Entering a superview builds and attaches the layer; leaving drops it, so each later show gets a
// fresh layer with its animations started anew.
void OVRingView::willMoveToSuperview(UIView* newSuperview) {
    UIView::willMoveToSuperview(newSuperview);
    if (newSuperview)
        layoutAnimatedLayer();
    else
        dropLayer();
}

void OVRingView::layoutAnimatedLayer() {
    auto& shape = animatedLayer();
    // Adds the layer only when it is not already attached here, so repeated layouts don't add it
    // again.
    if (shape->superlayer() != layer()) layer()->addSublayer(shape);
    CGRect b = bounds();
    // The layer keeps its own 2c square frame and is only moved, so it stays centred whatever size
    // the view has.
    shape->setPosition(CGPointMake(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2));
}

const std::shared_ptr<CAShapeLayer>& OVRingView::animatedLayer() {
    if (!layer_) layer_ = buildLayer();
    return layer_;
}

void OVRingView::dropLayer() {
    if (!layer_) return;
    layer_->removeFromSuperlayer();
    layer_.reset();
}

std::shared_ptr<CAShapeLayer> OVRingView::baseShapeLayer(double startAngle, double endAngle) const {
    // c is half the fitted side: the arc is centred at (c, c) in a 2c square, leaving 5 points
    // beyond the stroke's outer edge.
    double c = radius_ + thickness_ / 2 + 5;
    auto shape = std::make_shared<ShapeLayer>(lastRendering_);
    // The screen scale is part of Rendering, so a scale change forces a redraw rather than reuse.
    shape->setContentsScale(UIScreen::mainScreen()->scale());
    shape->setFrame(CGRectMake(0, 0, 2 * c, 2 * c));
    shape->setFillColor(UIColor::clearColor());
    shape->setStrokeColor(strokeColor_);
    shape->setLineWidth(thickness_);
    shape->setLineCap(kCALineCapRound);
    shape->setLineJoin(kCALineJoinBevel);
    // Thickness enters the key only through c; while the key is unchanged the cached arc is
    // reused, and each layer gets its own CGPath constructed from it.
    const std::array<double, 4> key{c, radius_, startAngle, endAngle};
    if (!arc_ || key != arcKey_) {
        arc_ = UIBezierPath::bezierPathWithArcCenter(CGPointMake(c, c), radius_, startAngle, endAngle, true)->cgPath();
        arcKey_ = key;
    }
    shape->setPath(std::make_shared<CGPath>(*arc_));
    return shape;
}

std::shared_ptr<CAShapeLayer> OVIndefiniteAnimatedView::buildLayer() const {
    // The spinner's arc runs from 3π/2 to π/2 + 5π; the strokeStart/strokeEnd animation below
    // shows only a window of it.
    auto shape = baseShapeLayer(kPi * 3 / 2, kPi / 2 + kPi * 5);
    auto mask = CALayer::layer();
    // maskLoaded_ is set even when loading fails, so a missing image is not looked up again and
    // the mask stays without contents.
    if (!maskLoaded_) {
        // Read once per view: every show rebuilds the layer.
        auto bundle = NSBundle::bundleForClass(OVIndefiniteAnimatedView::staticClassName());
        // A missing resource bundle passes a null bundle to imageFromBundle.
        auto path = bundle ? bundle->pathForResource("OVProgressHUD", "bundle") : std::nullopt;
        maskImage_ = widgets_detail::imageFromBundle(path ? NSBundle::bundleWithPath(*path) : nullptr, "angle-mask", "png");
        maskLoaded_ = true;
    }
    if (maskImage_) mask->setContents(Value(maskImage_));
    // The rotation goes on the mask, not on the shape, and the mask covers the shape's whole 2c
    // square.
    mask->setFrame(shape->bounds());
    shape->setMask(mask);

    // The two animations are the same for every layer (a fresh mask starts unturned) and are
    // copied as they are added: made once.
    static const auto [rotate, group] = [] {
        auto linear = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear);
        auto rotate = CABasicAnimation::animationWithKeyPath("transform.rotation");
        // Rotation runs from a fresh layer's unturned value to 2π in one second, linear, repeating
        // without end.
        rotate->fromValue = CALayer::layer()->animatableValue("transform.rotation");
        rotate->toValue = Value(2 * kPi);
        rotate->duration = 1.0;
        rotate->timingFunction = linear;
        // Not removed and filled forwards, so the animation keeps running and holding its value
        // after each cycle.
        rotate->removedOnCompletion = false;
        rotate->repeatCount = HUGE_VAL;
        rotate->fillMode = kCAFillModeForwards;
        rotate->autoreverses = false;

        auto group = std::make_shared<CAAnimationGroup>();
        group->duration = 1.0;
        group->repeatCount = HUGE_VAL;
        group->removedOnCompletion = false;
        group->timingFunction = linear;
        // strokeStart slides 0.015 → 0.515 while strokeEnd slides 0.485 → 0.985, so the visible
        // window stays 0.47 of the path long and moves by half the path each second.
        auto start = CABasicAnimation::animationWithKeyPath("strokeStart");
        start->fromValue = Value(0.015);
        start->toValue = Value(0.515);
        auto end = CABasicAnimation::animationWithKeyPath("strokeEnd");
        end->fromValue = Value(0.485);
        end->toValue = Value(0.985);
        group->animations = {start, end};
        return std::make_pair(std::shared_ptr<const CABasicAnimation>(rotate),
                              std::shared_ptr<const CAAnimationGroup>(group));
    }();
    mask->addAnimation(std::const_pointer_cast<CABasicAnimation>(rotate), "rotate");

    shape->addAnimation(std::const_pointer_cast<CAAnimationGroup>(group), "progress");
    return shape;
}

void OVProgressAnimatedView::setStrokeEnd(double end) {
    strokeEnd_ = end;
    // Updates only a live layer; hasAnimatedLayer is checked so this call never builds one through
    // animatedLayer.
    if (hasAnimatedLayer()) animatedLayer()->setStrokeEnd(end);
}

std::shared_ptr<CAShapeLayer> OVProgressAnimatedView::buildLayer() const {
    // One full clockwise turn starting at the top (−π/2 in UIKit's y-down coordinates), so a
    // strokeEnd of 0.25 shows the first quarter.
    return baseShapeLayer(-kPi / 2, kPi * 3 / 2);
}

void OVRadialGradientLayer::drawInContext(CGContext& context) {
    // Transparent black at the centre darkening to 75% black at the radius; drawing after the end
    // location fills everything farther out with the end colour.
    auto gradient = CGGradient::withColors({UIColor::colorWithWhite(0, 0), UIColor::colorWithWhite(0, 0.75)}, {0, 1});
    CGRect b = bounds();
    // The radius is the full shorter side, not half of it: 320 × 568 bounds give 320, so full
    // darkness starts 320 points from center_.
    double radius = double(std::min(float(b.size.width), float(b.size.height)));
    context.drawRadialGradient(*gradient, center_, 0, center_, radius, kCGGradientDrawsAfterEndLocation);
}
