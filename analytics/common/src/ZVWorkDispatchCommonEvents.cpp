// The common layer's own work events: assembling reports into envelopes, the zero and
// internal-data envelopes, the cache replay and the start after the zero key was granted.
// Everything here runs on the work queue.
#include <analytics_common/ZVWorkDispatch.h>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_common/ZVUtils.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/UTF16.h>

namespace {

// Stamped on the internal-data envelope and on the cache-table insert.
constexpr char kSdkVersion[] = "7.3.5";
constexpr char kInnerVersion[] = "1.2.0";

// The zero key counts as granted only when the stored value is exactly the string "YES".
bool zeroKeyGranted() { return ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES"); }

// Only a dictionary with at least one key counts as a report.
bool hasKeys(const Value& v) { return v.isDictionary() && v.count() > 0; }

// The value under key, or null when dict is not a dictionary.
Value entry(const Value& dict, const char* key) {
    return dict.isDictionary() ? dict.objectForKey(Value(key)) : Value();
}

// The usage-analytics engine, when it is linked: found by name, a component by protocol.
std::shared_ptr<NSObject> engineObject() {
    const auto found = performClassSelector("ZuzOzevoInternal", "sharedInstance");
    return found && found->isObject() ? found->asObject() : nullptr;
}

// Builds one envelope from one component's report within the builder's size limit, then lets the
// component drop the cached rows that the result covers. Nothing happens when the builder is not
// ready or the report is empty.
void buildReport(ZVLogDataProtocol& component) {
    auto builder = ZVEnvelopeBuild::sharedInstance();
    if (!builder->isReadyBuild()) return;
    const Value data = component.setupReportData(builder->maxDataSpace());
    if (!hasKeys(data)) return;
    component.removeCacheData(builder->buildEnvelopeWithExtHeader(entry(data, "header"), entry(data, "content")));
}

// Merges the reports of the willing components into one envelope. A component that answers the
// context check with false is skipped, and a later key overwrites an earlier one. Each report's
// JSON length is taken off the budget the next component gets, so a budget of 10000 and a first
// report of 2500 characters leave 7500. The envelope is built only when content exists and the
// zero key is granted, and only contributors drop their cache.
void buildNetIdleReport(const std::vector<std::shared_ptr<ZVLogDataProtocol>>& components, const Value& context) {
    auto builder = ZVEnvelopeBuild::sharedInstance();
    if (!builder->isReadyBuild()) {
        ZVLOG_COMMON(ZVLogFlagDebug, "E_ZV_C_NET_IDLE and no ready status.");
        return;
    }
    Value header = Value::mutableDictionary(), content = Value::mutableDictionary();
    std::vector<std::shared_ptr<ZVLogDataProtocol>> contributors;
    int64_t budget = builder->maxDataSpace();
    for (const auto& c : components) {
        if (c->respondsToShoudleSetupReportData() && !c->shoudleSetupReportDataWithContext(context)) continue;
        const Value data = c->setupReportData(budget);
        if (!hasKeys(data)) continue;
        contributors.push_back(c);
        for (const char* part : {"header", "content"}) {
            const Value from = entry(data, part);
            // The first letter tells the two names apart: 'h' is header.
            Value& into = part[0] == 'h' ? header : content;
            if (from.isDictionary())
                for (const auto& [k, v] : from.asDictionary()) into.setObject(v, k);
        }
        // The budget counts characters of the JSON text (UTF-16 units), not its UTF-8 bytes.
        budget -= static_cast<int64_t>(utf16Length(ZVConfigureCache::JSONFragment(data).value_or("")));
    }
    if (content.count() > 0 && zeroKeyGranted()) {
        const Value result = builder->buildEnvelopeWithExtHeader(header, content);
        for (const auto& c : contributors) c->removeCacheData(result);
        return;
    }
    ZVLOG_COMMON(ZVLogFlagDebug, "E_ZV_C_NET_IDLE and no data to send.");
}

// Each of these envelopes is attempted at most once per launch.
std::atomic<bool> innerDataTried{false}, zeroEnvelopeTried{false};

void buildInnerData() {
    // Without the zero key the try is not used up. With it, exchange spends the try before the
    // checks below, so a failure there still uses up the launch's one attempt.
    if (!zeroKeyGranted() || innerDataTried.exchange(true)) return;
    if (ZVConfigureCache::sharedInstance()->eNetStatus() == 0) return;
    const Value files = ZVFileUtility::envelopeFiles();
    for (const Value& f : files.asArray()) {
        const std::string path = f.asStdString();
        const auto at = path.find(".zavez/");
        // A stored envelope whose name, after ".zavez/" (7 characters), starts with 'i' is
        // internal data that is still waiting, so no second one is built.
        if (at != std::string::npos && at + 7 < path.size() && path[at + 7] == 'i') return;
    }
    const Value body = ZVEnvelopeBuild::sharedInstance()->buildEnvelopeWithHeader(
        Value::dict({{"i_sdk_v", kInnerVersion}}), ZVEnvelopeBuild::buildInternalData(), "", "i", kSdkVersion);
    // ZVWValue is cleared only when the build reported no exception.
    if (entry(body, "exception").isNull()) ZVConfigureCache::removeObjectForKey("ZVWValue");
}

void buildZeroEnvelope() {
    // The try is spent on the first call even when the zero key is already held; with the key
    // held, nothing is built.
    if (zeroEnvelopeTried.exchange(true) || zeroKeyGranted()) return;
    const Value files = ZVFileUtility::envelopeFiles();
    // A stored file whose name contains "z==" is a zero envelope still waiting to be sent.
    for (const Value& f : files.asArray())
        if (lastPathComponent(f.asStdString()).find("z==") != std::string::npos) return;
    (void)ZVEnvelopeBuild::sharedInstance()->buildZeroEnvelopeWithExtHeader(
        Value::dict({{"appkey", ZVUtils::appkey()}, {"app_version", ZVUtils::appShortVersionString()}, {"os", "iOS"}}),
        Value());
}

// Returns at once when aEnabled is set, when the network status is not 1 or 2, or when no appkey
// is set. Otherwise it asks the linked engine by selector for its session-start envelope. The
// engine's report goes into the cache table only when the table already holds a row; otherwise
// removeCacheData gets an empty dictionary.
void startAfterZeroKey() {
    auto settings = ZVConfigureCache::sharedInstance();
    const int32_t status = settings->eNetStatus();
    if (settings->aEnabled() || (status != 1 && status != 2) || !settings->appkey() || settings->appkey()->empty())
        return;
    const auto engine = engineObject();
    if (!engine) return;
    auto builder = ZVEnvelopeBuild::sharedInstance();
    (void)performSelector(engine.get(), "doMakeSessionStartEnvelopeForZero:version:defcon:isProFile:",
                          {Value(), Value(ZVHelper::appVersionString()), Value(builder->defcon()), Value(false)});
    // The engine takes part in the report only if it also implements ZVLogDataProtocol.
    auto component = std::dynamic_pointer_cast<ZVLogDataProtocol>(engine);
    if (!component) return;
    Value data = component->setupReportData(builder->maxDataSpace());
    if (!data.isDictionary() || entry(data, "content").isNull()) return;
    Value result = Value::mutableDictionary();
    if (ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable) >= 1) {
        Value header = entry(data, "header");
        result = builder->insertToCacheTable(header, entry(data, "content"), "a", "", kSdkVersion);
    }
    component->removeCacheData(result);
}

}  // namespace

// E_ZV_C_BUILD_REPORT needs the component passed in; the network-idle event uses every registered
// component with the event's object as context. Unknown types are ignored.
void ZVWorkDispatch::runCommonEvent(const ZVDispatchEvent& event, const std::shared_ptr<ZVLogDataProtocol>& component) {
    switch (event.eEventType) {
        case E_ZV_C_BUILD_REPORT:
            if (component) buildReport(*component);
            break;
        case E_ZV_C_NET_IDLE: buildNetIdleReport(components_, event.object); break;
        case E_ZV_C_INNER_DATA: buildInnerData(); break;
        case E_ZV_C_ZERO_ENVELOPE: buildZeroEnvelope(); break;
        case E_ZV_C_LOAD_CACHE: ZVEnvelopeBuild::sharedInstance()->loadCacheData(); break;
        case E_ZV_C_ZERO_KEY_GRANTED: startAfterZeroKey(); break;
        default: break;
    }
}
