#pragma once
// Builds the symbol indexes of new image records on a thread of its own, at the lowest
// priority, so a program's start does not wait for them. The thread starts when records
// arrive, lets the program's start pass (2 s, cut short by a waiter) before its first index,
// and ends once it has caught up; a forked child starts with none and an empty queue.
// Normal time only; thread-safe.

#include <vector>

namespace kernel {

struct ImageRecord;

namespace SymbolIndexer {

// Queues the records (never freed) for indexing.
void indexLater(const std::vector<ImageRecord*>& records);

// Returns once every record queued so far has its index.
void waitUntilCaughtUp();

}  // namespace SymbolIndexer

}  // namespace kernel
