/*
 * Ends each table screen's load: it stops the refresh header, dismisses the overlay, reports a
 * missing connection, and tells the caller whether a document can be read.
 */
#include "TableScreenLoad.h"

#include <platform_foundation/NSLocalizedString.h>
#include <platform_net/NSURLError.h>
#include <ui_widgets/OVProgressHUD.h>
#include <ui_widgets/RFRefreshHeader.h>
#include <ui_widgets/RFRefreshSlots.h>

bool endTableScreenLoad(UITableView& table, const Value& document, const NSErrorPtr& error) {
    if (auto header = rf_header(table)) header->endRefreshing();
    if (OVProgressHUD::isVisible()) OVProgressHUD::dismiss();
    // Any error returns false, so callers keep their rows as they were.
    if (error) {
        if (error->code() == NSURLErrorNotConnectedToInternet)
            OVProgressHUD::showErrorWithStatus(NSLocalizedString("networkerrortitle"));
        return false;
    }
    return !document.isNull();  // an empty answer: nothing to show
}
