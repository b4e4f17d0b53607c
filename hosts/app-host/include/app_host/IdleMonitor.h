#pragma once
// Whether the app has settled: nothing waits on the main queue or runs on
// the other dispatch queues, no URL load is under way, no navigation or
// presentation transition and no one-shot layer animation runs in a shown
// window, and no local notification is due. The host prints or takes the
// next key of --keys only then; a key typed in the terminal waits only
// while the screen moves (a transition or an animation), which it ends at
// once (AppHost).
//
// Main thread.

#include <string>
#include <vector>

class IdleMonitor {
public:
    // What still runs, one short phrase each; empty when idle.
    static std::vector<std::string> stillRunning();
    // Only the transitions and animations of the shown windows.
    static std::vector<std::string> stillMoving();
    // Whether stillRunning() (movingOnly: stillMoving()) would name anything. Asked after every
    // turn: the counters are read first and the shown windows walked only while those are
    // quiet, each walk ending at the first thing found.
    static bool busy(bool movingOnly);
    // Ends now, as at its end, what of the moving that busy(true) counts ends first: a one-shot
    // animation in a shown window (with those ending together with it) or a view animation block
    // waiting on its time alone, else a scroll view's motion. False when none was left to end.
    // Animations it does not count (kept after their end, endless, hidden) run on.
    static bool endFirstMove();
    // While on, the end of the last block of the other dispatch queues or of the last URL load
    // wakes the main run loop (from the thread where it ended), so a waiter for quiet looks again
    // at once instead of polling for work that ends off the main thread. Off, nothing is woken.
    static void wakeMainWhenQuiet(bool on);
    // Also told, whatever wakeMainWhenQuiet says, each time the other dispatch queues' last
    // block or the last URL load ends, on the thread where it ended: for a watcher of quiet that
    // must not wake the main thread. It must be quick and must not block or dispatch. nullptr
    // removes it.
    static void setQuietElsewhereObserver(void (*observer)());
};
