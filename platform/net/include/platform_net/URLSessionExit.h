#pragma once
// Ending a process whose URL sessions may still be winding down.
//
// An invalidated session lets its delegate and its tasks go only once its last event has run on
// its delegate queue. A process that exits before then leaves those objects behind (a leak
// checker reports them). A program's `main` may call this as one of its last steps, before the
// dispatch workers stop: it waits until every session whose invalidation has begun has run its
// last delivery (or dropped it), or until `timeoutMs` passed, and answers whether none is left.
//
// Thread and lifetime: any thread but a delegate queue's (the wait would hold up the deliveries it
// waits for). Declared with C linkage so the shared test main can call it when the library is
// loaded.
extern "C" bool nsurlsession_wait_for_invalidations_for_exit(long timeoutMs);
