/*
 * Holds a set of strings to match, in one of two forms. A white filter keeps, for each string, the
 * first four bytes of its MD5 digest read as a big-endian int32, and serializes the set as Base64
 * of those 4-byte groups. A black filter keeps the strings themselves, joined with kSeparator. The
 * constructor parses a serialized form, addFilterValue adds entries, isFilterValue tests
 * membership, and toString writes the form that the constructor reads. Non-string or empty values
 * are ignored, and a digest number of 0 is never stored or matched.
 */
#include <analytics_usage/ZVComBlackAndWhiteFilter.h>

#include <analytics_common/ZVUtils.h>

ZVComBlackAndWhiteFilter::ZVComBlackAndWhiteFilter(const Value& serialize, uint32_t filterAlgorithmic)
    : filterAlgorithmic_(filterAlgorithmic) {
    // Anything other than a non-empty string leaves the filter empty, and originSerialize_ stays
    // unset.
    if (serialize.isString() && !serialize.asString().empty()) {
        originSerialize_ = serialize.asStdString();
        processSerialize(originSerialize_);
    }
}

// The plain factory builds a white filter.
std::shared_ptr<ZVComBlackAndWhiteFilter> ZVComBlackAndWhiteFilter::createFilterWithSerialize(const Value& serialize) {
    return createWhiteFilterWithSerialize(serialize);
}

std::shared_ptr<ZVComBlackAndWhiteFilter> ZVComBlackAndWhiteFilter::createWhiteFilterWithSerialize(
    const Value& serialize) {
    return std::make_shared<ZVComBlackAndWhiteFilter>(serialize, kWhite);
}

std::shared_ptr<ZVComBlackAndWhiteFilter> ZVComBlackAndWhiteFilter::createBlackFilterWithSerialize(
    const Value& serialize) {
    return std::make_shared<ZVComBlackAndWhiteFilter>(serialize, kBlack);
}

void ZVComBlackAndWhiteFilter::addFilterValue(const Value& value) {
    if (!checkValidString(value)) return;
    if (filterAlgorithmic_ == kWhite) {
        // A digest prefix of 0 is skipped, since 0 is also what MD5ToIntWithString returns for
        // invalid input.
        if (const int32_t number = MD5ToIntWithString(value); number != 0) numbers_.insert(number);
    } else if (filterAlgorithmic_ == kBlack) {
        names_.insert(value.asStdString());
    }
}

bool ZVComBlackAndWhiteFilter::isFilterValue(const Value& value) const {
    if (!checkValidString(value)) return false;
    if (filterAlgorithmic_ == kWhite) {
        const int32_t number = MD5ToIntWithString(value);
        // 0 never matches, so an invalid value can never hit a white filter.
        return number != 0 && numbers_.count(number) > 0;
    }
    if (filterAlgorithmic_ == kBlack) return names_.count(value.asStdString()) > 0;
    return false;
}

// With no entries, a white filter gives std::nullopt while a black filter gives an empty string.
std::optional<std::string> ZVComBlackAndWhiteFilter::toString() const {
    if (filterAlgorithmic_ == kWhite) {
        if (numbers_.empty()) return std::nullopt;
        Value::Data bytes;
        bytes.reserve(numbers_.size() * 4);
        for (const int32_t number : numbers_) {
            const auto u = static_cast<uint32_t>(number);
            // Writes the most significant byte first; for example, 0x01020304 gives bytes 01 02 03
            // 04, and -1 gives FF FF FF FF.
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(u >> shift));
        }
        return encodeBase64(bytes);
    }
    if (filterAlgorithmic_ == kBlack) {
        std::string text;
        for (const auto& name : names_) (text += name) += kSeparator;
        // Drops the separator added after the last name, so {a, b} gives "a", kSeparator, "b".
        if (!text.empty()) text.resize(text.size() - kSeparator.size());
        return text;
    }
    return std::nullopt;
}

void ZVComBlackAndWhiteFilter::processSerialize(const std::string& serialize) {
    if (filterAlgorithmic_ == kWhite) {
        const Value::Data bytes = decodeBase64(serialize);
        // A trailing group of fewer than four bytes holds no number.
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            // Reads big-endian 4-byte groups, the reverse of toString, so a filter survives a
            // round trip.
            const uint32_t u = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 |
                               uint32_t(bytes[i + 3]);
            if (u != 0) numbers_.insert(static_cast<int32_t>(u));
        }
    } else if (filterAlgorithmic_ == kBlack) {
        std::string_view rest(serialize);
        while (!rest.empty()) {
            const auto at = rest.find(kSeparator);
            // An empty piece, from a leading separator or two separators in a row, is skipped.
            // When no further separator is found, the rest is taken whole as the last name.
            if (at != 0) names_.emplace(rest.substr(0, at));
            if (at == std::string_view::npos) break;
            rest.remove_prefix(at + kSeparator.size());
        }
    }
}

std::array<uint8_t, 16> ZVComBlackAndWhiteFilter::md5DataWithData(std::string_view data) {
    return ZVUtils::md5BytesWithString(data);
}

std::array<uint8_t, 16> ZVComBlackAndWhiteFilter::md5BytesWithString(std::string_view text) {
    return md5DataWithData(text);
}

int32_t ZVComBlackAndWhiteFilter::MD5ToIntWithString(const Value& text) {
    if (!checkValidString(text)) return 0;
    // The first four digest bytes, most significant first, form the number; for example, a digest
    // starting with 00 00 01 00 gives 256.
    const auto digest = md5BytesWithString(text.asString());
    return static_cast<int32_t>(uint32_t(digest[0]) << 24 | uint32_t(digest[1]) << 16 | uint32_t(digest[2]) << 8 |
                                uint32_t(digest[3]));
}

Value::Data ZVComBlackAndWhiteFilter::decodeBase64(std::string_view text) { return ZVUtils::decodeBase64(text); }

std::string ZVComBlackAndWhiteFilter::encodeBase64(const Value::Data& data) { return ZVUtils::encodeBase64(data); }

bool ZVComBlackAndWhiteFilter::checkValidString(const Value& value) {
    return value.isString() && !value.asString().empty();
}
