/*
 * Auto footers with a title label, plus two variants: one with an activity indicator beside the
 * title and one with frame images. The state footer keeps a title per state, loaded from localised
 * strings in prepare and again when the language changes, and sets the label on every state
 * change; a tap on the label while idle starts loading. Each variant forwards setState and
 * placeSubviews to its base first, then places, starts or stops its own indicator or image view.
 */
#include <ui_widgets/RFRefreshAutoStateFooter.h>
#include <ui_widgets/RFRefreshGeometry.h>
#include <ui_widgets/RFRefreshLabel.h>
#include <ui_widgets/RFRefreshResources.h>

#include "RFRefreshArrowLook.h"
#include "RFRefreshGifLook.h"
#include "RFRefreshStateTitles.h"

#include <platform_uikit/UIGestureRecognizer.h>

const std::shared_ptr<UILabel>& RFRefreshAutoStateFooter::stateLabel() {
    return rf_detail::stateLabelIn(*this, stateLabel_);
}

RFRefreshAutoStateFooter& RFRefreshAutoStateFooter::setTitle(const std::optional<std::string>& title,
                                                             RFRefreshState state) {
    // A nullopt title is ignored, keeping the earlier one; the label always shows the current
    // state's title, not necessarily the one just set, and empty text when none exists.
    if (!title) return *this;
    titles_[state] = *title;
    stateLabel()->setText(titleForState(state_).value_or(""));
    return *this;
}

std::optional<std::string> RFRefreshAutoStateFooter::titleForState(RFRefreshState state) const {
    return rf_detail::titleFor(titles_, state);
}

void RFRefreshAutoStateFooter::stateLabelClick() {
    // A tap while refreshing or with no more data is ignored.
    if (state_ == RFRefreshStateIdle) beginRefreshingWithoutValidation();
}

void RFRefreshAutoStateFooter::loadTitles() {
    setTitle(rf_localizedStringForKey(RFRefreshAutoFooterIdleText), RFRefreshStateIdle);
    setTitle(rf_localizedStringForKey(RFRefreshAutoFooterRefreshingText), RFRefreshStateRefreshing);
    setTitle(rf_localizedStringForKey(RFRefreshAutoFooterNoMoreDataText), RFRefreshStateNoMoreData);
}

void RFRefreshAutoStateFooter::prepare() {
    RFRefreshAutoFooter::prepare();
    labelLeftInset_ = RFRefreshLabelLeftInset;
    loadTitles();
    auto label = stateLabel();
    label->setUserInteractionEnabled(true);
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    // The weak capture keeps the recogniser from holding the footer alive; the pointer is cast to
    // this class because it is typed as a component.
    auto tap = std::make_shared<UITapGestureRecognizer>(nullptr, "stateLabelClick", [weak](UIGestureRecognizer&) {
        if (auto self = std::static_pointer_cast<RFRefreshAutoStateFooter>(weak.lock())) self->stateLabelClick();
    });
    label->addGestureRecognizer(tap);
}

void RFRefreshAutoStateFooter::i18nDidChange() {
    // Titles are reloaded before the base class handles the change.
    loadTitles();
    RFRefreshAutoFooter::i18nDidChange();
}

void RFRefreshAutoStateFooter::placeSubviews() {
    RFRefreshAutoFooter::placeSubviews();
    // The label fills the footer unless constraints place it.
    if (!rf_hasConstraints(*stateLabel())) stateLabel()->setFrame(bounds());
}

void RFRefreshAutoStateFooter::setState(RFRefreshState state) {
    if (state == state_) return;
    RFRefreshAutoFooter::setState(state);
    // With refreshingTitleHidden_ set, the label is blank while refreshing.
    if (refreshingTitleHidden_ && state == RFRefreshStateRefreshing)
        stateLabel()->setText("");
    else
        stateLabel()->setText(titleForState(state).value_or(""));
}

// --- normal ---

std::shared_ptr<UIActivityIndicatorView> RFRefreshAutoNormalFooter::loadingView() {
    return rf_detail::indicatorIn(*this, loading_, indicatorStyle_);
}

void RFRefreshAutoNormalFooter::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style) {
    indicatorStyle_ = style;
    // loading_ is weak; the old indicator is removed and forgotten, and setNeedsLayout lets
    // placeSubviews fetch one through loadingView again.
    if (auto loading = loading_.lock()) loading->removeFromSuperview();
    loading_.reset();
    setNeedsLayout();
}

void RFRefreshAutoNormalFooter::prepare() {
    RFRefreshAutoStateFooter::prepare();
    // The default style is set after the base prepare has run.
    indicatorStyle_ = rf_detail::defaultIndicatorStyle();
}

void RFRefreshAutoNormalFooter::placeSubviews() {
    RFRefreshAutoStateFooter::placeSubviews();
    double centerX = rf_w(*this) * 0.5;
    // Width 320, text width 100 and an inset of 25 put the indicator at 160 − 50 − 25 = 85; with
    // the refreshing title hidden it stays at 160.
    if (!refreshingTitleHidden()) centerX -= rf_textWidth(*stateLabel()) * 0.5 + labelLeftInset_;
    if (!rf_hasConstraints(*loadingView())) loadingView()->setCenter(CGPointMake(centerX, rf_h(*this) * 0.5));
}

void RFRefreshAutoNormalFooter::setState(RFRefreshState state) {
    if (state == state_) return;
    RFRefreshAutoStateFooter::setState(state);
    // Idle and no-more-data stop the indicator; only refreshing starts it.
    if (state == RFRefreshStateIdle || state == RFRefreshStateNoMoreData)
        loadingView()->stopAnimating();
    else if (state == RFRefreshStateRefreshing)
        loadingView()->startAnimating();
}

// --- gif ---

const std::shared_ptr<UIImageView>& RFRefreshAutoGifFooter::gifView() { return frames_.view(*this); }

RFRefreshAutoGifFooter& RFRefreshAutoGifFooter::setImages(const std::vector<UIImagePtr>& images, double duration,
                                                          RFRefreshState state) {
    frames_.set(*this, images, duration, state);
    return *this;
}

RFRefreshAutoGifFooter& RFRefreshAutoGifFooter::setImages(const std::vector<UIImagePtr>& images, RFRefreshState state) {
    // Defaults to 0.1 s per frame: 12 images play in 1.2 s.
    return setImages(images, double(images.size()) * 0.1, state);
}

void RFRefreshAutoGifFooter::prepare() {
    RFRefreshAutoStateFooter::prepare();
    // Overrides the label inset set by the state footer's prepare.
    labelLeftInset_ = 20;
}

void RFRefreshAutoGifFooter::placeSubviews() {
    RFRefreshAutoStateFooter::placeSubviews();
    auto& gif = gifView();
    if (rf_hasConstraints(*gif)) return;
    gif->setFrame(bounds());
    if (refreshingTitleHidden()) {
        gif->setContentMode(UIViewContentModeCenter);
    } else {
        gif->setContentMode(UIViewContentModeRight);
        // The image is right-aligned in a width ending the inset short of the text: width 320 and
        // text width 100 give 160 − 20 − 50 = 90.
        rf_setW(*gif, rf_w(*this) * 0.5 - labelLeftInset_ - rf_textWidth(*stateLabel()) * 0.5);
    }
}

void RFRefreshAutoGifFooter::setState(RFRefreshState state) {
    if (state == state_) return;
    RFRefreshAutoStateFooter::setState(state);
    if (state == RFRefreshStateRefreshing) {
        // Refreshing plays its frames; idle and no-more-data stop and hide the image view.
        frames_.play(*this, state, /*reveal=*/true);
    } else if (state == RFRefreshStateIdle || state == RFRefreshStateNoMoreData) {
        gifView()->stopAnimating();
        gifView()->setHidden(true);
    }
}
