#pragma once
// A view that shows a part of a larger content: the content offset is its
// bounds origin, the content size and inset say where the content may rest,
// and the adjusted inset (11+) adds the safe area (bars included) on the
// scrolling axis.
//
// A finger drags the content through the view's pan recognizer, 1:1 inside
// the resting range and rubber-banded past an edge (bounces NO stops it at
// the edge). Released inside the range, the content decelerates from the
// finger's speed, keeping decelerationRate of its speed each millisecond, to
// the target the delegate may move (an offset past an edge overshoots it,
// damped, and comes back); released past an edge, or once an overshoot is
// spent, it bounces back to the nearest offset it may rest at over 0.3 s;
// with paging it settles on a page (the next one when flicked). Motion runs
// on the main run loop in 60 Hz steps (the manual clock in tests), each step
// observable as a "contentOffset" change; a bounce aims at a target worked
// out again from the insets of each moment. Setting the offset explicitly, or
// a finger coming down, stops the motion.
//
// Main thread. The delegate is not held; the view holds its pan recognizer.

#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UIView.h>

#include <memory>

class UIScrollView;
class NSTimer;

// Optional calls a scroll view makes to its delegate.
class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView&) {}
    virtual void scrollViewWillBeginDragging(UIScrollView&) {}
    // At the release: `velocity` in points per millisecond of content offset (positive as the
    // offset grows); `targetContentOffset` is where the content will come to rest, inside the
    // resting range, and the delegate may move it. Not called while paging.
    virtual void scrollViewWillEndDragging(UIScrollView&, CGPoint /*velocity*/, CGPoint* /*targetContentOffset*/) {}
    virtual void scrollViewDidEndDragging(UIScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(UIScrollView&) {}
    virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView&) {}
};

// The share of its speed decelerating content keeps each millisecond.
using UIScrollViewDecelerationRate = double;
inline constexpr UIScrollViewDecelerationRate UIScrollViewDecelerationRateNormal = 0.998;
inline constexpr UIScrollViewDecelerationRate UIScrollViewDecelerationRateFast = 0.99;

enum UIScrollViewContentInsetAdjustmentBehavior : int64_t {
    // Vertical edges always, horizontal ones when the content scrolls sideways.
    UIScrollViewContentInsetAdjustmentAutomatic = 0,
    UIScrollViewContentInsetAdjustmentScrollableAxes = 1,
    UIScrollViewContentInsetAdjustmentNever = 2,
    UIScrollViewContentInsetAdjustmentAlways = 3,
};

class UIScrollView : public UIView {
    NS_CLASS(UIScrollView, UIView)
public:
    // The return to a resting offset (a bounce, a page), and animated offset changes.
    static constexpr double kScrollAnimationDuration = 0.3;
    static constexpr int kScrollAnimationSteps = 18;  // 60 Hz over 0.3 s
    // Deceleration comes to rest once less than this is left to go (points): its speed is then
    // below a point a second at the normal rate.
    static constexpr double kRestingDistance = 0.5;
    // Past an edge, decelerating content keeps this share of its speed each millisecond: a fast
    // fling (3 points a millisecond) overshoots by about 50 points in a 600-point view and turns
    // back within 0.2 s.
    static constexpr double kEdgeDecelerationRate = 0.97;

    UIScrollView();
    explicit UIScrollView(CGRect frame);
    ~UIScrollView() override;

    // --- content geometry ---
    CGPoint contentOffset() const { return bounds().origin; }
    // Moves at once and stops a bounce or an animated scroll. An offset with a NaN or infinite
    // component is refused (by both setters and by key): nothing changes.
    void setContentOffset(CGPoint offset);
    // Animated: over 0.3 s in 60 Hz steps, then scrollViewDidEndScrollingAnimation.
    void setContentOffset(CGPoint offset, bool animated);
    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size);
    UIEdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(UIEdgeInsets inset);
    // The content inset plus what the system adds for the safe area (11+;
    // before, the content inset).
    UIEdgeInsets adjustedContentInset() const;
    // Called (11+) when the adjusted inset changed. A change of the safe area
    // (or of what the behaviour adjusts) keeps content that rested at its top
    // or leading edge at the new edge; a content-inset change moves nothing.
    virtual void adjustedContentInsetDidChange() {}
    UIScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return adjustment_; }
    void setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior behavior);
    // The range of offsets the content rests in (minimum ≤ maximum on each axis).
    CGPoint minimumContentOffset() const;
    CGPoint maximumContentOffset() const;
    // Scrolls the least distance that shows `rect` (content coordinates).
    void scrollRectToVisible(CGRect rect, bool animated);

    // --- behaviour ---
    std::shared_ptr<UIScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<UIPanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    // Without bounces a drag, or a fling, stops at the edges.
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    // A release comes to rest on a multiple of the view's size: the one nearest where the
    // fling would take the content, at most one page from where the drag began.
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool on) { pagingEnabled_ = on; }
    // A rate that is not strictly between 0 and 1 (or no number) is refused: it would never slow
    // down, or go backwards.
    UIScrollViewDecelerationRate decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(UIScrollViewDecelerationRate rate);
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool on) { showsVertical_ = on; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool on) { showsHorizontal_ = on; }

    // --- what the finger is doing ---
    // A finger is down on the content.
    bool isTracking() const { return tracking_; }
    // The content follows a finger (from the pan's start to the release).
    bool isDragging() const { return dragging_; }
    // The content moves on after a release (decelerating, bouncing back, settling on a page).
    bool isDecelerating() const { return decelerating_; }

    // Brings the motion that began first among all scroll views (a deceleration, a bounce, an
    // animated scroll) to where it would come to rest, at once, the delegate told as at its end.
    // False when none moves. For a host that takes a key while the screen moves.
    static bool endFirstMotionNow();

    // Whether a drag moves the content on each axis.
    bool scrollsVertically() const;
    bool scrollsHorizontally() const;

    void layoutSubviews() override;
    void didMoveToWindow() override;
    void safeAreaInsetsDidChange() override;

    // Key-value coding sets the offset as setContentOffset(offset) does.
    void setContentOffsetByKey(CGPoint offset) { setContentOffset(offset); }
    NS_PROPERTY_ACCESSORS(CGPoint, contentOffset, "N", contentOffset, setContentOffsetByKey)
    NS_PROPERTY_ACCESSORS(CGSize, contentSize, "N", contentSize, setContentSize)
    NS_PROPERTY_ACCESSORS(UIEdgeInsets, contentInset, "N", contentInset, setContentInset)
    NS_READONLY_PROPERTY(UIEdgeInsets, adjustedContentInset, "R,N", adjustedContentInset)
    NS_PROPERTY_ACCESSORS(bool, scrollEnabled, "N,GisScrollEnabled", isScrollEnabled, setScrollEnabled)
    NS_PROPERTY_ACCESSORS(bool, bounces, "N", bounces, setBounces)
    NS_PROPERTY_ACCESSORS(bool, alwaysBounceVertical, "N", alwaysBounceVertical, setAlwaysBounceVertical)
    NS_PROPERTY_ACCESSORS(bool, alwaysBounceHorizontal, "N", alwaysBounceHorizontal, setAlwaysBounceHorizontal)
    NS_PROPERTY_ACCESSORS(bool, pagingEnabled, "N,GisPagingEnabled", isPagingEnabled, setPagingEnabled)
    NS_PROPERTY_ACCESSORS(double, decelerationRate, "N", decelerationRate, setDecelerationRate)
    NS_READONLY_PROPERTY(bool, tracking, "R,N,GisTracking", isTracking)
    NS_READONLY_PROPERTY(bool, dragging, "R,N,GisDragging", isDragging)
    NS_READONLY_PROPERTY(bool, decelerating, "R,N,GisDecelerating", isDecelerating)

protected:
    // Every offset change ends here: tells observers and the delegate and asks for layout.
    void applyContentOffset(CGPoint offset);

private:
    friend class UIScrollViewPanGestureRecognizer;
    enum class Motion { None, Decelerate, Bounce, Animation };
    // One axis of a decelerating release.
    struct Glide {
        double from = 0, distance = 0;  // offset after t ms: from + distance × (1 − rate^t)
        bool done = true;
        // Past an edge: where and when (ms) it crossed, and how much further it runs there
        // (signed points, before rubber-banding).
        bool past = false;
        double edge = 0, crossedAt = 0, reach = 0;
    };
    void handlePan(UIPanGestureRecognizer& pan);
    void releaseDrag(UIPanGestureRecognizer& pan);
    void trackingChanged(bool tracking);
    CGPoint clampedOffset(CGPoint offset) const;
    CGPoint restingOffset(CGPoint from) const;
    // The offset for a finger at `raw` (un-rubber-banded), and back.
    CGPoint rubberBandedOffset(CGPoint raw) const;
    CGPoint unRubberBandedOffset(CGPoint offset) const;
    CGPoint pageFor(CGPoint projected) const;
    void startMotion(Motion motion, CGPoint target);
    void startDeceleration(CGPoint target);
    void motionStep();
    // One step of a deceleration; true while it goes on.
    bool decelerationStep();
    void finishMotion(Motion motion);
    void stopMotion();
    // The motion under way taken to its end at once.
    void endMotionNow();
    void refreshAdjustedInset(bool followEdge);

    CGSize contentSize_{};
    UIEdgeInsets contentInset_{};
    UIEdgeInsets lastAdjusted_{};
    UIScrollViewContentInsetAdjustmentBehavior adjustment_ = UIScrollViewContentInsetAdjustmentAutomatic;
    std::weak_ptr<UIScrollViewDelegate> delegate_;
    std::shared_ptr<UIPanGestureRecognizer> pan_;
    bool scrollEnabled_ = true, bounces_ = true, alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false;
    bool pagingEnabled_ = false, showsVertical_ = true, showsHorizontal_ = true;
    bool tracking_ = false, dragging_ = false, decelerating_ = false;
    UIScrollViewDecelerationRate decelerationRate_ = UIScrollViewDecelerationRateNormal;
    CGPoint dragStart_{}, dragStartRaw_{};
    Motion motion_ = Motion::None;
    Glide glide_[2];  // x, y
    double glideStart_ = 0;  // media time of the release
    double glideRate_ = UIScrollViewDecelerationRateNormal;
    CGPoint motionTarget_{};
    int motionStep_ = 0;
    std::shared_ptr<NSTimer> motionTimer_;
};
