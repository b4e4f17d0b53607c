#pragma once
// Private: the last visible line of a text cut short, with an ellipsis at the break mode's
// place (its head, middle or tail). What is cut is that line and everything after it, newlines
// read as spaces. Only what the cut keeps is held: its front is read as far as it reaches, its
// end from one pass that keeps no more than the room's worth of glyphs (plus zero-width ones);
// should rounding want a glyph beyond those, the rest is read again and held whole.
//
// Any thread; a cut lives no longer than the text it reads.

#include "LineBreaker.h"

#include <deque>
#include <optional>
#include <vector>

namespace uikit_text {

// The ellipsis in the size of `model` (a glyph's line height tells its font size).
Glyph ellipsisLike(const Glyph& model);

// Reads the text from glyph `from` on, newlines as spaces.
template <class Reader>
class RestReader {
public:
    RestReader(Reader text, std::size_t from) : text_(text) {
        Glyph skipped;
        for (std::size_t i = 0; i < from && text_.next(skipped); ++i) {}
    }
    bool next(Glyph& g) {
        if (!text_.next(g)) return false;
        if (isNewline(g.character))
            g = Glyph{U' ', TextLayout::advance(U' ', g.lineHeight / TextLayout::kLineHeight), g.lineHeight, g.run};
        return true;
    }

private:
    Reader text_;
};

// The rest by index: its front held as far as it was read, its end (once scanned) as a window.
template <class Reader>
class RestView {
public:
    explicit RestView(const RestReader<Reader>& rest) : front_(rest) {}

    bool has(std::size_t i) {
        if (total_) return i < *total_;
        return extendTo(i);
    }
    // An index that exists (has(i), or below size()).
    const Glyph& at(std::size_t i) {
        if (i < held_.size()) return held_[i];
        if (total_ && i >= *total_ - end_.size()) return end_[i - (*total_ - end_.size())];
        extendTo(i);
        return held_[i];
    }
    // Reads on to the end, keeping the end a cut of `room` can take from it, and a glyph more.
    std::size_t scanToEnd(double room) {
        if (total_) return *total_;
        // A cut sums in another order than this window; the margin covers the difference.
        const double margin = 1e-6 * (room + 1);
        RestReader<Reader> reader = front_;
        std::size_t count = held_.size();
        double sum = 0;
        Glyph g;
        while (reader.next(g)) {
            ++count;
            end_.push_back(g);
            sum += g.advance;
            while (end_.size() > 1 && sum - end_.front().advance > room + margin) {
                sum -= end_.front().advance;
                end_.pop_front();
            }
        }
        total_ = count;
        return count;
    }

private:
    bool extendTo(std::size_t i) {
        Glyph g;
        while (held_.size() <= i) {
            if (!front_.next(g)) {
                total_ = held_.size();
                end_.clear();
                return false;
            }
            held_.push_back(g);
        }
        return true;
    }

    RestReader<Reader> front_;  // stands after the glyphs held
    std::vector<Glyph> held_;
    std::deque<Glyph> end_;
    std::optional<std::size_t> total_;
};

inline void trimSpaces(std::vector<Glyph>& g) {
    while (!g.empty() && isSpace(g.back().character)) g.pop_back();
}

// The cut line's glyphs. `last` is the text's last glyph (its line height and run).
template <class Reader>
std::vector<Glyph> cutLine(RestView<Reader>& rest, const Glyph& last, double maxWidth, NSLineBreakMode mode) {
    std::vector<Glyph> out;
    if (!rest.has(0)) return out;
    const Glyph dots = ellipsisLike(last);
    const double room = maxWidth > 0 ? maxWidth - dots.advance : 1e300;
    auto append = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out.push_back(rest.at(i));
    };
    if (mode == NSLineBreakByTruncatingHead) {
        const std::size_t size = rest.scanToEnd(room);
        double w = 0;
        std::size_t start = size;
        while (start > 0 && w + rest.at(start - 1).advance <= room) w += rest.at(--start).advance;
        out.push_back(dots);
        append(start, size);
        return out;
    }
    if (mode == NSLineBreakByTruncatingMiddle) {
        const std::size_t size = rest.scanToEnd(room);
        std::size_t head = 0, tail = size;
        double w = 0;
        for (bool front = true;; front = !front) {
            if (head >= tail) break;
            const Glyph& g = front ? rest.at(head) : rest.at(tail - 1);
            if (w + g.advance > room) break;
            w += g.advance;
            front ? ++head : --tail;
        }
        append(0, head);
        trimSpaces(out);
        out.push_back(dots);
        append(tail, size);
        return out;
    }
    double w = 0;
    std::size_t end = 0;
    while (rest.has(end) && w + rest.at(end).advance <= room) w += rest.at(end++).advance;
    append(0, end);
    trimSpaces(out);
    out.push_back(dots);
    return out;
}

// The width and height the glyphs of cutLine would give for an unbounded width (where the
// cut keeps every glyph), summed in the same order without holding them. The rest is not empty.
template <class Reader>
void measureUnboundedCut(const RestReader<Reader>& rest, const Glyph& last, NSLineBreakMode mode, double& width,
                         double& height) {
    const Glyph dots = ellipsisLike(last);
    // The ellipsis goes after the first `before` glyphs, the spaces just before it dropped: at
    // the start, where the cut from both ends meets (the front takes one more when odd), or at
    // the end.
    std::size_t before = SIZE_MAX;
    if (mode == NSLineBreakByTruncatingHead) {
        before = 0;
    } else if (mode == NSLineBreakByTruncatingMiddle) {
        RestReader<Reader> counter = rest;
        Glyph g;
        std::size_t count = 0;
        while (counter.next(g)) ++count;
        before = (count + 1) / 2;
    }
    // `content` is the width up to the last glyph that is no space, `tallestAtContent` the
    // height up to it: what is left once trailing spaces are dropped.
    double running = 0, content = 0, tallest = 0, tallestAtContent = 0;
    bool placed = false;
    auto placeDots = [&] {
        running = content + dots.advance;
        content = running;
        tallest = std::max(tallestAtContent, dots.lineHeight);
        tallestAtContent = tallest;
        placed = true;
    };
    RestReader<Reader> reader = rest;
    Glyph g;
    for (std::size_t i = 0; reader.next(g); ++i) {
        if (i == before) placeDots();
        running += g.advance;
        tallest = std::max(tallest, g.lineHeight);
        if (!isSpace(g.character)) {
            content = running;
            tallestAtContent = tallest;
        }
    }
    if (!placed) placeDots();
    width = content;
    height = tallest;
}

}  // namespace uikit_text
