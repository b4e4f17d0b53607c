/*
 * Keeps an ordered stack of child view controllers whose last entry is shown, and moves between
 * them. Push, the pops and setViewControllers check their input, complete any pending transition,
 * update stack_ at once, and hand the leaving and arriving controllers to transition. That method
 * starts the appearance calls, syncs the bar and installs the new content. It stores the remaining
 * work in finishTransition_, which runs at once or when the slide animation ends. A generation
 * counter stops a stale animation completion from running a newer finish.
 */
#include <platform_uikit/UINavigationController.h>

#include <platform_uikit/UITabBarController.h>

#include <platform_runtime/NSException.h>

#include <algorithm>

// No view is loaded yet, so this push finishes at once and makes no appearance calls.
std::shared_ptr<UINavigationController> UINavigationController::withRootViewController(const UIViewControllerPtr& root) {
    auto navigation = std::make_shared<UINavigationController>();
    navigation->pushViewController(root, false);
    return navigation;
}

UIViewControllerPtr UINavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

void UINavigationController::loadView() {
    UIViewController::loadView();
    viewIfLoaded()->addSubview(bar_);
    viewIfLoaded()->addGestureRecognizer(popGesture_);
    if (auto top = topViewController()) installContent(*top);
    viewWillLayoutSubviews();
}

void UINavigationController::pushViewController(const UIViewControllerPtr& controller, bool animated) {
    if (!controller)
        NSException::raise(NSInvalidArgumentException, "-[" + className() + " pushViewController:animated:]: nil");
    // The same controller may appear at most once in the stack.
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end())
        NSException::raise(NSInvalidArgumentException,
                           "-[" + className() + " pushViewController:animated:]: the controller is on the stack already");
    // Taken from another stack, that stack would still hold it (and pop it from this one).
    if (auto elsewhere = placeElsewhere(*controller, this); !elsewhere.empty())
        NSException::raise(NSInvalidArgumentException,
                           "-[" + className() + " pushViewController:animated:]: cannot push: " + elsewhere);
    // A pending transition is completed first, so from is the settled top and that transition's
    // parent moves happen before this one's.
    finishRunningTransition();
    auto from = topViewController();
    addChildViewController(controller);
    stack_.push_back(controller);
    // The new controller gets didMoveToParentViewController only when the finish runs.
    transition(from, controller, {}, {controller}, true, animated);
}

UIViewControllerPtr UINavigationController::popViewControllerAnimated(bool animated) {
    // The root is never popped: with fewer than two controllers nothing happens.
    if (stack_.size() < 2) return nullptr;
    auto popped = popToViewController(stack_[stack_.size() - 2], animated);
    // For the stack A, B, C this pops to B, gets [C] back and returns C.
    return popped.empty() ? nullptr : popped.back();
}

std::vector<UIViewControllerPtr> UINavigationController::popToViewController(const UIViewControllerPtr& controller,
                                                                             bool animated) {
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (!controller || it == stack_.end())
        NSException::raise(NSInvalidArgumentException,
                           "-[" + className() + " popToViewController:animated:]: the controller is not on the stack");
    finishRunningTransition();
    std::vector<UIViewControllerPtr> popped(it + 1, stack_.end());
    // Popping to the current top changes nothing and starts no transition.
    if (popped.empty()) return popped;
    auto from = stack_.back();
    stack_.erase(it + 1, stack_.end());
    // Leaving controllers hear willMove now; removeFromParentViewController follows in the finish,
    // after their appearance ends.
    for (const auto& leaving : popped) leaving->willMoveToParentViewController(nullptr);
    transition(from, controller, popped, {}, false, animated);
    return popped;
}

std::vector<UIViewControllerPtr> UINavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

void UINavigationController::setViewControllers(const std::vector<UIViewControllerPtr>& controllers, bool animated) {
    // Each entry is checked against the entries before it, so for A, B, A the third entry raises.
    for (auto it = controllers.begin(); it != controllers.end(); ++it)
        if (!*it || std::find(controllers.begin(), it, *it) != it)
            NSException::raise(NSInvalidArgumentException, "-[" + className() +
                                                               " setViewControllers:animated:]: a nil or repeated "
                                                               "controller");
    for (const auto& c : controllers)
        if (auto elsewhere = placeElsewhere(*c, this); !elsewhere.empty())
            NSException::raise(NSInvalidArgumentException,
                               "-[" + className() + " setViewControllers:animated:]: cannot take " + elsewhere);
    finishRunningTransition();
    auto kept = [&](const std::vector<UIViewControllerPtr>& in, const UIViewControllerPtr& c) {
        return std::find(in.begin(), in.end(), c) != in.end();
    };
    std::vector<UIViewControllerPtr> popped, pushed;
    for (const auto& old : stack_)
        if (!kept(controllers, old)) popped.push_back(old);
    for (const auto& c : controllers)
        if (!kept(stack_, c)) pushed.push_back(c);
    auto from = topViewController();
    auto to = controllers.empty() ? nullptr : controllers.back();
    // The slide goes forward only when the new top was not on the old stack. Going from A, B to A,
    // C slides forward; going from A, B to A slides back.
    const bool forward = to && !kept(stack_, to);
    for (const auto& leaving : popped) leaving->willMoveToParentViewController(nullptr);
    for (const auto& joining : pushed) addChildViewController(joining);
    stack_ = controllers;
    // This is also true when both stacks are empty, as both tops are then null.
    if (from == to) {
        // The top stays: only the controllers below it change.
        for (const auto& leaving : popped) leaving->removeFromParentViewController();
        for (const auto& joining : pushed) joining->didMoveToParentViewController(this);
        if (auto tabs = tabBarController()) tabs->updateTabBarVisibility();
        syncNavigationBar();
        return;
    }
    // An empty list gives a null to, which makes transition finish at once.
    transition(from, to, std::move(popped), std::move(pushed), forward, animated);
}

void UINavigationController::transition(const UIViewControllerPtr& from, const UIViewControllerPtr& to,
                                        std::vector<UIViewControllerPtr> popped, std::vector<UIViewControllerPtr> pushed,
                                        bool forward, bool animated) {
    // The tab bar hides while a controller that hides it is on the stack.
    if (auto tabs = tabBarController()) tabs->updateTabBarVisibility();
    const UIViewPtr& container = viewIfLoaded();
    // Appearance calls are made only when the view is loaded and has appeared.
    const bool visible = container && isAppeared();
    if (visible) {
        if (from) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    syncNavigationBar();
    if (container && to) installContent(*to);

    // Stored in this controller and run by it: `this` outlives the call.
    finishTransition_ = [this, from, to, popped = std::move(popped), pushed = std::move(pushed), visible] {
        // The leaving view is removed only while it is still a direct subview of this container.
        if (from && from->viewIfLoaded() && from->viewIfLoaded()->superview() == viewIfLoaded())
            from->viewIfLoaded()->removeFromSuperview();
        if (visible) {
            if (from) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        for (const auto& leaving : popped) leaving->removeFromParentViewController();
        for (const auto& joining : pushed) joining->didMoveToParentViewController(this);
    };
    // Without a view on screen, an animation or a destination, the work is done now.
    if (!visible || !animated || !to) {
        finishRunningTransition();
        return;
    }
    // The arriving view slides in from the trailing edge over the leaving one.
    const UIViewPtr& arriving = to->view();
    CGRect bounds = contentFrame(*to);
    CGRect start = bounds;
    // Going forward, the view starts one width to the right; going back, it starts a third of a
    // width to the left. With a width of 300, x moves by +300 or by −100.
    start.origin.x += forward ? bounds.size.width : -bounds.size.width / 3;
    arriving->setFrame(start);
    // Any later finish or transition bumps the counter, so this completion then does nothing.
    const uint64_t generation = ++transitionGeneration_;
    // The controller is held weakly so the running animation does not keep it alive.
    std::weak_ptr<UINavigationController> weak = std::static_pointer_cast<UINavigationController>(shared_from_this());
    UIView::animateWithDuration(
        kTransitionDuration, 0, UIViewAnimationOptionCurveEaseInOut, [&] { arriving->setFrame(bounds); },
        [weak, generation](bool) {
            auto navigation = weak.lock();
            if (navigation && navigation->transitionGeneration_ == generation) navigation->finishRunningTransition();
        });
}

void UINavigationController::finishRunningTransition() {
    if (!finishTransition_) return;
    // The finish tells of appearances, whose handlers may let go of this controller (a new
    // window root): it lives until the finish is done with it.
    auto self = shared_from_this();
    // The work is moved out and cleared before the call. A push or pop made from an appearance
    // handler calls this method again and must then find nothing left to run.
    auto finish = std::move(finishTransition_);
    finishTransition_ = nullptr;
    // This invalidates the completion of any animation still running for this finish.
    ++transitionGeneration_;
    finish();
}
