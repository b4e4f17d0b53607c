/*
 * Turns UTF-8 runs into glyphs whose advances come from Unicode width properties, and lays glyphs
 * out into lines of a given width, height and line count. layoutWith is the one path for laying
 * out and for measuring. LineBreaker first gives the spans of the lines that fit. A second reader
 * then walks the glyphs once, in order, to fill the kept lines. When the text is truncated in a
 * truncating mode, the last shown line is rebuilt from the rest of the text and cut at the mode's
 * place. measureRuns takes the same path but keeps no lines.
 */
#include <platform_uikit/TextLayout.h>

#include <platform_runtime/UTF16.h>

#include <unicode/uchar.h>

#include <algorithm>

#include "text/GlyphReaders.h"
#include "text/LineBreaker.h"
#include "text/LineCut.h"

namespace uikit_text {

// Only LF, U+2028 and U+2029 count as newlines here; a CR is not one.
bool isNewline(char32_t c) { return c == U'\n' || c == U'\u2028' || c == U'\u2029'; }
// The spaces finishLine leaves out of a line's width: space, tab, no-break space and ideographic
// space.
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u00A0' || c == U'\u3000'; }

// Recovers the point size from the model's line height, so the ellipsis is sized like the glyph it
// stands beside. For example, a model whose lineHeight is 2 × kLineHeight gives an ellipsis
// advance at size 2.
Glyph ellipsisLike(const Glyph& model) {
    double size = model.lineHeight / TextLayout::kLineHeight;
    return Glyph{TextLayout::kEllipsis, TextLayout::advance(TextLayout::kEllipsis, size), model.lineHeight, model.run};
}

}  // namespace uikit_text

namespace {

using uikit_text::Glyph;

// Trailing spaces are kept in the line's glyphs but not in its width. For example, "ab " with
// advances 5, 5 and 5 gives width 10 and three glyphs.
TextLayout::Line finishLine(std::vector<Glyph> glyphs, double emptyHeight) {
    TextLayout::Line line;
    std::size_t end = glyphs.size();
    while (end > 0 && uikit_text::isSpace(glyphs[end - 1].character)) --end;
    for (std::size_t i = 0; i < end; ++i) line.width += glyphs[i].advance;
    line.height = emptyHeight;
    // A line with no glyphs, such as a blank line between newlines, takes the span's height.
    // Otherwise it takes the tallest glyph's line height.
    if (!glyphs.empty()) {
        line.height = 0;
        for (auto& g : glyphs) line.height = std::max(line.height, g.lineHeight);
    }
    line.glyphs = std::move(glyphs);
    return line;
}

// Lays the text out as far as it can be shown. With `keepGlyphs` the lines carry their glyphs;
// without, only the size and the cut are worked out, and no glyph is held but in a cut line.
template <class Reader>
TextLayout::Result layoutWith(const Reader& text, double maxWidth, double maxHeight, int64_t maxLines,
                              NSLineBreakMode mode, bool keepGlyphs) {
    using namespace uikit_text;
    BrokenLines broken =
        LineBreaker<Reader>(text, maxWidth, maxHeight, maxLines, mode == NSLineBreakByCharWrapping).run();
    const bool truncating = mode == NSLineBreakByTruncatingTail || mode == NSLineBreakByTruncatingHead ||
                            mode == NSLineBreakByTruncatingMiddle;
    TextLayout::Result result;
    result.truncated = broken.truncated;
    // This reader only moves forward. `at` counts the glyphs it has read, so the glyphs of lines
    // that are not kept are read and dropped.
    Reader lines = text;  // reads the kept lines' glyphs, once each, in order
    std::size_t at = 0;
    Glyph g;
    for (std::size_t l = 0; l < broken.lines.size(); ++l) {
        const LineSpan& span = broken.lines[l];
        double width = span.width, height = span.height;
        // Only the truncating modes rebuild the last line. In the clipping and wrapping modes, a
        // truncated last line stays as the breaker left it.
        if (broken.truncated && truncating && l + 1 == broken.lines.size()) {
            // The last line shown takes the rest of the text, cut at the mode's place.
            RestReader<Reader> rest(text, span.begin);
            // Without kept glyphs and with no positive width limit, the cut's size is measured
            // without building the line's glyphs.
            if (keepGlyphs || maxWidth > 0) {
                RestView<Reader> view(rest);
                TextLayout::Line line = finishLine(cutLine(view, text.last(), maxWidth, mode), span.height);
                width = line.width, height = line.height;
                if (keepGlyphs) result.lines.push_back(std::move(line));
            } else {
                measureUnboundedCut(rest, text.last(), mode, width, height);
            }
        } else if (keepGlyphs) {
            for (; at < span.begin; ++at) lines.next(g);
            std::vector<Glyph> glyphs;
            glyphs.reserve(span.count);
            // The loop stops early if the reader runs out before span.count glyphs.
            for (std::size_t i = 0; i < span.count && lines.next(g); ++i, ++at) glyphs.push_back(g);
            result.lines.push_back(finishLine(std::move(glyphs), span.height));
        }
        // The size is the widest line by the sum of the line heights, including the width and
        // height of a truncated line after the cut.
        result.size.width = std::max(result.size.width, width);
        result.size.height += height;
    }
    return result;
}

}  // namespace

// Encodes every glyph back to UTF-8, including trailing spaces and any ellipsis.
std::string TextLayout::Line::text() const {
    std::string out;
    for (auto& g : glyphs) appendUtf8(out, g.character);
    return out;
}

// Lines are joined by '\n' with none after the last, so an empty line adds only its separator.
std::string TextLayout::Result::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i].text();
    }
    return out;
}

// Wide means East Asian Wide or Fullwidth, or emoji presentation. Extended pictographic characters
// count as wide only from U+1F000 up, so pictographs below it without emoji presentation stay
// narrow.
bool TextLayout::isWide(char32_t c) {
    auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return true;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ||
           (c >= 0x1F000 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC));
}

// Combining and enclosing marks, format characters and every control except the tab take no room.
bool TextLayout::isZeroWidth(char32_t c) {
    auto category = u_charType(static_cast<UChar32>(c));
    return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
           (category == U_CONTROL_CHAR && c != U'\t');
}

double TextLayout::advance(char32_t c, double pointSize) {
    // ASCII answers without the character tables: controls but the tab take no room, the
    // rest is narrow.
    if (c < 0x80) return (c < 0x20 && c != U'\t') || c == 0x7F ? 0 : kNarrowAdvance * pointSize;
    // Newlines end a line and take no width on it.
    if (uikit_text::isNewline(c) || isZeroWidth(c)) return 0;
    return (isWide(c) ? kWideAdvance : kNarrowAdvance) * pointSize;
}

// Reserves one slot per UTF-8 byte across all runs, which is at least the number of code points.
std::vector<TextLayout::Glyph> TextLayout::glyphsForRuns(const std::vector<TextRun>& runs) {
    std::vector<Glyph> out;
    std::size_t bytes = 0;
    for (const TextRun& run : runs) bytes += run.utf8.size();
    out.reserve(bytes);
    uikit_text::RunGlyphReader reader(runs);
    Glyph g;
    while (reader.next(g)) out.push_back(g);
    return out;
}

std::vector<TextLayout::Glyph> TextLayout::glyphsForText(std::string_view utf8, double pointSize, std::size_t run) {
    return glyphsForRuns({TextRun{utf8, pointSize, run}});
}

TextLayout::Result TextLayout::layout(const std::vector<Glyph>& glyphs, double maxWidth, double maxHeight,
                                      int64_t maxLines, NSLineBreakMode mode) {
    // Glyphs already made are laid out as given, keeping each line's glyphs.
    return layoutWith(uikit_text::VectorGlyphReader(glyphs), maxWidth, maxHeight, maxLines, mode, true);
}

TextLayout::Result TextLayout::layoutRuns(const std::vector<TextRun>& runs, double maxWidth, double maxHeight,
                                          int64_t maxLines, NSLineBreakMode mode) {
    return layoutWith(uikit_text::RunGlyphReader(runs), maxWidth, maxHeight, maxLines, mode, true);
}

TextLayout::Result TextLayout::measureRuns(const std::vector<TextRun>& runs, double maxWidth, double maxHeight,
                                           int64_t maxLines, NSLineBreakMode mode) {
    // Runs the same path as layoutRuns without keeping glyphs. The result's lines stay empty, and
    // only size and truncated are filled.
    return layoutWith(uikit_text::RunGlyphReader(runs), maxWidth, maxHeight, maxLines, mode, false);
}

TextLayout::Result TextLayout::layoutText(std::string_view utf8, double pointSize, double maxWidth,
                                          double maxHeight, int64_t maxLines, NSLineBreakMode mode) {
    // A single run with run index 0.
    return layoutRuns({TextRun{utf8, pointSize, 0}}, maxWidth, maxHeight, maxLines, mode);
}
