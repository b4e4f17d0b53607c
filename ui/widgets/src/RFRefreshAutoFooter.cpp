/*
 * Starts loading more content when the scroll view nears the end of its content, from a footer
 * placed just below that content. While shown, the footer adds its own height to the scroll view's
 * bottom inset, and it reacts to content size, content offset and pan state through the observer
 * hooks overridden here. A refresh started by dragging is flagged in triggerByDrag_, and setState,
 * when that refresh ends, spends one unit of leftTriggerTimes_; once none is left, beginRefreshing
 * refuses drag-triggered requests unless the trigger is unlimited. A pan beginning calls
 * resetTriggerTimes.
 */
#include <ui_widgets/RFRefreshAutoFooter.h>
#include <ui_widgets/RFRefreshGeometry.h>

#include <platform_runtime/KeyValueObserving.h>

void RFRefreshAutoFooter::beginRefreshing() {
    // Requests from the app itself leave triggerByDrag_ false and always pass this check.
    if (triggerByDrag_ && leftTriggerTimes_ <= 0 && !unlimitedTrigger()) {
        // Refused: no refresh is pending, so none was started by the drag. Left set, the flag
        // would refuse the app's own next request as a dragging one.
        triggerByDrag_ = false;
        return;
    }
    RFRefreshFooter::beginRefreshing();
}

void RFRefreshAutoFooter::prepare() {
    RFRefreshFooter::prepare();
    // A trigger percent of 1 needs the footer's whole height in view before the offset check at
    // 309 fires; the allowance starts at one drag refresh.
    triggerPercent_ = 1.0;
    automaticallyRefresh_ = true;
    setAutoTriggerTimes(1);
}

void RFRefreshAutoFooter::willMoveToSuperview(UIView* newSuperview) {
    RFRefreshFooter::willMoveToSuperview(newSuperview);
    if (newSuperview) {
        auto scroll = scrollView();
        // Acts only when added directly to its own scroll view.
        if (!scroll || scroll.get() != newSuperview) return;
        // A hidden footer takes no inset; the footer is placed at the content height, right below
        // the content.
        if (!isHidden()) rf_setInsetB(*scroll, rf_insetB(*scroll) + rf_h(*this));
        rf_setY(*this, rf_contentH(*scroll));
    } else if (auto scroll = scrollView(); scroll && !isHidden()) {
        // Removal gives back the inset only when the footer is visible, mirroring what was added.
        rf_setInsetB(*scroll, rf_insetB(*scroll) - rf_h(*this));
    }
}

void RFRefreshAutoFooter::setHidden(bool hidden) {
    bool was = isHidden();
    RFRefreshFooter::setHidden(hidden);
    // An unchanged value returns before touching the inset, so the height is never added or
    // removed twice.
    if (was == hidden) return;
    // A hidden footer is at rest whether or not a scroll view hosts it.
    if (hidden) setState(RFRefreshStateIdle);
    auto scroll = scrollView();
    if (!scroll) return;
    if (hidden) {
        rf_setInsetB(*scroll, rf_insetB(*scroll) - rf_h(*this));
    } else {
        rf_setInsetB(*scroll, rf_insetB(*scroll) + rf_h(*this));
        rf_setY(*this, rf_contentH(*scroll));
    }
}

void RFRefreshAutoFooter::scrollViewContentSizeDidChange(const Value& change) {
    RFRefreshFooter::scrollViewContentSizeDidChange(change);
    auto scroll = scrollView();
    if (!scroll) return;
    // Uses the new size from the change when it carries one, else the current content height; a
    // zero height also falls back.
    Value next = change.isDictionary() ? change.objectForKey(Value(NSKeyValueChangeNewKey)) : Value();
    double height = next.isGeometry() ? next.CGSizeValue().height : 0;
    if (height == 0) height = rf_contentH(*scroll);
    double y = height + ignoredScrollViewContentInsetBottom();
    if (rf_y(*this) != y) rf_setY(*this, y);
}

void RFRefreshAutoFooter::scrollViewContentOffsetDidChange(const Value& change) {
    RFRefreshFooter::scrollViewContentOffsetDidChange(change);
    auto scroll = scrollView();
    // Only an idle, automatic footer that has already been placed (y not 0) can trigger here.
    if (!scroll || state_ != RFRefreshStateIdle || !automaticallyRefresh_ || rf_y(*this) == 0) return;
    UIEdgeInsets inset = rf_inset(*scroll);
    double contentH = rf_contentH(*scroll), viewH = rf_h(*scroll), footerH = rf_h(*this);
    // Content shorter than the view never triggers by offset; pan end handles that case.
    if (inset.top + contentH <= viewH) return;
    double offsetY = rf_offsetY(*scroll);
    // contentH 1000, viewH 600, footerH 44, inset.bottom 44 and percent 1 give 1000 − 600 + 44 +
    // 44 − 44 = 444; a percent of 0.5 lowers it to 422.
    if (offsetY < contentH - viewH + footerH * triggerPercent_ + inset.bottom - footerH) return;
    Value oldValue = change.objectForKey(Value(NSKeyValueChangeOldKey));
    Value newValue = change.objectForKey(Value(NSKeyValueChangeNewKey));
    // Only scrolling further down triggers; an offset bouncing back up does not.
    if (!(newValue.CGPointValue().y > oldValue.CGPointValue().y)) return;
    if (scroll->isDragging()) triggerByDrag_ = true;
    beginRefreshing();
}

void RFRefreshAutoFooter::scrollViewPanStateDidChange(const Value& change) {
    RFRefreshFooter::scrollViewPanStateDidChange(change);
    auto scroll = scrollView();
    if (!scroll || state_ != RFRefreshStateIdle) return;
    // Without a pan recogniser the state reads 0, which matches neither branch.
    int64_t panState = pan() ? int64_t(pan()->state()) : 0;
    if (panState == UIGestureRecognizerStateBegan) {
        resetTriggerTimes();
    } else if (panState == UIGestureRecognizerStateEnded) {
        UIEdgeInsets inset = rf_inset(*scroll);
        double contentH = rf_contentH(*scroll), viewH = rf_h(*scroll), offsetY = rf_offsetY(*scroll);
        // Short content counts as reached once offsetY ≥ −inset.top (contentH 300, viewH 600, top
        // inset 0: any offset ≥ 0); long content needs the bottom inset fully in view.
        bool reached = inset.top + contentH <= viewH ? offsetY >= -inset.top
                                                     : offsetY >= contentH + inset.bottom - viewH;
        if (reached) {
            triggerByDrag_ = true;
            beginRefreshing();
        }
    }
}

void RFRefreshAutoFooter::setState(RFRefreshState state) {
    RFRefreshState old = state_;
    // A repeated state returns early, so the refreshing callback never runs twice for one refresh.
    if (state == old) return;
    RFRefreshFooter::setState(state);
    if (state == RFRefreshStateRefreshing) {
        executeRefreshingCallback();
    } else if (state == RFRefreshStateIdle || state == RFRefreshStateNoMoreData) {
        if (triggerByDrag_) {
            // A used-up allowance stays used up: one below 0 would read as "no limit".
            if (!unlimitedTrigger() && leftTriggerTimes_ > 0) --leftTriggerTimes_;
            triggerByDrag_ = false;
        }
        // Everything below applies only to the end of a refresh.
        if (old != RFRefreshStateRefreshing) return;
        auto scroll = scrollView();
        if (scroll && scroll->isPagingEnabled()) {
            CGPoint offset = scroll->contentOffset();
            // A paging scroll view is moved back up by its bottom inset, animated, with the begin
            // action inside the animation and the completion block after it; weak captures keep
            // neither footer nor scroll view alive.
            offset.y -= rf_insetB(*scroll);
            std::weak_ptr<RFRefreshComponent> weak = weakSelf();
            std::weak_ptr<UIScrollView> weakScroll = scroll;
            UIView::animateWithDuration(
                slowAnimationDuration(),
                [weak, weakScroll, offset] {
                    if (auto s = weakScroll.lock()) s->setContentOffset(offset);
                    auto self = weak.lock();
                    if (self && self->endRefreshingAnimationBeginAction()) self->endRefreshingAnimationBeginAction()();
                },
                [weak](bool) {
                    auto self = weak.lock();
                    if (self && self->endRefreshingCompletionBlock()) self->endRefreshingCompletionBlock()();
                });
        } else if (endRefreshingCompletionBlock()) {
            endRefreshingCompletionBlock()();
        }
    }
}
