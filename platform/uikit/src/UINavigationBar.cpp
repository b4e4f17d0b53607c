/*
 * A navigation bar that shows the top item's title, bar buttons and a back button for the item
 * below. It draws these over a background view, inside a content view. refresh reads the bar's
 * look from the effective appearance or the bar's own properties, rebuilds the shown views from
 * the items and then lays them out. Items hold change handlers that call refresh through a weak
 * pointer. The background and content view are attached only on first use, and until then refresh
 * styles the background alone. Appearance proxy values reach the bar through its setters.
 */
#include <platform_uikit/UINavigationBar.h>

#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIFont.h>

#include <algorithm>
#include <cmath>

namespace {
// The gap between neighbouring items, and after the back button.
constexpr double kItemSpacing = 8;
constexpr char kDefaultBackTitle[] = "Back";
// The back button's arrow, all that is left of it when no title fits.
constexpr char kBackArrow[] = "\u2039";
}  // namespace

UINavigationBar::UINavigationBar() : UINavigationBar(CGRectZero) {}

// The refresh here only styles the background: content_ is not attached yet, so refresh stops
// before building any items.
UINavigationBar::UINavigationBar(CGRect frame)
    : UIView(frame),
      background_(std::make_shared<_UIBarBackground>()),
      content_(std::make_shared<_UINavigationBarContentView>()),
      title_(std::make_shared<UILabel>()) {
    background_->setShadowEdge(_UIBarBackground::Edge::Bottom);
    title_->setTextAlignment(NSTextAlignmentCenter);
    refresh();
}

// The background goes in at index 0, below the content. The second refresh builds the items now
// that content_ has a superview. Later calls change nothing.
const std::shared_ptr<_UIBarBackground>& UINavigationBar::barBackground() {
    // Subviews join on first use, not in the constructor (the bar is not shared yet there).
    if (!background_->superview()) {
        insertSubviewAtIndex(background_, 0);
        addSubview(content_);
        refresh();
    }
    return background_;
}

namespace {
// The back button's whole title: the back item's own, else the title of the item below, else "Back".
std::string backTitleOf(const UINavigationItem& below) {
    if (below.backBarButtonItem() && below.backBarButtonItem()->title()) return *below.backBarButtonItem()->title();
    if (below.title()) return *below.title();
    return kDefaultBackTitle;
}
}  // namespace

// refresh takes the button out of the content view whenever it is not shown, so a button made
// earlier reads as absent here.
std::shared_ptr<_UIButtonBarButton> UINavigationBar::backButton() const {
    return back_ && back_->superview() ? back_ : nullptr;
}

// Null items are dropped. Items that are no longer in the list lose their handler, so their later
// changes stop refreshing this bar. The animated flag is ignored.
void UINavigationBar::setItems(std::vector<UINavigationItemPtr> items, bool) {
    std::erase(items, nullptr);
    for (const auto& old : items_)
        if (std::find(items.begin(), items.end(), old) == items.end()) old->setChangeHandler(nullptr);
    items_ = std::move(items);
    itemsChanged();
}

void UINavigationBar::pushNavigationItem(const UINavigationItemPtr& item, bool) {
    if (!item) return;
    items_.push_back(item);
    itemsChanged();
}

// The popped item loses its handler. Popping an empty list returns null.
UINavigationItemPtr UINavigationBar::popNavigationItemAnimated(bool) {
    if (items_.empty()) return nullptr;
    auto top = items_.back();
    items_.pop_back();
    top->setChangeHandler(nullptr);
    itemsChanged();
    return top;
}

// Each handler holds the bar weakly, so an item cannot keep the bar alive. An appearance proxy
// gets no handlers and no subviews, and only its background is styled.
void UINavigationBar::itemsChanged() {
    if (!isAppearanceProxy()) {
        std::weak_ptr<UINavigationBar> weak = std::static_pointer_cast<UINavigationBar>(shared_from_this());
        for (const auto& item : items_)
            item->setChangeHandler([weak](UINavigationItem&) {
                if (auto bar = weak.lock()) bar->refresh();
            });
        barBackground();
    }
    refresh();
}

// For each item, the custom view is used if it has one, otherwise the bar button, as refresh adds
// them, so layout finds the views that are actually shown.
std::vector<UIViewPtr> UINavigationBar::leftViews() const {
    std::vector<UIViewPtr> views;
    if (auto top = topItem())
        for (const auto& item : top->leftBarButtonItems())
            views.push_back(item->customView() ? item->customView() : item->barButton());
    return views;
}

std::vector<UIViewPtr> UINavigationBar::rightViews() const {
    std::vector<UIViewPtr> views;
    if (auto top = topItem())
        for (const auto& item : top->rightBarButtonItems())
            views.push_back(item->customView() ? item->customView() : item->barButton());
    return views;
}

// Below version 13 there is no appearance object, so the bar's legacy properties apply. The top
// item's standard appearance takes precedence over the bar's.
std::shared_ptr<UINavigationBarAppearance> UINavigationBar::effectiveAppearance() const {
    if (!UIKitIsAvailable(13)) return nullptr;
    if (auto top = topItem(); top && top->standardAppearance()) return top->standardAppearance();
    return standard_;
}

bool UINavigationBar::isTranslucent() const {
    if (auto appearance = effectiveAppearance()) return appearance->isTranslucent();
    // An unset translucency counts as translucent.
    return translucent_.value_or(true);
}

void UINavigationBar::refresh() {
    // The background and hairline.
    _UIBarBackground::Style style;
    if (auto appearance = effectiveAppearance()) {
        style.translucent = appearance->isTranslucent();
        style.backgroundColor = appearance->backgroundColor();
        style.backgroundImage = appearance->backgroundImage();
        style.shadowImage = appearance->shadowImage();
        style.shadowColor = appearance->shadowColor();
    } else {
        style.translucent = translucent_.value_or(true);
        // With no bar tint, the black bar style gives a black background, and the default style
        // leaves it unset.
        style.barTintColor = barTint_ ? barTint_ : (barStyle_ == UIBarStyleBlack ? UIColor::blackColor() : nullptr);
        style.backgroundImage = backgroundImage_;
        style.shadowImage = shadowImage_;
    }
    background_->apply(style);
    if (!content_->superview()) return;  // not shared yet: nothing to show

    // Every refresh removes all views shown before and adds the current ones again.
    for (const auto& view : shown_) view->removeFromSuperview();
    shown_.clear();
    auto top = topItem();
    auto back = backItem();

    // The back button.
    const bool showBack = top && back && !top->hidesBackButton() &&
                          (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton());
    if (showBack) {
        // Made once and kept. The action holds the bar weakly and calls backAction_ when that is
        // set.
        if (!back_) {
            back_ = std::make_shared<_UIButtonBarButton>();
            std::weak_ptr<UINavigationBar> weak = std::static_pointer_cast<UINavigationBar>(shared_from_this());
            back_->addTarget(nullptr, "_backTapped:",
                             [weak](UIControl&, UIEvent*) {
                                 auto bar = weak.lock();
                                 if (bar && bar->backAction_) bar->backAction_();
                             },
                             UIControlEventTouchUpInside);
        }
        // Always given the full title here. layoutSubviews may then shorten it to fit.
        const std::string title = backTitleOf(*back);
        back_->setTitle(title, UIControlStateNormal);
        back_->setTitleColor(tintColor(), UIControlStateNormal);
        back_->titleLabel()->setFont(UIFont::systemFontOfSize(kTitleFontSize));
        back_->sizeToFit();
        content_->addSubview(back_);
        shown_.push_back(back_);
    }
    if (top)
        for (const auto* list : {&top->leftBarButtonItems(), &top->rightBarButtonItems()})
            for (const auto& item : *list) {
                UIViewPtr view = item->customView();
                if (!view) {
                    auto button = item->barButton();
                    // A bar button takes the bar's tint for its title unless the item has its own
                    // tint or a colour in its normal title attributes.
                    const bool ownColour =
                        item->tintColor() ||
                        UIBarTitleStyle::fromAttributes(item->titleTextAttributesForState(UIControlStateNormal)).colour;
                    if (!ownColour) button->setTitleColor(tintColor(), UIControlStateNormal);
                    view = button;
                }
                content_->addSubview(view);
                shown_.push_back(view);
            }

    // The title.
    Value::Dictionary attributes = titleAttributes_;
    // An appearance's title attributes replace the bar's own entirely, rather than being merged
    // with them.
    if (auto appearance = effectiveAppearance()) attributes = appearance->titleTextAttributes();
    // A title view takes precedence over the title string, and the label is shown only when the
    // item has a title.
    if (top && top->titleView()) {
        content_->addSubview(top->titleView());
        shown_.push_back(top->titleView());
    } else if (top && top->title()) {
        auto style = UIBarTitleStyle::fromAttributes(attributes);
        // The default font is bold at kTitleFontSize. The default colour is white on the black
        // style, and the label colour otherwise.
        title_->setFont(style.font ? style.font : UIFont::boldSystemFontOfSize(kTitleFontSize));
        title_->setTextColor(style.colour ? style.colour
                                          : (barStyle_ == UIBarStyleBlack ? UIColor::whiteColor()
                                                                          : UIColor::labelColor()));
        title_->setText(*top->title());
        content_->addSubview(title_);
        shown_.push_back(title_);
    }
    layoutSubviews();
}

// The width is kept as given, and the height is always kHeight.
CGSize UINavigationBar::sizeThatFits(CGSize size) const { return CGSizeMake(size.width, kHeight); }

void UINavigationBar::layoutSubviews() {
    const CGRect b = bounds();
    // The background reaches up to the top of the screen, under the status bar.
    const double above = std::max(0.0, frame().origin.y);
    // For example, a bar at y 20 gets a background frame starting at y −20 and 20 points taller.
    background_->setFrame(CGRectMake(0, -above, b.size.width, b.size.height + above));
    background_->layoutSubviews();
    content_->setFrame(b);
    auto centreY = [&](const UIViewPtr& v, double x) {
        CGSize s = v->frame().size;
        v->setFrame(CGRectMake(x, std::round((b.size.height - s.height) / 2), s.width, s.height));
    };
    // Right items are placed from the right edge inwards, so the first item is the rightmost one.
    // Afterwards right is the left limit for the title.
    double right = b.size.width - kEdgeMargin;
    for (const auto& view : rightViews()) {
        right -= view->frame().size.width;
        centreY(view, right);
        right -= kItemSpacing;
    }
    auto top = topItem();
    UIViewPtr title = top && top->titleView() ? top->titleView() : (title_->superview() ? title_ : nullptr);
    // The title's own size: sizeToFit would keep a longer title within the width of the one before.
    if (title == title_) title_->setFrame(CGRectMake(0, 0, title_->sizeThatFits(CGSizeZero).width,
                                                     title_->sizeThatFits(CGSizeZero).height));
    // The total width of the left items, each with its spacing, which has to fit beside the back
    // button.
    double leftItems = 0;
    for (const auto& view : leftViews()) leftItems += view->frame().size.width + kItemSpacing;
    if (auto back = backButton()) {
        // A back title that would push the title off the bar's centre gives way: to "Back", then
        // to the arrow alone.
        const double titleWidth = title ? title->frame().size.width : 0;
        const auto below = backItem();
        const std::string whole = below ? backTitleOf(*below) : std::string(kDefaultBackTitle);
        // Each shorter title is tried in turn until the items end before the title's left edge,
        // and the arrow is kept even when it does not fit. The title is set and resized only when
        // it changes.
        for (const std::string candidate : {whole, std::string(kDefaultBackTitle), std::string(kBackArrow)}) {
            if (back->titleForState(UIControlStateNormal) != candidate) {
                back->setTitle(candidate, UIControlStateNormal);
                back->sizeToFit();
            }
            const double itemsEnd = kEdgeMargin + back->frame().size.width + kItemSpacing + leftItems;
            // The title's left edge is where it sits when centred, or further left when the right
            // items push it. For example, on a 375-point bar a 100-point title leaves at most
            // 137.5.
            const double room = std::min(b.size.width / 2 - titleWidth / 2, right - titleWidth);
            if (itemsEnd <= room || candidate == kBackArrow) break;
        }
    }
    // The back button comes first, then the left items in list order.
    double left = kEdgeMargin;
    if (auto back = backButton()) {
        centreY(back, left);
        left += back->frame().size.width + kItemSpacing;
    }
    for (const auto& view : leftViews()) {
        centreY(view, left);
        left += view->frame().size.width + kItemSpacing;
    }
    if (!title) return;
    // Centred on the bar, pushed aside by the items, never wider than the room between them.
    CGSize s = title->frame().size;
    double width = std::min(s.width, std::max(0.0, right - left));
    // Centred, then clamped between the left items and the right items. For example, with left
    // 100, right 300 and a title 150 wide on a 320 bar, the centred x of 85 becomes 100.
    double x = std::clamp(b.size.width / 2 - width / 2, left, std::max(left, right - width));
    title->setFrame(CGRectMake(x, std::round((b.size.height - s.height) / 2), width, s.height));
}

// Entering a window attaches the subviews and picks up the appearance proxy values. Leaving one
// does nothing.
void UINavigationBar::didMoveToWindow() {
    if (!window()) return;
    barBackground();
    applyAppearance();
}

void UINavigationBar::applyAppearance() {
    // The proxy values go through the setters, and the refresh that follows applies their sum once
    // more.
    applyAppearanceProxies(objcClass(), classObject());
    refresh();
}

// --- look ---

void UINavigationBar::setTintColor(UIColorPtr color) {
    // Each setter records the customised key and refreshes, so the change shows at once.
    noteCustomized("tintColor");
    UIView::setTintColor(std::move(color));
    refresh();
}

void UINavigationBar::setBarTintColor(UIColorPtr color) {
    noteCustomized("barTintColor");
    barTint_ = std::move(color);
    refresh();
}

void UINavigationBar::setBarStyle(UIBarStyle style) {
    noteCustomized("barStyle");
    barStyle_ = style;
    refresh();
}

void UINavigationBar::setTitleTextAttributes(Value::Dictionary attributes) {
    noteCustomized("titleTextAttributes");
    titleAttributes_ = std::move(attributes);
    refresh();
}

void UINavigationBar::setTranslucent(bool translucent) {
    noteCustomized("translucent");
    translucent_ = translucent;
    refresh();
}

void UINavigationBar::setBackgroundImage(UIImagePtr image) {
    noteCustomized("backgroundImage");
    backgroundImage_ = std::move(image);
    refresh();
}

void UINavigationBar::setShadowImage(UIImagePtr image) {
    noteCustomized("shadowImage");
    shadowImage_ = std::move(image);
    refresh();
}

void UINavigationBar::setStandardAppearance(std::shared_ptr<UINavigationBarAppearance> appearance) {
    noteCustomized("standardAppearance");
    standard_ = std::move(appearance);
    refresh();
}

void UINavigationBar::setScrollEdgeAppearance(std::shared_ptr<UINavigationBarAppearance> appearance) {
    noteCustomized("scrollEdgeAppearance");
    // No refresh is needed here, because refresh reads only the standard appearance.
    scrollEdge_ = std::move(appearance);
}

void UINavigationBar::copyAppearanceValue(const UIAppearanceCustomizable& proxy, const std::string& key) {
    // The proxy is taken to be a bar. Each key is copied through the setter of the same name, and
    // unknown keys are ignored. An unset translucency on the proxy is copied as true.
    const auto& from = static_cast<const UINavigationBar&>(proxy);
    if (key == "tintColor") setTintColor(from.tintColor());
    else if (key == "barTintColor") setBarTintColor(from.barTint_);
    else if (key == "barStyle") setBarStyle(from.barStyle_);
    else if (key == "titleTextAttributes") setTitleTextAttributes(from.titleAttributes_);
    else if (key == "translucent") setTranslucent(from.translucent_.value_or(true));
    else if (key == "backgroundImage") setBackgroundImage(from.backgroundImage_);
    else if (key == "shadowImage") setShadowImage(from.shadowImage_);
    else if (key == "standardAppearance") setStandardAppearance(from.standard_);
    else if (key == "scrollEdgeAppearance") setScrollEdgeAppearance(from.scrollEdge_);
}
