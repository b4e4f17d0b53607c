#pragma once
// Internal: random (version 4) UUIDs from kernel randomness, fetched a batch at a time.
//
// Any thread. Each thread keeps its own batch, so no lock is taken. A UUID's bytes are
// handed out once and wiped from the batch. A forked child never hands out what its parent
// fetched: the batch of every thread is dropped in the child (see RandomUUID.cpp).

#include <uuid/uuid.h>

// Fills `out` with a random version 4 UUID (falls back to the UUID library's generator
// when the kernel source fails).
void makeRandomUUID(uuid_t out);
