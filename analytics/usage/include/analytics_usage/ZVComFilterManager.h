#pragma once
// The event and page filters: keeps the white and black lists the server sends through the
// imprint ("ekv_wl", "ekv_bl"), stores them in "filterConfig/ekv_wl" and ".../ekv_bl" under
// the analytics root with their versions in the settings ("ekv_wl_ver", "ekv_bl_ver", the
// lowercase MD5 of the text), checks at its making that the stored lists still match the
// imprint's versions, and answers whether an event id (level 3) or page name (level 12) is
// to be dropped.
//
// One instance for the process, made on first use. Thread safety: any thread. The lists and
// filters are read and changed under the manager's lock. The list handlers run inside the
// filter registry's lock (ZVFilterImprint; lock order: registry, then manager) and the
// version observer inside the imprint observers' lock; the removal of a withdrawn list runs
// later on a global queue, each step under the manager's lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <analytics_common/ZVImprintObserverManager.h>
#include <analytics_usage/ZVComFilter.h>

class ZVComFilterManager : public ZVImprintObserverProtocol, public std::enable_shared_from_this<ZVComFilterManager> {
public:
    enum FilterType : int32_t {
        kFilterNone = 0,
        kWhiteListEvent = 1,
        kBlackListEvent = 2,
        kWhiteListPage = 4,
        kBlackListPage = 8,
    };
    static constexpr int32_t kEventLevel = kWhiteListEvent | kBlackListEvent;
    static constexpr int32_t kPageLevel = kWhiteListPage | kBlackListPage;
    // A white list of a million ids is about 5.4 MB of text; a stored list beyond this is not
    // read (the start-up check then fails and the list stays unloaded).
    static constexpr std::size_t kMaxListFileBytes = 8 * 1024 * 1024;

    static std::shared_ptr<ZVComFilterManager> sharedInstance();
    // True when the value is to be dropped.
    static bool isFiterEventID(const Value& eventId);
    static bool isFiterPageName(const Value& pageName);
    static std::string filterStringFromFilterType(int32_t type);

    // --- lists and filters per type (under the lock) ---
    void writeFilterListValue(const std::string& value, int32_t type);
    // "" when the type has no list.
    std::string readFilterListValueWithFilterType(int32_t type);
    void removeFilterListValueWithFilterType(int32_t type);
    std::shared_ptr<ZVComFilter> createZVComFilterWithFilterListValue(const std::string& value, int32_t type);
    std::shared_ptr<ZVComFilter> getZVComFilterWithFilterType(int32_t type);
    void removeZVComFilterWithFilterType(int32_t type);

    // --- files under "filterConfig" (made with its parents on first use in a process) ---
    static std::string filterConfigDirectory();
    // UTF-8, atomically; false for no name or no text.
    static bool writeFileName(const std::optional<std::string>& name, const std::optional<std::string>& value);
    static std::optional<std::string> readFilterListValueWithFileName(const std::string& name);
    // True when the file is gone afterwards or never was, and for no name.
    static bool removeFilterListValueWithFileName(const std::optional<std::string>& name);

    // --- start-up, registration, decisions ---
    void initFilterConfigAndVerify();
    void registerWhiteListAndBlackList();
    // -1 no imprint version; -2 no list text or stored version; 0 both versions are the
    // text's MD5 (any letter case); 1 otherwise.
    static int32_t verifyFilterValue(const std::optional<std::string>& text, const std::optional<std::string>& imprintMD5,
                                     const std::optional<std::string>& storedMD5);
    // -2 empty value; -1 no list or no filter; 0 listed; 1 not listed.
    int32_t doIsFilterValue(const Value& value, int32_t type);
    bool isFilterValue(const Value& value, int32_t level);
    void imprintObserveValueForImprintKey(const std::string& key, const Value& newValue, const Value& oldValue) override;

private:
    ZVComFilterManager() = default;
    // What a type's list is called in files, settings and the imprint.
    struct ListNames {
        int32_t type;
        const char* listKey;     // imprint key and file name
        const char* versionKey;  // setting and imprint key
    };
    static const ListNames kLists[2];
    void verifyStoredList(const ListNames& list);
    void takeNewList(const ListNames& list, const std::string& value);
    void withdrawList(const ListNames& list);
    std::shared_ptr<ZVComFilter> makeFilterLocked(const std::string& value, int32_t type);

    std::mutex mutex_;
    std::map<std::string, std::string> filterListDic_;
    std::map<std::string, std::shared_ptr<ZVComFilter>> filterComFilterDic_;
};
