/*
 * Home screen listing device models from the built-in deviceListRows, under a header that shows
 * this device's model and version pair. Nothing is fetched: viewDidLoad builds the table and fills
 * dataArray from that list. Selecting a row pushes a DetailViewController whose requestStr is that
 * row's modelStr.
 */
#include <app/screens/ViewController.h>

#include "DeviceListRows.h"

#include <app/screens/CommUtils.h>
#include <app/screens/InfoTableViewCell.h>

#include <device_and_dates/DVDeviceInfo.h>
#include <platform_foundation/NSLocalizedString.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UINib.h>

void ViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    navigationItem()->setTitle(NSLocalizedString("apptitle"));
    initTableView();
    LoadLocalData();
}

void ViewController::initTableView() {
    // Built like makeRefreshingTable but with no pull-to-refresh header, since the list is local.
    auto table = std::make_shared<UITableView>(view()->frame());
    // It follows the view when the window is resized.
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    table->setDelegate(self);
    table->setDataSource(self);
    table->registerNib(UINib::nibWithNibName("InfoTableViewCell", NSBundle::mainBundle()), "infoCell");
    setMTableview(table);

    // The header is 70 points tall and as wide as the view; every step below checks that it and
    // its labels exist.
    auto header = MainHeaderView::initWithFrame(CGRectMake(0, 0, view()->frame().size.width, 70));
    setMainV(header);
    if (header) {
        header->setBackgroundColor(CommUtils::getDarModeBackgroundColor());
        if (header->CpuFrqTitleLabel()) header->CpuFrqTitleLabel()->setText(NSLocalizedString("yourphonemodel"));
        auto device = DVDeviceInfo::deviceInfo();
        DVDeviceVersion version = device->deviceVersion();
        // Example: model M with version major 12 and minor 3 gives "M (12,3)".
        if (header->CpuFrqInfoLabel())
            header->CpuFrqInfoLabel()->setText(device->modelString() + " (" + std::to_string(version.major) + "," +
                                               std::to_string(version.minor) + ")");
    }
    table->setTableHeaderView(header);
    view()->addSubview(table);
}

void ViewController::LoadLocalData() {
    setDataArray(loadDatas());
    mTableview()->reloadData();
}

// Each row is a dictionary with "model" and "modelStr", the keys the cell and selection code read.
Value::Array ViewController::loadDatas() {
    Value::Array rows;
    rows.reserve(deviceListRows().size());
    for (const auto& row : deviceListRows())
        rows.push_back(Value::dict({{"model", Value(row.model)}, {"modelStr", Value(row.modelStr)}}));
    return rows;
}

int64_t ViewController::tableViewNumberOfRowsInSection(UITableView&, int64_t) {
    return static_cast<int64_t>(dataArray().size());
}

UITableViewCellPtr ViewController::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<InfoTableViewCell>(table.dequeueReusableCellWithIdentifier("infoCell", indexPath));
    if (!cell) cell = std::make_shared<InfoTableViewCell>(UITableViewCellStyleDefault, "infoCell");
    const Value& row = dataArray().at(static_cast<std::size_t>(indexPath.row));
    if (const auto& left = cell->leftLable()) {
        left->setText(row.objectForKey(Value("model")).stringValue() + "  (" +
                      row.objectForKey(Value("modelStr")).stringValue() + ")");
        left->setTextColor(CommUtils::getDarkModeTextColor());
    }
    return cell;
}

void ViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    auto detail = std::make_shared<DetailViewController>();
    setDetailVC(detail);
    // requestStr is set before the push because the detail screen's viewDidLoad reads it to start
    // its request.
    detail->setRequestStr(dataArray().at(static_cast<std::size_t>(indexPath.row)).objectForKey(Value("modelStr")).stringValue());
    detail->setHidesBottomBarWhenPushed(true);
    if (auto navigation = navigationController()) navigation->pushViewController(detail, true);
}
