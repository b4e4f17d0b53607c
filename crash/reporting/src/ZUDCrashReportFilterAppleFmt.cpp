/*
 * Turns crash reports held as Value trees into the platform's crash log text. toAppleFormat
 * renders a report with crashReportString, followed by recrashReportString when a recrash report
 * is embedded. crashReportString joins the sections in a fixed order: header, error information,
 * threads and backtraces, crashed-thread registers, binary images, memory, storage, extra
 * information, and the sections taken from "user/..." keys. A missing field is printed through
 * describe() as "(null)" rather than dropped, and numbers are read through u64. filterReports runs
 * the conversion over a batch. All instances share the register-order table and the date
 * formatters, which are built lazily and never freed.
 */
#include <crash_reporting/ZUDCrashReportFilterAppleFmt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <crash_core/CRReportStore.h>
#include <crash_reporting/ZPKCRJSONCodec.h>
#include <crash_reporting/ZUDDeepKeyPath.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/NSTimeZone.h>

namespace {

// C formatting of numbers and plain texts (the "%@" parts go through describe()).
std::string cformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte stack buffer first. If vsnprintf reports n bytes with n >= 256, the text
// is formatted again into a string of n+1 bytes (room for the terminator) and then cut back to n.
// For example, 300 characters of output give big.size() 301, and the result is resized to 300. The
// va_list is restarted because the first call used it up. A negative n (an encoding error) gives
// an empty string.
std::string cformat(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// "%@" of a value: texts unchanged, numbers in decimal, a missing value "(null)". The common
// kinds are written directly; the rest go through the platform's formatting.
std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::Type::String: return value.asStdString();
        case Value::Type::Int: return std::to_string(value.asInt());
        case Value::Type::UInt: return std::to_string(value.asUInt());
        case Value::Type::Null: return "(null)";
        // Every other kind, such as doubles, booleans, arrays and dictionaries, goes through the
        // platform's "%@" text.
        default: return NSStringWithFormat("%@", value);
    }
}

// "%d" / "%lu" of a number, appended.
void appendDecimal(std::string& out, uint64_t value) {
    // Digits are written backwards from the end of a 24-byte buffer, which is enough for the 20
    // digits of the largest uint64_t. The do-while makes zero print as "0".
    char digits[24];
    char* p = digits + sizeof digits;
    do *--p = static_cast<char>('0' + value % 10), value /= 10;
    while (value);
    out.append(p, digits + sizeof digits);
}

void appendDecimal(std::string& out, int value) {
    if (value < 0) {
        out += '-';
        // The negation is done in unsigned 64-bit arithmetic, so INT_MIN gives 2147483648 without
        // signed overflow.
        appendDecimal(out, 0 - static_cast<uint64_t>(static_cast<int64_t>(value)));
        return;
    }
    appendDecimal(out, static_cast<uint64_t>(value));
}

// "%#18lx": "0x" and the digits (zero alone as "0"), right-aligned in 18 columns.
void appendAlternateHex18(std::string& out, uint64_t value) {
    // At most 16 digits plus "0x" fill the 18 columns exactly. For example, 0x1a2b becomes twelve
    // spaces followed by "0x1a2b".
    static const char kHex[] = "0123456789abcdef";
    char text[18];
    char* end = text + sizeof text;
    char* p = end;
    do *--p = kHex[value & 15], value >>= 4;
    while (value);
    // Like "%#", the "0x" prefix is left off when the value is zero, which leaves a single '0'
    // digit.
    if (end - p > 1 || *p != '0') *--p = 'x', *--p = '0';
    while (p > text) *--p = ' ';
    out.append(text, sizeof text);
}

// One line of text collected in a fixed buffer and appended to the whole text in one piece
// (a piece longer than the buffer goes straight through).
class LineWriter {
public:
    // start_ records where this line begins in out, so length() and discard() measure and undo
    // only this line, including any part already flushed.
    explicit LineWriter(std::string& out) : out_(out), start_(out.size()) {}
    void put(std::string_view text) {
        // Text that would overflow the buffer flushes it first. Text larger than the whole buffer
        // is then appended directly, and order is kept because the buffer is empty at that point.
        if (used_ + text.size() > sizeof buffer_) {
            flush();
            if (text.size() > sizeof buffer_) {
                out_.append(text);
                return;
            }
        }
        std::memcpy(buffer_ + used_, text.data(), text.size());
        used_ += text.size();
    }
    // Fills in pieces and flushes whenever the buffer is full, so any count of spaces fits.
    void spaces(std::size_t count) {
        while (count > 0) {
            if (used_ == sizeof buffer_) flush();
            std::size_t piece = std::min(count, sizeof buffer_ - used_);
            std::memset(buffer_ + used_, ' ', piece);
            used_ += piece;
            count -= piece;
        }
    }
    void decimal(uint64_t value) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        do *--p = static_cast<char>('0' + value % 10), value /= 10;
        while (value);
        put(std::string_view(p, static_cast<std::size_t>(end - p)));
    }
    // "%0*lx" (width 0: "%lx"), width at most 16.
    void hex(uint64_t value, int width) {
        static const char kHex[] = "0123456789abcdef";
        // Sixteen digits cover any uint64_t, which is why width is capped at 16. Zero prints as
        // "0", and width 0 means no padding.
        char digits[16];
        char* end = digits + sizeof digits;
        char* p = end;
        do *--p = kHex[value & 15], value >>= 4;
        while (value);
        while (end - p < width) *--p = '0';
        put(std::string_view(p, static_cast<std::size_t>(end - p)));
    }
    // Bytes of the line so far.
    std::size_t length() const { return out_.size() - start_ + used_; }
    void finish() { flush(); }
    // Truncating out back to start_ also removes whatever this line had already flushed.
    void discard() {
        used_ = 0;
        out_.resize(start_);
    }

private:
    void flush() {
        out_.append(buffer_, used_);
        used_ = 0;
    }
    std::string& out_;
    const std::size_t start_;
    char buffer_[256];
    std::size_t used_ = 0;
};

// Length in UTF-16 units of UTF-8 text: one per sequence, two for the four-byte ones.
std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

const Value& at(const Value& container, const char* key) { return container.objectForKey(Value(key)); }

bool present(const Value& value) { return !value.isNull(); }

// Texts and numbers as the platform's integer conversions read them. A number above the
// signed range (a JSON reader keeps those unsigned) keeps its bits rather than being clamped.
uint64_t u64(const Value& value) {
    // A UInt is returned unchanged. Anything else goes through integerValue and a cast, so a
    // negative number keeps its two's-complement bits; for example, -1 becomes 0xffffffffffffffff.
    if (value.type() == Value::Type::UInt) return value.asUInt();
    return static_cast<uint64_t>(value.integerValue());
}

// The last component of a path held as text.
std::string_view lastPathComponentOf(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    auto slash = text.rfind('/');
    return slash == std::string_view::npos || text.size() == 1 ? text : text.substr(slash + 1);
}

// A value that is not text is returned as its describe() form, so a missing path reads "(null)".
std::string lastPathComponent(const Value& path) {
    if (!path.isString()) return describe(path);
    return std::string(lastPathComponentOf(path.asString()));
}

// Gives the print order of registers for each architecture name, and several 32-bit ARM and x86
// names share one list. Architectures missing from the table, "arm64" among them, fall back to
// sorted register names in crashedThreadCPUStateStringForReport.
const std::map<std::string, std::vector<std::string>>& registerOrders() {
    static const auto* orders = [] {
        auto* table = new std::map<std::string, std::vector<std::string>>;
        std::vector<std::string> arm = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
                                        "r9", "r10", "r11", "ip", "sp", "lr", "pc", "cpsr"};
        std::vector<std::string> x86 = {"eax", "ebx", "ecx", "edx", "edi", "esi", "ebp", "esp",
                                        "ss", "eflags", "eip", "cs", "ds", "es", "fs", "gs"};
        std::vector<std::string> x86_64 = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp",
                                           "rsp", "r8",  "r9",  "r10", "r11", "r12", "r13",
                                           "r14", "r15", "rip", "rflags", "cs", "fs", "gs"};
        for (const char* name : {"arm", "armv6", "armv7", "armv7f", "armv7k", "armv7s"}) (*table)[name] = arm;
        for (const char* name : {"x86", "i386", "i486", "i686"}) (*table)[name] = x86;
        (*table)["x86_64"] = x86_64;
        return table;
    }();
    return *orders;
}

// display prints local time with its zone offset. timestamp parses UTC text with six fractional
// digits and a literal 'Z'. The en_US_POSIX locale keeps both patterns fixed whatever the user's
// locale settings are.
struct Formatters {
    NSDateFormatter display;
    NSDateFormatter timestamp;
    Formatters() {
        display.setDateFormat("yyyy-MM-dd HH:mm:ss.SSS ZZZ");
        display.setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
        display.setTimeZone(NSTimeZone::localTimeZone());
        timestamp.setDateFormat("yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSSSSS'Z'");
        timestamp.setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
        timestamp.setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(0));
    }
};

// One pair of formatters is built on first use and never destroyed, so every call shares it.
Formatters& formatters() {
    static Formatters* shared = new Formatters;
    return *shared;
}

Value zudConfigOf(const Value& report) { return zud_objectForKeyPath(report, "user/ZUDConfig"); }

}  // namespace

std::shared_ptr<ZUDCrashReportFilterAppleFmt> ZUDCrashReportFilterAppleFmt::filterWithReportStyle(int32_t style) {
    return std::make_shared<ZUDCrashReportFilterAppleFmt>(style);
}

// Only reports whose major version is 3 are converted; the others are left out of the output
// without notice. Each entry pairs the original report with its text under "report" and
// "appleReport". The completion is always called with success and no error, even when the output
// is empty.
void ZUDCrashReportFilterAppleFmt::filterReports(Value reports, CRCrashReportFilterCompletion onCompletion) {
    Value output = Value::mutableArray();
    for (const auto& report : reports.asArray()) {
        if (majorVersion(report) != 3) continue;
        std::string text = toAppleFormat(report);
        Value entry = Value::mutableDictionary();
        entry.setObject(report, Value("report"));
        entry.setObject(Value(std::move(text)), Value("appleReport"));
        output.addObject(entry);
    }
    crcrash_callCompletion(onCompletion, output, true, nullptr);
}

// --- lookups -------------------------------------------------------------------------------

int64_t ZUDCrashReportFilterAppleFmt::majorVersion(const Value& report) {
    // The version may be a dictionary holding "major", or a number, or a text; each is read
    // through integerValue. Any other shape gives 0, which filterReports then skips.
    Value version = at(infoReport(report), "version");
    if (version.isDictionary()) version = at(version, "major");
    if (version.isNumber()) return version.integerValue();
    if (version.isString()) return version.integerValue();
    return 0;
}

// The first thread flagged "crashed" wins. If no thread is flagged, the crash section's own
// "crashed_thread" entry is used instead, which is also where recrashReportString looks.
Value ZUDCrashReportFilterAppleFmt::crashedThread(const Value& report) {
    const Value& crash = crashReport(report);
    const Value& threads = at(crash, "threads");
    for (const auto& thread : threads.asArray())
        if (at(thread, "crashed").boolValue()) return thread;
    return at(crash, "crashed_thread");
}

Value ZUDCrashReportFilterAppleFmt::mainExecutableNameForReport(const Value& report) {
    return at(infoReport(report), "process_name");
}

std::string ZUDCrashReportFilterAppleFmt::cpuArchForReport(const Value& report) {
    const Value& system = systemReport(report);
    return CPUArchForMajor(at(system, "binary_cpu_type").intValue(), at(system, "binary_cpu_subtype").intValue());
}

// Returns true only when all of these hold: the Mach error is EXC_BAD_ACCESS with
// KERN_INVALID_ADDRESS, a last deallocated NSException is recorded, and its address equals some
// numeric value among the crashed thread's basic registers.
bool ZUDCrashReportFilterAppleFmt::isZombieNSException(const Value& report) {
    const Value& error = at(crashReport(report), "error");
    const Value& mach = at(error, "mach");
    if (at(mach, "exception_name") != Value("EXC_BAD_ACCESS")) return false;
    if (at(mach, "code_name") != Value("KERN_INVALID_ADDRESS")) return false;
    const Value& exception = at(processReport(report), "last_dealloced_nsexception");
    if (!present(exception)) return false;
    uint64_t address = u64(at(exception, "address"));
    const Value& registers = at(at(crashedThread(report), "registers"), "basic");
    if (!registers.isDictionary()) return false;
    for (const auto& [name, value] : registers.asDictionary())
        if (value.isNumber() && u64(value) == address) return true;
    return false;
}

// --- helpers -------------------------------------------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::CPUType(const Value& cpuArch) {
    // A value that is not text defaults to "ARM-64". The "arm64" prefix is tested before "arm" so
    // that "arm64e" maps to ARM-64 and not ARM. Only exact "x86" and "x86_64" match, so "i386"
    // gives "Unknown".
    if (!cpuArch.isString()) return "ARM-64";
    std::string_view arch = cpuArch.asString();
    if (arch.starts_with("arm64")) return "ARM-64";
    if (arch.starts_with("arm")) return "ARM";
    if (arch == "x86") return "X86";
    if (arch == "x86_64") return "X86_64";
    return "Unknown";
}

// Pairs that are not listed are printed with their numbers; for example, type 99 with subtype 1
// gives "unknown(99,1)".
std::string ZUDCrashReportFilterAppleFmt::CPUArchForMajor(int32_t cpuType, int32_t cpuSubtype) {
    switch (cpuType) {
        case 7: return "i386";
        case 12:
            switch (cpuSubtype) {
                case 6: return "armv6";
                case 9: return "armv7";
                case 10: return "armv7f";
                case 11: return "armv7s";
                case 12: return "armv7k";
                default: return "arm";
            }
        case 0x1000007: return "x86_64";
        case 0x100000C: return cpuSubtype == 2 ? "arm64e" : "arm64";
        default: return cformat("unknown(%d,%d)", cpuType, cpuSubtype);
    }
}

// Removes hyphens and lowercases ASCII capitals, so "AB-12" becomes "ab12". A value that is not
// text goes through describe().
std::string ZUDCrashReportFilterAppleFmt::toCompactUUID(const Value& uuid) {
    if (!uuid.isString()) return describe(uuid);
    std::string compact;
    for (char c : uuid.asString())
        if (c != '-') compact += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return compact;
}

std::string ZUDCrashReportFilterAppleFmt::stringFromDate(const NSDate& date) {
    return formatters().display.stringFromDate(date);
}

std::optional<NSDate> ZUDCrashReportFilterAppleFmt::dateFromTimestamp(const Value& timestamp) {
    // A value that is not text gives an empty result, which the header then shows as "(null)".
    if (!timestamp.isString()) return std::nullopt;
    return formatters().timestamp.dateFromString(timestamp.asStdString());
}

// Keys are sorted and the output is pretty-printed. If encoding fails, the error's text takes the
// place of the JSON, so the section still appears.
std::string ZUDCrashReportFilterAppleFmt::JSONForObject(const Value& object) {
    NSErrorPtr error;
    auto data = ZPKCRJSONCodec::encode(object, ZPKCRJSONEncodeOptionPretty | ZPKCRJSONEncodeOptionSorted, &error);
    if (!data) return NSStringWithFormat("Error encoding JSON: %@", error);
    return std::string(data->begin(), data->end());
}

// --- whole text ----------------------------------------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::toAppleFormat(const Value& report) const {
    std::string text;
    // With a recrash present, the embedded earlier report is rendered in full, followed by the
    // handler crash from the outer report.
    Value recrash = recrashReport(report);
    if (present(recrash)) {
        text = crashReportString(recrash) + recrashReportString(report);
    } else {
        text = crashReportString(report);
    }
    const Value& reportID = at(report, "report_id");
    if (reportID.isNumber()) {
        // The returned path is heap-allocated by the callee and freed here with std::free, once it
        // has been copied into a std::string.
        char* path = crcrs_getReportExtFilePath(reportID.integerValue());
        if (path) {
            std::string sidePath = path;
            std::free(path);
            // The side file is appended only when it exists and can be read as text.
            if (NSFileManager::defaultManager()->fileExistsAtPath(sidePath)) {
                if (auto side = NSDataFile::stringWithContentsOfFile(sidePath))
                    text += "\nExt User Info:\n" + *side;
            }
        }
    }
    if (ZUDMobiConfig::sharedInstance()->enableDebugLog()) {
        // A report waiting for its upload is read again at every launch: its text is shown
        // once, and a line stands for it after that.
        if (!reportID.isNumber() || crcrs_markReportShown(reportID.integerValue())) {
            ZUDReporterLog("[Reporter]-----------------last crash log start---------------------");
            ZUDReporterLog(text);
            ZUDReporterLog("[Reporter]-----------------last crash log end---------------------");
        } else {
            ZUDReporterLog(cformat("[Reporter] crash report %016llx still waits for its upload (its text was shown "
                                   "when it was first read)",
                                   static_cast<unsigned long long>(reportID.integerValue())));
        }
    }
    return text;
}

// The main executable name is looked up once and passed on to both the thread list and the extra
// information.
std::string ZUDCrashReportFilterAppleFmt::crashReportString(const Value& report) const {
    Value mainExecutable = mainExecutableNameForReport(report);
    std::string text = headerStringForReport(report);
    text += errorInfoStringForReport(report);
    appendThreadList(text, report, mainExecutable);
    text += crashedThreadCPUStateStringForReport(report, cpuArchForReport(report));
    text += binaryImagesStringForReport(report);
    text += memoryStringForReport(report);
    text += storageStringForReport(report);
    text += extraInfoStringForReport(report, mainExecutable);
    text += ucUserActionStringForReport(report);
    text += customUserInfoStringForReport(report);
    text += customCrashInfoStringForReport(report);
    return text;
}

std::string ZUDCrashReportFilterAppleFmt::recrashReportString(const Value& report) const {
    Value embedded = recrashReport(report);
    std::string text = "\nHandler crashed while reporting:\n";
    text += errorInfoStringForReport(report);
    const Value& crash = crashReport(report);
    // The error information and crashed thread come from the outer report. The executable name and
    // CPU architecture come from the embedded report's system section, and the name is cut to the
    // last component of its executable path.
    Value mainExecutable(lastPathComponent(at(systemReport(embedded), "CFBundleExecutablePath")));
    text += threadStringForThread(at(crash, "crashed_thread"), mainExecutable);
    text += crashedThreadCPUStateStringForReport(report, cpuArchForReport(embedded));
    const Value& diagnosis = at(crash, "diagnosis");
    if (present(diagnosis)) text += "\nRecrash Diagnosis: " + describe(diagnosis);
    return text;
}

// --- header --------------------------------------------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::headerStringForReport(const Value& report) const {
    const Value& system = systemReport(report);
    const Value& info = infoReport(report);
    // The time stays "(null)" when the timestamp is missing or does not parse.
    std::string crashTime = "(null)";
    if (auto date = dateFromTimestamp(at(info, "timestamp"))) crashTime = stringFromDate(*date);
    return headerStringForSystemInfo(system, at(info, "id"), crashTime, report, zudConfigOf(report));
}

std::string ZUDCrashReportFilterAppleFmt::headerStringForSystemInfo(const Value& system, const Value& reportID,
                                                                    const std::string& crashTime,
                                                                    const Value& report,
                                                                    const Value& zudConfig) const {
    std::string text;
    const Value& channel = at(zudConfig, "appChannel");
    // The ExtraInfo line appears only when the channel is non-empty text.
    if (channel.isString() && !channel.asString().empty())
        text += "ExtraInfo:           {\"subVer\":\"" + describe(channel) + "\"}\n";
    text += "Incident Identifier: " + describe(reportID) + "\n";
    text += "CrashReporter Key:   " + describe(at(system, "device_app_hash")) + "\n";
    text += "Hardware Model:      " + describe(at(system, "machine")) + "\n";
    text += "Process:         " + describe(at(system, "process_name")) + " [" + describe(at(system, "process_id")) +
            "]\n";
    text += "Path:            " + describe(at(system, "CFBundleExecutablePath")) + "\n";
    text += "Identifier:      " + describe(at(system, "CFBundleIdentifier")) + "\n";
    const Value& appVersion = at(zudConfig, "appVersion");
    // A non-empty version text in the config replaces the bundle's short version string.
    bool ownVersion = appVersion.isString() && !appVersion.asString().empty();
    text += "Version:         " + describe(ownVersion ? appVersion : at(system, "CFBundleShortVersionString")) + "\n";
    text += "BundleVersion:    " + describe(at(system, "CFBundleVersion")) + "\n";
    const Value& kitVersion = at(zudConfig, "k_crash_ver");
    if (present(kitVersion)) text += "k_crash_ver:    " + describe(kitVersion) + "\n";
    const Value& error = at(crashReport(report), "error");
    // Only errors of type "user" get these lines. A name equal to "block" is printed as k_ct
    // "block", and any other name as "exception".
    if (at(error, "type") == Value("user")) {
        const Value& name = at(at(error, "user_reported"), "name");
        text += std::string("k_ct:    ") + (name == Value("block") ? "block" : "exception") + "\n";
        text += "k_ac:    " + describe(name) + "\n";
    }
    const Value& extVersion = at(system, "APPEXT_CFBundleShortVersionString");
    if (present(extVersion)) text += "App Extension Version:         " + describe(extVersion) + "\n";
    const Value& extBundleVersion = at(system, "APPEXT_CFBundleVersion");
    if (present(extBundleVersion)) text += "App Extension BundleVersion:    " + describe(extBundleVersion) + "\n";
    // The custom lines are added only when the report has a config at all.
    if (present(zudConfig)) text += customHeaderStringForReport(report);
    text += "Code Type:       " + CPUType(at(system, "cpu_arch")) + "\n";
    text += "Parent Process:  ? [" + describe(at(system, "parent_process_id")) + "]\n";
    text += "\n";
    text += "Date/Time:       " + crashTime + "\n";
    text += "OS Version:      " + describe(at(system, "system_name")) + " " + describe(at(system, "system_version")) +
            " (" + describe(at(system, "os_version")) + ")\n";
    text += "Report Version:  104\n";
    return text;
}

std::string ZUDCrashReportFilterAppleFmt::customHeaderStringForReport(const Value& report) const {
    // Each label is printed, in this order, only when its config key is present.
    static const std::pair<const char*, const char*> lines[] = {
        {"SN:       ", "sn"},          {"UDID:      ", "deviceUDID"},      {"Zdid:     ", "zdid"},
        {"URL:       ", "ZC_URL"},     {"DownloadBg:       ", "ZC_DownloadBg"}, {"Extra:       ", "ZC_Extra"},
        {"ExtraInfo:       ", "ZC_ExtraInfo"},
    };
    Value config = zudConfigOf(report);
    std::string text;
    for (const auto& [label, key] : lines) {
        const Value& value = at(config, key);
        if (present(value)) text += label + describe(value) + "\n";
    }
    return text;
}

// --- error information ---------------------------------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::stringWithUncaughtExceptionName(const Value& name, const Value& reason) {
    return "\nApplication Specific Information:\n*** Terminating app due to uncaught exception '" + describe(name) +
           "', reason: '" + describe(reason) + "'\n";
}

// With terminateProgram false, the line reads "*** uncaught exception ..." and leaves out
// "Terminating app due to ".
std::string ZUDCrashReportFilterAppleFmt::stringWithUncaughtExceptionName(const Value& name, const Value& reason,
                                                                          bool terminateProgram) {
    return std::string("\nApplication Specific Information:\n*** ") +
           (terminateProgram ? "Terminating app due to " : "") + "uncaught exception '" + describe(name) +
           "', reason: '" + describe(reason) + "'\n";
}

std::string ZUDCrashReportFilterAppleFmt::userExceptionTrace(const Value& userReported) const {
    std::string trace;
    const Value& line = at(userReported, "line_of_code");
    if (present(line)) trace += "Line: " + describe(line) + "\n";
    for (const auto& entry : at(userReported, "backtrace").asArray()) trace += describe(entry) + "\n";
    // Returns an empty text when there is neither a line of code nor any backtrace entry, so the
    // caller can leave the block out.
    if (trace.empty()) return trace;
    return "Custom Backtrace:\n" + trace;
}

std::string ZUDCrashReportFilterAppleFmt::errorInfoStringForReport(const Value& report) const {
    const Value& error = at(crashReport(report), "error");
    Value thread = crashedThread(report);
    std::string text = "\n";
    const Value& type = at(error, "type");
    if (type.isString() && !type.asString().empty()) text += "Exception Category: " + describe(type) + "\n";

    const Value& mach = at(error, "mach");
    const Value& machNameValue = at(mach, "exception_name");
    // A missing Mach name becomes "0" so that it can be compared with the signal below.
    std::string machName = present(machNameValue) ? describe(machNameValue) : "0";
    const Value& signal = at(error, "signal");
    // The signal's name is preferred, and its number is the fallback. With no signal at all, the
    // optional stays empty and prints as "(null)".
    std::optional<std::string> signalName;
    if (present(at(signal, "name")))
        signalName = describe(at(signal, "name"));
    else if (present(signal))
        signalName = describe(at(signal, "signal"));
    // Both "0" happens, for example, when there is no Mach section and the signal is {signal: 0}.
    // That report then shows the ZCFakeCrash lines instead of a real exception type.
    if (machName == "0" && signalName == "0") {
        text += "Exception Type:  ZCFakeCrash\n";
        text += "Exception Codes: ZC_CUSTOM at 0x0\n";
    } else {
        text += "Exception Type:  " + machName + " (" + signalName.value_or("(null)") + ")\n";
        const Value& codeName = at(mach, "code_name");
        text += "Exception Codes: " + (present(codeName) ? describe(codeName) : std::string("0x00000000")) +
                cformat(" at 0x%016lx\n", static_cast<unsigned long>(u64(at(error, "address"))));
    }
    text += cformat("Crashed Thread:  %d\n", at(thread, "index").intValue());

    const Value& nsexception = at(error, "nsexception");
    const Value& userReported = at(error, "user_reported");
    // Only the first matching source gives the exception line, in this order: nsexception, zombie
    // exception, user-reported, cpp_exception.
    if (present(nsexception)) {
        text += stringWithUncaughtExceptionName(at(nsexception, "name"), at(error, "reason"));
    } else if (isZombieNSException(report)) {
        const Value& last = at(processReport(report), "last_dealloced_nsexception");
        text += stringWithUncaughtExceptionName(at(last, "name"), at(last, "reason"));
        text += "NOTE: This exception has been deallocated! Stack trace is crash from attempting to access this "
                "zombie exception.\n";
    } else if (present(userReported)) {
        text += stringWithUncaughtExceptionName(at(userReported, "name"), at(error, "reason"),
                                                at(userReported, "terminate_programe").boolValue());
        std::string trace = userExceptionTrace(userReported);
        if (!trace.empty()) text += "\n" + trace + "\n";
    } else if (type == Value("cpp_exception")) {
        text += stringWithUncaughtExceptionName(at(at(error, "cpp_exception"), "name"), at(error, "reason"));
    }
    // The deadlock note does not depend on which exception line was written above.
    if (type == Value("deadlock")) text += "\nApplication main thread deadlocked\n";
    return text;
}

// --- threads -------------------------------------------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::threadListStringForReport(const Value& report,
                                                                    const Value& mainExecutableName) const {
    std::string text;
    appendThreadList(text, report, mainExecutableName);
    return text;
}

void ZUDCrashReportFilterAppleFmt::appendThreadList(std::string& text, const Value& report,
                                                   const Value& mainExecutableName) const {
    // Threads that are not dictionaries are skipped. An "app_ext_error" adds a made-up "Thread 0
    // Crashed" block after the real threads.
    const Value& threads = at(crashReport(report), "threads");
    // Room for lines of about a hundred bytes, twenty per thread.
    text.reserve(text.size() + threads.count() * 2048);
    for (const auto& thread : threads.asArray())
        if (thread.isDictionary()) appendThread(text, thread, mainExecutableName);
    const Value& extError = at(report, "app_ext_error");
    if (present(extError)) text += "\nThread 0 Crashed:\n" + describe(extError) + "\n";
}

std::string ZUDCrashReportFilterAppleFmt::threadStringForThread(const Value& thread,
                                                                const Value& mainExecutableName) const {
    std::string text;
    appendThread(text, thread, mainExecutableName);
    return text;
}

void ZUDCrashReportFilterAppleFmt::appendThread(std::string& text, const Value& thread,
                                               const Value& mainExecutableName) const {
    int index = at(thread, "index").intValue();
    text += "\n";
    const Value& name = at(thread, "name");
    const Value& queue = at(thread, "dispatch_queue");
    // The thread name takes precedence over the dispatch queue; with neither, no name line is
    // written.
    if (present(name))
        text += cformat("Thread %d name:  ", index) + describe(name) + "\n";
    else if (present(queue))
        text += cformat("Thread %d name:  Dispatch queue: ", index) + describe(queue) + "\n";
    text += "Thread ";
    appendDecimal(text, index);
    text += at(thread, "crashed").boolValue() ? " Crashed:\n" : ":\n";
    appendBacktrace(text, at(thread, "backtrace"), reportStyle_, mainExecutableName);
}

std::string ZUDCrashReportFilterAppleFmt::backtraceString(const Value& backtrace, int32_t reportStyle,
                                                          const Value& mainExecutableName) const {
    std::string text;
    appendBacktrace(text, backtrace, reportStyle, mainExecutableName);
    return text;
}

// Each frame gives one line: its number, the image name, the 16-digit pc, then a style-dependent
// tail. n counts every frame, including those whose line is discarded, so frame numbers stay equal
// to their array positions.
void ZUDCrashReportFilterAppleFmt::appendBacktrace(std::string& text, const Value& backtrace, int32_t reportStyle,
                                                  const Value& mainExecutableName) const {
    int n = 0;
    for (const auto& frame : at(backtrace, "contents").asArray()) {
        // One pass over the frame's fields instead of a lookup per field.
        static const Value kAbsent;
        const Value* pcValue = &kAbsent;
        const Value* objectAddressValue = pcValue;
        const Value* symbolAddressValue = pcValue;
        const Value* objectName = pcValue;
        const Value* symbolValue = pcValue;
        // A frame that is not a dictionary keeps every field pointing at kAbsent.
        if (frame.isDictionary()) {
            for (const auto& [key, value] : frame.asDictionary()) {
                if (!key.isString()) continue;
                std::string_view name = key.asString();
                if (name == "instruction_addr") pcValue = &value;
                else if (name == "object_addr") objectAddressValue = &value;
                else if (name == "symbol_addr") symbolAddressValue = &value;
                else if (name == "object_name") objectName = &value;
                else if (name == "symbol_name") symbolValue = &value;
            }
        }
        uint64_t pc = u64(*pcValue);
        uint64_t objectAddress = u64(*objectAddressValue);
        uint64_t symbolAddress = u64(*symbolAddressValue);
        // The image: the last component of a path, another value's text, "(null)" when absent.
        std::string imageOwned;
        std::string_view imageText;
        // imageText points either into the frame's own text or into imageOwned, so imageOwned has
        // to stay alive until the line is written.
        if (objectName->isString()) {
            imageText = lastPathComponentOf(objectName->asString());
        } else {
            imageOwned = describe(*objectName);
            imageText = imageOwned;
        }
        const Value& symbol = *symbolValue;

        // Style 1 is decided per frame. Frames whose image name equals the main executable name
        // print plainly (style 0), and all others print symbolically (style 3).
        int32_t style = reportStyle;
        if (style == 1)
            style = (mainExecutableName.isString() && present(*objectName) &&
                     imageText == mainExecutableName.asString())
                        ? 0
                        : 3;

        // "%-4d", the image name padded to 35 UTF-16 units (never cut), " 0x%016lx".
        LineWriter line(text);
        line.decimal(static_cast<uint64_t>(n));
        // A frame number of four or more digits gets no padding, just as "%-4d" never cuts. For
        // example, frame 7 prints as "7" followed by three spaces.
        if (line.length() < 4) line.spaces(4 - line.length());
        std::size_t units = utf16Length(imageText);
        line.put(imageText);
        // Padding is counted in UTF-16 units, so a name with multibyte characters still lines up
        // with "%-35@". A name of 35 units or more gets no padding.
        if (units < 35) line.spaces(35 - units);
        line.put(" 0x");
        line.hex(pc, 16);

        bool symbolic = symbol.isString();
        auto appendPlain = [&] {
            line.put(" 0x");
            line.hex(objectAddress, 0);
            line.put(" + ");
            // The offset is printed in decimal. For example, pc 0x1000 in an image at 0x800 prints
            // " 0x800 + 2048".
            line.decimal(pc - objectAddress);
        };
        auto appendSymbol = [&] {
            if (symbolic) line.put(symbol.asString());
            else line.put(describe(symbol));
            line.put(" + ");
            line.decimal(pc - symbolAddress);
        };
        switch (style) {
            case 0:
            case 1: appendPlain(); break;
            case 2:
                appendPlain();
                if (symbolic) {
                    line.put(" (");
                    appendSymbol();
                    line.put(")");
                }
                break;
            case 3:
                // A "<redacted>" symbol falls back to the plain image offset.
                if (symbolic && symbol.asString() != "<redacted>") {
                    line.put(" ");
                    appendSymbol();
                } else {
                    appendPlain();
                }
                break;
            default:
                line.discard();  // no line for an unknown style
                ++n;
                continue;
        }
        line.put("\n");
        line.finish();
        ++n;
    }
}

std::string ZUDCrashReportFilterAppleFmt::crashedThreadCPUStateStringForReport(const Value& report,
                                                                               const std::string& cpuArch) const {
    Value thread = crashedThread(report);
    if (!present(thread)) return {};
    std::string text = cformat("\nThread %d crashed with ", at(thread, "index").intValue()) + CPUType(Value(cpuArch)) +
                       " Thread State:\n";
    const Value& registers = at(at(thread, "registers"), "basic");
    std::vector<std::string> order;
    // A known architecture prints registers in its fixed order. Otherwise the names found in the
    // dictionary are sorted.
    auto known = registerOrders().find(cpuArch);
    if (known != registerOrders().end()) {
        order = known->second;
    } else {
        for (const auto& [name, value] : registers.asDictionary()) order.push_back(name.stringValue());
        std::sort(order.begin(), order.end());
    }
    std::size_t column = 0;
    for (const auto& name : order) {
        text += cformat("%6s: 0x%016lx ", name.c_str(),
                        static_cast<unsigned long>(u64(registers.objectForKey(Value(name)))));
        // Registers are printed four to a row. For example, the 17 ARM registers make four full
        // rows and a fifth row with only "cpsr", whose newline is added after the loop.
        if (++column == 4) {
            text += "\n";
            column = 0;
        }
    }
    if (column != 0) text += "\n";
    return text;
}

// --- images, memory, storage ---------------------------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::binaryImagesStringForReport(const Value& report) const {
    const Value& images = binaryImagesReport(report);
    // Reports without an image list get no Binary Images section at all.
    if (!present(images)) return {};
    // Each image's address read once; an image without one keeps its place against any other.
    struct Entry {
        const Value* image;
        bool hasAddress;
        uint64_t address;
    };
    std::vector<Entry> sorted;
    sorted.reserve(images.count());
    for (const auto& image : images.asArray()) {
        const Value& address = at(image, "image_addr");
        sorted.push_back({&image, present(address), present(address) ? u64(address) : 0});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        if (!a.hasAddress || !b.hasAddress) return false;
        return a.address < b.address;
    });
    const Value& executablePath = at(systemReport(report), "CFBundleExecutablePath");
    std::string text = "\nBinary Images:\n";
    for (const auto& entry : sorted) {
        // One pass over the image's fields instead of a lookup per field.
        static const Value kAbsent;
        const Value* addressValue = &kAbsent;
        const Value* sizeValue = &kAbsent;
        const Value* nameValue = &kAbsent;
        const Value* cpuTypeValue = &kAbsent;
        const Value* cpuSubtypeValue = &kAbsent;
        const Value* uuidValue = &kAbsent;
        if (entry.image->isDictionary()) {
            for (const auto& [key, value] : entry.image->asDictionary()) {
                if (!key.isString()) continue;
                std::string_view field = key.asString();
                if (field == "image_addr") addressValue = &value;
                else if (field == "image_size") sizeValue = &value;
                else if (field == "name") nameValue = &value;
                else if (field == "cpu_type") cpuTypeValue = &value;
                else if (field == "cpu_subtype") cpuSubtypeValue = &value;
                else if (field == "uuid") uuidValue = &value;
            }
        }
        uint64_t address = u64(*addressValue);
        uint64_t size = u64(*sizeValue);
        const Value& name = *nameValue;
        appendAlternateHex18(text, address);
        text += " - ";
        // The end address is inclusive: an image at 0x1000 with size 0x2000 prints "- 0x2fff".
        appendAlternateHex18(text, address + size - 1);
        text += ' ';
        // "+" marks the image whose full name equals the bundle's executable path.
        text += (present(name) && name == executablePath) ? "+" : " ";
        if (name.isString()) text += lastPathComponentOf(name.asString());
        else text += describe(name);
        text += ' ';
        // The architecture comes from the image's own CPU type and subtype, not from the system
        // section.
        text += CPUArchForMajor(cpuTypeValue->intValue(), cpuSubtypeValue->intValue());
        text += "  <";
        text += toCompactUUID(*uuidValue);
        text += "> ";
        // The full path follows the UUID, while only its last component was printed before the
        // architecture.
        if (name.isString()) text += name.asString();
        else text += describe(name);
        text += '\n';
    }
    return text;
}

std::string ZUDCrashReportFilterAppleFmt::memoryStringForReport(const Value& report) const {
    const Value& memory = at(systemReport(report), "memory");
    // Omitted when the memory entry is absent or has no fields.
    if (!present(memory) || memory.count() == 0) return {};
    return "\nMemory Status(bytes):\nsize: " + describe(at(memory, "size")) + "\nfree: " + describe(at(memory, "free")) +
           "\nusable: " + describe(at(memory, "usable")) + "\n";
}

std::string ZUDCrashReportFilterAppleFmt::storageStringForReport(const Value& report) const {
    // This section is always written, and missing sizes print as "(null)".
    const Value& system = systemReport(report);
    return "\nStorage Status(bytes):\nsize: " + describe(at(system, "storage")) +
           "\nfree: " + describe(at(system, "free_storage")) + "\n";
}

// --- extra information and the kit's sections ----------------------------------------------

std::string ZUDCrashReportFilterAppleFmt::extraInfoStringForReport(const Value& report,
                                                                   const Value& mainExecutableName) const {
    std::string text = "\nExtra Information:\n";
    const Value& crash = crashReport(report);
    const Value& error = at(crash, "error");
    const Value& referenced = at(at(error, "nsexception"), "referenced_object");
    if (present(referenced)) text += "Object referenced by NSException:\n" + JSONForObject(referenced) + "\n";

    Value thread = crashedThread(report);
    if (present(thread)) {
        const Value& stack = at(thread, "stack");
        if (present(stack)) {
            const Value& start = at(stack, "dump_start");
            const Value& end = at(stack, "dump_end");
            // A bound that is not a number prints as zero.
            text += cformat("\nStack Dump (0x%016lx-0x%016lx):\n\n",
                            static_cast<unsigned long>(start.isNumber() ? u64(start) : 0),
                            static_cast<unsigned long>(end.isNumber() ? u64(end) : 0)) +
                    describe(at(stack, "contents")) + "\n";
        }
        const Value& notable = at(thread, "notable_addresses");
        if (present(notable)) text += "\nNotable Addresses:\n" + JSONForObject(notable) + "\n";
    }

    const Value& last = at(processReport(report), "last_dealloced_nsexception");
    if (present(last)) {
        text += cformat("\nLast deallocated NSException (0x%016lx): ", static_cast<unsigned long>(u64(at(last, "address")))) +
                describe(at(last, "name")) + ": " + describe(at(last, "reason")) + "\n";
        const Value& lastReferenced = at(last, "referenced_object");
        if (present(lastReferenced)) text += "Referenced object:\n" + JSONForObject(lastReferenced) + "\n";
        // The deallocated exception's backtrace uses this filter's style and the same main
        // executable name as the thread list.
        text += backtraceString(at(last, "backtrace"), reportStyle_, mainExecutableName);
    }

    const Value& stats = at(systemReport(report), "application_stats");
    if (present(stats)) text += "\nApplication Stats:\n" + JSONForObject(stats) + "\n";
    const Value& diagnosis = at(crash, "diagnosis");
    if (present(diagnosis)) text += "\nCrash Diagnosis: " + describe(diagnosis) + "\n";
    return text;
}

std::string ZUDCrashReportFilterAppleFmt::ucUserActionStringForReport(const Value& report) const {
    // The User Action section is written only when the config holds "ZC_UserAction".
    const Value& action = at(zudConfigOf(report), "ZC_UserAction");
    if (!present(action)) return {};
    return "\nUser Action:       \n" + describe(action) + "\n";
}

std::string ZUDCrashReportFilterAppleFmt::customUserInfoStringForReport(const Value& report) const {
    // These data are read from "user/CustomUserInfo", written as sorted, pretty JSON, and left out
    // when absent.
    Value info = zud_objectForKeyPath(report, "user/CustomUserInfo");
    if (!present(info)) return {};
    return "\nUser Info:       \n" + JSONForObject(info) + "\n";
}

std::string ZUDCrashReportFilterAppleFmt::customCrashInfoStringForReport(const Value& report) const {
    // The same rule applies as for the user information, this time under "user/CustomCrashInfo".
    Value info = zud_objectForKeyPath(report, "user/CustomCrashInfo");
    if (!present(info)) return {};
    return "\nCustom Crash Info:       \n" + JSONForObject(info) + "\n";
}
