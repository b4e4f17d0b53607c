#pragma once
// For a host or test waiting for quiet: what the dispatch queues still hold, and a hook told
// when the other queues fall quiet, so that a waiter on the main thread need not poll.
//
// Any thread.

#include <cstddef>

// Whether blocks wait on the main queue (a dispatch_after block from when it is due).
bool dispatch_main_queue_has_work();
// How many blocks of the other queues wait or run (a block waiting in a
// semaphore, a group, a sync or an operation queue's wait is not counted; it counts again from
// the moment it is woken, before it gets a processor back).
std::size_t dispatch_active_block_count();

// Called when dispatch_active_block_count() falls to 0 (a block ended, or the last one running
// began to wait), on the thread where that happened, outside the queues' locks. It must be
// quick and must not block or dispatch: waking a run loop is its purpose. One hook per process;
// nullptr removes it. A call under way when the hook is replaced may still run the old one.
void dispatch_set_quiet_hook(void (*hook)());
