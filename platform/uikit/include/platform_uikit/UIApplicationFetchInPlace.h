#pragma once
// A background fetch asked for by hand (as from a debugger): the app's delegate is asked to
// fetch in the state the app is in, active or in the background, which it keeps; otherwise as
// UIApplication::simulateBackgroundFetch (the interval, the refresh status, the completion
// counted once, its record). True when the delegate was asked.
//
// Main thread.

class UIApplication;

bool UIApplicationSimulateFetchInPlace(UIApplication& app);
