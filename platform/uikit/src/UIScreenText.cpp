#include <platform_uikit/UIScreenText.h>

#include <platform_foundation/NSStringCase.h>

#include "EndOfTurnPass.h"

#include <platform_uikit/NSAttributedString.h>
#include <platform_runtime/NSDate.h>
#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/ColourContrast.h>
#include <platform_uikit/UIActivityIndicatorView.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UIImageTextForm.h>
#include <platform_uikit/UIImageView.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIProgressView.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITabBarButton.h>
#include <platform_uikit/UIVisualEffectView.h>
#include <platform_uikit/UIWindow.h>
#include <platform_uikit/WKWebView.h>

#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/UTF16.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

constexpr double kCellWidth = kScreenTextColumnPoints;
constexpr double kCellHeight = kScreenTextRowPoints;
// How much wider than its content a button may be and still count as sized to it (rounding).
constexpr double kFitSlack = 1;
// Coordinates beyond this are off the grid (and kept away from integer overflow).
constexpr double kFarthest = 1e6;

bool onGrid(double v) { return std::isfinite(v) && std::fabs(v) <= kFarthest; }

// An inclusive range of columns or rows; empty when first > last.
struct Span {
    long first = 0, last = -1;
    bool empty() const { return first > last; }
    bool contains(long v) const { return v >= first && v <= last; }
    Span intersect(Span o) const { return {std::max(first, o.first), std::min(last, o.last)}; }
};

// Cells a coordinate range touches.
Span touched(double min, double max, double cell) {
    if (!std::isfinite(min) || !std::isfinite(max) || max <= min) return {};
    min = std::clamp(min, -kFarthest * 10, kFarthest * 10);
    max = std::clamp(max, -kFarthest * 10, kFarthest * 10);
    return {static_cast<long>(std::floor(min / cell)), static_cast<long>(std::ceil(max / cell)) - 1};
}
// Cells whose centres a coordinate range covers. The screen ends at `edge`: a last cell partly
// beyond it counts by the centre of its part on the screen, so a view reaching the screen's edge
// (a bar at the bottom) covers it and a view beyond the edge does not. The screen starts at 0,
// on a cell's boundary.
Span covered(double min, double max, double cell, double edge) {
    if (!std::isfinite(min) || !std::isfinite(max) || max <= min) return {};
    min = std::clamp(min, -kFarthest * 10, kFarthest * 10);
    max = std::clamp(max, -kFarthest * 10, kFarthest * 10);
    Span span{static_cast<long>(std::ceil((min - cell / 2) / cell)), static_cast<long>(std::ceil((max - cell / 2) / cell)) - 1};
    const long last = static_cast<long>(std::ceil(edge / cell)) - 1;
    if (!(edge > 0) || double(last + 1) * cell <= edge) return span;  // no cell reaches beyond the edge
    const double shownCentre = (double(last) * cell + edge) / 2;
    if (min <= shownCentre && max > shownCentre) return {std::min(span.first, last), std::max(span.last, last)};
    span.last = std::min(span.last, last - 1);
    return span;
}

struct Area {
    Span cols, rows;
    bool empty() const { return cols.empty() || rows.empty(); }
    Area intersect(const Area& o) const { return {cols.intersect(o.cols), rows.intersect(o.rows)}; }
};
Area touchedArea(CGRect r) {
    return {touched(CGRectGetMinX(r), CGRectGetMaxX(r), kCellWidth), touched(CGRectGetMinY(r), CGRectGetMaxY(r), kCellHeight)};
}
Area coveredArea(CGRect r, CGSize screen) {
    return {covered(CGRectGetMinX(r), CGRectGetMaxX(r), kCellWidth, screen.width),
            covered(CGRectGetMinY(r), CGRectGetMaxY(r), kCellHeight, screen.height)};
}

// A colour as the screen text keeps it: 0xFFRRGGBB, 0 for none.
uint32_t packed(const std::array<uint8_t, 4>& c) {
    return 0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
}

// `colour` resolved for the view's traits; 0 for none or one mostly transparent.
uint32_t resolved(const UIColorPtr& colour, const UIView& view) {
    if (!colour) return 0;
    auto traits = view.traitCollection();
    auto fixed = traits ? colour->resolvedColorWithTraitCollection(*traits) : colour;
    auto c = fixed->rgba8();
    return c[3] < 128 ? 0 : packed(c);
}

// `top` at `alpha` over `below` (0: over nothing, where the top counts from half opacity).
uint32_t over(const std::array<uint8_t, 4>& top, double alpha, uint32_t below) {
    if (!below) return alpha >= 0.5 ? packed(top) : 0;
    auto mix = [&](int shift, uint8_t t) {
        double b = double((below >> shift) & 0xFF);
        return uint32_t(std::lround(t * alpha + b * (1 - alpha))) << shift;
    };
    return 0xFF000000u | mix(16, top[0]) | mix(8, top[1]) | mix(0, top[2]);
}

// An image's colour on the text screen: its pixels' average weighted by their opacity, from at
// most about kAverageSamples of them; 0 for no bitmap or one all but transparent.
constexpr std::size_t kAverageSamples = 4096;
uint32_t averageColour(const UIImage& image) {
    const auto& bitmap = image.CGImage();
    if (!bitmap || bitmap->pixels().empty()) return 0;
    const auto& px = bitmap->pixels();
    const std::size_t count = px.size() / 4;
    const std::size_t step = std::max<std::size_t>(1, count / kAverageSamples);
    double r = 0, g = 0, b = 0, weight = 0;
    for (std::size_t i = 0; i < count; i += step) {
        double a = px[i * 4 + 3] / 255.0;
        r += px[i * 4] * a;
        g += px[i * 4 + 1] * a;
        b += px[i * 4 + 2] * a;
        weight += a;
    }
    if (weight < 0.5) return 0;
    return packed({uint8_t(std::lround(r / weight)), uint8_t(std::lround(g / weight)), uint8_t(std::lround(b / weight)), 255});
}

// The one-cell spinner's frames, a frame a tenth of a second on the main clock.
constexpr char32_t kSpinnerFrames[] = {U'⠋', U'⠙', U'⠹', U'⠸', U'⠼', U'⠴', U'⠦', U'⠧', U'⠇', U'⠏'};
constexpr double kSpinnerFrameSeconds = 0.1;
char32_t spinnerFrame() {
    const double t = NSDate::date().timeIntervalSince1970();
    const auto n = static_cast<long long>(std::floor(t / kSpinnerFrameSeconds));
    constexpr long long frames = std::size(kSpinnerFrames);
    return kSpinnerFrames[((n % frames) + frames) % frames];
}

// A view drawn as a spinner with layers: one of its sublayers (or their masks) turns without end.
bool turnsWithoutEnd(const CALayer& layer) {
    for (const auto& key : layer.animationKeys()) {
        auto animation = layer.animationForKey(key);
        if (animation && std::isinf(animation->repeatCount) &&
            (animation->drivesKeyPath("transform.rotation") || animation->drivesKeyPath("transform.rotation.z")))
            return true;
    }
    return false;
}
bool drawsASpinner(const UIView& view) {
    for (const auto& sub : view.layer()->sublayers()) {
        // The layers of subviews are theirs to print.
        if (std::any_of(view.subviews().begin(), view.subviews().end(),
                        [&](const UIViewPtr& v) { return v->layer() == sub; }))
            continue;
        if (turnsWithoutEnd(*sub)) return true;
        if (const auto& mask = sub->mask(); mask && turnsWithoutEnd(*mask)) return true;
    }
    return false;
}

// What a view prints as, by its class (cached per class: the walk asks for every view).
enum class Role { Plain, Label, Image, Button, TabButton, Control, Spinner, Progress, Web, Effect, BarShadow, Window };

Role roleOf(const UIView& view) {
    static std::unordered_map<const ObjCClass*, Role> roles;
    const ObjCClass* cls = &view.objcClass();
    auto it = roles.find(cls);
    if (it != roles.end()) return it->second;
    auto is = [&](const char* name) {
        ObjCClass* other = NSClassFromString(name);
        return other && cls->isSubclassOfClass(other);
    };
    Role role = is("UIWindow") ? Role::Window
                : is("_UIBarBackgroundShadowView") ? Role::BarShadow
                : is("UILabel") ? Role::Label
                : is("UIImageView") ? Role::Image
                : is("UIButton") ? Role::Button
                : is("UITabBarButton") ? Role::TabButton
                : is("UIControl") ? Role::Control
                : is("UIActivityIndicatorView") ? Role::Spinner
                : is("UIProgressView") ? Role::Progress
                : is("WKWebView") ? Role::Web
                : is("UIVisualEffectView") ? Role::Effect
                                           : Role::Plain;
    roles.emplace(cls, role);
    return role;
}

bool roleOfBarBackground(const UIView& view) {
    static const ObjCClass* background = NSClassFromString("_UIBarBackground");
    return background && view.objcClass().isSubclassOfClass(const_cast<ObjCClass*>(background));
}

bool isControl(Role role) { return role == Role::Button || role == Role::TabButton || role == Role::Control; }

// What a web page reads as: the text between tags, entities decoded, blanks collapsed;
// block ends and line breaks start new lines. Script and style bodies are dropped.
std::vector<std::string> pageText(const std::string& html) {
    std::vector<std::string> lines(1);
    auto add = [&](const std::string& piece) {
        for (char c : piece) {
            bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
            if (blank) {
                if (!lines.back().empty() && lines.back().back() != ' ') lines.back() += ' ';
            } else {
                lines.back() += c;
            }
        }
    };
    auto breakLine = [&] {
        while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
        if (!lines.back().empty()) lines.emplace_back();
    };
    std::size_t i = 0;
    std::string skipUntil;
    while (i < html.size()) {
        if (html[i] == '<') {
            std::size_t end = html.find('>', i);
            if (end == std::string::npos) break;
            std::string tag = html.substr(i + 1, end - i - 1);
            std::string name;
            for (char c : tag) {
                if (std::isspace(static_cast<unsigned char>(c)) || (c == '/' && !name.empty())) break;
                name += NSString::lowercaseASCII(c);
            }
            i = end + 1;
            if (!skipUntil.empty()) {
                if (name == skipUntil) skipUntil.clear();
                continue;
            }
            if (name == "script" || name == "style" || name == "title") {
                skipUntil = "/" + name;
                continue;
            }
            static const char* blocks[] = {"br", "p", "/p", "div", "/div", "li", "/li", "tr", "/tr", "h1", "/h1",
                                           "h2", "/h2", "h3", "/h3", "hr", "ul", "/ul", "ol", "/ol", "table", "/table"};
            for (const char* b : blocks)
                if (name == b) breakLine();
            continue;
        }
        std::size_t next = html.find('<', i);
        std::string chunk = html.substr(i, next == std::string::npos ? std::string::npos : next - i);
        i = next == std::string::npos ? html.size() : next;
        if (!skipUntil.empty()) continue;
        static const std::pair<const char*, const char*> entities[] = {
            {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
        for (const auto& [from, to] : entities)
            for (std::size_t p = chunk.find(from); p != std::string::npos; p = chunk.find(from, p + 1))
                chunk.replace(p, std::strlen(from), to);
        add(chunk);
    }
    breakLine();
    if (lines.back().empty()) lines.pop_back();
    for (auto& l : lines)
        if (!l.empty() && l.front() == ' ') l.erase(0, 1);
    return lines;
}

class Printer {
public:
    // Without `listElements` only the text is made (what textSnapshot needs).
    Printer(CGSize screen, int columns, int rows, bool listElements)
        : screen_(screen),
          columns_(columns),
          rows_(rows),
          listElements_(listElements),
          grid_(static_cast<std::size_t>(columns * rows)),
          backdrop_{0, rows - 1} {}

    UIScreenText finish() {
        bracketFaces();
        inkMarks();
        UIScreenText out;
        out.columns = columns_;
        out.rows = rows_;
        out.lines.resize(static_cast<std::size_t>(rows_));
        for (int r = 0; r < rows_; ++r) {
            if (!inked_[static_cast<std::size_t>(r)]) continue;
            long last = columns_ - 1;
            while (last >= 0 && !at(last, r).character) --last;
            std::string& line = out.lines[static_cast<std::size_t>(r)];
            line.reserve(static_cast<std::size_t>(last + 1) * 2);
            for (long c = 0; c <= last; ++c) {
                const Cell& cell = at(c, r);
                if (cell.continuation) continue;
                if (!cell.character) {
                    line += ' ';
                } else if (cell.character < 0x80) {
                    line += static_cast<char>(cell.character);
                } else {
                    appendUtf8(line, cell.character);
                }
                if (cell.marks) line += marks_[cell.marks - 1];
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
        }
        out.runs.resize(static_cast<std::size_t>(rows_));
        for (int r = 0; r < rows_; ++r) out.runs[static_cast<std::size_t>(r)] = runsOf(r);
        out.elements = std::move(elements_);
        return out;
    }

    // A row as runs of cells of one colour pair; blank cells without a background end it.
    std::vector<UIScreenRun> runsOf(long r) {
        std::vector<UIScreenRun> runs;
        for (long c = 0; c < columns_; ++c) {
            const Cell& cell = at(c, r);
            if (cell.continuation) {
                if (!runs.empty() && runs.back().column + runs.back().width == c) ++runs.back().width;
                continue;
            }
            std::string text;
            if (!cell.character) {
                if (!cell.background) continue;
                text = " ";
            } else {
                appendUtf8(text, cell.character);
                if (cell.marks) text += marks_[cell.marks - 1];
            }
            // A glyph on the terminal's own background keeps the terminal's own colour too: a
            // colour of the app's could be the terminal's background.
            const uint32_t fg = cell.character && cell.background ? cell.foreground : 0;
            UIScreenRun* last = runs.empty() ? nullptr : &runs.back();
            if (last && last->column + last->width == c && last->foreground == fg && last->background == cell.background) {
                last->text += text;
                ++last->width;
            } else {
                runs.push_back({static_cast<int>(c), 1, std::move(text), fg, cell.background});
            }
        }
        return runs;
    }

    void printWindow(UIWindow& window) {
        Area all{{0, columns_ - 1}, {0, rows_ - 1}};
        window_ = &window;
        origin_ = window.frame().origin;
        print(window, all, 1.0, -1);
    }

    void printNetworkIndicator() {
        auto app = UIApplication::sharedApplication();
        if (!app->isNetworkActivityIndicatorVisible() || app->isStatusBarHidden()) return;
        CGRect bar = app->statusBarFrame();
        long row = cellOf(CGRectGetMidY(bar), kCellHeight);
        if (row < 0 || row >= rows_ || columns_ < 2) return;
        put(1, row, U'*', false, {{0, columns_ - 1}, {0, rows_ - 1}});
        UIScreenElement e;
        e.kind = UIScreenElementKind::NetworkIndicator;
        e.text = "*";
        e.frame = CGRectMake(kCellWidth, row * kCellHeight, kCellWidth, kCellHeight);
        e.cells = CGRectMake(1, static_cast<double>(row), 1, 1);
        elements_.push_back(std::move(e));
    }

private:
    // An icon that is a button's face: once everything is printed, the button's brackets move
    // in beside it when the cells there are free, so the button reads "[★]".
    struct Face {
        long col, row;
        Area clip;
        long control;
    };
    struct Bracket {
        long control, col, row;
    };
    // The last column a button's title took on a row.
    struct TitleEnd {
        long control, row, col;
    };
    void bracketFaces() {
        for (const auto& f : faces_) {
            std::vector<long> own;
            for (const auto& b : brackets_)
                if (b.control == f.control && b.row == f.row) own.push_back(b.col);
            if (own.size() < 2) continue;
            auto ownOrFree = [&](long c) {
                return std::find(own.begin(), own.end(), c) != own.end() || (inside(c, f.row) && blank(c, f.row));
            };
            if (!f.clip.cols.contains(f.col - 1) || !f.clip.cols.contains(f.col + 1) || !ownOrFree(f.col - 1) ||
                !ownOrFree(f.col + 1))
                continue;
            for (long c : own) clear(c, f.row);
            ink_ = controlInk(f.control);
            put(f.col - 1, f.row, U'[', false, f.clip);
            put(f.col + 1, f.row, U']', false, f.clip);
            ink_ = 0;
        }
    }

    // The colour of what a control printed first (its title or its face), for its brackets; 0
    // when it printed nothing of its own colour.
    uint32_t controlInk(long control) const {
        auto it = controlInks_.find(control);
        return it == controlInks_.end() ? 0 : it->second;
    }
    void noteControlInk(long control, uint32_t ink) {
        if (control >= 0 && ink) controlInks_.emplace(control, ink);
    }

    // Marks the printer draws itself without a colour of their own (a panel's frame, a bar's
    // hairline, a progress bar, a bracket of a control that printed nothing coloured, page text)
    // take black or white, whichever stands out more from their cell's background; where the
    // background is the terminal's own, they keep the terminal's colour.
    void inkMarks() {
        for (auto& cell : grid_)
            if ((cell.character || cell.continuation) && !cell.foreground && cell.background)
                cell.foreground = inkStandingOutFrom(cell.background);
    }

    // How an image reads: its text form, else a small block; in its tint when it is a template,
    // else in its own average colour.
    struct Glyph {
        char32_t character = U'\u25aa';
        bool wide = false;
        std::string text = "\u25aa";
        uint32_t colour = 0;
    };
    static Glyph glyphOf(const UIImage& image, const UIView& view) {
        Glyph g;
        if (const std::string form = image.name().empty() ? std::string() : UIImageTextForm(image.name()); !form.empty()) {
            std::size_t pos = 0;
            g.character = decodeUtf8(form, pos);
            g.text = form.substr(0, pos);
            g.wide = g.character >= 0x80 && TextLayout::isWide(g.character);
        }
        const bool tinted = image.renderingMode() == UIImageRenderingModeAlwaysTemplate;
        g.colour = tinted ? resolved(view.tintColor(), view) : averageColour(image);
        return g;
    }

    struct Cell {
        char32_t character = 0;     // 0: blank
        uint32_t marks = 0;         // 1 + index of the zero-width characters drawn on it, 0: none
        bool continuation = false;  // the right half of a wide character
        uint32_t foreground = 0;    // packed colour, 0: none
        uint32_t background = 0;
        uint32_t label = 0;  // 1 + index in labelFrames_ of the label whose glyph this is, 0: none
    };

    Cell& at(long c, long r) { return grid_[static_cast<std::size_t>(r * columns_ + c)]; }
    bool inside(long c, long r) const { return c >= 0 && r >= 0 && c < columns_ && r < rows_; }
    static long cellOf(double v, double size) {
        return onGrid(v) ? static_cast<long>(std::floor(v / size)) : -1000000000L;
    }

    // Blanks a cell (and the other half of a wide character); its background stays.
    static void wipe(Cell& cell) { cell = Cell{0, 0, false, 0, cell.background}; }
    void clear(long c, long r) {
        Cell& cell = at(c, r);
        if (!cell.character && !cell.continuation) return;  // blank (a wide character's left half has one)
        if (cell.continuation && c > 0) wipe(at(c - 1, r));
        if (!cell.continuation && c + 1 < columns_ && at(c + 1, r).continuation) wipe(at(c + 1, r));
        wipe(cell);
    }
    // One character (`wide`: two cells) at a cell within `clip`.
    bool put(long c, long r, char32_t character, bool wide, const Area& clip) {
        if (!inside(c, r) || !clip.cols.contains(c) || !clip.rows.contains(r)) return false;
        if (wide && (!inside(c + 1, r) || !clip.cols.contains(c + 1))) return false;
        clear(c, r);
        if (wide) clear(c + 1, r);
        inked_[static_cast<std::size_t>(r)] = true;
        at(c, r).character = character;
        at(c, r).foreground = ink_;
        at(c, r).label = pen_;
        if (wide) {
            at(c + 1, r).continuation = true;
            at(c + 1, r).foreground = ink_;
            at(c + 1, r).label = pen_;
        }
        return true;
    }
    bool blank(long c, long r) { return inside(c, r) && !at(c, r).character && !at(c, r).continuation; }

    // Whether a cell holds a glyph of a label that the one being printed only meets because rows
    // are taller than lines of text: labels whose frames overlap by less than half a row are
    // neighbours, whose glyphs stay; a label laid over another prints over it.
    bool heldByNeighbour(long c, long r) const {
        if (!inside(c, r) || !pen_) return false;
        const Cell& cell = grid_[static_cast<std::size_t>(r * columns_ + c)];
        if (!cell.label || cell.label == pen_ || (!cell.character && !cell.continuation)) return false;
        const CGRect& a = labelFrames_[cell.label - 1];
        const CGRect& b = labelFrames_[pen_ - 1];
        const double wide = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b)) - std::max(CGRectGetMinX(a), CGRectGetMinX(b));
        const double high = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b)) - std::max(CGRectGetMinY(a), CGRectGetMinY(b));
        return !(wide > 0) || !(high >= kCellHeight / 2);
    }
    // Whether columns first...last of a row are free of a neighbour's glyphs.
    bool freeOfNeighbours(long r, long first, long last) const {
        for (long c = first; c <= last; ++c)
            if (heldByNeighbour(c, r)) return false;
        return true;
    }
    // The first row from `row` to `last` whose columns first...lastCol are free of a neighbour's
    // glyphs; last + 1 for none.
    long freeRowFrom(long row, long last, long first, long lastCol) const {
        while (row <= last && !freeOfNeighbours(row, first, lastCol)) ++row;
        return row;
    }
    // The rows a label's text may take: those of `area` that its backdrop owns (what the backdrop
    // does not own, the next view's background blanks), or all of `area`'s when it owns none.
    Span textRows(const Area& area) const {
        const Span owned = area.rows.intersect(backdrop_);
        return owned.empty() ? area.rows : owned;
    }
    // A run of narrow characters from a cell.
    void write(long c, long r, const std::string& text, const Area& clip) {
        std::size_t pos = 0;
        while (pos < text.size()) put(c++, r, decodeUtf8(text, pos), false, clip);
    }
    void blankArea(Area area) {
        area = area.intersect({{0, columns_ - 1}, {0, rows_ - 1}});
        if (area.empty()) return;
        for (long r = area.rows.first; r <= area.rows.last; ++r) {
            if (!inked_[static_cast<std::size_t>(r)]) continue;
            if (area.cols.first == 0 && area.cols.last == columns_ - 1) {
                inked_[static_cast<std::size_t>(r)] = false;
                std::fill(&at(0, r), &at(0, r) + columns_, Cell{});
                continue;
            }
            // Wide characters cut at the edges go whole.
            clear(area.cols.first, r);
            clear(area.cols.last, r);
            std::fill(&at(area.cols.first, r), &at(area.cols.last, r) + 1, Cell{});
        }
    }

    // Blanks the glyphs of `area`, keeping the cells' backgrounds.
    void clearGlyphs(Area area) {
        area = area.intersect({{0, columns_ - 1}, {0, rows_ - 1}});
        if (area.empty()) return;
        for (long r = area.rows.first; r <= area.rows.last; ++r)
            if (inked_[static_cast<std::size_t>(r)])
                for (long c = area.cols.first; c <= area.cols.last; ++c) clear(c, r);
    }

    // An effect view with rounded corners (an alert's panel, an overlay) prints as a "+-|" box.
    static bool drawsABox(const UIView& view, Role role) {
        return role == Role::Effect && view.layer()->cornerRadius() > 0;
    }

    // Lays a background colour at `alpha` over the cells of `area`.
    void paint(Area area, const std::array<uint8_t, 4>& colour, double alpha) {
        area = area.intersect({{0, columns_ - 1}, {0, rows_ - 1}});
        if (area.empty()) return;
        for (long r = area.rows.first; r <= area.rows.last; ++r)
            for (long c = area.cols.first; c <= area.cols.last; ++c) {
                Cell& cell = at(c, r);
                cell.background = over(colour, alpha, cell.background);
                // What is printed behind a see-through view shows through it as its background does.
                if (cell.foreground && (cell.character || cell.continuation))
                    cell.foreground = over(colour, alpha, cell.foreground);
            }
    }

    // How the view being printed maps its coordinates to the screen: an offset
    // while no transform stands between it and the window, else the full conversion.
    struct Mapping {
        bool offsetOnly = true;
        CGPoint offset;
    };
    CGRect screenRect(const UIView& view, CGRect rect) const {
        if (mapping_.offsetOnly) return CGRectOffset(rect, mapping_.offset.x, mapping_.offset.y);
        CGRect r = view.convertRectToView(rect, nullptr);
        return CGRectOffset(r, origin_.x, origin_.y);
    }
    CGPoint screenPoint(const UIView& view, CGPoint p) const {
        if (mapping_.offsetOnly) return CGPointMake(p.x + mapping_.offset.x, p.y + mapping_.offset.y);
        CGPoint s = view.convertPointToView(p, nullptr);
        return CGPointMake(s.x + origin_.x, s.y + origin_.y);
    }

    UIScreenElement element(UIScreenElementKind kind, const UIView& view, CGRect frame, std::string text) {
        UIScreenElement e;
        e.kind = kind;
        e.text = std::move(text);
        e.frame = frame;
        Area a = touchedArea(frame);
        if (!a.empty())
            e.cells = CGRectMake(static_cast<double>(a.cols.first), static_cast<double>(a.rows.first),
                                 static_cast<double>(a.cols.last - a.cols.first + 1),
                                 static_cast<double>(a.rows.last - a.rows.first + 1));
        e.view = std::static_pointer_cast<UIView>(const_cast<UIView&>(view).shared_from_this());
        e.tappable = listElements_ && reachesResponder(frame);
        return e;
    }

    // Whether a touch at the rect's centre reaches something that acts on it.
    bool reachesResponder(CGRect frame) const {
        CGPoint centre = CGPointMake(CGRectGetMidX(frame) - origin_.x, CGRectGetMidY(frame) - origin_.y);
        if (!onGrid(centre.x) || !onGrid(centre.y)) return false;
        auto hit = window_->hitTest(centre, nullptr);
        static ObjCClass* tableCell = NSClassFromString("UITableViewCell");
        static ObjCClass* collectionCell = NSClassFromString("UICollectionViewCell");
        for (UIView* v = hit.get(); v; v = v->superview().get()) {
            if (auto* control = dynamic_cast<UIControl*>(v)) return control->isEnabled();
            if ((tableCell && v->isKindOfClass(tableCell)) || (collectionCell && v->isKindOfClass(collectionCell)))
                return true;
            for (const auto& g : v->gestureRecognizers())
                if (g->isEnabled()) return true;
        }
        return false;
    }

    static bool hasText(const UIView& view) {
        if (roleOf(view) == Role::Label) return static_cast<const UILabel&>(view).hasText();
        for (const auto& sub : view.subviews())
            if (hasText(*sub)) return true;
        return false;
    }

    // `control`: index of the element of the innermost control being printed, or -1.
    void print(UIView& view, Area clip, double alpha, long control) {
        if (view.isHidden()) return;
        alpha *= view.alpha();
        if (view.alpha() <= 0.01) return;
        Mapping parent = mapping_;
        if (&view == window_) {
            mapping_ = {CGAffineTransformIsIdentity(view.transform()), origin_};
        } else if (parent.offsetOnly && CGAffineTransformIsIdentity(view.transform())) {
            // Untransformed: the frame's origin is the position less the anchor's share of the size.
            const CALayer& layer = *view.layer();
            CGRect b = layer.bounds();
            CGPoint p = layer.position(), a = layer.anchorPoint();
            mapping_ = {true, CGPointMake(parent.offset.x + p.x - a.x * b.size.width - b.origin.x,
                                          parent.offset.y + p.y - a.y * b.size.height - b.origin.y)};
        } else {
            mapping_ = {false, {}};
        }
        printView(view, clip, alpha, control);
        mapping_ = parent;
    }

    void printView(UIView& view, Area clip, double alpha, long control) {
        CGRect frame = screenRect(view, view.bounds());
        const Role role = roleOf(view);
        if (view.clipsToBounds()) {
            clip = clip.intersect(touchedArea(frame));
            if (clip.empty()) return;
        }

        const UIColorPtr& background = view.layer()->backgroundColor();
        bool opaque = false;
        if (background) {
            auto traits = view.traitCollection();
            const auto colour = (traits ? background->resolvedColorWithTraitCollection(*traits) : background)->rgba8();
            const double shown = alpha * colour[3] / 255.0;
            // A panel drawn as a box owns the cells of its frame as well.
            const Area covers = (drawsABox(view, role) ? touchedArea(frame) : coveredArea(frame, screen_)).intersect(clip);
            opaque = colour[3] == 255 && alpha >= 0.99;
            if (opaque) blankArea(covers);
            if (shown > 0.01) paint(covers, colour, shown);
        }

        long mine = control;
        if (isControl(role)) {
            auto* c = static_cast<UIControl*>(&view);
            UIScreenElementKind kind = role == Role::Button      ? UIScreenElementKind::Button
                                       : role == Role::TabButton ? UIScreenElementKind::Tab
                                                                 : UIScreenElementKind::Control;
            auto e = element(kind, view, frame, "");
            e.enabled = c->isEnabled();
            e.selected = c->isSelected();
            elements_.push_back(std::move(e));
            mine = static_cast<long>(elements_.size()) - 1;
        }

        printContent(view, role, frame, clip, mine);

        const Span outerBackdrop = backdrop_;
        if (opaque) backdrop_ = covered(CGRectGetMinY(frame), CGRectGetMaxY(frame), kCellHeight, screen_.height);
        const auto& subviews = view.subviews();
        bool layered = std::any_of(subviews.begin(), subviews.end(),
                                   [](const UIViewPtr& sub) { return sub->layer()->zPosition() != 0; });
        if (!layered) {
            for (std::size_t i = 0; i < subviews.size(); ++i) print(*subviews[i], clip, alpha, mine);
        } else {
            std::vector<UIView*> ordered;
            for (const auto& sub : subviews) ordered.push_back(sub.get());
            std::stable_sort(ordered.begin(), ordered.end(), [](UIView* a, UIView* b) {
                return a->layer()->zPosition() < b->layer()->zPosition();
            });
            for (UIView* sub : ordered) print(*sub, clip, alpha, mine);
        }
        backdrop_ = outerBackdrop;

        if (role == Role::Button && static_cast<UIButton&>(view).isEnabled()) {
            long row = cellOf(CGRectGetMidY(frame), kCellHeight);
            Area area = touchedArea(frame).intersect(clip);
            if (!area.empty() && area.rows.contains(row)) {
                // A title that starts in the button's first column takes the bracket one
                // column to its left when that cell is free (not when another button's
                // bracket holds the first column).
                long open = area.cols.first;
                const bool bracketThere = std::any_of(brackets_.begin(), brackets_.end(), [&](const Bracket& b) {
                    return b.col == open && b.row == row;
                });
                if (!blank(open, row) && !bracketThere && open > 0 && blank(open - 1, row)) --open;
                // The brackets take the colour of what the button printed.
                ink_ = controlInk(mine);
                if (blank(open, row) && put(open, row, U'[', false, clip)) brackets_.push_back({mine, open, row});
                // A button as wide as its title (in points, where text is wider than in cells)
                // closes right after it.
                long close = area.cols.last;
                auto& button = static_cast<UIButton&>(view);
                if (button.sizeThatFits(CGSizeZero).width >= button.bounds().size.width - kFitSlack)
                    for (const auto& t : titleEnds_)
                        if (t.control == mine && t.row == row) close = std::min(close, t.col + 1);
                if (close > area.cols.first && blank(close, row) && put(close, row, U']', false, clip))
                    brackets_.push_back({mine, close, row});
                ink_ = 0;
            }
        }
    }

    // The row a tab's title prints on (its middle); none (-1) for another control or no title.
    long tabTitleRow(long control) const {
        if (control < 0 || elements_[static_cast<std::size_t>(control)].kind != UIScreenElementKind::Tab) return -1;
        const auto button = elements_[static_cast<std::size_t>(control)].view.lock();
        if (!button || roleOf(*button) != Role::TabButton) return -1;
        const auto title = static_cast<const UITabBarButton&>(*button).label();
        if (!title || title->isHidden() || !title->hasText()) return -1;
        const CGRect r = title->convertRectToView(title->bounds(), nullptr);
        return cellOf(CGRectGetMidY(r) + origin_.y, kCellHeight);
    }

    // An image whose glyph is a line-drawing stroke and whose frame runs along it over more than
    // one cell draws the stroke all along, in the cells still blank; answers whether it did.
    bool drawsAStroke(const Glyph& glyph, CGRect frame, const Area& clip) {
        const bool vertical = glyph.character == U'\u2502' || glyph.character == U'\u2503';
        const bool horizontal = glyph.character == U'\u2500' || glyph.character == U'\u2501';
        if (!vertical && !horizontal) return false;
        const Area along = coveredArea(frame, screen_).intersect(clip);
        const Span cells = vertical ? along.rows : along.cols;
        if (cells.empty() || cells.first == cells.last) return false;
        const long across = vertical ? std::clamp(cellOf(CGRectGetMidX(frame), kCellWidth), clip.cols.first, clip.cols.last)
                                     : std::clamp(cellOf(CGRectGetMidY(frame), kCellHeight), clip.rows.first, clip.rows.last);
        ink_ = glyph.colour;
        for (long at = cells.first; at <= cells.last; ++at) {
            const long c = vertical ? across : at, r = vertical ? at : across;
            if (blank(c, r)) put(c, r, glyph.character, false, clip);
        }
        ink_ = 0;
        return true;
    }

    // Views are cast by their role: a class's role follows from the class registry, whose
    // classes are declared with their C++ bases.
    void printContent(UIView& view, Role role, CGRect frame, const Area& clip, long control) {
        CGPoint centre = CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
        long centreCol = cellOf(centre.x, kCellWidth), centreRow = cellOf(centre.y, kCellHeight);
        if (role == Role::Label) return printLabel(static_cast<UILabel&>(view), clip, control);
        if (role == Role::BarShadow) {
            Area area = touchedArea(frame).intersect(clip);
            if (area.empty() || !area.rows.contains(centreRow)) return;
            // A hairline is a third of a point under the bar; the row it falls on is the first
            // row of what scrolls under the bar. Content printed there keeps the row.
            for (long c = std::max(0L, area.cols.first); c <= std::min(area.cols.last, long(columns_) - 1); ++c)
                if (inside(c, centreRow) && !blank(c, centreRow)) return;
            for (long c = area.cols.first; c <= area.cols.last; ++c) put(c, centreRow, U'-', false, clip);
            elements_.push_back(element(UIScreenElementKind::Shadow, view, frame, "-"));
            return;
        }
        if (role == Role::Image) {
            auto& imageView = static_cast<UIImageView&>(view);
            auto shown = imageView.displayedImage();
            if (!shown) return;
            // A bar's background picture is not content.
            if (auto parent = view.superview(); parent && roleOfBarBackground(*parent)) return;
            Area area = touchedArea(frame).intersect(clip);
            if (area.empty()) return;
            const Glyph glyph = glyphOf(*shown, view);
            // A stroke runs along the rows it covers within the clip, its centre shown or not.
            if (drawsAStroke(glyph, frame, clip)) {
                if (control < 0) elements_.push_back(element(UIScreenElementKind::Image, view, frame, glyph.text));
                return;
            }
            // A tab's icon whose row its title takes goes on the row above, where its frame reaches
            // (the title, printed after it, would cover it).
            if (const long title = tabTitleRow(control); title == centreRow && area.rows.contains(centreRow - 1)) --centreRow;
            if (!area.rows.contains(centreRow)) return;
            long col = std::clamp(centreCol, area.cols.first, area.cols.last);
            if (glyph.wide && col == area.cols.last && col > area.cols.first) --col;
            ink_ = glyph.colour;
            // An icon that is a button's face takes the button's brackets beside it.
            bool face = control >= 0 && elements_[static_cast<std::size_t>(control)].kind == UIScreenElementKind::Button;
            if (put(col, centreRow, glyph.character, glyph.wide, clip)) {
                noteControlInk(control, glyph.colour);
                if (face && !glyph.wide) faces_.push_back({col, centreRow, clip, control});
            }
            ink_ = 0;
            if (control < 0) elements_.push_back(element(UIScreenElementKind::Image, view, frame, glyph.text));
            return;
        }
        if (role == Role::Spinner || (role == Role::Plain && drawsASpinner(view))) {
            if (role == Role::Spinner) {
                auto& spinner = static_cast<UIActivityIndicatorView&>(view);
                if (!spinner.isAnimating()) return;
                ink_ = resolved(spinner.color(), view);
            } else {
                ink_ = resolved(view.tintColor(), view);
            }
            const char32_t frameNow = spinnerFrame();
            if (put(centreCol, centreRow, frameNow, false, clip)) {
                std::string text;
                appendUtf8(text, frameNow);
                elements_.push_back(element(UIScreenElementKind::Indicator, view, frame, text));
            }
            ink_ = 0;
            return;
        }
        if (role == Role::Progress) {
            auto* progress = static_cast<UIProgressView*>(&view);
            Area area = touchedArea(frame).intersect(clip);
            if (area.empty() || !area.rows.contains(centreRow)) return;
            long width = area.cols.last - area.cols.first + 1;
            long inner = std::max(0L, width - 2);
            long filled = std::lround(std::clamp(static_cast<double>(progress->progress()), 0.0, 1.0) * inner);
            std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                               std::string(static_cast<std::size_t>(inner - filled), '-') + "]";
            text.resize(static_cast<std::size_t>(std::min<long>(width, static_cast<long>(text.size()))));
            write(area.cols.first, centreRow, text, clip);
            elements_.push_back(element(UIScreenElementKind::Progress, view, frame, text));
            return;
        }
        if (role == Role::Web) {
            auto* web = static_cast<WKWebView*>(&view);
            Area area = touchedArea(frame).intersect(clip);
            if (area.empty()) return;
            std::string all;
            long row = area.rows.first;
            long width = area.cols.last - area.cols.first + 1;
            for (const auto& line : pageText(web->documentText())) {
                // Wrapped at the view's width, a character a cell.
                std::size_t pos = 0;
                while (pos < line.size() && row <= area.rows.last) {
                    long c = area.cols.first;
                    std::string printed;
                    while (pos < line.size() && c <= area.cols.last) {
                        std::size_t start = pos;
                        put(c++, row, decodeUtf8(line, pos), false, clip);
                        printed.append(line, start, pos - start);
                    }
                    all += (all.empty() ? "" : "\n") + printed;
                    ++row;
                }
                if (width <= 0) break;
            }
            elements_.push_back(element(UIScreenElementKind::Web, view, frame, all));
            return;
        }
        if (drawsABox(view, role)) {
            Area box = touchedArea(frame);
            if (box.empty()) return;
            // What is behind goes; its colour stays under a panel without a background of its own.
            clearGlyphs(box.intersect(clip));
            for (long c = box.cols.first; c <= box.cols.last; ++c) {
                bool corner = c == box.cols.first || c == box.cols.last;
                put(c, box.rows.first, corner ? U'+' : U'-', false, clip);
                put(c, box.rows.last, corner ? U'+' : U'-', false, clip);
            }
            for (long r = box.rows.first + 1; r < box.rows.last; ++r) {
                put(box.cols.first, r, U'|', false, clip);
                put(box.cols.last, r, U'|', false, clip);
            }
            elements_.push_back(element(UIScreenElementKind::Panel, view, frame, ""));
            return;
        }
        auto background = view.backgroundColor();
        CGSize size = view.bounds().size;
        if (background && background->alpha() > 0.01 && size.width > 0 && size.height > 0 && size.width <= 20 &&
            size.height <= 20 && role != Role::Window && !hasText(view)) {
            if (put(centreCol, centreRow, U'•', false, clip) && control < 0)
                elements_.push_back(element(UIScreenElementKind::Dot, view, frame, "•"));
        }
    }

    // A zero-width character stays with the character before it (at col - 1), when that one is
    // printed within `area`; its text.
    std::string addMark(long col, long row, char32_t mark, const Area& area) {
        std::string ch;
        appendUtf8(ch, mark);
        if (col > 0 && inside(col - 1, row) && area.cols.contains(col - 1) && at(col - 1, row).character) {
            Cell& base = at(col - 1, row);
            if (!base.marks) {
                marks_.emplace_back();
                base.marks = static_cast<uint32_t>(marks_.size());
            }
            marks_[base.marks - 1] += ch;
        }
        return ch;
    }

    // Cells a character takes: two for a wide one, none for a mark.
    static long cellsOf(char32_t c) {
        if (c >= 0x20 && c < 0x7F) return 1;
        if (TextLayout::isZeroWidth(c)) return 0;
        return TextLayout::isWide(c) ? 2 : 1;
    }

    // `text` broken into lines of at most `width` cells after its words (a word longer than a
    // line is broken where the line ends); line breaks in the text start new lines.
    static std::vector<std::u32string> wrapWords(const std::u32string& text, long width) {
        std::vector<std::u32string> lines;
        if (width <= 0) return lines;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(U'\n', start);
            if (end == std::u32string::npos) end = text.size();
            std::u32string paragraph = text.substr(start, end - start);
            do {
                long used = 0;
                std::size_t cut = 0;
                while (cut < paragraph.size() && used + cellsOf(paragraph[cut]) <= width) used += cellsOf(paragraph[cut++]);
                if (cut < paragraph.size()) {
                    const std::size_t space = paragraph.find_last_of(U' ', cut);
                    if (paragraph[cut] != U' ' && space != std::u32string::npos && space > 0) cut = space;
                }
                std::u32string line = paragraph.substr(0, cut);
                while (!line.empty() && line.back() == U' ') line.pop_back();
                lines.push_back(std::move(line));
                std::size_t next = cut;
                while (next < paragraph.size() && paragraph[next] == U' ') ++next;
                paragraph.erase(0, next);
            } while (!paragraph.empty());
            start = end + 1;
        }
        return lines;
    }

    static long cellsIn(const std::u32string& line) {
        long n = 0;
        for (char32_t c : line) n += cellsOf(c);
        return n;
    }

    // Cuts `line` so that it and a closing "…" fit in `width` cells, after a word where it has one.
    static void endWithEllipsis(std::u32string& line, long width) {
        const std::u32string whole = line;
        while (!line.empty() && cellsIn(line) + 1 > width) line.pop_back();
        if (line.size() < whole.size() && whole[line.size()] != U' ')
            if (auto space = line.find_last_of(U' '); space != std::u32string::npos && space > 0) line.erase(space);
        while (!line.empty() && line.back() == U' ') line.pop_back();
        line.push_back(U'\u2026');
    }

    // One printed character of a line of a label: a glyph of its text or an attachment's image.
    struct Piece {
        char32_t character = 0;
        long cells = 1;  // 0 for a mark on the character before
        uint32_t ink = 0;
        std::string text;
    };

    // How a glyph a label lays out prints: its character, or an attachment's image (the label's
    // attributed text is fetched into `attributed` the first time one needs it).
    Piece pieceOf(const TextLayout::Glyph& g, UILabel& label, NSAttributedStringPtr& attributed, uint32_t textInk) const {
        if (g.character != TextLayout::kAttachmentCharacter) {
            Piece p{g.character, cellsOf(g.character), textInk, {}};
            appendUtf8(p.text, g.character);
            return p;
        }
        if (!attributed) attributed = label.attributedText();
        Glyph glyph;
        if (attributed && g.run < attributed->runs().size()) {
            // The lookup hands back a reference into the dictionary, so the dictionary must outlive it.
            const Value attributes(attributed->runs()[g.run].attributes);
            const Value& a = attributes.objectForKey(NSAttachmentAttributeName);
            if (auto attachment = a.objectAs<NSTextAttachment>(); attachment && attachment->image)
                glyph = glyphOf(*attachment->image, label);
        }
        return {glyph.character, glyph.wide ? 2L : 1L, glyph.colour ? glyph.colour : textInk, glyph.text};
    }

    // A single-line label's text laid out again in cells: as much as `cells` hold, cut in the
    // label's break mode (with its "…") only where they do not hold it all. It is the labels' own
    // layout, in a one-point font where a narrow character advances by kCellAdvance, a wide one
    // by two of them, and an attachment by the cells of its image; only what shows is read.
    std::vector<Piece> piecesInCells(UILabel& label, NSAttributedStringPtr& attributed, uint32_t textInk, long cells) const {
        if (!attributed) attributed = label.attributedText();
        if (!attributed) return {};
        std::vector<TextLayout::TextRun> runs = attributed->textRuns(label.font());
        for (auto& run : runs) {
            run.pointSize = 1;
            if (!run.attachment) continue;
            const Piece image = pieceOf({TextLayout::kAttachmentCharacter, 0, 0, run.run}, label, attributed, textInk);
            run.attachmentSize = CGSizeMake(double(image.cells) * kCellAdvance, TextLayout::kLineHeight);
        }
        // Half a cell more than the room, so that no rounding of the sums takes a cell away.
        const TextLayout::Result laid =
            TextLayout::layoutRuns(runs, (double(cells) + 0.5) * kCellAdvance, 0, 1, label.lineBreakMode());
        std::vector<Piece> pieces;
        if (laid.lines.empty()) return pieces;
        pieces.reserve(laid.lines.front().glyphs.size());
        for (const auto& g : laid.lines.front().glyphs) pieces.push_back(pieceOf(g, label, attributed, textInk));
        return pieces;
    }
    // The advance of a one-cell glyph in a one-point font.
    static constexpr double kCellAdvance = TextLayout::kNarrowAdvance;

    // Prints a line of a label from a cell; a cell a neighbouring label holds (heldByNeighbour)
    // ends it, the last character printed giving way to "…". Answers the text printed and the
    // column after it.
    std::pair<std::string, long> printPieces(const std::vector<Piece>& pieces, long col, long row, const Area& area) {
        std::string printed;
        long lastCol = -1;
        std::size_t lastText = 0;
        for (const Piece& p : pieces) {
            if (p.cells == 0) {
                printed += addMark(col, row, p.character, area);
                continue;
            }
            if (heldByNeighbour(col, row) || (p.cells == 2 && heldByNeighbour(col + 1, row))) {
                if (lastCol >= 0) {
                    put(lastCol, row, U'\u2026', false, area);
                    printed.resize(lastText);
                    printed += "\u2026";
                    col = lastCol + 1;
                }
                break;
            }
            ink_ = p.ink;
            put(col, row, p.character, p.cells == 2, area);
            lastCol = col;
            lastText = printed.size();
            col += p.cells;
            printed += p.text;
        }
        return {printed, col};
    }

    // Notes where a button's title ends on a row, for the button's closing bracket.
    void noteTitleEnd(long control, long row, long lastCol) {
        if (control >= 0 && elements_[static_cast<std::size_t>(control)].kind == UIScreenElementKind::Button)
            titleEnds_.push_back({control, row, lastCol});
    }

    // What a label printed joins the screen's elements: as its own, or as its control's text.
    void addLabelText(UILabel& label, long control, const std::string& printed, uint32_t ink) {
        if (printed.empty()) return;
        noteControlInk(control, ink);
        if (control >= 0) {
            auto& owner = elements_[static_cast<std::size_t>(control)];
            owner.text += (owner.text.empty() ? "" : " ") + printed;
        } else {
            elements_.push_back(element(UIScreenElementKind::Label, label, screenRect(label, label.bounds()), printed));
        }
    }

    // A label of more than one line prints its whole text wrapped at its own width in cells, a
    // line a row, aligned as its text; the lines centre on where the label draws its text (as a
    // single line does, so labels centred alike share a row) within the rows it may take. Rows
    // are taller than lines, so the rows a label may take reach below its frame, within the rows
    // its backdrop owns, as far as the lines it draws need. A line goes below what a neighbouring
    // label holds in its columns, and the label's last row moves down as far; lines past the
    // label's limit or its rows are left out, and the last one shown ends in "…". The lines keep
    // the rows they have unclipped: a line on a row a clipping view cuts off is not printed (it
    // does not move into view, where it would stand apart from its row's other labels).
    void printWrapped(UILabel& label, const Area& area, const Area& clip, long control) {
        const std::string plain = label.text();
        std::u32string text;
        for (std::size_t pos = 0; pos < plain.size();) text.push_back(decodeUtf8(plain, pos));
        const long width = area.cols.last - area.cols.first + 1;
        std::vector<std::u32string> lines = wrapWords(text, width);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        if (lines.empty()) return;
        if (label.numberOfLines() > 0 && static_cast<int64_t>(lines.size()) > label.numberOfLines()) {
            lines.resize(static_cast<std::size_t>(label.numberOfLines()));
            endWithEllipsis(lines.back(), width);
        }
        auto startOf = [&](const std::u32string& line) {
            long col = area.cols.first;
            if (label.textAlignment() == NSTextAlignmentCenter) col += (width - cellsIn(line)) / 2;
            if (label.textAlignment() == NSTextAlignmentRight) col += width - cellsIn(line);
            return col;
        };
        const Area unclipped{area.cols, touchedArea(screenRect(label, label.bounds())).rows};
        const Span rows = textRows(unclipped);
        const long count = static_cast<long>(lines.size());
        const CGRect drawn = screenRect(label, label.lastDrawnTextRect().value_or(label.bounds()));
        const long first = std::clamp(cellOf(CGRectGetMidY(drawn) - double(count - 1) * kCellHeight / 2, kCellHeight),
                                      rows.first, std::max(rows.first, rows.last - count + 1));
        const bool owned = !unclipped.rows.intersect(backdrop_).empty();
        const long farthest = owned ? std::max(rows.last, std::min(backdrop_.last, clip.rows.last)) : rows.last;
        const auto drawnLines = static_cast<long>(label.lastDrawnText().lines.size());
        std::vector<long> placed;
        for (long row = first, last = std::clamp(first + drawnLines - 1, rows.last, farthest); placed.size() < lines.size();
             ++row) {
            const std::u32string& line = lines[placed.size()];
            const long col = startOf(line);
            const long free = freeRowFrom(row, farthest, col, col + std::max(1L, cellsIn(line)) - 1);
            last = std::min(farthest, last + (free - row));
            if (free > last) break;
            placed.push_back(row = free);
        }
        // No row is free: the first line takes its own, as far as the neighbour leaves it.
        if (placed.empty()) placed.push_back(first);
        if (placed.size() < lines.size()) {
            lines.resize(placed.size());
            endWithEllipsis(lines.back(), width);
        }
        const uint32_t textInk = ink_;
        std::string printedAll;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!clip.rows.contains(placed[i])) continue;
            std::vector<Piece> pieces;
            for (char32_t c : lines[i]) {
                Piece p{c, cellsOf(c), textInk, {}};
                appendUtf8(p.text, c);
                pieces.push_back(std::move(p));
            }
            const long col = startOf(lines[i]);
            auto [printed, end] = printPieces(pieces, col, placed[i], {area.cols, {area.rows.first, farthest}});
            if (end > col) noteTitleEnd(control, placed[i], end - 1);
            printedAll += (printedAll.empty() ? "" : "\n") + printed;
        }
        addLabelText(label, control, printedAll, textInk);
    }

    static bool hasAttachment(const UILabel& label) {
        auto attributed = label.attributedText();
        if (!attributed) return false;
        for (const auto& run : attributed->runs())
            if (!Value(run.attributes).objectForKey(NSAttachmentAttributeName).isNull()) return true;
        return false;
    }

    void printLabel(UILabel& label, const Area& clip, long control) {
        auto drawnRect = label.lastDrawnTextRect();
        if (!drawnRect) return;
        const TextLayout::Result& drawn = label.lastDrawnText();
        if (drawn.lines.empty()) return;
        const CGRect frame = screenRect(label, label.bounds());
        Area area = touchedArea(frame).intersect(clip);
        if (area.empty()) return;
        const bool tabTitle = control >= 0 && elements_[static_cast<std::size_t>(control)].kind == UIScreenElementKind::Tab;

        labelFrames_.push_back(frame);
        pen_ = static_cast<uint32_t>(labelFrames_.size());
        const uint32_t textInk = resolved(label.textColor(), label);
        ink_ = textInk;
        struct PenReset {
            uint32_t &ink, &pen;
            ~PenReset() { ink = pen = 0; }
        } penReset{ink_, pen_};
        if (label.numberOfLines() != 1 && !tabTitle && !hasAttachment(label)) return printWrapped(label, area, clip, control);
        // The selected tab's title is bracketed.
        const bool bracket = tabTitle && elements_[static_cast<std::size_t>(control)].selected;
        NSAttributedStringPtr attributed;
        // The rows the lines take unclipped; a clipping view then leaves out those it cuts off,
        // as printWrapped does.
        const Area unclipped{area.cols, touchedArea(frame).rows};
        const Span rows = textRows(unclipped);
        double total = 0;
        for (const auto& line : drawn.lines) total += line.height;
        double y = drawnRect->origin.y + (drawnRect->size.height - std::min(total, drawnRect->size.height)) / 2;
        std::string printedAll;
        // Lines are shorter than rows: a line whose row the previous line took goes on the
        // next row the label may take; with none left, the last printed line ends in "…".
        long lastRow = std::numeric_limits<long>::min(), lastEnd = -1;
        for (const auto& line : drawn.lines) {
            double x = drawnRect->origin.x;
            if (label.textAlignment() == NSTextAlignmentCenter) x += (drawnRect->size.width - line.width) / 2;
            if (label.textAlignment() == NSTextAlignmentRight) x += drawnRect->size.width - line.width;
            CGPoint start = screenPoint(label, CGPointMake(x, y + line.height / 2));
            y += line.height;
            long row = cellOf(start.y, kCellHeight);
            const long col = cellOf(start.x, kCellWidth);
            // A line of text takes more points than cells: a single line cut to the label's width
            // in points is laid out again in the cells from its start to the label's last column
            // shown (a clipping view may end before the label does).
            std::vector<Piece> pieces;
            if (const long room = area.cols.last - col + 1;
                drawn.truncated && label.numberOfLines() == 1 && room > 0) {
                pieces = piecesInCells(label, attributed, textInk, room);
            } else {
                pieces.reserve(line.glyphs.size());
                for (const auto& g : line.glyphs) pieces.push_back(pieceOf(g, label, attributed, textInk));
            }
            long cells = 0;
            for (const Piece& p : pieces) cells += p.cells;
            if (lastRow != std::numeric_limits<long>::min() && row <= lastRow) {
                row = lastRow + 1;
                if (!rows.contains(row)) {
                    if (lastEnd >= 0 && !line.glyphs.empty() && area.rows.contains(lastRow)) {
                        ink_ = textInk;
                        put(std::min(lastEnd, area.cols.last), lastRow, U'\u2026', false, area);
                        printedAll += "\u2026";
                    }
                    break;
                }
            }
            if (!unclipped.rows.contains(row)) continue;
            row = std::clamp(row, rows.first, rows.last);
            // Below what a neighbouring label holds in the line's columns, when a row is free.
            if (const long free = freeRowFrom(row, rows.last, col, col + std::max(1L, cells) - 1); free <= rows.last)
                row = free;
            lastRow = row;
            if (!area.rows.contains(row)) continue;
            if (bracket) {
                ink_ = textInk;
                put(col - 1, row, U'[', false, clip);
            }
            auto [printed, end] = printPieces(pieces, col, row, area);
            long trailing = 0;
            while (!printed.empty() && printed.back() == ' ') {
                printed.pop_back();
                ++trailing;
            }
            lastEnd = end - trailing;
            if (lastEnd > col) noteTitleEnd(control, row, lastEnd - 1);
            if (bracket) {
                ink_ = textInk;
                put(end, row, U']', false, clip);
                printed = "[" + printed + "]";
            }
            printedAll += (printedAll.empty() ? "" : "\n") + printed;
        }
        addLabelText(label, control, printedAll, textInk);
    }

    CGSize screen_;  // in points; the grid's last row and column may reach beyond it
    int columns_, rows_;
    bool listElements_;
    std::vector<Cell> grid_;
    std::vector<bool> inked_ = std::vector<bool>(static_cast<std::size_t>(rows_));  // rows with anything on them
    std::vector<std::string> marks_;
    std::vector<UIScreenElement> elements_;
    std::vector<Face> faces_;
    std::vector<Bracket> brackets_;
    uint32_t ink_ = 0;  // the foreground colour put() gives the cells it writes
    uint32_t pen_ = 0;  // the label put() marks the cells it writes with (see Cell::label)
    std::vector<CGRect> labelFrames_;  // the screen frames of the labels printed so far
    // The rows of the nearest view being printed with an opaque background: those whose centres
    // it covers, which it blanks; rows beyond are the next view's to blank.
    Span backdrop_;
    std::vector<TitleEnd> titleEnds_;
    std::unordered_map<long, uint32_t> controlInks_;  // by control element: see controlInk()
    UIWindow* window_ = nullptr;
    CGPoint origin_;
    Mapping mapping_;
};

// Labels whose last drawing no longer matches their bounds draw again.
void refreshStaleLabels(UIView& view) {
    if (roleOf(view) == Role::Label) {
        auto* label = static_cast<UILabel*>(&view);
        auto drawn = label->lastDrawnTextRect();
        if (!drawn || *drawn != label->bounds()) label->setNeedsDisplay();
    }
    for (const auto& sub : view.subviews()) refreshStaleLabels(*sub);
}

}  // namespace

const char* UIScreenElementKindName(UIScreenElementKind kind) {
    switch (kind) {
        case UIScreenElementKind::Label: return "label";
        case UIScreenElementKind::Image: return "image";
        case UIScreenElementKind::Button: return "button";
        case UIScreenElementKind::Tab: return "tab";
        case UIScreenElementKind::Control: return "control";
        case UIScreenElementKind::Indicator: return "indicator";
        case UIScreenElementKind::Progress: return "progress";
        case UIScreenElementKind::Dot: return "dot";
        case UIScreenElementKind::Web: return "web";
        case UIScreenElementKind::Panel: return "panel";
        case UIScreenElementKind::Shadow: return "shadow";
        case UIScreenElementKind::NetworkIndicator: return "network";
    }
    return "?";
}

std::string UIScreenText::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

const UIScreenElement* UIScreenText::elementWithText(const std::string& text) const& {
    for (const auto& e : elements)
        if (e.text.find(text) != std::string::npos) return &e;
    return nullptr;
}

namespace {

UIScreenText capture(bool listElements) {
    auto windows = UIApplication::sharedApplication()->windows();
    for (auto& window : windows) window->layoutIfNeeded();
    for (auto& window : windows) refreshStaleLabels(*window);
    uikit_detail::runEndOfTurnPass();
    std::stable_sort(windows.begin(), windows.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });

    CGSize size = UIScreen::mainScreen()->bounds().size;
    Printer printer(size, static_cast<int>(std::ceil(size.width / kCellWidth)),
                    static_cast<int>(std::ceil(size.height / kCellHeight)), listElements);
    for (auto& window : windows) printer.printWindow(*window);
    printer.printNetworkIndicator();
    return printer.finish();
}

}  // namespace

UIScreenText UIScreenTextCapture() { return capture(true); }

std::pair<long, long> UIScreenTextRowsTouched(double top, double bottom) {
    const Span rows = touched(top, bottom, kCellHeight);
    return {rows.first, rows.last};
}

std::string textSnapshot() { return capture(false).text(); }
