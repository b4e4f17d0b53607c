#include <platform_kernel/ThreadNames.h>

#include <platform_kernel/ProcFile.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kernel {

namespace {

// A slot belongs to the thread whose tid it holds; its text is guarded by a sequence counter
// that is odd while a writer changes it, so a reader retries rather than taking half a name.
// Writers (normal time) are serialised by a mutex: two at once would claim two slots for one
// tid, or make the counter even again while one of them is still writing. Readers take no
// lock; the text is read and written a character at a time through relaxed atomics.
struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<uint32_t> sequence{0};
    std::atomic<char> name[kThreadNameCapacity + 1];
};

constexpr int kSlots = 512;
Slot gSlots[kSlots];
std::mutex gWriters;

Slot* find(pid_t tid) {
    for (auto& s : gSlots)
        if (s.tid.load(std::memory_order_acquire) == tid) return &s;
    return nullptr;
}

Slot* claim(pid_t tid) {
    if (Slot* s = find(tid)) return s;
    for (auto& s : gSlots) {
        pid_t none = 0;
        if (s.tid.compare_exchange_strong(none, tid, std::memory_order_acq_rel)) return &s;
    }
    return nullptr;
}

std::size_t cutAtCharacter(const char* name, std::size_t limit) {
    std::size_t n = std::strlen(name);
    if (n <= limit) return n;
    while (limit > 0 && (static_cast<unsigned char>(name[limit]) & 0xC0) == 0x80) --limit;
    return limit;
}

// Replaces the slot's text (writers hold gWriters).
void write(Slot& s, const char* name, std::size_t n) {
    s.sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < n; ++i) s.name[i].store(name[i], std::memory_order_relaxed);
    s.name[n].store('\0', std::memory_order_relaxed);
    s.sequence.fetch_add(1, std::memory_order_release);
}

void formatCommPath(pid_t tid, char* path) {
    char digits[16];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(tid); n == 0 || v; v /= 10) digits[n++] = char('0' + v % 10);
    std::memcpy(path, "/proc/self/task/", 16);
    char* p = path + 16;
    while (n) *p++ = digits[--n];
    std::memcpy(p, "/comm", 6);
}

}  // namespace

void setThreadName(pid_t tid, const char* name) {
    if (tid <= 0) return;
    if (!name || !*name) {
        forgetThreadName(tid);
        return;
    }
    {
        std::lock_guard lock(gWriters);
        if (Slot* s = claim(tid)) write(*s, name, cutAtCharacter(name, kThreadNameCapacity));
    }
    char path[48];
    formatCommPath(tid, path);
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::size_t n = cutAtCharacter(name, 15);
        (void)!::write(fd, name, n);
        ::close(fd);
    }
}

void forgetThreadName(pid_t tid) {
    if (tid <= 0) return;
    std::lock_guard lock(gWriters);
    // The text goes first: the slot's next owner is readable under its tid before it has
    // written its own name, and must not show this thread's meanwhile.
    if (Slot* s = find(tid)) {
        write(*s, "", 0);
        s->tid.store(0, std::memory_order_release);
    }
}

bool threadName(pid_t tid, char* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0) return false;
    buffer[0] = '\0';
    if (Slot* s = tid > 0 ? find(tid) : nullptr) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            uint32_t before = s->sequence.load(std::memory_order_acquire);
            if (before & 1) continue;
            std::size_t i = 0;
            for (; i + 1 < capacity && i < kThreadNameCapacity; ++i) {
                const char c = s->name[i].load(std::memory_order_relaxed);
                if (!c) break;
                buffer[i] = c;
            }
            buffer[i] = '\0';
            std::atomic_thread_fence(std::memory_order_acquire);
            if (s->sequence.load(std::memory_order_relaxed) == before && s->tid.load() == tid) {
                if (buffer[0]) return true;
                break;  // a slot being taken over, not named yet: comm
            }
        }
    }
    char path[48];
    char comm[32];
    formatCommPath(tid, path);
    long n = readProcFile(path, comm, sizeof comm);
    if (n <= 0) return false;
    if (comm[n - 1] == '\n') comm[--n] = '\0';
    std::size_t i = 0;
    for (; i + 1 < capacity && comm[i]; ++i) buffer[i] = comm[i];
    buffer[i] = '\0';
    return buffer[0] != '\0';
}

}  // namespace kernel
