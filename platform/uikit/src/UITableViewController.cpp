/*
 * Provides a table view controller whose table shows a fixed list of sections and cells, set
 * either in code or by a loader through a registered selector. loadView ensures the controller's
 * view is a table, and setTableView wires the controller in as that table's data source and
 * delegate. Every data source and delegate answer reads the stored sections through staticSection.
 * Because staticSection turns an out-of-range section into null, each answer falls back to an
 * empty or automatic value.
 */
#include <platform_uikit/UITableViewController.h>

#include <platform_uikit/UIScreen.h>

#include <platform_runtime/NSException.h>

// Loaders (storyboards) hand static content over by selector: an array of
// sections {"rows": [cells], "headerTitle", "footerTitle", "rowHeight"}.
NS_CLASS_LOAD(UITableViewController) {
    // Parses the array argument into sections and then calls setStaticSections, so a loader gets
    // the same checks and reload that code does.
    cls.addInstanceOperation("setStaticSections:", [](NSObject& self, const Value::Array& args) {
        std::vector<UITableViewStaticSection> sections;
        // With no arguments an empty Value is read; binding the conditional's result to a
        // reference keeps that temporary alive for the loop.
        const Value& list = args.empty() ? Value() : args[0];
        for (std::size_t i = 0; i < list.count(); ++i) {
            const Value& d = list[i];
            UITableViewStaticSection section;
            // A title that is absent or not a string leaves the section's title unset.
            if (d.objectForKey("headerTitle").isString()) section.headerTitle = d.objectForKey("headerTitle").asStdString();
            if (d.objectForKey("footerTitle").isString()) section.footerTitle = d.objectForKey("footerTitle").asStdString();
            // Each section has one height, given to every one of its rows; a missing or non-number
            // value means automatic height.
            double height = d.objectForKey("rowHeight").isNumber() ? d.objectForKey("rowHeight").doubleValue()
                                                                  : UITableViewAutomaticDimension;
            const Value& rows = d.objectForKey("rows");
            for (std::size_t r = 0; r < rows.count(); ++r) {
                auto cell = rows[r].objectAs<UITableViewCell>();
                // Raises at the first row that is not a cell, naming its section and row index; no
                // sections are stored in that case.
                if (!cell)
                    NSException::raise(NSInvalidArgumentException,
                                       "-[" + self.className() + " setStaticSections:]: section " + std::to_string(i) +
                                           " row " + std::to_string(r) + " is not a table view cell");
                section.rows.push_back({std::move(cell), height});
            }
            sections.push_back(std::move(section));
        }
        static_cast<UITableViewController&>(self).setStaticSections(std::move(sections));
        return Value();
    });
}

// Null when the view is not a table view.
std::shared_ptr<UITableView> UITableViewController::tableView() {
    return std::dynamic_pointer_cast<UITableView>(view());
}

void UITableViewController::setTableView(std::shared_ptr<UITableView> table) {
    if (table) {
        // Needs the controller to have a shared owner; the table gets only weak references, so it
        // does not keep its controller alive.
        auto self = std::dynamic_pointer_cast<UITableViewController>(shared_from_this());
        table->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
        table->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
    }
    // A null table is still passed on, clearing the view.
    setView(std::move(table));
}

void UITableViewController::loadView() {
    // A nib (through the slot) may give the view; a table made elsewhere is wired here.
    UIViewController::loadView();
    // viewIfLoaded does not trigger another load; whatever the base left is reused if it is a
    // table.
    auto table = std::dynamic_pointer_cast<UITableView>(viewIfLoaded());
    // Otherwise a new table fills the main screen in the controller's style.
    if (!table) table = std::make_shared<UITableView>(UIScreen::mainScreen()->bounds(), style_);
    setTableView(std::move(table));
}

void UITableViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto table = tableView();
    // The view may have been set to one that is no table: then there is no selection to clear.
    if (!clearsSelection_ || !table) return;
    // Deselects with the same animated flag that the appearance uses.
    for (auto& path : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPath(path, animated);
}

void UITableViewController::setStaticSections(std::vector<UITableViewStaticSection> sections) {
    // Every row is checked before anything is stored, so a raise leaves the previous sections in
    // place.
    for (auto& section : sections)
        for (auto& row : section.rows)
            if (!row.cell)
                NSException::raise(NSInvalidArgumentException,
                                   "-[" + className() + " setStaticSections:]: a static row without a cell");
    static_ = std::move(sections);
    // Reloads only a table that is already loaded; an unloaded one reads the sections when it
    // first asks.
    if (auto table = std::dynamic_pointer_cast<UITableView>(viewIfLoaded())) table->reloadData();
}

const UITableViewStaticSection* UITableViewController::staticSection(int64_t section) const {
    // Negative and past-the-end indexes give null, and every answer below relies on this.
    if (section < 0 || section >= static_cast<int64_t>(static_.size())) return nullptr;
    return &static_[static_cast<std::size_t>(section)];
}

int64_t UITableViewController::numberOfSectionsInTableView(UITableView&) { return static_cast<int64_t>(static_.size()); }

int64_t UITableViewController::tableViewNumberOfRowsInSection(UITableView&, int64_t section) {
    auto* s = staticSection(section);
    return s ? static_cast<int64_t>(s->rows.size()) : 0;
}

UITableViewCellPtr UITableViewController::tableViewCellForRowAtIndexPath(UITableView&, NSIndexPath p) {
    auto* s = staticSection(p.section);
    // An out-of-range section or row gets no cell rather than an exception.
    if (!s || p.row < 0 || p.row >= static_cast<int64_t>(s->rows.size())) return nullptr;
    return s->rows[static_cast<std::size_t>(p.row)].cell;
}

std::optional<std::string> UITableViewController::tableViewTitleForHeaderInSection(UITableView&, int64_t section) {
    auto* s = staticSection(section);
    // Returns the stored optional, so a section without a title reports none.
    return s ? s->headerTitle : std::nullopt;
}

std::optional<std::string> UITableViewController::tableViewTitleForFooterInSection(UITableView&, int64_t section) {
    auto* s = staticSection(section);
    return s ? s->footerTitle : std::nullopt;
}

double UITableViewController::tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath p) {
    auto* s = staticSection(p.section);
    // Uses the same bounds rule as for cells; a bad path gets automatic height.
    if (!s || p.row < 0 || p.row >= static_cast<int64_t>(s->rows.size())) return UITableViewAutomaticDimension;
    return s->rows[static_cast<std::size_t>(p.row)].height;
}

double UITableViewController::tableViewHeightForHeaderInSection(UITableView&, int64_t section) {
    auto* s = staticSection(section);
    return s ? s->headerHeight : UITableViewAutomaticDimension;
}

double UITableViewController::tableViewHeightForFooterInSection(UITableView&, int64_t section) {
    auto* s = staticSection(section);
    return s ? s->footerHeight : UITableViewAutomaticDimension;
}
