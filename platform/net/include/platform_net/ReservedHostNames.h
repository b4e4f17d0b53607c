#pragma once
// Host names that never resolve: those under the reserved top-level domain "invalid". The URL
// loading layer fails a load of one at once (-1003) without a lookup, so nothing is ever sent
// to, or answered by, such a host.
//
// Any thread; no state.

#include <string_view>

// Whether `host` (a name without port, any case, a trailing dot allowed) is "invalid" or ends
// in ".invalid".
[[nodiscard]] bool isReservedInvalidHostName(std::string_view host);
