/*
 * Solves linear layout constraints incrementally with the simplex method, where a weight of
 * infinity makes a constraint required and any finite positive weight makes it optional. Each
 * constraint is kept as a Record and entered into a tableau of rows, each row giving one basic
 * symbol as a constant plus sorted cells of nonbasic symbols, with a separate objective row
 * summing the weighted error symbols. Entering a row eliminates its subject from the other rows,
 * found through per-symbol column lists, and then primal simplex minimizes the objective. A row
 * with no usable subject goes through an artificial-variable phase, and a refusal reports the
 * required constraints it contradicts. Changing a constant shifts the rows that hold the
 * constraint's marker and repairs them with dual simplex, rebuilding the whole tableau when a
 * required constraint is contradicted.
 */
#include "layout/LinearSolver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace uikit_layout {

namespace {

// The tolerance below which a coefficient counts as cancelled, so rows keep only cells that really
// matter.
bool nearZero(double v) { return std::fabs(v) < LinearSolver::kEpsilon; }

}  // namespace

// --- rows ---

double LinearSolver::Row::coefficientFor(uint32_t symbol) const {
    // Cells stay sorted by symbol, so lookup is a binary search, and a symbol with no cell has
    // coefficient 0.
    auto it = std::lower_bound(cells.begin(), cells.end(), symbol,
                               [](const Cell& c, uint32_t s) { return c.symbol < s; });
    return it != cells.end() && it->symbol == symbol ? it->coefficient : 0.0;
}

void LinearSolver::Row::add(uint32_t symbol, double coefficient) {
    auto it = std::lower_bound(cells.begin(), cells.end(), symbol,
                               [](const Cell& c, uint32_t s) { return c.symbol < s; });
    // When a sum cancels, the cell is erased to keep rows free of near-zero cells; for example, a
    // cell 2.0 on symbol 3 followed by add(3, -2.0) leaves no cell for 3.
    if (it != cells.end() && it->symbol == symbol) {
        it->coefficient += coefficient;
        if (nearZero(it->coefficient)) cells.erase(it);
    } else if (!nearZero(coefficient)) {
        cells.insert(it, Cell{symbol, coefficient});
    }
}

// Adds factor times `other` to this row, and reports through `added` the symbols this row did not
// hold before, so the caller can list the row in their columns.
void LinearSolver::Row::addRow(const Row& other, double factor, std::vector<uint32_t>* added) {
    constant += other.constant * factor;
    // Merged in place from the back, after making room for the symbols new to this row.
    std::size_t fresh = 0;
    // First pass counts the symbols of `other` missing here; for this {1,4} and other {2,4,5},
    // fresh is 2 and the row grows to four cells.
    auto a = cells.begin();
    for (const auto& b : other.cells) {
        while (a != cells.end() && a->symbol < b.symbol) ++a;
        if (a == cells.end() || a->symbol != b.symbol) ++fresh;
    }
    const std::ptrdiff_t old = static_cast<std::ptrdiff_t>(cells.size());
    cells.resize(cells.size() + fresh);
    // Merges from the back: i reads the old cells, j reads `other` and k writes. Because k never
    // falls below i, no unread cell is overwritten.
    std::ptrdiff_t i = old - 1, j = static_cast<std::ptrdiff_t>(other.cells.size()) - 1,
                   k = static_cast<std::ptrdiff_t>(cells.size()) - 1;
    bool zeros = false;
    while (j >= 0) {
        const Cell& b = other.cells[j];
        // A larger symbol from this row goes straight to its final slot.
        if (i >= 0 && cells[i].symbol > b.symbol) {
            cells[k--] = cells[i--];
        } else if (i >= 0 && cells[i].symbol == b.symbol) {
            // A shared symbol is summed; a cancelled result is flagged so it can be erased once
            // the merge is done.
            double c = cells[i--].coefficient + b.coefficient * factor;
            zeros |= nearZero(c);
            cells[k--] = Cell{b.symbol, c};
            --j;
        } else {
            // A symbol only `other` holds counts as new only when its scaled coefficient is not
            // near zero.
            double c = b.coefficient * factor;
            if (nearZero(c))
                zeros = true;
            else if (added)
                added->push_back(b.symbol);
            cells[k--] = Cell{b.symbol, c};
            --j;
        }
    }
    // The cells before i are where they were.
    if (zeros)
        cells.erase(std::remove_if(cells.begin(), cells.end(), [](const Cell& c) { return nearZero(c.coefficient); }),
                    cells.end());
}

void LinearSolver::Row::remove(uint32_t symbol) {
    auto it = std::lower_bound(cells.begin(), cells.end(), symbol,
                               [](const Cell& c, uint32_t s) { return c.symbol < s; });
    if (it != cells.end() && it->symbol == symbol) cells.erase(it);
}

void LinearSolver::Row::negate() {
    constant = -constant;
    for (auto& c : cells) c.coefficient = -c.coefficient;
}

// 0 = constant + c·symbol + rest  becomes  symbol = -(constant + rest) / c.
void LinearSolver::Row::solveFor(uint32_t symbol) {
    // Needs a nonzero coefficient for `symbol`. Example: 0 = 6 + 2x + 4y gives c = 2 and factor
    // -0.5, so the row becomes x = -3 - 2y.
    double c = coefficientFor(symbol);
    remove(symbol);
    double factor = -1.0 / c;
    constant *= factor;
    for (auto& cell : cells) cell.coefficient *= factor;
}

// lhs = constant + Σ (lhs not among the cells)  becomes  rhs = ... in terms of lhs.
void LinearSolver::Row::solveFor(uint32_t lhs, uint32_t rhs) {
    // Moves lhs to the right side as -1·lhs; for example s = 4 + 2e becomes 0 = 4 + 2e - s, which
    // gives e = -2 + 0.5s.
    add(lhs, -1.0);
    solveFor(rhs);
}

bool LinearSolver::Row::substitute(uint32_t symbol, const Row& row, std::vector<uint32_t>* added) {
    // False when the row does not hold the symbol, so the row is left unchanged.
    double c = coefficientFor(symbol);
    if (c == 0.0) return false;
    remove(symbol);
    addRow(row, c, added);
    return true;
}

// --- symbols and the tableau ---

LinearSolver::LinearSolver() = default;

// Symbol ids index parallel tables (kind, owning record, row index, column, mark). They are handed
// out densely and never reused.
uint32_t LinearSolver::newSymbol(Kind kind, uint32_t owner) {
    kinds_.push_back(kind);
    owners_.push_back(owner);
    rowIndex_.push_back(-1);
    columns_.emplace_back();
    marks_.push_back(0);
    return static_cast<uint32_t>(kinds_.size() - 1);
}

uint32_t LinearSolver::newVariable() { return newSymbol(Kind::External); }

double LinearSolver::value(uint32_t variable) const {
    // A nonbasic symbol sits at zero in simplex, so only a basic one has a value other than 0,
    // namely its row's constant.
    int32_t index = variable < rowIndex_.size() ? rowIndex_[variable] : -1;
    return index >= 0 ? rows_[index].row.constant : 0.0;
}

template <class F>
void LinearSolver::eachRowWith(uint32_t symbol, const F& f) {
    // Column lists are lazy: they may name rows that no longer hold the symbol, symbols that are
    // no longer basic, or the same basic twice. This pass visits each live row once and compacts
    // the list to those rows.
    auto& column = columns_[symbol];
    // The epoch stamps visited basics without clearing marks_ on every call; when it wraps to
    // zero, the marks are reset so an old stamp cannot match.
    if (++epoch_ == 0) {
        std::fill(marks_.begin(), marks_.end(), 0);
        epoch_ = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < column.size(); ++i) {
        const uint32_t basic = column[i];
        const int32_t index = rowIndex_[basic];
        if (index < 0 || marks_[basic] == epoch_) continue;
        const double c = rows_[index].row.coefficientFor(symbol);
        // A stale entry is dropped simply by not being kept.
        if (c == 0.0) continue;
        marks_[basic] = epoch_;
        column[kept++] = basic;
        f(index, c);
    }
    column.resize(kept);
}

void LinearSolver::noteCells(uint32_t basic, const std::vector<uint32_t>& symbols) {
    for (uint32_t symbol : symbols) columns_[symbol].push_back(basic);
}

void LinearSolver::insertRow(uint32_t basic, Row row) {
    // Lists the new basic in the column of each of its cells; entries are never taken out here,
    // only dropped later by eachRowWith.
    for (const auto& cell : row.cells) columns_[cell.symbol].push_back(basic);
    rowIndex_[basic] = static_cast<int32_t>(rows_.size());
    rows_.push_back(Basic{basic, std::move(row)});
}

LinearSolver::Row LinearSolver::takeRow(int32_t index) {
    Row row = std::move(rows_[index].row);
    rowIndex_[rows_[index].symbol] = -1;
    // The last row fills the hole so rows_ stays dense, and its basic's index is updated to match.
    if (static_cast<std::size_t>(index) != rows_.size() - 1) {
        rows_[index] = std::move(rows_.back());
        rowIndex_[rows_[index].symbol] = index;
    }
    rows_.pop_back();
    return row;
}

void LinearSolver::substitute(uint32_t symbol, const Row& row) {
    // The symbol is about to become basic, and a basic symbol may appear in no other row, so it is
    // eliminated from every row, from the objective and, during phase one, from the artificial
    // objective.
    eachRowWith(symbol, [&](int32_t index, double) {
        auto& basic = rows_[index];
        added_.clear();
        basic.row.substitute(symbol, row, &added_);
        noteCells(basic.symbol, added_);
        // A restricted basic that went negative is queued for dualOptimize.
        if (restricted(basic.symbol) && basic.row.constant < 0.0) infeasible_.push_back(basic.symbol);
    });
    columns_[symbol].clear();  // no row holds it any more
    objective_.substitute(symbol, row);
    if (artificial_) artificial_->substitute(symbol, row);
}

void LinearSolver::pivot(int32_t index, uint32_t entering) {
    uint32_t leaving = rows_[index].symbol;
    Row row = takeRow(index);
    // The row expressed `leaving`; it is rewritten to express `entering`, and `leaving` becomes
    // nonbasic at zero.
    row.solveFor(leaving, entering);
    substitute(entering, row);
    insertRow(entering, std::move(row));
}

// Primal simplex: the lowest symbol with a negative objective coefficient
// enters, the tightest restricted row leaves (lowest symbol on ties), which
// cannot cycle.
void LinearSolver::optimize(Row& objective) {
    for (;;) {
        uint32_t entering = UINT32_MAX;
        for (const auto& cell : objective.cells) {
            // Cells are sorted, so this picks the lowest improving symbol. A dummy marker of a
            // required equality must stay at zero and never enters.
            if (cell.coefficient < -kEpsilon && kinds_[cell.symbol] != Kind::Dummy) {
                entering = cell.symbol;
                break;
            }
        }
        if (entering == UINT32_MAX) return;
        int32_t leaving = -1;
        double best = std::numeric_limits<double>::infinity();
        eachRowWith(entering, [&](int32_t i, double c) {
            const auto& basic = rows_[i];
            // External basics are unrestricted and never limit the step. Only a row with a
            // negative coefficient bounds how far `entering` can rise: for s = 6 - 2e the ratio is
            // 3.
            if (kinds_[basic.symbol] == Kind::External || c >= -kEpsilon) return;
            double ratio = -basic.row.constant / c;
            if (ratio < best - kEpsilon ||
                (ratio < best + kEpsilon && leaving >= 0 && basic.symbol < rows_[leaving].symbol)) {
                best = std::min(best, ratio);
                leaving = i;
            }
        });
        // No row bounds the entering symbol, so the objective could fall without end.
        if (leaving < 0) throw std::logic_error("layout solver: unbounded objective");
        pivot(leaving, entering);
    }
}

// Dual simplex over the rows whose restricted basic went negative.
bool LinearSolver::dualOptimize() {
    while (!infeasible_.empty()) {
        uint32_t leaving = infeasible_.back();
        infeasible_.pop_back();
        int32_t index = rowIndex_[leaving];
        // An entry may be stale: an earlier pivot already made it nonnegative, or it is no longer
        // basic.
        if (index < 0 || rows_[index].row.constant >= -kEpsilon) continue;
        uint32_t entering = UINT32_MAX;
        double best = std::numeric_limits<double>::infinity();
        for (const auto& cell : rows_[index].row.cells) {
            if (cell.coefficient <= kEpsilon || kinds_[cell.symbol] == Kind::Dummy) continue;
            // The smallest ratio of objective coefficient to positive row coefficient picks the
            // entering symbol that keeps the objective optimal.
            double ratio = objective_.coefficientFor(cell.symbol) / cell.coefficient;
            if (ratio < best - kEpsilon) {
                best = ratio;
                entering = cell.symbol;
            }
        }
        // No positive cell means the row cannot be made nonnegative; the caller falls back to a
        // rebuild.
        if (entering == UINT32_MAX) {
            infeasible_.clear();
            return false;
        }
        pivot(index, entering);
    }
    return true;
}

// --- adding ---

LinearSolver::AddResult LinearSolver::addConstraint(const std::vector<Term>& terms, double constant, Relation relation,
                                                    double weight) {
    if (!std::isfinite(constant)) throw std::invalid_argument("layout solver: non-finite constant");
    for (const auto& t : terms) {
        if (!std::isfinite(t.coefficient)) throw std::invalid_argument("layout solver: non-finite coefficient");
        if (t.variable >= kinds_.size() || kinds_[t.variable] != Kind::External)
            throw std::invalid_argument("layout solver: unknown variable");
    }
    // Written as !(weight > 0) so that NaN is rejected too; an infinite weight is taken as
    // required.
    if (!(weight > 0)) throw std::invalid_argument("layout solver: weight must be positive");
    // Records are never erased, so an id stays valid, and a refused constraint remains as a dead
    // record.
    uint32_t id = static_cast<uint32_t>(records_.size());
    Record record;
    record.terms = terms;
    record.constant = constant;
    record.relation = relation;
    record.weight = weight;
    record.live = true;
    records_.push_back(std::move(record));
    AddResult result = enter(id);
    if (!result.ok()) records_[id].live = false;
    return result;
}

LinearSolver::AddResult LinearSolver::enter(uint32_t id) {
    Record& rec = records_[id];
    const bool required = std::isinf(rec.weight);
    Row row;
    row.constant = rec.constant;
    for (const auto& t : rec.terms) {
        if (nearZero(t.coefficient)) continue;
        int32_t index = rowIndex_[t.variable];
        // A basic variable is replaced by its row, so the new row holds only nonbasic symbols.
        if (index >= 0)
            row.addRow(rows_[index].row, t.coefficient);
        else
            row.add(t.variable, t.coefficient);
    }
    uint32_t marker, other = UINT32_MAX;
    if (rec.relation != Relation::Equal) {
        // expression >= 0:  expression - slack (+ error) = 0;  <= mirrors it.
        double sign = rec.relation == Relation::GreaterOrEqual ? -1.0 : 1.0;
        marker = newSymbol(Kind::Slack, id);
        row.add(marker, sign);
        rec.markerCoefficient = sign;
        if (!required) {
            other = newSymbol(Kind::Error, id);
            row.add(other, -sign);
            objective_.add(other, rec.weight);
        }
    } else if (!required) {
        marker = newSymbol(Kind::Error, id);
        other = newSymbol(Kind::Error, id);
        row.add(marker, -1.0);
        row.add(other, 1.0);
        rec.markerCoefficient = -1.0;
        objective_.add(marker, rec.weight);
        objective_.add(other, rec.weight);
    } else {
        // A required equality's dummy marker is never in the objective; it identifies the
        // constraint for removal, constant changes and conflict reports.
        marker = newSymbol(Kind::Dummy, id);
        row.add(marker, 1.0);
        rec.markerCoefficient = 1.0;
    }
    rec.marker = marker;
    rec.other = other;
    // A nonnegative constant lets a restricted subject with a negative coefficient start feasible.
    if (row.constant < 0.0) row.negate();

    AddResult result;
    uint32_t subject = UINT32_MAX;
    bool allDummies = true;
    for (const auto& cell : row.cells) {
        // An external symbol can take any sign, so it is the preferred subject.
        if (kinds_[cell.symbol] == Kind::External) {
            subject = cell.symbol;
            break;
        }
        if (kinds_[cell.symbol] != Kind::Dummy) allDummies = false;
    }
    if (subject == UINT32_MAX) {
        // Example: 0 = 5 - s gives s = 5, which is nonnegative because the constant is.
        if (restricted(marker) && row.coefficientFor(marker) < 0.0)
            subject = marker;
        else if (other != UINT32_MAX && restricted(other) && row.coefficientFor(other) < 0.0)
            subject = other;
    }
    // With only dummies, the row is a relation among required equalities: a nonzero constant
    // contradicts them, and zero means it already holds.
    if (subject == UINT32_MAX && allDummies) {
        if (!nearZero(row.constant)) {
            collectConflicts(row, id, result.conflicts);
            return result;
        }
        subject = marker;  // redundant: holds already
    }
    if (subject == UINT32_MAX) {
        if (!addWithArtificial(std::move(row), id, result.conflicts)) {
            // The pivots of the failed phase one changed the basis, so the real objective is
            // optimized again.
            optimize(objective_);
            return result;
        }
    } else {
        row.solveFor(subject);
        substitute(subject, row);
        insertRow(subject, std::move(row));
    }
    rec.inTableau = true;
    optimize(objective_);
    result.constraint = id;
    return result;
}

bool LinearSolver::addWithArtificial(Row row, uint32_t id, std::vector<uint32_t>& conflicts) {
    // Phase one: an artificial basic equal to the row is minimized with a copy of the row as
    // objective, and the row is feasible when it reaches zero.
    uint32_t art = newSymbol(Kind::Slack);
    Row objective = row;
    insertRow(art, std::move(row));
    // Lets substitute keep this objective in step with the pivots.
    artificial_ = &objective;
    optimize(objective);
    artificial_ = nullptr;
    bool success = nearZero(objective.constant);
    // If the artificial is still basic, its row is taken out; on success, a remaining symbol is
    // pivoted in for it, restricted symbols first.
    if (isBasic(art)) {
        Row remaining = takeRow(rowIndex_[art]);
        if (!success) {
            collectConflicts(remaining, id, conflicts);
        } else if (!remaining.cells.empty()) {
            uint32_t entering = UINT32_MAX;
            for (const auto& cell : remaining.cells)
                if (restricted(cell.symbol)) {
                    entering = cell.symbol;
                    break;
                }
            if (entering == UINT32_MAX) entering = remaining.cells.front().symbol;
            remaining.solveFor(art, entering);
            substitute(entering, remaining);
            insertRow(entering, std::move(remaining));
        }
    }
    // Dropping the artificial from every row and the objective fixes it at zero.
    eachRowWith(art, [&](int32_t index, double) { rows_[index].row.remove(art); });
    columns_[art].clear();
    objective_.remove(art);
    return success;
}

// The required constraints whose markers hold the refused row away from zero (the refused
// constraint's own marker is in the row too: it is no conflict of its own).
void LinearSolver::collectConflicts(const Row& row, uint32_t refused, std::vector<uint32_t>& conflicts) const {
    for (const auto& cell : row.cells) {
        uint32_t owner = owners_[cell.symbol];
        // Skipped: symbols with no owning record, the refused constraint's own symbols and symbols
        // of optional constraints.
        if (owner == kNoConstraint || owner == refused || !std::isinf(records_[owner].weight)) continue;
        if (std::find(conflicts.begin(), conflicts.end(), owner) == conflicts.end()) conflicts.push_back(owner);
    }
}

// --- removing ---

int32_t LinearSolver::markerLeavingRow(uint32_t marker) {
    double r1 = std::numeric_limits<double>::infinity(), r2 = r1;
    int32_t first = -1, second = -1, third = -1;
    // Picks the row in which the marker becomes basic for removal: first the restricted row with a
    // negative coefficient and the least ratio, then the least ratio among positive coefficients,
    // and last an external row.
    eachRowWith(marker, [&](int32_t i, double c) {
        if (kinds_[rows_[i].symbol] == Kind::External) {
            third = i;
        } else if (c < 0.0) {
            double r = -rows_[i].row.constant / c;
            if (r < r1) r1 = r, first = i;
        } else {
            double r = rows_[i].row.constant / c;
            if (r < r2) r2 = r, second = i;
        }
    });
    return first >= 0 ? first : second >= 0 ? second : third;
}

void LinearSolver::takeOut(uint32_t id) {
    Record& rec = records_[id];
    if (!rec.inTableau) return;
    rec.inTableau = false;
    // The weights of the constraint's error symbols leave the objective, expanded through their
    // rows when they are basic.
    for (uint32_t symbol : {rec.marker, rec.other}) {
        if (symbol == UINT32_MAX || kinds_[symbol] != Kind::Error) continue;
        int32_t index = rowIndex_[symbol];
        if (index >= 0)
            objective_.addRow(rows_[index].row, -rec.weight);
        else
            objective_.add(symbol, -rec.weight);
    }
    int32_t index = rowIndex_[rec.marker];
    // With its marker basic, dropping that row removes the constraint; otherwise the marker is
    // pivoted in and its row discarded.
    if (index >= 0) {
        (void)takeRow(index);
    } else if ((index = markerLeavingRow(rec.marker)) >= 0) {
        uint32_t leaving = rows_[index].symbol;
        Row row = takeRow(index);
        row.solveFor(leaving, rec.marker);
        substitute(rec.marker, row);
    }
    optimize(objective_);
}

void LinearSolver::removeConstraint(uint32_t id) {
    // The cleared record keeps its slot, so other ids stay valid.
    if (!contains(id)) return;
    takeOut(id);
    records_[id].live = false;
    records_[id].terms.clear();
}

// --- constants and edits ---

LinearSolver::AddResult LinearSolver::setConstant(uint32_t id, double constant) {
    if (!std::isfinite(constant)) throw std::invalid_argument("layout solver: non-finite constant");
    AddResult result;
    if (!contains(id)) return result;
    Record& rec = records_[id];
    double delta = constant - rec.constant;
    rec.constant = constant;
    result.constraint = id;
    // An unchanged constant, or a constraint outside the tableau, needs no tableau work.
    if (delta == 0.0 || !rec.inTableau) return result;
    // The system with the new constant is the old one with the marker
    // shifted: marker_old = marker_new + delta / markerCoefficient.
    double shift = delta / rec.markerCoefficient;
    int32_t index = rowIndex_[rec.marker];
    bool redundantRequired = false;
    if (index >= 0) {
        Row& row = rows_[index].row;
        row.constant -= shift;
        // A basic dummy means the others already imply this equality, and any nonzero value now
        // contradicts them.
        if (kinds_[rec.marker] == Kind::Dummy)
            redundantRequired = !nearZero(row.constant);
        else if (row.constant < 0.0)
            infeasible_.push_back(rec.marker);
    } else {
        // A nonbasic marker moves every row that holds it by coefficient times shift.
        eachRowWith(rec.marker, [&](int32_t i, double c) {
            auto& basic = rows_[i];
            basic.row.constant += c * shift;
            if (restricted(basic.symbol) && basic.row.constant < 0.0) infeasible_.push_back(basic.symbol);
            // A required equality that the others already implied (its dummy marker is basic)
            // no longer holds: the new constant contradicts them.
            if (kinds_[basic.symbol] == Kind::Dummy && !nearZero(basic.row.constant)) redundantRequired = true;
        });
    }
    if (!redundantRequired && dualOptimize()) return result;
    // The new constant contradicts required constraints: rebuild without it, then try it again.
    rec.inTableau = false;
    rebuild();
    result = enter(id);
    if (!result.ok()) rec.live = false;
    return result;
}

uint32_t LinearSolver::addEditVariable(uint32_t variable, double weight, double initialValue) {
    // The optional equality variable - initialValue = 0; a later setConstant(id, -v) suggests v.
    auto result = addConstraint({Term{variable, 1.0}}, -initialValue, Relation::Equal, weight);
    return result.constraint;  // optional constraints always enter
}

void LinearSolver::rebuild() {
    // Every symbol starts nonbasic again and each live record in the tableau is re-entered in id
    // order, with fresh marker symbols.
    rows_.clear();
    for (auto& column : columns_) column.clear();
    infeasible_.clear();
    objective_ = Row{};
    std::fill(rowIndex_.begin(), rowIndex_.end(), -1);
    for (uint32_t id = 0; id < records_.size(); ++id) {
        if (!records_[id].live || !records_[id].inTableau) continue;
        records_[id].inTableau = false;
        // A record refused during the rebuild becomes dead.
        if (!enter(id).ok()) records_[id].live = false;
    }
}

}  // namespace uikit_layout
