/*
 * Keeps a short list of labels ordered from oldest to most recently used and capped at eight.
 * addLabels moves a repeated label to the end, and setLabelsWithString rebuilds the list from
 * '!'-separated text.
 */
#include <analytics_usage/ZVAggregatedValue.h>

#include <algorithm>
#include <string_view>

namespace {

// The most labels kept: a ninth distinct one pushes the oldest out.
constexpr std::size_t kMaxLabels = 8;

}  // namespace

void ZVAggregatedValue::addLabels(const std::string& label) {
    if (label.empty()) return;
    if (const auto at = std::find(labels.begin(), labels.end(), label); at != labels.end()) {
        // Moves the existing copy to the end, so it counts as newest; for example, adding "a" to
        // [a, b, c] gives [b, c, a].
        std::rotate(at, at + 1, labels.end());
        return;
    }
    labels.push_back(label);
    if (labels.size() > kMaxLabels) labels.erase(labels.begin());
}

void ZVAggregatedValue::setLabelsWithString(const char* text) {
    labels.clear();
    // Null or empty text leaves the list empty.
    if (!text || !*text) return;
    std::string_view rest(text);
    while (true) {
        const auto bang = rest.find('!');
        // Pieces are kept as they stand: "a!!b" gives a, an empty label, and b. More than eight
        // pieces are not trimmed here.
        labels.emplace_back(rest.substr(0, bang));
        if (bang == std::string_view::npos) break;
        rest.remove_prefix(bang + 1);
    }
}
