#pragma once
// What the configuration manager announces on the main queue after each configuration
// check: the block checker's, launch and network sampling rates (a number as the object,
// once per matching action), and the monitors' switches (a dictionary keyed by the option
// names below).

inline constexpr char kZVAPMANRConfigNotification[] = "kZVAPMANRConfigNotification";
inline constexpr char kRUZORLaunchConfigNotification[] = "kRUZORLaunchConfigNotification";
inline constexpr char kRUZORNetworkConfigNotification[] = "kRUZORNetworkConfigNotification";
inline constexpr char kRUZORInnerConfigNotification[] = "kRUZORInnerConfigNotification";

// The "opt" names of the configuration's actions that the notifications above carry.
inline constexpr char kZUDOptionBlockCheckRate[] = "apm_patrace_switch_rate";
inline constexpr char kZUDOptionLaunchSamplingRate[] = "apm_startperf_sampling_rate";
inline constexpr char kZUDOptionNetworkSamplingRate[] = "apm_netperf_sampling_rate";
inline constexpr const char* kZUDInnerSwitchOptions[] = {"apm_net_state",    "apm_crash_state", "apm_pa_state",
                                                         "apm_launch_state", "apm_mem_state",   "apm_oom_state"};
