#pragma once
// One pass of a table or collection view that calls out to its data source or delegate (a
// layout pass, a measurement of its rows), and whether such a call reloaded or updated that view
// meanwhile: what the pass worked out before may then name rows or items that are gone, so a
// layout pass starts over and a measurement leaves the reload's result in place.
//
// Main thread. A scope lives for one pass; passes of views inside cells nest.

#include <cstddef>
#include <vector>

namespace uikit_detail {

class LayoutPassScope {
public:
    explicit LayoutPassScope(const void* view) : index_(passes().size()) { passes().push_back({view, false}); }
    ~LayoutPassScope() { passes().resize(index_); }
    LayoutPassScope(const LayoutPassScope&) = delete;
    LayoutPassScope& operator=(const LayoutPassScope&) = delete;

    // A reload or update of the view since the scope began.
    bool changed() const { return passes()[index_].changed; }

    // Told by a view at each reload or update.
    static void noteChanged(const void* view) {
        for (auto& pass : passes())
            if (pass.view == view) pass.changed = true;
    }
    // Whether the innermost pass of `view` has seen a change (false outside a pass).
    static bool changedInPass(const void* view) {
        for (auto it = passes().rbegin(); it != passes().rend(); ++it)
            if (it->view == view) return it->changed;
        return false;
    }

private:
    struct Pass {
        const void* view;
        bool changed;
    };
    static std::vector<Pass>& passes() {
        static std::vector<Pass> open;
        return open;
    }
    std::size_t index_;
};

}  // namespace uikit_detail
