/*
 * Trailer shown past the right end of a horizontal scroll view. It sits at the larger of the
 * content width and the visible width, spans the scroll view's height, and turns a pull past that
 * end into states through followPullPastEnd. When refreshing it holds the right inset and scrolls
 * to show itself; when refreshing ends it animates that inset back. The state trailer adds a title
 * per state in a label, and the normal trailer adds an arrow that turns half a circle while
 * pulling.
 */
#include <ui_widgets/RFRefreshGeometry.h>
#include <ui_widgets/RFRefreshLabel.h>
#include <ui_widgets/RFRefreshResources.h>
#include <ui_widgets/RFRefreshSlots.h>
#include <ui_widgets/RFRefreshTrailer.h>

#include "RFRefreshEndEdge.h"
#include "RFRefreshStateTitles.h"

#include <algorithm>
#include <cmath>

// Content 800 wide in a view 320 wide with no insets gives 480, which is also the happen offset.
double RFRefreshTrailer::widthForContentBreakView() const {
    auto scroll = scrollView();
    if (!scroll) return 0;
    return rf_detail::contentOverflow(*scroll, scrollViewOriginalInset(), rf_detail::kRightEdge);
}

double RFRefreshTrailer::happenOffsetX() const {
    return rf_detail::happenOffset(widthForContentBreakView(), scrollViewOriginalInset(), rf_detail::kRightEdge);
}

RFRefreshComponent& RFRefreshTrailer::linkTo(UIScrollView& scrollView) {
    rf_setTrailer(scrollView, std::static_pointer_cast<RFRefreshTrailer>(shared_from_this()));
    return *this;
}

// Only when the scroll view really became the superview: this switches bouncing from the vertical
// axis the base set to the horizontal one.
void RFRefreshTrailer::willMoveToSuperview(UIView* newSuperview) {
    RFRefreshComponent::willMoveToSuperview(newSuperview);
    auto scroll = scrollView();
    if (!newSuperview || scroll.get() != newSuperview) return;
    scroll->setAlwaysBounceHorizontal(true);
    scroll->setAlwaysBounceVertical(false);
}

void RFRefreshTrailer::placeSubviews() {
    RFRefreshComponent::placeSubviews();
    auto scroll = scrollView();
    if (scroll) rf_setH(*this, rf_h(*scroll));
    rf_setW(*this, RFRefreshTrailWidth);
}

// Content 800 wide in a view 320 wide places the trailer at 800; content 200 wide places it at
// 320, just past the visible right edge.
void RFRefreshTrailer::scrollViewContentSizeDidChange(const Value& change) {
    RFRefreshComponent::scrollViewContentSizeDidChange(change);
    auto scroll = scrollView();
    if (!scroll) return;
    UIEdgeInsets base = scrollViewOriginalInset();
    double contentWidth = rf_contentW(*scroll) + ignoredInsetRight_;
    double scrollWidth = rf_w(*scroll) - base.left - base.right + ignoredInsetRight_;
    rf_setX(*this, std::max(contentWidth, scrollWidth));
}

void RFRefreshTrailer::scrollViewContentOffsetDidChange(const Value& change) {
    RFRefreshComponent::scrollViewContentOffsetDidChange(change);
    auto scroll = scrollView();
    // Offset changes are ignored while refreshing.
    if (!scroll || state_ == RFRefreshStateRefreshing) return;
    setScrollViewOriginalInset(rf_inset(*scroll));
    followPullPastEnd(rf_offsetX(*scroll), happenOffsetX(), rf_w(*this), scroll->isDragging());
}

void RFRefreshTrailer::setState(RFRefreshState state) {
    RFRefreshState old = state_;
    if (state == old) return;
    RFRefreshComponent::setState(state);
    // Without a scroll view there is no inset to change, but the owner's callbacks still come.
    auto scroll = scrollView();
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    std::weak_ptr<UIScrollView> weakScroll = scroll;
    if (state == RFRefreshStateRefreshing) {
        // The data count is taken at the start of the refresh, to compare when it ends.
        lastRefreshCount_ = scroll ? rf_totalDataCount(*scroll) : 0;
        double width = rf_w(*this);
        UIView::animateWithDuration(
            fastAnimationDuration(),
            [this, weakScroll, width] {
                auto s = weakScroll.lock();
                if (!s) return;
                // The delta is kept so that settleAfterRefresh can take it back off.
                lastRightDelta_ = rf_detail::holdForRefresh(*s, width, widthForContentBreakView(),
                                                            scrollViewOriginalInset(), rf_detail::kRightEdge);
                // The offset is set without animation to where the whole trailer shows: happen 480
                // with width 60 gives 540.
                UIView::performWithoutAnimation([&] { rf_setOffsetX(*s, happenOffsetX() + width); });
            },
            [weak](bool) {
                if (auto self = weak.lock()) self->executeRefreshingCallback();
            });
    } else if ((state == RFRefreshStateIdle || state == RFRefreshStateNoMoreData) &&
               old == RFRefreshStateRefreshing) {
        // Leaving Refreshing for either Idle or NoMoreData settles the inset.
        rf_detail::settleAfterRefresh(weak, weakScroll, lastRightDelta_, slowAnimationDuration(),
                                      rf_detail::kRightEdge);
        // The offset is written again only when the content overflows and the data count differs
        // from the count at the start.
        if (scroll && widthForContentBreakView() > 0 && rf_totalDataCount(*scroll) != lastRefreshCount_)
            rf_setOffsetX(*scroll, rf_offsetX(*scroll));
    }
}

// --- state trailer ---

const std::shared_ptr<UILabel>& RFRefreshStateTrailer::stateLabel() {
    // The title stands one character a line.
    if (!stateLabel_) rf_detail::stateLabelIn(*this, stateLabel_)->setNumberOfLines(0);
    return stateLabel_;
}

// A missing title is ignored. The label always shows the current state's title, or nothing if that
// state has none.
RFRefreshStateTrailer& RFRefreshStateTrailer::setTitle(const std::optional<std::string>& title, RFRefreshState state) {
    if (!title) return *this;
    titles_[state] = *title;
    stateLabel()->setText(titleForState(state_).value_or(""));
    return *this;
}

std::optional<std::string> RFRefreshStateTrailer::titleForState(RFRefreshState state) const {
    return rf_detail::titleFor(titles_, state);
}

void RFRefreshStateTrailer::loadTitles() {
    setTitle(rf_localizedStringForKey(RFRefreshTrailerIdleText), RFRefreshStateIdle);
    setTitle(rf_localizedStringForKey(RFRefreshTrailerPullingText), RFRefreshStatePulling);
    // Pulling and Refreshing share the same text.
    setTitle(rf_localizedStringForKey(RFRefreshTrailerPullingText), RFRefreshStateRefreshing);
}

void RFRefreshStateTrailer::prepare() {
    RFRefreshTrailer::prepare();
    loadTitles();
}

void RFRefreshStateTrailer::i18nDidChange() {
    loadTitles();
    RFRefreshTrailer::i18nDidChange();
}

// The label is updated after the base state change has run.
void RFRefreshStateTrailer::setState(RFRefreshState state) {
    if (state == state_) return;
    RFRefreshTrailer::setState(state);
    stateLabel()->setText(titleForState(state).value_or(""));
}

void RFRefreshStateTrailer::placeSubviews() {
    RFRefreshTrailer::placeSubviews();
    auto& label = stateLabel();
    if (label->isHidden() || rf_hasConstraints(*label)) return;
    // The label is as wide as its font size rounded up and as tall as the trailer, centred; a 14.5
    // pt font gives a width of 15.
    double width = std::ceil(label->font()->pointSize());
    label->setFrame(CGRectMake(0, 0, width, rf_h(*this)));
    label->setCenter(CGPointMake(rf_w(*this) * 0.5, rf_h(*this) * 0.5));
}

// --- normal trailer ---

const std::shared_ptr<UIImageView>& RFRefreshNormalTrailer::arrowView() {
    // The arrow is made and added on first request.
    if (!arrow_) {
        arrow_ = std::make_shared<UIImageView>(rf_trailArrowImage());
        addSubview(arrow_);
    }
    return arrow_;
}

void RFRefreshNormalTrailer::placeSubviews() {
    RFRefreshStateTrailer::placeSubviews();
    auto& arrow = arrowView();
    CGSize imageSize = arrow->image() ? arrow->image()->size() : CGSizeZero;
    auto& label = stateLabel();
    double height = rf_h(*this), width = rf_w(*this);
    // Views with constraints are not moved. The arrow is centred when the label is hidden,
    // otherwise it sits 5 pt from the left: an image 20 wide gets a centre x of 15. The label is
    // then centred in the width shifted by half the image width: width 60 with image 20 gives a
    // centre x of 40.
    if (!rf_hasConstraints(*arrow)) {
        rf_setSize(*arrow, imageSize);
        if (label->isHidden())
            arrow->setCenter(CGPointMake(width * 0.5, height * 0.5));
        else
            arrow->setCenter(CGPointMake(imageSize.width * 0.5 + 5, height * 0.5));
    }
    // The arrow's tint follows the label's text colour.
    arrow->setTintColor(label->textColor());
    if (!label->isHidden() && !rf_hasConstraints(*label)) {
        if (arrow->isHidden())
            label->setCenter(CGPointMake(width * 0.5, height * 0.5));
        else
            label->setCenter(CGPointMake((width + imageSize.width) * 0.5, height * 0.5));
    }
}

void RFRefreshNormalTrailer::setState(RFRefreshState state) {
    RFRefreshState old = state_;
    if (state == old) return;
    RFRefreshStateTrailer::setState(state);
    auto arrow = arrowView();
    constexpr double pi = 3.14159265358979323846;
    // From Refreshing the arrow animates to a half turn, then snaps back when the animation
    // completes. From other states it animates back to identity. Pulling turns it half a circle.
    if (state == RFRefreshStateIdle) {
        if (old == RFRefreshStateRefreshing) {
            std::weak_ptr<UIImageView> weakArrow = arrow;
            UIView::animateWithDuration(
                fastAnimationDuration(), [arrow] { arrow->setTransform(CGAffineTransformMakeRotation(pi)); },
                [weakArrow](bool) {
                    if (auto a = weakArrow.lock()) a->setTransform(CGAffineTransformIdentity);
                });
        } else {
            UIView::animateWithDuration(fastAnimationDuration(), [arrow] { arrow->setTransform(CGAffineTransformIdentity); });
        }
    } else if (state == RFRefreshStatePulling) {
        UIView::animateWithDuration(fastAnimationDuration(), [arrow] { arrow->setTransform(CGAffineTransformMakeRotation(pi)); });
    }
}
