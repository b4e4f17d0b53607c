#pragma once
// The first line of a URL cache's disk file: one JSON object with the entry's key, store time
// and response (URL, length, type, coding; for HTTP the status, version and header fields),
// which the cache reads back when the entry is asked for again.
//
// Thread: a function of its arguments only; call it from any thread.

#include <platform_net/NSCachedURLResponse.h>

#include <string>

std::string urlCacheEntryHead(const std::string& key, const NSCachedURLResponse& entry);

// The same line built as a dictionary and written by the JSON serializer: what
// urlCacheEntryHead falls back to for text that is not plain ASCII.
std::string urlCacheEntryHeadFromDictionary(const std::string& key, const NSCachedURLResponse& entry);
