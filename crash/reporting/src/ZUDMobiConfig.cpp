#include <crash_reporting/ZUDMobiConfig.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <crash_core/CRMonitorSignal.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileErrors.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/Sandbox.h>
#include <platform_runtime/ObjCClass.h>
#include <platform_runtime/UTF16.h>

std::shared_ptr<ZUDMobiConfig> ZUDMobiConfig::sharedInstance() {
    // Never destroyed: the kits' queues may still reach it while the process exits.
    static const auto* instance = new std::shared_ptr<ZUDMobiConfig>(std::make_shared<ZUDMobiConfig>());
    return *instance;
}

std::string ZUDMobiConfig::version() { return "1.3.5"; }

ZUDMobiConfig::ZUDMobiConfig() { setDeviceUDID(internalGetDeviceUDID()); }

std::optional<std::string> ZUDMobiConfig::buildDate() const {
    if (buildDate_) return buildDate_;
    Value bundleVersion = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion");
    if (bundleVersion.isString()) return bundleVersion.asStdString();
    return std::nullopt;
}

void ZUDMobiConfig::setIgnoreSignalPIPE(bool ignore) {
    willChangeValueForKey("ignoreSignalPIPE");
    ignoreSignalPIPE_ = ignore;
    didChangeValueForKey("ignoreSignalPIPE");
    crsignal_setIgnoreSIGPIPE(ignore);
}

Value ZUDMobiConfig::toDict() const {
    Value dict = Value::mutableDictionary();
    for (const ObjCProperty* property : classObject().ownProperties()) {
        Value value = property->get(*this);
        if (value.isNull()) continue;
        dict.setObject(value, Value(property->name()));
    }
    return dict;
}

namespace {

// A stored identifier is text of one line: what else the file holds (a document put in its
// place, bytes of a device) is no identifier, and would go to the collector in every upload.
bool isIdentifierText(const std::string& text) {
    if (text.empty() || !isValidUtf8(text)) return false;
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::string ZUDMobiConfig::internalGetDeviceUDID() {
    std::string directory = NSSandbox::homeDirectory() + "/Documents/zpkdata";
    std::string path = directory + "/myudid";
    auto files = NSFileManager::defaultManager();
    if (!files->fileExistsAtPath(directory)) files->createDirectoryAtPath(directory, true);
    NSDataFile::ReadOptions options;
    options.maximumBytes = kMaximumDeviceIdentifierBytes;
    options.noFollow = true;
    NSErrorPtr error;
    if (auto data = NSDataFile::dataWithContentsOfFile(path, options, &error)) {
        std::string text(data->begin(), data->end());
        if (isIdentifierText(text)) return text;
        // An empty file (a power loss right after the first launch may leave one) holds no
        // identifier either, and is replaced without a word.
        if (!text.empty()) NSLog("The device identifier in %s is not one line of text; a new one is made", path.c_str());
    } else if (error && error->code() != NSFileReadNoSuchFileError) {
        NSLog("The device identifier in %s cannot be used (%s); a new one is made", path.c_str(),
              error->localizedDescription().c_str());
    }
    std::string identifier = NSUUID::UUID()->UUIDString();
    // Whole or absent after a crash; the launch does not wait for the disk (a power loss within
    // the second after the first launch costs the identifier, as if that launch never was).
    (void)NSDataFile::writeToFile(identifier.data(), identifier.size(), path,
                                  NSDataWritingAtomic | NSDataWritingWithoutWaitingForDisk, nullptr);
    return identifier;
}

void ZUDMobiConfig::updateFilterModules(const Value& modules) {
    if (modules.isNull()) return;
    std::vector<std::string> names;
    for (const auto& member : modules.asArray())
        if (member.isString()) names.push_back(member.asStdString());
    setFilterModules(std::move(names));
}

void ZUDReporterLog(const std::string& line) {
    if (!ZUDMobiConfig::sharedInstance()->enableDebugLog()) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
