/*
 * Turns NSLayoutConstraints into linear constraints on four solver variables per view (x, y,
 * width, height) and writes the solved frames back. A view gets variables when a constraint first
 * names it. It also gets holds pinning those variables to its current frame: required for views
 * that translate autoresizing, a tiny stay weight otherwise. Views that do not translate also get
 * compression and hugging inequalities from their intrinsic size. Constraints that cannot be built
 * yet wait in pending_ and are retried by prepareLayout, while ones the solver refuses are marked
 * broken and logged together with the constraints they clash with. A pass runs prepareLayout on
 * the root, applyFramesToSubviews and didLayoutSubviews per view, then finishLayout.
 */
#include "layout/LayoutEngine.h"

#include <platform_uikit/NSLayoutConstraint.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UILayoutGuide.h>
#include <platform_uikit/UIView.h>

#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSStringFormat.h>

#include <algorithm>
#include <cmath>

namespace uikit_layout {

namespace {

// Keeps an ambiguous layout where it is without pulling against any real priority.
constexpr double kStayWeight = 1e-6;
// Solved values this close to a whole 1/1e6 point are written as it.
double snap(double v) { return std::round(v * 1e6) / 1e6; }

// The largest magnitude of a number the solver is given: far beyond any layout, and small
// enough that its arithmetic stays finite (the largest double as a constraint's "no limit"
// overflowed to infinity on the way and the solver threw or went round for ever). Larger
// values are taken at this size.
constexpr double kLargest = 1e12;
// Example: 1e300 becomes 1e12 and -infinity becomes -1e12.
double bounded(double v) { return std::clamp(v, -kLargest, kLargest); }

bool horizontalAttribute(NSLayoutAttribute a) {
    return a == NSLayoutAttributeLeft || a == NSLayoutAttributeRight || a == NSLayoutAttributeLeading ||
           a == NSLayoutAttributeTrailing || a == NSLayoutAttributeWidth || a == NSLayoutAttributeCenterX;
}

// A multi-line label without a preferred width: its height follows the width it is given.
UILabel* wrappingLabel(UIView* view) {
    auto* label = dynamic_cast<UILabel*>(view);
    // Any line count other than 1, including 0, wraps; a preferred width of 0 means the label has
    // none.
    return label && label->numberOfLines() != 1 && label->preferredMaxLayoutWidth() == 0 ? label : nullptr;
}

template <class F>
void eachView(UIView& root, const F& f) {
    f(root);
    for (const auto& sub : root.subviews()) eachView(*sub, f);
}

}  // namespace

// Each 125 points of priority is a factor of ten in weight, centred on 500: 250 gives 0.01, 750
// gives 100 and 875 gives 1000. Any priority of 1000 or more is required. The cached values equal
// what the formula gives.
double weightForPriority(float priority) {
    if (priority >= 1000) return LinearSolver::kRequired;
    // The priorities views use all the time, worked out once.
    static const double low = std::pow(10.0, -2.0), high = std::pow(10.0, 2.0);
    if (priority == 250) return low;
    if (priority == 750) return high;
    if (priority == 500) return 1.0;
    return std::pow(10.0, (static_cast<double>(priority) - 500.0) / 125.0);
}

LayoutEngine& LayoutEngine::shared() {
    // Never freed, so ViewLayoutStateDeleter can call forget() on it whenever a view's state dies.
    static LayoutEngine* engine = new LayoutEngine;  // lives as long as views may die
    return *engine;
}

// --- hooks ---

void LayoutEngine::prepareLayout(UIView& root) {
    auto& e = shared();
    // Updating constraints first lets any constraints they add enter or go pending before the
    // retry below.
    root.updateConstraintsIfNeeded();
    if (e.participants_.empty() && e.pending_.empty()) return;
    e.retryPending(root);
    // Guide frames (a safe area, for instance) move without their constraints changing. Each
    // guided constraint's constant is therefore rebuilt and moved when it differs, and entries
    // that are dead or no longer in the solver are dropped.
    for (auto it = e.guided_.begin(); it != e.guided_.end();) {
        auto c = it->lock();
        if (!c || c->solverId_ == UINT32_MAX) {
            it = e.guided_.erase(it);
            continue;
        }
        Expression ex;
        if (auto holder = c->installedView(); holder && e.buildExpression(*holder, *c, ex) &&
                                              std::isfinite(ex.constant) &&
                                              bounded(ex.constant) != e.solver_.constantOf(c->solverId_))
            e.moveConstant(*c, bounded(ex.constant));
        ++it;
    }
    eachView(root, [&](UIView& v) {
        if (v.layout_ && v.layout_->hasVariables) e.syncView(*v.layout_);
    });
    // A wrapping label gets its height for the width just solved; then the engine solves once more.
    eachView(root, [&](UIView& v) {
        // Only wrapping labels whose solved width changed are measured again, and their new height
        // takes effect in the next solve.
        if (auto* state = v.layout_.get()) (void)e.measureForSolvedWidth(*state);
    });
    // A view whose solved frame differs from its frame marks its superview, which places it when
    // laid out.
    eachView(root, [&](UIView& v) {
        auto* state = v.layout_.get();
        if (!state || !state->hasVariables || state->translates) return;
        if (!CGRectEqualToRect(e.solvedFrame(*state), v.frame()))
            if (auto parent = v.superview()) parent->setNeedsLayout();
    });
}

// Returns true only when a label was measured again. Widths within 1e-6 of the last measured width
// count as unchanged, so a label never keeps remeasuring at the same width. Only the height
// changes; the intrinsic width stays as before.
bool LayoutEngine::measureForSolvedWidth(ViewLayoutState& state) {
    if (!state.hasVariables || state.translates) return false;
    auto* label = wrappingLabel(state.view);
    if (!label) return false;
    double width = snap(solver_.value(state.w));
    if (std::fabs(width - state.measuredWidth) < 1e-6) return false;
    state.measuredWidth = width;
    CGSize size = state.intrinsicSize;
    size.height = std::ceil(label->sizeThatFits(CGSizeMake(width, 0)).height);
    updateIntrinsic(state, size);
    return true;
}

// Folds frames changed since the last solve (the states queued in moved_) into the holds of
// translating views. When any hold changed, labels are remeasured, and the superviews of views
// whose solved frame now differs are queued in relayout_. The view being applied is skipped
// because it places its own subviews; superviews already needing layout are skipped too. Returns
// whether any hold changed.
bool LayoutEngine::catchUp(const UIView* applying) {
    if (moved_.empty()) return false;
    bool changed = false;
    // Syncing sets no frames, so nothing joins the list meanwhile.
    for (auto* state : moved_) {
        state->moved = false;
        if (state->hasVariables && state->translates) changed |= syncView(*state);
    }
    moved_.clear();
    if (!changed) return false;
    // A label measured again for a new width may move what follows it, and so the width of
    // another: a few rounds settle any layout a screen has; a system that keeps trading widths
    // is left where the last round put it.
    constexpr int kMeasuringRounds = 4;
    for (int round = 0; round < kMeasuringRounds; ++round) {
        bool measured = false;
        for (std::size_t i = 0; i < participants_.size(); ++i) measured |= measureForSolvedWidth(*participants_[i]);
        if (!measured) break;
    }
    for (auto* state : participants_) {
        if (state->translates || CGRectEqualToRect(solvedFrame(*state), state->view->frame())) continue;
        auto parent = state->view->superview();
        if (!parent || parent.get() == applying || parent->needsLayout()) continue;
        parent->setNeedsLayout();
        relayout_.push_back(parent);
    }
    return true;
}

// Only constraint-driven subviews are placed, and only when their frame differs, so frame
// observers do not fire for nothing.
void LayoutEngine::placeSubviews(UIView& view) {
    // Over a copy: a subview's frame observer may add or remove its siblings.
    const auto subviews = view.subviews();
    for (const auto& sub : subviews) {
        auto* state = sub->layout_.get();
        if (!state || !state->hasVariables || state->translates) continue;
        CGRect frame = solvedFrame(*state);
        if (!CGRectEqualToRect(frame, sub->frame())) sub->setFrame(frame);
    }
}

// Catches up first, so frames set since the last solve count before subviews are placed.
void LayoutEngine::applyFramesToSubviews(UIView& view) {
    auto& e = shared();
    if (e.participants_.empty()) return;
    (void)e.catchUp(&view);
    e.placeSubviews(view);
}

// Frames set during the view's own layoutSubviews are folded in, and its subviews are placed again
// only if that changed a hold.
void LayoutEngine::didLayoutSubviews(UIView& view) {
    auto& e = shared();
    if (e.moved_.empty()) return;
    if (e.catchUp(&view)) e.placeSubviews(view);
}

// Lays out the superviews that catchUp queued, round by round, since each layout can queue more.
void LayoutEngine::finishLayout(UIView& root) {
    auto& e = shared();
    if (e.relayout_.empty()) return;
    std::vector<std::weak_ptr<UIView>> elsewhere;
    // Each round lays out what the round before asked for; a layout that keeps moving views
    // after their superviews were laid out is left to the next pass after a few.
    constexpr int kRelayoutRounds = 4;
    for (int round = 0; round < kRelayoutRounds && !e.relayout_.empty(); ++round) {
        // Taken out before the round, so layouts run during the round queue into a fresh list for
        // the next one.
        const auto views = std::move(e.relayout_);
        e.relayout_.clear();
        for (const auto& weak : views) {
            auto view = weak.lock();
            if (!view) continue;
            if (!view->isDescendantOfView(&root)) {
                elsewhere.push_back(view);
                continue;
            }
            if (view->needsLayout()) view->layer()->layoutIfNeeded();
        }
    }
    // Views outside this root are an enclosing pass's to lay out; they stay asked for either way.
    if (e.passDepth_ > 1) e.relayout_.insert(e.relayout_.end(), elsewhere.begin(), elsewhere.end());
    else e.relayout_.clear();
}

// Before a view leaves, every constraint held by its old parent or by any ancestor above it is
// removed if either item (or a guide's owning view) lies in the leaving subtree, since such a
// constraint would reach across the cut. Each list is copied because removeConstraint changes it.
void LayoutEngine::viewWillLeaveSuperview(UIView& view, UIView& parent) {
    auto& e = shared();
    if (e.owners_.empty() && e.pending_.empty()) return;
    auto inside = [&](const std::shared_ptr<NSObject>& item) {
        if (!item) return false;
        UIView* v = dynamic_cast<UIView*>(item.get());
        std::shared_ptr<UIView> owner;
        if (!v)
            if (auto* guide = dynamic_cast<UILayoutGuide*>(item.get())) v = (owner = guide->owningView()).get();
        return v && v->isDescendantOfView(&view);
    };
    for (auto a = parent.shared_from_this(); a;) {
        auto* holder = static_cast<UIView*>(a.get());
        if (holder->layout_) {
            auto list = holder->layout_->constraints;
            for (const auto& c : list)
                if (inside(c->firstItem()) || inside(c->secondItem())) holder->removeConstraint(c);
        }
        a = holder->superview();
    }
}

// --- constraints ---

void LayoutEngine::constraintAdded(UIView& holder, const std::shared_ptr<NSLayoutConstraint>& c) {
    c->broken_ = false;
    // enter returns false only when the constraint cannot be built yet; a constraint the solver
    // refused still returns true, is marked broken, and is not retried.
    if (!enter(holder, *c)) pending_.push_back(c);
    holder.setNeedsLayout();
}

void LayoutEngine::constraintRemoved(NSLayoutConstraint& c) {
    if (c.solverId_ != UINT32_MAX) {
        solver_.removeConstraint(c.solverId_);
        owners_.erase(c.solverId_);
        c.solverId_ = UINT32_MAX;
    }
    c.broken_ = false;
    if (auto holder = c.installedView()) holder->setNeedsLayout();
}

// A constraint outside the solver is re-added whole if it was broken, and otherwise keeps waiting
// in pending_.
void LayoutEngine::constantChanged(NSLayoutConstraint& c) {
    auto holder = c.installedView();
    if (!holder) return;
    holder->setNeedsLayout();
    if (c.solverId_ == UINT32_MAX) {
        if (c.broken_) constraintAdded(*holder, std::static_pointer_cast<NSLayoutConstraint>(c.shared_from_this()));
        return;
    }
    // Same rule as buildExpression: the solver constant is the item offset minus the constant.
    // Example: offset 10 and constant 4 give 6.
    moveConstant(c, bounded(c.solverOffset_ - c.constant_));
}

// A refused constant removes the constraint from owners_, since the solver took it out.
void LayoutEngine::moveConstant(NSLayoutConstraint& c, double constant) {
    auto result = solver_.setConstant(c.solverId_, constant);
    if (result.ok()) return;
    // The solver took it out: it is broken until its constant changes again, and said so.
    owners_.erase(c.solverId_);
    c.solverId_ = UINT32_MAX;
    c.broken_ = true;
    reportConflict(c, result.conflicts);
}

// Returns false only when the constraint cannot yet be written; returns true whether the solver
// took it or refused it.
bool LayoutEngine::enter(UIView& holder, NSLayoutConstraint& c) {
    Expression ex;
    if (!buildExpression(holder, c, ex)) return false;
    // A view between at no number (a bounds origin, a guide): the constraint waits until it is one.
    if (!std::isfinite(ex.constant)) return false;
    ex.constant = bounded(ex.constant);
    auto relation = static_cast<Relation>(c.relation_);
    auto result = solver_.addConstraint(ex.terms, ex.constant, relation, weightForPriority(c.priority_));
    if (result.ok()) {
        c.solverId_ = result.constraint;
        owners_[result.constraint] = std::static_pointer_cast<NSLayoutConstraint>(c.shared_from_this());
        // Guided constraints are kept so prepareLayout can follow their guides' frames as those
        // move.
        if (c.usesGuides_) guided_.push_back(owners_[result.constraint]);
    } else {
        c.broken_ = true;
        reportConflict(c, result.conflicts);
    }
    return true;
}

// first - multiplier × second - constant  (relation)  0, in the holder's bounds space.
bool LayoutEngine::buildExpression(UIView& holder, NSLayoutConstraint& c, Expression& out) {
    auto first = c.firstItem();
    if (!first) return false;
    c.usesGuides_ = false;
    Expression ex;
    if (!itemBox(holder, first.get(), c.firstAttribute_, ex)) return false;
    if (auto second = c.secondItem(); second && c.secondAttribute_ != NSLayoutAttributeNotAnAttribute) {
        Expression other;
        if (!itemBox(holder, second.get(), c.secondAttribute_, other)) return false;
        for (const auto& t : other.terms) ex.add(t.variable, -c.multiplier_ * t.coefficient);
        ex.constant -= c.multiplier_ * other.constant;
    } else if (c.secondItem()) {
        return false;
    }
    for (auto& t : ex.terms) t.coefficient = bounded(t.coefficient);
    c.solverOffset_ = ex.constant;
    ex.constant -= c.constant_;
    c.usesGuides_ = dynamic_cast<UILayoutGuide*>(first.get()) || dynamic_cast<UILayoutGuide*>(c.secondItem().get());
    out = std::move(ex);
    return true;
}

// Adds to e where the attribute of item lies in the holder's bounds space. The item must be the
// holder or one of its descendants, or the holder of a guide; otherwise nothing is added and false
// is returned.
bool LayoutEngine::itemBox(UIView& holder, NSObject* item, NSLayoutAttribute attribute, Expression& e) {
    auto* view = dynamic_cast<UIView*>(item);
    auto* guide = view ? nullptr : dynamic_cast<UILayoutGuide*>(item);
    std::shared_ptr<UIView> owner;
    if (guide) view = (owner = guide->owningView()).get();
    if (!view || (view != &holder && !view->isDescendantOfView(&holder))) return false;
    const bool horizontal = horizontalAttribute(attribute);
    Expression pos, size;
    auto& state = variablesFor(*view);
    const uint32_t sizeVar = horizontal ? state.w : state.h;
    const CGRect bounds = view->bounds();
    const double boundsOrigin = horizontal ? bounds.origin.x : bounds.origin.y;
    if (guide) {
        // The guide's rectangle in its view's bounds space, then moved into the holder's.
        CGRect frame = guide->layoutFrame();
        pos.constant = horizontal ? frame.origin.x : frame.origin.y;
        double inset = horizontal ? bounds.size.width - frame.size.width : bounds.size.height - frame.size.height;
        // Vertical guides other than the safe area keep their fixed height. A bottom guide's top
        // sits its height above the view's bottom edge: boundsOrigin − height + h.
        bool fixedLength = !horizontal && guide->kind() != UILayoutGuide::Kind::SafeArea;
        if (fixedLength) {
            size.constant = frame.size.height;
            if (guide->kind() == UILayoutGuide::Kind::BottomLayoutGuide) {
                // Sits on the view's bottom edge.
                pos.constant = boundsOrigin - frame.size.height;
                pos.add(sizeVar, 1);
            }
        } else {
            // The guide's length follows the view's by its fixed inset. Example: a view 375 wide
            // with a guide 335 wide gives w − 40.
            size.add(sizeVar, 1);
            size.constant = -inset;
        }
        addOrigin(pos, view, &holder, horizontal);
    } else if (view == &holder) {
        // The holder's own edges lie at its bounds origin in its own space, so no x or y variable
        // is needed.
        pos.constant = boundsOrigin;
        size.add(sizeVar, 1);
    } else {
        // A descendant's position is its frame origin in its parent, plus each ancestor's offset
        // up to the holder.
        pos.add(horizontal ? state.x : state.y, 1);
        addOrigin(pos, view->superview().get(), &holder, horizontal);
        size.add(sizeVar, 1);
    }
    auto plus = [&](const Expression& a, double factor) {
        for (const auto& t : a.terms) e.add(t.variable, t.coefficient * factor);
        e.constant += a.constant * factor;
    };
    switch (attribute) {
        case NSLayoutAttributeLeft:
        case NSLayoutAttributeLeading:
        case NSLayoutAttributeTop: plus(pos, 1); break;
        case NSLayoutAttributeRight:
        case NSLayoutAttributeTrailing:
        case NSLayoutAttributeBottom:
            plus(pos, 1);
            plus(size, 1);
            break;
        case NSLayoutAttributeWidth:
        case NSLayoutAttributeHeight: plus(size, 1); break;
        case NSLayoutAttributeCenterX:
        case NSLayoutAttributeCenterY:
            plus(pos, 1);
            // Example: a view at y 10 with height h has its centre at 10 + 0.5·h.
            plus(size, 0.5);
            break;
        case NSLayoutAttributeLastBaseline:
            plus(pos, 1);
            if (auto* label = guide ? nullptr : dynamic_cast<UILabel*>(view)) {
                // Last line's top + ascender, the text centred vertically in the label.
                auto font = label->effectiveFont();
                double width = label->numberOfLines() == 1 ? 0 : label->bounds().size.width;
                auto text = label->layoutInRect(CGRectMake(0, 0, width, 0));
                double lines = std::max<double>(1, static_cast<double>(text.lines.size()));
                plus(size, 0.5);
                // Example: a label at y with height h, a text block of height T and 2 lines has
                // its baseline at y + h/2 − T/2 + lineHeight + ascender.
                e.constant += -text.size.height / 2 + (lines - 1) * font->lineHeight() + font->ascender();
            } else {
                plus(size, 1);
            }
            break;
        // Any other attribute leaves the constraint unbuildable, so it stays pending.
        default: return false;
    }
    return true;
}

// Σ (x − bounds origin) of `from` and its ancestors below the holder: where
// the origin of `from`'s bounds space lies in the holder's.
void LayoutEngine::addOrigin(Expression& e, UIView* from, UIView* holder, bool horizontal) {
    // Example: a view at x 20 whose bounds origin is 5 adds x − 5 for each step up the tree.
    for (UIView* u = from; u && u != holder;) {
        auto& state = variablesFor(*u);
        e.add(horizontal ? state.x : state.y, 1);
        e.constant -= horizontal ? u->bounds().origin.x : u->bounds().origin.y;
        auto parent = u->superview();
        u = parent.get();
    }
}

// --- per-view variables ---

ViewLayoutState& LayoutEngine::variablesFor(UIView& view) {
    auto& state = view.layoutState();
    // Variables are made once per view; the participant index lets forget remove the view from the
    // list in constant time.
    if (state.hasVariables) return state;
    state.x = solver_.newVariable();
    state.y = solver_.newVariable();
    state.w = solver_.newVariable();
    state.h = solver_.newVariable();
    state.hasVariables = true;
    state.participant = participants_.size();
    participants_.push_back(&state);
    placeHolds(state);
    state.intrinsicDirty = true;
    // Syncing right away puts the intrinsic-size constraints in place before the first solve.
    syncView(state);
    return state;
}

void LayoutEngine::placeHolds(ViewLayoutState& state) {
    CGRect f = state.view->frame();
    // heldFrame is what syncView compares against to know whether a translating view's frame
    // moved.
    state.heldFrame = f;
    state.holdsRequired = state.translates;
    const double values[4] = {f.origin.x, f.origin.y, f.size.width, f.size.height};
    const uint32_t vars[4] = {state.x, state.y, state.w, state.h};
    for (int i = 0; i < 4; ++i)
        setInternal(state.holds[i], vars[i], values[i], Relation::Equal,
                    state.translates ? LinearSolver::kRequired : kStayWeight, state,
                    state.translates ? "autoresizing" : "stay");
}

void LayoutEngine::removeHolds(ViewLayoutState& state) {
    for (auto& id : state.holds) dropInternal(id);
}

void LayoutEngine::translationChanged(ViewLayoutState& state) {
    if (!state.hasVariables) return;
    removeHolds(state);
    // The intrinsic constraints are dropped because a translating view never gets any; a view that
    // stops translating gets them back through the dirty flag.
    for (auto& id : state.intrinsic) dropInternal(id);
    placeHolds(state);
    state.intrinsicDirty = true;
    syncView(state);
}

void LayoutEngine::intrinsicSizeInvalidated(ViewLayoutState& state) {
    state.intrinsicDirty = true;
    // −1 means no width has been measured, so syncView uses the plain intrinsic height and the
    // next solved width triggers a measurement.
    state.measuredWidth = -1;
    if (auto parent = state.view->superview()) parent->setNeedsLayout();
}

// Returns whether any hold or intrinsic constraint was set again.
bool LayoutEngine::syncView(ViewLayoutState& state) {
    UIView& view = *state.view;
    if (state.translates) {
        CGRect f = view.frame();
        if (CGRectEqualToRect(f, state.heldFrame)) return false;
        state.heldFrame = f;
        const double values[4] = {f.origin.x, f.origin.y, f.size.width, f.size.height};
        const uint32_t vars[4] = {state.x, state.y, state.w, state.h};
        for (int i = 0; i < 4; ++i)
            setInternal(state.holds[i], vars[i], values[i], Relation::Equal, LinearSolver::kRequired, state,
                        "autoresizing");
        return true;
    }
    if (!state.intrinsicDirty) return false;
    state.intrinsicDirty = false;
    CGSize size = view.intrinsicContentSize();
    // A negative value means no intrinsic size on that axis; other values are rounded up, so 20.3
    // becomes 21.
    if (size.width >= 0) size.width = std::ceil(size.width);
    if (size.height >= 0) size.height = std::ceil(size.height);
    if (auto* label = wrappingLabel(&view); label && state.measuredWidth >= 0)
        size.height = std::ceil(label->sizeThatFits(CGSizeMake(state.measuredWidth, 0)).height);
    updateIntrinsic(state, size);
    return true;
}

void LayoutEngine::updateIntrinsic(ViewLayoutState& state, CGSize size) {
    state.intrinsicSize = size;
    // Slots 0 and 1 are width's compression and hugging, slots 2 and 3 height's; a negative value
    // removes both on its axis.
    for (int axis = 0; axis < 2; ++axis) {
        double value = axis == 0 ? size.width : size.height;
        uint32_t var = axis == 0 ? state.w : state.h;
        if (value < 0) {
            dropInternal(state.intrinsic[2 * axis]);
            dropInternal(state.intrinsic[2 * axis + 1]);
            continue;
        }
        setInternal(state.intrinsic[2 * axis], var, value, Relation::GreaterOrEqual,
                    weightForPriority(state.compression[axis]), state, "compression");
        setInternal(state.intrinsic[2 * axis + 1], var, value, Relation::LessOrEqual,
                    weightForPriority(state.hugging[axis]), state, "hugging");
    }
}

// Holds have the form variable − value = 0, so the stored constant is −value. An existing hold is
// updated in place. If the solver refuses the update, the hold is dropped and added again from
// scratch, and a refusal of that addition is reported and leaves id empty.
void LayoutEngine::setInternal(uint32_t& id, uint32_t variable, double value, Relation relation, double weight,
                               ViewLayoutState& state, const char* what) {
    // A frame or intrinsic size that is no number (or infinite) holds nothing: the solver takes
    // only finite values, and the view is held again once the value is one.
    if (!std::isfinite(value)) return dropInternal(id);
    value = bounded(value);
    if (id != UINT32_MAX && solver_.contains(id)) {
        // An unchanged value touches nothing in the solver.
        if (solver_.constantOf(id) == -value) return;
        auto r = solver_.setConstant(id, -value);
        if (r.ok()) return;
        internals_.erase(id);
        id = UINT32_MAX;
    } else {
        dropInternal(id);
    }
    static const char* const names[] = {"minX", "minY", "width", "height"};
    const char* name = variable == state.x ? names[0] : variable == state.y ? names[1] : variable == state.w ? names[2] : names[3];
    const std::string_view kind(what);
    const Internal internal{state.view,
                            kind == "autoresizing" ? "NSAutoresizingMaskLayoutConstraint"
                            : kind == "stay"       ? "NSLayoutStay"
                                                   : "NSContentSizeLayoutConstraint",
                            name, relation};
    auto r = solver_.addConstraint({Term{variable, 1}}, -value, relation, weight);
    if (r.ok()) {
        id = r.constraint;
        internals_[id] = internal;
    } else {
        // Only required holds can be refused: the view's own constraints already fix it otherwise.
        reportConflict(describeInternal(internal, value), r.conflicts);
    }
}

void LayoutEngine::dropInternal(uint32_t& id) {
    if (id == UINT32_MAX) return;
    solver_.removeConstraint(id);
    internals_.erase(id);
    id = UINT32_MAX;
}

// Uninstalls the view's constraints and removes its holds and intrinsic constraints. A view
// without variables stops after the constraints.
void LayoutEngine::forget(ViewLayoutState& state) {
    for (const auto& c : state.constraints) {
        constraintRemoved(*c);
        c->installedView_.reset();
    }
    state.constraints.clear();
    if (!state.hasVariables) return;
    removeHolds(state);
    for (auto& id : state.intrinsic) dropInternal(id);
    state.hasVariables = false;
    if (state.moved) {
        std::erase(moved_, &state);
        state.moved = false;
    }
    // Swapped out of the list of participants.
    participants_[state.participant] = participants_.back();
    participants_[state.participant]->participant = state.participant;
    participants_.pop_back();
    state.participant = SIZE_MAX;
}

// Rounding to 1e-6 keeps solver noise out of frame comparisons.
CGRect LayoutEngine::solvedFrame(const ViewLayoutState& state) const {
    return CGRectMake(snap(solver_.value(state.x)), snap(solver_.value(state.y)), snap(solver_.value(state.w)),
                      snap(solver_.value(state.h)));
}

void LayoutEngine::retryPending(UIView& root) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto c = it->lock();
        auto holder = c ? c->installedView() : nullptr;
        // Dead, uninstalled, already entered or broken constraints leave the list.
        if (!holder || c->solverId_ != UINT32_MAX || c->broken_) {
            it = pending_.erase(it);
        } else if (holder->isDescendantOfView(&root) && enter(*holder, *c)) {
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

// --- conflicts ---

std::string LayoutEngine::describeInternal(const Internal& internal, double value) const {
    const char* relation = internal.relation == Relation::Equal            ? "=="
                           : internal.relation == Relation::GreaterOrEqual ? ">="
                                                                           : "<=";
    return std::string("<") + internal.kind + " " + NSLayoutObjectName(internal.view) + "." + internal.attribute + " " +
           relation + " " + NSStringWithFormat("%g", value) + ">";
}

std::string LayoutEngine::describeSolverConstraint(uint32_t id) const {
    // A user constraint describes itself, and a hold is rebuilt from its record; anything else
    // gives an empty string, which the report leaves out.
    if (auto it = owners_.find(id); it != owners_.end())
        if (auto c = it->second.lock()) return c->description();
    // A hold's value is the one it has now (its constant is minus the value).
    if (auto it = internals_.find(id); it != internals_.end()) return describeInternal(it->second, -solver_.constantOf(id));
    return {};
}

void LayoutEngine::reportConflict(const NSLayoutConstraint& refused, const std::vector<uint32_t>& conflicts) {
    reportConflict(refused.description(), conflicts);
}

// Lists the clashing constraints the solver named, then the refused one as the constraint being
// broken.
void LayoutEngine::reportConflict(const std::string& refused, const std::vector<uint32_t>& conflicts) {
    std::string text = "Unable to simultaneously satisfy constraints.\n(\n";
    for (uint32_t id : conflicts)
        if (std::string described = describeSolverConstraint(id); !described.empty())
            text += "    \"" + described + "\",\n";
    text += "    \"" + refused + "\"\n)\n\nWill attempt to recover by breaking constraint \n" + refused;
    NSLogv(text);
}

void ViewLayoutStateDeleter::operator()(ViewLayoutState* state) const {
    // Removing a view's layout state takes its constraints and holds out of the solver first.
    LayoutEngine::shared().forget(*state);
    delete state;
}

}  // namespace uikit_layout
