/*
 * Release timeline: it fetches the catalogue's releases, keeps the first 50 dates and turns each
 * into a timeline row listing the names of the releases on that date. refreshData empties the
 * table before asking again, and each good answer replaces the rows. Rows alternate between two
 * background colours and take their height from their model's cellHeight.
 */
#include <app/screens/ReleaseHistoryController.h>

#include <app/AppConfiguration.h>
#include <app/api/ConnectionManager.h>
#include <app/screens/CUSTimelineCell.h>
#include <app/screens/CommUtils.h>

#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSLocalizedString.h>
#include <platform_uikit/UIImageNamed.h>
#include <ui_widgets/OVProgressHUD.h>

#include "RefreshingTable.h"
#include "TableScreenLoad.h"

NS_CLASS_LOAD(ReleaseHistoryController) {
    cls.addInstanceOperation("refreshData", [](NSObject& self, const Value::Array&) {
        static_cast<ReleaseHistoryController&>(self).refreshData();
        return Value();
    });
}

namespace {
// At most this many dates become rows; later items in the answer are dropped.
constexpr std::size_t kMaxDates = 50;
}

void ReleaseHistoryController::viewDidLoad() {
    UIViewController::viewDidLoad();
    navigationItem()->setTitle(NSLocalizedString("apptitle"));
    OVProgressHUD::setDefaultStyle(1);
    OVProgressHUD::show();
    initTableView();
    requestRHStatus("device");
}

void ReleaseHistoryController::initTableView() {
    auto table = makeRefreshingTable(*this);
    setMTableview(table);
    setDataArray({});
    table->registerClass<CUSTimelineCell>("CUSTimelineCell");
    view()->addSubview(table);
}

void ReleaseHistoryController::refreshData() {
    // Clearing first means old rows vanish while the new request is running.
    setDataArray({});
    mTableview()->reloadData();
    requestRHStatus("device");
}

void ReleaseHistoryController::requestRHStatus(const std::string&) {
    auto self = std::static_pointer_cast<ReleaseHistoryController>(shared_from_this());
    auto task = ConnectionManager::globalTimelinePostsWithBlock(
        AppConfiguration::catalogueURL("/api/ios/v4/releases"), [self](Value document, NSErrorPtr error) {
            if (!endTableScreenLoad(*self->mTableview(), document, error)) return;
            auto model = std::make_shared<RHModel>();
            // The answer is wrapped under "rhitems" so RHModel reads it as its item list.
            if (!model->initWithDictionary(Value::dict({{"rhitems", std::move(document)}}))) return;
            self->calcResult(model->rhitems());
        });
    task->resume();
}

void ReleaseHistoryController::calcResult(const std::vector<std::shared_ptr<ReleasesItem>>& items) {
    auto formatter = std::make_shared<NSDateFormatter>();
    formatter->setDateFormat("yyyy-MM-dd");
    auto icon = UIImageNamed("event");
    std::vector<CUSTimelineModelPtr> rows;
    // The first 50 items are kept in the order the answer gives them.
    const std::size_t count = std::min(items.size(), kMaxDates);
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& item = items[i];
        auto model = std::make_shared<CUSTimelineModel>();
        model->setModelIcon(icon);
        // The date string is parsed as yyyy-MM-dd for the time and also shown as it is in the
        // event text.
        model->setModelTime(formatter->dateFromString(item->date()));
        model->setEvent(item->date());
        std::string content;
        // Each name is put in front of the earlier ones: releases X then Y give "Y\nX\n", so the
        // list reads in reverse, each name followed by a newline.
        for (const auto& release : item->releases()) content = release->name() + "\n" + content;
        model->setContent(content);
        rows.push_back(model);
    }
    // The answer's rows replace what is shown, so overlapping loads never add up.
    setDataArray(std::move(rows));
    mTableview()->reloadData();
}

// Forwards to CommUtils::hex unchanged.
UIColorPtr ReleaseHistoryController::hex(const std::string& text, float alpha) const {
    return CommUtils::hex(text, alpha);
}

int64_t ReleaseHistoryController::tableViewNumberOfRowsInSection(UITableView&, int64_t) {
    return static_cast<int64_t>(dataArray().size());
}

double ReleaseHistoryController::tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath indexPath) {
    // Heights come from each model's own cellHeight; at() throws on a row outside dataArray.
    return dataArray().at(static_cast<std::size_t>(indexPath.row))->cellHeight();
}

UITableViewCellPtr ReleaseHistoryController::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<CUSTimelineCell>(
        table.dequeueReusableCellWithIdentifier("CUSTimelineCell", indexPath));
    if (!cell) cell = std::make_shared<CUSTimelineCell>(UITableViewCellStyleDefault, "CUSTimelineCell");
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    // Even rows take colour one and odd rows colour two.
    cell->setBackgroundColor(indexPath.row % 2 == 0 ? CommUtils::getHistoryColorOne() : CommUtils::getHistoryColorTwo());
    const auto& model = dataArray().at(static_cast<std::size_t>(indexPath.row));
    // Only the model shown in the last row, index size minus 1, is marked as last.
    if (indexPath.row == static_cast<int64_t>(dataArray().size()) - 1) model->setIsLast(true);
    cell->setModel(model);
    return cell;
}

void ReleaseHistoryController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
}
