#pragma once
// The process's constraint layout engine: one solver for every view tree.
// Active constraints enter it as soon as their items sit inside the view
// that holds them (else they wait and are tried again at the next layout
// pass); a view taking part gets four variables (frame origin in its
// superview's bounds space, and size), fixed by required constraints while
// it translates its frame, else held by weak stays and its intrinsic size.
// A constraint relates its items in the bounds space of the view holding it.
//
// A layout pass settles in one go: the frames a superview's layoutSubviews
// (or a table sizing its cell) gives translating views during the pass are
// solved again before the views that follow them are laid out, and views a
// re-solve moves after their superview was laid out are laid out again
// before layoutIfNeeded returns.
//
// Main thread only.

#include "layout/LinearSolver.h"

#include <platform_uikit/NSLayoutConstraint.h>

#include <platform_runtime/Geometry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class NSLayoutConstraint;
class UILayoutGuide;
class UIView;

namespace uikit_layout {

// What the engine and the constraint API keep on a view.
struct ViewLayoutState {
    UIView* view = nullptr;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints;
    bool translates = true;
    float hugging[2] = {250, 250};
    float compression[2] = {750, 750};
    bool needsUpdateConstraints = false;
    bool intrinsicDirty = true;
    std::shared_ptr<UILayoutGuide> safeArea;
    // Engine variables, once the view takes part.
    bool hasVariables = false;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t holds[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};  // fixes or stays of x, y, w, h
    bool holdsRequired = false;
    CGRect heldFrame{};
    uint32_t intrinsic[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};  // w>=, w<=, h>=, h<=
    CGSize intrinsicSize{-1, -1};
    double measuredWidth = -1;  // the width a multi-line label's height was measured for
    // A translating view whose frame changed since the engine last held it (queued in moved_).
    bool moved = false;
    std::size_t participant = SIZE_MAX;  // index in the engine's list of views with variables
};

class LayoutEngine {
public:
    static LayoutEngine& shared();
    LinearSolver& solver() { return solver_; }

    // Hooks of UIView. A layoutIfNeeded is prepareLayout, the layer pass, then finishLayout,
    // inside a PassScope.
    static void prepareLayout(UIView& root);
    // Before a view's layoutSubviews: frames set since the last solve enter the engine, then the
    // view's constraint-driven subviews take their solved frames.
    static void applyFramesToSubviews(UIView& view);
    // After it: when its layoutSubviews moved a view that others follow, they follow now.
    static void didLayoutSubviews(UIView& view);
    // Lays out again the views under `root` that a re-solve during the pass moved after their
    // superview had been laid out.
    static void finishLayout(UIView& root);
    static void viewWillLeaveSuperview(UIView& view, UIView& parent);
    // A view's frame changed (setFrame, setBounds with a new size, setCenter, setTransform).
    static void frameDidChange(ViewLayoutState& state) {
        if (state.moved || !state.hasVariables || !state.translates) return;
        state.moved = true;
        shared().moved_.push_back(&state);
    }
    // Counts the layoutIfNeeded calls under way (they nest: a table lays out its cells in its own
    // pass); only the outermost drops what it could not lay out.
    class PassScope {
    public:
        PassScope() { ++shared().passDepth_; }
        ~PassScope() { --shared().passDepth_; }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
    };

    // A constraint a view started or stopped holding; a constant or translation change.
    void constraintAdded(UIView& holder, const std::shared_ptr<NSLayoutConstraint>& constraint);
    void constraintRemoved(NSLayoutConstraint& constraint);
    void constantChanged(NSLayoutConstraint& constraint);
    void translationChanged(ViewLayoutState& state);
    void intrinsicSizeInvalidated(ViewLayoutState& state);
    void forget(ViewLayoutState& state);

    // The frame the solver gives a view that takes part.
    CGRect solvedFrame(const ViewLayoutState& state) const;
    std::size_t activeConstraintCount() const { return owners_.size(); }
    std::size_t participantCount() const { return participants_.size(); }

private:
    struct Expression {
        std::vector<Term> terms;
        double constant = 0;
        void add(uint32_t variable, double coefficient) { terms.push_back(Term{variable, coefficient}); }
    };
    // The solver constraints that are not NSLayoutConstraint objects: a translating view's frame,
    // a weak stay, an intrinsic size. Described with the value they hold when asked.
    struct Internal {
        const UIView* view;
        const char* kind;       // the platform's class name for such a constraint
        const char* attribute;  // "minX", "minY", "width" or "height"
        Relation relation;
    };

    bool enter(UIView& holder, NSLayoutConstraint& constraint);
    // A new constant for a constraint in the solver; one the solver refuses is broken and logged.
    void moveConstant(NSLayoutConstraint& constraint, double constant);
    bool buildExpression(UIView& holder, NSLayoutConstraint& constraint, Expression& out);
    bool itemBox(UIView& holder, NSObject* item, NSLayoutAttribute attribute, Expression& out);
    void addOrigin(Expression& e, UIView* from, UIView* holder, bool horizontal);
    ViewLayoutState& variablesFor(UIView& view);
    void placeHolds(ViewLayoutState& state);
    void removeHolds(ViewLayoutState& state);
    // True when the engine's holds or intrinsic size of the view changed.
    bool syncView(ViewLayoutState& state);
    // A multi-line label's height for the width just solved; true when it was measured again.
    bool measureForSolvedWidth(ViewLayoutState& state);
    // Frames of moved translating views into the engine, labels measured for their new widths,
    // and the superviews of views whose solved frames moved asked to lay out (all but `applying`,
    // whose subviews the caller places). True when anything was solved again.
    bool catchUp(const UIView* applying);
    void placeSubviews(UIView& view);
    void updateIntrinsic(ViewLayoutState& state, CGSize size);
    void setInternal(uint32_t& id, uint32_t variable, double value, Relation relation, double weight,
                     ViewLayoutState& state, const char* what);
    void dropInternal(uint32_t& id);
    // Logs the refused constraint with every constraint it contradicts, each by its description.
    void reportConflict(const NSLayoutConstraint& refused, const std::vector<uint32_t>& conflicts);
    void reportConflict(const std::string& refused, const std::vector<uint32_t>& conflicts);
    std::string describeInternal(const Internal& internal, double value) const;
    // Empty for an id the engine no longer knows.
    std::string describeSolverConstraint(uint32_t id) const;
    void retryPending(UIView& root);

    LinearSolver solver_;
    std::unordered_map<uint32_t, std::weak_ptr<NSLayoutConstraint>> owners_;
    std::unordered_map<uint32_t, Internal> internals_;
    std::vector<std::weak_ptr<NSLayoutConstraint>> pending_;
    std::vector<std::weak_ptr<NSLayoutConstraint>> guided_;
    std::vector<ViewLayoutState*> participants_;  // views with variables
    std::vector<ViewLayoutState*> moved_;
    // Superviews asked to lay out by a re-solve during a pass, for finishLayout.
    std::vector<std::weak_ptr<UIView>> relayout_;
    int passDepth_ = 0;
};

double weightForPriority(float priority);

}  // namespace uikit_layout
