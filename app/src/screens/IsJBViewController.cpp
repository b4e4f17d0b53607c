/*
 * Lists jailbreak entries read from the jailbreak feed: one cell per entry with its iOS range,
 * tool name and caveats. viewDidLoad shows the overlay, builds the refreshing table and requests
 * the list; refreshData repeats the request. Each good answer replaces dataArray and reloads; a
 * failed or unreadable one leaves the shown rows as they were.
 */
#include <app/screens/IsJBViewController.h>

#include <app/AppConfiguration.h>
#include <app/api/ConnectionManager.h>
#include <app/screens/JBTableViewCell.h>

#include <platform_foundation/NSLocalizedString.h>
#include <platform_uikit/UINib.h>
#include <ui_widgets/OVProgressHUD.h>

#include "RefreshingTable.h"
#include "TableScreenLoad.h"

// Makes refreshData reachable by name from the pull-to-refresh header.
NS_CLASS_LOAD(IsJBViewController) {
    cls.addInstanceOperation("refreshData", [](NSObject& self, const Value::Array&) {
        static_cast<IsJBViewController&>(self).refreshData();
        return Value();
    });
}

void IsJBViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    navigationItem()->setTitle(NSLocalizedString("apptitle"));
    OVProgressHUD::setDefaultStyle(1);
    OVProgressHUD::show();
    initTableView();
    requestJBStatus("device");
}

void IsJBViewController::initTableView() {
    auto table = makeRefreshingTable(*this);
    setMTableview(table);
    // Starts empty, so the table shows zero rows until the first answer.
    setDataArray({});
    table->registerNib(UINib::nibWithNibName("JBTableViewCell", NSBundle::mainBundle()), "jbInfoCell");
    view()->addSubview(table);
}

void IsJBViewController::refreshData() { requestJBStatus("device"); }

// The string parameter is unnamed, so whatever is passed has no effect on the request.
void IsJBViewController::requestJBStatus(const std::string&) {
    auto self = std::static_pointer_cast<IsJBViewController>(shared_from_this());
    auto task = ConnectionManager::globalTimelinePostsWithBlock(
        AppConfiguration::jailbreakURL("/jailbreaks.json"), [self](Value document, NSErrorPtr error) {
            if (!endTableScreenLoad(*self->mTableview(), document, error)) return;
            auto model = std::make_shared<JBInfoModel>();
            if (!model->initWithDictionary(std::move(document))) return;
            // The answer's entries replace the list instead of being appended.
            self->setDataArray(model->jailbreaks());
            self->mTableview()->reloadData();
        });
    task->resume();
}

// An entry with no ios range gives empty start and end. Example: start A, end empty gives "iOS A";
// start A, end B gives "iOS A --> B".
void IsJBViewController::fillCell(JBTableViewCell& cell, const JailbreaksItem& item) {
    const std::string start = item.ios() ? item.ios()->start() : std::string();
    const std::string end = item.ios() ? item.ios()->end() : std::string();
    if (const auto& version = cell.jbVersionLabel())
        version->setText(end.empty() ? "iOS " + start : "iOS " + start + " --> " + end);
    const auto& tools = cell.jbToolsLabel();
    const auto& tips = cell.jbTipsLabel();
    // A jailbroken entry shows its tool name and caveats; any other shows fixed English texts that
    // are not localized.
    if (item.jailbroken()) {
        if (tools) tools->setText("✅ Jailbreak using [" + item.name() + "]");
        if (tips) tips->setText(item.caveats());
    } else {
        if (tools) tools->setText("❌  No jailbreak yet . Check back later!");
        if (tips)
            tips->setText("If you are already jailbroken, we recommend that you do not upgrade or you will lose your "
                          "jailbreak!");
    }
}

int64_t IsJBViewController::tableViewNumberOfRowsInSection(UITableView&, int64_t) {
    return static_cast<int64_t>(dataArray().size());
}

UITableViewCellPtr IsJBViewController::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<JBTableViewCell>(table.dequeueReusableCellWithIdentifier("jbInfoCell", indexPath));
    if (!cell) cell = std::make_shared<JBTableViewCell>(UITableViewCellStyleDefault, "jbInfoCell");
    // at() throws on a row outside dataArray.
    fillCell(*cell, *dataArray().at(static_cast<std::size_t>(indexPath.row)));
    return cell;
}

void IsJBViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
}
