/*
 * Builds a sectioned text log. The constructor records app and device facts as two key-value
 * sections, and the add methods append further sections in call order. toString joins them into
 * one text, with a separator line before each section and a header line for each non-pure-text
 * section. Sections are only ever appended to sections_, so the two header sections always come
 * first.
 */
#include <monitoring_services/ZUDLogTextFile.h>

#include <monitoring_services/ZUDAppBundleInfo.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDLogFileWriter.h>
#include <monitoring_services/ZUDTimeHelper.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_uikit/UIScreen.h>

// Maps the stored type to the name written in the section header. addSection accepts any integer,
// so any value other than the three known ones gives an empty name.
std::string ZUDLogTextFileSection::getSectionTypeString() const {
    switch (sectionType) {
        case kKV: return "kv";
        case kJSON: return "json";
        case kText: return "text";
        default: return "";
    }
}

ZUDLogTextFile::Ptr ZUDLogTextFile::generateTextFileWithType(const std::string& type) {
    return std::make_shared<ZUDLogTextFile>(type);
}

// Both sections are added here, so every file starts with global_head and then device_info, before
// any section a caller adds.
ZUDLogTextFile::ZUDLogTextFile(std::string type) : type_(std::move(type)) {
    auto manager = ZUDConfigManager::sharedInstance();
    const double now = ZUDTimeHelper::currentTimeStamp();
    const CGRect screen = UIScreen::mainScreen()->bounds();
    std::string head;
    head += NSStringWithFormat("type:%@\n", Value(type_));
    // Gives 1 only when the application state string is exactly "bg"; any other state gives 0.
    head += NSStringWithFormat("isbg:%d\n", ZUDUtils::getApplicationState() == "bg" ? 1 : 0);
    head += NSStringWithFormat("appid:%@\n", Value(manager->appId().value_or("")));
    head += NSStringWithFormat("wid:%@\n", Value(manager->udid()));
    head += NSStringWithFormat("pkg:%@\n", Value(ZUDAppBundleInfo::bundleID()));
    head += NSStringWithFormat("pid:%d\n", ZUDAppBundleInfo::pid());
    head += NSStringWithFormat("ver:%@\n", Value(ZUDAppBundleInfo::shortVersion()));
    head += NSStringWithFormat("vcode:%@\n", Value(ZUDAppBundleInfo::buildVersion()));
    head += NSStringWithFormat("ps:%@\n", Value(ZUDAppBundleInfo::processName()));
    head += NSStringWithFormat("sdk_ver:%@\n", Value(ZUDCore::SDKVersion()));
    // ctime and w_tm share one timestamp taken before any formatting, so the two always agree;
    // %.0f rounds it to a whole number.
    head += NSStringWithFormat("ctime:%.0f\n", now);
    head += NSStringWithFormat("stime:%.0f\n", manager->appUpTime());
    // The last pair has no trailing newline; toString adds one when it writes the section.
    head += NSStringWithFormat("w_tm:%.0f", now);
    addSection("global_head", ZUDLogTextFileSection::kKV, true, head);

    std::string device;
    device += NSStringWithFormat("lang:%@\n", Value(ZUDDevice::systemLanguage()));
    device += NSStringWithFormat("model:%@\n", Value(ZUDDevice::hardwareModel()));
    device += "brand:Apple\n";
    device += NSStringWithFormat("rom:%@\n", Value(ZUDDevice::systemVersion()));
    device += NSStringWithFormat("dsp_w:%.0f\n", screen.size.width);
    device += NSStringWithFormat("dsp_h:%.0f\n", screen.size.height);
    device += NSStringWithFormat("tzone:%@\n", Value(ZUDDevice::timeZone()));
    // The cast matches the %llu conversion whatever integer type the memory size has.
    device += NSStringWithFormat("tmem:%llu\n", static_cast<unsigned long long>(ZUDDevice::totalMemorySize()));
    device += NSStringWithFormat("appmem:%tu\n", ZUDDevice::usageMemory());
    device += NSStringWithFormat("ip:%@\n", Value(manager->clientIP().value_or("")));
    device += NSStringWithFormat("net:%@\n", Value(ZUDDevice::currentNetworkType()));
    device += "fr:ios";
    addSection("device_info", ZUDLogTextFileSection::kKV, true, device);
}

void ZUDLogTextFile::addSection(const std::string& name, int64_t sectionType, bool linebreak,
                                const std::string& content) {
    ZUDLogTextFileSection section;
    section.sectionName = name;
    section.sectionType = sectionType;
    // The separator becomes the last field of the header line: "linebreak", or empty when no line
    // break was asked for.
    section.separator = linebreak ? "linebreak" : "";
    section.content = content;
    sections_.push_back(std::move(section));
}

void ZUDLogTextFile::addKVSectionWithName(const std::string& name, bool linebreak, const Value& contentDict) {
    std::string content;
    // Each dictionary entry becomes one "key:value" line, in the dictionary's own iteration order.
    // An empty dictionary still gives a section with a header and no lines.
    for (const auto& [key, value] : contentDict.asDictionary())
        content += NSStringWithFormat("%@:%@\n", key, value);
    addSection(name, ZUDLogTextFileSection::kKV, linebreak, content);
}

void ZUDLogTextFile::addTextSectionWithName(const std::string& name, bool linebreak, const std::string& content) {
    addSection(name, ZUDLogTextFileSection::kText, linebreak, content);
}

void ZUDLogTextFile::addJSONSectionWithName(const std::string& name, bool linebreak, const std::string& jsonContent) {
    addSection(name, ZUDLogTextFileSection::kJSON, linebreak, jsonContent);
}

// A pure-text section is written raw by toString: no header line and no added newline, only the
// separator line before it.
void ZUDLogTextFile::addText(const std::string& text) {
    ZUDLogTextFileSection section;
    section.sectionType = ZUDLogTextFileSection::kText;
    section.content = text;
    section.pureText = true;
    sections_.push_back(std::move(section));
}

// Never returns nullopt. Example: a single section x of type kText with content abc gives
// kFirstSeparatorLine, then "section:x,text,<logVersion>,\n" and "abc\n"; every later section
// starts with kSeparatorLine instead.
std::optional<std::string> ZUDLogTextFile::toString() const {
    std::string text;
    bool first = true;
    for (const ZUDLogTextFileSection& section : sections_) {
        text += first ? kFirstSeparatorLine : kSeparatorLine;
        first = false;
        if (section.pureText) {
            text += section.content;
            continue;
        }
        text += NSStringWithFormat("section:%@,%@,%@,%@\n", Value(section.sectionName),
                                   Value(section.getSectionTypeString()), Value(section.logVersion),
                                   Value(section.separator));
        text += section.content;
        // Makes the next separator start on its own line. An empty content still gets one newline,
        // so its header is followed by an empty line.
        if (section.content.empty() || section.content.back() != '\n') text += '\n';
    }
    return text;
}

// Writes only the text passed in, under the given type; the file's own sections are not used, so
// callers pass in toString's result themselves.
void ZUDLogTextFile::appendTo(ZUDLogFileWriter& writer, const std::string& type, const std::string& text,
                              bool immediately) const {
    writer.appendTextLogToFileWithType(type, text, immediately);
}
