/*
 * Keeps a list of child view controllers, shows the selected one's view beneath a tab bar, and
 * keeps the bar's items, selection, visibility and frame in step. setViewControllers and
 * selectIndex change the list or index, then syncBar or setSelectedItem update the bar, and show
 * swaps the child views, pairing appearance calls when this controller has appeared.
 * viewWillLayoutSubviews pins the bar to the bottom and sizes the selected child above it or under
 * it. Taps come back through tabBarDidSelectItem, which asks the delegate before selecting.
 */
#include <platform_uikit/UITabBarController.h>

#include <platform_uikit/UINavigationController.h>

#include <platform_runtime/NSException.h>

#include <algorithm>

UITabBarController::UITabBarController() : tabBar_(std::make_shared<UITabBar>()) {}

void UITabBarController::setViewControllers(const std::vector<UIViewControllerPtr>& controllers, bool) {
    // Appearance calls may let go of this controller (a new window root): it lives to the end.
    auto self = shared_from_this();
    // Raises before anything changes on a null entry or one already seen earlier in the list; for
    // {A, B, A} the search over the earlier part finds A at the third element.
    for (auto it = controllers.begin(); it != controllers.end(); ++it)
        if (!*it || std::find(controllers.begin(), it, *it) != it)
            NSException::raise(NSInvalidArgumentException,
                               "-[" + className() + " setViewControllers:animated:]: a nil or repeated controller");
    auto from = selectedViewController();
    auto kept = [](const std::vector<UIViewControllerPtr>& in, const UIViewControllerPtr& c) {
        return std::find(in.begin(), in.end(), c) != in.end();
    };
    // Controllers only in the old list are warned before the swap and detached after it, while
    // those only in the new list are added as children first and notified last, so both sets are
    // still children while the views change.
    std::vector<UIViewControllerPtr> leaving;
    for (const auto& old : controllers_)
        if (!kept(controllers, old)) leaving.push_back(old);
    for (const auto& c : leaving) c->willMoveToParentViewController(nullptr);
    std::vector<UIViewControllerPtr> joining;
    for (const auto& c : controllers)
        if (!kept(controllers_, c)) {
            addChildViewController(c);
            joining.push_back(c);
        }
    controllers_ = controllers;
    // The previously selected controller keeps the selection at its new index; if it was dropped,
    // or nothing was selected, the selection falls back to index 0.
    auto at = from ? std::find(controllers_.begin(), controllers_.end(), from) : controllers_.end();
    selected_ = at != controllers_.end() ? static_cast<std::size_t>(at - controllers_.begin()) : 0;
    syncBar();
    show(from, selectedViewController());
    for (const auto& c : leaving) c->removeFromParentViewController();
    for (const auto& c : joining) c->didMoveToParentViewController(this);
}

int64_t UITabBarController::selectedIndex() const {
    // selected_ stays 0 on an empty list, so emptiness is checked first to answer NSNotFound.
    return controllers_.empty() ? NSNotFound : static_cast<int64_t>(selected_);
}

UIViewControllerPtr UITabBarController::selectedViewController() const {
    return selected_ < controllers_.size() ? controllers_[selected_] : nullptr;
}

void UITabBarController::setSelectedIndex(int64_t index) { selectIndex(index); }

void UITabBarController::selectIndex(int64_t index) {
    // An out-of-range index is ignored silently, unlike setSelectedViewController, which raises.
    if (index < 0 || static_cast<std::size_t>(index) >= controllers_.size()) return;
    // Appearance calls may let go of this controller (a new window root), and with it of its
    // list: both live to the end.
    auto self = shared_from_this();
    auto from = selectedViewController();
    selected_ = static_cast<std::size_t>(index);
    auto to = controllers_[selected_];
    // Only the bar's selected item changes here; the item list itself is rebuilt only by syncBar.
    tabBar_->setSelectedItem(to->tabBarItem());
    show(from, to);
}

void UITabBarController::setSelectedViewController(const UIViewControllerPtr& controller) {
    auto it = std::find(controllers_.begin(), controllers_.end(), controller);
    if (!controller || it == controllers_.end())
        NSException::raise(NSInvalidArgumentException,
                           "-[" + className() +
                               " setSelectedViewController:] only a view controller in the tab bar controller's list "
                               "of view controllers can be selected.");
    // The iterator's offset becomes the index, so selection by controller and by index share one
    // path.
    selectIndex(it - controllers_.begin());
}

void UITabBarController::setTabBar(std::shared_ptr<UITabBar> bar) {
    if (!bar || bar == tabBar_) return;
    auto old = tabBar_;
    tabBar_ = std::move(bar);
    if (old) {
        // The old bar stops reporting taps here; the new bar takes its place in the subview order
        // when the old one was in this view, otherwise it is appended after the sync.
        old->setDelegate({});
        if (auto view = viewIfLoaded(); view && old->superview() == view) {
            view->insertSubviewAboveSubview(tabBar_, old);
            old->removeFromSuperview();
        }
    }
    syncBar();
    if (auto view = viewIfLoaded()) {
        if (!tabBar_->superview()) view->addSubview(tabBar_);
        viewWillLayoutSubviews();
    }
}

void UITabBarController::syncBar() {
    std::vector<UITabBarItemPtr> items;
    for (const auto& c : controllers_) items.push_back(c->tabBarItem());
    // Every sync makes this controller the bar's delegate if it is a UITabBarDelegate; otherwise
    // the cast gives null.
    tabBar_->setDelegate(std::dynamic_pointer_cast<UITabBarDelegate>(shared_from_this()));
    tabBar_->setItems(std::move(items));
    if (auto selected = selectedViewController()) tabBar_->setSelectedItem(selected->tabBarItem());
    updateTabBarVisibility();
}

void UITabBarController::updateTabBarVisibility() {
    bool hide = false;
    // The bar hides when any controller on the selected navigation stack asks for it, not only the
    // top one.
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(selectedViewController()))
        for (const auto& c : navigation->viewControllers()) hide = hide || c->hidesBottomBarWhenPushed();
    if (tabBar_->isHidden() == hide) return;
    tabBar_->setHidden(hide);
    // Relayout happens only when the hidden state actually flips.
    if (viewIfLoaded()) viewWillLayoutSubviews();
}

void UITabBarController::loadView() {
    UIViewController::loadView();
    const UIViewPtr& view = viewIfLoaded();
    view->addSubview(tabBar_);
    // Index 0 keeps the selected child's view beneath the bar.
    if (auto selected = selectedViewController()) view->insertSubviewAtIndex(selected->view(), 0);
    viewWillLayoutSubviews();
}

void UITabBarController::viewWillLayoutSubviews() {
    const UIViewPtr& view = viewIfLoaded();
    if (!view) return;
    const CGRect b = view->bounds();
    // The bar's own answer, so a bar that sizes itself differently is laid out so.
    const double height = tabBar_->sizeThatFits(b.size).height;
    tabBar_->setFrame(CGRectMake(0, b.size.height - height, b.size.width, height));
    tabBar_->layoutSubviews();
    if (auto selected = selectedViewController(); selected && selected->viewIfLoaded()) {
        CGRect content = b;
        // The child's frame stops at the bar's top unless it extends under it; bounds of height
        // 800 and a bar of 83 leave the child 717.
        if (!tabBar_->isHidden() && !extendsUnderBar(*selected)) content.size.height -= height;
        selected->viewIfLoaded()->setFrame(content);
        selected->setContentOverlayInsets(barInsetsForChild(*selected));
    }
}

bool UITabBarController::extendsUnderBar(const UIViewController& child) const {
    return (child.edgesForExtendedLayout() & UIRectEdgeBottom) &&
           (tabBar_->isTranslucent() || child.extendedLayoutIncludesOpaqueBars());
}

UIEdgeInsets UITabBarController::barInsetsForChild(const UIViewController& child) const {
    // Only the selected child that extends under a visible bar gets a bottom inset, and it is
    // kContentHeight rather than the measured bar height.
    if (tabBar_->isHidden() || &child != selectedViewController().get() || !extendsUnderBar(child)) return {};
    return UIEdgeInsetsMake(0, 0, UITabBar::kContentHeight, 0);
}

void UITabBarController::tabBarDidSelectItem(UITabBar&, const UITabBarItemPtr& item) {
    auto it = std::find_if(controllers_.begin(), controllers_.end(),
                           [&](const UIViewControllerPtr& c) { return c->tabBarItem() == item; });
    if (it == controllers_.end()) return;
    UIViewControllerPtr chosen = *it;
    auto delegate = delegate_.lock();
    if (delegate && !delegate->tabBarControllerShouldSelectViewController(*this, chosen)) return;
    // The delegate may have changed the controllers meanwhile: one no longer among them is not
    // selected (selecting it raises, out of the tap).
    if (std::find(controllers_.begin(), controllers_.end(), chosen) == controllers_.end()) return;
    setSelectedViewController(chosen);
    // The delegate hears of the selection only after it has been made.
    if (delegate) delegate->tabBarControllerDidSelectViewController(*this, chosen);
}

void UITabBarController::show(const UIViewControllerPtr& from, const UIViewControllerPtr& to) {
    const UIViewPtr& view = viewIfLoaded();
    // With no loaded view or no change of child, the only work is inserting a loaded child view
    // that is not yet here below the bar, then refreshing visibility.
    if (!view || from == to) {
        if (view && to && to->viewIfLoaded() && to->viewIfLoaded()->superview() != view) {
            view->insertSubviewBelowSubview(to->view(), tabBar_);
            viewWillLayoutSubviews();
        }
        updateTabBarVisibility();
        return;
    }
    // Appearance calls are paired begin and end around the view swap, and only while this
    // controller is on screen.
    const bool visible = isAppeared();
    if (visible) {
        if (from) from->beginAppearanceTransition(false, false);
        if (to) to->beginAppearanceTransition(true, false);
    }
    if (to) view->insertSubviewBelowSubview(to->view(), tabBar_);
    // The old child's view is removed only if it still sits in this view.
    if (from && from->viewIfLoaded() && from->viewIfLoaded()->superview() == view) from->viewIfLoaded()->removeFromSuperview();
    updateTabBarVisibility();
    viewWillLayoutSubviews();
    if (visible) {
        if (from) from->endAppearanceTransition();
        if (to) to->endAppearanceTransition();
    }
}
