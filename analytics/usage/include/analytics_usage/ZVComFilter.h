#pragma once
// A list holder: keeps the list text it was built from and rebuilds its set filter when the
// text changes. Four kinds, one per filter type: event white list (white algorithm), event
// black list, page white list and page black list (all three black). Plain objects, no lock:
// their owner (ZVComFilterManager) serialises access.

#include <memory>
#include <optional>
#include <string>

#include <analytics_usage/ZVComBlackAndWhiteFilter.h>

class ZVComFilter {
public:
    virtual ~ZVComFilter() = default;

    // True when the source is new and different (then replaced and the set filter rebuilt);
    // false when equal; nothing drops the set filter and keeps the old source.
    bool setFilterSource(const std::optional<std::string>& source);
    bool isFilterValue(const Value& value) const;

    const std::optional<std::string>& filterSource() const { return filterSource_; }
    const std::shared_ptr<ZVComBlackAndWhiteFilter>& realWhiteListEventFilter() const { return filter_; }

protected:
    explicit ZVComFilter(uint32_t filterAlgorithmic) : filterAlgorithmic_(filterAlgorithmic) {}

private:
    uint32_t filterAlgorithmic_;
    std::optional<std::string> filterSource_;
    std::shared_ptr<ZVComBlackAndWhiteFilter> filter_;
};

// Types 1, 2, 4, 8 of the filter manager.
class ZVComWhiteListEventFilter : public ZVComFilter {
public:
    explicit ZVComWhiteListEventFilter(const std::optional<std::string>& source)
        : ZVComFilter(ZVComBlackAndWhiteFilter::kWhite) { setFilterSource(source); }
};
class ZVComBlackListEventFilter : public ZVComFilter {
public:
    explicit ZVComBlackListEventFilter(const std::optional<std::string>& source)
        : ZVComFilter(ZVComBlackAndWhiteFilter::kBlack) { setFilterSource(source); }
};
class ZVComWhiteListPageFilter : public ZVComFilter {
public:
    explicit ZVComWhiteListPageFilter(const std::optional<std::string>& source)
        : ZVComFilter(ZVComBlackAndWhiteFilter::kBlack) { setFilterSource(source); }
};
class ZVComBlackListPageFilter : public ZVComFilter {
public:
    explicit ZVComBlackListPageFilter(const std::optional<std::string>& source)
        : ZVComFilter(ZVComBlackAndWhiteFilter::kBlack) { setFilterSource(source); }
};
