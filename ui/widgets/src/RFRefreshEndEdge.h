#pragma once
// What the controls past the end of the content share (the back footer below
// it, the trailer to its right): how far the content overflows the visible
// area along the edge's axis, the offset from which the control shows, and
// the edge inset while the control refreshes and its return to rest after.
//
// Main thread.

#include <ui_widgets/RFRefreshComponent.h>

#include <platform_uikit/UIScrollView.h>

#include <memory>

namespace rf_detail {

// An end edge of a scroll view, with the accessors along its axis.
struct EndEdge {
    double (*length)(const UIView&);               // a view's extent along the axis
    double (*contentLength)(const UIScrollView&);  // the content's extent along the axis
    double (*inset)(const UIScrollView&);          // the effective inset at the edge
    void (*setInset)(UIScrollView&, double);
    double UIEdgeInsets::*leading;                 // the inset at the axis's start
    double UIEdgeInsets::*trailing;                // the inset at the edge
};
extern const EndEdge kBottomEdge;
extern const EndEdge kRightEdge;

// The content's length less the visible length inside `base`; negative when the content is shorter.
double contentOverflow(const UIScrollView& scroll, const UIEdgeInsets& base, const EndEdge& edge);
// The offset from which a control past the end shows, for that overflow.
double happenOffset(double overflow, const UIEdgeInsets& base, const EndEdge& edge);
// While refreshing: sets the edge inset to the control's length past the base inset, plus
// what the content falls short of the visible length. The change made, for settleAfterRefresh.
double holdForRefresh(UIScrollView& scroll, double controlLength, double overflow, const UIEdgeInsets& base,
                      const EndEdge& edge);
// After a refresh: takes `delta` back off the edge inset over `duration`, running the
// control's end actions around it, then clears its pulling percent. Holds neither weakly
// held object alive.
void settleAfterRefresh(const std::weak_ptr<RFRefreshComponent>& control, const std::weak_ptr<UIScrollView>& scroll,
                        double delta, double duration, const EndEdge& edge);

}  // namespace rf_detail
