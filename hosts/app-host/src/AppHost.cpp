#include <app_host/AppHost.h>

#include <app_host/AppDriver.h>
#include <app_host/CollectionHosts.h>
#include <app_host/ConsoleRedirect.h>
#include <app_host/DeviceScreens.h>
#include <app_host/HostInput.h>
#include <app_host/HostOptions.h>
#include <app_host/IdleMonitor.h>
#include <app_host/LoadFailures.h>
#include <app_host/TerminalScreen.h>
#include <app_host/UnwritableFolder.h>


#include <catalogue_server/CatalogueServer.h>
#include <catalogue_server/CommandLineError.h>

#include <platform_dispatch/DispatchPrestart.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_dispatch/RunLoopObserver.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxLimits.h>
#include <platform_foundation/SandboxLock.h>
#include <platform_net/SecTrustedRoots.h>
#include <platform_net/URLTransportPreload.h>
#include <platform_runtime/NSException.h>
#include <platform_uikit/MFMailComposeViewController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UIView.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <langinfo.h>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double kIdleLimitSeconds = 10;
// Work ending on other threads wakes the main loop itself (IdleMonitor::wakeMainWhenQuiet); this
// look is only the fallback for anything that ends without a wake-up.
constexpr double kIdleCheckInterval = 0.05;
constexpr const char* kDefaultMailAccount = "user@localhost";
// Workers the app's launch keeps busy at once (its kits' first blocks): made before the transfer
// library's load.
constexpr std::size_t kLaunchWorkers = 4;
// The moves (animations, a scroll view's bounce) a waiting key ends early, at most: a transition
// and what its completions start end in a handful; an animation its own end starts again (a
// pulse) would be ended for ever, and runs its time once that many ended.
constexpr int kMaxAnimationEndsPerKey = 64;
// How often a shown spinner is looked at again (its frame changes a tenth of a second).
constexpr double kSpinnerFrameSeconds = 0.1;
// The narrowest the app's windows are laid out for a narrow terminal: narrower, a device's
// builds and their marks, and the tab titles, no longer fit side by side. A narrower terminal
// shows one line saying how wide it must be.
constexpr int kNarrowestLayoutColumns = 40;

void say(int fd, const std::string& line) {
    std::string text = "firmware-browser: " + line + "\n";
    (void)!write(fd, text.data(), text.size());
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The printed screen as a terminal may take it. Its texts come from the services' documents, so
// a control character there (an escape sequence that sets the window title or clears the
// screen, say) must arrive as text, not as a command: it shows in caret notation ("^[") as the
// drawn screen shows it, a C1 control as "?". Line breaks stay.
std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The screen's rows with each run's colours as 24-bit ANSI escapes, reset after each run; the
// texts made printable as above.
std::string ansiScreen(const UIScreenText& screen) {
    std::string out;
    auto sgr = [&](int base, uint32_t c) {
        out += "\x1b[" + std::to_string(base) + ";2;" + std::to_string((c >> 16) & 0xFF) + ";" +
               std::to_string((c >> 8) & 0xFF) + ";" + std::to_string(c & 0xFF) + "m";
    };
    for (const auto& row : screen.runs) {
        int column = 0;
        for (const auto& run : row) {
            out.append(static_cast<std::size_t>(std::max(0, run.column - column)), ' ');
            if (run.foreground) sgr(38, run.foreground);
            if (run.background) sgr(48, run.background);
            out += printable(run.text);
            if (run.foreground || run.background) out += "\x1b[0m";
            column = run.column + run.width;
        }
        out += '\n';
    }
    return out;
}

void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
}

std::terminate_handler gPreviousTerminate = nullptr;
// The host's own stderr (the process's goes to the console log) and that log's path, for the
// line an app ended by an uncaught exception leaves on the terminal.
int gHostErrFd = -1;
std::string gConsoleLogPath;

// The exception that ends the app, in a few words: its name and reason.
std::string uncaughtDescription() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "std::terminate was called";
    try {
        std::rethrow_exception(current);
    } catch (const NSException& e) {
        return "uncaught exception '" + e.name() + "', reason: '" + e.reason() + "'";
    } catch (const std::exception& e) {
        return std::string("uncaught exception: ") + e.what();
    } catch (...) {
        return "uncaught exception of an unknown type";
    }
}

void restoreThenTerminate() {
    TerminalScreen::restoreAtExit();
    if (gHostErrFd >= 0)
        say(gHostErrFd, "the app ended on an " + uncaughtDescription() + " (details in " + gConsoleLogPath + ")");
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

// Settles, takes the keys one by one, then prints or draws; ends the app.
// Interactive, it draws whenever the screen text changed and holds typed
// keys back only while the screen moves, which a waiting key ends at once;
// it never gives up on a busy app.
class HostSession {
public:
    HostSession(const HostOptions& options, bool interactive, int outFd, int errFd)
        : options_(options), interactive_(interactive), outFd_(outFd), errFd_(errFd) {
        for (const auto& name : options.keys)
            if (auto key = hostKeyFromName(name)) keys_.push_back(*key);
    }
    // The timers call the session by its address: none outlives it. The main run loop turns
    // again after the session ended, while the process settles before its exit.
    ~HostSession() {
        if (idleTimer_) idleTimer_->invalidate();
        if (spinTimer_) spinTimer_->invalidate();
        for (const auto& timer : bannerTimers_) timer->invalidate();
    }
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    void attach(TerminalScreen* screen, HostInput* input) {
        screen_ = screen;
        input_ = input;
    }

    int exitCode() const { return exitCode_; }
    AppDriver& driver() { return driver_; }

    // After each main-run-loop turn.
    void afterTurn() {
        auto app = UIApplication::sharedApplication();
        if (app->isTerminated() || ending_) return;
        if (!started_) {
            started_ = true;
            fitWindowsToTerminal();
            if (options_.present == std::string("jailbreaks")) {
                std::string why = driver_.present("IsJBViewController");
                if (!why.empty()) return fail("cannot present the jailbreak list: " + why);
            }
            if (!interactive_ || !keys_.empty()) beginWaiting();
        }
        if (waiting_) {
            checkIdle();
            if (ending_) return;
        }
        if (interactive_) redrawIfChanged();
    }

    // Keys from the terminal (interactive only).
    void keysArrived() {
        if (!screen_) return;
        auto codes = screen_->readKeys();
        if (input_) input_->consumed();
        // Quitting does not wait behind the keys before it, however many the app has still to
        // take (unless the key types text in the composer).
        for (int code : codes)
            if (auto key = hostKeyFromCode(code); key && key->action == HostAction::Quit && !typesText(*key)) {
                keys_.clear();
                return finish(0);
            }
        for (int code : codes) {
            std::optional<HostKey> key;
            if (!decoder_.take(code, key)) continue;  // a character's first bytes
            if (key && key->action == HostAction::Suspend) {
                suspendToShell();  // at once, as the terminal's own suspend key would
                continue;
            }
            if (driver_.helpShown()) {
                // The key list scrolls with the row keys; any other key closes it.
                if (key && (key->action == HostAction::CursorDown || key->action == HostAction::PageDown)) {
                    helpScroll_ += key->action == HostAction::PageDown ? 5 : 1;
                } else if (key && (key->action == HostAction::CursorUp || key->action == HostAction::PageUp)) {
                    helpScroll_ = std::max(0, helpScroll_ - (key->action == HostAction::PageUp ? 5 : 1));
                } else {
                    driver_.setHelpShown(false);
                    helpScroll_ = 0;
                }
                continue;
            }
            if (!key) continue;
            if (waiting_) {
                keys_.push_back(*key);  // taken in order once the screen stands still
                continue;
            }
            if (IdleMonitor::busy(true)) {
                keys_.push_back(*key);
                beginWaiting();
                continue;
            }
            press(*key);
            if (ending_) return;
        }
        redrawIfChanged(true);
    }

    void signalArrived(int signal) {
        if (signal == SIGTSTP) return suspendToShell();
        if (signal == SIGWINCH || signal == SIGCONT) {
            if (!screen_) return;
            // Continued after a stop the host did not make itself, the shell had the terminal.
            if (signal == SIGCONT)
                screen_->resume();
            else
                screen_->resize();
            fitWindowsToTerminal();
            redrawIfChanged(true);
            return;
        }
        finish(0);
    }

    void bannerShown(const std::string& title, const std::string& body) {
        driver_.noteBanner(title, body);
        if (interactive_) {
            // The banner leaves the status line after its time: one more draw then.
            std::erase_if(bannerTimers_, [](const auto& timer) { return !timer->isValid(); });
            auto timer = NSTimer::timerWithTimeInterval(5.05, false, [this](const std::shared_ptr<NSTimer>&) { redrawIfChanged(true); });
            NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
            bannerTimers_.push_back(std::move(timer));
        }
    }

private:
    // Whether the key would be typed as text where it goes now: into the composer's body.
    bool typesText(const HostKey& key) const {
        return !key.text.empty() && std::dynamic_pointer_cast<MFMailComposeViewController>(driver_.frontController());
    }

    // Ctrl-Z: the terminal back as the shell left it, the job stopped until `fg`, then the app
    // drawn again at the terminal's size then.
    void suspendToShell() {
        if (screen_) screen_->suspend();
        HostInput::stopAsTheShellAsks();
        if (!screen_) return;
        screen_->resume();
        fitWindowsToTerminal();
        redrawIfChanged(true);
    }

    void press(const HostKey& key) {
        endsForKey_ = 0;
        driver_.perform(key);
        if (driver_.quitRequested()) return finish(0);
        // Keys from --keys (and keys typed while the app was busy) wait for quiet.
        if (!keys_.empty() || !interactive_) beginWaiting();
    }

    // A terminal narrower than the screen gets the app laid out at its width (down to the
    // narrowest layout), as a resized window; a wider one the screen's own width again. So it is
    // for any screen, the default device's, another device's or one APP_SCREEN gives: only the
    // width the windows are laid out at follows the terminal; the screen and the device stay.
    void fitWindowsToTerminal() {
        if (!interactive_ || !screen_) return;
        const CGSize screen = UIScreen::mainScreen()->bounds().size;
        const int screenColumns = static_cast<int>(std::ceil(screen.width / kScreenTextColumnPoints));
        const int columns = std::min(screenColumns, std::max(screen_->columns(), kNarrowestLayoutColumns));
        const double width = columns == screenColumns ? screen.width : columns * kScreenTextColumnPoints;
        UIApplication::sharedApplication()->resizeWindowArea(CGSizeMake(width, screen.height));
    }

    void beginWaiting() {
        waiting_ = true;
        confirmations_ = 0;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(kIdleLimitSeconds));
        IdleMonitor::wakeMainWhenQuiet(true);
        if (!idleTimer_) {
            idleTimer_ = NSTimer::timerWithTimeInterval(kIdleCheckInterval, true, [](const std::shared_ptr<NSTimer>&) {});
            NSRunLoop::mainRunLoop()->addTimer(idleTimer_, NSRunLoopCommonModes);
        }
    }

    // A key waiting while the screen moves (typed, not printed) ends what moves at once, as at
    // its end: of what the key waits on, the animation that ends first (then a scroll view's
    // bounce or glide), one a turn, so that the completions it queues run before the next ends,
    // as in their time. True when it ended one; the turn that runs its completions follows.
    bool endMovesForWaitingKey() {
        if (!interactive_ || keys_.empty() || endsForKey_ >= kMaxAnimationEndsPerKey) return false;
        if (!IdleMonitor::endFirstMove()) return false;
        ++endsForKey_;
        NSRunLoop::mainRunLoop()->performBlock([] {});
        return true;
    }

    void stopWaiting() {
        waiting_ = false;
        IdleMonitor::wakeMainWhenQuiet(false);
        if (idleTimer_) {
            idleTimer_->invalidate();
            idleTimer_.reset();
        }
    }

    void checkIdle() {
        // Printed, the screen and status line show what a fetch's answer made of them.
        const bool fetchPending = !interactive_ && driver_.fetchAnswerPending();
        bool busy = fetchPending || IdleMonitor::busy(interactive_);
        if (interactive_ && std::chrono::steady_clock::now() > deadline_) busy = false;  // take the key anyway
        if (busy) {
            confirmations_ = 0;
            if (endMovesForWaitingKey()) return;
            if (std::chrono::steady_clock::now() > deadline_) {
                auto running = IdleMonitor::stillRunning();
                if (fetchPending) running.push_back("a background fetch without its answer");
                std::string list;
                for (const auto& r : running) list += (list.empty() ? "" : ", ") + r;
                fail("the app did not settle within 10 s: " + list + " still ran");
            }
            return;
        }
        // Quiet on two looks a turn apart: what a turn just handled may have queued more.
        if (++confirmations_ < 2) {
            NSRunLoop::mainRunLoop()->performBlock([] {});
            return;
        }
        if (!keys_.empty()) {
            HostKey key = keys_.front();
            keys_.pop_front();
            confirmations_ = 0;
            press(key);
            return;
        }
        stopWaiting();
        if (!interactive_) {
            if (options_.color == std::string("always")) {
                writeAll(outFd_, ansiScreen(UIScreenTextCapture()) + printable(driver_.statusLine()) + "\n");
            } else {
                // A line a row, the last one too when it is blank.
                writeAll(outFd_, printable(textSnapshot() + "\n" + driver_.statusLine()) + "\n");
            }
            finish(0);
            return;
        }
        redrawIfChanged(true);
    }

    void redrawIfChanged(bool force = false) {
        if (!screen_) return;
        UIScreenText capture = UIScreenTextCapture();
        TerminalScreen::Frame frame;
        frame.lines = std::move(capture.lines);
        frame.runs = std::move(capture.runs);
        // The columns the windows cover: fewer than the screen's when they were laid out narrower.
        const double areaWidth = UIApplication::sharedApplication()->windowAreaSize().width;
        frame.columns = std::min(capture.columns, static_cast<int>(std::ceil(areaWidth / kScreenTextColumnPoints)));
        frame.rows = capture.rows;
        frame.cursorRows = driver_.cursorTextRows();
        frame.focusRows = driver_.focusTextRows(frame.lines);
        const auto bars = driver_.barRows();
        frame.barTop = bars.barTop;
        frame.barBottom = bars.barBottom;
        frame.tabTop = std::min(bars.tabTop, capture.rows);
        frame.leastColumns = std::min(capture.columns, kNarrowestLayoutColumns);
        frame.status = driver_.statusMessages();
        frame.help = driver_.helpShown();
        frame.helpScroll = helpScroll_;
        const bool spinning = std::any_of(capture.elements.begin(), capture.elements.end(), [](const UIScreenElement& e) {
            return e.kind == UIScreenElementKind::Indicator;
        });
        keepSpinning(spinning);
        if (!force && frame == last_) return;
        screen_->draw(frame);
        driver_.setPageRows(screen_->scrolledRowsShown());
        last_ = std::move(frame);
    }

    // While a spinner shows, the screen is looked at again a frame's time later so it turns.
    void keepSpinning(bool spinning) {
        if (!spinning) {
            if (spinTimer_) spinTimer_->invalidate();
            spinTimer_.reset();
            return;
        }
        if (spinTimer_) return;
        spinTimer_ = NSTimer::timerWithTimeInterval(kSpinnerFrameSeconds, true,
                                                    [this](const std::shared_ptr<NSTimer>&) { redrawIfChanged(); });
        NSRunLoop::mainRunLoop()->addTimer(spinTimer_, NSRunLoopCommonModes);
    }

    void fail(const std::string& why) {
        TerminalScreen::restoreAtExit();
        say(errFd_, why);
        finish(1);
    }

    void finish(int code) {
        if (ending_) return;
        ending_ = true;
        exitCode_ = code;
        stopWaiting();
        UIApplication::sharedApplication()->simulateTerminate();
    }

    HostOptions options_;
    bool interactive_;
    int outFd_, errFd_;
    AppDriver driver_;
    TerminalScreen* screen_ = nullptr;
    HostInput* input_ = nullptr;
    HostKeyDecoder decoder_;
    std::deque<HostKey> keys_;
    bool started_ = false, waiting_ = false, ending_ = false;
    int confirmations_ = 0;
    // Moves ended early since the last key was pressed.
    int endsForKey_ = 0;
    int exitCode_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<NSTimer> idleTimer_;
    std::shared_ptr<NSTimer> spinTimer_;
    // One a banner shown, until it fired.
    std::vector<std::shared_ptr<NSTimer>> bannerTimers_;
    int helpScroll_ = 0;
    TerminalScreen::Frame last_;
};

// The sandbox's root and System folder, writable; else why not.
std::string prepareSandbox() {
    std::string root = NSSandbox::rootPath();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || access(root.c_str(), W_OK) != 0)
        return "sandbox not writable: " + root + (ec ? ": " + ec.message() : std::string(": ") + std::strerror(errno));
    std::string system = NSSandbox::systemDirectory();
    fs::create_directories(system, ec);
    if (ec || access(system.c_str(), W_OK) != 0) return "sandbox not writable: " + system;
    return {};
}

}  // namespace

int AppHost::run(int argc, char** argv, const char* delegateClassName) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = HostOptions::parse(arguments);
    if (parsed.help) {
        std::fputs(HostOptions::usage(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) return commandLineError("firmware-browser", parsed.error);
    const HostOptions& options = parsed.options;
    // A UTF-8 character type, so marks and arrows draw.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
        setenv("LC_CTYPE", "C.UTF-8", 1);
    }

    // The device, as the platform reads it from the environment.
    setOrUnset(NSSandbox::kRootEnvironmentVariable, options.sandbox);
    setOrUnset("APP_OS_VERSION", options.os);
    setOrUnset("APP_DEVICE_MACHINE", options.device);
    // The device is the one whose screen the platform shows unless told otherwise; a device
    // named without a screen brings its own.
    if (const char* device = getenv("APP_DEVICE_MACHINE"); !device || !*device) {
        setenv("APP_DEVICE_MACHINE", kHostDefaultDevice, 1);
    } else if (const char* screen = getenv(UIScreen::kScreenEnvironmentVariable); !screen || !*screen) {
        if (auto spec = screenSpecForDevice(device)) setenv(UIScreen::kScreenEnvironmentVariable, spec->c_str(), 1);
    }
    setOrUnset("APP_INTERFACE_STYLE", options.appearance);
    setOrUnset("APP_NOTIFICATIONS", options.notifications);
    setOrUnset(UIApplication::kBackgroundRefreshEnvironmentVariable, options.backgroundRefresh);
    if (options.noMail)
        unsetenv("APP_MAIL_ACCOUNT");
    else if (!getenv("APP_MAIL_ACCOUNT"))
        setenv("APP_MAIL_ACCOUNT", kDefaultMailAccount, 1);
    if (options.offline) setenv("APP_NETWORK", "offline", 1);
    if (options.sandbox) NSSandbox::resetForTesting();  // take the new root even if it was read already

    // Before anything is made there: below a longer root the kits' paths are more than their
    // file layers open (SandboxLimits.h). Its length is its real form's; a root that has none
    // could never be made.
    int unresolved = 0;
    const std::string root = NSSandbox::rootPathToPrepare(&unresolved);
    if (unresolved != 0) {
        say(STDERR_FILENO, "sandbox not writable: " + root + ": " + std::strerror(unresolved));
        return 1;
    }
    if (root.size() > SandboxLimits::kMaxRootLength) {
        say(STDERR_FILENO, "sandbox root too long: " + std::to_string(root.size()) + " bytes, and a root may be at most " +
                               std::to_string(SandboxLimits::kMaxRootLength) + ": " + root);
        return 1;
    }
    // A folder left by a run under another user (the root) that this user cannot use: refused
    // before anything is made, as a root that is not writable is.
    if (const auto folder = UnwritableFolder::find(root)) {
        say(STDERR_FILENO, "sandbox not writable: " + *folder);
        return 1;
    }
    std::string why = prepareSandbox();
    if (!why.empty()) {
        say(STDERR_FILENO, why);
        return 1;
    }
    // Before anything opens the sandbox's files: the kits assume their app runs once, and two
    // processes would both send (and judge) what it holds.
    const SandboxLock::Result lock = SandboxLock::lockForProcess(NSSandbox::rootPath());
    if (lock.outcome == SandboxLock::Outcome::InUse) {
        say(STDERR_FILENO, "another firmware-browser is using " + NSSandbox::rootPath());
        return 1;
    }
    if (lock.outcome != SandboxLock::Outcome::Locked) {
        say(STDERR_FILENO, "cannot lock the sandbox: " + lock.problem);
        return 1;
    }
    auto bundle = NSBundle::mainBundle();
    if (!bundle || !fs::exists(bundle->bundlePath() + "/Info.plist")) {
        say(STDERR_FILENO, "app bundle not found: no Info.plist in " + (bundle ? bundle->bundlePath() : std::string("?")) +
                               " (set APP_BUNDLE_PATH)");
        return 1;
    }

    std::unique_ptr<CatalogueServer> server;
    if (options.servesCatalogue()) {
        CatalogueServer::Options serverOptions;
        serverOptions.root = options.catalogueRoot.value_or(CatalogueServer::defaultRoot());
        // A folder the user names is checked whole before the app starts, and refused naming
        // its first broken document; the bundled one is read as it is asked for.
        serverOptions.checkAll = options.catalogueRoot.has_value();
        std::string error;
        server = CatalogueServer::start(serverOptions, &error);
        if (!server) {
            say(STDERR_FILENO, "catalogue server failed to start: " + error);
            return 1;
        }
        // Trusted as a root the device owner installed; the app's own trust stays as it is.
        if (auto installError = SecTrustedRoots::installPEM(server->caPEM())) {
            say(STDERR_FILENO, "cannot install the catalogue server's CA: " + installError->localizedDescription());
            return 1;
        }
        setenv(HostOptions::kCatalogueURLVariable, server->url().c_str(), 1);
        setenv(HostOptions::kJailbreakURLVariable, server->url().c_str(), 1);
    } else {
        if (options.catalogueURL) setenv(HostOptions::kCatalogueURLVariable, options.catalogueURL->c_str(), 1);
        else unsetenv(HostOptions::kCatalogueURLVariable);
        if (options.jailbreakURL) setenv(HostOptions::kJailbreakURLVariable, options.jailbreakURL->c_str(), 1);
        else unsetenv(HostOptions::kJailbreakURLVariable);
    }

    if (options.collectTo) pointCollectionHostsAt(collectionHostAndPort(*options.collectTo));

    auto env = [](const char* name) { return std::string(getenv(name) ? getenv(name) : ""); };
    auto failures = std::make_shared<LoadFailures>(env(HostOptions::kCatalogueURLVariable),
                                                   env(HostOptions::kJailbreakURLVariable),
                                                   options.collectTo.value_or(std::string()));
    URLLoadSetFinishObserver([failures](const URLLoadOutcome& outcome) { failures->note(outcome); });

    bool interactive = !options.printScreen && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO);
    std::string error;
    auto console = ConsoleRedirect::start(NSSandbox::systemDirectory() + "/console.log", &error);
    if (!console) {
        say(STDERR_FILENO, "sandbox not writable: " + error);
        return 1;
    }
    int outFd = console->savedOut(), errFd = console->savedErr();
    // A console file something else stands in place of is named, and the app goes on.
    if (!console->unusedFile().empty()) say(errFd, console->unusedFile());

    // Printed, only the settled screen is ever seen: view animations end at once instead of
    // holding the print for their time. Drawn in a terminal, they run as on the device.
    if (!interactive) UIView::setAnimationsEnabled(false);
    HostSession session(options, interactive, outFd, errFd);
    session.driver().setLoadFailures(failures);
    if (!console->unusedFile().empty()) session.driver().addStandingMessage("console not kept");
    std::unique_ptr<TerminalScreen> screen;
    if (interactive) {
        // NO_COLOR set (to anything but the empty text) asks for none, as does --color never;
        // --color always, given on this command line, wins over the environment.
        const char* noColour = getenv("NO_COLOR");
        const bool colour = options.color == std::string("always") ||
                            (options.color != std::string("never") && !(noColour && *noColour));
        screen = TerminalScreen::open(STDIN_FILENO, outFd, colour, &error);
        if (!screen) {
            say(errFd, error);
            return 1;
        }
    }
    gHostErrFd = errFd;
    gConsoleLogPath = NSSandbox::systemDirectory() + "/console.log";
    gPreviousTerminate = std::set_terminate(restoreThenTerminate);
    HostInput input(interactive ? STDIN_FILENO : -1, [&session] { session.keysArrived(); },
                    [&session](int signal) { session.signalArrived(signal); });
    session.attach(screen.get(), &input);

    auto app = UIApplication::sharedApplication();
    app->setNotificationBanner(
        [&session](const std::string& title, const std::string& body) { session.bannerShown(title, body); });
    auto observer = std::make_shared<RunLoopObserver>(kCFRunLoopBeforeWaiting | kCFRunLoopExit, true, 1000000,
                                                      [&session](CFRunLoopActivity) { session.afterTurn(); });
    NSRunLoop::mainRunLoop()->addObserver(observer, NSRunLoopCommonModes);

    // The transfer library loads on another thread while the app starts; its first request needs
    // it. Started only now: its libraries' initialisers read the environment and the locale
    // without a lock, so neither may change from here on (setenv can move environ under them).
    // After the host's own threads are made: the load holds the loader's lock for tens of
    // milliseconds, and making a thread waits for it. The dispatch threads the app's launch
    // makes (the timer thread, the workers of its first blocks) are made now for that reason.
    dispatch_prestart_threads(kLaunchWorkers);
    URLTransportPreload();

    int result = UIApplicationMain(argc, argv, nullptr, delegateClassName);

    URLLoadSetFinishObserver(nullptr);
    observer->invalidate();
    NSRunLoop::mainRunLoop()->removeObserver(observer, NSRunLoopCommonModes);
    app->setNotificationBanner(nullptr);
    screen.reset();
    if (server) server->stop();
    if (result != 0) {
        say(errFd, std::string("the app could not start: no application delegate named ") + delegateClassName);
        return 1;
    }
    return session.exitCode();
}
