#pragma once
// A set filter with its text form, in one of two algorithms. White (0): 32-bit numbers, the
// first four bytes (big-endian) of each event id's MD5; its text is the Base64 of those
// 4-byte groups. Black (1): the names themselves, joined by U+0102 in the text. Any other
// algorithm makes every operation a no-op answering no or nothing. A number of 0 never
// matches. Plain object, no lock: its owner (ZVComFilterManager) serialises access.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <platform_runtime/Value.h>

class ZVComBlackAndWhiteFilter {
public:
    static constexpr uint32_t kWhite = 0;
    static constexpr uint32_t kBlack = 1;
    // The separator of the black-list text, U+0102 LATIN CAPITAL LETTER A WITH BREVE in UTF-8.
    static constexpr std::string_view kSeparator = "\xC4\x82";

    explicit ZVComBlackAndWhiteFilter(const Value& serialize, uint32_t filterAlgorithmic = kWhite);
    static std::shared_ptr<ZVComBlackAndWhiteFilter> createFilterWithSerialize(const Value& serialize);
    static std::shared_ptr<ZVComBlackAndWhiteFilter> createWhiteFilterWithSerialize(const Value& serialize);
    static std::shared_ptr<ZVComBlackAndWhiteFilter> createBlackFilterWithSerialize(const Value& serialize);

    // Ignores values that are not strings with at least one character.
    void addFilterValue(const Value& value);
    bool isFilterValue(const Value& value) const;
    // White: the Base64 text (nothing for an empty set); black: the joined names ("" when empty).
    std::optional<std::string> toString() const;
    void processSerialize(const std::string& serialize);

    const std::string& originSerialize() const { return originSerialize_; }
    uint32_t filterAlgorithmic() const { return filterAlgorithmic_; }
    std::size_t count() const { return filterAlgorithmic_ == kWhite ? numbers_.size() : names_.size(); }

    static std::array<uint8_t, 16> md5DataWithData(std::string_view data);
    static std::array<uint8_t, 16> md5BytesWithString(std::string_view text);
    // The first four digest bytes as a big-endian signed integer; 0 for no text.
    static int32_t MD5ToIntWithString(const Value& text);
    static Value::Data decodeBase64(std::string_view text);
    static std::string encodeBase64(const Value::Data& data);
    // A string with at least one character.
    static bool checkValidString(const Value& value);

private:
    std::set<int32_t> numbers_;      // white
    std::set<std::string> names_;    // black
    std::string originSerialize_;
    uint32_t filterAlgorithmic_;
};
