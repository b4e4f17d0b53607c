// Answers of the collection service: imprint merge and its effects, zero key, experiments.

#include <analytics_common/ZVBuildPayload.h>

#include <thrift/TApplicationException.h>

#include <analytics_common/ZVCollectionHosts.h>
#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVImprintObserverManager.h>
#include <analytics_common/ZVThriftCodec.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/ObjCRuntime.h>

namespace {

// Settings key of the encoded merged imprint.
constexpr char kImprintKey[] = "zvImprint";
// 2^-20, which scales a 20-bit value into [0, 1).
constexpr float kTwoToMinus20 = 9.536743e-7f;

template <class Record>
void decodeLogged(const Value::Data& bytes, Record& record) {
    try {
        ZVThriftCodec::decode(bytes, record);
    } catch (const apache::thrift::TException& e) {
        ZVLOG_COMMON(ZVLogFlagDebug, "Exception occurred: %@, %@", Value(e.what()), Value());
    }
}

std::shared_ptr<ZVTImprintValue> entryOf(const Value& map, const std::string& key) {
    // Null for a non-dictionary map, a missing key, or an entry that is not an imprint value.
    if (!map.isDictionary()) return nullptr;
    return map.objectForKey(Value(key)).objectAs<ZVTImprintValue>();
}

// The entry's value text; nothing when the entry or its value is missing.
std::optional<std::string> valueOf(const std::shared_ptr<ZVTImprintValue>& entry) {
    if (!entry || !entry->value().isString()) return std::nullopt;
    return entry->value().asStdString();
}

bool hasKey(const Value& map, const char* key) {
    // Tests presence only: a key whose entry has no text still counts, and the callers read that
    // as "clear".
    return map.isDictionary() && map.asDictionary().count(Value(key)) > 0;
}

// Keeps empty fields: "a||b" gives {"a","","b"}, and "" gives {""}.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1)
        out.push_back(text.substr(start, pos - start));
    out.push_back(text.substr(start));
    return out;
}

void applyDefcon(const Value& property) {
    // Without the key nothing changes. With the key but no text, the setting is removed and the
    // level becomes 0. Text outside 0..3 is stored as "0" with level 0. For example, "2" stores
    // "2" and level 2, while "7" stores "0" and level 0.
    if (!hasKey(property, "defcon")) return;
    const auto builder = ZVEnvelopeBuild::sharedInstance();
    const auto value = valueOf(entryOf(property, "defcon"));
    if (!value) {
        ZVConfigureCache::removeObjectForKey("zvDefcon");
        builder->setDefcon(0);
        return;
    }
    const int64_t level = Value(*value).integerValue();
    const bool valid = level >= 0 && level <= 3;
    // The settings store refuses a text holding a NUL character (the refusal would end the
    // answer's completion with an exception): such a text is stored as its level, which is all
    // that its readers take from it.
    const std::string text = !valid ? std::string("0")
                             : value->find('\0') == std::string::npos ? *value
                                                                      : std::to_string(level);
    ZVConfigureCache::setObject(Value(text), "zvDefcon");
    builder->setDefcon(valid ? static_cast<int32_t>(level) : 0);
}

void applyEngineSwitches(const Value::Data& stored) {
    // Reads from the merged imprint bytes, and a missing entry gives 0.
    auto intOf = [&stored](const char* key) {
        const auto v = ZVBuildPayload::imprintWithData(&stored, key);
        return v ? Value(*v).intValue() : 0;
    };
    if (const auto engine = performClassSelector("ZuzOzevoInternal", "sharedInstance"); engine && engine->isObject()) {
        (void)performSelector(engine->asObject().get(), "setBackstate:", {Value(intOf("backstate"))});
        (void)performSelector(engine->asObject().get(), "setIsNothook:", {Value(intOf("hk"))});
    }
    // The "isKC" flag is only ever set here, never cleared.
    if (intOf("ud") == 1) ZVConfigureCache::keyChainSave("YES", "kZVIdKeyChainKey", "isKC");
}

// A present value that is not empty.
std::optional<std::string> filled(const std::shared_ptr<ZVTImprintValue>& entry) {
    auto v = valueOf(entry);
    return v && !v->empty() ? v : std::nullopt;
}

void postOnMainQueue(std::string name, Value userInfo) {
    // The name and info are moved into the block, and the notification is posted later on the main
    // queue.
    dispatch_async(dispatch_get_main_queue(), [name = std::move(name), userInfo = std::move(userInfo)] {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, Value(), userInfo);
    });
}

// The optional companion modules learn of their switches by notification, and only when
// they are linked: the auto-event binding of the A/B module and the visual mode of "VOZevazu".
void announceModuleSwitches(const Value& received, const Value& before) {
    if (NSClassFromString("ZVABTestManager") && (hasKey(received, "use_autotrack") || hasKey(received, "autotrack_md5"))) {
        Value info = Value::mutableDictionary();
        // Taken from this answer when it has the key, otherwise from the stored imprint. "0" is
        // sent when neither has non-empty text.
        const auto useAutotrack = hasKey(received, "use_autotrack") ? filled(entryOf(received, "use_autotrack"))
                                                                    : filled(entryOf(before, "use_autotrack"));
        info.setObject(Value(useAutotrack.value_or("0")), Value("use_autotrack"));
        std::optional<std::string> md5;
        if (hasKey(received, "autotrack_md5")) {
            md5 = filled(entryOf(received, "autotrack_md5")).value_or("");
            info.setObject(Value(*md5), Value("autotrack_md5"));
        }
        const auto storedMd5 = valueOf(entryOf(before, "autotrack_md5"));
        // Skipped only when the answer's md5 and the stored md5 both exist and are equal, so an
        // answer carrying only use_autotrack always posts.
        if (!(storedMd5 && md5 && *storedMd5 == *md5)) postOnMainQueue("kZVAutoEventBindingEnableNotification", info);
    }
    if (NSClassFromString("VOZevazu")) {
        const auto visual = valueOf(entryOf(received, "utm-visual"));
        // Posts when the answer has text that differs from the stored text, including when nothing
        // was stored.
        if (visual && visual != valueOf(entryOf(before, "utm-visual")))
            postOnMainQueue("kVOZevazuEnableNotification", Value::dict({{"utm-visual", *visual}}));
    }
}

std::shared_ptr<ZVTImprint> decodeResponseImprint(const ZVTResponse& response) {
    // Null when the answer carries no imprint.
    return response.imprintIsSet() ? response.imprintRecord() : nullptr;
}

}  // namespace

void ZVBuildPayload::setFilterImprintKey(const std::string& key, const Value& handler) {
    // Goes through the runtime to the filter singleton; nothing happens when that class is not
    // linked.
    if (const auto filter = performClassSelector("ZVFilterImprint", "sharedInstance"); filter && filter->isObject())
        (void)performSelector(filter->asObject().get(), "setFilterImprintKey:withHandler:", {Value(key), handler});
}

bool ZVBuildPayload::processFilterImprintKey(const std::string& key, const std::optional<std::string>& value) {
    const auto filter = performClassSelector("ZVFilterImprint", "sharedInstance");
    // False when the filter class is missing or does not answer true. On true, updateImprint drops
    // the key from the merged imprint.
    if (!filter || !filter->isObject()) return false;
    const auto taken = performSelector(filter->asObject().get(), "processFilterImprintKey:withImprintValue:",
                                       {Value(key), value ? Value(*value) : Value()});
    return taken && taken->boolValue();
}

std::string ZVBuildPayload::imprintOrigin() {
    // The text "primary,secondary"; dropImprintOfOtherHosts compares it with the stored origin to
    // notice a host change.
    return ZVCollectionHosts::primary() + "," + ZVCollectionHosts::secondary();
}

void ZVBuildPayload::dropImprintOfOtherHosts() {
    // Nothing happens when no imprint is stored. A missing origin also differs from the current
    // one, so an imprint stored just before a crash is dropped.
    if (ZVConfigureCache::objectWithKey(kImprintKey).isNull()) return;
    const Value origin = ZVConfigureCache::objectWithKey(kImprintOriginKey);
    const bool otherHosts = origin != Value(imprintOrigin());
    // With no collector named no answer can ever have come: whatever origin it claims, the
    // stored imprint was put there by something else, and its hosts would draw the envelopes.
    if (!otherHosts && ZVCollectionHosts::namesCollector()) return;
    ZVConfigureCache::removeObjectForKey(kImprintKey);
    ZVConfigureCache::removeObjectForKey(kImprintOriginKey);
    if (otherHosts)
        ZVLOG_COMMON(ZVLogFlagWarning, "the stored imprint came under other collection hosts (%@) and is dropped",
                     origin.isString() ? origin : Value("unknown"));
    else
        ZVLOG_COMMON(ZVLogFlagWarning, "the stored imprint is dropped: no collector is named");
}

void ZVBuildPayload::updateImprint(const std::shared_ptr<ZVTImprint>& received) {
    // Announcements and defcon act on the answer before the merge. If encoding fails, the function
    // returns before anything is stored, but those effects have already happened.
    if (!received) return;
    const Value previous = ZVConfigureCache::objectWithKey(kImprintKey);
    ZVTImprint stored;
    if (previous.isData()) decodeLogged(previous.asData(), stored);
    Value::Dictionary merged =
        stored.property().isDictionary() ? stored.property().asDictionary() : Value::Dictionary();
    const Value before(merged);  // O
    const Value property = received->property().isDictionary() ? received->property() : Value(Value::Dictionary());
    const auto& incoming = property.asDictionary();

    announceModuleSwitches(property, before);
    applyDefcon(property);
    // An answer with no entries keeps every stored key, "zvtt" included.
    if (!incoming.empty()) {
        // Once the answer has any entries, "zvtt" is always removed and is never taken from the
        // answer.
        merged.erase(Value("zvtt"));
        for (const auto& [k, entryValue] : incoming) {
            const std::string key = k.isString() ? k.asStdString() : std::string();
            const auto entry = entryValue.objectAs<ZVTImprintValue>();
            const auto value = valueOf(entry);
            // Each received key ends up in one of three states: the filter took it (removed), it
            // has text and is not "zvtt" (replaced), or anything else (removed).
            if (processFilterImprintKey(key, value)) {
                merged.erase(k);
            } else if (key != "zvtt" && value) {
                merged[k] = entryValue;
            } else {
                merged.erase(k);
            }
        }
    }
    stored.setProperty(Value(std::move(merged)));
    // The version comes from the answer, and the checksum is recomputed over the merged entries,
    // so the stored imprint validates.
    stored.setVersion(received->version());
    stored.setChecksum(Value(generateImprintChecksum(stored)));
    Value::Data bytes;
    try {
        bytes = ZVThriftCodec::encode(stored);
    } catch (const apache::thrift::TException& e) {
        ZVLOG_COMMON(ZVLogFlagDebug, "Exception occurred: %@, %@", Value(e.what()), Value());
        return;
    }
    // Read before the setting is overwritten.
    const auto oldZvid = previous.isData() ? imprintWithData(&previous.asData(), "zvid") : std::nullopt;
    ZVConfigureCache::setObject(Value(bytes), kImprintKey);
    // After the imprint: a crash between the two leaves an imprint of unknown origin, which the
    // next start drops rather than trusts.
    ZVConfigureCache::setObject(Value(imprintOrigin()), kImprintOriginKey);
    const auto newZvid = imprintWithData(&bytes, "zvid");
    // Only a first zvid posts: one that was missing or empty before and is non-empty now. A
    // changed zvid posts nothing. This post runs synchronously on the calling thread.
    if ((!oldZvid || oldZvid->empty()) && newZvid && !newZvid->empty()) {
        NSNotificationCenter::defaultCenter()->postNotificationName("kZVImprintZVIDNotification", Value(),
                                                                    Value::dict({{"zvid", *newZvid}}));
        (void)ZVUtils::performClass("VUVuvev", "setCrashUerInfo:", Value::dict({{"zv_zvid", *newZvid}}));
    }

    bool intervalNote = false;
    // In integrated test mode client_test is ignored, and only report_interval sets the change
    // flag.
    if (!ZVEnvelopeBuild::isIntegratedTestModel()) {
        if (hasKey(property, "client_test")) {
            if (const auto text = valueOf(entryOf(property, "client_test"))) {
                configureExperimentWithString(*text);
            } else {
                // client_test without text clears all three experiment settings.
                for (const char* key : {"zvExperimentGroupInfo", "zvExperimentRPT", "zvExperimentDOM"})
                    ZVConfigureCache::removeObjectForKey(key);
            }
        }
        intervalNote = hasKey(property, "client_test") || hasKey(property, "test_report_interval");
    }
    if (intervalNote || hasKey(property, "report_interval"))
        ZVConfigureCache::setObject(Value(true), "report_interval_change");

    const auto observers = ZVImprintObserverManager::sharedInstance();
    // Each received key is reported with its new and old text (null when none). This includes keys
    // the filter took or the merge removed.
    if (observers->existImprintObserver() && !incoming.empty()) {
        for (const auto& [k, entryValue] : incoming) {
            const std::string key = k.isString() ? k.asStdString() : std::string();
            const auto now = valueOf(entryValue.objectAs<ZVTImprintValue>());
            const auto old = valueOf(entryOf(before, key));
            observers->processImprintKey(key, now ? Value(*now) : Value(), old ? Value(*old) : Value());
        }
    }
    // Switches are read from the merged bytes, so a value kept from an earlier answer is applied
    // again.
    applyEngineSwitches(bytes);
}

bool ZVBuildPayload::verifyResponseData(const Value::Data& answer) {
    ZVTResponse response;
    decodeLogged(answer, response);
    // False unless the answer decodes with resp_code 1; everything below runs only for an accepted
    // answer.
    if (!response.resp_codeIsSet() || response.resp_code() != 1) return false;
    saveIdTracking();
    // Read before any processing, so the grant block below runs only when the setting changes to
    // YES.
    const bool granted = ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES");
    const auto imprint = decodeResponseImprint(response);
    const Value keys = imprint ? imprint->property() : Value();
    // Without "iscfg" or "cfgfd" the imprint is merged and the function returns early. With
    // "cfgfd" it also reconfigures and then goes on to the grant. With "iscfg" nothing is merged.
    // The tracking refresh inside the cfgfd branch does nothing until the setting is YES, so on a
    // first grant only the refresh after granting does any work.
    if (!hasKey(keys, "iscfg")) {
        if (hasKey(keys, "cfgfd")) {
            if (imprint && validateImprintChecksum(imprint)) updateImprint(imprint);
            if (auto config = ZVConfigManager::shareInstance()) config->updateServerConfig();
            buildIdTracking();
        } else {
            if (imprint && validateImprintChecksum(imprint)) updateImprint(imprint);
            return true;
        }
    }
    // Sends events 3 and 6 after granting.
    if (!granted) {
        ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
        ZVUtils::VODizInit();
        buildIdTracking();
        ZVWorkDispatch::sendEvent(Value(), 3, nullptr);
        ZVWorkDispatch::sendEvent(Value(), 6, nullptr);
    }
    return true;
}

// For stateless answers no imprint is merged and no events are sent. When "cfgfd" is present, the
// setting becomes YES even if the checksum fails. The refresh runs before that, so it does nothing
// on a first grant.
bool ZVBuildPayload::verifySLResponseData(const Value::Data& answer) {
    ZVTResponse response;
    decodeLogged(answer, response);
    if (!response.resp_codeIsSet() || response.resp_code() != 1) return false;
    saveIdTracking();
    const auto imprint = decodeResponseImprint(response);
    if (imprint && hasKey(imprint->property(), "cfgfd")) {
        if (validateImprintChecksum(imprint)) buildIdTracking();
        if (ZVConfigureCache::objectWithKey("zvZeroKey") != Value("YES"))
            ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    }
    return true;
}

float ZVBuildPayload::calcProbWithSigIndex(std::size_t offset) {
    const Value signature = ZVConfigureCache::objectWithKey("zvSignature");
    // 0 when the signature is missing or too short.
    if (!signature.isData() || signature.asData().size() < offset + 5) return 0;
    // The first five hex digits of bytes offset..offset+4 are the first 20 bits.
    const auto& b = signature.asData();
    // Raw byte values, 8+8+4 bits. For example, 0x12 0x34 0x56 gives 0x12345 = 74565, which times
    // 2^-20 is about 0.0711.
    const uint32_t bits = (uint32_t(b[offset]) << 12) | (uint32_t(b[offset + 1]) << 4) | (uint32_t(b[offset + 2]) >> 4);
    return static_cast<float>(static_cast<double>(bits) * static_cast<double>(kTwoToMinus20));
}

void ZVBuildPayload::configureExperimentWithString(const std::string& text) {
    if (text.empty()) return;
    // Expects six "|" fields: method, weights (or the fixed group), gate, threshold, kind, values.
    const auto fields = split(text, '|');
    if (fields.size() != 6) {
        ZVLOG_COMMON(ZVLogFlagError, "common_integrationtest_error1");
        return;
    }
    const auto weights = split(fields[1], ','), values = split(fields[5], ',');
    // Checked after splitting; an empty weights or values field rejects the whole text before any
    // setting changes.
    if (fields[1].empty() || fields[5].empty()) {
        ZVLOG_COMMON(ZVLogFlagError, "common_integrationtest_error4");
        return;
    }
    int64_t group = -1;
    // The group is the 1-based index of the first interval [a, a+w) that holds p, with 1e-6 slack
    // below. For example, with "0.5,0.5" and p 0.7 the group is 2. A p beyond the sum of the
    // weights leaves -1.
    if (fields[0] == "SIG7" && weights.size() == values.size()) {
        const float p = calcProbWithSigIndex(6);
        float a = 0;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            const float w = Value(weights[i]).floatValue();
            if (p > a - 0.000001f && p < a + w) {
                group = static_cast<int64_t>(i) + 1;
                break;
            }
            a += w;
        }
    } else if (fields[0] == "FIXED" && weights.size() <= values.size()) {
        // The weights field is read as the group number itself, valid from 1 to the count of
        // values.
        const int64_t n = Value(fields[1]).integerValue();
        group = n >= 1 && n <= static_cast<int64_t>(values.size()) ? n : -1;
    } else {
        ZVLOG_COMMON(ZVLogFlagError, "common_integrationtest_error2");
    }
    const std::string& kind = fields[4];
    int64_t value = -1;
    // A value is picked only with a group, the "SIG13" gate, and a q from offset 12 below the
    // threshold. It is then the group's entry in values.
    if (group != -1 && fields[2] == "SIG13") {
        const float q = calcProbWithSigIndex(12);
        if (q < Value(fields[3]).floatValue()) {
            if (kind == "RPT" || kind == "DOM")
                value = Value(values[static_cast<std::size_t>(group - 1)]).integerValue();
            else
                ZVLOG_COMMON(ZVLogFlagError, "common_integrationtest_error3");
        }
    }
    const Value storedTable = ZVConfigureCache::objectWithKey("zvExperimentGroupInfo");
    Value::Dictionary table = storedTable.isDictionary() ? storedTable.asDictionary() : Value::Dictionary();
    // An invalid result removes only this kind's entry and setting; the other kind's entry is left
    // untouched.
    const bool invalid = group == -1 || value == -1;
    if (kind == "RPT") {
        if (invalid) {
            table.erase(Value("RPT"));
            ZVConfigureCache::removeObjectForKey("zvExperimentRPT");
        } else {
            table[Value("RPT")] = Value(group);
            ZVConfigureCache::setObject(Value(value), "zvExperimentRPT");
        }
    } else if (kind == "DOM") {
        if (invalid) {
            table.erase(Value("DOM"));
            ZVConfigureCache::removeObjectForKey("zvExperimentDOM");
        } else {
            table[Value("DOM")] = Value(group);
            // Stored inverted: a value of 0 stores 1, and any other value stores 0.
            ZVConfigureCache::setObject(Value(int64_t{value == 0 ? 1 : 0}), "zvExperimentDOM");
        }
    }
    // Stored back even for an unknown kind, in which case the table is unchanged.
    ZVConfigureCache::setObject(Value(std::move(table)), "zvExperimentGroupInfo");
}
