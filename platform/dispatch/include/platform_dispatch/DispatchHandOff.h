#pragma once
// Hands blocks on to the thread that queues them, as its next work, instead of waking another
// worker for them: for a block whose last act is to queue the next step of a chain (a decode
// after a download, a completion after a decode), where the worker running it goes idle a few
// microseconds later and a wake-up costs tens.
//
// Thread contract: a scope acts only on a worker thread of the dispatch pool (elsewhere blocks
// are queued as usual). Blocks queued on a pool-run queue inside the scope wait without a
// wake-up; the worker takes them when its current job returns. Should the thread go on with
// other work first (the next block of a queue, the next operation of an operation queue) or
// wait in a dispatch call, the owed wake-up is made before that, so a handed-off block never
// waits behind unrelated work. Code after the scope in the same block must therefore not wait
// for what it queued by other means than dispatch's own (a semaphore, a group, a sync): keep
// the scope around the block's last statement.

class DispatchHandOffScope {
public:
    DispatchHandOffScope();
    ~DispatchHandOffScope();
    DispatchHandOffScope(const DispatchHandOffScope&) = delete;
    DispatchHandOffScope& operator=(const DispatchHandOffScope&) = delete;

private:
    bool previous_;
};

// Makes the wake-up owed for blocks handed off on this thread, if any: called by code that
// runs a series of blocks on one thread before it starts the next one.
void dispatch_hand_off_settle();

// Whether blocks handed off on this thread wait for it with no other worker on its way to them.
// Code that runs a series of blocks on one thread may end its series there and queue the rest
// instead of settling: the handed-off blocks then run next on this thread at once, and the
// wake-up goes to the rest of the series, which only waits for them (or for the worker woken,
// whichever comes first) rather than they for a woken worker.
[[nodiscard]] bool dispatch_hand_off_pending();
