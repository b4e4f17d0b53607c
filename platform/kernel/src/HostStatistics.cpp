/*
 * Answers Mach host queries on Linux: the page size from sysconf, the counts of free, active,
 * inactive and wired pages from kernel::readMemInfo, and whether the process is traced from
 * kernel::tracerPid.
 */
#include <platform_kernel/HostStatistics.h>

#include <platform_kernel/MemInfo.h>
#include <platform_kernel/ProcStatus.h>

#include <cstring>

#include <unistd.h>

host_t mach_host_self() { return 1; }

kern_return_t host_page_size(host_t, vm_size_t* size) {
    if (!size) return KERN_INVALID_ARGUMENT;
    *size = static_cast<vm_size_t>(sysconf(_SC_PAGESIZE));
    return KERN_SUCCESS;
}

kern_return_t host_statistics(host_t, host_flavor_t flavor, host_info_t info, mach_msg_type_number_t* count) {
    // Only HOST_VM_INFO into a buffer of at least HOST_VM_INFO_COUNT is served; fields not set
    // below stay zero.
    if (flavor != HOST_VM_INFO || !info || !count || *count < HOST_VM_INFO_COUNT) return KERN_INVALID_ARGUMENT;
    kernel::MemInfo mem;
    if (!kernel::readMemInfo(&mem)) return KERN_FAILURE;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Page counts past 32 bits (over 16 TiB of 4 KiB pages) saturate instead of wrapping small.
    auto pages = [page](uint64_t bytes) {
        const uint64_t n = bytes / page;
        return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    };
    vm_statistics_data_t vm{};
    vm.free_count = pages(mem.freeBytes);
    vm.active_count = pages(mem.activeBytes);
    vm.inactive_count = pages(mem.inactiveBytes);
    // Wired is unevictable plus mlocked bytes. If the sum wraps it comes out smaller than an
    // addend, so it is raised to UINT64_MAX and then saturates to UINT32_MAX pages.
    const uint64_t wired = mem.unevictableBytes + mem.mlockedBytes;
    vm.wire_count = pages(wired < mem.unevictableBytes ? UINT64_MAX : wired);
    std::memcpy(info, &vm, sizeof vm);
    *count = HOST_VM_INFO_COUNT;
    return KERN_SUCCESS;
}

int processTracedFlag() {
    const int pid = kernel::tracerPid();
    // Gives -1 when tracerPid fails (a negative result), 1 when any tracer pid is present, and 0
    // otherwise.
    return pid < 0 ? -1 : (pid != 0 ? 1 : 0);
}
