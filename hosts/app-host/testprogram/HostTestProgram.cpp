// The host with a small app of its own: three tabs (a list of 60 rows whose
// rows open a screen with a star button, a label, a button raising an
// alert, a row that holds the main thread for 3 s), a background fetch that
// raises a notification, and a controller named as the one --present pushes.
// The host's tests drive it through the same program code the firmware
// browser runs. With HOST_TEST_KITS=on its launch starts the analytics entry
// as the app's does (and with it every kit), with HOST_TEST_KITS=pages it also
// switches automatic page records on; otherwise no kit starts. For the hosts'
// benchmark: HOST_TEST_ANIMATIONS=off ends view animations at once, drawn in a
// terminal too (a printed run always does), and HOST_TEST_QUIET_FD=<descriptor>
// writes to that descriptor each moment the app is quiet (nothing queued or
// running, no load, nothing moving) as the steady clock's nanoseconds and a line
// break, without waking the main thread for it. For the host's tests of what
// outlives its end: HOST_TEST_SPINNER=on puts a turning spinner on the list,
// and HOST_TEST_LATE_TIMERS=on, once the host has ended, overwrites the stack
// it ran on and moves the main run loop's clock a minute on before the
// process settles, so a timer the host left behind fires at once, on memory
// that is no longer the host's (and crashes the program).

#include <app_host/AppHost.h>
#include <app_host/ExitSettle.h>
#include <app_host/IdleMonitor.h>

#include <analytics_usage/ZuzOzevo.h>

#include <platform_system/UNNotificationRequest.h>
#include <platform_system/UNUserNotificationCenter.h>
#include <platform_uikit/UIActivityIndicatorView.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIBarButtonItem.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UINavigationItem.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UITabBarItem.h>
#include <platform_uikit/UITableView.h>
#include <platform_uikit/UITableViewCell.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/RunLoopObserver.h>
#include <platform_net/URLLoadActivity.h>
#include <platform_runtime/ObjCRuntime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool switchedOn(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string(value) == "on";
}

std::shared_ptr<UILabel> makeLabel(const std::string& text, CGRect frame) {
    auto label = std::make_shared<UILabel>(frame);
    label->setText(text);
    return label;
}

// A table filling the controller's view, served by the controller.
template <class Controller>
std::shared_ptr<UITableView> addTable(Controller& controller) {
    auto table = std::make_shared<UITableView>(controller.view()->bounds());
    const auto self = controller.shared_from_this();
    table->setDataSource(std::dynamic_pointer_cast<UITableViewDataSource>(self));
    table->setDelegate(std::dynamic_pointer_cast<UITableViewDelegate>(self));
    controller.view()->addSubview(table);
    return table;
}

}  // namespace

class HostTestDetail : public UIViewController {
    NS_CLASS(HostTestDetail, UIViewController)
public:
    std::string name;
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        navigationItem()->setTitle(name);
        view()->addSubview(makeLabel("Opened " + name, CGRectMake(20, 200, 300, 22)));
        star_ = makeLabel("star off", CGRectMake(20, 260, 300, 22));
        view()->addSubview(star_);
        auto label = star_;
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::withTitle(
            "Star", UIBarButtonItemStylePlain, nullptr, "star",
            [label](UIBarButtonItem&) { label->setText(label->text() == "star off" ? "star on" : "star off"); }));
    }

private:
    std::shared_ptr<UILabel> star_;
};

class HostTestList : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
    NS_CLASS(HostTestList, UIViewController)
public:
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        navigationItem()->setTitle("Rows");
        table_ = addTable(*this);
        if (switchedOn("HOST_TEST_SPINNER")) {
            auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleMedium);
            spinner->setFrame(CGRectMake(300, 200, 20, 20));
            spinner->startAnimating();
            view()->addSubview(spinner);
        }
    }
    int64_t tableViewNumberOfRowsInSection(UITableView&, int64_t) override { return 60; }
    UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "row");
        cell->textLabel()->setText("Row " + std::to_string(indexPath.row + 1));
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override {
        table.deselectRowAtIndexPath(indexPath, true);
        auto detail = std::make_shared<HostTestDetail>();
        detail->name = "Row " + std::to_string(indexPath.row + 1);
        navigationController()->pushViewController(detail, true);
    }

private:
    std::shared_ptr<UITableView> table_;
};

class HostTestAbout : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
    NS_CLASS(HostTestAbout, UIViewController)
public:
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        navigationItem()->setTitle("no answer");
        table_ = addTable(*this);
    }
    int64_t tableViewNumberOfRowsInSection(UITableView&, int64_t) override { return 1; }
    UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView&, NSIndexPath) override {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "ask");
        cell->textLabel()->setText("Ask");
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override {
        table.deselectRowAtIndexPath(indexPath, false);
        auto alert = UIAlertController::alertControllerWithTitle("Question", "Go on?", UIAlertControllerStyleAlert);
        std::weak_ptr<HostTestAbout> weak = std::static_pointer_cast<HostTestAbout>(shared_from_this());
        auto answer = [weak](const std::string& text) {
            return [weak, text](UIAlertAction&) {
                if (auto self = weak.lock()) self->navigationItem()->setTitle("answered " + text);
            };
        };
        alert->addAction(UIAlertAction::actionWithTitle("No", UIAlertActionStyleCancel, answer("No")));
        alert->addAction(UIAlertAction::actionWithTitle("Maybe", UIAlertActionStyleDefault, answer("Maybe")));
        auto yes = UIAlertAction::actionWithTitle("Yes", UIAlertActionStyleDefault, answer("Yes"));
        alert->addAction(yes);
        alert->setPreferredAction(yes);
        presentViewController(alert, true);
    }

private:
    std::shared_ptr<UITableView> table_;
};

// One row whose tap holds the main thread for kBlockSeconds: a main-thread block as the kits'
// block checker sees one.
class HostTestBlock : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
    NS_CLASS(HostTestBlock, UIViewController)
public:
    static constexpr auto kBlock = std::chrono::seconds(12);
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        navigationItem()->setTitle(blocks_ ? "blocked " + std::to_string(blocks_) : "not blocked");
        table_ = addTable(*this);
    }
    int64_t tableViewNumberOfRowsInSection(UITableView&, int64_t) override { return 1; }
    UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView&, NSIndexPath) override {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "block");
        cell->textLabel()->setText("Block 12 s");
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override {
        table.deselectRowAtIndexPath(indexPath, false);
        // Holding the main thread is this row's whole purpose.
        std::this_thread::sleep_for(kBlock);
        navigationItem()->setTitle("blocked " + std::to_string(++blocks_));
    }

private:
    std::shared_ptr<UITableView> table_;
    int blocks_ = 0;
};

// The name --present jailbreaks pushes.
class IsJBViewController : public UIViewController {
    NS_CLASS(IsJBViewController, UIViewController)
public:
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        navigationItem()->setTitle("Presented");
        view()->addSubview(makeLabel("Presented by the host", CGRectMake(20, 200, 300, 22)));
    }
};

class HostTestDelegate : public UIResponder, public UIApplicationDelegate {
    NS_CLASS(HostTestDelegate, UIResponder)
public:
    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }

    bool applicationDidFinishLaunching(UIApplication& app, const Value&) override {
        std::printf("test delegate launched\n");  // goes to the console log
        // The analytics entry, reached by name as the app reaches it; it starts every kit.
        // HOST_TEST_KITS=pages also records the screens shown as automatic page records.
        const char* kits = std::getenv("HOST_TEST_KITS");
        const std::string kitsSetting = kits ? kits : "";
        if (kitsSetting == "pages") ZuzOzevo::setAutoPageEnabled(true);
        if (kitsSetting == "on" || kitsSetting == "pages")
            (void)performClassSelector("ZVConfigure", "initWithAppkey:channel:",
                                       {Value("7c41e9a0d25b83f61e0a94c7"), Value("App Store")});
        app.setMinimumBackgroundFetchInterval(UIApplicationBackgroundFetchIntervalMinimum);
        UNUserNotificationCenter::currentNotificationCenter()->requestAuthorizationWithOptions(7, [](bool, NSErrorPtr) {});
        auto tabs = std::make_shared<UITabBarController>();
        auto list = UINavigationController::withRootViewController(std::make_shared<HostTestList>());
        auto about = UINavigationController::withRootViewController(std::make_shared<HostTestAbout>());
        auto third = UINavigationController::withRootViewController(std::make_shared<HostTestBlock>());
        list->tabBarItem()->setTitle("List");
        about->tabBarItem()->setTitle("About");
        third->tabBarItem()->setTitle("Third");
        tabs->setViewControllers({list, about, third});
        if (!window_) window_ = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
        window_->setRootViewController(tabs);
        window_->makeKeyAndVisible();
        return true;
    }

    void applicationWillTerminate(UIApplication&) override { std::printf("test delegate will terminate\n"); }

    void applicationPerformFetch(UIApplication&, std::function<void(UIBackgroundFetchResult)> completion) override {
        auto content = std::make_shared<UNMutableNotificationContent>();
        content->body = "Something changed";
        auto trigger = UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(1.0, false);
        auto request = UNNotificationRequest::requestWithIdentifier("HostTestNotification", content, trigger);
        UNUserNotificationCenter::currentNotificationCenter()->addNotificationRequest(request, nullptr);
        completion(UIBackgroundFetchResultNewData);
    }

private:
    std::shared_ptr<UIWindow> window_;
};

namespace {

// After the host's own look at each turn (it draws then), so a report follows the draw.
constexpr int64_t kQuietReportOrder = 2000000;

int quietReportFd = -1;

void reportQuietNow() {
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(now.count()));
    // Dropped, never waited for, when the reader is behind.
    if (length > 0) (void)!::write(quietReportFd, line, static_cast<std::size_t>(length));
}

// Whether the main run loop is between its look before waiting and its waking.
std::atomic<bool> mainWaiting{false};

// Reports on `fd` each moment the app is quiet: at the end of a main-run-loop turn that leaves
// nothing to do, and, while the main loop waits, when the other queues' or the loads' last work
// ends with nothing left for the main queue (view animations are off then, so nothing moves).
// The main thread is never woken for it.
void reportQuietMoments(int fd) {
    quietReportFd = fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    static auto observer = std::make_shared<RunLoopObserver>(
        kCFRunLoopBeforeWaiting | kCFRunLoopAfterWaiting, true, kQuietReportOrder, [](CFRunLoopActivity activity) {
            mainWaiting.store(activity == kCFRunLoopBeforeWaiting);
            if (activity == kCFRunLoopBeforeWaiting && !IdleMonitor::busy(false)) reportQuietNow();
        });
    NSRunLoop::mainRunLoop()->addObserver(observer, NSRunLoopCommonModes);
    IdleMonitor::setQuietElsewhereObserver([] {
        if (mainWaiting.load() && !dispatch_main_queue_has_work() && dispatch_active_block_count() == 0 &&
            URLLoadingTaskCount() == 0)
            reportQuietNow();
    });
}

// What a timer or a main-queue block the host left behind would do while the process settles
// before its exit (the settle turns the main run loop while work arrives), done at once, on
// the host's ended frames filled with a pattern that is no valid address: whatever still
// points there reads pointers that fault when followed. The area covers the stack below the
// caller's frame, where the host ran, and stays filled: the calls below run deeper.
__attribute__((noinline)) void fireWhatTheHostLeft() {
    unsigned char ended[256 * 1024];
    std::memset(ended, 0xA5, sizeof ended);
    asm volatile("" : : "r"(ended) : "memory");
    ManualClock::install();
    ManualClock::advance(60);
    ManualClock::uninstall();
    asm volatile("" : : "r"(ended) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* animations = std::getenv("HOST_TEST_ANIMATIONS"); animations && std::string(animations) == "off")
        UIView::setAnimationsEnabled(false);
    if (const char* quiet = std::getenv("HOST_TEST_QUIET_FD"); quiet && *quiet) reportQuietMoments(std::atoi(quiet));
    const int code = AppHost::run(argc, argv, "HostTestDelegate");
    if (switchedOn("HOST_TEST_LATE_TIMERS")) fireWhatTheHostLeft();
    settleBeforeExit();
    return code;
}
