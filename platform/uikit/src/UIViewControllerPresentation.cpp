// Modal presentation: present and dismiss with their appearance calls, the
// containers in the window, and the links between presenter and presented.

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIViewController.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>

#include <algorithm>

namespace {
// Wraps the class name in angle brackets, the form every message in this file uses to name a
// controller.
std::string nameOf(const UIViewController& controller) { return "<" + controller.className() + ">"; }

// Over-full-screen and custom presentations fade; the others slide up from the bottom.
bool fades(UIModalPresentationStyle style) {
    return style == UIModalPresentationOverFullScreen || style == UIModalPresentationCustom;
}
}  // namespace

// Checks the places in a fixed order and reports only the first that holds: a parent other than
// `container`, being presented, presenting another, then being a window's root. A child of
// `container` itself passes the first check and can still be reported by a later one. Returns no
// text when none holds.
std::string UIViewController::placeElsewhere(const UIViewController& controller, const UIViewController* container) {
    if (auto parent = controller.parent_.lock(); parent && parent.get() != container)
        return nameOf(controller) + " is a child of " + nameOf(*parent);
    if (controller.presentation_ || !controller.presenting_.expired())
        return nameOf(controller) + " is presented";
    if (controller.presented_) return nameOf(controller) + " presents " + nameOf(*controller.presented_);
    if (!controller.rootOfWindow_.expired()) return nameOf(controller) + " is the root view controller of a window";
    return {};
}

// A style set on this controller wins. Otherwise the default is automatic when
// UIKitIsAvailable(13) holds, and full screen when it does not.
UIModalPresentationStyle UIViewController::modalPresentationStyle() const {
    if (modalStyle_) return *modalStyle_;
    return UIKitIsAvailable(13) ? UIModalPresentationAutomatic : UIModalPresentationFullScreen;
}

// Walks from this controller up through its parents and returns the first one's presented
// controller, so a child inside a presenting container reports what the container presents.
UIViewControllerPtr UIViewController::presentedViewController() const {
    for (auto c = std::static_pointer_cast<const UIViewController>(shared_from_this()); c; c = c->parent_.lock())
        if (c->presented_) return c->presented_;
    return nullptr;
}

// Same upward walk as presentedViewController: a child of a presented container reports the
// container's presenter.
UIViewControllerPtr UIViewController::presentingViewController() const {
    for (auto c = std::static_pointer_cast<const UIViewController>(shared_from_this()); c; c = c->parent_.lock())
        if (auto presenting = c->presenting_.lock()) return presenting;
    return nullptr;
}

// Same upward walk: the nearest presentation controller of this controller or of an ancestor.
std::shared_ptr<UIPresentationController> UIViewController::presentationController() const {
    for (auto c = std::static_pointer_cast<const UIViewController>(shared_from_this()); c; c = c->parent_.lock())
        if (c->presentation_) return c->presentation_;
    return nullptr;
}

// Follows parent_ to the topmost ancestor. Presentations are made from this root, so presented_ is
// stored there.
UIViewController* UIViewController::presentationRoot() {
    UIViewController* root = this;
    for (auto parent = parent_.lock(); parent; parent = parent->parent_.lock()) root = parent.get();
    return root;
}

// A presented controller's view sits inside its container, so the container is what the window
// holds. Otherwise the controller's own view is what is in the window.
UIViewPtr UIViewController::presentationHostView() {
    if (presentation_) return presentation_->containerView();
    return view_;
}

void UIViewController::finishRunningPresentation() {
    if (!finishPresentation_) return;
    // The finish tells of appearances, whose handlers may let go of this presenter (a new window
    // root): it lives until the finish is done with it.
    auto self = shared_from_this();
    auto finish = std::move(finishPresentation_);
    // A moved-from std::function is left in an unspecified state. Clearing it makes the guard
    // above see no pending finish if the finish reenters present or dismiss.
    finishPresentation_ = nullptr;
    // Bumping the generation makes any animation completion captured for this presentation find a
    // mismatch and do nothing.
    ++presentationGeneration_;
    finish();
}

namespace {
// Finishes whatever presentation or dismissal runs above or below `controller`
// in its presentation chain, so that each appearance is heard once.
void finishChain(UIViewController* controller, const std::function<void(UIViewController*)>& finish,
                 const std::function<UIViewController*(UIViewController*)>& presenterOf,
                 const std::function<UIViewController*(UIViewController*)>& presentedOf) {
    // The first loop starts at `controller` itself and climbs through presenters; the second
    // starts one above, at what it presents. So each controller in the chain is visited once, and
    // a controller with no pending finish is left as it is.
    for (UIViewController* c = controller; c; c = presenterOf(c)) finish(c);
    for (UIViewController* c = presentedOf(controller); c; c = presentedOf(c)) finish(c);
}
}  // namespace

// Misuse raises an exception. A busy presenter or one not in a window only logs and returns; in
// those cases the completion is never called.
void UIViewController::presentViewController(const UIViewControllerPtr& controller, bool animated,
                                             std::function<void()> completion) {
    const std::string call = "-[" + className() + " presentViewController:animated:completion:]: ";
    if (!controller)
        NSException::raise(NSInvalidArgumentException,
                           call + "Application tried to present a nil modal view controller on target " + nameOf(*this));
    if (controller.get() == this)
        NSException::raise(NSInvalidArgumentException,
                           call + "Application tried to present modally a view controller on itself");
    // Presented, or presenting another (an ancestor of the presenter in its chain, or a chain of
    // its own): either way it has a place on screen already.
    if (controller->presentation_ || !controller->presenting_.expired() || controller->presented_)
        NSException::raise(NSInvalidArgumentException,
                           call + "Application tried to present modally an active controller " + nameOf(*controller));
    if (controller->parentViewController())
        NSException::raise(NSInvalidArgumentException, call + "Application tried to present modally " +
                                                           nameOf(*controller) +
                                                           ", which has a parent view controller");
    // A window's root shows its view in that window: presented, it would be in two places.
    if (!controller->rootOfWindow_.expired())
        NSException::raise(NSInvalidArgumentException, call + "Application tried to present modally " +
                                                           nameOf(*controller) +
                                                           ", which is the root view controller of a window");

    UIViewController* presenter = presentationRoot();
    // Runs before the presented_ check so that a running dismissal, once finished and cleared, no
    // longer blocks this presentation.
    finishChain(
        presenter, [](UIViewController* c) { c->finishRunningPresentation(); },
        [](UIViewController* c) { return c->presenting_.lock().get(); },
        [](UIViewController* c) { return c->presented_.get(); });
    if (presenter->presented_) {
        NSLog("Attempt to present %@ on %@ which is already presenting %@", nameOf(*controller), nameOf(*presenter),
              nameOf(*presenter->presented_));
        return;
    }
    const UIViewPtr host = presenter->presentationHostView();
    UIWindow* window = host ? host->window() : nullptr;
    if (!window) {
        NSLog("Attempt to present %@ on %@ whose view is not in the window hierarchy", nameOf(*controller),
              nameOf(*presenter));
        return;
    }

    auto presenterPtr = std::static_pointer_cast<UIViewController>(presenter->shared_from_this());
    // The style is resolved once, and the same value drives the container, the fade choice and the
    // presenter's view removal.
    const UIModalPresentationStyle style = UIModalPresentationStyleResolved(controller->modalPresentationStyle());
    presenter->presented_ = controller;
    controller->presenting_ = presenterPtr;
    controller->presentation_ = std::make_shared<UIPresentationController>(controller, presenterPtr, style);
    // Decides both whether the presenter gets appearance calls and whether its host view leaves
    // the window at the finish.
    const bool removes = controller->presentation_->shouldRemovePresentersView();

    const UIViewPtr& container = controller->presentation_->containerView();
    // The container fills the window and follows its size through the autoresizing mask.
    container->setFrame(window->bounds());
    container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    window->addSubview(container);
    const UIViewPtr view = controller->view();
    const CGRect frame = controller->presentation_->frameOfPresentedViewInContainerView();
    // The final state is set outside the animation. For a fade, alpha is set to 0 further down and
    // back to 1 inside the block, so the animation runs from 0 to 1.
    view->setAlpha(1);
    view->setFrame(frame);
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    container->addSubview(view);

    controller->beingPresented_ = true;
    // The presenter's disappearance begins before the presented controller's appearance, and they
    // end in the same order in the finish.
    if (removes) presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);

    // Held weakly so the stored finish does not keep the host view alive.
    std::weak_ptr<UIView> weakHost = host;
    // Stored in the presenter and run by it: the presenter outlives the call.
    presenter->finishPresentation_ = [presenter, controller, removes, weakHost, completion = std::move(completion)] {
        // The host view is removed only after the animation, so it stays visible beneath the
        // presented view while that slides or fades in.
        if (auto hostView = weakHost.lock(); removes && hostView) hostView->removeFromSuperview();
        controller->beingPresented_ = false;
        if (removes) presenter->endAppearanceTransition();
        controller->endAppearanceTransition();
        UIApplication::sharedApplication()->updateStatusBarAppearance();
        if (completion) completion();
    };
    // Without animation the finish runs inside this call, so appearance ends and the completion
    // runs before present returns.
    if (!animated) {
        presenter->finishRunningPresentation();
        return;
    }
    const bool fade = fades(style);
    if (fade) {
        view->setAlpha(0);
    } else {
        CGRect start = frame;
        // Starts just below the container. For example, with a container height of 800 and a frame
        // at y 0, the view starts at y 800 and animates back to 0.
        start.origin.y = container->bounds().size.height;
        view->setFrame(start);
    }
    // If a later finish or another present or dismiss bumps the generation, this completion finds
    // a mismatch and skips the finish.
    const uint64_t generation = ++presenter->presentationGeneration_;
    std::weak_ptr<UIViewController> weakPresenter = presenterPtr;
    UIView::animateWithDuration(
        controller->presentationTransitionDuration(), 0, UIViewAnimationOptionCurveEaseInOut,
        [&] {
            if (fade)
                view->setAlpha(1);
            else
                view->setFrame(frame);
        },
        [weakPresenter, generation](bool) {
            auto p = weakPresenter.lock();
            if (p && p->presentationGeneration_ == generation) p->finishRunningPresentation();
        });
}

// The nearest controller, itself or an ancestor, that presents something does the dismissing. If
// there is none, the request goes to whoever presented this controller or an ancestor. If neither
// exists, the completion runs at once.
void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    UIViewControllerPtr presenter;
    for (auto c = self; c && !presenter; c = c->parent_.lock())
        if (c->presented_) presenter = c;
    if (!presenter) {
        // Nothing presented here: whoever presented this controller (or its
        // presented ancestor) takes it away.
        for (auto c = self; c; c = c->parent_.lock())
            if (auto presenting = c->presenting_.lock()) {
                presenting->dismissViewControllerAnimated(animated, std::move(completion));
                return;
            }
        if (completion) completion();
        return;
    }
    // Any pending presentation or dismissal in the chain is finished first, so this dismissal
    // starts from settled links.
    finishChain(
        presenter.get(), [](UIViewController* c) { c->finishRunningPresentation(); },
        [](UIViewController* c) { return c->presenting_.lock().get(); },
        [](UIViewController* c) { return c->presented_.get(); });
    if (!presenter->presented_) {  // a dismissal that was running took it away
        if (completion) completion();
        return;
    }

    std::vector<UIViewControllerPtr> chain;
    // Collects every controller stacked above the presenter, bottom first. All of them go away
    // together.
    for (auto c = presenter->presented_; c; c = c->presented_) chain.push_back(c);
    const bool presenterCovered = std::any_of(chain.begin(), chain.end(), [](const UIViewControllerPtr& c) {
        return c->presentation_->shouldRemovePresentersView();
    });
    const UIViewPtr host = presenter->presentationHostView();
    const UIViewPtr& bottomContainer = chain.front()->presentation_->containerView();
    // The bottom container's superview is the window it was added to. The presenter's host view
    // goes back under it so it shows during the dismissal, but only if some controller in the
    // chain had removed it.
    if (UIView* window = bottomContainer->superview().get(); presenterCovered && host && !host->superview() && window) {
        host->setFrame(window->bounds());
        window->insertSubviewBelowSubview(host, bottomContainer);
    }
    // Disappearance begins from the top of the chain down, and then the uncovered presenter's
    // appearance begins.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->beingDismissed_ = true;
        (*it)->beginAppearanceTransition(false, animated);
    }
    if (presenterCovered) presenter->beginAppearanceTransition(true, animated);

    // The chain's shared pointers keep its controllers alive until the finish runs. The raw
    // presenter pointer is valid because the finish is stored in, and run by, the presenter.
    presenter->finishPresentation_ = [presenter = presenter.get(), chain, presenterCovered,
                                      completion = std::move(completion)] {
        // Alpha is restored to 1 because a fade dismissal leaves the view at 0.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            (*it)->presentation_->containerView()->removeFromSuperview();
            if (const UIViewPtr& view = (*it)->viewIfLoaded()) {
                view->removeFromSuperview();
                view->setAlpha(1);
            }
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->endAppearanceTransition();
        if (presenterCovered) presenter->endAppearanceTransition();
        // The links are cleared only after the appearance calls, so those handlers still see the
        // presentation state.
        for (const auto& c : chain) {
            c->presentation_.reset();
            c->presenting_.reset();
            c->presented_.reset();
            c->beingDismissed_ = false;
        }
        presenter->presented_.reset();
        UIApplication::sharedApplication()->updateStatusBarAppearance();
        if (completion) completion();
    };
    if (!animated) {
        presenter->finishRunningPresentation();
        return;
    }
    // Only the top controller's view moves. The ones below it leave with their containers at the
    // finish.
    const UIViewControllerPtr& top = chain.back();
    const UIViewPtr view = top->viewIfLoaded();
    const bool fade = fades(top->presentation_->presentationStyle());
    const double height = top->presentation_->containerView()->bounds().size.height;
    const uint64_t generation = ++presenter->presentationGeneration_;
    std::weak_ptr<UIViewController> weakPresenter = presenter;
    UIView::animateWithDuration(
        top->presentationTransitionDuration(), 0, UIViewAnimationOptionCurveEaseInOut,
        [&] {
            // With no loaded view nothing changes in the block, and animateWithDuration still
            // calls the completion by timer after the duration.
            if (!view) return;
            if (fade) {
                view->setAlpha(0);
            } else {
                CGRect end = view->frame();
                // The view slides down until its top edge is at the container's height, which puts
                // it just below the visible area.
                end.origin.y = height;
                view->setFrame(end);
            }
        },
        [weakPresenter, generation](bool) {
            auto p = weakPresenter.lock();
            if (p && p->presentationGeneration_ == generation) p->finishRunningPresentation();
        });
}
