/*
 * Shows one device model's firmware builds from the catalogue, signed builds first, and lets the
 * user mark that model as the one favourite kept in ECUserDefaultsUtil together with its
 * signed-build count. viewDidLoad builds the star button and the refreshing table, shows the
 * progress overlay and requests the model named by requestStr. The answer passes
 * endTableScreenLoad, then calcAndSortData fills dataArray, reloads the table and calls
 * resetNotification, which rewrites the stored count only while this model is the favourite.
 * collect toggles the favourite and redraws the star from what the store then holds.
 */
#include <app/screens/DetailViewController.h>

#include <app/AppConfiguration.h>
#include <app/api/ConnectionManager.h>
#include <app/screens/CommUtils.h>
#include <app/screens/InfoTableViewCell.h>
#include <app/store/ECUserDefaultsUtil.h>

#include <platform_foundation/NSLocalizedString.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIBarButtonItem.h>
#include <platform_uikit/UIImageNamed.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UINib.h>
#include <ui_widgets/OVProgressHUD.h>

#include "RefreshingTable.h"
#include "TableScreenLoad.h"

// Registers collect: and refreshData by name, so the star button's action and the pull-to-refresh
// header can reach them; a call to collect: with no argument passes a null sender, which collect
// ignores because the button cast fails.
NS_CLASS_LOAD(DetailViewController) {
    cls.addInstanceOperation("collect:", [](NSObject& self, const Value::Array& args) {
        static_cast<DetailViewController&>(self).collect(args.empty() ? nullptr : args[0].asObject());
        return Value();
    });
    cls.addInstanceOperation("refreshData", [](NSObject& self, const Value::Array&) {
        static_cast<DetailViewController&>(self).refreshData();
        return Value();
    });
}

// True only when both a stored favourite and requestStr exist and the two strings are equal;
// either one missing gives false.
bool DetailViewController::isFavourite() const {
    auto favourite = ECUserDefaultsUtil::favModelStr();
    return favourite && requestStr() && *favourite == *requestStr();
}

void DetailViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto navigation = navigationController()) navigation->navigationBar()->setTintColor(UIColor::whiteColor());

    auto button = std::make_shared<UIButton>(CGRectMake(35, 0, 24, 24));
    button->setTag(301);
    // The action holds the screen weakly, so a button that outlives the screen does nothing
    // instead of keeping it alive; it re-enters through performSelector with the tapped button as
    // sender.
    std::weak_ptr<NSObject> weakSelf = shared_from_this();
    button->addTarget(shared_from_this(), "collect:",
                      [weakSelf](UIControl& sender, UIEvent*) {
                          if (auto self = weakSelf.lock())
                              (void)performSelector(self.get(), "collect:", {Value(sender.shared_from_this())});
                      },
                      UIControlEventTouchUpInside);
    setFavButton(button);
    auto item = UIBarButtonItem::withCustomView(button);
    // The first star shows the stored favourite as it is when the view loads.
    button->setImage(UIImageNamed(isFavourite() ? "ECBusLineStarOn" : "ECBusLineStarOff"), UIControlStateNormal);
    navigationItem()->setRightBarButtonItem(item);

    initTableView();
    // endTableScreenLoad takes this overlay down when the request answers.
    OVProgressHUD::setDefaultStyle(1);
    OVProgressHUD::show();
    if (requestStr()) requestStatusWithiPhoneModel(*requestStr());
}

void DetailViewController::initTableView() {
    auto table = makeRefreshingTable(*this);
    // Registers "infoCell", the identifier tableViewCellForRowAtIndexPath dequeues.
    table->registerNib(UINib::nibWithNibName("InfoTableViewCell", NSBundle::mainBundle()), "infoCell");
    setMTableview(table);
    view()->addSubview(table);
}

void DetailViewController::requestStatusWithiPhoneModel(const std::string& identifier) {
    // The callback holds the screen strongly, so it stays alive until the answer arrives; a failed
    // or empty load, or a document the model cannot read, leaves the title and rows as they were.
    auto self = std::static_pointer_cast<DetailViewController>(shared_from_this());
    auto task = ConnectionManager::globalTimelinePostsWithBlock(
        AppConfiguration::catalogueURL("/api/ios/v4/device/" + identifier), [self](Value document, NSErrorPtr error) {
            if (!endTableScreenLoad(*self->mTableview(), document, error)) return;
            auto model = std::make_shared<IpswV4Model>();
            if (!model->initWithDictionary(std::move(document))) return;
            self->navigationItem()->setTitle(model->name());
            self->calcAndSortData(model->firmwares());
        });
    task->resume();
}

// Stable split into signed and unsigned builds, each keeping its order. Example: [A unsigned, B
// signed, C signed] gives the count "2" and the rows B, C, A.
void DetailViewController::calcAndSortData(const std::vector<std::shared_ptr<FirmwareItem>>& firmwares) {
    std::vector<std::shared_ptr<FirmwareItem>> signedBuilds, unsignedBuilds;
    for (const auto& item : firmwares) (item->isSigned() ? signedBuilds : unsignedBuilds).push_back(item);
    // The count is taken before the unsigned builds are appended, so it counts signed builds only.
    setValidCountStr(std::to_string(signedBuilds.size()));
    signedBuilds.insert(signedBuilds.end(), unsignedBuilds.begin(), unsignedBuilds.end());
    setDataArray(std::move(signedBuilds));
    mTableview()->reloadData();
    // Runs after setValidCountStr, so the store receives the count just computed.
    resetNotification();
}

void DetailViewController::resetNotification() {
    // A count the store could not save stays its last save error, which the host shows.
    if (isFavourite() && validCountStr()) (void)ECUserDefaultsUtil::setValidCount(*validCountStr());
}

void DetailViewController::collect(const std::shared_ptr<NSObject>& sender) {
    auto button = std::dynamic_pointer_cast<UIButton>(sender);
    if (!button) return;
    // Unsetting the favourite clears the stored count only when clearing the model succeeded.
    if (isFavourite()) {
        if (ECUserDefaultsUtil::setFavModel("")) (void)ECUserDefaultsUtil::setValidCount("");
    } else {
        // Only warns; the model is saved as favourite whatever the background refresh status is.
        checkBackgroundStatus();
        // The stored count is the new favourite's own, or none while it is not known (its builds
        // did not load): the previous favourite's count would read as a change at the next check.
        if (ECUserDefaultsUtil::setFavModel(requestStr().value_or("")))
            (void)ECUserDefaultsUtil::setValidCount(validCountStr().value_or(""));
    }
    // What the store holds, whether the change could be saved or not.
    button->setImage(UIImageNamed(isFavourite() ? "ECBusLineStarOn" : "ECBusLineStarOff"), UIControlStateNormal);
}

void DetailViewController::checkBackgroundStatus() {
    // Any status other than Available shows the localized info message.
    if (UIApplication::sharedApplication()->backgroundRefreshStatus() != UIBackgroundRefreshStatusAvailable)
        OVProgressHUD::showInfoWithStatus(NSLocalizedString("backgroundUnavaiable"));
}

void DetailViewController::refreshData() {
    if (requestStr()) requestStatusWithiPhoneModel(*requestStr());
}

int64_t DetailViewController::tableViewNumberOfRowsInSection(UITableView&, int64_t) {
    // One section; the row count is the size of dataArray.
    return static_cast<int64_t>(dataArray().size());
}

UITableViewCellPtr DetailViewController::tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<InfoTableViewCell>(table.dequeueReusableCellWithIdentifier("infoCell", indexPath));
    if (!cell) cell = std::make_shared<InfoTableViewCell>(UITableViewCellStyleDefault, "infoCell");
    // at() throws if the row index is outside dataArray.
    const auto& item = dataArray().at(static_cast<std::size_t>(indexPath.row));
    if (const auto& left = cell->leftLable()) {
        // Left text reads "version  (buildid)", with two spaces before the parenthesis.
        left->setText(item->version() + "  (" + item->buildid() + ")");
        left->setTextColor(CommUtils::getDarkModeTextColor());
    }
    if (const auto& right = cell->rightLabel()) right->setText(item->isSigned() ? "✅" : "❌");
    return cell;
}

void DetailViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    // Selection only flashes; no row leads anywhere.
    table.deselectRowAtIndexPath(indexPath, true);
}
