#include <ui_tab_bar_and_layout/TBItemBadges.h>

#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBTabSubviews.h>

#include <platform_runtime/ObjCRuntime.h>

namespace {

// The tab bar item's badge view of the button, shown or hidden around the custom badge.
void setPlatformBadgeHidden(const UITabBarItem& item, bool hidden) {
    if (auto button = tb_tabButton(item))
        if (auto badge = tb_tabBadgeView(button)) badge->setHidden(hidden);
}

template <class F>
auto onHost(const UIViewPtr& host, F f, decltype(f(std::declval<UIView&>())) fallback = {}) {
    return host ? f(*host) : fallback;
}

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
    if (motion) motion->setClipsToBounds(false);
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
    setPlatformBadgeHidden(item, true);
}
void tb_clearBadge(const UITabBarItem& item) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_clearBadge(*host);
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

std::shared_ptr<UILabel> tb_badge(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badge(v); });
}
void tb_setBadge(const UITabBarItem& item, std::shared_ptr<UILabel> label) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadge(*host, std::move(label));
}
UIFontPtr tb_badgeFont(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeFont(v); });
}
void tb_setBadgeFont(const UITabBarItem& item, UIFontPtr font) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeFont(*host, std::move(font));
}
UIColorPtr tb_badgeBackgroundColor(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeBackgroundColor(v); });
}
void tb_setBadgeBackgroundColor(const UITabBarItem& item, UIColorPtr color) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeBackgroundColor(*host, std::move(color));
}
UIColorPtr tb_badgeTextColor(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeTextColor(v); });
}
void tb_setBadgeTextColor(const UITabBarItem& item, UIColorPtr color) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeTextColor(*host, std::move(color));
}
CGRect tb_badgeFrame(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeFrame(v); });
}
void tb_setBadgeFrame(const UITabBarItem& item, CGRect frame) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeFrame(*host, std::move(frame));
}
CGPoint tb_badgeCenterOffset(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeCenterOffset(v); });
}
void tb_setBadgeCenterOffset(const UITabBarItem& item, CGPoint offset) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeCenterOffset(*host, std::move(offset));
}
uint64_t tb_badgeAnimationType(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeAnimationType(v); });
}
void tb_setBadgeAnimationType(const UITabBarItem& item, uint64_t type) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeAnimationType(*host, std::move(type));
}
int64_t tb_badgeMaximumBadgeNumber(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeMaximumBadgeNumber(v); });
}
void tb_setBadgeMaximumBadgeNumber(const UITabBarItem& item, int64_t maximum) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeMaximumBadgeNumber(*host, std::move(maximum));
}
double tb_badgeRadius(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<double>(tb_badgeRadius(v)); });
}
void tb_setBadgeRadius(const UITabBarItem& item, double radius) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeRadius(*host, static_cast<float>(radius));
}
double tb_badgeMargin(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<double>(tb_badgeMargin(v)); });
}
void tb_setBadgeMargin(const UITabBarItem& item, double margin) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeMargin(*host, static_cast<float>(margin));
}
double tb_badgeCornerRadius(const UITabBarItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<double>(tb_badgeCornerRadius(v)); });
}
void tb_setBadgeCornerRadius(const UITabBarItem& item, double radius) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeCornerRadius(*host, static_cast<float>(radius));
}

std::shared_ptr<UILabel> tb_badge(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badge(v); });
}
void tb_setBadge(const UIBarButtonItem& item, std::shared_ptr<UILabel> label) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadge(*host, std::move(label));
}
UIFontPtr tb_badgeFont(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeFont(v); });
}
void tb_setBadgeFont(const UIBarButtonItem& item, UIFontPtr font) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeFont(*host, std::move(font));
}
UIColorPtr tb_badgeBackgroundColor(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeBackgroundColor(v); });
}
void tb_setBadgeBackgroundColor(const UIBarButtonItem& item, UIColorPtr color) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeBackgroundColor(*host, std::move(color));
}
UIColorPtr tb_badgeTextColor(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeTextColor(v); });
}
void tb_setBadgeTextColor(const UIBarButtonItem& item, UIColorPtr color) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeTextColor(*host, std::move(color));
}
CGRect tb_badgeFrame(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeFrame(v); });
}
void tb_setBadgeFrame(const UIBarButtonItem& item, CGRect frame) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeFrame(*host, std::move(frame));
}
CGPoint tb_badgeCenterOffset(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeCenterOffset(v); });
}
void tb_setBadgeCenterOffset(const UIBarButtonItem& item, CGPoint offset) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeCenterOffset(*host, std::move(offset));
}
uint64_t tb_badgeAnimationType(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeAnimationType(v); });
}
void tb_setBadgeAnimationType(const UIBarButtonItem& item, uint64_t type) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeAnimationType(*host, std::move(type));
}
int64_t tb_badgeMaximumBadgeNumber(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return tb_badgeMaximumBadgeNumber(v); });
}
void tb_setBadgeMaximumBadgeNumber(const UIBarButtonItem& item, int64_t maximum) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeMaximumBadgeNumber(*host, std::move(maximum));
}
double tb_badgeRadius(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<double>(tb_badgeRadius(v)); });
}
void tb_setBadgeRadius(const UIBarButtonItem& item, double radius) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeRadius(*host, static_cast<float>(radius));
}
double tb_badgeMargin(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<double>(tb_badgeMargin(v)); });
}
void tb_setBadgeMargin(const UIBarButtonItem& item, double margin) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeMargin(*host, static_cast<float>(margin));
}
double tb_badgeCornerRadius(const UIBarButtonItem& item) {
    return onHost(tb_getActualBadgeSuperView(item), [](UIView& v) { return static_cast<double>(tb_badgeCornerRadius(v)); });
}
void tb_setBadgeCornerRadius(const UIBarButtonItem& item, double radius) {
    if (auto host = tb_getActualBadgeSuperView(item)) tb_setBadgeCornerRadius(*host, static_cast<float>(radius));
}

bool TBSwizzleInstanceMethod(ObjCClass& cls, const std::string& first, const std::string& second) {
    (void)cls.exchangeInstanceMethods(first, second);
    return true;
}

void tb_swizzleSetBadgeValue() {
    static bool done = false;
    if (done) return;
    ObjCClass& cls = UITabBarItem::classObject();
    // The platform registers its setter at load too; until it has, try again later.
    if (!cls.instanceMethod("setBadgeValue:")) return;
    done = true;
    cls.addMethod("tb_setBadgeValue:",
                  makeInstanceImp<void(std::optional<std::string>)>([](NSObject& self, std::optional<std::string> value) {
                      auto& item = static_cast<UITabBarItem&>(self);
                      if (auto button = tb_tabButton(item)) tb_removeTabBadgePoint(*button);
                      tb_clearBadge(item);
                      // After the exchange the platform's own setter answers to this name.
                      invokeMethod<void(std::optional<std::string>)>(self, "tb_setBadgeValue:", std::move(value));
                  }),
                  "v24@0:8@16");
    TBSwizzleInstanceMethod(cls, "setBadgeValue:", "tb_setBadgeValue:");
}
