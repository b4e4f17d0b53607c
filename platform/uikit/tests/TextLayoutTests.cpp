/*
 * Checks the text layout model through the static TextLayout functions: per-character advances,
 * wrapping and truncation in each break mode, limits by width, height and line count, mixed glyph
 * sizes with attachments, and agreement between the glyph, run and measure-only paths. Each test
 * builds its input, lays it out and compares the result's lines, joined text, truncated flag and
 * size. No state is shared between tests.
 */
#include <platform_uikit/TextLayout.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case is one line with no limits, so its width is the sum of the advances at 10 pt. For
// example "abc" is 3 × 6 = 18 and each wide character is 12. Every case has the height of one
// 12-tall line.
TEST(TextLayout, AdvancesFollowTheModel) {
    struct Case {
        const char* text;
        double width;  // at 10 pt
    };
    const Case cases[] = {
        {"abc", 18},
        {"\u65E5\u672C", 24},           // East-Asian wide
        {"\U0001F600", 12},             // emoji
        {"e\u0301", 6},                 // combining mark adds nothing
        {"a\u200Db", 12},               // zero-width joiner
        {"\uFF21", 12},                 // full-width Latin
        {"\u2026", 6},                  // ellipsis is narrow
        {"\xFF", 6},                    // an invalid byte reads as one replacement character
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A width, height and line count of zero impose no limit, so the text cannot wrap.
        auto r = TextLayout::layoutText(c.text, 10, 0, 0, 0, NSLineBreakByWordWrapping);
        // An ASSERT failure returns from the whole test, so a case that yields more than one line
        // hides the cases after it.
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_NEAR(r.size.width, c.width, 1e-9);
        EXPECT_NEAR(r.size.height, 12, 1e-9);
    }
}

// Example traces: width 42 holds 7 narrow characters, so "abc…hij" and "… world" fill it exactly.
// A height of 25 holds two 12-tall lines (24) but not a third (36), which is why the height-limit
// case ends after "bb".
TEST(TextLayout, WrappingAndTruncationTable) {
    // 10 pt: narrow characters are 6 wide, lines 12 tall.
    struct Case {
        const char* name;
        const char* text;
        // A zero height or line count turns that limit off, as in the untruncated cases.
        double width, height;
        int64_t lines;
        NSLineBreakMode mode;
        const char* expected;
        bool truncated;
    };
    const Case cases[] = {
        {"fits", "hello world", 100, 0, 0, NSLineBreakByWordWrapping, "hello world", false},
        {"word wrap", "hello world again", 60, 0, 0, NSLineBreakByWordWrapping, "hello \nworld \nagain", false},
        {"long word breaks at characters", "abcdefghijkl xy", 36, 0, 0, NSLineBreakByWordWrapping,
         "abcdef\nghijkl \nxy", false},
        {"char wrap", "hello world", 36, 0, 0, NSLineBreakByCharWrapping, "hello \nworld", false},
        {"newlines keep empty lines", "a\n\nb", 100, 0, 0, NSLineBreakByWordWrapping, "a\n\nb", false},
        {"tail on one line", "hello world", 42, 0, 1, NSLineBreakByTruncatingTail, "hello\u2026", true},
        {"tail on the last of two", "one two three four", 48, 0, 2, NSLineBreakByTruncatingTail,
         "one two \nthree f\u2026", true},
        {"head", "hello world", 42, 0, 1, NSLineBreakByTruncatingHead, "\u2026 world", true},
        {"middle", "abcdefghij", 42, 0, 1, NSLineBreakByTruncatingMiddle, "abc\u2026hij", true},
        {"clip keeps the wrapped line", "hello world", 42, 0, 1, NSLineBreakByClipping, "hello ", true},
        {"height limit", "aa bb cc dd", 18, 25, 0, NSLineBreakByTruncatingTail, "aa \nbb\u2026", true},
        {"wide characters wrap by character", "\u65E5\u672C\u8A9E\u6587", 36, 0, 0, NSLineBreakByWordWrapping,
         "\u65E5\u672C\u8A9E\n\u6587", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = TextLayout::layoutText(c.text, 10, c.width, c.height, c.lines, c.mode);
        // The expected strings show that text() joins the lines with "\n" and keeps the spaces
        // that ended wrapped lines.
        EXPECT_EQ(r.text(), c.expected);
        EXPECT_EQ(r.truncated, c.truncated);
        // Truncated and clipped lines must also stay within the box width; the 1e-9 absorbs
        // rounding in the summed advances.
        for (auto& line : r.lines) EXPECT_LE(line.width, c.width + 1e-9);
    }
}

TEST(TextLayout, A200By300BoxHoldsWhatFitsAndReportsItsSize) {
    // 17 pt: 10.2 per character, lines 20.4 tall; 300 / 20.4 = 14 lines.
    std::string text;
    // Sixty "wordN " tokens are far more than 14 lines at 19 characters per line (200 / 10.2), so
    // the height limit is what stops the layout.
    for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
    auto r = TextLayout::layoutText(text, 17, 200, 300, 0, NSLineBreakByTruncatingTail);
    EXPECT_EQ(r.lines.size(), 14u);
    EXPECT_TRUE(r.truncated);
    EXPECT_NEAR(r.size.height, 14 * 20.4, 1e-6);
    EXPECT_LE(r.size.width, 200);
    // The ellipsis is three bytes in UTF-8, so the last three bytes of the final line's text must
    // be exactly that character.
    EXPECT_EQ(r.lines.back().text().substr(r.lines.back().text().size() - 3), "\u2026");
    // The same text with no height limit runs past 14 lines and is not truncated, which shows the
    // truncation above came from the 300-high box.
    auto unbounded = TextLayout::layoutText(text, 17, 200, 0, 0, NSLineBreakByWordWrapping);
    EXPECT_GT(unbounded.lines.size(), 14u);
    EXPECT_FALSE(unbounded.truncated);
}

TEST(TextLayout, MixedRunsTakeTheTallestGlyphPerLine) {
    // The last argument numbers the pieces 0, 1 and 2, matching the attachment glyph's last field
    // below.
    auto glyphs = TextLayout::glyphsForText("ab", 10, 0);
    auto big = TextLayout::glyphsForText("C", 20, 1);
    glyphs.insert(glyphs.end(), big.begin(), big.end());
    // An attachment's box: 30 × 40.
    glyphs.push_back(TextLayout::Glyph{TextLayout::kAttachmentCharacter, 30, 40, 2});
    auto r = TextLayout::layout(glyphs, 0, 0, 0, NSLineBreakByWordWrapping);
    ASSERT_EQ(r.lines.size(), 1u);
    // The two 10-pt glyphs are 6 each, the 20-pt glyph is 12 and the attachment is 30 wide. The
    // height is the attachment's 40, which beats the 24 of a 20-pt line.
    EXPECT_DOUBLE_EQ(r.size.width, 6 + 6 + 12 + 30);
    EXPECT_DOUBLE_EQ(r.size.height, 40);
    // An empty glyph list yields no lines even with a 100-wide box.
    EXPECT_TRUE(TextLayout::layout({}, 100, 0, 0, NSLineBreakByWordWrapping).lines.empty());
}

// Runs laid out as they are read, and measured without their lines, answer what the glyphs of
// the same text answer: every break mode, limits by lines and height, paragraphs, runs in two
// sizes with an attachment, CR LF and an invalid byte.
TEST(TextLayout, RunsAndMeasuresAnswerAsTheGlyphsDo) {
    // The texts cover CR LF, blank and trailing-space lines, wide characters with a line
    // separator, a combining mark, an invalid byte and leading spaces.
    const std::string texts[] = {
        "hello world again and again",
        "one\ntwo three\r\n\nfour  \n",
        "abcdefghijklmnopqrstuvwxyz xy",
        "\u65E5\u672C\u8A9E \u6587\u2028e\u0301\xFFz",
        "   leading spaces then words",
    };
    const NSLineBreakMode modes[] = {NSLineBreakByWordWrapping,   NSLineBreakByCharWrapping,
                                     NSLineBreakByClipping,       NSLineBreakByTruncatingHead,
                                     NSLineBreakByTruncatingTail, NSLineBreakByTruncatingMiddle};
    const struct {
        double width, height;
        int64_t lines;
    } boxes[] = {{0, 0, 0}, {0, 0, 1}, {42, 0, 1}, {48, 0, 2}, {36, 25, 0}, {100, 0, 0}, {18, 13, 3}};
    for (const std::string& text : texts) {
        // The text in two runs: the first half at 10 pt, the rest at 14 pt with an attachment.
        const std::string second = text.substr(text.size() / 2) + "\uFFFC";
        const std::vector<TextLayout::TextRun> runs{
            {std::string_view(text).substr(0, text.size() / 2), 10, 0},
            {second, 14, 1, true, CGSizeMake(20, 30)},
        };
        // The glyphs are built once per text and laid out with layout() as the reference that
        // layoutRuns and measureRuns must match.
        const auto glyphs = TextLayout::glyphsForRuns(runs);
        for (auto mode : modes) {
            for (const auto& box : boxes) {
                SCOPED_TRACE(text + " mode " + std::to_string(mode) + " box " + std::to_string(box.width) + "x" +
                             std::to_string(box.height) + "/" + std::to_string(box.lines));
                const auto expected = TextLayout::layout(glyphs, box.width, box.height, box.lines, mode);
                const auto laid = TextLayout::layoutRuns(runs, box.width, box.height, box.lines, mode);
                const auto measured = TextLayout::measureRuns(runs, box.width, box.height, box.lines, mode);
                EXPECT_EQ(laid.text(), expected.text());
                EXPECT_EQ(laid.truncated, expected.truncated);
                EXPECT_EQ(laid.size, expected.size);
                // measureRuns gives back no lines, but the same size and truncated flag as a full
                // layout.
                EXPECT_TRUE(measured.lines.empty());
                EXPECT_EQ(measured.truncated, expected.truncated);
                EXPECT_EQ(measured.size, expected.size);
            }
        }
    }
    // The attachment is its box, at least a line of its run's font tall.
    auto box = TextLayout::layoutRuns({{"\uFFFC", 10, 0, true, CGSizeMake(20, 5)}}, 0, 0, 0, NSLineBreakByWordWrapping);
    // The attachment's height of 5 is below the 12 of a 10-pt line, so the box is raised to 12
    // while its width stays 20.
    EXPECT_EQ(box.size, CGSizeMake(20, 12));
}

}  // namespace
