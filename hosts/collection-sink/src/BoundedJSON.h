#pragma once
// JSON text of an upload, read without recursion and with a bound on how deep its values nest:
// a few hundred bytes of "[" would otherwise take a reader off its stack, the sink's own or
// that of whoever reads its out file. Memory that runs out is std::bad_alloc. Stateless; any
// thread.

#include <rapidjson/rapidjson.h>

#include <string>
#include <string_view>

// Far deeper than any report or log line of the kits (a handful of levels), far shallower
// than what a reader that recurses can follow.
inline constexpr unsigned kMaxJSONDepth = 128;

struct BoundedJSON {
    enum class Outcome { ok, notJSON, tooDeep };
    Outcome outcome = Outcome::notJSON;
    rapidjson::Type type = rapidjson::kNullType;  // the top value's type (ok only)
    std::string compact;                          // the value written again, without spaces (ok only)
};

// `text` as one JSON value (whitespace around it allowed).
BoundedJSON readBoundedJSON(std::string_view text);
