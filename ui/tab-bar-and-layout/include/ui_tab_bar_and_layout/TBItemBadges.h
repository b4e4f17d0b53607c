#pragma once
// Badges of tab bar items and bar button items, which are not views: each
// operation is forwarded to the view that carries the item's badge (the tab
// image view, or a visible animation view; a bar button item's own view).
// Setting a tab bar item's platform badge value first removes the red point
// and the custom badge (the item class's "setBadgeValue:" is exchanged once
// per process).
//
// Main thread.

#include <ui_tab_bar_and_layout/TBBadge.h>

#include <platform_runtime/ObjCClass.h>
#include <platform_uikit/UIBarButtonItem.h>
#include <platform_uikit/UIControl.h>
#include <platform_uikit/UITabBarItem.h>

#include <optional>
#include <string>

// The item's tab button (its "_view").
std::shared_ptr<UIControl> tb_tabButton(const UITabBarItem& item);
UIViewPtr tb_getActualBadgeSuperView(const UITabBarItem& item);
UIViewPtr tb_getActualBadgeSuperView(const UIBarButtonItem& item);

bool tb_isShowBadge(const UITabBarItem& item);
void tb_showBadge(const UITabBarItem& item);
void tb_showBadgeValue(const UITabBarItem& item, const std::optional<std::string>& value, uint64_t animationType = 0);
void tb_clearBadge(const UITabBarItem& item);
void tb_resumeBadge(const UITabBarItem& item);
bool tb_isPauseBadge(const UITabBarItem& item);

bool tb_isShowBadge(const UIBarButtonItem& item);
void tb_showBadge(const UIBarButtonItem& item);
void tb_showBadgeValue(const UIBarButtonItem& item, const std::optional<std::string>& value,
                       uint64_t animationType = 0);
void tb_clearBadge(const UIBarButtonItem& item);
void tb_resumeBadge(const UIBarButtonItem& item);
bool tb_isPauseBadge(const UIBarButtonItem& item);

// The badge attributes, read from and written to the view that carries the
// item's badge; without such a view a getter answers zero or none and a setter
// does nothing.
std::shared_ptr<UILabel> tb_badge(const UITabBarItem& item);
void tb_setBadge(const UITabBarItem& item, std::shared_ptr<UILabel> label);
UIFontPtr tb_badgeFont(const UITabBarItem& item);
void tb_setBadgeFont(const UITabBarItem& item, UIFontPtr font);
UIColorPtr tb_badgeBackgroundColor(const UITabBarItem& item);
void tb_setBadgeBackgroundColor(const UITabBarItem& item, UIColorPtr color);
UIColorPtr tb_badgeTextColor(const UITabBarItem& item);
void tb_setBadgeTextColor(const UITabBarItem& item, UIColorPtr color);
CGRect tb_badgeFrame(const UITabBarItem& item);
void tb_setBadgeFrame(const UITabBarItem& item, CGRect frame);
CGPoint tb_badgeCenterOffset(const UITabBarItem& item);
void tb_setBadgeCenterOffset(const UITabBarItem& item, CGPoint offset);
uint64_t tb_badgeAnimationType(const UITabBarItem& item);
void tb_setBadgeAnimationType(const UITabBarItem& item, uint64_t type);
int64_t tb_badgeMaximumBadgeNumber(const UITabBarItem& item);
void tb_setBadgeMaximumBadgeNumber(const UITabBarItem& item, int64_t maximum);
double tb_badgeRadius(const UITabBarItem& item);
void tb_setBadgeRadius(const UITabBarItem& item, double radius);
double tb_badgeMargin(const UITabBarItem& item);
void tb_setBadgeMargin(const UITabBarItem& item, double margin);
double tb_badgeCornerRadius(const UITabBarItem& item);
void tb_setBadgeCornerRadius(const UITabBarItem& item, double radius);

std::shared_ptr<UILabel> tb_badge(const UIBarButtonItem& item);
void tb_setBadge(const UIBarButtonItem& item, std::shared_ptr<UILabel> label);
UIFontPtr tb_badgeFont(const UIBarButtonItem& item);
void tb_setBadgeFont(const UIBarButtonItem& item, UIFontPtr font);
UIColorPtr tb_badgeBackgroundColor(const UIBarButtonItem& item);
void tb_setBadgeBackgroundColor(const UIBarButtonItem& item, UIColorPtr color);
UIColorPtr tb_badgeTextColor(const UIBarButtonItem& item);
void tb_setBadgeTextColor(const UIBarButtonItem& item, UIColorPtr color);
CGRect tb_badgeFrame(const UIBarButtonItem& item);
void tb_setBadgeFrame(const UIBarButtonItem& item, CGRect frame);
CGPoint tb_badgeCenterOffset(const UIBarButtonItem& item);
void tb_setBadgeCenterOffset(const UIBarButtonItem& item, CGPoint offset);
uint64_t tb_badgeAnimationType(const UIBarButtonItem& item);
void tb_setBadgeAnimationType(const UIBarButtonItem& item, uint64_t type);
int64_t tb_badgeMaximumBadgeNumber(const UIBarButtonItem& item);
void tb_setBadgeMaximumBadgeNumber(const UIBarButtonItem& item, int64_t maximum);
double tb_badgeRadius(const UIBarButtonItem& item);
void tb_setBadgeRadius(const UIBarButtonItem& item, double radius);
double tb_badgeMargin(const UIBarButtonItem& item);
void tb_setBadgeMargin(const UIBarButtonItem& item, double margin);
double tb_badgeCornerRadius(const UIBarButtonItem& item);
void tb_setBadgeCornerRadius(const UIBarButtonItem& item, double radius);

// Adds the second method's implementation under the first selector when the
// class only inherits the first, else exchanges the two. Always true.
bool TBSwizzleInstanceMethod(ObjCClass& cls, const std::string& first, const std::string& second);
// The once-per-process exchange of the tab bar item's badge setter (also run at load).
void tb_swizzleSetBadgeValue();
