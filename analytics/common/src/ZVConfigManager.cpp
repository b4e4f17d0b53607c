#include <analytics_common/ZVConfigManager.h>

#include <algorithm>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSStringComponents.h>

namespace {

// Each Position maps a digit index of a mask, least significant first, to the field that digit
// switches.
struct Position {
    int bit;
    const char* field;
};
constexpr Position kHeader[] = {{1, "header_idfa"}, {2, "header_idfv"}, {4, "header_zdid"}, {12, "header_is_jailbroken"}};
constexpr Position kInner[] = {{1, "inner_winfo"}, {3, "inner_lbs"}};

std::string configDirectory() {
    // Lives for the process: the kits' threads may still use it while the process exits.
    static const std::string& dir = *new std::string([] {
        const std::string d = ZVFileUtility::zavezDirectory() + "/zvconfig";
        NSFileManager::defaultManager()->createDirectoryAtPath(d, true);
        return d;
    }());
    return dir;
}

Value readTable(const std::string& name) {
    auto data = NSDataFile::dataWithContentsOfFile(configDirectory() + "/" + name, NSDataFile::ReadOptions{.noFollow = true});
    if (!data) return Value();
    NSErrorPtr error;
    Value v = NSKeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    // A missing file, a failed unarchive or a non-dictionary all give a null Value, which callers
    // test with isDictionary.
    if (error || !v.isDictionary()) {
        ZVLOG_COMMON(ZVLogFlagDebug, "config file %@ unreadable", Value(name));
        return Value();
    }
    return v;
}

enum class Durability { WaitForDisk, Rebuilt };

// `Rebuilt`: a table made afresh at every launch (the local one) is written without waiting for
// the disk, and not at all when the file holds it already; a power loss costs nothing the next
// launch does not write again.
void writeTable(const std::string& name, const Value& table, Durability durability = Durability::WaitForDisk) {
    // Non-dictionaries and empty archives are skipped without notice; writes replace the file
    // atomically.
    if (!table.isDictionary()) return;
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(table, false);
    if (archive.empty()) return;
    const std::string path = configDirectory() + "/" + name;
    uint64_t options = NSDataWritingAtomic;
    if (durability == Durability::Rebuilt) {
        // The write is skipped when the stored bytes already equal the new archive.
        if (NSDataFile::dataWithContentsOfFile(path, NSDataFile::ReadOptions{.noFollow = true}) == archive) return;
        options |= NSDataWritingWithoutWaitingForDisk;
    }
    NSDataFile::writeToFile(archive, path, options, nullptr);
}

// Digits of a non-negative number, least significant first.
std::string bitsLeastFirst(int64_t n) {
    // 0 gives "0"; a negative number gives "", which makes table() return an empty dictionary and
    // parseConfigString fail.
    if (n <= 0) return n == 0 ? "0" : "";
    std::string bits;
    // For example, 6 (binary 110) gives "011".
    for (uint64_t v = static_cast<uint64_t>(n); v; v >>= 1) bits += (v & 1) ? '1' : '0';
    return bits;
}

template <std::size_t N>
Value table(const std::string& bits, const Position (&positions)[N]) {
    Value out = Value::mutableDictionary();
    if (bits.empty()) return out;
    for (const auto& p : positions)
        out.setObject(Value(static_cast<std::size_t>(p.bit) < bits.size() && bits[p.bit] == '1'), p.field);
    return out;
}

}  // namespace

ZVConfigManager::ZVConfigManager() {
    Value local = Value::mutableDictionary();
    // Every field starts on, so a launch without server data allows all of them.
    for (const auto& p : kHeader) local.setObject(Value(true), p.field);
    for (const auto& p : kInner) local.setObject(Value(true), p.field);
    localConfig_ = local;
    // The type-1 save of the table made here, as at every launch.
    writeTable("localConfig", local, Durability::Rebuilt);
}

std::shared_ptr<ZVConfigManager> ZVConfigManager::shareInstance() {
    static const auto instance = std::make_shared<ZVConfigManager>();
    return instance;
}

bool ZVConfigManager::isValidField(const std::string& field) { return shareInstance()->doIsValidField(field); }

void ZVConfigManager::saveConfig(const Value& config, int64_t type) { shareInstance()->doSaveConfig(config, type); }

Value ZVConfigManager::parseConfigString(const Value& text) {
    Value empty = Value::mutableDictionary();
    if (!text.isString() || text.asString().empty()) return empty;
    const auto parts = NSString::componentsSeparatedByString(std::string(text.asString()), "@");
    // Rejects a text with no "@", a leading number below 1000, or nothing after the "@".
    if (parts.size() < 2 || Value(parts[0]).integerValue() < 1000 || parts[1].empty()) return empty;
    const auto masks = NSString::componentsSeparatedByString(parts[1], ",");
    if (masks.size() < 2) return empty;
    // For "1234@6,8", 6 gives "011", which sets header_idfa and header_idfv true and the other two
    // header fields false; 8 gives "0001", which sets inner_lbs true and inner_winfo false.
    const Value header = table(bitsLeastFirst(Value(masks[0]).integerValue()), kHeader);
    const Value inner = table(bitsLeastFirst(Value(masks[1]).integerValue()), kInner);
    // Only a negative mask leaves a table empty, since each position list is non-empty.
    if (header.count() == 0 || inner.count() == 0) return empty;
    Value both = header.mutableCopy();
    for (const auto& [k, v] : inner.asDictionary()) both.setObject(v, k);
    return both;
}

void ZVConfigManager::updateServerConfig() {
    if (auto cfgfd = ZVEnvelopeBuild::imprintProperty("cfgfd"); cfgfd && !cfgfd->empty())
        doSaveConfig(parseConfigString(Value(*cfgfd)), 2);
    const Value stored = readServerConfig();
    // An empty or unreadable file leaves the in-memory table as it was.
    if (stored.isDictionary() && stored.count() > 0) {
        auto singleton = shareInstance();
        std::lock_guard lock(singleton->mutex_);
        singleton->serverConfig_ = stored.mutableCopy();
    }
}

Value ZVConfigManager::readLocalConfig() const { return readTable("localConfig"); }
void ZVConfigManager::saveLocalConfig(const Value& config) const { writeTable("localConfig", config); }
Value ZVConfigManager::readServerConfig() const { return readTable("serverConfig"); }
void ZVConfigManager::saveServerConfig(const Value& config) const { writeTable("serverConfig", config); }

void ZVConfigManager::doSaveConfig(const Value& config, int64_t type) const {
    if (!config.isDictionary()) return;
    if (type == 1) saveLocalConfig(config);
    else if (type == 2) saveServerConfig(config);
}

bool ZVConfigManager::doIsValidField(const std::string& field) {
    if (field.empty()) return false;
    std::lock_guard lock(mutex_);
    // An empty in-memory table is filled from disk on the first query, under the same lock.
    if (serverConfig_.count() == 0) {
        const Value stored = readServerConfig();
        if (stored.isDictionary())
            for (const auto& [k, v] : stored.asDictionary()) serverConfig_.setObject(v, k);
    }
    const Value& v = serverConfig_.objectForKey(field);
    // A field absent from the table, or holding a non-number, counts as valid; only a numeric
    // value decides, so 0 gives false.
    return v.isNumber() ? v.boolValue() : true;
}

Value ZVConfigManager::serverConfig() const {
    std::lock_guard lock(mutex_);
    return serverConfig_;
}

Value ZVConfigManager::localConfig() const {
    std::lock_guard lock(mutex_);
    return localConfig_;
}
