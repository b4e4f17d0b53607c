/*
 * Appends s to out as a quoted JSON string literal, copying runs of plain bytes whole and escaping
 * only quotes, backslashes, bytes below 0x20 and, when escapeSlash is set, slashes. Bytes from
 * 0x7F up pass through unchanged.
 */
#include <platform_foundation/JSONStringLiteral.h>

void appendJSONStringLiteral(std::string& out, std::string_view s, bool escapeSlash) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of characters that stand for themselves go in whole.
        std::size_t run = i;
        for (; run < s.size(); ++run) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || (c == '/' && escapeSlash)) break;
        }
        out.append(s.data() + i, run - i);
        if (run == s.size()) break;
        const auto c = static_cast<unsigned char>(s[run]);
        i = run + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out += '"';
}
