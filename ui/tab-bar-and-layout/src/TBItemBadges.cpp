/*
 * Places custom badges on tab bar items and bar button items by finding the view that should carry
 * each badge and passing the call to the view-level badge functions of the same names. For a tab
 * bar item, that view is picked from its button's image view and motion view. Showing or resuming
 * a custom badge hides the platform's badge view, and clearing shows it again. Bar button items
 * pass calls to their item view and leave any platform badge alone. At load, the tab bar item's
 * setBadgeValue: is exchanged with a wrapper that clears the custom badge before the platform
 * setter runs.
 */
#include <ui_tab_bar_and_layout/TBItemBadges.h>

#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBTabSubviews.h>

#include <platform_runtime/ObjCRuntime.h>

namespace {

// The tab bar item's badge view of the button, shown or hidden around the custom badge.
void setPlatformBadgeHidden(const UITabBarItem& item, bool hidden) {
    // Does nothing when the item has no control-typed item view or that button has no platform
    // badge view.
    if (auto button = tb_tabButton(item))
        if (auto badge = tb_tabBadgeView(button)) badge->setHidden(hidden);
}

// Runs f on the host when there is one; otherwise it returns fallback, a value-initialised result
// of f, so a missing host reads as false, a null pointer or a zeroed struct.
template <class F>
auto onHost(const UIViewPtr& host, F f, decltype(f(std::declval<UIView&>())) fallback = {}) {
    return host ? f(*host) : fallback;
}

// Tries the exchange during static initialisation; if the platform setter is not registered yet,
// the attempt leaves no mark, and each TBTabBarController constructor tries again.
[[maybe_unused]] const bool swizzledAtLoad = (tb_swizzleSetBadgeValue(), true);

}  // namespace

std::shared_ptr<UIControl> tb_tabButton(const UITabBarItem& item) {
    return std::dynamic_pointer_cast<UIControl>(item.itemView());
}

UIViewPtr tb_getActualBadgeSuperView(const UITabBarItem& item) {
    auto button = tb_tabButton(item);
    if (!button) return nullptr;
    UIViewPtr image = tb_tabImageView(button);
    UIViewPtr motion = tb_motionAnimationView(*button);
    // Lets a badge reaching past the motion view's bounds show instead of being clipped; this
    // happens on every lookup, getters included.
    if (motion) motion->setClipsToBounds(false);
    // With no motion view, the image view is used even when tb_isInvisiable holds for it; with
    // one, the image view wins while visible, then the motion view if visible, and otherwise the
    // image view, which may be null.
    if (image && (!motion || !tb_isInvisiable(*image))) return image;
    if (motion && !tb_isInvisiable(*motion)) return motion;
    return image;
}

UIViewPtr tb_getActualBadgeSuperView(const UIBarButtonItem& item) { return item.itemView(); }

bool tb_isShowBadge(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_isShowBadge(v); });
}
void tb_showBadge(const UITabBarItem& item) { tb_showBadgeValue(item, std::string(), 0); }
void tb_showBadgeValue(const UITabBarItem& item, const std::optional<std::string>& value, uint64_t type) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_showBadgeValue(*host, value, type);
    // The platform badge is hidden even when no host view was found.
    setPlatformBadgeHidden(item, true);
}
void tb_clearBadge(const UITabBarItem& item) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_clearBadge(*host);
    // Clearing shows the platform badge again, so a value set through setBadgeValue: becomes
    // visible.
    setPlatformBadgeHidden(item, false);
}
void tb_resumeBadge(const UITabBarItem& item) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_resumeBadge(*host);
    setPlatformBadgeHidden(item, true);
}
bool tb_isPauseBadge(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_isPauseBadge(v); });
}

bool tb_isShowBadge(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_isShowBadge(v); });
}
// Bar button items only pass the call on; neither this nor the functions below touch a platform
// badge view.
void tb_showBadge(const UIBarButtonItem& item) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_showBadge(*host);
}
void tb_showBadgeValue(const UIBarButtonItem& item, const std::optional<std::string>& value, uint64_t type) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_showBadgeValue(*host, value, type);
}
void tb_clearBadge(const UIBarButtonItem& item) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_clearBadge(*host);
}
void tb_resumeBadge(const UIBarButtonItem& item) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_resumeBadge(*host);
}
bool tb_isPauseBadge(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_isPauseBadge(v); });
}

// One badge attribute of an item: read from, or written to, the view that carries the item's
// badge (a zero value, or nothing, without one). Tab bar items and bar button items have the
// same set.
#define TB_ITEM_BADGE_ATTRIBUTE(Item, Type, getter, setter, ViewType)                                           \
    Type getter(const Item& item) {                                                                             \
        return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<Type>(getter(v)); }); \
    }                                                                                                           \
    void setter(const Item& item, Type value) {                                                                 \
        if (auto host = tb_getActualBadgeSuperView(item)) setter(*host, static_cast<ViewType>(std::move(value)));  \
    }
// Each attribute line makes a getter that casts the host's value to Type and a setter that casts
// to ViewType before passing it on; radius, margin and corner radius are read as double but
// narrowed to float when set. Without a host the setter does nothing and the getter returns
// onHost's zero value.
#define TB_ITEM_BADGE_ATTRIBUTES(Item)                                                                                \
    TB_ITEM_BADGE_ATTRIBUTE(Item, std::shared_ptr<UILabel>, tb_badge, tb_setBadge, std::shared_ptr<UILabel>)          \
    TB_ITEM_BADGE_ATTRIBUTE(Item, UIFontPtr, tb_badgeFont, tb_setBadgeFont, UIFontPtr)                                \
    TB_ITEM_BADGE_ATTRIBUTE(Item, UIColorPtr, tb_badgeBackgroundColor, tb_setBadgeBackgroundColor, UIColorPtr)        \
    TB_ITEM_BADGE_ATTRIBUTE(Item, UIColorPtr, tb_badgeTextColor, tb_setBadgeTextColor, UIColorPtr)                    \
    TB_ITEM_BADGE_ATTRIBUTE(Item, CGRect, tb_badgeFrame, tb_setBadgeFrame, CGRect)                                    \
    TB_ITEM_BADGE_ATTRIBUTE(Item, CGPoint, tb_badgeCenterOffset, tb_setBadgeCenterOffset, CGPoint)                    \
    TB_ITEM_BADGE_ATTRIBUTE(Item, uint64_t, tb_badgeAnimationType, tb_setBadgeAnimationType, uint64_t)                \
    TB_ITEM_BADGE_ATTRIBUTE(Item, int64_t, tb_badgeMaximumBadgeNumber, tb_setBadgeMaximumBadgeNumber, int64_t)        \
    TB_ITEM_BADGE_ATTRIBUTE(Item, double, tb_badgeRadius, tb_setBadgeRadius, float)                                   \
    TB_ITEM_BADGE_ATTRIBUTE(Item, double, tb_badgeMargin, tb_setBadgeMargin, float)                                   \
    TB_ITEM_BADGE_ATTRIBUTE(Item, double, tb_badgeCornerRadius, tb_setBadgeCornerRadius, float)

// Eleven attributes for each of the two item types: 44 functions in all.
TB_ITEM_BADGE_ATTRIBUTES(UITabBarItem)
TB_ITEM_BADGE_ATTRIBUTES(UIBarButtonItem)

#undef TB_ITEM_BADGE_ATTRIBUTES
#undef TB_ITEM_BADGE_ATTRIBUTE

bool TBSwizzleInstanceMethod(ObjCClass& cls, const std::string& first, const std::string& second) {
    (void)cls.exchangeInstanceMethods(first, second);
    // Reports true whatever the exchange itself returns.
    return true;
}

void tb_swizzleSetBadgeValue() {
    // Guards against a second exchange, which would swap the two implementations back.
    static bool done = false;
    if (done) return;
    ObjCClass& cls = UITabBarItem::classObject();
    // The platform registers its setter at load too; until it has, try again later.
    if (!cls.instanceMethod("setBadgeValue:")) return;
    done = true;
    // Once the names are exchanged below, calls to setBadgeValue: run this wrapper.
    cls.addMethod("tb_setBadgeValue:",
                  makeInstanceImp<void(std::optional<std::string>)>([](NSObject& self, std::optional<std::string> value) {
                      auto& item = static_cast<UITabBarItem&>(self);
                      // Removes the button's badge point and clears the custom badge, which also
                      // unhides the platform badge view, before the new value is passed on.
                      if (auto button = tb_tabButton(item)) tb_removeTabBadgePoint(*button);
                      tb_clearBadge(item);
                      // After the exchange the platform's own setter answers to this name.
                      invokeMethod<void(std::optional<std::string>)>(self, "tb_setBadgeValue:", std::move(value));
                  }),
                  "v24@0:8@16");
    // Must follow addMethod, since the exchange needs both selectors to exist.
    TBSwizzleInstanceMethod(cls, "setBadgeValue:", "tb_setBadgeValue:");
}
