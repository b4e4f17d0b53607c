#pragma once
// Writing a whole buffer to a file descriptor: write(2) takes what it can, so the rest is
// written again until all of it is gone; an interrupted write is retried.
//
// Any thread; the caller owns the descriptor.

#include <cstddef>
#include <cstdint>

// True when all `length` bytes were written. False on the first failing write, with errno
// telling why (EIO when the descriptor took nothing at all).
[[nodiscard]] bool writeAllToDescriptor(int fd, const uint8_t* bytes, std::size_t length);
