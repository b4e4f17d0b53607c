#pragma once
// Whether a window's insets are the main screen's alone (the interface upright): a safe area
// worked out then is known good by the main screen's spec count without asking the window.
// Main thread (the application's orientation is the main thread's).

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIInterfaceOrientation.h>

namespace uikit_detail {

inline bool windowInsetsFollowScreenOnly() {
    static UIApplication* const app = UIApplication::sharedApplication().get();  // lives for the process
    return !UIInterfaceOrientationIsLandscape(app->statusBarOrientation());
}

}  // namespace uikit_detail
