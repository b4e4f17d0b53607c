#pragma once
// Test helper: runs a body on a thread that cannot pass file permissions, as an ordinary user
// cannot. A test process running as root drops the overriding capabilities on that thread only
// (capabilities are per thread), so a file made unreadable with chmod stays unreadable there.
//
// Blocks until the body has run; the body may touch the caller's locals.
// Header-only and free of the platform's own code, so every test target can include it.

#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

template <class Body>
void withoutPermissionOverride(Body body) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
            syscall(SYS_capset, &header, data);
        }
        body();
    }).join();
}
