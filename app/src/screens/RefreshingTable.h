#pragma once
// The table a catalogue screen shows: the size of the screen's view (and following it), with
// the screen as its delegate and data source, and a pull-to-refresh header that calls the
// screen's "refreshData". The caller registers its cells and adds the table to its view.
//
// Main thread; the table holds the screen weakly, the header's target too.

#include <platform_uikit/UITableView.h>
#include <ui_widgets/RFRefreshNormalHeader.h>
#include <ui_widgets/RFRefreshSlots.h>

#include <memory>

template <class Screen>
std::shared_ptr<UITableView> makeRefreshingTable(Screen& screen) {
    auto table = std::make_shared<UITableView>(screen.view()->frame());
    // It follows the screen's view when the window is resized.
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto self = std::static_pointer_cast<Screen>(screen.shared_from_this());
    table->setDelegate(self);
    table->setDataSource(self);
    rf_setHeader(*table, RFRefreshHeader::headerWithRefreshingTarget<RFRefreshNormalHeader>(self, "refreshData"));
    return table;
}
