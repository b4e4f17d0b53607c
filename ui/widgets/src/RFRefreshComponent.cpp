/*
 * Base for pull-to-refresh controls that live inside a scroll view. When moved into one, the
 * control takes the scroll view's width and left inset, records its insets as a base, and observes
 * content offset, content size and pan gesture state by key-value observing. Each change goes to
 * handlers that subclasses override. State changes go through setState, which schedules a relayout
 * on the main queue. When a subclass enters refreshing, executeRefreshingCallback runs the block,
 * then the target's action, then the begin completion. The builder-style setters return the
 * control so calls can be chained.
 */
#include <ui_widgets/RFRefreshComponent.h>
#include <ui_widgets/RFRefreshGeometry.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/KeyValueObserving.h>
#include <platform_runtime/ObjCRuntime.h>

#include <string_view>

RFRefreshComponent::RFRefreshComponent() : UIView(CGRectZero) {}

// Removes the same observations as removeObservers. The scroll view is reached through a weak
// pointer, so it is skipped when it is already gone.
RFRefreshComponent::~RFRefreshComponent() {
    if (auto observed = observed_.lock()) {
        observed->removeObserver(*this, "contentOffset");
        observed->removeObserver(*this, "contentSize");
    }
    if (pan_) pan_->removeObserver(*this, "state");
}

// prepare runs first. The idle state and the two animation durations are assigned after it, so
// they replace anything a subclass prepare set.
void RFRefreshComponent::initialise() {
    prepare();
    state_ = RFRefreshStateIdle;
    fast_ = RFRefreshFastAnimationDuration;
    slow_ = RFRefreshSlowAnimationDuration;
}

void RFRefreshComponent::prepare() {
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    setBackgroundColor(UIColor::clearColor());
}

// Subclasses place their subviews before the base layout pass runs.
void RFRefreshComponent::layoutSubviews() {
    placeSubviews();
    UIView::layoutSubviews();
}

// Moving under a view that is not a scroll view changes nothing. Moving to null only drops the
// observers. Moving to a scroll view drops the old observers, then binds to the new view and
// observes it.
void RFRefreshComponent::willMoveToSuperview(UIView* newSuperview) {
    UIView::willMoveToSuperview(newSuperview);
    auto* scroll = dynamic_cast<UIScrollView*>(newSuperview);
    if (newSuperview && !scroll) return;
    removeObservers();
    if (!scroll) return;
    scrollView_ = std::static_pointer_cast<UIScrollView>(scroll->shared_from_this());
    scrollViewAddress_ = scroll;
    // Matches the visible area: a scroll view 375 wide with a left inset of 16 gives width 375 at
    // x -16.
    rf_setW(*this, rf_w(*scroll));
    rf_setX(*this, -rf_insetL(*scroll));
    scroll->setAlwaysBounceVertical(true);
    // The inset at attach time is the base that subclasses measure pull distance from.
    originalInset_ = rf_inset(*scroll);
    addObservers();
}

void RFRefreshComponent::addObservers() {
    auto scroll = scrollView();
    if (!scroll) return;
    // Each change delivers both the old and the new value.
    const unsigned options = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld;
    scroll->addObserver(*this, "contentOffset", options);
    scroll->addObserver(*this, "contentSize", options);
    observed_ = scroll;
    pan_ = scroll->panGestureRecognizer();
    if (pan_) pan_->addObserver(*this, "state", options);
    // The language observer is registered once per control, even across reattachments, because
    // removeObservers leaves it in place. Its handler holds only a weak pointer, so it does
    // nothing once the control is gone.
    if (!languageObserved_) {
        languageObserved_ = true;
        std::weak_ptr<RFRefreshComponent> weak = weakSelf();
        NSNotificationCenter::defaultCenter()->addObserver(
            shared_from_this(),
            [weak](const NSNotification&) {
                if (auto self = weak.lock()) self->i18nDidChange();
            },
            RFRefreshDidChangeLanguageNotification, Value());
    }
}

// Both references are cleared so that a later reattach or the destructor does not remove the
// observations a second time.
void RFRefreshComponent::removeObservers() {
    if (auto observed = observed_.lock()) {
        observed->removeObserver(*this, "contentOffset");
        observed->removeObserver(*this, "contentSize");
    }
    observed_.reset();
    if (pan_) pan_->removeObserver(*this, "state");
    pan_.reset();
}

void RFRefreshComponent::observeValueForKeyPath(const std::string& keyPath, NSObject*, const Value& change, void*) {
    // Told at every step of a drag: the keys compare as views (lengths first, no strlen).
    using namespace std::string_view_literals;
    const std::string_view key = keyPath;
    // A disabled control ignores every change. Content size is still handled while hidden, but
    // offset and pan state are not.
    if (!isUserInteractionEnabled()) return;
    if (key == "contentSize"sv) scrollViewContentSizeDidChange(change);
    if (isHidden()) return;
    if (key == "contentOffset"sv) scrollViewContentOffsetDidChange(change);
    else if (key == "state"sv) scrollViewPanStateDidChange(change);
}

// The state is assigned at once, so readers see it immediately. The relayout is queued on the main
// queue through a weak pointer and is skipped if the control is freed first.
void RFRefreshComponent::setState(RFRefreshState state) {
    state_ = state;
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) self->setNeedsLayout();
    });
}

// Used by controls past the content end along one axis: `happen` is the offset where the control
// starts to show and `length` is its extent. With happen 100, length 50 and offset 130, percent is
// 0.6. Dragging past 150 moves Idle to Pulling, and releasing while Pulling begins refreshing. In
// NoMoreData only the percent is tracked.
void RFRefreshComponent::followPullPastEnd(double offset, double happen, double length, bool dragging) {
    if (offset <= happen) return;
    double percent = (offset - happen) / length;
    if (state_ == RFRefreshStateNoMoreData) {
        setPullingPercent(percent);
        return;
    }
    if (dragging) {
        setPullingPercent(percent);
        double threshold = happen + length;
        if (state_ == RFRefreshStateIdle && offset > threshold)
            setState(RFRefreshStatePulling);
        else if (state_ == RFRefreshStatePulling && offset <= threshold)
            setState(RFRefreshStateIdle);
    } else if (state_ == RFRefreshStatePulling) {
        beginRefreshing();
    } else if (percent < 1) {
        setPullingPercent(percent);
    }
}

// The percent is always stored. Alpha follows it only with auto alpha on and outside refreshing,
// so a refreshing control stays opaque.
void RFRefreshComponent::setPullingPercent(double percent) {
    pullingPercent_ = percent;
    if (isRefreshing()) return;
    if (autoAlpha_) setAlpha(percent);
}

// Turning this off restores full opacity; turning it on shows the current percent at once.
void RFRefreshComponent::setAutomaticallyChangeAlpha(bool on) {
    autoAlpha_ = on;
    if (isRefreshing()) return;
    setAlpha(on ? pullingPercent_ : 1.0);
}

void RFRefreshComponent::beginRefreshing() {
    UIView::animateWithDuration(fast_, [this] { setAlpha(1.0); });
    // Through the setter: an image-sequence control shows its fully pulled frame.
    setPullingPercent(1.0);
    // Without a window the control enters WillRefresh and asks to be redrawn, so drawRect promotes
    // it to Refreshing on the first draw. A control already refreshing is left as it is.
    if (window()) {
        setState(RFRefreshStateRefreshing);
    } else if (state_ != RFRefreshStateRefreshing) {
        setState(RFRefreshStateWillRefresh);
        setNeedsDisplay();
    }
}

// The completion runs from executeRefreshingCallback, after the refreshing block and the target
// action.
void RFRefreshComponent::beginRefreshingWithCompletionBlock(Block completion) {
    beginCompletion_ = std::move(completion);
    beginRefreshing();
}

// The return to idle is queued on the main queue rather than made now. Subclass setState overrides
// then run their ending animations.
void RFRefreshComponent::endRefreshing() {
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) self->setState(RFRefreshStateIdle);
    });
}

void RFRefreshComponent::endRefreshingWithCompletionBlock(Block completion) {
    endCompletion_ = std::move(completion);
    endRefreshing();
}

// Completes the WillRefresh deferral from beginRefreshing.
void RFRefreshComponent::drawRect(CGRect rect) {
    UIView::drawRect(rect);
    if (state_ == RFRefreshStateWillRefresh) setState(RFRefreshStateRefreshing);
}

// The target is held weakly, and the action is checked against it only when the callback runs.
void RFRefreshComponent::setRefreshingTarget(const std::shared_ptr<NSObject>& target, std::string action) {
    refreshingTarget_ = target;
    refreshingAction_ = std::move(action);
}

// If the target is gone, the action is empty or the target does not respond, only the action is
// skipped. An action name ending in ':' takes one argument, and the control itself is passed.
void RFRefreshComponent::executeRefreshingCallback() {
    if (refreshingBlock_) refreshingBlock_();
    if (auto target = refreshingTarget_.lock(); target && !refreshingAction_.empty() &&
                                                target->respondsToSelector(refreshingAction_)) {
        if (refreshingAction_.back() == ':')
            performSelector(target.get(), refreshingAction_, {Value(shared_from_this())});
        else
            performSelector(target.get(), refreshingAction_);
    }
    if (beginCompletion_) beginCompletion_();
}

// Zero durations make every fast and slow animation take effect at once.
RFRefreshComponent& RFRefreshComponent::setAnimationDisabled() {
    fast_ = 0;
    slow_ = 0;
    return *this;
}

RFRefreshComponent& RFRefreshComponent::autoChangeTransparency(bool on) {
    setAutomaticallyChangeAlpha(on);
    return *this;
}

// Fills the same slot as beginRefreshingWithCompletionBlock, so the later call wins.
RFRefreshComponent& RFRefreshComponent::afterBeginningAction(Block block) {
    beginCompletion_ = std::move(block);
    return *this;
}

// Subclasses run this inside their ending animation block, so the view changes it makes animate
// along.
RFRefreshComponent& RFRefreshComponent::endingAnimationBeginningAction(Block block) {
    endAnimationBegin_ = std::move(block);
    return *this;
}

RFRefreshComponent& RFRefreshComponent::afterEndingAction(Block block) {
    endCompletion_ = std::move(block);
    return *this;
}
