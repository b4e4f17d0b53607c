#pragma once
// An aggregate record: counters and the last labels seen (at most eight, oldest first).
// Plain object, no lock.

#include <cstdint>
#include <string>
#include <vector>

#include <platform_runtime/ObjCDeclare.h>

class ZVAggregatedValue : public NSObject {
    NS_CLASS(ZVAggregatedValue, NSObject)
public:
    ZVAggregatedValue() { labels.reserve(10); }

    int32_t count = 0;
    int32_t twNum = 0;
    int64_t valueSum = 0;
    int64_t tsSum = 0;
    std::vector<std::string> labels;

    // A present label moves to the end; a new one is appended, dropping the oldest beyond eight.
    void addLabels(const std::string& label);
    // The labels of a "!"-separated text (all of them), or none for an empty or null text.
    void setLabelsWithString(const char* text);
};
