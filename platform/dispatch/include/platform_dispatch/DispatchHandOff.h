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
