/*
 * Feeds synthetic single-finger touches into a window, following each finger from touchDown
 * through moves to touchUp or touchCancel. touchDown hit-tests the point and collects the gesture
 * recognizers on the hit view and its superviews. It stores these as a Sequence keyed by the
 * touch's address, and each later call updates the touch and runs deliver. deliver gives the phase
 * to the recognizers that are still active, lets recognized ones fail the others, then passes the
 * phase to the hit view unless a recognizer has cancelled it. On the final phase it drops the
 * sequence and resets its recognizers; tap and drag are shortcuts over these calls.
 */
#include <platform_uikit/UITouchInjection.h>

#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIWindow.h>

#include <cmath>
#include <map>

namespace {

// Most seconds between the previous lift and the next touch-down for the new touch to count as a
// further tap.
constexpr double kMultiTapInterval = 0.35;
// Most points between the two positions for a repeat tap.
constexpr double kMultiTapDistance = 20;

struct Sequence {
    // The touch names its window by a plain pointer, and views read their place through it: the
    // window lives while the finger is down (a window let go meanwhile goes when it lifts).
    std::shared_ptr<NSObject> window;
    // The hit view, fixed at touch-down: moves go to it even after the finger leaves it.
    std::shared_ptr<UIView> view;
    // Held strongly until the touch ends, ordered from the hit view up to its outermost superview.
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
    // Set once a recognizer has taken the touch from the view; after that the view gets nothing
    // more.
    bool viewCancelled = false;
    // Ended or cancelled: a handler may end the touch from within its own delivery.
    bool ended = false;
    // One event per touch, reused for every phase.
    std::shared_ptr<UIEvent> event = std::make_shared<UIEvent>();
};

// Shared, so that a delivery keeps its sequence when a handler ends the touch under it.
std::map<const UITouch*, std::shared_ptr<Sequence>>& sequences() {
    static std::map<const UITouch*, std::shared_ptr<Sequence>> live;
    return live;
}

struct LastTap {
    // Far in the past, so the first touch never counts as a repeat.
    double time = -1e9;
    CGPoint point;
    int64_t count = 0;
} lastTap;

// The states in which a recognizer still takes touches.
bool isActive(UIGestureRecognizerState s) {
    return s == UIGestureRecognizerStatePossible || s == UIGestureRecognizerStateBegan ||
           s == UIGestureRecognizerStateChanged;
}

bool hasRecognized(UIGestureRecognizerState s) {
    return s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged ||
           s == UIGestureRecognizerStateEnded;
}

// One recognizer recognizing makes the others fail unless a delegate lets both run.
void excludeOthers(Sequence& seq) {
    // For example, with a pan in Began and a tap still Possible, the tap is failed unless either
    // delegate allows both; recognizers already Failed or Ended are left alone.
    for (auto& winner : seq.recognizers) {
        if (!hasRecognized(winner->state())) continue;
        for (auto& other : seq.recognizers) {
            if (other == winner || other->state() != UIGestureRecognizerStatePossible) continue;
            auto dw = winner->delegate(), dother = other->delegate();
            bool together = (dw && dw->gestureRecognizerShouldRecognizeSimultaneously(*winner, *other)) ||
                            (dother && dother->gestureRecognizerShouldRecognizeSimultaneously(*other, *winner));
            if (!together) other->setState(UIGestureRecognizerStateFailed);
        }
    }
}

void deliver(const std::shared_ptr<UITouch>& touch, UITouchPhase phase) {
    auto it = sequences().find(touch.get());
    if (it == sequences().end()) return;
    // This local copy keeps the sequence alive even if a handler erases the map entry.
    const std::shared_ptr<Sequence> held = it->second;
    Sequence& seq = *held;
    UITouchSet touches{touch};
    seq.event->setTouches(touches, touch->timestamp());
    UIEvent* event = seq.event.get();
    // Iterates a copy of the list, because a handler may change the recognizers or end the touch.
    for (auto& r : std::vector<std::shared_ptr<UIGestureRecognizer>>(seq.recognizers)) {
        if (seq.ended) return;  // a handler ended the touch: nothing is left to deliver
        // Skips disabled recognizers and those that have failed, ended or been cancelled.
        if (!r->isEnabled() || !isActive(r->state())) continue;
        switch (phase) {
            case UITouchPhaseBegan: r->touchesBegan(touches, event); break;
            case UITouchPhaseMoved: r->touchesMoved(touches, event); break;
            case UITouchPhaseEnded: r->touchesEnded(touches, event); break;
            default: r->touchesCancelled(touches, event); break;
        }
    }
    if (seq.ended) return;
    excludeOthers(seq);
    // A recognizer that has recognized and cancels touches in views takes the touch away from the
    // hit view.
    bool cancelView = false;
    for (auto& r : seq.recognizers)
        if (hasRecognized(r->state()) && r->cancelsTouchesInView()) cancelView = true;
    if (seq.view && !seq.viewCancelled) {
        // The Began phase always reaches the view; cancellation happens once, at the first later
        // phase after recognition.
        if (cancelView && phase != UITouchPhaseBegan) {
            seq.viewCancelled = true;
            seq.view->touchesCancelled(touches, event);
        } else if (!cancelView || phase == UITouchPhaseBegan) {
            switch (phase) {
                case UITouchPhaseBegan: seq.view->touchesBegan(touches, event); break;
                case UITouchPhaseMoved: seq.view->touchesMoved(touches, event); break;
                case UITouchPhaseEnded: seq.view->touchesEnded(touches, event); break;
                default: seq.view->touchesCancelled(touches, event); break;
            }
        }
    }
    // The ended flag is set before the recognizers are reset, so a reentrant delivery stops at its
    // checks.
    if ((phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) && !seq.ended) {
        seq.ended = true;
        auto recognizers = std::move(seq.recognizers);
        // Erased only if the entry is still this sequence, in case a handler has replaced it.
        if (auto now = sequences().find(touch.get()); now != sequences().end() && now->second == held)
            sequences().erase(now);
        for (auto& r : recognizers) {
            // A recognizer that never decided fails when the finger lifts; then each is reset for
            // the next touch.
            if (r->state() == UIGestureRecognizerStatePossible) r->setState(UIGestureRecognizerStateFailed);
            r->reset();
        }
    }
}

}  // namespace

std::shared_ptr<UITouch> UITouchInjection::touchDown(CGPoint point, UIWindow* window) {
    std::shared_ptr<UIWindow> keep;
    // With no window given, the key window is used and held by keep until this returns.
    if (!window) {
        keep = UIApplication::sharedApplication()->keyWindow();
        window = keep.get();
    }
    auto touch = std::make_shared<UITouch>();
    double now = CACurrentMediaTime();
    // A repeat needs the new touch within 0.35 s and 20 points of the last lift. For example, taps
    // 0.2 s and 5 points apart give a tap count of 2, and a third such tap gives 3. The first test
    // rejects a clock that reads earlier than the last tap.
    bool repeat = now >= lastTap.time && now - lastTap.time <= kMultiTapInterval &&
                  std::hypot(point.x - lastTap.point.x, point.y - lastTap.point.y) <= kMultiTapDistance;
    touch->setTapCount(repeat ? lastTap.count + 1 : 1);
    touch->update(UITouchPhaseBegan, point, now);
    // Without any window the touch is returned in its Began phase with nothing registered, so
    // later calls on it deliver nothing.
    if (!window) return touch;
    Sequence seq;
    seq.window = window->weak_from_this().lock();
    // A null hit view leaves the sequence with no view and no recognizers, so nothing receives its
    // phases.
    seq.view = window->hitTest(point, nullptr);
    touch->setView(seq.view, window);
    std::vector<std::weak_ptr<UIGestureRecognizer>> weak;
    for (UIView* v = seq.view.get(); v; v = v->superview().get()) {
        for (auto& r : v->gestureRecognizers()) {
            if (!r->isEnabled()) continue;
            auto d = r->delegate();
            // A delegate may keep its recognizer out of this touch entirely.
            if (d && !d->gestureRecognizerShouldReceiveTouch(*r, *touch)) continue;
            seq.recognizers.push_back(r);
            weak.push_back(r);
        }
    }
    // The touch gets weak references; the sequence holds the strong ones.
    touch->setGestureRecognizers(std::move(weak));
    sequences()[touch.get()] = std::make_shared<Sequence>(std::move(seq));
    // Registered before delivery so that deliver finds the sequence.
    deliver(touch, UITouchPhaseBegan);
    return touch;
}

void UITouchInjection::touchMove(const std::shared_ptr<UITouch>& touch, CGPoint point) {
    if (!touch) return;
    touch->update(UITouchPhaseMoved, point, CACurrentMediaTime());
    deliver(touch, UITouchPhaseMoved);
}

void UITouchInjection::touchUp(const std::shared_ptr<UITouch>& touch, CGPoint point) {
    if (!touch) return;
    touch->update(UITouchPhaseEnded, point, CACurrentMediaTime());
    // Recorded before delivery, so a handler that starts a new touch already sees this tap.
    lastTap = {touch->timestamp(), point, touch->tapCount()};
    deliver(touch, UITouchPhaseEnded);
}

void UITouchInjection::touchCancel(const std::shared_ptr<UITouch>& touch) {
    if (!touch) return;
    // The position is left where it last was.
    touch->update(UITouchPhaseCancelled, touch->locationInView(nullptr), CACurrentMediaTime());
    deliver(touch, UITouchPhaseCancelled);
}

void UITouchInjection::tap(CGPoint point, UIWindow* window) {
    auto touch = touchDown(point, window);
    touchUp(touch, point);
}

void UITouchInjection::drag(CGPoint from, CGPoint to, int steps, UIWindow* window) {
    auto touch = touchDown(from, window);
    // Makes at least one move, with points spaced evenly; for example, 0,0 to 100,0 in 4 steps
    // moves to 25, 50, 75 and 100.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i)
        touchMove(touch, CGPointMake(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps));
    touchUp(touch, to);
}
