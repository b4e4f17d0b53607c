#pragma once
// Writes network records as typed "netperf" logs: one log per dictionary, the last asking
// for immediate upload. Any thread (the log writer serialises the writing).

#include <platform_runtime/Value.h>

struct ZUDNetworkFile {
    static void sendNetworkArray(const Value& batch);
    static void _sendNetworkArray(const Value& batch);
};
