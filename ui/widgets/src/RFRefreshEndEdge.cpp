/*
 * Binds the bottom and right edges of a scroll view to their axis accessors, so a footer and a
 * trailer share one set of arithmetic. For either edge it computes how far the content overflows,
 * where the control starts to show, the inset held while refreshing, and the animated return of
 * that inset afterwards.
 */
#include "RFRefreshEndEdge.h"

#include <ui_widgets/RFRefreshGeometry.h>

namespace rf_detail {

// The bottom edge measures heights with top as its leading inset; the right edge measures widths
// with left as its leading inset.
const EndEdge kBottomEdge{rf_h, rf_contentH, rf_insetB, rf_setInsetB, &UIEdgeInsets::top, &UIEdgeInsets::bottom};
const EndEdge kRightEdge{rf_w, rf_contentW, rf_insetR, rf_setInsetR, &UIEdgeInsets::left, &UIEdgeInsets::right};

// Content 1000, view 600, insets 20 and 30: the visible length is 550, so the overflow is 450.
double contentOverflow(const UIScrollView& scroll, const UIEdgeInsets& base, const EndEdge& edge) {
    return edge.contentLength(scroll) - (edge.length(scroll) - base.*edge.trailing - base.*edge.leading);
}

double happenOffset(double overflow, const UIEdgeInsets& base, const EndEdge& edge) {
    double leading = base.*edge.leading;
    // Overflow 450 with a leading inset of 20 gives 430. Content shorter than the view gives -20,
    // the resting offset.
    return overflow > 0 ? overflow - leading : -leading;
}

double holdForRefresh(UIScrollView& scroll, double controlLength, double overflow, const UIEdgeInsets& base,
                      const EndEdge& edge) {
    // Control 44, trailing base 30 and overflow -100 give an inset of 174. If the current inset is
    // 30, the returned delta is 144.
    double inset = controlLength + base.*edge.trailing;
    if (overflow < 0) inset -= overflow;
    double delta = inset - edge.inset(scroll);
    edge.setInset(scroll, inset);
    return delta;
}

void settleAfterRefresh(const std::weak_ptr<RFRefreshComponent>& control, const std::weak_ptr<UIScrollView>& scroll,
                        double delta, double duration, const EndEdge& edge) {
    UIView::animateWithDuration(
        duration,
        [control, scroll, delta, edge] {
            // If the control is gone, the inset is still restored and only the control's actions
            // are skipped.
            auto self = control.lock();
            if (self && self->endRefreshingAnimationBeginAction()) self->endRefreshingAnimationBeginAction()();
            if (auto s = scroll.lock()) edge.setInset(*s, edge.inset(*s) - delta);
            if (self && self->automaticallyChangeAlpha()) self->setAlpha(0.0);
        },
        [control](bool) {
            auto self = control.lock();
            if (!self) return;
            self->setPullingPercent(0.0);
            if (self->endRefreshingCompletionBlock()) self->endRefreshingCompletionBlock()();
        });
}

}  // namespace rf_detail
