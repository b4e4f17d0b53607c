#pragma once
// For a host or test waiting for quiet: the URL loads of every session that
// began and whose last events are not yet handed to their delegate queue.
// For a host telling what failed: one observer of every load's end.
//
// Any thread.

#include <platform_runtime/NSError.h>

#include <cstddef>
#include <functional>
#include <string>

std::size_t URLLoadingTaskCount();
// Called when URLLoadingTaskCount() falls to 0, on the thread where the last load ended (its
// events already on their delegate queue), so that a waiter for quiet need not poll. It must
// be quick and must not block: waking a run loop is its purpose. One hook per process; nullptr
// removes it. A call under way when the hook is replaced may still run the old one.
void URLLoadSetQuietHook(void (*hook)());

// How one load ended: its URL, the HTTP status it got (0: none) and its error (none: it loaded).
struct URLLoadOutcome {
    std::string url;
    long statusCode = 0;
    NSErrorPtr error;
};
// Called on the loading thread as each load ends, before its completion reaches the delegate
// queue; it must not block. A load whose delegate cancelled the server-trust challenge of a
// certificate the system does not trust is told as -1202, the reason (its task still fails
// with -999, cancelled). One observer per process; nullptr removes it. A call that is under
// way when the observer is replaced may still run the old one.
void URLLoadSetFinishObserver(std::function<void(const URLLoadOutcome&)> observer);
