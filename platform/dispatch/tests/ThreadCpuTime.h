#pragma once
// Test helper: the processor time threads of this process have used, to tell
// a thread that waits from one that spins. Any thread.

#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// Seconds `thread` ran so far.
inline double cpuSecondsOf(pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Seconds the threads named `name` ran so far, in the kernel's tick steps;
// -1 when there is no such thread.
inline double cpuSecondsOfThreadsNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    double total = -1;
    while (dirent* entry = readdir(tasks)) {
        std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) continue;
        std::ifstream statFile(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, then ten fields, then user and system time in ticks.
        std::istringstream fields(stat.substr(close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) fields >> skip;
        long user = 0, system = 0;
        fields >> user >> system;
        total = (total < 0 ? 0 : total) + double(user + system) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return total;
}
