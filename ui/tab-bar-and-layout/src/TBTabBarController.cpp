/*
 * A UITabBarController subclass that installs its own TBTabBar and builds each tab item from a
 * parallel array of attribute dictionaries. Those dictionaries must be set before
 * setViewControllers runs, since that call checks their count. A centre child controller and plus
 * button kept in the shared TBRegistry are spliced into the platform list at the registry's index
 * when their context matches this controller's, and every set rewrites the registry's item count
 * and width. Selection flows from the touch-up targets that layout adds to each bar control into
 * didSelectControl, which updates selected states, motion images and the delegate. viewDidLoad
 * observes the bar's image-offset key, and the destructor removes that observer and undoes the
 * registry changes.
 */
#include <ui_tab_bar_and_layout/TBTabBarController.h>

#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBControllerLookup.h>
#include <ui_tab_bar_and_layout/TBItemBadges.h>
#include <ui_tab_bar_and_layout/TBPlusButton.h>
#include <ui_tab_bar_and_layout/TBSystemColors.h>
#include <ui_tab_bar_and_layout/TBTabSubviews.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_runtime/NSException.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIImageNamed.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIWindow.h>

#include <algorithm>

namespace {

// Observed on the bar; the same string adds, removes and matches the observation.
constexpr char kOffsetKey[] = "tabImageViewDefaultOffset";

// The array's controllers, or nothing when it is not an array of controllers.
std::optional<std::vector<UIViewControllerPtr>> controllersOf(const Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<UIViewControllerPtr> out;
    for (const auto& v : value.asArray()) {
        auto c = v.objectAs<UIViewController>();
        if (!c) return std::nullopt;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

// Retries the setBadgeValue: exchange in case the load-time attempt ran before the platform setter
// existed; after one success it does nothing.
TBTabBarController::TBTabBarController() { tb_swizzleSetBadgeValue(); }

TBTabBarController::~TBTabBarController() {
    auto& registry = TBRegistry();
    auto bar = tbTabBar();
    // The shared plus button is only detached when it still sits on this controller's bar.
    if (registry.plusButton && bar && registry.plusButton->superview() == bar) {
        registry.plusButton->setSelected(false);
        registry.plusButton->removeFromSuperview();
    }
    // Resetting the ever-added flag lets a later controller splice the centre child in again.
    if (registry.plusChildController && isPlusViewControllerAdded(viewControllers()) && hasPlusChildViewController() &&
        tb_plusViewControllerEverAdded(*registry.plusChildController))
        tb_setPlusViewControllerEverAdded(*registry.plusChildController, false);
    // The bar is held weakly, so a bar already destroyed is skipped; exceptions are swallowed
    // because one leaving a destructor would terminate the program.
    if (observingOffset_)
        if (auto observed = observedBar_.lock()) {
            try {
                observed->removeObserver(*this, kOffsetKey);
            } catch (...) {
            }
        }
}

// Needs the controller to be owned by a shared_ptr, or shared_from_this throws std::bad_weak_ptr;
// the factory uses make_shared before setViewControllers calls this.
std::shared_ptr<TBTabBarController> TBTabBarController::self() {
    return std::static_pointer_cast<TBTabBarController>(shared_from_this());
}

// Order matters: the attributes must be in place before setViewControllers checks their count, and
// the context before it too, since hasPlusChildViewController compares against it.
std::shared_ptr<TBTabBarController> TBTabBarController::tabBarControllerWithViewControllers(
    const Value& viewControllers, Value::Array tabBarItemsAttributes, UIEdgeInsets imageInsets,
    UIOffset titlePositionAdjustment, std::optional<std::string> context) {
    auto controller = std::make_shared<TBTabBarController>();
    controller->imageInsets_ = imageInsets;
    controller->titleOffset_ = titlePositionAdjustment;
    controller->attributes_ = std::move(tabBarItemsAttributes);
    controller->setContext(context);
    controller->setViewControllers(viewControllers);
    return controller;
}

void TBTabBarController::setContext(const std::optional<std::string>& context) {
    // A missing or empty context falls back to TBTabBarControllerName.
    context_ = context && !context->empty() ? *context : std::string(TBTabBarControllerName);
    // Before viewDidLoad there is no TBTabBar yet; setUpTabBar applies the stored context when it
    // makes one.
    if (auto bar = tbTabBar()) bar->setContext(context_);
}

void TBTabBarController::setTintColor(UIColorPtr color) { tabBar()->setTintColor(std::move(color)); }

// The flag argument is not read, so every call switches to run-once mode; invokedOnce_ is not
// cleared here, so once a block has run, a later one set this way does not run.
void TBTabBarController::setViewDidLayoutSubViewsBlockInvokeOnce(bool, LayoutBlock block) {
    layoutBlock_ = std::move(block);
    invokeOnce_ = true;
}

// Made lazily and shared by every item whose image info is null: a 22 by 22 white square.
UIImagePtr TBTabBarController::tabItemPlaceholderImage() {
    if (!placeholder_) placeholder_ = tb_imageWithColor(UIColor::whiteColor(), CGSizeMake(22, 22));
    return placeholder_;
}

void TBTabBarController::setViewControllers(const std::vector<UIViewControllerPtr>& controllers) {
    Value::Array array;
    // Wraps the controllers in a Value array so both overloads take the same path.
    for (const auto& c : controllers) array.push_back(Value(c));
    setViewControllers(Value(std::move(array)));
}

void TBTabBarController::setViewControllers(const std::vector<UIViewControllerPtr>& controllers, bool) {
    setViewControllers(controllers);
}

void TBTabBarController::setViewControllers(const Value& value) {
    auto& registry = TBRegistry();
    // 1. The current children leave (and a centre child that is not among them).
    const std::vector<UIViewControllerPtr> current = viewControllers();
    if (!current.empty()) {
        for (const auto& c : current)
            if (auto v = c->viewIfLoaded()) v->removeFromSuperview();
        UITabBarController::setViewControllers({});
        // A centre child hosted outside the list is detached by hand in the usual order: willMove,
        // view removed, then removed from its parent.
        if (hasPlusChildViewController() && !isPlusViewControllerAdded(current)) {
            const auto& child = registry.plusChildController;
            child->willMoveToParentViewController(nullptr);
            if (auto v = child->viewIfLoaded()) v->removeFromSuperview();
            child->removeFromParentViewController();
        }
    }
    // 2. Anything but an array of controllers clears the tabs.
    auto given = controllersOf(value);
    if (!given) {
        // Each old child, as returned by tb_getViewControllerInsteadOfNavigationController, loses
        // its link back to this controller.
        for (const auto& c : current) tb_setTabBarController(*tb_getViewControllerInsteadOfNavigationController(c), nullptr);
        return;
    }
    // 3. One attribute dictionary per child.
    if (!attributes_ || attributes_->size() != given->size())
        NSException::raise(TBTabBarControllerName,
                           "The count of TBTabBarControllers is not equal to the count of tabBarItemsAttributes.【Chinese】"
                           "设置_tabBarItemsAttributes属性时，请确保元素个数与控制器的个数相同，并在方法`-setViewControllers:`之前设置");
    // 4. The centre child joins once.
    const bool addedBefore = isPlusViewControllerAdded(current);
    // The count check above uses only the given children, never the centre child; the centre child
    // is inserted only when its context matches, it was not in the old list and it has never been
    // added.
    const bool everAdded = registry.plusChildController && tb_plusViewControllerEverAdded(*registry.plusChildController);
    const bool hasChild = hasPlusChildViewController();
    std::vector<UIViewControllerPtr> stored = *given;
    if (!addedBefore && !everAdded && hasChild) {
        // Clamped to the end: with four children and plusButtonIndex 9 the centre child becomes
        // the fifth, and with index 2 it sits third.
        const auto at = std::min<std::size_t>(registry.plusButtonIndex, stored.size());
        stored.insert(stored.begin() + static_cast<std::ptrdiff_t>(at), registry.plusChildController);
        tb_setPlusViewControllerEverAdded(*registry.plusChildController, true);
        if (registry.plusButton)
            tb_setTabBarChildViewControllerIndex(*registry.plusButton, static_cast<int64_t>(registry.plusButtonIndex));
    } else if (registry.plusButton) {
        // When no insertion happens this time, the button is told it has no child index.
        tb_setTabBarChildViewControllerIndex(*registry.plusButton, TBNotFound);
    }
    // 5. The registry's counts.
    registry.tabItemCount = given->size();
    registry.tabItemWidth = registry.tabItemCount
                                ? (UIScreen::mainScreen()->bounds().size.width - registry.plusButtonWidth) /
                                      static_cast<double>(registry.tabItemCount)
                                : 0;
    // 6. One tab item per child.
    motionURLs_.clear();
    motionSizes_.clear();
    std::size_t index = 0;
    for (const auto& child : stored) {
        // The centre child gets null image info, so both its images become the placeholder and it
        // has no motion entry.
        if (child == registry.plusChildController && hasChild && !addedBefore && !everAdded) {
            addOneChildViewController(child, std::string(), Value(), Value(), UIOffset{}, UIEdgeInsets{}, Value(),
                                      Value());
            tb_setTabBarController(*tb_getViewControllerInsteadOfNavigationController(child), self());
            continue;  // the next ordinary child reads the attributes this one skipped
        }
        // index counts ordinary children only, so the nth dictionary goes to the nth given child
        // whatever the centre child's position.
        const Value& attributes = index < attributes_->size() ? (*attributes_)[index] : Value();
        Value title = attributes.objectForKey(Value(TBTabBarItemTitle));
        std::optional<std::string> titleText;
        // A title that is not a string becomes an empty string on version 13 or later, and no
        // title before it.
        if (title.isString()) titleText = title.asStdString();
        else if (UIKitIsAvailable(13)) titleText = std::string();
        addOneChildViewController(child, titleText, attributes.objectForKey(Value(TBTabBarItemImage)),
                                  attributes.objectForKey(Value(TBTabBarItemSelectedImage)),
                                  attributes.objectForKey(Value(TBTabBarItemTitlePositionAdjustment)).UIOffsetValue(),
                                  attributes.objectForKey(Value(TBTabBarItemImageInsets)).UIEdgeInsetsValue(),
                                  attributes.objectForKey(Value(TBTabBarMotionURL)),
                                  attributes.objectForKey(Value(TBTabBarMotionSize)));
        tb_setTabBarController(*tb_getViewControllerInsteadOfNavigationController(child), self());
        ++index;
    }
    // 7. The children join the platform's list (items, bar buttons, selection).
    UITabBarController::setViewControllers(stored);
}

// Per-item insets and title offset win; a zero value means unset and falls back to the
// controller-wide value, and if that is zero too the item keeps its own.
void TBTabBarController::addOneChildViewController(const UIViewControllerPtr& child,
                                                   const std::optional<std::string>& title,
                                                   const Value& normalImageInfo, const Value& selectedImageInfo,
                                                   UIOffset offset, UIEdgeInsets insets, const Value& motionURL,
                                                   const Value& motionSize) {
    const auto& item = child->tabBarItem();
    item->setTitle(title);
    // Null info gives the placeholder, but info that fails to load gives a null image, not the
    // placeholder.
    UIImagePtr normal = normalImageInfo.isNull() ? tabItemPlaceholderImage() : getImageFromImageInfo(normalImageInfo);
    item->setImage(normal);
    item->setSelectedImage(selectedImageInfo.isNull() ? tabItemPlaceholderImage()
                                                      : getImageFromImageInfo(selectedImageInfo));
    if (isNOTEmptyForImageInsets(insets)) item->setImageInsets(insets);
    else if (shouldCustomizeImageInsets()) item->setImageInsets(imageInsets_);
    if (isNOTEmptyForTitlePositionAdjustment(offset)) item->setTitlePositionAdjustment(offset);
    else if (shouldCustomizeTitlePositionAdjustment()) item->setTitlePositionAdjustment(titleOffset_);
    if (!motionURL.isNull()) {
        motionURLs_.push_back(motionURL);
        CGSize size = motionSize.CGSizeValue();
        // A zero motion size falls back to the normal image's size, then 22 by 22: a 25 by 25
        // image gives 25 by 25, and no image gives 22 by 22.
        if (!isNOTEmptyForSize(size)) {
            size = normal && isNOTEmptyForSize(normal->size()) ? normal->size() : CGSizeMake(22, 22);
        }
        motionSizes_.push_back(size);
    }
}

// A string is loaded as a named image in always-original mode so the tint does not recolour it;
// anything else must already be an image, or the result is null.
UIImagePtr TBTabBarController::getImageFromImageInfo(const Value& info) {
    if (info.isString()) {
        auto image = UIImageNamed(info.asString());
        return image ? image->imageWithRenderingMode(UIImageRenderingModeAlwaysOriginal) : nullptr;
    }
    return info.objectAs<UIImage>();
}

// The centre child belongs here only when both contexts are non-empty and equal.
bool TBTabBarController::hasPlusChildViewController() const {
    const auto& child = TBRegistry().plusChildController;
    if (!child || context_.empty()) return false;
    auto context = tb_context(*child);
    return context && !context->empty() && *context == context_;
}

bool TBTabBarController::isPlusViewControllerAdded(const std::vector<UIViewControllerPtr>& controllers) const {
    const auto& child = TBRegistry().plusChildController;
    if (!child) return false;
    return std::any_of(controllers.begin(), controllers.end(),
                       [&](const UIViewControllerPtr& c) { return c == child || isEqualViewController(c, child); });
}

bool TBTabBarController::isEqualViewController(const UIViewControllerPtr& a, const UIViewControllerPtr& b) {
    // No controller equals anything, not even another missing one: a controller
    // without children must not count its selection as the centre child's.
    if (!a || !b) return false;
    // Otherwise they are equal when tb_getViewControllerInsteadOfNavigationController returns the
    // same controller for both.
    return a == b || tb_getViewControllerInsteadOfNavigationController(a) == tb_getViewControllerInsteadOfNavigationController(b);
}

// Non-zero insets passed to the factory become the default for every item without its own.
bool TBTabBarController::shouldCustomizeImageInsets() const { return isNOTEmptyForImageInsets(imageInsets_); }
bool TBTabBarController::shouldCustomizeTitlePositionAdjustment() const {
    return isNOTEmptyForTitlePositionAdjustment(titleOffset_);
}
bool TBTabBarController::isNOTEmptyForImageInsets(UIEdgeInsets i) {
    return i.top != 0 || i.left != 0 || i.bottom != 0 || i.right != 0;
}
bool TBTabBarController::isNOTEmptyForTitlePositionAdjustment(UIOffset o) { return o.horizontal != 0 || o.vertical != 0; }
bool TBTabBarController::isNOTEmptyForSize(CGSize s) { return s.width != 0 || s.height != 0; }

std::shared_ptr<UIApplicationDelegate> TBTabBarController::appDelegate() {
    return UIApplication::sharedApplication()->delegate();
}

std::shared_ptr<UIWindow> TBTabBarController::rootWindow() {
    auto delegate = appDelegate();
    // Null when there is no delegate or it has no window.
    return delegate ? delegate->window() : nullptr;
}

std::shared_ptr<TBTabBarController> TBTabBarController::rootViewController() {
    auto window = rootWindow();
    if (!window) return nullptr;
    // Null unless the root, after tb_getViewControllerInsteadOfNavigationController, is a
    // TBTabBarController.
    return std::dynamic_pointer_cast<TBTabBarController>(
        tb_getViewControllerInsteadOfNavigationController(window->rootViewController()));
}

bool TBTabBarController::havePlusButton() { return static_cast<bool>(TBRegistry().plusButton); }

uint64_t TBTabBarController::allItemsInTabBarCount() {
    // The plus button adds one whenever the registry holds one, even if this controller did not
    // insert the centre child.
    return TBRegistry().tabItemCount + (havePlusButton() ? 1 : 0);
}

UIInterfaceOrientationMask TBTabBarController::supportedInterfaceOrientations() const {
    auto selected = selectedViewController();
    // A navigation controller defers to its top controller; with no selection the platform default
    // applies.
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(selected))
        if (auto top = navigation->topViewController()) return top->supportedInterfaceOrientations();
    return selected ? selected->supportedInterfaceOrientations() : UITabBarController::supportedInterfaceOrientations();
}

// --- selection ---

void TBTabBarController::setSelectedIndex(int64_t index) {
    UITabBarController::setSelectedIndex(index);
    // A null controller makes the centre check use the new selection.
    updateSelectionStatusIfNeededForTabBarController(nullptr, true);
    // A negative index still updates the platform and the plus button, but selects no bar control.
    if (index < 0) return;
    if (auto bar = tbTabBar())
        if (auto control = bar->tb_tabBarButtonWithTabIndex(static_cast<uint64_t>(index))) didSelectControl(control);
}

void TBTabBarController::updateSelectionStatusIfNeededForTabBarController(const UIViewControllerPtr& controller,
                                                                          bool shouldSelect) {
    // The button stores the opposite of shouldSelect as its should-not-select flag, which
    // didSelectControl checks.
    if (controller)
        if (auto button = tb_tabButton(*controller->tabBarItem())) tb_setShouldNotSelect(*button, !shouldSelect);
    if (!shouldSelect) return;
    const auto& registry = TBRegistry();
    // The plus button's selected state follows whether the selection is the centre child; choosing
    // the centre stops every motion animation on the bar.
    const bool centre = isEqualViewController(controller ? controller : selectedViewController(),
                                              registry.plusChildController);
    if (registry.plusButton) registry.plusButton->setSelected(centre);
    if (centre)
        if (auto bar = tbTabBar()) bar->tb_stopAnimationOfAllMotionView();
}

bool TBTabBarController::tabBarControllerShouldSelectViewController(const UIViewControllerPtr& controller) {
    updateSelectionStatusIfNeededForTabBarController(controller, true);
    // Never vetoes a selection; it only refreshes the centre state first.
    return true;
}

void TBTabBarController::didSelectControl(const std::shared_ptr<UIControl>& control) {
    bool skip = false;
    try {
        // A control marked should-not-select, or hidden, is ignored; if reading those flags
        // raises, the error is logged and the control is treated as selectable.
        skip = control && (tb_shouldNotSelect(*control) || control->isHidden());
    } catch (const NSException& e) {
        TBLogIndexError("-[TBTabBarController didSelectControl:]", 654, e.reason());
    }
    if (skip) return;
    // Read before every control is deselected, so the motion image plays only when a control turns
    // selected, not when it is tapped again.
    const bool wasSelected = control && tb_isSelected(*control);
    // Without a control every tab ends up deselected; the delegate is still told.
    if (auto bar = tbTabBar())
        for (const auto& c : bar->tb_visibleControls()) c->setSelected(false);
    if (control) {
        control->setSelected(true);
        if (!tb_isChildViewControllerPlusButton(*control) && !wasSelected && isMotionEnabled())
            addMotionImageWithControl(control, true);
    }
    auto delegate = tbDelegate();
    if (delegate && delegate->respondsToDidSelectControl()) {
        // With no control, the delegate gets the selected child's button instead, which may be
        // null.
        std::shared_ptr<UIControl> told = control;
        if (!told)
            if (auto selected = selectedViewController()) told = tb_tabButton(*selected->tabBarItem());
        delegate->tabBarControllerDidSelectControl(*this, told);
    }
}

void TBTabBarController::addMotionImageWithControl(const std::shared_ptr<UIControl>& control, bool animation,
                                                   bool defaultSelected) {
    auto bar = tbTabBar();
    // Plus buttons never get motion images.
    if (!bar || !control || tb_isPlusButton(*control)) return;
    auto buttons = bar->tb_subTabBarButtonsWithoutPlusButton();
    auto it = std::find(buttons.begin(), buttons.end(), control);
    if (it == buttons.end()) return;
    // The position among non-plus buttons is the index into the motion arrays; a button past their
    // end gets nothing.
    const auto i = static_cast<std::size_t>(it - buttons.begin());
    if (i >= motionURLs_.size()) return;
    tb_addMotionImageWithMotionURL(*control, motionURLs_[i], motionSizes_[i]);
    // The image is always attached; the animation runs only when asked, with defaultSelected
    // passed through.
    if (animation) bar->tb_animationMotionImageWithSelectedControl(control, motionURLs_[i], motionSizes_[i], defaultSelected);
}

void TBTabBarController::hideTabBarShadowImageView() {
    auto bar = tabBar();
    // Laid out first so the shadow image view lookup sees the bar's current subviews.
    bar->layoutIfNeeded();
    if (auto hairline = tb_tabShadowImageView(bar)) {
        hairline->setHidden(true);
        // Both hidden and fully transparent.
        hairline->setAlpha(0);
    }
}

// --- platform ---

void TBTabBarController::viewDidLoad() {
    UITabBarController::viewDidLoad();
    // Only tall phones get a fixed height of 83; otherwise the stored height is left as is, and
    // viewWillLayoutSubviews resizes nothing while it is zero or less.
    if (TBIsTallPhone()) tabBarHeight_ = 83;
    setUpTabBar();
    // The flag keeps a second viewDidLoad from adding a second observer; the destructor uses it to
    // remove the one added.
    if (auto bar = tbTabBar(); bar && !observingOffset_) {
        bar->addObserver(*this, kOffsetKey, NSKeyValueObservingOptionNew);
        observedBar_ = bar;
        observingOffset_ = true;
        // Installing the bar lays it out at once, so it may have measured its
        // image offset before anyone observed it.
        if (const double offset = bar->tabImageViewDefaultOffset(); offset != 0)
            offsetTabBarTabImageViewToFit(static_cast<float>(offset));
    }
}

void TBTabBarController::setUpTabBar() {
    // The bar gets its back-reference before it is installed; the context is applied only if one
    // was already set.
    auto bar = std::make_shared<TBTabBar>();
    tb_setTabBarController(*bar, self());
    setTabBar(bar);
    if (!context_.empty()) bar->setContext(context_);
}

void TBTabBarController::observeValueForKeyPath(const std::string& keyPath, NSObject* object, const Value& change,
                                                void* context) {
    if (keyPath == kOffsetKey) {
        // The new value comes from the change dictionary's "new" entry; any other key path goes to
        // the base class.
        offsetTabBarTabImageViewToFit(change.objectForKey(Value("new")).floatValue());
        return;
    }
    UITabBarController::observeValueForKeyPath(keyPath, object, change, context);
}

void TBTabBarController::offsetTabBarTabImageViewToFit(double offset) {
    // Controller-wide insets take priority, so no item is shifted while they are set.
    if (shouldCustomizeImageInsets()) return;
    for (const auto& item : tabBar()->items()) {
        // Shifts the image without changing its height: an offset of 5 gives top 5 and bottom −5.
        item->setImageInsets(UIEdgeInsetsMake(offset, 0, -offset, 0));
        // Without a controller-wide title offset, each item's vertical title adjustment is set to
        // TBFloatMax.
        if (!shouldCustomizeTitlePositionAdjustment()) item->setTitlePositionAdjustment(UIOffset{0, TBFloatMax});
    }
}

void TBTabBarController::viewWillLayoutSubviews() {
    UITabBarController::viewWillLayoutSubviews();
    if (tabBarHeight_ <= 0) return;
    const UIViewPtr& view = viewIfLoaded();
    if (!view) return;
    auto bar = tabBar();
    CGRect f = bar->frame();
    f.size.height = tabBarHeight_;
    // Pins the bar to the bottom: with a view 812 high and a height of 83, the bar's top is at
    // 729.
    f.origin.y = view->bounds().size.height - tabBarHeight_;
    bar->setFrame(f);
}

void TBTabBarController::viewDidLayoutSubviews() {
    UITabBarController::viewDidLayoutSubviews();
    auto bar = tbTabBar();
    if (bar) {
        bar->layoutIfNeeded();
        const auto controls = bar->tb_visibleControls();
        std::weak_ptr<TBTabBarController> weak = self();
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const auto& control = controls[i];
            if (tb_isChildViewControllerPlusButton(*control)) continue;
            if (auto label = std::dynamic_pointer_cast<UILabel>(tb_tabLabel(control)))
                label->setTextAlignment(NSTextAlignmentCenter);
            // Adds the target only when this controller has no touch-up action on the control yet,
            // so repeated layout passes do not stack handlers; the handler holds the controller
            // weakly so the control does not keep it alive.
            if (control->actionsForTarget(self(), UIControlEventTouchUpInside).empty())
                control->addTarget(
                    self(), "didSelectControl:",
                    [weak](UIControl& sender, UIEvent*) {
                        if (auto me = weak.lock())
                            me->didSelectControl(std::static_pointer_cast<UIControl>(sender.shared_from_this()));
                    },
                    UIControlEventTouchUpInside);
            // Marks the control at the selected index, skipping plus buttons; i counts all visible
            // controls, plus buttons included.
            if (selectedIndex() == static_cast<int64_t>(i) && !control->isKindOfClass(&TBPlusButton::classObject()))
                control->setSelected(true);
        }
    }
    if (!motionViewAdded_) {
        auto buttons = bar ? bar->tb_subTabBarButtonsWithoutPlusButton() : std::vector<std::shared_ptr<UIControl>>{};
        // Motion images are added only when every non-plus button has a motion entry; otherwise
        // the flag is set at once and this is never tried again.
        if (isMotionEnabled() && buttons.size() == motionURLs_.size()) {
            std::weak_ptr<TBTabBarController> weak = self();
            // Runs on a later main-queue turn, after this layout pass, on a copy of the button
            // list, and does nothing if the controller is gone.
            dispatch_async(dispatch_get_main_queue(), [weak, buttons] {
                auto me = weak.lock();
                if (!me) return;
                for (std::size_t i = 0; i < buttons.size(); ++i) {
                    // The button at the selected index animates and is passed as default selected;
                    // the rest get their motion image without animation.
                    const bool selected = me->selectedIndex() == static_cast<int64_t>(i);
                    me->addMotionImageWithControl(buttons[i], selected, selected);
                }
                // Set only when the block actually runs.
                me->motionViewAdded_ = true;
            });
        } else {
            motionViewAdded_ = true;
        }
    }
    // In run-once mode the block runs on the first layout after it was set; otherwise it runs on
    // every layout pass.
    if (invokeOnce_) {
        if (!invokedOnce_) {
            invokedOnce_ = true;
            if (layoutBlock_) layoutBlock_(*this);
        }
    } else if (layoutBlock_) {
        layoutBlock_(*this);
    }
}
