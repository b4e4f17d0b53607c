/*
 * Roots a view tree at the window itself, tells the shared application when the window is shown,
 * hidden or made key, and installs the root view controller's view as a full-size, autoresizing
 * subview. Showing or hiding the window and swapping the root controller both wrap the change in
 * begin and end appearance transitions, with the root view added between the two. The window's
 * safe-area insets come from the main screen and the application's status-bar orientation, with
 * separate landscape rules for pads and phones. A window starts hidden, so a caller makes it key
 * and visible to put it on screen.
 */
#include <platform_uikit/UIWindow.h>

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIWindowScene.h>

#include <utility>

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen()->bounds()) {}

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
    // Being its own window is what lets computedSafeAreaInsets take the window's insets directly
    // for it instead of clipping a parent's.
    setWindow(this);
    // Hidden from the start: nothing shows until setHidden(false), which makeKeyAndVisible calls.
    layer()->setHidden(true);
}

void UIWindow::visibilityChanged(bool visible) {
    auto app = UIApplication::sharedApplication();
    if (visible)
        app->windowDidBecomeVisible(std::static_pointer_cast<UIWindow>(shared_from_this()));
    else
        app->windowDidBecomeHidden(this);
}

void UIWindow::setHidden(bool hidden) {
    const bool wasHidden = isHidden();
    UIView::setHidden(hidden);
    // The application hears about every call, even one that leaves the hidden state unchanged;
    // only the appearance callbacks below are skipped then.
    visibilityChanged(!hidden);
    if (!rootViewController_ || wasHidden == hidden) return;
    // The root and the controllers it presents, each on screen unless a
    // later one took the whole window.
    std::vector<UIViewControllerPtr> chain{rootViewController_};
    while (chain.back()->presented_) chain.push_back(chain.back()->presented_);
    // Example: root A presents B, whose presentation removes its presenter's view, and B presents
    // C, whose presentation does not. The chain is A, B, C: A is covered by B, while B and C are
    // not covered, so only B and C get appearance calls.
    std::vector<UIViewControllerPtr> onScreen;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        bool covered = false;
        for (std::size_t j = i + 1; j < chain.size(); ++j)
            covered = covered || (chain[j]->presentation_ && chain[j]->presentation_->shouldRemovePresentersView());
        if (!covered) onScreen.push_back(chain[i]);
    }
    // Every controller gets its begin call before any gets its end call, and the root view is
    // added between the two.
    for (const auto& controller : onScreen) controller->beginAppearanceTransition(!hidden, false);
    // When the root itself is covered, its view is not added here.
    if (!hidden && onScreen.front() == rootViewController_) showRootView();
    for (const auto& controller : onScreen) controller->endAppearanceTransition();
}

std::shared_ptr<UIWindowScene> UIWindow::windowScene() const {
    if (!UIKitIsAvailable(13)) return nullptr;
    return UIApplication::sharedApplication()->scene();
}

std::shared_ptr<UIScreen> UIWindow::screen() const { return UIScreen::mainScreen(); }

// Upright, the window takes the main screen's insets. In landscape, a pad keeps the status bar's
// height on top and the screen's bottom inset. A phone in landscape gets fixed side and bottom
// insets only when its screen is at least 812 tall, and no insets otherwise.
UIEdgeInsets UIWindow::windowSafeAreaInsets() const {
    // Read at every safe-area reading: the screen and the application live as long as the
    // process, so they are found once instead of shared at each call.
    static UIScreen* const screen = UIScreen::mainScreen().get();
    static UIApplication* const app = UIApplication::sharedApplication().get();
    if (!UIInterfaceOrientationIsLandscape(app->statusBarOrientation()))
        return screen->safeAreaInsets();
    if (UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad)
        return UIEdgeInsetsMake(screen->statusBarHeight(), 0, screen->safeAreaInsets().bottom, 0);
    // Phones hide the status bar in landscape; the notch and the home indicator stay.
    if (screen->bounds().size.height >= 812) return UIEdgeInsetsMake(0, 44, 21, 44);
    return UIEdgeInsetsZero;
}

void UIWindow::setRootViewController(UIViewControllerPtr controller) {
    if (controller == rootViewController_) return;
    // Only the old controller's link is cleared, and only when it points at this window, so a
    // controller that is already another window's root keeps that link.
    auto old = std::exchange(rootViewController_, std::move(controller));
    if (old && old->rootOfWindow_.lock().get() == this) old->rootOfWindow_.reset();
    if (rootViewController_) rootViewController_->rootOfWindow_ = weak_from_this();
    // While hidden there are no appearance calls; the new root's view is added by setHidden(false)
    // through showRootView.
    if (isHidden()) {
        if (old && old->viewIfLoaded() && old->viewIfLoaded()->superview().get() == this)
            old->viewIfLoaded()->removeFromSuperview();
        return;
    }
    // Both controllers begin their transitions before the views are swapped, and both end after
    // the swap.
    if (old) old->beginAppearanceTransition(false, false);
    auto root = rootViewController_;
    if (root) root->beginAppearanceTransition(true, false);
    if (old && old->viewIfLoaded() && old->viewIfLoaded()->superview().get() == this)
        old->viewIfLoaded()->removeFromSuperview();
    if (root) showRootView();
    if (old) old->endAppearanceTransition();
    if (root) root->endAppearanceTransition();
}

void UIWindow::showRootView() {
    const UIViewPtr& view = rootViewController_->view();
    // Returns early when the view is already installed, so showing the window again neither resets
    // the frame nor adds the view twice.
    if (view->superview().get() == this) return;
    view->setFrame(bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(view);
}

void UIWindow::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
    setNeedsLayout();
}

void UIWindow::makeKeyWindow() {
    auto app = UIApplication::sharedApplication();
    auto previous = app->keyWindow();
    // Already key: neither resignKeyWindow nor becomeKeyWindow runs.
    if (previous.get() == this) return;
    if (previous) previous->resignKeyWindow();
    app->windowDidBecomeKey(std::static_pointer_cast<UIWindow>(shared_from_this()));
    becomeKeyWindow();
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication()->keyWindow().get() == this; }

// The root view controller, when there is one, answers before the application.
std::shared_ptr<UIResponder> UIWindow::nextResponder() const {
    if (auto controller = viewControllerResponder()) return controller;
    return UIApplication::sharedApplication();
}
