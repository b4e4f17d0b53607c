#pragma once
// The request monitor's hooks on the URL session class: the shared session, the session
// factory and the fifteen task factories are exchanged with replacements that give every new
// session a delegate proxy (or the default delegate) and announce every task of such a
// session with its key (network event 1).
//
// Thread-safety: installation runs once per process (std::call_once); the replacements run
// on their callers' threads and only build small arrays for the dispatcher. The protocol
// switch is an atomic. Lifetime: the hooks stay for the rest of the process.

#include <cstdint>
#include <string>

#include <platform_net/NSURLSession.h>

struct NSURLSessionZUDNetwork {
    // Installs the hooks; later calls do nothing.
    static void setupZUDNetworkHook();
    static bool isHookInstalled();
    // Below OS 14, whether sharedSession answers the monitor's own session (on at start).
    static void enableNetworkForProtocol(bool enable);

    // The task key: the session's address and the task's identifier, "%p_%lu".
    static std::string zudNetworkTaskIdentifierWithTaskIdentifier(const NSURLSession* session, uint64_t taskIdentifier);
    static std::string zudNetworkTaskIdentifierWithTask(const NSURLSession* session, const NSURLSessionTask& task);
    // Whether the session was made through the replaced factory (its delegate is the
    // monitor's proxy or default delegate): only its tasks' callbacks are ever seen.
    static bool isMonitoredSession(const NSURLSession& session);
    // Announces a task of the session (event 1), making sure once that the dispatcher's
    // delegate is the task manager.
    static void createZUDNetworkTask(const NSURLSession& session, uint64_t taskIdentifier);
};
