#pragma once
// Private: the two sources text layout reads glyphs from, one glyph at a time and in order:
// a vector made beforehand, and runs of UTF-8 text whose glyphs are made as they are read (so
// a long text costs no glyph memory beyond what the layout keeps). Copies are independent
// cursors; a reader lives no longer than what it reads.

#include <platform_uikit/TextLayout.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uikit_text {

using Glyph = TextLayout::Glyph;

class VectorGlyphReader {
public:
    explicit VectorGlyphReader(const std::vector<Glyph>& glyphs) : glyphs_(&glyphs) {}
    bool next(Glyph& g) {
        if (at_ == glyphs_->size()) return false;
        g = (*glyphs_)[at_++];
        return true;
    }
    bool empty() const { return glyphs_->empty(); }
    // The text's last glyph (not empty()).
    Glyph last() const { return glyphs_->back(); }

private:
    const std::vector<Glyph>* glyphs_;
    std::size_t at_ = 0;
};

// Decodes as TextLayout::glyphsForRuns does: invalid bytes are U+FFFD, CR LF within a run is
// one break, an attachment run's U+FFFC takes the attachment's box.
class RunGlyphReader {
public:
    explicit RunGlyphReader(const std::vector<TextLayout::TextRun>& runs) : runs_(&runs) {}
    bool next(Glyph& g);
    bool empty() const;
    // The line height and run of the text's last glyph (not empty()); its character and advance
    // are not that glyph's.
    Glyph last() const;

private:
    const std::vector<TextLayout::TextRun>* runs_;
    std::size_t run_ = 0;
    int32_t at_ = 0;  // byte offset in the current run
};

}  // namespace uikit_text
