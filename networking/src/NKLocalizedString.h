#pragma once
// Texts of the networking layer, looked up in a strings table of the main bundle
// ("NKNetworking" unless a family names its own) with the English text as key (the English
// text when there is no translation).

#include <string>

std::string NKLocalizedString(const std::string& english, const char* table = "NKNetworking");
