#pragma once
// Private: breaks a text into lines as far as they can be shown, reading its glyphs once and in
// order. Paragraphs end at newlines; within one, lines break greedily at words (a word wider
// than a line at characters) or at characters. Breaking stops as soon as a line limit or the
// height is reached and one more glyph shows the text goes on, so the rest of a long text is
// not read. Lines are kept as spans of the text (their glyphs are not copied here), with their
// width without trailing white space and their height.
//
// One pass per object; any thread.

#include "GlyphReaders.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace uikit_text {

bool isNewline(char32_t c);
bool isSpace(char32_t c);

struct LineSpan {
    std::size_t begin = 0;  // index of the line's first glyph in the text
    std::size_t count = 0;
    double width = 0;   // the glyphs' advances summed in order up to the last that is no space
    double height = 0;  // the tallest glyph's line height, or the paragraph's empty-line height
};

struct BrokenLines {
    std::vector<LineSpan> lines;
    bool truncated = false;  // the text goes on past the last line
};

template <class Reader>
class LineBreaker {
public:
    // maxWidth, maxHeight <= 0: unbounded; maxLines 0: unlimited.
    LineBreaker(Reader reader, double maxWidth, double maxHeight, int64_t maxLines, bool byChar)
        : reader_(reader),
          maxWidth_(maxWidth),
          maxHeight_(maxHeight),
          lineLimit_(maxLines > 0 ? static_cast<std::size_t>(maxLines) : SIZE_MAX),
          byChar_(byChar) {}

    BrokenLines run() {
        Glyph g;
        bool paragraphEmpty = true;
        double lastHeight = 0;
        bool any = false;
        while (!stopped_ && reader_.next(g)) {
            any = true;
            const std::size_t index = read_++;
            lastHeight = g.lineHeight;
            if (isNewline(g.character)) {
                endParagraph(paragraphEmpty, index, g.lineHeight);
                paragraphEmpty = true;
                continue;
            }
            paragraphEmpty = false;
            if (byChar_) placeByChar(g, index);
            else placeInWord(g, index);
        }
        // The last paragraph; an empty one (after a final newline) takes the last glyph's height.
        if (!stopped_ && any) endParagraph(paragraphEmpty, read_, lastHeight);
        return std::move(out_);
    }

private:
    enum class State { Between, Word, Spaces, CharWord };

    // Starts a line at glyph `index` unless the limit is reached; false then (and stops).
    bool startLine(std::size_t index) {
        if (out_.lines.size() == lineLimit_) return stop();
        line_ = LineSpan{index, 0, 0, 0};
        tallest_ = 0;
        running_ = 0;
        wrapWidth_ = 0;
        open_ = true;
        return true;
    }

    bool stop() {
        out_.truncated = true;
        stopped_ = true;
        return false;
    }

    // Appends a glyph to the open line (opening one at `index` when none is); false when the
    // text was cut here.
    bool append(const Glyph& g, std::size_t index) {
        if (!open_ && !startLine(index)) return false;
        ++line_.count;
        running_ += g.advance;
        if (!isSpace(g.character)) line_.width = running_;
        tallest_ = std::max(tallest_, g.lineHeight);
        // A line that can no longer fit under the lines kept will not be kept (the first always is).
        if (maxHeight_ > 0 && !out_.lines.empty() && kept_ + tallest_ > maxHeight_ + 1e-9) return stop();
        return true;
    }

    // Ends the open line; false when it was not kept.
    bool endLine(double emptyHeight) {
        if (!open_) return true;
        open_ = false;
        line_.height = line_.count == 0 ? emptyHeight : tallest_;
        if (maxHeight_ > 0) {
            // The first line stays even when it is taller than the box.
            if (!out_.lines.empty() && kept_ + line_.height > maxHeight_ + 1e-9) return stop();
            kept_ += line_.height;
        }
        out_.lines.push_back(line_);
        return true;
    }

    void endParagraph(bool empty, std::size_t index, double emptyHeight) {
        if (empty) {
            if (startLine(index)) endLine(emptyHeight);
            return;
        }
        if (!byChar_ && !finishWord()) return;
        endLine(emptyHeight);
        state_ = State::Between;
    }

    // Characters wrap where the next would pass the width; spaces never start a line.
    bool placeByChar(const Glyph& g, std::size_t index) {
        if (open_ && line_.count > 0 && !isSpace(g.character) && maxWidth_ > 0 && wrapWidth_ + g.advance > maxWidth_) {
            if (!endLine(0)) return false;
        }
        if (!append(g, index)) return false;
        wrapWidth_ += g.advance;
        return true;
    }

    // Words: each is placed whole once it is complete (on the line when it fits, else on the
    // next), with the spaces after it; one wider than a line starts a line and goes by
    // characters, spaces after it included. A paragraph's leading spaces are a word of none.
    // Unbounded, a word needs no look ahead and is placed as it comes.
    bool placeInWord(const Glyph& g, std::size_t index) {
        if (isSpace(g.character)) {
            switch (state_) {
                case State::CharWord: sawSpace_ = true; return placeByChar(g, index);
                case State::Word:
                    if (!placeWord()) return false;
                    break;
                case State::Between:
                    state_ = State::Spaces;
                    runWidth_ = 0;
                    break;
                case State::Spaces: break;
            }
            if (!append(g, index)) return false;
            runWidth_ += g.advance;
            return true;
        }
        switch (state_) {
            case State::CharWord:
                if (!sawSpace_) return placeByChar(g, index);
                state_ = State::Between;  // the next word begins; the widths went in glyph by glyph
                break;
            case State::Spaces:
                wrapWidth_ += runWidth_;
                state_ = State::Between;
                break;
            case State::Between:
            case State::Word: break;
        }
        if (state_ == State::Between) {
            state_ = State::Word;
            word_.clear();
            wordWidth_ = 0;
        }
        wordWidth_ += g.advance;
        if (maxWidth_ <= 0) return append(g, index);
        word_.push_back({g, index});
        if (wordWidth_ <= maxWidth_) return true;
        // Wider than any line (and so than what is left of this one).
        if (open_ && line_.count > 0 && !endLine(0)) return false;
        state_ = State::CharWord;
        sawSpace_ = false;
        for (const auto& [glyph, at] : word_)
            if (!placeByChar(glyph, at)) return false;
        word_.clear();
        return true;
    }

    // The word just ended: on this line if it fits, else on the next.
    bool placeWord() {
        const bool fits = maxWidth_ <= 0 || wrapWidth_ + wordWidth_ <= maxWidth_;
        if (!fits && open_ && line_.count > 0 && !endLine(0)) return false;
        if (maxWidth_ > 0) {
            for (const auto& [glyph, at] : word_)
                if (!append(glyph, at)) return false;
            word_.clear();
        }
        state_ = State::Spaces;
        runWidth_ = wordWidth_;
        return true;
    }

    // Ends the word or spaces in hand at the end of a paragraph.
    bool finishWord() {
        if (state_ == State::Word) return placeWord();
        return true;
    }

    Reader reader_;
    const double maxWidth_, maxHeight_;
    const std::size_t lineLimit_;
    const bool byChar_;

    BrokenLines out_;
    bool stopped_ = false;
    std::size_t read_ = 0;  // glyphs read so far
    double kept_ = 0;       // the height of the lines kept

    // The open line.
    bool open_ = false;
    LineSpan line_;
    double tallest_ = 0;
    double running_ = 0;
    double wrapWidth_ = 0;  // what wrapping compares: the line's advances, spaces included

    // The word in hand (bounded: once wider than a line it goes by characters).
    State state_ = State::Between;
    struct Pending {
        Glyph glyph;
        std::size_t index;
    };
    std::vector<Pending> word_;
    double wordWidth_ = 0;
    double runWidth_ = 0;  // the word and the spaces after it, summed in order
    bool sawSpace_ = false;
};

}  // namespace uikit_text
