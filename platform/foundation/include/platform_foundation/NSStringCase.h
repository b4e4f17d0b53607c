#pragma once
// Case mapping of whole strings, independent of the user's locale.

#include <algorithm>
#include <string>
#include <string_view>

namespace NSString {
std::string lowercaseString(std::string_view s);
std::string uppercaseString(std::string_view s);  // full mapping: "ß" becomes "SS"
// The first character of each word upper-cased and the rest lower-cased; words are separated
// by spaces, tabs and line breaks.
std::string capitalizedString(std::string_view s);

// ASCII only, byte for byte: A-Z fold to a-z and every other byte stays, whatever the process's
// locale (under Turkish rules 'I' does not lower to 'i'). For protocol text: schemes, host
// names, header field names, media types, markup tags.
inline char lowercaseASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string lowercaseASCII(std::string_view s) {
    std::string folded(s);
    for (char& c : folded) c = lowercaseASCII(c);
    return folded;
}
inline bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowercaseASCII(x) == lowercaseASCII(y); });
}
}  // namespace NSString
