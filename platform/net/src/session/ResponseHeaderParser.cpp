/*
 * Builds one response's status, version and fields from header lines given one at a time. A status
 * line starts over, so the fields of an interim 1xx response are dropped when the final one
 * arrives; the blank line after a status of 200 or more makes addLine answer true, once. A field
 * named again has its values joined with ", ", names being matched by the map's own ordering.
 */
#include "session/ResponseHeaderParser.h"

#include <charconv>

namespace {
// The white space of a header line, whatever the process's locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}
}  // namespace

void ResponseHeaderParser::reset() {
    statusCode_ = 0;
    httpVersion_.clear();
    fields_.clear();
    complete_ = false;
}

bool ResponseHeaderParser::addLine(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        auto space = line.find(' ');
        httpVersion_.assign(line.substr(0, space));
        statusCode_ = 0;
        if (space != std::string_view::npos) {
            // The code's digits (at most three; a sign is taken as stoll would).
            std::string_view code = trim(line.substr(space + 1)).substr(0, 3);
            const char* first = code.data();
            const char* last = first + code.size();
            bool negative = first != last && *first == '-';
            if (first != last && (*first == '+' || *first == '-')) ++first;
            int64_t value = 0;
            if (first != last && *first >= '0' && *first <= '9' && std::from_chars(first, last, value).ec == std::errc())
                statusCode_ = negative ? -value : value;
        }
        fields_.clear();
        complete_ = false;
        return false;
    }
    std::string_view text = trim(line);
    if (text.empty()) {
        if (statusCode_ >= 200 && !complete_) {
            complete_ = true;
            return true;
        }
        return false;
    }
    auto colon = text.find(':');
    // A line with no colon is ignored.
    if (colon == std::string::npos) return false;
    std::string_view name = trim(text.substr(0, colon));
    std::string_view value = trim(text.substr(colon + 1));
    // One search: where the name is, or where it goes.
    auto it = fields_.lower_bound(name);
    // The name is already there when it is not ordered before the key lower_bound found.
    if (it != fields_.end() && !fields_.key_comp()(name, it->first)) {
        it->second += ", ";
        it->second += value;
    } else {
        fields_.emplace_hint(it, std::string(name), std::string(value));
    }
    return false;
}
