// firmware-browser: the app in a terminal. See AppHost.h.

#include <app_host/AppHost.h>
#include <app_host/ExitSettle.h>

int main(int argc, char** argv) {
    const int code = AppHost::run(argc, argv);
    settleBeforeExit();
    return code;
}
