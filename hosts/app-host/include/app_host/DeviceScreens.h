#pragma once
// The screens of the devices the host can pose as: a hardware identifier ("iPhone12,3") to the
// screen spec the platform reads from APP_SCREEN ("375x812@3"). The host's default device is
// the one whose screen is the platform's default.
//
// Plain functions over a constant table; any thread.

#include <optional>
#include <string>

inline constexpr const char* kHostDefaultDevice = "iPhone12,3";

// Nothing for an identifier the table does not know.
std::optional<std::string> screenSpecForDevice(const std::string& identifier);
