#pragma once
// Makes the dispatch threads a program's start needs now: the timer thread (dispatch_after,
// timer sources) and up to `workers` idle workers of the global queues' pool (at most its
// width). For a program that loads a large library on another thread while it starts: making a
// thread waits for the dynamic loader's lock, which such a load holds until it ends, so the
// threads are made before the load begins.
// Any thread; a later call starts only what is missing. The threads live as long as the process.

#include <cstddef>

void dispatch_prestart_threads(std::size_t workers);
