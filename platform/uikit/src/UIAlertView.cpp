/*
 * Presents an older-style alert through UIAlertController. It keeps the button titles and a cancel
 * index, and the delegate is held weakly. show puts the alert in a queue shared by the whole
 * process, and only the front alert is presented, in its own alert-level window over a transparent
 * controller. A tap comes back through tapObserver_ to dismissFor, a call from code comes through
 * dismissWithClickedButtonIndex, and a dismissal by other code comes through goneObserver_. Each
 * path ends in didDismiss, which hides the window, gives the key window back, leaves the queue and
 * presents the next alert waiting.
 */
#include <platform_uikit/UIAlertView.h>

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIScreen.h>

#include <algorithm>
#include <deque>

namespace {
// Alerts shown and waiting, the visible one first; each is kept alive here until it has gone.
std::deque<std::shared_ptr<UIAlertView>>& alertQueue() {
    // The queue is allocated once and never freed, so it is still there during static destruction.
    static auto* queue = new std::deque<std::shared_ptr<UIAlertView>>;
    return *queue;
}
}  // namespace

// A transparent, screen-sized view that takes no touches, used only to present the alert
// controller from.
void _UIAlertShimPresentingViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    view->setOpaque(false);
    view->setUserInteractionEnabled(false);
    setView(view);
}

UIAlertView::UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
                         std::shared_ptr<UIAlertViewDelegate> delegate, std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // A cancel title becomes button 0, and the other titles follow in order.
    if (cancelButtonTitle) {
        buttons_.push_back(std::move(*cancelButtonTitle));
        cancelIndex_ = 0;
    }
    for (auto& other : otherButtonTitles) buttons_.push_back(std::move(other));
}

UIAlertView::~UIAlertView() = default;

// Returns the new button's index, the last one.
int64_t UIAlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return numberOfButtons() - 1;
}

std::optional<std::string> UIAlertView::buttonTitleAtIndex(int64_t index) const {
    if (index < 0 || index >= numberOfButtons()) return std::nullopt;
    return buttons_[static_cast<std::size_t>(index)];
}

void UIAlertView::setCancelButtonIndex(int64_t index) {
    // An index outside the buttons clears the cancel button (-1).
    cancelIndex_ = index >= 0 && index < numberOfButtons() ? index : -1;
}

int64_t UIAlertView::firstOtherButtonIndex() const {
    // Example: with the cancel at 0 and three buttons, the result is 1. With no buttons, or only
    // the cancel button, it is -1.
    for (int64_t i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_) return i;
    return -1;
}

void UIAlertView::show() {
    auto self = std::static_pointer_cast<UIAlertView>(shared_from_this());
    auto& queue = alertQueue();
    // Showing an alert that is already queued does nothing. The alert is presented at once only if
    // nothing else is shown or waiting.
    if (std::find(queue.begin(), queue.end(), self) != queue.end()) return;
    queue.push_back(self);
    if (queue.front() == self) present();
}

void UIAlertView::present() {
    auto self = std::static_pointer_cast<UIAlertView>(shared_from_this());
    auto app = UIApplication::sharedApplication();
    // Remembered so didDismiss can make this window key again.
    previousKeyWindow_ = app->keyWindow();

    controller_ = UIAlertController::alertControllerWithTitle(title_, message_, UIAlertControllerStyleAlert);
    // Each title becomes an action with no handler, and the button at cancelIndex_ gets the cancel
    // style. The actions' order is the button order, so a tap's index is the button index.
    for (int64_t i = 0; i < numberOfButtons(); ++i)
        controller_->addAction(UIAlertAction::actionWithTitle(
            buttons_[static_cast<std::size_t>(i)], i == cancelIndex_ ? UIAlertActionStyleCancel : UIAlertActionStyleDefault,
            nullptr));
    std::weak_ptr<UIAlertView> weak = self;
    controller_->tapObserver_ = [weak](std::size_t index) {
        if (auto alert = weak.lock()) alert->dismissFor(static_cast<int64_t>(index), true, true);
    };
    // Taken away by someone else (code that dismisses whatever is presented): gone as if
    // cancelled, so that its window does not stay on top as the key window and the alerts
    // waiting behind it show.
    controller_->goneObserver_ = [weak] {
        auto alert = weak.lock();
        // Ignored once the alert has gone or is already being dismissed.
        if (!alert || !alert->visible_ || alert->dismissing_) return;
        alert->dismissing_ = true;
        if (auto delegate = alert->delegate_.lock())
            delegate->alertViewWillDismissWithButtonIndex(*alert, alert->cancelIndex_);
        alert->didDismiss(alert->cancelIndex_);
    };

    window_ = std::make_shared<UIWindow>();
    window_->setWindowLevel(UIWindowLevelAlert);
    window_->setRootViewController(std::make_shared<_UIAlertShimPresentingViewController>());
    window_->makeKeyAndVisible();
    visible_ = true;
    if (auto delegate = delegate_.lock()) delegate->willPresentAlertView(*this);
    // The delegate is told of the presentation only if the alert is still up and was not dismissed
    // while it appeared.
    window_->rootViewController()->presentViewController(controller_, true, [weak] {
        auto alert = weak.lock();
        if (!alert || !alert->visible_ || alert->dismissing_) return;
        if (auto delegate = alert->delegate_.lock()) delegate->didPresentAlertView(*alert);
    });
}

void UIAlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
    auto self = std::static_pointer_cast<UIAlertView>(shared_from_this());
    auto& queue = alertQueue();
    // An alert that is still waiting is just dropped from the queue, with no delegate calls.
    if (!visible_) {
        std::erase(queue, self);
        return;
    }
    dismissFor(index, animated, false);
}

void UIAlertView::dismissFor(int64_t index, bool animated, bool clicked) {
    if (dismissing_) return;
    dismissing_ = true;
    auto self = std::static_pointer_cast<UIAlertView>(shared_from_this());
    if (auto delegate = delegate_.lock(); delegate && clicked) delegate->alertViewClickedButtonAtIndex(*this, index);
    if (auto delegate = delegate_.lock()) delegate->alertViewWillDismissWithButtonIndex(*this, index);
    // On a tap, actionTapped has already told us and is dismissing the controller. It runs the
    // action's handler when done, so the handler set here calls didDismiss.
    if (clicked) {
        // The alert controller dismisses itself after telling us of the tap.
        const auto action = controller_->actions()[static_cast<std::size_t>(index)];
        // The queue keeps the alert until it has gone; the action may outlive it.
        std::weak_ptr<UIAlertView> weak = self;
        action->handler_ = [weak, index](UIAlertAction&) {
            if (auto alert = weak.lock()) alert->didDismiss(index);
        };
        return;
    }
    // Marks the controller so that taps during this dismissal are ignored.
    controller_->dismissing_ = true;
    controller_->dismissViewControllerAnimated(animated, [self, index] { self->didDismiss(index); });
}

void UIAlertView::didDismiss(int64_t index) {
    auto self = std::static_pointer_cast<UIAlertView>(shared_from_this());
    visible_ = false;
    dismissing_ = false;
    if (auto delegate = delegate_.lock()) delegate->alertViewDidDismissWithButtonIndex(*this, index);
    window_->setHidden(true);
    // Focus goes back to the earlier key window only if it is still visible.
    if (auto previous = previousKeyWindow_.lock(); previous && previous->isVisible()) previous->makeKeyWindow();
    window_.reset();
    controller_.reset();
    auto& queue = alertQueue();
    std::erase(queue, self);
    // The next waiting alert is presented, unless it is already visible.
    if (!queue.empty() && !queue.front()->visible_) queue.front()->present();
}
