#include <platform_uikit/WebDocumentEncoding.h>

#include <platform_foundation/CFStringEncoding.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_runtime/UTF16.h>

#include <optional>
#include <string>

namespace {

// How far into a page its <meta> charset is looked for: a declaration must come within the
// first 1024 bytes to count, as HTML asks of pages.
constexpr std::size_t kMetaPrescanBytes = 1024;

std::optional<NSStringEncoding> encodingNamed(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const CFStringEncoding cf = CFStringConvertIANACharSetNameToEncoding(name);
    if (cf == kCFStringEncodingInvalidId) return std::nullopt;
    const NSStringEncoding encoding = CFStringConvertEncodingToNSStringEncoding(cf);
    if (!NSString::isSupportedEncoding(encoding)) return std::nullopt;
    return encoding;
}

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The charset a <meta> tag among the first bytes declares, by its charset attribute or the
// charset parameter of its content attribute.
std::optional<NSStringEncoding> metaDeclaredEncoding(std::string_view bytes) {
    const std::string head = NSString::lowercaseASCII(bytes.substr(0, kMetaPrescanBytes));
    for (std::size_t open = head.find("<meta"); open != std::string::npos; open = head.find("<meta", open + 5)) {
        const std::size_t after = open + 5;
        if (after < head.size() && !isTagSpace(head[after]) && head[after] != '/') continue;  // <metadata>
        const std::size_t close = std::min(head.find('>', after), head.size());
        const std::string_view tag = std::string_view(head).substr(after, close - after);
        for (std::size_t at = tag.find("charset"); at != std::string_view::npos; at = tag.find("charset", at + 7)) {
            std::size_t p = at + 7;
            while (p < tag.size() && isTagSpace(tag[p])) ++p;
            if (p >= tag.size() || tag[p] != '=') continue;
            ++p;
            while (p < tag.size() && isTagSpace(tag[p])) ++p;
            if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) ++p;
            std::size_t end = p;
            while (end < tag.size() && !isTagSpace(tag[end]) && tag[end] != '"' && tag[end] != '\'' && tag[end] != ';')
                ++end;
            auto encoding = encodingNamed(tag.substr(p, end - p));
            if (!encoding) return std::nullopt;
            // A declaration read as ASCII was not written in UTF-16 or UTF-32: such a page is
            // UTF-8 mislabelled.
            const NSStringEncoding wide[] = {NSUTF16StringEncoding, NSUTF16BigEndianStringEncoding,
                                             NSUTF16LittleEndianStringEncoding, NSUTF32StringEncoding,
                                             NSUTF32BigEndianStringEncoding, NSUTF32LittleEndianStringEncoding};
            for (NSStringEncoding w : wide)
                if (*encoding == w) return NSUTF8StringEncoding;
            return encoding;
        }
    }
    return std::nullopt;
}

bool readsMeta(std::string_view MIMEType) {
    return MIMEType.empty() || NSString::equalsIgnoringASCIICase(MIMEType, "text/html") ||
           NSString::equalsIgnoringASCIICase(MIMEType, "application/xhtml+xml");
}

}  // namespace

NSStringEncoding WebDocumentEncoding(std::string_view bytes, std::string_view MIMEType, std::string_view charsetName) {
    if (auto named = encodingNamed(charsetName)) return *named;
    if (readsMeta(MIMEType))
        if (auto declared = metaDeclaredEncoding(bytes)) return *declared;
    return isValidUtf8(bytes) ? NSUTF8StringEncoding : NSWindowsCP1252StringEncoding;
}
