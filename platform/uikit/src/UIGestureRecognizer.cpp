/*
 * Gesture recognition: a base recognizer gathers touches, reports their averaged position and
 * moves through states, telling key-value observers and sending actions to its targets. The tap,
 * pan and screen-edge pan subclasses call setState from their touch handlers. setState can turn a
 * beginning or an ending into a failure when the recognizer from requiredToFail is still in
 * progress or the delegate refuses. It sends actions only for Began, Changed, Ended and Cancelled.
 * reset returns a recognizer to Possible and drops its touches, and disabling one cancels a
 * gesture in progress before resetting it.
 */
#include <platform_uikit/UIGestureRecognizer.h>

#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIWindow.h>

#include <cmath>
#include <string>

namespace {
// The observed keys, made once: a pan's state changes at every step of a drag (inline: what is
// left of it is the check that the key was made).
[[gnu::always_inline]] inline const std::string& stateKey() {
    static const std::string key("state");
    return key;
}
// Made once on first use, like stateKey, so setEnabled does not build the key string on each call.
const std::string& enabledKey() {
    static const std::string key("enabled");
    return key;
}
}  // namespace

UIGestureRecognizer::UIGestureRecognizer(std::shared_ptr<NSObject> target, std::string selector, Action action) {
    addTarget(std::move(target), std::move(selector), std::move(action));
}

void UIGestureRecognizer::addTarget(std::shared_ptr<NSObject> target, std::string selector, Action action) {
    // Whether a target was given is recorded, so sendActions can tell a target that has since been
    // destroyed, which is skipped, from an action added with no target at all, which still runs.
    bool has = static_cast<bool>(target);
    targets_.push_back({target, has, std::move(selector), std::move(action)});
}

// A null target matches every entry and an empty selector matches every selector, so
// removeTarget(nullptr, "") empties the list.
void UIGestureRecognizer::removeTarget(const std::shared_ptr<NSObject>& target, const std::string& selector) {
    std::erase_if(targets_, [&](const Target& t) {
        return (!target || t.target.lock() == target) && (selector.empty() || t.selector == selector);
    });
}

void UIGestureRecognizer::sendActions() {
    auto targets = targets_;  // an action may change the list
    for (auto& t : targets) {
        // The locked pointer keeps the target alive while its action runs.
        std::shared_ptr<NSObject> keep = t.target.lock();
        if (t.hasTarget && !keep) continue;
        if (t.action) t.action(*this);
    }
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
    // Only a start (Began) or a one-step recognition (Ended) made from Possible is checked. It is
    // blocked while the required recognizer is in any state other than Failed or Possible, and in
    // that case, or when the delegate says no, it becomes Failed instead.
    if ((state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateEnded) &&
        state_ == UIGestureRecognizerStatePossible) {
        auto required = requiredToFail();
        bool blocked = required && required->state() != UIGestureRecognizerStateFailed &&
                       required->state() != UIGestureRecognizerStatePossible;
        auto d = delegate();
        if (blocked || (d && !d->gestureRecognizerShouldBegin(*this))) state = UIGestureRecognizerStateFailed;
    }
    // Changed is not filtered as a repeat, so each pan step sends its actions again even though
    // the state stays Changed.
    if (state == state_ && state != UIGestureRecognizerStateChanged) return;
    // Every step of a pan sets its state: the key is made once, and the change is told in one
    // call (the observers that were there as it began).
    if (hasObservers())
        changeValueForKey(stateKey(), [&] { state_ = state; });
    else
        state_ = state;
    // Failed and Possible are silent: observers may hear them, but targets do not.
    if (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateChanged ||
        state == UIGestureRecognizerStateEnded || state == UIGestureRecognizerStateCancelled)
        sendActions();
}

void UIGestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    if (hasObservers()) willChangeValueForKey(enabledKey());
    enabled_ = enabled;
    if (hasObservers()) didChangeValueForKey(enabledKey());
    // Disabling in mid-gesture first cancels it, which sends the actions, and then resets it, so a
    // recognizer that is enabled again starts from Possible with no touches.
    if (!enabled && (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged))
        setState(UIGestureRecognizerStateCancelled);
    if (!enabled) reset();
}

// The centroid of all tracked touches. For example, touches at (0,0) and (10,20) give (5,10). With
// no touches the result is the zero point.
CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
    if (touches_.empty()) return CGPointZero;
    double x = 0, y = 0;
    for (auto& t : touches_) {
        auto p = t->locationInView(view);
        x += p.x;
        y += p.y;
    }
    return CGPointMake(x / touches_.size(), y / touches_.size());
}

// The base class only collects new touches. It removes none as they end, and only reset clears
// them.
void UIGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) { touches_.insert(touches.begin(), touches.end()); }
void UIGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {}
// A gesture in progress is cancelled, and one that never began fails. Either way a later reset is
// still needed to return to Possible.
void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateCancelled);
    else if (state_ == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

void UIGestureRecognizer::reset() {
    touches_.clear();
    if (state_ != UIGestureRecognizerStatePossible) {
        if (hasObservers()) willChangeValueForKey(stateKey());
        state_ = UIGestureRecognizerStatePossible;
        if (hasObservers()) didChangeValueForKey(stateKey());
    }
}

// --- tap ---

void UITapGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesBegan(touches, event);
    // One finger more than numberOfTouchesRequired fails the tap at once. The start point is then
    // taken again as the new centroid of all touches.
    if (static_cast<int64_t>(trackedTouches().size()) > numberOfTouchesRequired) setState(UIGestureRecognizerStateFailed);
    start_ = locationInView(nullptr);
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    CGPoint p = locationInView(nullptr);
    // Movement is measured from the centroid at the last touch-down, as a straight-line distance.
    // A move larger than kAllowableMovement fails the tap.
    if (std::hypot(p.x - start_.x, p.y - start_.y) > kAllowableMovement) setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (state() != UIGestureRecognizerStatePossible) return;
    // The tap count comes from one touch of the ended set, or 1 if the set is empty. The tap ends
    // only when the number of tracked touches equals numberOfTouchesRequired and the count reaches
    // numberOfTapsRequired.
    int64_t taps = touches.empty() ? 1 : (*touches.begin())->tapCount();
    if (static_cast<int64_t>(trackedTouches().size()) == numberOfTouchesRequired && taps >= numberOfTapsRequired)
        setState(UIGestureRecognizerStateEnded);
}

// --- pan ---

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
    // start_ and last_ are taken with a null view and converted from the view's window into the
    // view. For example, a start of (10,10) and a last point of (40,30) give a translation of
    // (30,20).
    CGPoint a = start_, b = last_;
    if (view && view->window()) {
        a = view->convertPointFromView(a, view->window());
        b = view->convertPointFromView(b, view->window());
    }
    return CGPointMake(b.x - a.x, b.y - a.y);
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* view) {
    CGPoint now = last_;
    if (view && view->window()) now = view->convertPointFromView(last_, view->window());
    // The start is moved so that the translation now reads as the given value. For example, with
    // last at (100,50), setTranslation of zero puts start_ at (100,50), and later translations
    // count from there.
    CGPoint start = CGPointMake(now.x - translation.x, now.y - translation.y);
    start_ = view && view->window() ? view->convertPointToView(start, view->window()) : start;
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView*) const {
    // The velocity comes from the last two samples only, and the view argument is ignored. For
    // example, 10 points in 0.02 s gives 500 points per second. Before the first move both times
    // are equal, so the result is zero.
    double dt = lastTime_ - previousTime_;
    if (dt <= 0) return CGPointZero;
    // A finger that has stayed where it is for a while has no speed, whatever its last move was.
    if (CACurrentMediaTime() - lastTime_ > kStillAfter) return CGPointZero;
    return CGPointMake((last_.x - previous_.x) / dt, (last_.y - previous_.y) / dt);
}

void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    // Only the first finger sets the start, the samples and their times. Fingers that join later
    // are added without restarting the pan.
    bool first = trackedTouches().empty();
    UIGestureRecognizer::touchesBegan(touches, event);
    if (!first) return;
    start_ = last_ = previous_ = locationInView(nullptr);
    lastTime_ = previousTime_ = CACurrentMediaTime();
    // acceptsStart lets a subclass reject a starting point, as the screen-edge pan does. A
    // rejected start fails the pan at once.
    if (!acceptsStart(start_)) setState(UIGestureRecognizerStateFailed);
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    // After failing or cancelling, moves no longer update the samples, so the velocity stays
    // frozen.
    if (state() == UIGestureRecognizerStateFailed || state() == UIGestureRecognizerStateCancelled) return;
    previous_ = last_;
    previousTime_ = lastTime_;
    last_ = locationInView(nullptr);
    lastTime_ = CACurrentMediaTime();
    if (state() == UIGestureRecognizerStatePossible) {
        auto n = static_cast<int64_t>(trackedTouches().size());
        // While Possible, the pan begins only once the tracked touch count lies within
        // minimumNumberOfTouches..maximumNumberOfTouches and the centroid has moved at least
        // kHysteresis from the start. Once begun, every move becomes Changed.
        if (n < minimumNumberOfTouches || n > maximumNumberOfTouches) return;
        if (std::hypot(last_.x - start_.x, last_.y - start_.y) >= kHysteresis) setState(UIGestureRecognizerStateBegan);
    } else {
        setState(UIGestureRecognizerStateChanged);
    }
}

// A pan that never began fails when a touch ends, so its targets hear nothing.
void UIPanGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerStateBegan || state() == UIGestureRecognizerStateChanged)
        setState(UIGestureRecognizerStateEnded);
    else if (state() == UIGestureRecognizerStatePossible)
        setState(UIGestureRecognizerStateFailed);
}

void UIPanGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesCancelled(touches, event);
}

// The start must lie within kEdgeWidth of one of the edges set in edges, measured against the
// window's bounds. A point near a corner can qualify for two edges.
bool UIScreenEdgePanGestureRecognizer::acceptsStart(CGPoint p) const {
    UIView* v = view();
    UIWindow* w = v ? v->window() : nullptr;
    CGSize size = w ? w->bounds().size : CGSizeZero;
    return ((edges & UIRectEdgeLeft) && p.x <= kEdgeWidth) || ((edges & UIRectEdgeRight) && p.x >= size.width - kEdgeWidth) ||
           ((edges & UIRectEdgeTop) && p.y <= kEdgeWidth) || ((edges & UIRectEdgeBottom) && p.y >= size.height - kEdgeWidth);
}
