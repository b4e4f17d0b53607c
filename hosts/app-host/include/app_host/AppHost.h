#pragma once
// The firmware-browser program: reads the command line, prepares the device
// (sandbox, system version, model, appearance, notification and refresh
// settings, mail account, airplane mode), starts the loopback catalogue
// server and installs its CA as a trusted root unless service URLs are
// given, sends the console to System/console.log, and runs the app with
// UIApplicationMain — drawn in the terminal, or printed once it settles
// (printed, view animations end at once: only the settled screen is seen).
// Drawn in a terminal narrower than the screen, the app's windows are laid
// out at the terminal's width (down to 40 columns), again after each resize,
// whichever screen it is (the default, a device's, APP_SCREEN's).
//
// Exit codes: 0 (also --help); 1 with one line on stderr (the server, the
// sandbox, another process using the sandbox, the bundle, or an app that
// does not settle); 2 for usage (the arguments, the service URLs, or an
// APP_SCREEN the platform cannot take). The sandbox is locked for the
// process (SandboxLock) before anything else opens its files.
// Every orderly way out (q, SIGINT, SIGTERM, SIGHUP) runs the terminate
// sequence.
//
// Main thread, once per process.

class AppHost {
public:
    static int run(int argc, char** argv, const char* delegateClassName = "AppDelegate");
};
