/*
 * Encoding helpers for the kit's requests. MD5 and AES-CBC are delegated to ZUDEncrypt.
 * Percent-encoding keeps only letters, digits and -._~. Gzip compression runs zlib into a buffer
 * that grows in steps, and a hex parser turns text into bytes. The wa encryption puts a 16-byte
 * header holding the data's length in front of the data, then passes it to
 * ZUDEncrypt::noAligAESCBCEncryptData with a fixed built-in key.
 */
#include <monitoring_services/ZUDEncodeUtil.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <crash_reporting/ZUDEncrypt.h>
#include <platform_foundation/NSCharacterSet.h>
#include <platform_foundation/PercentEncoding.h>

namespace {

// The compressor's output grows in steps of half the input, at most this much.
constexpr std::size_t kGzipOutputStep = 16384;

// Accepts only lowercase letters, because dataFromHexString folds case first; anything else gives
// -1.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Copies the fixed-size key into the byte vector that ZUDEncrypt takes.
ZUDEncrypt::Bytes keyBytes(const ZUDEncodeUtil::Key& key) { return ZUDEncrypt::Bytes(key.begin(), key.end()); }

}  // namespace

// The key is built once on first use and shared by every waEncrypt call.
const ZUDEncodeUtil::Key& ZUDEncodeUtil::waKey() {
    static const Key key = {0x5c, 0x2e, 0x81, 0xd0, 0xa7, 0x43, 0x9b, 0xf6,
                            0xe0, 0x14, 0x7a, 0x2d, 0xc9, 0x86, 0x5b, 0x31};
    return key;
}

std::string ZUDEncodeUtil::generateMD5ByString(std::string_view text) { return ZUDEncrypt::generateMD5ByString(text); }

std::string ZUDEncodeUtil::urlEncodeString(std::string_view text) {
    // Lives for the process: the kit's start thread may still sign a request while it exits.
    static const auto* unreserved = new NSCharacterSet(NSCharacterSet::characterSetWithCharactersInString(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"));
    // Every byte outside the set is percent-encoded.
    return NSString::stringByAddingPercentEncodingWithAllowedCharacters(text, *unreserved);
}

std::optional<ZUDEncodeUtil::Bytes> ZUDEncodeUtil::gzipDeflate(const uint8_t* data, std::size_t length) {
    // Empty input gives an empty result, not a gzip stream with only a header and trailer.
    if (length == 0) return Bytes();
    z_stream stream{};
    // A windowBits of 31 (15 plus 16) makes zlib write a gzip header and trailer. An init failure
    // gives nullopt.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // For example, 1,000 input bytes give a step of 500, and 100,000 give 16,384.
    const std::size_t step = std::clamp<std::size_t>(length / 2, 1, kGzipOutputStep);
    Bytes out(step);
    std::size_t produced = 0;
    std::size_t remaining = length;
    stream.next_in = const_cast<Bytef*>(data);
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) out.resize(out.size() + step);
        // zlib counts in 32 bits: larger inputs go in pieces.
        const uInt in = static_cast<uInt>(std::min<std::size_t>(remaining, UINT32_MAX));
        stream.avail_in = in;
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT32_MAX));
        const uInt outBefore = stream.avail_out;
        // Z_FINISH is passed only once the last piece of input is offered.
        status = deflate(&stream, in == remaining ? Z_FINISH : Z_NO_FLUSH);
        produced += outBefore - stream.avail_out;
        // `remaining` drops by what zlib consumed, and next_in is derived again from it.
        remaining -= in - stream.avail_in;
        stream.next_in = const_cast<Bytef*>(data) + (length - remaining);
        if (status == Z_BUF_ERROR && stream.avail_out == 0) status = Z_OK;  // needs more room
    }
    deflateEnd(&stream);
    // Any end other than Z_STREAM_END, including a zlib error, gives nullopt after the stream is
    // freed.
    if (status != Z_STREAM_END) return std::nullopt;
    // Trims the unused tail of the last step.
    out.resize(produced);
    return out;
}

ZUDEncodeUtil::Bytes ZUDEncodeUtil::dataFromHexString(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t i = 0;
    // Reads two characters per byte. A non-hex character in the high position is skipped by one,
    // and an odd trailing character is dropped. For example, "0A:ff" gives {0x0A, 0xFF}.
    while (i + 1 < lower.size()) {
        const int high = hexDigitValue(lower[i]);
        if (high < 0) {
            ++i;
            continue;
        }
        const int low = hexDigitValue(lower[i + 1]);
        out.push_back(static_cast<uint8_t>(low < 0 ? high : high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<ZUDEncodeUtil::Bytes> ZUDEncodeUtil::waEncrypt(const std::optional<Bytes>& data) {
    return waAESCBCEncryptData(data, waKey());
}

std::optional<ZUDEncodeUtil::Bytes> ZUDEncodeUtil::waAESCBCEncryptData(const std::optional<Bytes>& data,
                                                                       const Key& key) {
    // Absent data gives an absent result.
    if (!data) return std::nullopt;
    std::optional<Bytes> plain(std::in_place);
    plain->reserve(16 + data->size());
    const auto length = static_cast<uint32_t>(data->size());
    // Writes the length as four bytes, least significant first.
    for (int shift = 0; shift < 32; shift += 8) plain->push_back(static_cast<uint8_t>(length >> shift));
    // Pads the header to 16 bytes with zeros. For example, 5 data bytes give 05 00 00 00, twelve
    // zeros, then the data: 21 bytes in all.
    plain->resize(16, 0);
    plain->insert(plain->end(), data->begin(), data->end());
    return ZUDEncrypt::noAligAESCBCEncryptData(plain, keyBytes(key));
}

std::optional<ZUDEncodeUtil::Bytes> ZUDEncodeUtil::aesCBCEncryptData(const std::optional<Bytes>& data,
                                                                     const Key& key) {
    // Plain CBC, with no length header.
    return ZUDEncrypt::aesCBCEncryptData(data, keyBytes(key));
}
