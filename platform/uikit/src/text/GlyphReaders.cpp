#include "GlyphReaders.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <string_view>

namespace uikit_text {
namespace {

Glyph glyphOfRun(char32_t c, const TextLayout::TextRun& run) {
    Glyph g{c, TextLayout::advance(c, run.pointSize), TextLayout::kLineHeight * run.pointSize, run.run};
    if (run.attachment && c == TextLayout::kAttachmentCharacter) {
        g.advance = run.attachmentSize.width;
        g.lineHeight = std::max(run.attachmentSize.height, g.lineHeight);
    }
    return g;
}

}  // namespace

bool RunGlyphReader::next(Glyph& g) {
    while (run_ < runs_->size()) {
        const TextLayout::TextRun& run = (*runs_)[run_];
        const auto* s = reinterpret_cast<const uint8_t*>(run.utf8.data());
        const auto n = static_cast<int32_t>(run.utf8.size());
        while (at_ < n) {
            UChar32 c;
            U8_NEXT(s, at_, n, c);
            if (c < 0) c = 0xFFFD;
            if (c == '\r') {
                if (at_ < n && s[at_] == '\n') continue;  // CR LF is one break
                c = '\n';
            }
            g = glyphOfRun(static_cast<char32_t>(c), run);
            return true;
        }
        ++run_;
        at_ = 0;
    }
    return false;
}

bool RunGlyphReader::empty() const {
    return std::all_of(runs_->begin(), runs_->end(), [](const TextLayout::TextRun& r) { return r.utf8.empty(); });
}

Glyph RunGlyphReader::last() const {
    for (auto r = runs_->rbegin(); r != runs_->rend(); ++r) {
        if (r->utf8.empty()) continue;
        // A complete sequence at the end is read as itself: a lead byte before it cannot take
        // its bytes, which are no continuation of anything. Only an attachment changes the height.
        const bool box = r->utf8.ends_with(std::string_view("\xEF\xBF\xBC"));
        return glyphOfRun(box ? TextLayout::kAttachmentCharacter : U'\uFFFD', *r);
    }
    return Glyph{};
}

}  // namespace uikit_text
