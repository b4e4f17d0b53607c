/*
 * Keeps four filter slots: white and black lists for event IDs and for page names. Each slot holds
 * its list text in filterListDic_ and its ZVComFilter in filterComFilterDic_, keyed by the name
 * from filterStringFromFilterType and guarded by mutex_. Only the two event lists in kLists are
 * loaded and registered. On first use, sharedInstance checks each saved list file against the MD5
 * from the imprint and the cached version, then registers imprint handlers. A new list from the
 * imprint updates memory, file and cached MD5, while a null version notice withdraws the list on a
 * background queue. isFilterValue returns true when a value is filtered out.
 */
#include <analytics_usage/ZVComFilterManager.h>

#include <cctype>
#include <cerrno>

#include <unistd.h>

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUtils.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/NSBlock.h>
#include <platform_runtime/UTF16.h>

#include "ZVUsageFile.h"

namespace {

// ASCII lowercasing, so hex digests compare without regard to case.
std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool filledText(const std::optional<std::string>& text) { return text && ZVUtils::notEmptyString(Value(*text)); }

// A cached setting that is not a string is treated as absent.
std::optional<std::string> versionSetting(const char* key) {
    const Value v = ZVConfigureCache::objectWithKey(key);
    if (!v.isString()) return std::nullopt;
    return v.asStdString();
}

}  // namespace

// Each entry pairs a filter type with its file name, which is also its imprint key, and its
// version key. The array is static, so references to its entries stay valid for the whole program.
const ZVComFilterManager::ListNames ZVComFilterManager::kLists[2] = {
    {kWhiteListEvent, "ekv_wl", "ekv_wl_ver"},
    {kBlackListEvent, "ekv_bl", "ekv_bl_ver"},
};

// Verification and registration run once, inside the initializer of the function-local static. The
// manager is already owned by a shared_ptr before registerWhiteListAndBlackList, whose
// weak_from_this and shared_from_this need that ownership.
std::shared_ptr<ZVComFilterManager> ZVComFilterManager::sharedInstance() {
    static const auto* instance = [] {
        auto manager = std::shared_ptr<ZVComFilterManager>(new ZVComFilterManager());
        manager->initFilterConfigAndVerify();
        manager->registerWhiteListAndBlackList();
        return new std::shared_ptr<ZVComFilterManager>(std::move(manager));  // lives for the process
    }();
    return *instance;
}

bool ZVComFilterManager::isFiterEventID(const Value& eventId) { return sharedInstance()->isFilterValue(eventId, kEventLevel); }

bool ZVComFilterManager::isFiterPageName(const Value& pageName) {
    return sharedInstance()->isFilterValue(pageName, kPageLevel);
}

// The name keys both dictionaries; every unknown type maps to the same "None" key.
std::string ZVComFilterManager::filterStringFromFilterType(int32_t type) {
    switch (type) {
        case kWhiteListEvent: return "WhiteListEvent";
        case kBlackListEvent: return "BlackListEvent";
        case kWhiteListPage: return "WhiteListPage";
        case kBlackListPage: return "BlackListPage";
        default: return "None";
    }
}

// --- lists and filters -------------------------------------------------------------------

void ZVComFilterManager::writeFilterListValue(const std::string& value, int32_t type) {
    // The caller must not already hold mutex_, which is not recursive.
    std::lock_guard lock(mutex_);
    filterListDic_[filterStringFromFilterType(type)] = value;
}

std::string ZVComFilterManager::readFilterListValueWithFilterType(int32_t type) {
    std::lock_guard lock(mutex_);
    const auto found = filterListDic_.find(filterStringFromFilterType(type));
    return found == filterListDic_.end() ? std::string() : found->second;
}

void ZVComFilterManager::removeFilterListValueWithFilterType(int32_t type) {
    std::lock_guard lock(mutex_);
    filterListDic_.erase(filterStringFromFilterType(type));
}

// The caller must hold mutex_. An unknown type returns nullptr and stores nothing.
std::shared_ptr<ZVComFilter> ZVComFilterManager::makeFilterLocked(const std::string& value, int32_t type) {
    std::shared_ptr<ZVComFilter> filter;
    switch (type) {
        case kWhiteListEvent: filter = std::make_shared<ZVComWhiteListEventFilter>(value); break;
        case kBlackListEvent: filter = std::make_shared<ZVComBlackListEventFilter>(value); break;
        case kWhiteListPage: filter = std::make_shared<ZVComWhiteListPageFilter>(value); break;
        case kBlackListPage: filter = std::make_shared<ZVComBlackListPageFilter>(value); break;
        default: return nullptr;
    }
    filterComFilterDic_[filterStringFromFilterType(type)] = filter;
    return filter;
}

std::shared_ptr<ZVComFilter> ZVComFilterManager::createZVComFilterWithFilterListValue(const std::string& value,
                                                                                      int32_t type) {
    std::lock_guard lock(mutex_);
    return makeFilterLocked(value, type);
}

std::shared_ptr<ZVComFilter> ZVComFilterManager::getZVComFilterWithFilterType(int32_t type) {
    std::lock_guard lock(mutex_);
    const auto found = filterComFilterDic_.find(filterStringFromFilterType(type));
    return found == filterComFilterDic_.end() ? nullptr : found->second;
}

void ZVComFilterManager::removeZVComFilterWithFilterType(int32_t type) {
    std::lock_guard lock(mutex_);
    filterComFilterDic_.erase(filterStringFromFilterType(type));
}

// --- files -------------------------------------------------------------------------------

std::string ZVComFilterManager::filterConfigDirectory() {
    // Lives for the process: the kits' threads may still use it while the process exits.
    static const std::string& dir = *new std::string([] {
        // The directory is created once, on the first call.
        std::string d = ZVFileUtility::zavezDirectory() + "/filterConfig";
        NSFileManager::defaultManager()->createDirectoryAtPath(d, true);
        return d;
    }());
    return dir;
}

// If either the name or the value is missing, nothing is written and the result is false.
bool ZVComFilterManager::writeFileName(const std::optional<std::string>& name, const std::optional<std::string>& value) {
    if (!name || !value) return false;
    return NSDataFile::writeStringToFile(*value, filterConfigDirectory() + "/" + *name, true);
}

std::optional<std::string> ZVComFilterManager::readFilterListValueWithFileName(const std::string& name) {
    // The read is capped at kMaxListFileBytes, and text that is not valid UTF-8 counts as no list.
    auto text = zvusage::readOwnFile(filterConfigDirectory() + "/" + name, kMaxListFileBytes);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return text;
}

bool ZVComFilterManager::removeFilterListValueWithFileName(const std::optional<std::string>& name) {
    if (!name) return true;
    const std::string path = filterConfigDirectory() + "/" + *name;
    // A file that was already missing counts as removed.
    return SandboxFile::remove(path.c_str()) || errno == ENOENT;
}

// --- start-up check ----------------------------------------------------------------------

int32_t ZVComFilterManager::verifyFilterValue(const std::optional<std::string>& text,
                                              const std::optional<std::string>& imprintMD5,
                                              const std::optional<std::string>& storedMD5) {
    // Result codes: -1 when there is no imprint MD5; -2 when the list text or the stored MD5 is
    // missing; 0 when both MD5s equal the text's MD5, ignoring case; 1 otherwise. For example,
    // imprint "AB12…" matches a computed "ab12…".
    if (!filledText(imprintMD5)) return -1;
    if (!filledText(text) || !filledText(storedMD5)) return -2;
    const std::string md5 = lowercase(ZVUtils::md5(Value(*text)));
    return lowercase(*imprintMD5) == md5 && lowercase(*storedMD5) == md5 ? 0 : 1;
}

void ZVComFilterManager::initFilterConfigAndVerify() {
    for (const ListNames& list : kLists) verifyStoredList(list);
}

void ZVComFilterManager::verifyStoredList(const ListNames& list) {
    const auto text = readFilterListValueWithFileName(list.listKey);
    const auto imprintVersion = ZVEnvelopeBuild::imprintProperty(list.versionKey);
    const auto storedVersion = versionSetting(list.versionKey);
    switch (verifyFilterValue(text, imprintVersion, storedVersion)) {
        case 0:
            // In case 0 the text is known to be present and non-empty, so dereferencing it here is
            // guaranteed to be valid.
            writeFilterListValue(*text, list.type);
            (void)createZVComFilterWithFilterListValue(*text, list.type);
            break;
        case -1:
            // Without an imprint MD5, the cached version is dropped and no list is loaded.
            ZVConfigureCache::removeObjectForKey(list.versionKey);
            break;
        default:
            // The file stays: a later list from the server replaces it.
            ZVConfigureCache::setObject(Value(""), list.versionKey);
            break;
    }
}

// --- imprint -----------------------------------------------------------------------------

void ZVComFilterManager::registerWhiteListAndBlackList() {
    const std::weak_ptr<ZVComFilterManager> weak = weak_from_this();
    for (const ListNames& list : kLists) {
        // The handler keeps only a weak reference to the manager, and list refers into the static
        // kLists.
        ZVBuildPayload::setFilterImprintKey(list.listKey, NSBlock::make([weak, &list](const Value::Array& args) {
            const Value key = args.size() > 0 ? args[0] : Value();
            const Value value = args.size() > 1 ? args[1] : Value();
            const Value extra = args.size() > 2 ? args[2] : Value();
            const auto manager = weak.lock();
            // The handler acts only when the first two arguments are strings and there is no third
            // argument.
            if (manager && key.isString() && value.isString() && extra.isNull())
                manager->takeNewList(list, value.asStdString());
            return Value();
        }));
    }
    const auto observers = ZVImprintObserverManager::sharedInstance();
    for (const ListNames& list : kLists) {
        const std::string key = list.versionKey;
        (void)observers->registerImprintKey(&key, shared_from_this());
    }
}

void ZVComFilterManager::takeNewList(const ListNames& list, const std::string& value) {
    // The steps run in this order: list text in memory, then the filter (updated or created under
    // the lock), then the file, then the cached MD5. This order lets the next start-up's
    // verification compare the cached MD5 against the saved text.
    writeFilterListValue(value, list.type);
    {
        std::lock_guard lock(mutex_);
        const auto found = filterComFilterDic_.find(filterStringFromFilterType(list.type));
        if (found != filterComFilterDic_.end() && found->second) {
            // setFilterSource rebuilds the filter only if the text differs from what it already
            // holds.
            found->second->setFilterSource(value);
        } else {
            (void)makeFilterLocked(value, list.type);
        }
    }
    (void)writeFileName(std::string(list.listKey), value);
    if (ZVUtils::notEmptyString(Value(value))) {
        // The cached version is the lowercase MD5 of the list. An empty list removes the cached
        // version instead.
        ZVConfigureCache::setObject(Value(lowercase(ZVUtils::md5(Value(value)))), list.versionKey);
    } else {
        ZVConfigureCache::removeObjectForKey(list.versionKey);
    }
}

void ZVComFilterManager::imprintObserveValueForImprintKey(const std::string& key, const Value& newValue,
                                                          const Value&) {
    // Only a null version leads to withdrawal, once for each list whose version key matches.
    if (!newValue.isNull()) return;  // a new version comes with its list, through the handler
    for (const ListNames& list : kLists) {
        if (key != list.versionKey) continue;
        const std::weak_ptr<ZVComFilterManager> weak = weak_from_this();
        // Withdrawal runs on a global queue, so it takes mutex_ there and not in the observer
        // callback.
        dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, &list] {
            if (const auto manager = weak.lock()) manager->withdrawList(list);
        });
    }
}

// Clears every trace of the list: memory text, filter, file and cached version.
void ZVComFilterManager::withdrawList(const ListNames& list) {
    removeFilterListValueWithFilterType(list.type);
    removeZVComFilterWithFilterType(list.type);
    (void)removeFilterListValueWithFileName(std::string(list.listKey));
    ZVConfigureCache::removeObjectForKey(list.versionKey);
}

// --- decisions ---------------------------------------------------------------------------

int32_t ZVComFilterManager::doIsFilterValue(const Value& value, int32_t type) {
    // Result codes: -2 for an empty value; -1 when the slot has no list text, empty text, or no
    // filter; 0 when the value matches; 1 when it does not.
    if (ZVUtils::isEmptyString(value)) return -2;
    std::lock_guard lock(mutex_);
    const std::string name = filterStringFromFilterType(type);
    const auto list = filterListDic_.find(name);
    const auto filter = filterComFilterDic_.find(name);
    if (list == filterListDic_.end() || !ZVUtils::notEmptyString(Value(list->second)) ||
        filter == filterComFilterDic_.end() || !filter->second)
        return -1;
    // Re-syncs the filter with the current list text before each test.
    filter->second->setFilterSource(list->second);
    return filter->second->isFilterValue(value) ? 0 : 1;
}

// The black list is checked first, then the white list. Tracing a non-empty value: if it is on the
// black list, black gives 0 and the result is true. If it is absent from a present white list,
// white gives 1 and the result is true. If it is on the white list, or there is no white list
// (-1), the result is false. An empty value gives -2 and always returns true.
bool ZVComFilterManager::isFilterValue(const Value& value, int32_t level) {
    int32_t white = kFilterNone, black = kFilterNone;
    if (level == kEventLevel) {
        white = kWhiteListEvent;
        black = kBlackListEvent;
    } else if (level == kPageLevel) {
        white = kWhiteListPage;
        black = kBlackListPage;
    }
    const int32_t blackAnswer = doIsFilterValue(value, black);
    if (blackAnswer == 0 || blackAnswer == -2) return true;
    const int32_t whiteAnswer = doIsFilterValue(value, white);
    return whiteAnswer == 1 || whiteAnswer == -2;
}
