/*
 * Returns the main bundle's translation of an English text, or the text itself when there is no
 * bundle.
 */
#include "NKLocalizedString.h"

#include <platform_foundation/NSBundle.h>

std::string NKLocalizedString(const std::string& english, const char* table) {
    auto bundle = NSBundle::mainBundle();
    if (!bundle) return english;
    return bundle->localizedStringForKey(english, english, table);
}
