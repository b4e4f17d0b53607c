#include "SymbolIndexer.h"

#include "ImageRecord.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace kernel::SymbolIndexer {

namespace {

// Nicest priority: the indexes only speed up lookups that work without them.
constexpr int kNiceness = 19;
// How long the thread lets the program start before it maps and indexes anything: a start
// (a first screen drawn and settled) is well within it, so the start's own page faults do not
// share the address space's lock with the indexing's mappings, and a program that ends sooner
// never pays for indexes it would not use. A waiter for the indexes cuts the delay short.
constexpr std::chrono::seconds kStartDelay{2};

struct State {
    std::mutex m;
    std::condition_variable caughtUp;
    std::deque<ImageRecord*> queue;
    bool running = false;
    bool busy = false;  // a record taken from the queue is being indexed
    bool hurry = false;  // someone waits for the indexes: no more start delay
    std::condition_variable woken;
};

State* makeState() {
    // Never destroyed: the thread may still run while the process exits.
    static State* s = [] {
        auto* made = new State;
        // The thread does not exist in a forked child, and it may have held the lock: the child
        // starts over with nothing queued (what was left reads its tables in place).
        pthread_atfork(nullptr, nullptr, [] {
            State& st = *makeState();
            new (&st.m) std::mutex;
            new (&st.caughtUp) std::condition_variable;
            new (&st.woken) std::condition_variable;
            new (&st.queue) std::deque<ImageRecord*>;
            st.running = false;
            st.busy = false;
            st.hurry = false;
        });
        return made;
    }();
    return s;
}

void run() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
    State& s = *makeState();
    std::unique_lock lock(s.m);
    (void)s.woken.wait_for(lock, kStartDelay, [&] { return s.hurry; });
    s.hurry = true;  // the delay is the program's start only
    while (!s.queue.empty()) {
        ImageRecord* record = s.queue.front();
        s.queue.pop_front();
        s.busy = true;
        lock.unlock();
        record->buildIndex();
        lock.lock();
        s.busy = false;
    }
    s.running = false;
    s.caughtUp.notify_all();
}

}  // namespace

void indexLater(const std::vector<ImageRecord*>& records) {
    if (records.empty()) return;
    State& s = *makeState();
    std::lock_guard lock(s.m);
    s.queue.insert(s.queue.end(), records.begin(), records.end());
    if (s.running) return;
    try {
        std::thread worker(run);
        pthread_setname_np(worker.native_handle(), "image-symbols");
        worker.detach();
        s.running = true;
    } catch (const std::system_error&) {
        // No thread to be had: index here rather than not at all.
        for (ImageRecord* record : s.queue) record->buildIndex();
        s.queue.clear();
    }
}

void waitUntilCaughtUp() {
    State& s = *makeState();
    std::unique_lock lock(s.m);
    s.hurry = true;
    s.woken.notify_all();
    s.caughtUp.wait(lock, [&] { return !s.running || (s.queue.empty() && !s.busy); });
    // Left without a thread (none could start): indexed here.
    for (ImageRecord* record : s.queue) record->buildIndex();
    s.queue.clear();
}

}  // namespace kernel::SymbolIndexer
