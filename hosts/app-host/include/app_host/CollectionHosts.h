#pragma once
// Points every kit's collection services at one collector: the analytics hosts, the
// performance side's configuration and log hosts, its statistics hosts and the crash upload
// hosts all become `hostAndPort` ("host[:port]", scheme https), through the environment
// variables each kit reads at its first use. The kits are reached by name, so their variables
// are named here.
//
// Main thread, before any thread starts (it calls setenv).

#include <string>

void pointCollectionHostsAt(const std::string& hostAndPort);
