/*
 * Footer placed under the content, or at the bottom of the visible area when the content is
 * shorter, and revealed by pulling past the end. Offset changes are passed to followPullPastEnd
 * together with happenOffsetY, the offset at which the footer starts to show. Refreshing holds the
 * footer in view by changing the scroll view's inset and keeps the change in lastBottomDelta_ so
 * settleAfterRefresh can undo it when the refresh ends.
 */
#include <ui_widgets/RFRefreshBackFooter.h>
#include <ui_widgets/RFRefreshGeometry.h>

#include <platform_runtime/KeyValueObserving.h>

#include "RFRefreshEndEdge.h"

#include <algorithm>

double RFRefreshBackFooter::heightForContentBreakView() const {
    auto scroll = scrollView();
    if (!scroll) return 0;
    // Without a scroll view there is no overflow, which is reported as 0.
    return rf_detail::contentOverflow(*scroll, scrollViewOriginalInset(), rf_detail::kBottomEdge);
}

double RFRefreshBackFooter::happenOffsetY() const {
    return rf_detail::happenOffset(heightForContentBreakView(), scrollViewOriginalInset(), rf_detail::kBottomEdge);
}

void RFRefreshBackFooter::willMoveToSuperview(UIView* newSuperview) {
    RFRefreshFooter::willMoveToSuperview(newSuperview);
    // Calling the size handler with an empty change positions the footer from the current content
    // height.
    if (newSuperview && scrollView().get() == newSuperview) scrollViewContentSizeDidChange(Value());
}

void RFRefreshBackFooter::scrollViewContentSizeDidChange(const Value& change) {
    RFRefreshFooter::scrollViewContentSizeDidChange(change);
    auto scroll = scrollView();
    if (!scroll) return;
    Value next = change.isDictionary() ? change.objectForKey(Value(NSKeyValueChangeNewKey)) : Value();
    double contentHeight = next.isGeometry() ? next.CGSizeValue().height : 0;
    if (contentHeight == 0) contentHeight = rf_contentH(*scroll);
    contentHeight += ignoredScrollViewContentInsetBottom();
    UIEdgeInsets base = scrollViewOriginalInset();
    double scrollHeight = rf_h(*scroll) - base.top - base.bottom + ignoredScrollViewContentInsetBottom();
    // Content 300 high in a 600-point view with no insets gives y = 600, so the footer stays at
    // the bottom of the view rather than directly under short content.
    double y = std::max(contentHeight, scrollHeight);
    if (rf_y(*this) != y) rf_setY(*this, y);
}

void RFRefreshBackFooter::scrollViewContentOffsetDidChange(const Value& change) {
    RFRefreshFooter::scrollViewContentOffsetDidChange(change);
    auto scroll = scrollView();
    if (!scroll || state_ == RFRefreshStateRefreshing) return;
    // The inset is recorded as the original only outside refreshing, so the held inset is never
    // taken as the base.
    setScrollViewOriginalInset(rf_inset(*scroll));
    followPullPastEnd(rf_offsetY(*scroll), happenOffsetY(), rf_h(*this), scroll->isDragging());
}

void RFRefreshBackFooter::setState(RFRefreshState state) {
    RFRefreshState old = state_;
    if (state == old) return;
    RFRefreshFooter::setState(state);
    // Without a scroll view there is no inset to change, but the owner's callbacks still come.
    auto scroll = scrollView();
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    std::weak_ptr<UIScrollView> weakScroll = scroll;
    if (state == RFRefreshStateRefreshing) {
        // The row count at the start lets the end of the refresh tell whether rows were added.
        lastRefreshCount_ = scroll ? rf_totalDataCount(*scroll) : 0;
        double height = rf_h(*this);
        UIView::animateWithDuration(
            fastAnimationDuration(),
            [this, weakScroll, height] {
                auto s = weakScroll.lock();
                if (!s) return;
                // The helper returns the inset change it applied, kept for settleAfterRefresh; the
                // offset then shows the footer's full height.
                lastBottomDelta_ = rf_detail::holdForRefresh(*s, height, heightForContentBreakView(),
                                                             scrollViewOriginalInset(), rf_detail::kBottomEdge);
                rf_setOffsetY(*s, happenOffsetY() + height);
            },
            [weak](bool) {
                // The refreshing callback runs only after the hold animation completes.
                if (auto self = weak.lock()) self->executeRefreshingCallback();
            });
    } else if ((state == RFRefreshStateIdle || state == RFRefreshStateNoMoreData) &&
               old == RFRefreshStateRefreshing) {
        // Only a refresh that is ending restores the inset.
        rf_detail::settleAfterRefresh(weak, weakScroll, lastBottomDelta_, slowAnimationDuration(),
                                      rf_detail::kBottomEdge);
        // New rows: write the offset back once so the content settles where it is.
        if (scroll && heightForContentBreakView() > 0 && rf_totalDataCount(*scroll) != lastRefreshCount_)
            rf_setOffsetY(*scroll, rf_offsetY(*scroll));
    }
}
