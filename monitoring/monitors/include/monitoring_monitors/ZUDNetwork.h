#pragma once
// The request monitor's switches, as the facade and the sampling draw set them: installing
// the hooks, the dispatcher's send and sampling switches, and the shared-session protocol
// switch. Class methods only; any thread.

struct ZUDNetwork {
    static void setupNetwork();
    // Yes installs the hooks (once) and opens the send switch; no closes it. The hooks stay.
    static void enableNetwork(bool enable);
    static void enableNetworkConfig(bool enable);
    static void enableNetworkForProtocol(bool enable);
};
