#pragma once
// Appends text as a JSON string literal in the platform's output style: quotes, the
// two-character escapes, \u00XX for the other control characters, "\/" for '/' when asked.
// Bytes from 0x80 up are copied as they are: whether they are valid UTF-8 is the caller's
// question. A free function of its arguments; any thread.

#include <string>
#include <string_view>

void appendJSONStringLiteral(std::string& out, std::string_view text, bool escapeSlash);
