#pragma once
// Digests, escaping, gzip and the self-statistics encryption of the performance side.
// Stateless; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZUDEncodeUtil {
    using Bytes = std::vector<uint8_t>;
    using Key = std::array<uint8_t, 16>;

    // The fixed AES-128 key of the self-statistics bodies.
    static const Key& waKey();

    // 32 lowercase hex digits of the MD5 of the text's UTF-8 bytes up to its first NUL.
    static std::string generateMD5ByString(std::string_view text);
    // Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex): what a URL
    // does not allow and each of "!*'();:@&=+$,/?%#[]".
    static std::string urlEncodeString(std::string_view text);
    // One gzip stream (deflate with the gzip wrapper, memory level 8, the default level and
    // strategy). Empty data comes back empty; nullopt when the compressor cannot be set up.
    static std::optional<Bytes> gzipDeflate(const uint8_t* data, std::size_t length);
    static std::optional<Bytes> gzipDeflate(const Bytes& data) { return gzipDeflate(data.data(), data.size()); }
    // Bytes of hexadecimal text, read lowercased: from the start, while two characters remain,
    // a hex digit starts a byte of it and the next character (that one alone when the next
    // is no digit); any other character is skipped.
    static Bytes dataFromHexString(std::string_view text);
    // waAESCBCEncryptData with the self-statistics key.
    static std::optional<Bytes> waEncrypt(const std::optional<Bytes>& data);
    // AES-128-CBC (PKCS#7 padding, zero initialisation vector) of a 16-byte header (the
    // data's length as a 32-bit little-endian integer, then 12 zero bytes) and the data.
    // nullopt for no data; empty when the cipher fails.
    static std::optional<Bytes> waAESCBCEncryptData(const std::optional<Bytes>& data, const Key& key);
    // The same cipher over the data followed by 16 zero bytes.
    static std::optional<Bytes> aesCBCEncryptData(const std::optional<Bytes>& data, const Key& key);
};
