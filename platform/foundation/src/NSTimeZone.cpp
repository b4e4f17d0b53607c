/*
 * Wraps ICU time zones. Each NSTimeZone shares an Impl holding its name and an owned
 * icu::TimeZone. Zones are made by name, by a fixed offset, or by detection from TZ or the host. A
 * process-wide system zone is cached until reset, and an explicitly set default overrides it; both
 * sit behind one mutex. Offsets, daylight saving and abbreviations are computed per date from the
 * ICU rules, with abbreviations always formatted for en_US.
 */
#include <platform_foundation/NSTimeZone.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unicode/simpletz.h>
#include <unicode/tzfmt.h>

#include "DateICU.h"

namespace {

std::mutex& zoneStateMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: queue threads may still ask for the local zone while the process exits,
// after the static destructors ran.
NSTimeZonePtr& cachedSystemZone() {
    static auto* zone = new NSTimeZonePtr();
    return *zone;
}
NSTimeZonePtr& explicitDefaultZone() {
    static auto* zone = new NSTimeZonePtr();
    return *zone;
}

// Takes ownership of zone.
NSTimeZonePtr makeZone(std::string name, icu::TimeZone* zone) {
    auto impl = std::make_shared<NSTimeZone::Impl>();
    impl->name = std::move(name);
    impl->zone.reset(zone);
    return std::make_shared<NSTimeZone>(std::move(impl));
}

// ICU answers an unrecognised ID with its unknown zone rather than null, so that case is caught by
// ID.
bool isUnknown(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    return id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
}

// "Europe/Moscow" out of TZ=":Europe/Moscow" or TZ="/usr/share/zoneinfo/Europe/Moscow".
std::string zoneNameFromTZ(std::string tz) {
    if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
    auto pos = tz.find("zoneinfo/");
    // 9 is the length of "zoneinfo/".
    if (pos != std::string::npos) tz.erase(0, pos + 9);
    return tz;
}

NSTimeZonePtr detectSystemZone() {
    // The order is TZ, then the host's zone, then GMT; a TZ naming a zone ICU does not know falls
    // through to the host.
    if (const char* tz = std::getenv("TZ")) {
        std::string name = zoneNameFromTZ(tz);
        if (name.empty()) return NSTimeZone::timeZoneWithName("GMT");  // POSIX: empty TZ is UTC
        if (auto zone = NSTimeZone::timeZoneWithName(name)) return zone;
    }
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (host && !isUnknown(*host)) {
        icu::UnicodeString id;
        host->getID(id);
        // Ownership passes from the unique_ptr to the new zone.
        return makeZone(dateicu::fromICU(id), host.release());
    }
    return NSTimeZone::timeZoneWithName("GMT");
}

// Abbreviations read the same whatever the user's language, as on the platform.
std::string shortName(const icu::TimeZone& zone, UDate when) {
    static std::mutex m;
    static std::unique_ptr<icu::TimeZoneFormat> format;
    // The mutex covers both creating the single shared formatter and every use of it.
    std::lock_guard lock(m);
    UErrorCode status = U_ZERO_ERROR;
    if (!format) format.reset(icu::TimeZoneFormat::createInstance(icu::Locale("en_US"), status));
    // If no formatter can be made, the abbreviation is an empty string.
    if (!format || U_FAILURE(status)) return {};
    icu::UnicodeString out;
    format->format(UTZFMT_STYLE_SPECIFIC_SHORT, zone, when, out, nullptr);
    return dateicu::fromICU(out);
}

}  // namespace

NSTimeZone::NSTimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

NSTimeZonePtr NSTimeZone::timeZoneWithName(const std::string& name) {
    if (name.empty()) return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(dateicu::toICU(name)));
    if (!zone || isUnknown(*zone)) return nullptr;
    return makeZone(name, zone.release());
}

NSTimeZonePtr NSTimeZone::timeZoneForSecondsFromGMT(NSInteger seconds) {
    // Offsets are limited to ±18 hours. For example, -19800 gives "GMT-0530": 19800 / 3600 is 5,
    // and the remaining 1800 seconds are 30 minutes.
    if (seconds < -18 * 3600 || seconds > 18 * 3600) return nullptr;
    std::string name = "GMT";
    if (seconds != 0) {
        NSInteger magnitude = seconds < 0 ? -seconds : seconds;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%c%02d%02d", seconds < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                      static_cast<int>(magnitude % 3600 / 60));
        name += buf;
    }
    // ICU takes the offset in milliseconds.
    auto* zone = new icu::SimpleTimeZone(static_cast<int32_t>(seconds * 1000), dateicu::toICU(name));
    return makeZone(name, zone);
}

NSTimeZonePtr NSTimeZone::systemTimeZone() {
    std::lock_guard lock(zoneStateMutex());
    auto& zone = cachedSystemZone();
    // Detected on first use and reused until resetSystemTimeZone clears it.
    if (!zone) zone = detectSystemZone();
    return zone;
}

void NSTimeZone::resetSystemTimeZone() {
    std::lock_guard lock(zoneStateMutex());
    cachedSystemZone().reset();
}

NSTimeZonePtr NSTimeZone::defaultTimeZone() {
    {
        std::lock_guard lock(zoneStateMutex());
        // The lock is released before systemTimeZone, which takes the same mutex.
        if (auto zone = explicitDefaultZone()) return zone;
    }
    return systemTimeZone();
}

void NSTimeZone::setDefaultTimeZone(NSTimeZonePtr zone) {
    std::lock_guard lock(zoneStateMutex());
    // Setting null makes defaultTimeZone follow the system zone again.
    explicitDefaultZone() = std::move(zone);
}

const std::string& NSTimeZone::name() const { return impl_->name; }

std::string NSTimeZone::abbreviation() const { return abbreviationForDate(NSDate::date()); }

std::string NSTimeZone::abbreviationForDate(const NSDate& date) const {
    return shortName(*impl_->zone, dateicu::toUDate(date));
}

NSInteger NSTimeZone::secondsFromGMT() const { return secondsFromGMTForDate(NSDate::date()); }

namespace {
void offsets(const icu::TimeZone& zone, const NSDate& date, int32_t& raw, int32_t& dst) {
    UErrorCode status = U_ZERO_ERROR;
    raw = dst = 0;
    // false means the date is taken as UTC, not local time.
    zone.getOffset(dateicu::toUDate(date), false, raw, dst, status);
    // A failed lookup reports zero offsets, the same as GMT.
    if (U_FAILURE(status)) raw = dst = 0;
}
}  // namespace

NSInteger NSTimeZone::secondsFromGMTForDate(const NSDate& date) const {
    int32_t raw, dst;
    offsets(*impl_->zone, date, raw, dst);
    // Raw and daylight parts are summed: 3600000 + 3600000 ms gives 7200 seconds.
    return (static_cast<NSInteger>(raw) + dst) / 1000;
}

bool NSTimeZone::isDaylightSavingTime() const { return isDaylightSavingTimeForDate(NSDate::date()); }

bool NSTimeZone::isDaylightSavingTimeForDate(const NSDate& date) const {
    return daylightSavingTimeOffsetForDate(date) != 0;
}

NSTimeInterval NSTimeZone::daylightSavingTimeOffsetForDate(const NSDate& date) const {
    int32_t raw, dst;
    offsets(*impl_->zone, date, raw, dst);
    return dst / 1000.0;
}

bool NSTimeZone::isEqualToTimeZone(const NSTimeZone& other) const {
    // Two zones are equal only when both the name and the rules agree.
    return impl_->name == other.impl_->name && impl_->zone->hasSameRules(*other.impl_->zone);
}

bool NSTimeZone::isEqual(const NSObject& other) const {
    auto* zone = dynamic_cast<const NSTimeZone*>(&other);
    return zone && isEqualToTimeZone(*zone);
}

// Hashing by name alone stays consistent with equality, which requires equal names.
std::size_t NSTimeZone::hash() const { return std::hash<std::string>()(impl_->name); }

std::string NSTimeZone::description() const {
    // One date is read once, so the abbreviation, offset and daylight flag all describe the same
    // moment.
    NSDate now = NSDate::date();
    return name() + " (" + abbreviationForDate(now) + ") offset " + std::to_string(secondsFromGMTForDate(now)) +
           (isDaylightSavingTimeForDate(now) ? " (Daylight)" : "");
}
