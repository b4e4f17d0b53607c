#pragma once
// Turns the host's keys into what a finger would do on the app's current
// screen (taps at the centres of what shows, drags through touch
// injection, the platform's life-cycle and device switches), keeps the row
// cursor of the front table (in an alert or a presented sheet in front: its
// button cursor, which starts on the button Enter taps), and tells the
// status line's facts.
//
// Main thread; one per process, made after launch begins.

#include <app_host/HostKeys.h>

#include <platform_runtime/Geometry.h>
#include <platform_uikit/NSIndexPath.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LoadFailures;
class UIAlertController;
class UITableView;
class UIView;
class UIViewController;

class AppDriver {
public:
    AppDriver();

    // Does what the key does. False for a key that does nothing here.
    bool perform(const HostKey& key);
    bool quitRequested() const { return quit_; }
    bool helpShown() const { return help_; }
    void setHelpShown(bool shown) { help_ = shown; }

    // Pushes the controller of that name onto the first tab's navigation
    // stack (selecting the tab); an error text when it cannot.
    std::string present(const std::string& controllerClassName);

    // The front screen: the top presented controller, else the selected
    // tab's top controller.
    std::shared_ptr<UIViewController> frontController() const;
    // The first shown table view of the front controller; nullptr when none.
    std::shared_ptr<UITableView> frontTable() const;
    // The cursor's row in the front table (where it was left when the
    // table shows again), and the text rows (of the screen
    // text grid) it covers (in an alert or a sheet in front, those of its button under
    // the cursor); nothing when there is no row.
    std::optional<NSIndexPath> cursor();
    std::optional<std::pair<int, int>> cursorTextRows();
    // The text rows to keep in view: the alert in front's (its panels, without the dimming
    // behind), or the row of the mail composer's caret (found in `lines`, the screen text's);
    // nothing for other screens.
    std::optional<std::pair<int, int>> focusTextRows(const std::vector<std::string>& lines);

    // A background fetch the key asked for whose answer (the app calling the
    // completion handler, or the fetch expiring) is not recorded yet.
    bool fetchAnswerPending();

    // "active · airplane off · fetch: new data · catalogue: HTTP 500 · favourite not saved ·
    // console not kept · banner: … · url: … · outbox: …"
    std::string statusLine();
    // The same, one message an entry.
    std::vector<std::string> statusMessages();
    // The text rows of the front navigation bar, or of the bar a presented screen carries itself
    // (the mail composer's) ([barTop, barBottom), empty when none shows), and the first of the
    // tab bar, the first whose centre it covers (tabTop; INT_MAX when none shows, or a presented
    // screen covers it); neither behind an alert.
    struct BarRows {
        int barTop = 0, barBottom = 0, tabTop = std::numeric_limits<int>::max();
    };
    BarRows barRows() const;
    // The text rows a page of the row cursor (PgUp, PgDn) may cover: those of the front table
    // the terminal shows at once. 0 (at first): the rows the table itself shows.
    void setPageRows(int rows) { pageRows_ = rows; }
    // Where the status line reads the services' failed loads from.
    void setLoadFailures(std::shared_ptr<const LoadFailures> failures) { failures_ = std::move(failures); }
    // Called by the application for each presented notification.
    void noteBanner(const std::string& title, const std::string& body);
    // A message the status line shows for the whole run (a sandbox file the host could not use).
    void addStandingMessage(std::string message) { standing_.push_back(std::move(message)); }

private:
    std::vector<NSIndexPath> rows(UITableView& table) const;
    void syncCursor();
    void moveCursor(long delta, bool toEdge);
    // The rows a page moves the cursor by: as many as keep the cursor's row and the row a page
    // away in view together (at least one).
    long pageLength(bool down);
    bool tapView(UIView& view);
    bool tapCursorRow();
    bool tapTab(int index, bool next);
    bool goBack();
    bool tapRightBarButton();
    bool pullToRefresh();

    void rememberCursor();
    // The screen in front whose buttons the row keys reach: an alert, or a presented sheet
    // without a table (the store's product sheet); not the mail composer, whose keys type.
    std::shared_ptr<UIViewController> buttonSheet() const;
    // The buttons of such a screen, top to bottom and left to right, and the cursor's
    // index among them (on the button Enter taps when the screen is new); nothing when none
    // is in front or it has no button.
    std::vector<std::shared_ptr<UIView>> sheetButtons(UIViewController& sheet) const;
    std::shared_ptr<UIView> sheetCursorButton();
    bool moveSheetCursor(long delta, bool toEdge);
    // The button that closes the presented screen in front (its Done or Cancel); nullptr when none.
    std::shared_ptr<UIView> sheetCloseButton() const;

    std::weak_ptr<UIViewController> cursorSheet_;
    std::size_t sheetCursor_ = 0;
    std::weak_ptr<UITableView> cursorTable_;
    std::optional<NSIndexPath> cursor_;
    // The cursor of each table left for another screen, taken up again on return.
    std::vector<std::pair<std::weak_ptr<UITableView>, NSIndexPath>> leftCursors_;
    // The size of the fetch records when the unanswered fetch began.
    std::optional<std::uintmax_t> fetchRecordsAtAsk_;
    std::shared_ptr<const LoadFailures> failures_;
    int pageRows_ = 0;
    bool quit_ = false;
    bool help_ = false;
    std::string banner_;
    std::vector<std::string> standing_;
    std::chrono::steady_clock::time_point bannerTime_;
};
