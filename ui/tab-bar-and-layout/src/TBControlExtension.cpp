/*
 * Keeps per-control state for tab buttons and the centre button as associated objects on each
 * UIControl: a should-not-select flag, its visible and child-controller indices, and a badge point
 * view with its offset. The index getters answer TBNotFound for controls that are neither tab nor
 * plus buttons. Selection is judged against the owning tab bar controller's selected index. The
 * badge point is created on first read, pinned to the tab image view when first shown, and toggled
 * against the tab's badge view. Replacing the tab image or the whole button with a custom view
 * hides the originals and centres the new view with fixed-size constraints, reporting through an
 * optional completion.
 */
#include <ui_tab_bar_and_layout/TBControlExtension.h>

#include <ui_tab_bar_and_layout/TBBadge.h>
#include <ui_tab_bar_and_layout/TBControllerLookup.h>
#include <ui_tab_bar_and_layout/TBTabBarController.h>
#include <ui_tab_bar_and_layout/TBTabSubviews.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_foundation/NSLog.h>
#include <platform_runtime/AssociatedObjects.h>
#include <platform_runtime/NSException.h>
#include <platform_uikit/CALayer.h>
#include <platform_uikit/NSLayoutConstraint.h>
#include <platform_uikit/UIColor.h>
#include <platform_uikit/UIImageView.h>

namespace {

// Named keys, each built once: layout reads and writes the indices of every button at every pass.
const AssociationKey kShouldNotSelect("tb_shouldNotSelect");
const AssociationKey kVisibleIndex("tb_tabBarItemVisibleIndex");
const AssociationKey kChildIndex("tb_tabBarChildViewControllerIndex");
const AssociationKey kPointView("tb_tabBadgePointView");
const AssociationKey kPointOffset("tb_tabBadgePointViewOffset");

Value get(const UIControl& c, const AssociationKey& key) { return objc_getAssociatedObject(c, key); }
// Values are stored with the retain policy, so the control keeps a point view or boxed number
// alive for as long as it holds the key.
void put(const UIControl& c, const AssociationKey& key, const Value& v) {
    objc_setAssociatedObject(c, key, v, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// Layout writes the same indices at every pass: an unchanged one is left as stored.
void putIndex(const UIControl& c, const AssociationKey& key, int64_t index) {
    Value old = get(c, key);
    if (old.isNumber() && old.integerValue() == index) return;
    put(c, key, Value(index));
}

// Only these two kinds of control carry indices; for any other control the getters below answer
// TBNotFound without reading the association.
bool isTabOrPlus(const UIControl& control) { return tb_isTabButton(control) || tb_isPlusButton(control); }

// The control must already be owned by a shared_ptr, as shared_from_this requires; the result is
// the same object typed as a view for the helpers that take UIViewPtr.
UIViewPtr self(UIControl& control) { return std::static_pointer_cast<UIView>(control.shared_from_this()); }

// An equality constraint with multiplier 1, so a's attribute equals b's attribute plus the
// constant.
std::shared_ptr<NSLayoutConstraint> equal(const UIViewPtr& a, NSLayoutAttribute aa, const UIViewPtr& b,
                                          NSLayoutAttribute ba, double constant) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, 1, constant);
}

}  // namespace

// True only for the plus button, and only once the registry's centre child controller exists and
// has been added at least once.
bool tb_isChildViewControllerPlusButton(const UIControl& control) {
    const auto& child = TBRegistry().plusChildController;
    return tb_isPlusButton(control) && child && tb_plusViewControllerEverAdded(*child);
}

bool tb_shouldNotSelect(const UIControl& control) { return get(control, kShouldNotSelect).boolValue(); }
void tb_setShouldNotSelect(const UIControl& control, bool on) { put(control, kShouldNotSelect, Value(on)); }

int64_t tb_tabBarItemVisibleIndex(const UIControl& control) {
    return isTabOrPlus(control) ? get(control, kVisibleIndex).integerValue() : TBNotFound;
}
void tb_setTabBarItemVisibleIndex(const UIControl& control, int64_t index) { putIndex(control, kVisibleIndex, index); }

int64_t tb_tabBarChildViewControllerIndex(const UIControl& control) {
    return isTabOrPlus(control) ? get(control, kChildIndex).integerValue() : TBNotFound;
}
void tb_setTabBarChildViewControllerIndex(const UIControl& control, int64_t index) {
    putIndex(control, kChildIndex, index);
}

bool tb_isSelected(const UIControl& control) {
    auto owner = tb_tabBarController(control);
    if (!owner) return false;
    // With no owner a control is never selected; otherwise its stored child index must match the
    // owner's selected index and the control itself must be selected.
    bool selected = owner->selectedIndex() == tb_tabBarChildViewControllerIndex(control) && control.isSelected();
    if (selected) {
        auto bar = owner->tbTabBar();
        // When the bar carries a centre child, a match is further gated on that child having been
        // added, so the answer stays false until it has.
        if (bar && bar->tb_hasPlusChildViewController()) {
            const auto& child = TBRegistry().plusChildController;
            return child && tb_plusViewControllerEverAdded(*child);
        }
    }
    return selected;
}

void tb_showTabBadgePoint(UIControl& control) { tb_setShowTabBadgePointIfNeeded(control, true); }
void tb_removeTabBadgePoint(UIControl& control) { tb_setShowTabBadgePointIfNeeded(control, false); }
// Reading the point view creates and stores the default one if none is set, so this query can
// attach a view to the control as a side effect.
bool tb_isShowTabBadgePoint(UIControl& control) { return !tb_tabBadgePointView(control)->isHidden(); }

void tb_setShowTabBadgePointIfNeeded(UIControl& control, bool show) {
    try {
        tb_setShowTabBadgePoint(control, show);
    } catch (const NSException&) {
        NSLog("TBPlusChildViewController do not support set TabBarItem red point");
    }
}

void tb_setShowTabBadgePoint(UIControl& control, bool show) {
    UIViewPtr point = tb_tabBadgePointView(control);
    // Constraints are built only when the point is first attached; later calls just toggle
    // visibility, so the offset in force at that moment is the one kept.
    if (show && !point->superview()) {
        UIViewPtr host = self(control);
        UIViewPtr image = tb_tabImageView(host);
        // The point is pinned to the tab image: a control without one (the centre button) cannot
        // place it, and the constraints raise before the point joins the control, so it stays off.
        const UIOffset offset = tb_tabBadgePointViewOffset(control);
        auto x = equal(point, NSLayoutAttributeCenterX, image, NSLayoutAttributeRight, offset.horizontal);
        auto y = equal(point, NSLayoutAttributeCenterY, image, NSLayoutAttributeTop, offset.vertical);
        control.addSubview(point);
        control.bringSubviewToFront(point);
        // The maximal z position puts the point's layer above its sibling layers, in addition to
        // being first in subview order.
        point->layer()->setZPosition(TBFloatMax);
        control.addConstraint(x);
        control.addConstraint(y);
    }
    point->setHidden(!show);
    // The point and the numeric badge are exclusive: showing the point hides the badge, and hiding
    // the point shows the badge again.
    if (auto badge = tb_tabBadgeView(self(control))) badge->setHidden(show);
}

void tb_setTabBadgePointView(UIControl& control, const UIViewPtr& view) {
    // The previous view is detached; the new one is detached and hidden, so the next show
    // re-attaches it under this control with fresh constraints.
    if (auto old = get(control, kPointView).objectAs<UIView>()) old->removeFromSuperview();
    if (view) {
        view->removeFromSuperview();
        view->setHidden(true);
    }
    put(control, kPointView, Value(view));
}

UIViewPtr tb_tabBadgePointView(UIControl& control) {
    // Made red on first read and stored, so every later read returns the same view.
    if (auto point = get(control, kPointView).objectAs<UIView>()) return point;
    auto point = tb_defaultTabBadgePointView();
    put(control, kPointView, Value(point));
    return point;
}

UIViewPtr tb_defaultTabBadgePointView() { return tb_tabBadgePointViewWithClolor(UIColor::redColor(), 4.5); }

// Read only when the point is first attached; changing it afterwards does not move a point already
// placed unless a new point view is set.
void tb_setTabBadgePointViewOffset(UIControl& control, UIOffset offset) { put(control, kPointOffset, Value(offset)); }
UIOffset tb_tabBadgePointViewOffset(const UIControl& control) { return get(control, kPointOffset).UIOffsetValue(); }

UIViewPtr tb_motionAnimationView(const UIControl& control) {
    for (const auto& sub : control.subviews())
        if (tb_isMotionAnimationView(*sub)) return sub;
    return nullptr;
}

void tb_replaceTabImageViewWithNewView(UIControl& control, const UIViewPtr& view, bool show) {
    // Zero offset and a completion that does nothing.
    tb_replaceTabImageViewWithNewView(control, view, UIOffset{}, show, [](bool, UIControl&, UIViewPtr) {});
}
void tb_replaceTabButtonWithNewView(UIControl& control, const UIViewPtr& view, bool show) {
    tb_replaceTabButtonWithNewView(control, view, UIOffset{}, show, [](bool, UIControl&, UIViewPtr) {});
}
void tb_replaceTabImageViewWithNewView(UIControl& control, const UIViewPtr& view, UIOffset offset, bool show,
                                       const TBReplaceCompletion& completion) {
    tb_replaceTabImageViewOrTabButton(control, false, view, offset, show, completion);
}
void tb_replaceTabButtonWithNewView(UIControl& control, const UIViewPtr& view, UIOffset offset, bool show,
                                    const TBReplaceCompletion& completion) {
    tb_replaceTabImageViewOrTabButton(control, true, view, offset, show, completion);
}

void tb_replaceTabImageViewOrTabButton(UIControl& control, bool wholeButton, const UIViewPtr& view, UIOffset offset,
                                       bool show, const TBReplaceCompletion& completion) {
    UIViewPtr host = self(control);
    UIViewPtr imageView = tb_tabImageView(host);
    UIViewPtr target = wholeButton ? host : imageView;
    // Image-view replacement on a control with no tab image view returns without calling the
    // completion; whole-button replacement always has a target.
    if (!target) return;
    auto done = [&](bool replaced, UIViewPtr v) {
        if (completion) completion(replaced, control, std::move(v));
    };
    if (view) {
        CGRect f = view->frame();
        const CGSize bounds = control.frame().size;
        // A view with a zero or oversized frame takes the tab image's size instead, or zero
        // without an image. Example: on a 60 × 49 control an 80 × 30 view is too wide, so with a
        // 25 × 25 tab image it becomes 25 × 25.
        if (f.size.width == 0 || f.size.height == 0 || f.size.width > bounds.width || f.size.height > bounds.height) {
            auto image = std::dynamic_pointer_cast<UIImageView>(imageView);
            f.size = image && image->image() ? image->image()->size() : CGSizeZero;
            view->setFrame(f);
        }
    }
    // Captured before the detachment below, so a view already hosted by this control can be told
    // apart from one moved here from elsewhere.
    const bool hadSuperview = view && view->superview();
    if (view && view->superview() && view->superview() != host) view->removeFromSuperview();
    // Already shown here: it is reported as replaced, without touching visibility or adding the
    // constraints again.
    if (hadSuperview && view->superview() == host && show) {
        done(true, view);
        return;
    }
    // The originals are hidden only while a view is being shown; any other call makes the image
    // view visible again, and also the label for whole-button replacement.
    const bool hide = view && show;
    if (imageView) imageView->setHidden(hide);
    if (wholeButton)
        if (auto label = tb_tabLabel(host)) label->setHidden(hide);
    if (!hide || (view && view->superview())) {
        // Removing a previously shown view reports false with no view; with nothing attached the
        // completion is not called at all.
        if (view && view->superview()) {
            view->removeFromSuperview();
            done(false, nullptr);
        }
        return;
    }
    control.addSubview(view);
    control.bringSubviewToFront(view);
    // Turned off so the autoresizing mask adds no constraints that conflict with the four below.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    const CGSize size = view->frame().size;
    // The horizontal centre follows the tab image view when there is one, and the vertical centre
    // follows the target (whole button or image), each shifted by the offset; width and height are
    // fixed to the frame size settled above.
    NSLayoutConstraint::activateConstraints(
        {equal(view, NSLayoutAttributeCenterX, imageView ? imageView : target, NSLayoutAttributeCenterX,
               offset.horizontal),
         equal(view, NSLayoutAttributeCenterY, target, NSLayoutAttributeCenterY, offset.vertical),
         NSLayoutConstraint::constraintWithItem(view, NSLayoutAttributeWidth, NSLayoutRelationEqual, nullptr,
                                                NSLayoutAttributeNotAnAttribute, 1, size.width),
         NSLayoutConstraint::constraintWithItem(view, NSLayoutAttributeHeight, NSLayoutRelationEqual, nullptr,
                                                NSLayoutAttributeNotAnAttribute, 1, size.height)});
    done(true, view);
}
