/*
 * Wraps a black/white filter built from source text. setFilterSource rebuilds the filter, and
 * returns true, only when the source changes; std::nullopt drops the filter, after which nothing
 * matches.
 */
#include <analytics_usage/ZVComFilter.h>

bool ZVComFilter::setFilterSource(const std::optional<std::string>& source) {
    if (!source) {
        filter_.reset();
        return false;
    }
    if (filterSource_ == source) return false;
    filterSource_ = source;
    filter_ = std::make_shared<ZVComBlackAndWhiteFilter>(Value(*source), filterAlgorithmic_);
    return true;
}

bool ZVComFilter::isFilterValue(const Value& value) const { return filter_ && filter_->isFilterValue(value); }
