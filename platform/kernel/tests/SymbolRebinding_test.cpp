// Rebinding a function in this test program's own offset tables, and the mapping table it
// reads to restore a read-only page's protection.

#include <platform_kernel/SymbolRebinding.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

// Its address taken in code, the function also has a slot in the read-only part of the
// tables; each call here loads it afresh.
__attribute__((noinline)) pid_t callThroughItsAddress() {
    pid_t (*volatile f)() = &::getppid;
    return f();
}

pid_t fakeGetppid() { return 4242; }

uintptr_t programBias() {
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<uintptr_t*>(out) = info->dlpi_addr;
            return 1;
        },
        &bias);
    return bias;
}

struct Slots {
    std::vector<uintptr_t> slots;
    uintptr_t original = 0;
};

void record(uintptr_t, uintptr_t slot, uintptr_t current, void* context) {
    auto* s = static_cast<Slots*>(context);
    s->slots.push_back(slot);
    s->original = current;
}

// The permissions column of the mapping holding the address, read whole from the table.
std::string permissionsOf(uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && address >= start && address < end)
            return perms;
    }
    return {};
}

TEST(SymbolRebinding, NoNameRebindsNothing) {
    const char* names[] = {nullptr, ""};
    for (const char* name : names) {
        SCOPED_TRACE(name ? "empty" : "null");
        EXPECT_EQ(kernel::rebindSymbolInLoadedImages(name, reinterpret_cast<void*>(&fakeGetppid), nullptr, nullptr), 0);
        EXPECT_EQ(kernel::rebindSymbolInImage(programBias(), name, reinterpret_cast<void*>(&fakeGetppid), nullptr,
                                              nullptr),
                  0);
    }
}

// A mapped file whose path is longer than a line of the table reader: the part of the path
// past the reader's buffer reads like a writable mapping over a read-only slot.
TEST(SymbolRebinding, ALongMappedPathIsNotTakenForAMapping) {
    const uintptr_t bias = programBias();
    Slots found;
    ASSERT_GT(kernel::rebindSymbolInImage(bias, "getppid", reinterpret_cast<void*>(&fakeGetppid), record, &found), 0);
    EXPECT_EQ(callThroughItsAddress(), 4242);
    ASSERT_GT(kernel::rebindSymbolInImage(bias, "getppid", reinterpret_cast<void*>(found.original), nullptr, nullptr),
              0);
    EXPECT_EQ(callThroughItsAddress(), ::getppid());
    uintptr_t readOnly = 0;
    for (uintptr_t slot : found.slots)
        if (permissionsOf(slot).substr(0, 2) == "r-") readOnly = slot;
    if (!readOnly) GTEST_SKIP() << "no slot of getppid lies in a read-only page";

    // The file goes low in the address space, so its line comes before the program's.
    TestTempFolder folder("kernel-rebind");
    const long page = sysconf(_SC_PAGESIZE);
    auto mapAt = [&](const std::string& path) -> void* {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, page) != 0) return MAP_FAILED;
        void* at = mmap(reinterpret_cast<void*>(0x10000000), static_cast<size_t>(page), PROT_READ,
                        MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
        ::close(fd);
        return at;
    };
    // Where a path starts on a line of the table (the columns before it are padded).
    void* probe = mapAt(folder.path() + "/probe");
    if (probe == MAP_FAILED) GTEST_SKIP() << "the low address is taken here";
    std::size_t pathColumn = 0;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(folder.path() + "/probe") != std::string::npos) pathColumn = line.find('/');
    }
    munmap(probe, static_cast<size_t>(page));
    ASSERT_GT(pathColumn, 0u);

    const std::size_t readerLine = 511;  // what the reader takes of a line at once
    const uintptr_t pageStart = readOnly & ~uintptr_t(page - 1);
    char look[64];
    std::snprintf(look, sizeof look, "%lx-%lx rw-p x", static_cast<unsigned long>(pageStart),
                  static_cast<unsigned long>(pageStart + page));
    // Folders make up the path up to where the reader's first piece of the line ends.
    std::string path = folder.path();
    ASSERT_GT(readerLine, pathColumn + path.size() + 2);
    std::size_t needed = readerLine - pathColumn - 1 - path.size();  // slashes included
    while (needed > 0) {
        const std::size_t n = needed <= 200 ? needed : (needed == 201 ? 199 : 200);
        path += "/" + std::string(n - 1, 'p');
        needed -= n;
    }
    ASSERT_EQ(pathColumn + path.size() + 1, readerLine);
    std::filesystem::create_directories(path);
    void* mapped = mapAt(path + "/" + look);
    ASSERT_NE(mapped, MAP_FAILED);

    EXPECT_GT(kernel::rebindSymbolInImage(bias, "getppid", reinterpret_cast<void*>(&fakeGetppid), nullptr, nullptr), 0);
    EXPECT_EQ(callThroughItsAddress(), 4242);
    EXPECT_GT(kernel::rebindSymbolInImage(bias, "getppid", reinterpret_cast<void*>(found.original), nullptr, nullptr),
              0);
    EXPECT_EQ(callThroughItsAddress(), ::getppid());
    EXPECT_EQ(permissionsOf(readOnly).substr(0, 2), "r-");
    munmap(mapped, static_cast<size_t>(page));
}

}  // namespace
