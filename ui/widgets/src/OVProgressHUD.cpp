/*
 * Runs the shared progress overlay. Class-level calls configure or act on one lazily built view,
 * and shows and dismisses are queued to the main queue and applied there to that view. A show
 * places a touch-catching control view in the container view, the front key window or its current
 * parent, and puts the overlay inside it. It then sets up the spinner, the progress rings or an
 * image with the status label, sizes and positions the box, and fades it in, possibly after a
 * grace timer. Image shows carry a display time that a fade-out timer turns into a dismiss;
 * spinner shows are counted so popActivity dismisses only when the count runs out.
 */
#include <ui_widgets/OVProgressHUD.h>
#include <ui_widgets/OVRingViews.h>

#include "WidgetImages.h"

#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/UTF16.h>
#include <platform_uikit/CATransaction.h>
#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIKeyboard.h>
#include <platform_uikit/UITouch.h>
#include <platform_uikit/UIViewController.h>

#include <algorithm>
#include <cmath>

namespace {
// Padding of the box around its content, and the gap between the spinner, ring or image and the
// label below it.
constexpr double kVerticalSpacing = 12, kHorizontalSpacing = 12, kLabelSpacing = 8;

// Frame used for the overlay and its control view; it is the zero rect when the application has no
// delegate or the delegate has no window.
CGRect delegateWindowBounds() {
    auto delegate = UIApplication::sharedApplication()->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    return window ? window->bounds() : CGRectZero;
}

// The "OVProgressHUD.bundle" resource bundle found next to the class's own bundle; null when
// either lookup fails.
std::shared_ptr<NSBundle> overlayBundle() {
    auto home = NSBundle::bundleForClass(OVProgressHUD::staticClassName());
    auto path = home ? home->pathForResource("OVProgressHUD", "bundle") : std::nullopt;
    return path ? NSBundle::bundleWithPath(*path) : nullptr;
}

// The longest wait the overlay asks of a timer or a delayed dispatch: about 31 years, which no
// process outlives. Longer ones (an unbounded display time or delay) overflow the clock's count
// and would come due at once; what is no number or not above 0 is no wait.
constexpr double kLongestWait = 1e9;
// NaN fails the comparison and becomes 0, as does any negative value; 1e9 seconds times
// NSEC_PER_SEC is 1e18 nanoseconds, which still fits in the int64 used by dispatchAfter.
double waitable(double seconds) { return seconds > 0 ? std::min(seconds, kLongestWait) : 0; }

CGPoint midPoint(CGRect r) { return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); }

// The getters re-apply their styling on every access, mostly the values already there. Applying
// an equal value again would change nothing but still ask for redisplay and layout, and inside
// an animation block add an animation that shows nothing.
bool sameColor(const UIColorPtr& a, const UIColorPtr& b) { return a == b || (a && b && a->isEqual(*b)); }

// Sets the colour only when it differs, so the many getter calls per show leave an unchanged
// background alone.
void applyBackgroundColor(UIView& view, UIColorPtr color) {
    if (!sameColor(view.backgroundColor(), color)) view.setBackgroundColor(std::move(color));
}
}  // namespace

// The overlay starts framed to the delegate window's bounds, which positionHUD resets on every
// fade-in.
OVProgressHUD::OVProgressHUD() : UIView(delegateWindowBounds()) {}

// Cancels any pending grace or fade-out timer so neither fires after the view is gone.
OVProgressHUD::~OVProgressHUD() {
    if (graceTimer_) graceTimer_->invalidate();
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
}

// Built once, on first call; initialise runs on the shared object before any caller receives it.
std::shared_ptr<OVProgressHUD> OVProgressHUD::sharedView() {
    static const std::shared_ptr<OVProgressHUD> shared = [] {
        auto view = std::make_shared<OVProgressHUD>();
        view->initialise();
        return view;
    }();
    return shared;
}

// A weak handle to the shared view for queued work; the shared view is held by a static, so it
// stays alive.
std::weak_ptr<OVProgressHUD> OVProgressHUD::weakShared() { return sharedView(); }

// initializing_ makes the class-level setters ignore writes while the defaults below are being
// set, so their values win. The subview getters called at the end build the views with alpha 0, so
// nothing shows until a fade-in.
void OVProgressHUD::initialise() {
    initializing_ = true;
    setUserInteractionEnabled(false);
    activityCount_ = 0;
    style_ = OVProgressHUDStyleLight;
    maskType_ = activeMaskType_ = OVProgressHUDMaskTypeNone;
    animationType_ = OVProgressHUDAnimationTypeFlat;
    minimumSize_ = CGSizeZero;
    font_ = UIFont::preferredFontForTextStyle(UIFontTextStyleSubheadline);
    foregroundColor_ = UIColor::blackColor();
    backgroundColor_ = UIColor::whiteColor();
    backgroundLayerColor_ = UIColor::colorWithWhite(0, 0.4);
    imageViewSize_ = CGSizeMake(28, 28);
    shouldTintImages_ = true;
    auto bundle = overlayBundle();
    infoImage_ = widgets_detail::imageFromBundle(bundle, "info", "png");
    successImage_ = widgets_detail::imageFromBundle(bundle, "success", "png");
    errorImage_ = widgets_detail::imageFromBundle(bundle, "error", "png");
    ringThickness_ = 2;
    ringRadius_ = 18;
    ringNoTextRadius_ = 24;
    cornerRadius_ = 14;
    graceTimeInterval_ = 0;
    minimumDismissTimeInterval_ = 5.0;
    // No upper bound on the display time by default; waitable later caps the timer at
    // kLongestWait.
    maximumDismissTimeInterval_ = DBL_MAX;
    fadeInDuration_ = fadeOutDuration_ = kFadeDuration;
    maxSupportedWindowLevel_ = UIWindowLevelNormal;
    hapticsEnabled_ = false;
    backgroundView()->setAlpha(0);
    imageView()->setAlpha(0);
    statusLabel()->setAlpha(0);
    indefiniteAnimatedView()->setAlpha(0);
    ringView()->setAlpha(0);
    backgroundRingView()->setAlpha(0);
    setAccessibilityIdentifier("OVProgressHUD");
    setIsAccessibilityElement(true);
    initializing_ = false;
}

// --- appearance setters (ignored while the shared view initialises) ---

#define OV_SETTER(name, field, type)                                     \
    void OVProgressHUD::name(type value) {                              \
        auto view = sharedView();                                       \
        if (!view->initializing_) view->field = std::move(value);       \
    }
// Each setter writes straight to the shared view's field and takes effect at the next show or
// getter call; nothing already on screen is restyled here.
OV_SETTER(setDefaultStyle, style_, int64_t)
OV_SETTER(setDefaultMaskType, maskType_, uint64_t)
OV_SETTER(setDefaultAnimationType, animationType_, uint64_t)
OV_SETTER(setMinimumSize, minimumSize_, CGSize)
OV_SETTER(setRingThickness, ringThickness_, double)
OV_SETTER(setRingRadius, ringRadius_, double)
OV_SETTER(setRingNoTextRadius, ringNoTextRadius_, double)
OV_SETTER(setCornerRadius, cornerRadius_, double)
OV_SETTER(setFont, font_, UIFontPtr)
OV_SETTER(setBackgroundLayerColor, backgroundLayerColor_, UIColorPtr)
OV_SETTER(setShouldTintImages, shouldTintImages_, bool)
OV_SETTER(setInfoImage, infoImage_, UIImagePtr)
OV_SETTER(setSuccessImage, successImage_, UIImagePtr)
OV_SETTER(setErrorImage, errorImage_, UIImagePtr)
OV_SETTER(setMinimumDismissTimeInterval, minimumDismissTimeInterval_, double)
OV_SETTER(setFadeInAnimationDuration, fadeInDuration_, double)
OV_SETTER(setFadeOutAnimationDuration, fadeOutDuration_, double)
OV_SETTER(setMaxSupportedWindowLevel, maxSupportedWindowLevel_, UIWindowLevel)
OV_SETTER(setOffsetFromCenter, offsetFromCenter_, UIOffset)
#undef OV_SETTER

void OVProgressHUD::setContainerView(const std::shared_ptr<UIView>& view) {
    // Held weakly, so the overlay falls back to the front window once the container is gone.
    auto shared = sharedView();
    if (!shared->initializing_) shared->containerView_ = view;
}
// An image view of another size is replaced at its next imageView() call.
void OVProgressHUD::setImageViewSize(CGSize size) { sharedView()->imageViewSize_ = size; }
void OVProgressHUD::setGraceTimeInterval(double seconds) { sharedView()->graceTimeInterval_ = seconds; }
void OVProgressHUD::setMaximumDismissTimeInterval(double seconds) { sharedView()->maximumDismissTimeInterval_ = seconds; }
void OVProgressHUD::setHapticsEnabled(bool on) { sharedView()->hapticsEnabled_ = on; }
void OVProgressHUD::resetOffsetFromCenter() { setOffsetFromCenter(UIOffsetZero); }

// Foreground and background colours are only read in the custom style, so setting one switches the
// default style to custom.
void OVProgressHUD::setForegroundColor(UIColorPtr color) {
    auto view = sharedView();
    if (view->initializing_) return;
    view->foregroundColor_ = std::move(color);
    setDefaultStyle(OVProgressHUDStyleCustom);
}

void OVProgressHUD::setHudBackgroundColor(UIColorPtr color) {
    auto view = sharedView();
    if (view->initializing_) return;
    view->backgroundColor_ = std::move(color);
    setDefaultStyle(OVProgressHUDStyleCustom);
}

void OVProgressHUD::setBorderColor(UIColorPtr color) { sharedView()->hudView()->layer()->setBorderColor(std::move(color)); }
void OVProgressHUD::setBorderWidth(double width) { sharedView()->hudView()->layer()->setBorderWidth(width); }

// Applied at once, not queued, and resizes the box for the new text; an empty or absent status
// hides the label.
void OVProgressHUD::setStatus(const std::optional<std::string>& status) {
    auto view = sharedView();
    auto label = view->statusLabel();
    label->setText(status.value_or(""));
    label->setHidden(!status || status->empty());
    view->updateHUDFrame();
}

// Light and dark styles use fixed colours; any other style value returns the custom colour, which
// may be null.
UIColorPtr OVProgressHUD::foregroundColorForStyle() const {
    if (style_ == OVProgressHUDStyleLight) return UIColor::blackColor();
    if (style_ == OVProgressHUDStyleDark) return UIColor::whiteColor();
    return foregroundColor_;
}

UIColorPtr OVProgressHUD::backgroundColorForStyle() const {
    if (style_ == OVProgressHUDStyleLight) return UIColor::whiteColor();
    if (style_ == OVProgressHUDStyleDark) return UIColor::blackColor();
    return backgroundColor_;
}

// --- class operations: showing and dismissing ---

void OVProgressHUD::onMainQueue(std::function<void(OVProgressHUD&)> work) {
    // The work runs later on the main queue even when called from the main thread, so queued shows
    // and dismisses apply in the order they were requested.
    std::weak_ptr<OVProgressHUD> weak = weakShared();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak, work = std::move(work)] {
        if (auto view = weak.lock()) work(*view);
    });
}

void OVProgressHUD::show() { showWithStatus(std::nullopt); }
// Undefined progress (kUndefinedProgress, below 0) makes the queued show use the spinner rather
// than the rings.
void OVProgressHUD::showWithMaskType(uint64_t maskType) { showProgress(float(kUndefinedProgress), std::nullopt, maskType); }
void OVProgressHUD::showWithStatus(const std::optional<std::string>& status) { showProgress(float(kUndefinedProgress), status); }
void OVProgressHUD::showWithStatus(const std::optional<std::string>& status, uint64_t maskType) {
    showProgress(float(kUndefinedProgress), status, maskType);
}
void OVProgressHUD::showProgress(float progress) { showProgress(progress, std::nullopt); }
void OVProgressHUD::showProgress(float progress, uint64_t maskType) { showProgress(progress, std::nullopt, maskType); }
void OVProgressHUD::showProgress(float progress, const std::optional<std::string>& status) {
    sharedView()->showProgressWithStatus(double(progress), status);
}
void OVProgressHUD::showProgress(float progress, const std::optional<std::string>& status, uint64_t maskType) {
    // The queued show carries the requested mask; the stored default stays as it was.
    sharedView()->showProgressWithStatus(double(progress), status, maskType);
}

// The display time comes from the status length, so image shows fade out on their own.
void OVProgressHUD::showImage(UIImagePtr image, const std::optional<std::string>& status) {
    sharedView()->showImage(std::move(image), status, displayDurationForString(status));
}
void OVProgressHUD::showImage(UIImagePtr image, const std::optional<std::string>& status, uint64_t maskType) {
    sharedView()->showImage(std::move(image), status, displayDurationForString(status), maskType);
}

// The show is queued first; the haptic is sent on the main queue only from platform version 10 and
// only when haptics are enabled, since hapticGenerator returns null otherwise.
void OVProgressHUD::showImageWithHaptic(UIImagePtr image, const std::optional<std::string>& status, int64_t haptic) {
    showImage(std::move(image), status);
    if (!UIKitIsAvailable(10)) return;
    std::weak_ptr<OVProgressHUD> weak = weakShared();
    dispatch_async(dispatch_get_main_queue(), [weak, haptic] {
        auto view = weak.lock();
        if (!view) return;
        if (auto generator = view->hapticGenerator())
            generator->notificationOccurred(UINotificationFeedbackType(haptic));
    });
}

void OVProgressHUD::showInfoWithStatus(const std::optional<std::string>& status) {
    showImageWithHaptic(sharedView()->infoImage_, status, UINotificationFeedbackTypeWarning);
}
void OVProgressHUD::showSuccessWithStatus(const std::optional<std::string>& status) {
    showImageWithHaptic(sharedView()->successImage_, status, UINotificationFeedbackTypeSuccess);
}
void OVProgressHUD::showErrorWithStatus(const std::optional<std::string>& status) {
    showImageWithHaptic(sharedView()->errorImage_, status, UINotificationFeedbackTypeError);
}

namespace {
// Sends a notification haptic of the given type on the main queue when the shared view's haptic
// generator exists.
void hapticOnMain(int64_t type) {
    std::weak_ptr<OVProgressHUD> weak = OVProgressHUD::sharedView();
    dispatch_async(dispatch_get_main_queue(), [weak, type] {
        auto view = weak.lock();
        if (!view) return;
        if (auto generator = view->hapticGenerator()) generator->notificationOccurred(UINotificationFeedbackType(type));
    });
}
}  // namespace

// Same as the overload without a mask, but the queued show uses the given mask type for this show
// only.
void OVProgressHUD::showInfoWithStatus(const std::optional<std::string>& status, uint64_t maskType) {
    sharedView()->showImage(sharedView()->infoImage_, status, displayDurationForString(status), maskType);
    if (UIKitIsAvailable(10)) hapticOnMain(UINotificationFeedbackTypeWarning);
}
void OVProgressHUD::showSuccessWithStatus(const std::optional<std::string>& status, uint64_t maskType) {
    sharedView()->showImage(sharedView()->successImage_, status, displayDurationForString(status), maskType);
    if (UIKitIsAvailable(10)) hapticOnMain(UINotificationFeedbackTypeSuccess);
    if (UIKitIsAvailable(10)) hapticOnMain(UINotificationFeedbackTypeSuccess);
}
void OVProgressHUD::showErrorWithStatus(const std::optional<std::string>& status, uint64_t maskType) {
    sharedView()->showImage(sharedView()->errorImage_, status, displayDurationForString(status), maskType);
    if (UIKitIsAvailable(10)) hapticOnMain(UINotificationFeedbackTypeError);
    if (UIKitIsAvailable(10)) hapticOnMain(UINotificationFeedbackTypeError);
}

// The compare-exchange loop leaves count holding the value before a successful decrement. For
// example, two spinner shows give 2: the first pop reads 2, stores 1 and keeps the overlay; the
// second reads 1, stores 0 and dismisses. A pop at 0 stores nothing and dismisses.
void OVProgressHUD::popActivity() {
    auto view = sharedView();
    // May run on any thread while queued shows count on main: take one only while above 0.
    uint64_t count = view->activityCount_.load();
    while (count > 0 && !view->activityCount_.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 1) view->dismissAfterDelay(0, nullptr);
}

void OVProgressHUD::dismiss() { dismissWithDelay(0, nullptr); }
void OVProgressHUD::dismissWithCompletion(Completion completion) { dismissWithDelay(0, std::move(completion)); }
void OVProgressHUD::dismissWithDelay(double delay) { dismissWithDelay(delay, nullptr); }
void OVProgressHUD::dismissWithDelay(double delay, Completion completion) {
    sharedView()->dismissAfterDelay(delay, std::move(completion));
}

// Reading backgroundView() also inserts and restyles the background view, so this check has that
// side effect.
bool OVProgressHUD::isVisible() { return sharedView()->backgroundView()->alpha() > 0; }

// 0.06 s per UTF-16 unit plus 0.5 s, at least the minimum and at most the maximum. With the
// defaults, 20 units give 1.7 s, raised to 5 s; 100 units give 6.5 s.
double OVProgressHUD::displayDurationForString(const std::optional<std::string>& string) {
    auto view = sharedView();
    double length = string ? double(utf16Length(*string)) : 0;
    double seconds = std::max(length * 0.06 + 0.5, view->minimumDismissTimeInterval_);
    return std::min(seconds, view->maximumDismissTimeInterval_);
}

// --- views ---

std::shared_ptr<UIControl> OVProgressHUD::controlView() {
    // Covers the whole window behind the box; its touch-down goes through a weak handle to the
    // overlay, so the control does not keep the overlay alive.
    if (!controlView_) {
        controlView_ = std::make_shared<UIControl>();
        controlView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        controlView_->setBackgroundColor(UIColor::clearColor());
        controlView_->setUserInteractionEnabled(true);
        std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(shared_from_this());
        controlView_->addTarget(
            nullptr, "controlViewDidReceiveTouchEvent:forEvent:",
            [weak](UIControl&, UIEvent* event) {
                if (auto self = weak.lock()) self->controlViewDidReceiveTouchEvent(event);
            },
            UIControlEventTouchDown);
    }
    // Re-framed on every access to follow the delegate window's current bounds.
    controlView_->setFrame(delegateWindowBounds());
    return controlView_;
}

std::shared_ptr<UIView> OVProgressHUD::backgroundView() {
    if (!backgroundView_) {
        backgroundView_ = std::make_shared<UIView>();
        backgroundView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    // Kept directly below the box; calling hudView() here also adds the box to the overlay first
    // if needed.
    if (!backgroundView_->superview()) insertSubviewBelowSubview(backgroundView_, hudView());
    // The gradient mask draws its own dimming, so the view's colour is clear. The gradient's
    // centre is raised to the middle of the area above a visible keyboard: on an 800-point screen
    // with a 300-point keyboard, the centre y is 250.
    if (activeMaskType_ == OVProgressHUDMaskTypeGradient) {
        if (!gradient_) gradient_ = std::make_shared<OVRadialGradientLayer>();
        gradient_->setFrame(bounds());
        CGPoint center = midPoint(bounds());
        center.y = (bounds().size.height - visibleKeyboardHeight()) / 2;
        gradient_->setGradientCenter(center);
        gradient_->setNeedsDisplay();
        if (gradient_->superlayer() != backgroundView_->layer()) backgroundView_->layer()->insertSublayerAtIndex(gradient_, 0);
        applyBackgroundColor(*backgroundView_, UIColor::clearColor());
    } else {
        // Leaving the gradient mask drops the layer, so a later gradient show builds a fresh one.
        if (gradient_ && gradient_->superlayer()) {
            gradient_->removeFromSuperlayer();
            gradient_.reset();
        }
        if (activeMaskType_ == OVProgressHUDMaskTypeBlack)
            applyBackgroundColor(*backgroundView_, UIColor::colorWithWhite(0, 0.4));
        else if (activeMaskType_ == OVProgressHUDMaskTypeCustom)
            applyBackgroundColor(*backgroundView_, backgroundLayerColor_);
        else
            applyBackgroundColor(*backgroundView_, UIColor::clearColor());
    }
    backgroundView_->setFrame(bounds());
    return backgroundView_;
}

std::shared_ptr<UIVisualEffectView> OVProgressHUD::hudView() {
    if (!hudView_) {
        hudView_ = std::make_shared<UIVisualEffectView>();
        hudView_->layer()->setMasksToBounds(true);
        hudView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                      UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    }
    if (!hudView_->superview()) addSubview(hudView_);
    // The corner radius is written only when it changed, to avoid needless layer updates.
    if (hudView_->layer()->cornerRadius() != cornerRadius_) hudView_->layer()->setCornerRadius(cornerRadius_);
    return hudView_;
}

std::shared_ptr<UILabel> OVProgressHUD::statusLabel() {
    if (!statusLabel_) {
        statusLabel_ = std::make_shared<UILabel>();
        statusLabel_->setBackgroundColor(UIColor::clearColor());
        statusLabel_->setAdjustsFontSizeToFitWidth(true);
        statusLabel_->setTextAlignment(NSTextAlignmentCenter);
        // Zero lines lets the label wrap to as many lines as the measured rectangle in
        // updateHUDFrame allows.
        statusLabel_->setNumberOfLines(0);
    }
    if (!statusLabel_->superview()) hudView()->contentView()->addSubview(statusLabel_);
    if (auto color = foregroundColorForStyle(); !sameColor(statusLabel_->textColor(), color))
        statusLabel_->setTextColor(std::move(color));
    if (statusLabel_->font() != font_ || !font_) statusLabel_->setFont(font_);
    return statusLabel_;
}

std::shared_ptr<UIImageView> OVProgressHUD::imageView() {
    // The image view's size is fixed at creation, so a changed imageViewSize_ discards the old
    // view and builds one of the new size.
    if (imageView_ && imageView_->bounds().size != imageViewSize_) {
        imageView_->removeFromSuperview();
        imageView_.reset();
    }
    if (!imageView_) imageView_ = std::make_shared<UIImageView>(CGRectMake(0, 0, imageViewSize_.width, imageViewSize_.height));
    if (!imageView_->superview()) hudView()->contentView()->addSubview(imageView_);
    return imageView_;
}

std::shared_ptr<UIView> OVProgressHUD::indefiniteAnimatedView() {
    // A label with text shrinks the spinner to ringRadius_ (18 by default) from ringNoTextRadius_
    // (24).
    double radius = statusLabel()->hasText() ? ringRadius_ : ringNoTextRadius_;
    // Only one kind of spinner exists at a time: indefinite_ owns it, and flat_ or native_ is a
    // non-owning typed pointer to the same object, the other being null. Switching type removes
    // the old view first.
    if (animationType_ == OVProgressHUDAnimationTypeFlat) {
        if (!flat_) {
            if (indefinite_) indefinite_->removeFromSuperview();
            auto flat = std::make_shared<OVIndefiniteAnimatedView>();
            flat_ = flat.get();
            native_ = nullptr;
            indefinite_ = std::move(flat);
        }
        flat_->setStrokeColor(foregroundColorForStyle());
        flat_->setStrokeThickness(ringThickness_);
        flat_->setRadius(radius);
    } else {
        if (!native_) {
            if (indefinite_) indefinite_->removeFromSuperview();
            auto native = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhiteLarge);
            native_ = native.get();
            flat_ = nullptr;
            indefinite_ = std::move(native);
        }
        native_->setColor(foregroundColorForStyle());
    }
    // The size is recomputed from the current radius and thickness while the centre is kept, so a
    // restyled spinner stays where updateHUDFrame last put it.
    CGSize size = indefinite_->sizeThatFits(CGSizeZero);
    CGPoint center = indefinite_->center();
    indefinite_->setBounds(CGRectMake(0, 0, size.width, size.height));
    indefinite_->setCenter(center);
    // A placed ring view's shape layer is centred again after its bounds changed.
    if (flat_ && flat_->superview()) flat_->layoutAnimatedLayer();
    return indefinite_;
}

std::shared_ptr<OVProgressAnimatedView> OVProgressHUD::ringView() {
    if (!ring_) ring_ = std::make_shared<OVProgressAnimatedView>();
    ring_->setStrokeColor(foregroundColorForStyle());
    ring_->setStrokeThickness(ringThickness_);
    // Restyled on every access, so a style or label change since the last show reaches the ring.
    ring_->setRadius(statusLabel()->hasText() ? ringRadius_ : ringNoTextRadius_);
    return ring_;
}

std::shared_ptr<OVProgressAnimatedView> OVProgressHUD::backgroundRingView() {
    // Stroke end 1 makes the background ring a full circle, drawn behind the progress ring.
    if (!backgroundRing_) {
        backgroundRing_ = std::make_shared<OVProgressAnimatedView>();
        backgroundRing_->setStrokeEnd(1.0);
    }
    auto color = foregroundColorForStyle();
    // The foreground colour at alpha 0.1, or faint black when the style has no colour.
    auto rgba = color ? color->rgba() : std::array<double, 4>{0, 0, 0, 1};
    backgroundRing_->setStrokeColor(UIColor::colorWithRed(rgba[0], rgba[1], rgba[2], double(0.1f)));
    backgroundRing_->setStrokeThickness(ringThickness_);
    backgroundRing_->setRadius(statusLabel()->hasText() ? ringRadius_ : ringNoTextRadius_);
    return backgroundRing_;
}

std::shared_ptr<UINotificationFeedbackGenerator> OVProgressHUD::hapticGenerator() {
    // Null while haptics are disabled; callers skip the haptic in that case.
    if (!hapticsEnabled_) return nullptr;
    if (!hapticGenerator_) hapticGenerator_ = std::make_shared<UINotificationFeedbackGenerator>();
    return hapticGenerator_;
}

// --- timers ---

void OVProgressHUD::setGraceTimer(std::shared_ptr<NSTimer> timer) {
    // Only one grace timer is pending at a time: replacing or clearing it invalidates the old one.
    if (graceTimer_) graceTimer_->invalidate();
    graceTimer_ = std::move(timer);
}

void OVProgressHUD::setFadeOutTimer(std::shared_ptr<NSTimer> timer) {
    // Likewise for the fade-out timer; passing null cancels a pending auto-dismiss.
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
    fadeOutTimer_ = std::move(timer);
}

// The timer calls the class-level dismiss; common run-loop modes let it fire while the user is
// scrolling or tracking touches.
void OVProgressHUD::scheduleFadeOut(double seconds) {
    auto timer =
        NSTimer::timerWithTimeInterval(waitable(seconds), false, [](const std::shared_ptr<NSTimer>&) { dismiss(); });
    NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
    setFadeOutTimer(timer);
}

// --- instance operations ---

void OVProgressHUD::showProgressWithStatus(double progress, const std::optional<std::string>& status,
                                           std::optional<uint64_t> maskType) {
    // A fade-out timer means a timed image show is on screen; this show replaces it, so the
    // activity count restarts from 0.
    onMainQueue([progress, status, maskType](OVProgressHUD& self) {
        self.activeMaskType_ = maskType.value_or(self.maskType_);
        if (self.fadeOutTimer_) self.activityCount_ = 0;
        self.setFadeOutTimer(nullptr);
        self.setGraceTimer(nullptr);
        self.updateViewHierarchy();
        self.imageView()->setHidden(true);
        self.imageView()->setImage(nullptr);
        auto label = self.statusLabel();
        label->setHidden(!status || status->empty());
        label->setText(status.value_or(""));
        self.progress_ = progress;
        // Progress 0 or above shows the rings. The stroke end is set with implicit actions
        // disabled, so the ring jumps to the new value without animating.
        if (progress >= 0) {
            self.cancelIndefiniteAnimatedViewAnimation();
            auto content = self.hudView()->contentView();
            // ringView() and backgroundRingView() build ring_ and backgroundRing_ before the
            // fields are used.
            if (!self.ringView()->superview()) content->addSubview(self.ring_);
            if (!self.backgroundRingView()->superview()) content->addSubview(self.backgroundRing_);
            CATransaction::begin();
            CATransaction::setDisableActions(true);
            self.ring_->setStrokeEnd(progress);
            CATransaction::commit();
        } else {
            self.cancelRingLayerAnimation();
            auto spinner = self.indefiniteAnimatedView();
            self.hudView()->contentView()->addSubview(spinner);
            if (self.native_) self.native_->startAnimating();
        }
        // Only spinner shows and progress 0 count as activities, so repeated progress updates such
        // as 0.3, then 0.6, add nothing for popActivity to balance.
        if (progress < 0 || progress == 0) ++self.activityCount_;
        // With a grace time and the overlay not yet visible, fading in waits for the timer. A
        // dismiss before then cancels it, so short tasks never show the overlay.
        if (self.graceTimeInterval_ > 0 && self.backgroundView()->alpha() == 0) {
            std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(self.shared_from_this());
            auto timer = NSTimer::timerWithTimeInterval(waitable(self.graceTimeInterval_), false,
                                                        [weak](const std::shared_ptr<NSTimer>&) {
                                                            if (auto view = weak.lock()) view->fadeIn(std::nullopt);
                                                        });
            NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
            self.setGraceTimer(timer);
        } else {
            self.fadeIn(std::nullopt);
        }
        // Warms the haptic generator so a later success or error haptic plays without delay.
        if (UIKitIsAvailable(10))
            if (auto generator = self.hapticGenerator()) generator->prepare();
    });
}

void OVProgressHUD::showImage(UIImagePtr image, const std::optional<std::string>& status, double duration,
                              std::optional<uint64_t> maskType) {
    onMainQueue([image, status, duration, maskType](OVProgressHUD& self) {
        self.activeMaskType_ = maskType.value_or(self.maskType_);
        self.setFadeOutTimer(nullptr);
        self.setGraceTimer(nullptr);
        self.updateViewHierarchy();
        // Marks the overlay as not showing progress, so updateHUDFrame stops framing the rings.
        self.progress_ = kUndefinedProgress;
        self.cancelRingLayerAnimation();
        self.cancelIndefiniteAnimatedViewAnimation();
        auto imageView = self.imageView();
        // Non-template images are converted to template rendering so the style's foreground colour
        // tints them.
        if (self.shouldTintImages_ && image) {
            imageView->setImage(image->isTemplate() ? image
                                                    : image->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate));
            imageView->setTintColor(self.foregroundColorForStyle());
        } else {
            imageView->setImage(image);
        }
        imageView->setHidden(false);
        auto label = self.statusLabel();
        label->setHidden(!status || status->empty());
        label->setText(status.value_or(""));
        // The grace timer carries the display time, so the image still fades out on schedule after
        // a delayed fade-in.
        if (self.graceTimeInterval_ > 0 && self.backgroundView()->alpha() == 0) {
            std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(self.shared_from_this());
            auto timer = NSTimer::timerWithTimeInterval(
                waitable(self.graceTimeInterval_), false,
                [weak, duration](const std::shared_ptr<NSTimer>&) {
                    if (auto view = weak.lock()) view->fadeIn(duration);
                });
            NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
            self.setGraceTimer(timer);
        } else {
            self.fadeIn(duration);
        }
    });
}

// With a mask, the control view takes the touches and the whole overlay is one accessibility
// element. Without one, touches pass through and only the box is read, labelled with the status or
// the localized "Loading".
void OVProgressHUD::updateAccessibility() {
    std::string text = statusLabel()->text();
    std::string label = text.empty() ? loadingText() : text;
    if (activeMaskType_ != OVProgressHUDMaskTypeNone) {
        controlView()->setUserInteractionEnabled(true);
        setAccessibilityLabel(label);
        setIsAccessibilityElement(true);
        hudView()->setIsAccessibilityElement(false);
    } else {
        controlView()->setUserInteractionEnabled(false);
        hudView()->setAccessibilityLabel(label);
        hudView()->setIsAccessibilityElement(true);
        setIsAccessibilityElement(false);
    }
}

// Looked up again only when the main bundle or the preferred languages change:
// listing the bundle's localizations at every show cost more than the show.
const std::string& OVProgressHUD::loadingText() {
    auto bundle = NSBundle::mainBundle();
    auto languages = NSLocale::preferredLanguages();
    // The cache is keyed on the bundle object and the language list, so a change to either reloads
    // the text.
    if (!loading_ || loading_->bundle != bundle || loading_->languages != languages) {
        std::string text = bundle->localizedStringForKey("Loading", "");
        loading_ = LoadingText{std::move(bundle), std::move(languages), std::move(text)};
    }
    return loading_->text;
}

// The frame, position and accessibility are refreshed even when already visible, since the content
// may have changed.
void OVProgressHUD::fadeIn(std::optional<double> duration) {
    updateHUDFrame();
    positionHUD(nullptr);
    updateAccessibility();
    std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(shared_from_this());
    // Announces the screen change and the status text, then starts the auto-dismiss timer when a
    // display time was given.
    auto announce = [weak, duration] {
        auto self = weak.lock();
        if (!self) return;
        UIAccessibilityPostNotification(UIAccessibilityScreenChangedNotification, Value());
        UIAccessibilityPostNotification(UIAccessibilityAnnouncementNotification, Value(self->statusLabel()->text()));
        if (duration) self->scheduleFadeOut(*duration);
    };
    // A fully visible overlay skips the entrance animation and only announces and schedules.
    if (backgroundView()->alpha() == 1) {
        announce();
        return;
    }
    post(OVProgressHUDWillAppearNotification, true);
    // The box starts at 1/1.5 of its current scale and the animation returns it to identity, which
    // gives the pop-in.
    hudView()->setTransform(CGAffineTransformScale(hudView()->transform(), double(1 / 1.5f), double(1 / 1.5f)));
    auto animations = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->hudView()->setTransform(CGAffineTransformIdentity);
        self->fadeInEffects();
    };
    auto completion = [weak, announce](bool) {
        auto self = weak.lock();
        // A dismiss that began during the animation leaves the alpha below 1, and then the
        // completion neither registers observers nor announces.
        if (!self || self->backgroundView()->alpha() != 1) return;
        self->registerNotifications();
        self->post(OVProgressHUDDidAppearNotification, true);
        announce();
    };
    // A zero fade-in duration applies the final state at once and runs the completion
    // synchronously.
    if (fadeInDuration_ > 0) {
        UIView::animateWithDuration(fadeInDuration_, 0,
                                    UIViewAnimationOptionLayoutSubviews | UIViewAnimationOptionAllowUserInteraction |
                                        UIViewAnimationOptionBeginFromCurrentState,
                                    animations, completion);
    } else {
        animations();
        completion(true);
    }
    setNeedsDisplay();
}

void OVProgressHUD::fadeInEffects() {
    // Built-in styles draw a blur with the background colour at 0.6 alpha over it; the custom
    // style uses its opaque colour without touching the effect.
    if (style_ != OVProgressHUDStyleCustom) {
        hudView()->setEffect(UIBlurEffect::effectWithStyle(style_ == OVProgressHUDStyleDark ? UIBlurEffectStyleDark
                                                                                              : UIBlurEffectStyleLight));
        // A style beyond the known ones takes the custom colours, which may be none.
        if (auto background = backgroundColorForStyle()) {
            auto rgba = background->rgba();
            hudView()->setBackgroundColor(UIColor::colorWithRed(rgba[0], rgba[1], rgba[2], double(0.6f)));
        } else {
            hudView()->setBackgroundColor(nullptr);
        }
    } else {
        hudView()->setBackgroundColor(backgroundColorForStyle());
    }
    backgroundView()->setAlpha(1);
    imageView()->setAlpha(1);
    statusLabel()->setAlpha(1);
    setContentAlpha(1);
}

void OVProgressHUD::fadeOutEffects() {
    // Only built-in styles set an effect in fadeInEffects, so only they clear it.
    if (style_ != OVProgressHUDStyleCustom) hudView()->setEffect(nullptr);
    hudView()->setBackgroundColor(UIColor::clearColor());
    backgroundView()->setAlpha(0);
    imageView()->setAlpha(0);
    statusLabel()->setAlpha(0);
    setContentAlpha(0);
}

// The spinner and the progress rings take turns in the box. The ones out of it take the alpha
// without an animation and without being styled again: nothing shows them, fading them would only
// add animations to every show and dismiss, and placing one styles it first.
void OVProgressHUD::setContentAlpha(double alpha) {
    // A placed part goes through its getter, which restyles it before it fades.
    auto apply = [alpha](UIView* part, auto styled) {
        if (!part) return;
        if (part->superview())
            styled()->setAlpha(alpha);
        else
            UIView::performWithoutAnimation([&] { part->setAlpha(alpha); });
    };
    apply(indefinite_.get(), [this] { return indefiniteAnimatedView(); });
    apply(ring_.get(), [this] { return ringView(); });
    apply(backgroundRing_.get(), [this] { return backgroundRingView(); });
}

void OVProgressHUD::dismissAfterDelay(double delay, Completion completion) {
    // The grace timer is cancelled and the activity count reset at once, even when the fade itself
    // is delayed.
    onMainQueue([delay, completion = std::move(completion)](OVProgressHUD& self) {
        self.setGraceTimer(nullptr);
        self.post(OVProgressHUDWillDisappearNotification, false);
        self.activityCount_ = 0;
        std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(self.shared_from_this());
        auto animations = [weak] {
            auto view = weak.lock();
            if (!view) return;
            // The box shrinks by a further factor of 1/1.3 while fading out.
            view->hudView()->setTransform(
                CGAffineTransformScale(view->hudView()->transform(), double(1 / 1.3f), double(1 / 1.3f)));
            view->fadeOutEffects();
        };
        auto finished = [weak, completion](bool) {
            auto view = weak.lock();
            // A show queued during the fade brings the alpha back to 1; then the removal is
            // skipped and the overlay stays.
            if (!view || view->backgroundView()->alpha() != 0) return;
            // Tear-down order: control view, background, box, then the overlay, which leaves the
            // overlay free to be placed again at the next show.
            view->controlView()->removeFromSuperview();
            view->backgroundView_->removeFromSuperview();
            view->hudView_->removeFromSuperview();
            view->removeFromSuperview();
            view->progress_ = kUndefinedProgress;
            view->cancelRingLayerAnimation();
            view->cancelIndefiniteAnimatedViewAnimation();
            NSNotificationCenter::defaultCenter()->removeObserver(view);
            // Keyboard and orientation notifications are ignored from here until the next
            // completed fade-in.
            view->observing_ = false;
            view->post(OVProgressHUDDidDisappearNotification, true);
            // The overlay no longer covers the screen: the status bar follows the app's controllers again.
            if (auto key = UIApplication::sharedApplication()->keyWindow())
                if (auto root = key->rootViewController()) root->setNeedsStatusBarAppearanceUpdate();
            if (completion) completion();
        };
        // A capped delay of 1e9 s gives 1e18 ns, within int64's range of about 9.2e18.
        const int64_t nanoseconds = int64_t(waitable(delay) * NSEC_PER_SEC);
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, nanoseconds), dispatch_get_main_queue(),
                       [weak, animations, finished] {
                           auto view = weak.lock();
                           if (!view) return;
                           if (view->fadeOutDuration_ > 0) {
                               UIView::animateWithDuration(view->fadeOutDuration_, 0,
                                                           UIViewAnimationOptionAllowUserInteraction |
                                                               UIViewAnimationOptionBeginFromCurrentState,
                                                           animations, finished);
                           } else {
                               animations();
                               finished(true);
                           }
                       });
        self.setNeedsDisplay();
    });
}

// Implicit actions are off so the rings leave without an animation. Their shape layers are dropped
// with them.
void OVProgressHUD::cancelRingLayerAnimation() {
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    if (ring_) ring_->removeFromSuperview();
    if (backgroundRing_) backgroundRing_->removeFromSuperview();
    CATransaction::commit();
}

// The native spinner is stopped before removal; the flat spinner's animations go with its layer
// when it leaves the view tree.
void OVProgressHUD::cancelIndefiniteAnimatedViewAnimation() {
    if (native_) native_->stopAnimating();
    if (indefinite_) indefinite_->removeFromSuperview();
}

// Searches from the last window in the list to the first and returns the first visible,
// non-transparent key window whose level is between normal and maxSupportedWindowLevel_.
std::shared_ptr<UIWindow> OVProgressHUD::frontWindow() const {
    auto windows = UIApplication::sharedApplication()->windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto& window = *it;
        if (!window->isHidden() && window->alpha() > 0 && window->windowLevel() >= UIWindowLevelNormal &&
            window->windowLevel() <= maxSupportedWindowLevel_ && window->isKeyWindow())
            return window;
    }
    return nullptr;
}

// Choices in order: an already placed control view moves to the front of its parent; otherwise the
// container view or, failing that, the front window receives it. With neither, the control view
// stays unplaced.
void OVProgressHUD::updateViewHierarchy() {
    auto control = controlView();
    if (auto parent = control->superview()) {
        parent->bringSubviewToFront(control);
    } else if (auto container = containerView_.lock()) {
        container->addSubview(control);
    } else if (auto window = frontWindow()) {
        window->addSubview(control);
    }
    // The overlay always lives inside the control view.
    if (!superview()) control->addSubview(std::static_pointer_cast<UIView>(shared_from_this()));
}

// Spinner example with a 100×20 label: the spinner is 2×(18+1+5) = 48 points square. The box width
// is 12+max(100,48)+12 = 124 and its height is 12+20+48+12+8 = 100.
void OVProgressHUD::updateHUDFrame() {
    auto image = imageView();
    auto label = statusLabel();
    // Styled and sized once here: nothing below changes what that depends on.
    auto indefinite = indefiniteAnimatedView();
    bool imageUsed = image->image() && !image->isHidden();
    // Hidden image means spinner or ring mode, which also takes content space.
    bool contentUsed = imageUsed || image->isHidden();
    CGRect labelRect = CGRectZero;
    if (label->hasText()) {
        Value::Dictionary attributes;
        attributes[Value(NSFontAttributeName)] = Value(label->font());
        // Text is measured within 200×300 points, so longer status text wraps and is truncated.
        labelRect = NSString::boundingRectWithSize(
            label->text(), CGSizeMake(200, 300),
            NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading | NSStringDrawingTruncatesLastVisibleLine,
            attributes);
    }
    double labelWidth = std::ceil(float(labelRect.size.width)), labelHeight = std::ceil(float(labelRect.size.height));
    labelRect.size = CGSizeMake(labelWidth, labelHeight);
    CGSize contentSize = CGSizeZero;
    if (imageUsed)
        contentSize = image->frame().size;
    else if (contentUsed)
        contentSize = indefinite->frame().size;
    double hudWidth = kHorizontalSpacing + std::max(labelWidth, contentSize.width) + kHorizontalSpacing;
    double hudHeight = kVerticalSpacing + labelHeight + contentSize.height + kVerticalSpacing;
    if (label->hasText() && contentUsed) hudHeight += kLabelSpacing;
    auto hud = hudView();
    hud->setBounds(CGRectMake(0, 0, std::max(minimumSize_.width, hudWidth), std::max(minimumSize_.height, hudHeight)));
    CGRect hb = hud->bounds();
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    // With text, the content sits near the top: in the example, 48/2 + max((0−48−8−20)/2, 12) =
    // 36. A larger minimum height moves it down. Without text it is centred vertically.
    double centerY = label->hasText()
                         ? contentSize.height / 2 +
                               std::max((minimumSize_.height - contentSize.height - kLabelSpacing - labelHeight) / 2,
                                        kVerticalSpacing)
                         : hb.size.height / 2;
    CGPoint contentCenter = CGPointMake(hb.size.width / 2, centerY);
    indefinite->setCenter(contentCenter);
    // The spinner was moved, so its shape layer is centred again.
    if (flat_ && flat_->superview()) flat_->layoutAnimatedLayer();
    image->setCenter(contentCenter);
    // Rings are framed only while a progress value is set; each takes its fitted size around the
    // content centre.
    if (progress_ != kUndefinedProgress) {
        for (auto& r : {ringView(), backgroundRingView()}) {
            CGSize size = r->sizeThatFits(CGSizeZero);
            r->setFrame(CGRectMake(contentCenter.x - size.width / 2, contentCenter.y - size.height / 2, size.width,
                                   size.height));
        }
    }
    label->setFrame(labelRect);
    // The label goes under the spinner or image. In the example, (36−24)+48+8+10 gives y = 78;
    // with no content it is centred in the box.
    double labelY = hb.size.height / 2;
    if (contentUsed) {
        CGRect under = imageUsed ? image->frame() : indefinite->frame();
        labelY = under.origin.y + under.size.height + kLabelSpacing + labelHeight / 2;
    }
    label->setCenter(CGPointMake(hb.size.width / 2, labelY));
    CATransaction::commit();
}

void OVProgressHUD::positionHUD(const NSNotification* notification) {
    // The overlay is re-framed to the window before the target is computed.
    setFrame(delegateWindowBounds());
    double keyboardHeight = 0, duration = 0;
    if (notification) {
        const Value& info = notification->userInfo();
        CGRect keyboard = info.objectForKey(Value(UIKeyboardFrameBeginUserInfoKey)).CGRectValue();
        duration = info.objectForKey(Value(UIKeyboardAnimationDurationUserInfoKey)).doubleValue();
        const std::string& name = notification->name();
        // Only show notifications contribute a height; a hide leaves it 0. In landscape the
        // keyboard's screen frame is rotated, so its width is the height.
        if (name == UIKeyboardWillShowNotification || name == UIKeyboardDidShowNotification) {
            auto orientation = UIApplication::sharedApplication()->statusBarOrientation();
            bool portrait = orientation == UIInterfaceOrientationPortrait ||
                            orientation == UIInterfaceOrientationPortraitUpsideDown;
            keyboardHeight = portrait ? keyboard.size.height : keyboard.size.width;
        }
    } else {
        keyboardHeight = visibleKeyboardHeight();
    }
    double activeHeight = bounds().size.height;
    // Example: an 800-point screen with no keyboard gives y = floor(800×0.45) = 360. A 300-point
    // keyboard and a 20-point status bar give 800+40−300 = 540, so y = 243.
    if (keyboardHeight > 0) activeHeight += 2 * UIApplication::sharedApplication()->statusBarFrame().size.height;
    activeHeight -= keyboardHeight;
    CGPoint target = CGPointMake(bounds().size.width / 2, std::floor(float(activeHeight * double(0.45f))));
    std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(shared_from_this());
    // Keyboard changes move the box with the keyboard's own animation duration; other calls move
    // it at once.
    if (notification) {
        UIView::animateWithDuration(
            duration, 0, UIViewAnimationOptionAllowUserInteraction | UIViewAnimationOptionBeginFromCurrentState,
            [weak, target] {
                if (auto self = weak.lock()) {
                    self->moveToPoint(target, 0);
                    self->hudView()->setNeedsDisplay();
                }
            });
    } else {
        moveToPoint(target, 0);
    }
}

void OVProgressHUD::moveToPoint(CGPoint point, double angle) {
    auto hud = hudView();
    hud->setTransform(CGAffineTransformMakeRotation(angle));
    CGPoint center = point;
    // A container view overrides the computed point with its own centre; the offset then applies
    // in both cases.
    if (auto container = containerView_.lock()) center = container->center();
    hud->setCenter(CGPointMake(center.x + offsetFromCenter_.horizontal, center.y + offsetFromCenter_.vertical));
}

// The observers are added once, under an observer of their own, and heard only while the overlay
// shows: adding and removing six of them at every show and dismiss cost more than the rest of the
// notification work.
void OVProgressHUD::registerNotifications() {
    // Observers are added on the first appearance only; later calls just set the flag again, and
    // each handler checks it.
    observing_ = true;
    if (keyboardObserver_) return;
    keyboardObserver_ = std::make_shared<NSObject>();
    auto center = NSNotificationCenter::defaultCenter();
    std::weak_ptr<OVProgressHUD> weak = std::static_pointer_cast<OVProgressHUD>(shared_from_this());
    for (const char* name : {UIApplicationDidChangeStatusBarOrientationNotification, UIKeyboardWillHideNotification,
                             UIKeyboardDidHideNotification, UIKeyboardWillShowNotification,
                             UIKeyboardDidShowNotification, UIApplicationDidBecomeActiveNotification}) {
        center->addObserver(
            keyboardObserver_,
            [weak](const NSNotification& n) {
                if (auto self = weak.lock(); self && self->observing_) self->positionHUD(&n);
            },
            name, Value());
    }
}

Value OVProgressHUD::notificationUserInfo() {
    std::string text = statusLabel()->text();
    // No status text gives an empty user-info value.
    if (text.empty()) return Value();
    Value::Dictionary info;
    info[Value(OVProgressHUDStatusUserInfoKey)] = Value(text);
    return Value(std::move(info));
}

void OVProgressHUD::post(const char* name, bool withSender) {
    // withSender passes the overlay as the notification's object.
    NSNotificationCenter::defaultCenter()->postNotificationName(name, withSender ? Value(shared_from_this()) : Value(),
                                                                notificationUserInfo());
}

void OVProgressHUD::controlViewDidReceiveTouchEvent(UIEvent* event) {
    post(OVProgressHUDDidReceiveTouchEventNotification, true);
    if (!event) return;
    for (auto& touch : event->allTouches()) {
        // Touch positions and the box's frame are both in the overlay's coordinates. One touch
        // inside the box is enough for the inside notification.
        if (CGRectContainsPoint(hudView()->frame(), touch->locationInView(this))) {
            post(OVProgressHUDDidTouchDownInsideNotification, true);
            break;
        }
    }
}
