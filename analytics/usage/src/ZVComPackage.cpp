/*
 * Builds the upload body for usage analytics from stored rows. Error, event, session and
 * session-start rows become lists inside one content dictionary, and a header of SDK, wrapper and
 * previous-version facts goes beside it. packageWithErrors is the entry point: it calls
 * buildErrors, buildEvents, buildSessions and buildSessionStarts and merges their dictionaries
 * into the content. Only when that content holds something does it add the profile, game and
 * experiment dictionaries and the header from buildHeaders. The row text fields hold JSON that is
 * parsed here, and rows whose JSON does not parse are skipped. The previous-version and date
 * header values come from the imprint, then the configure cache, and otherwise are created and
 * stored in the cache, so later packages repeat them.
 */
#include <analytics_usage/ZVComPackage.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <analytics_common/ZVConfigManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVUsageFacts.h>
#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSLocale.h>

#include "ZVUsageLog.h"

namespace {

// Configure-cache keys under which preVersionString and preVersionDateString keep their fallback
// values from one package to the next.
constexpr char kPreVersionKey[] = "ZVAppPreVersion";
constexpr char kPreVersionDateKey[] = "ZVAppPreVersionDate";

// True when the value carries something. A null is empty, strings go by ZVUtils::notEmptyString,
// and data and containers go by their size. Every other kind, numbers included and even zero,
// counts as filled.
bool filled(const Value& v) {
    if (v.isNull()) return false;
    if (v.isString()) return ZVUtils::notEmptyString(v);
    if (v.isData()) return !v.asData().empty();
    if (v.isArray() || v.isDictionary() || v.isSet()) return v.count() > 0;
    return true;
}

bool nonEmptyList(const Value& v) { return v.isArray() && v.count() > 0; }
bool nonEmptyDictionary(const Value& v) { return v.isDictionary() && v.count() > 0; }

const Value& field(const Value& row, const char* key) { return row.objectForKey(Value(key)); }

// The parsed JSON of a row's text field; Null when it is empty or does not parse.
Value parsedField(const Value& row, const char* key) {
    const Value& text = field(row, key);
    return ZVUtils::notEmptyString(text) ? ZVUtils::JSONValue(text.asString()) : Value();
}

// ZVUtils::notEmptyString of the text, without a Value for the common case of text that
// starts with a visible ASCII character.
bool hasText(std::string_view text) {
    // Fast path: the first ASCII byte that is neither a space nor tab through carriage return
    // gives true. A byte of 0x80 or above stops the scan, and a blank or non-ASCII start falls
    // back to ZVUtils::notEmptyString. For example, " \tx" returns true at 'x' without building a
    // Value.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) break;
        if (c != ' ' && (c < '\t' || c > '\r')) return true;
    }
    return ZVUtils::notEmptyString(Value(std::string(text)));
}

std::string textOf(const Value& v) { return v.isString() ? v.asStdString() : std::string(); }

// Row dictionaries as the store's rows.
std::vector<ZVStoredEvent> storedEvents(const Value& rows) {
    std::vector<ZVStoredEvent> events;
    events.reserve(rows.count());
    // A sessionId, context or type cell that is not a string becomes an empty string, so such a
    // row reaches buildEvents with an empty type and is dropped there.
    for (const Value& row : rows.asArray())
        events.push_back({field(row, "id").integerValue(), textOf(field(row, "sessionId")),
                          textOf(field(row, "context")), textOf(field(row, "type"))});
    return events;
}

// Later entries win: a key already in target is overwritten by the one in entries.
void mergeInto(Value& target, const Value& entries) {
    for (const auto& [key, value] : entries.asDictionary()) target.setObject(value, key);
}

std::string settingText(const char* key) {
    const Value v = ZVConfigureCache::objectWithKey(key);
    return v.isString() ? v.asStdString() : std::string();
}

// An absent imprint property reads as an empty string, which the callers treat as no value.
std::string imprintText(const char* key) { return ZVEnvelopeBuild::imprintProperty(key).value_or(""); }

bool notEmptyText(const std::string& text) { return ZVUtils::notEmptyString(Value(text)); }

}  // namespace

Value ZVComPackage::packageWithErrors(const Value& errors, const Value& events, const Value& sessions,
                                      const Value& threePartiesData, const Value& profileData, const Value& gameData,
                                      const Value& abExperimentData, const Value& extHeadersData,
                                      const Value& sessionStarts) {
    // Value rows are converted once to ZVStoredEvent so that both overloads share the span-based
    // path. An empty or non-array events value gives no rows.
    const std::vector<ZVStoredEvent> rows = nonEmptyList(events) ? storedEvents(events) : std::vector<ZVStoredEvent>();
    return packageWithErrors(errors, rows, sessions, threePartiesData, profileData, gameData, abExperimentData,
                             extHeadersData, sessionStarts);
}

Value ZVComPackage::packageWithErrors(const Value& errors, std::span<const ZVStoredEvent> events, const Value& sessions,
                                      const Value& threePartiesData, const Value& profileData, const Value& gameData,
                                      const Value& abExperimentData, const Value& extHeadersData,
                                      const Value& sessionStarts) {
    Value content = Value::mutableDictionary();
    // An error list whose rows all lacked JSON or failed to parse comes back empty and adds no
    // "error" key.
    if (nonEmptyList(errors)) {
        const Value list = buildErrors(errors);
        if (list.count() > 0) content.setObject(list, Value("error"));
    }
    // buildEvents returns a dictionary holding "ekv" and/or "gkv" lists, which land at the top
    // level of content.
    if (!events.empty()) mergeInto(content, buildEvents(events));
    if (nonEmptyList(sessions)) mergeInto(content, buildSessions(sessions));
    // Third-party location data is sent under tp.map_loc only when the config manager allows the
    // "inner_lbs" field.
    if (filled(threePartiesData) && ZVConfigManager::isValidField("inner_lbs"))
        content.setObject(Value::dict({{"map_loc", threePartiesData}}), Value("tp"));
    // Merged after the sessions, under the same "sessions" key. When both lists are present, this
    // one is the one kept.
    if (nonEmptyList(sessionStarts)) mergeInto(content, buildSessionStarts(sessionStarts));
    // With no errors, events, sessions, location or session starts, the result is null and nothing
    // is sent. Profile, game and experiment data alone never make a package.
    if (content.count() == 0) return Value();
    // These dictionaries are merged after the checks above, so their keys can overwrite "error",
    // "ekv", "gkv", "sessions" or "tp".
    for (const Value* part : {&profileData, &gameData, &abExperimentData})
        if (nonEmptyDictionary(*part)) mergeInto(content, *part);

    Value header = buildHeaders();
    // Extra header entries overwrite built ones with the same key, such as sdk_version.
    if (nonEmptyDictionary(extHeadersData)) mergeInto(header, extHeadersData);
    Value body = Value::mutableDictionary();
    body.setObject(Value::dict({{"analytics", content}}), Value("content"));
    // buildHeaders always sets sdk_version, $pr_ve, $ud_da and pro_ver, so in practice the header
    // is always present.
    if (header.count() > 0) body.setObject(header, Value("header"));
    return body;
}

// Gives the same header as packageWithErrors but an empty analytics content dictionary, and adds
// the header without checking its size.
Value ZVComPackage::packageMetadataWithExtHeadersData(const Value& extHeadersData) {
    Value header = buildHeaders();
    if (nonEmptyDictionary(extHeadersData)) mergeInto(header, extHeadersData);
    Value body = Value::mutableDictionary();
    body.setObject(Value::dict({{"analytics", Value::mutableDictionary()}}), Value("content"));
    body.setObject(header, Value("header"));
    return body;
}

// Each row's context is JSON text. Rows with blank context are skipped silently and rows whose
// context does not parse are skipped with a warning, so the result can be an empty array. Input
// that is not a non-empty list gives null instead.
Value ZVComPackage::buildErrors(const Value& rows) {
    if (!nonEmptyList(rows)) return Value();
    Value list = Value::mutableArray();
    for (const Value& row : rows.asArray()) {
        const Value& context = field(row, "context");
        if (!ZVUtils::notEmptyString(context)) continue;
        const Value parsed = ZVUtils::JSONValue(context.asString());
        if (parsed.isNull()) {
            ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn3", context);
            continue;
        }
        list.addObject(parsed);
    }
    return list;
}

// Value-row overload: converts the rows to ZVStoredEvent and uses the span implementation.
Value ZVComPackage::buildEvents(const Value& rows) {
    if (!nonEmptyList(rows)) return Value();
    return buildEvents(storedEvents(rows));
}

// Groups parsed records by type and then by session id, keeping first-seen order. Rows (s1, ekv,
// A), (s2, ekv, B), (s1, ekv, C) and (s1, gkv, D) give {"ekv": [{s1: [A, C]}, {s2: [B]}], "gkv":
// [{s1: [D]}]}. With no row left after filtering, the result is an empty dictionary, not null.
Value ZVComPackage::buildEvents(std::span<const ZVStoredEvent> rows) {
    if (rows.empty()) return Value();
    // Per type: each session's records, the sessions in the order of their first row.
    struct Sessions {
        std::vector<std::pair<Value, Value::Array>> lists;
        // Keys are string_views into the rows' sessionId strings, so they stay valid only while
        // rows is alive, which holds for this call.
        std::unordered_map<std::string_view, std::size_t> index;
    } ekv, gkv;
    for (const ZVStoredEvent& row : rows) {
        // Only the exact types "ekv" and "gkv" are packaged; rows of any other type are dropped.
        Sessions* target = row.type == "ekv" ? &ekv : row.type == "gkv" ? &gkv : nullptr;
        if (!target || !hasText(row.context)) continue;
        Value record = ZVUtils::JSONValue(row.context);
        if (record.isNull()) continue;
        // try_emplace returns the existing slot for a session already seen, or records the next
        // list position for a new one. This fixes each session's place by its first row.
        auto [at, added] = target->index.try_emplace(row.sessionId, target->lists.size());
        if (added) target->lists.emplace_back(Value(row.sessionId), Value::Array());
        target->lists[at->second].second.push_back(std::move(record));
    }
    Value result = Value::mutableDictionary();
    // ekv is written before gkv, and a type with no records leaves no key.
    for (auto& [name, sessions] : {std::pair{"ekv", &ekv}, std::pair{"gkv", &gkv}}) {
        if (sessions->lists.empty()) continue;
        Value::Array list;
        list.reserve(sessions->lists.size());
        for (auto& [sid, records] : sessions->lists)
            list.push_back(Value::dict({{sid, Value(std::move(records))}}));
        result.setObject(Value(std::move(list)), Value(name));
    }
    return result;
}

// Each row becomes one session dictionary of parsed JSON fields and numeric times. No row is
// skipped, so a row with nothing usable still yields a dictionary. Input that is not a non-empty
// list gives null.
Value ZVComPackage::buildSessions(const Value& rows) {
    if (!nonEmptyList(rows)) return Value();
    Value list = Value::mutableArray();
    for (const Value& row : rows.asArray()) {
        Value session = Value::mutableDictionary();
        if (const Value locations = parsedField(row, "location"); !locations.isNull())
            session.setObject(locations, Value("locations"));
        const Value& start = field(row, "start_time");
        const Value& end = field(row, "end_time");
        const bool hasStart = ZVUtils::notEmptyString(start), hasEnd = ZVUtils::notEmptyString(end);
        // Times are stored as text and sent as integers through longLongValue.
        if (hasStart) session.setObject(Value(start.longLongValue()), Value("start_time"));
        if (hasEnd) session.setObject(Value(end.longLongValue()), Value("end_time"));
        if (const Value& sid = field(row, "sessionId"); ZVUtils::notEmptyString(sid)) session.setObject(sid, Value("id"));
        // The automatic page list, when there is one, stands for the session's pages.
        for (const char* key : {"page", "autopage"})
            if (const Value pages = parsedField(row, key); !pages.isNull()) session.setObject(pages, Value("pages"));
        if (const Value superProperties = parsedField(row, "sp"); !superProperties.isNull())
            session.setObject(superProperties, Value("_$sp"));
        if (const Value preProperties = parsedField(row, "pp"); !preProperties.isNull())
            session.setObject(preProperties, Value("_$pp"));
        // These are the run-time facts (start_time_f, duration_f, is_state) that
        // ZVUaDB::insertSessionEndToSdTable writes to the session row. They are merged into the
        // top level and can overwrite keys set above.
        if (const Value runTime = parsedField(row, "rt"); nonEmptyDictionary(runTime)) mergeInto(session, runTime);
        // Left out when either time is missing or the end is earlier. For example, start 1000 and
        // end 4500 give a duration of 3500.
        if (hasStart && hasEnd && end.longLongValue() >= start.longLongValue())
            session.setObject(Value(end.longLongValue() - start.longLongValue()), Value("duration"));
        // $page_num is the size of whichever "pages" value was kept above.
        session.setObject(Value(static_cast<int64_t>(session.objectForKey(Value("pages")).count())), Value("$page_num"));
        list.addObject(session);
    }
    if (list.count() == 0) return Value::mutableDictionary();
    return Value::dict({{"sessions", list}});
}

// Each row becomes a dictionary of id, start_time and the entries of its JSON property dictionary.
// Rows that end up empty are dropped. When all are dropped the result is an empty dictionary,
// which adds nothing to the package.
Value ZVComPackage::buildSessionStarts(const Value& rows) {
    if (!nonEmptyList(rows)) return Value();
    Value list = Value::mutableArray();
    for (const Value& row : rows.asArray()) {
        Value start = Value::mutableDictionary();
        if (const Value& sid = field(row, "sessionId"); ZVUtils::notEmptyString(sid)) start.setObject(sid, Value("id"));
        const Value& startTime = field(row, "start_time");
        const bool hasStart = ZVUtils::notEmptyString(startTime);
        if (hasStart) start.setObject(startTime, Value("start_time"));
        if (const Value property = parsedField(row, "property"); nonEmptyDictionary(property)) mergeInto(start, property);
        // The row's time wins over a property of that name.
        if (hasStart) start.setObject(startTime, Value("start_time"));
        if (start.count() > 0) list.addObject(start);
    }
    if (list.count() == 0) return Value::mutableDictionary();
    return Value::dict({{"sessions", list}});
}

// Collects header facts from the usage engine, the configure cache and the helper. Optional facts
// are added only when present, while sdk_version, $pr_ve, $ud_da and pro_ver are always set.
// Calling it can write the previous-version defaults into the configure cache.
Value ZVComPackage::buildHeaders() {
    Value header = Value::mutableDictionary();
    header.setObject(Value(ZVHelper::sdkVersionString()), Value("sdk_version"));
    if (ZVUsageFacts::checkScenario(1)) header.setObject(Value(1), Value("vertical_type"));
    if (const std::string wrapper = ZVUsageFacts::wrapperType(); notEmptyText(wrapper))
        header.setObject(Value(wrapper), Value("wrapper_type"));
    if (const std::string version = ZVUsageFacts::wrapperVersion(); notEmptyText(version))
        header.setObject(Value(version), Value("wrapper_version"));
    // Only the MD5 digest of the cached "asecret" value goes into the header.
    if (const Value secret = ZVConfigureCache::objectWithKey("asecret"); ZVUtils::notEmptyString(secret))
        header.setObject(Value(ZVUtils::md5(secret)), Value("secret"));
    header.setObject(Value(preVersionString()), Value("$pr_ve"));
    header.setObject(Value(preVersionDateString()), Value("$ud_da"));
    header.setObject(Value("1.0.0"), Value("pro_ver"));
    // The two ekv_*_ver settings are copied as stored, whatever their type, and only when the
    // cache has them.
    for (const auto& [setting, key] : {std::pair{"ekv_wl_ver", "$ekv_wl_ver"}, std::pair{"ekv_bl_ver", "$ekv_bl_ver"}})
        if (const Value version = ZVConfigureCache::objectWithKey(setting); !version.isNull())
            header.setObject(version, Value(key));
    return header;
}

// Prefers the imprint's pr_ve, then the value kept in the configure cache. With neither, it stores
// and returns "0", and that cached "0" is returned from then on until the imprint supplies a
// value.
std::string ZVComPackage::preVersionString() {
    if (std::string imprint = preVersionStringInImprint(); notEmptyText(imprint)) return imprint;
    if (std::string local = preVersionStringInLocal(); notEmptyText(local)) return local;
    setPreVersionStringInLocal("0");
    return "0";
}

// Same order for the date: the imprint's ud_da, then the cache, and otherwise today's yyyy-MM-dd
// text. That date is stored, so every later package repeats the first day until the imprint
// supplies one.
std::string ZVComPackage::preVersionDateString() {
    if (std::string imprint = preVersionDateStringInImprint(); notEmptyText(imprint)) return imprint;
    if (std::string local = preVersionDateStringInLocal(); notEmptyText(local)) return local;
    std::string today = generateNewPreVersionDate();
    setPreVersionDateStringInLocal(today);
    return today;
}

std::string ZVComPackage::generateNewPreVersionDate() {
    NSDateFormatter formatter;
    // Western digits whatever the user's locale; the local time zone's day.
    formatter.setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
    formatter.setDateFormat("yyyy-MM-dd");
    return formatter.stringFromDate(NSDate::date());
}

std::string ZVComPackage::preVersionStringInLocal() { return settingText(kPreVersionKey); }
std::string ZVComPackage::preVersionDateStringInLocal() { return settingText(kPreVersionDateKey); }

// Blank text is never stored, so these setters cannot leave an empty value under either key.
void ZVComPackage::setPreVersionStringInLocal(const std::string& version) {
    if (notEmptyText(version)) ZVConfigureCache::setObject(Value(version), kPreVersionKey);
}

void ZVComPackage::setPreVersionDateStringInLocal(const std::string& date) {
    if (notEmptyText(date)) ZVConfigureCache::setObject(Value(date), kPreVersionDateKey);
}

std::string ZVComPackage::preVersionStringInImprint() { return imprintText("pr_ve"); }
std::string ZVComPackage::preVersionDateStringInImprint() { return imprintText("ud_da"); }
