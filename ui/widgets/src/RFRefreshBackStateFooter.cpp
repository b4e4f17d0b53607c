/*
 * Back footers with a title label and two variants: an arrow with an activity indicator, and frame
 * images. The state footer keeps a title per state, including one for pulling, reloads them on
 * language change and sets the label on each state change. The normal variant turns its arrow
 * between pulling and idle angles and swaps it for the indicator while refreshing; the image
 * variant follows the pull percent while idle and plays frames while pulling or refreshing. Each
 * variant forwards setState and placeSubviews to its base before adjusting its own views.
 */
#include <ui_widgets/RFRefreshBackFooter.h>
#include <ui_widgets/RFRefreshGeometry.h>
#include <ui_widgets/RFRefreshLabel.h>
#include <ui_widgets/RFRefreshResources.h>

#include "RFRefreshArrowLook.h"
#include "RFRefreshGifLook.h"
#include "RFRefreshStateTitles.h"

const std::shared_ptr<UILabel>& RFRefreshBackStateFooter::stateLabel() {
    return rf_detail::stateLabelIn(*this, stateLabel_);
}

RFRefreshBackStateFooter& RFRefreshBackStateFooter::setTitle(const std::optional<std::string>& title,
                                                             RFRefreshState state) {
    // A nullopt title is ignored; the label shows the current state's title, empty when none
    // exists.
    if (!title) return *this;
    titles_[state] = *title;
    stateLabel()->setText(titleForState(state_).value_or(""));
    return *this;
}

std::optional<std::string> RFRefreshBackStateFooter::titleForState(RFRefreshState state) const {
    return rf_detail::titleFor(titles_, state);
}

void RFRefreshBackStateFooter::loadTitles() {
    setTitle(rf_localizedStringForKey(RFRefreshBackFooterIdleText), RFRefreshStateIdle);
    setTitle(rf_localizedStringForKey(RFRefreshBackFooterPullingText), RFRefreshStatePulling);
    setTitle(rf_localizedStringForKey(RFRefreshBackFooterRefreshingText), RFRefreshStateRefreshing);
    setTitle(rf_localizedStringForKey(RFRefreshBackFooterNoMoreDataText), RFRefreshStateNoMoreData);
}

void RFRefreshBackStateFooter::prepare() {
    RFRefreshBackFooter::prepare();
    labelLeftInset_ = RFRefreshLabelLeftInset;
    loadTitles();
}

void RFRefreshBackStateFooter::i18nDidChange() {
    loadTitles();
    RFRefreshBackFooter::i18nDidChange();
}

void RFRefreshBackStateFooter::placeSubviews() {
    RFRefreshBackFooter::placeSubviews();
    // The label fills the footer unless constraints place it.
    if (!rf_hasConstraints(*stateLabel())) stateLabel()->setFrame(bounds());
}

void RFRefreshBackStateFooter::setState(RFRefreshState state) {
    if (state == state_) return;
    RFRefreshBackFooter::setState(state);
    stateLabel()->setText(titleForState(state).value_or(""));
}

// --- normal ---

const std::shared_ptr<UIImageView>& RFRefreshBackNormalFooter::arrowView() {
    // Created once with the arrow image and added as a subview on first access.
    if (!arrow_) {
        arrow_ = std::make_shared<UIImageView>(rf_arrowImage());
        addSubview(arrow_);
    }
    return arrow_;
}

std::shared_ptr<UIActivityIndicatorView> RFRefreshBackNormalFooter::loadingView() {
    return rf_detail::indicatorIn(*this, loading_, indicatorStyle_);
}

void RFRefreshBackNormalFooter::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style) {
    indicatorStyle_ = style;
    if (auto loading = loading_.lock()) loading->removeFromSuperview();
    loading_.reset();
    setNeedsLayout();
}

void RFRefreshBackNormalFooter::prepare() {
    RFRefreshBackStateFooter::prepare();
    indicatorStyle_ = rf_detail::defaultIndicatorStyle();
}

void RFRefreshBackNormalFooter::placeSubviews() {
    RFRefreshBackStateFooter::placeSubviews();
    double centerX = rf_w(*this) * 0.5;
    // The shift applies only while the label is visible: width 320, text 100 and inset 25 give 160
    // − 25 − 50 = 85.
    if (!stateLabel()->isHidden()) centerX -= labelLeftInset_ + rf_textWidth(*stateLabel()) * 0.5;
    CGPoint center = CGPointMake(centerX, rf_h(*this) * 0.5);
    auto& arrow = arrowView();
    if (!rf_hasConstraints(*arrow)) {
        // The arrow is sized to its image when it has one, then centred beside the text.
        if (arrow->image()) rf_setSize(*arrow, arrow->image()->size());
        arrow->setCenter(center);
    }
    if (!rf_hasConstraints(*loadingView())) loadingView()->setCenter(center);
    // The arrow's tint follows the label's text colour on every layout.
    arrow->setTintColor(stateLabel()->textColor());
}

void RFRefreshBackNormalFooter::setState(RFRefreshState state) {
    RFRefreshState old = state_;
    if (state == old) return;
    RFRefreshBackStateFooter::setState(state);
    auto arrow = arrowView();
    auto loading = loadingView();
    if (state == RFRefreshStateIdle) {
        if (old == RFRefreshStateRefreshing) {
            // Back from refreshing, the arrow snaps to the idle angle; the predicate tells the
            // fade helper whether the footer still exists and is still idle.
            arrow->setTransform(CGAffineTransformMakeRotation(kIdleArrowAngle));
            std::weak_ptr<RFRefreshComponent> weak = weakSelf();
            rf_detail::fadeIndicatorAfterRefresh(loading, arrow, slowAnimationDuration(), [weak] {
                auto self = weak.lock();
                return self && self->state() == RFRefreshStateIdle;
            });
        } else {
            arrow->setHidden(false);
            loading->stopAnimating();
            // Idle from any other state animates the arrow back to the idle angle; pulling
            // animates it to the identity transform.
            UIView::animateWithDuration(fastAnimationDuration(),
                                        [arrow] { arrow->setTransform(CGAffineTransformMakeRotation(kIdleArrowAngle)); });
        }
    } else if (state == RFRefreshStatePulling) {
        arrow->setHidden(false);
        loading->stopAnimating();
        UIView::animateWithDuration(fastAnimationDuration(), [arrow] { arrow->setTransform(CGAffineTransformIdentity); });
    } else if (state == RFRefreshStateRefreshing) {
        // Refreshing hides the arrow and spins the indicator; no-more-data hides the arrow and
        // stops the indicator.
        arrow->setHidden(true);
        loading->startAnimating();
    } else if (state == RFRefreshStateNoMoreData) {
        arrow->setHidden(true);
        loading->stopAnimating();
    }
}

// --- gif ---

const std::shared_ptr<UIImageView>& RFRefreshBackGifFooter::gifView() { return frames_.view(*this); }

RFRefreshBackGifFooter& RFRefreshBackGifFooter::setImages(const std::vector<UIImagePtr>& images, double duration,
                                                          RFRefreshState state) {
    frames_.set(*this, images, duration, state);
    return *this;
}

RFRefreshBackGifFooter& RFRefreshBackGifFooter::setImages(const std::vector<UIImagePtr>& images, RFRefreshState state) {
    // Defaults to 0.1 s per frame: 12 images play in 1.2 s.
    return setImages(images, double(images.size()) * 0.1, state);
}

void RFRefreshBackGifFooter::prepare() {
    RFRefreshBackStateFooter::prepare();
    // Overrides the label inset set by the state footer's prepare.
    labelLeftInset_ = 20;
}

void RFRefreshBackGifFooter::placeSubviews() {
    RFRefreshBackStateFooter::placeSubviews();
    auto& gif = gifView();
    if (rf_hasConstraints(*gif)) return;
    gif->setFrame(bounds());
    if (stateLabel()->isHidden()) {
        gif->setContentMode(UIViewContentModeCenter);
    } else {
        gif->setContentMode(UIViewContentModeRight);
        // Width 320 and text 100 give an image width of 160 − 20 − 50 = 90, right-aligned beside
        // the text.
        rf_setW(*gif, rf_w(*this) * 0.5 - labelLeftInset_ - rf_textWidth(*stateLabel()) * 0.5);
    }
}

void RFRefreshBackGifFooter::setPullingPercent(double percent) {
    RFRefreshBackStateFooter::setPullingPercent(percent);
    // The pull percent drives the frames only while idle.
    if (state_ == RFRefreshStateIdle) frames_.followPull(*this, percent);
}

void RFRefreshBackGifFooter::setState(RFRefreshState state) {
    if (state == state_) return;
    RFRefreshBackStateFooter::setState(state);
    if (state == RFRefreshStatePulling || state == RFRefreshStateRefreshing) {
        // Pulling and refreshing play their frames; idle shows the image view again so it can
        // follow the pull, and no-more-data hides it.
        frames_.play(*this, state, /*reveal=*/true);
    } else if (state == RFRefreshStateIdle) {
        gifView()->setHidden(false);
    } else if (state == RFRefreshStateNoMoreData) {
        gifView()->setHidden(true);
    }
}
