#pragma once
// The screen as text: every window laid out and displayed, then printed on a
// grid of ceil(width / 5) × ceil(height / 22) character cells (75 × 37 on a
// 375 × 812 screen); the point (x, y) falls in the cell (⌊x/5⌋, ⌊y/22⌋), and
// a non-finite coordinate or one beyond ±10⁶ falls on no cell.
//
// Windows print by level, each tree back to front (siblings by zPosition,
// then index); hidden views, views with alpha ≤ 0.01 and what a clipping
// ancestor cuts off print nothing. A view with an opaque background (colour
// alpha 1, view alpha ≥ 0.99) first blanks the cells whose centres it covers;
// the last row or column, where it reaches beyond the screen, counts by the
// centre of its part on the screen (a bar at the screen's bottom blanks it).
// - Labels print the lines their drawTextInRect drew, one cell a character
//   (two for a wide one), aligned in the drawn rect, on the row of each
//   line's centre, clipped to the label; an attachment prints as its image.
//   A single line cut to the label's width in points (text takes about twice
//   the cells in points that it prints in) prints as much of the whole text
//   as the cells from its start to the label's last column hold, cut there
//   in the label's break mode.
// - Image views print their image's text form (UIImageTextForm, "★") at
//   their centre, or "▪" for an image without one; never the image's name.
//   A tab's icon whose row its title takes prints on the row above.
// - An enabled button adds "[" and "]" on its first and last columns when
//   they are free (beside its icon when an icon is its face); a selected tab
//   button's title prints as "[title]".
// - A running activity indicator, and a view whose layers turn without end
//   (a spinner drawn with layers), print a one-cell spinner whose frame
//   follows the main clock (a frame a tenth of a second); a progress view "[###---]"
//   across its width; a view without text, with a visible background and
//   both sides ≤ 20 pt prints "•" at its centre (badge dots); a bar shadow
//   view prints a row of "-"; an effect view with a corner radius draws a
//   "+-|" box; a web view prints its document's text without the tags.
// - The status-bar row shows "*" while the network activity indicator is visible.
// The same pass lists what it printed as elements, whose centres tests and
// the host tap.
//
// Each cell also carries the colours the views resolve for their traits (light
// or dark): the background of the views behind it (opaque ones cover, others
// are laid over at their opacity, over the glyphs behind them as well), and the
// foreground of what printed it (a label's text colour, an indicator's colour, a
// template image's tint, another image's average colour; a button's brackets
// the colour of its title or face). The marks the printer draws itself (a
// panel's box, a bar's hairline, a progress bar, page text) take black or white,
// whichever stands out more from their cell's background; a panel's box cells
// take its background, or keep the colour behind it. A glyph on a cell without
// a background has no colour either: both are the terminal's own. Rows list the
// colours as runs of one colour pair.
//
// Main thread.

#include <platform_runtime/Geometry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class UIView;

enum class UIScreenElementKind { Label, Image, Button, Tab, Control, Indicator, Progress, Dot, Web, Panel, Shadow, NetworkIndicator };

// "label", "image", "button", "tab", "control", "indicator", "progress", "dot", "web", "panel", "shadow", "network".
const char* UIScreenElementKindName(UIScreenElementKind kind);

struct UIScreenElement {
    UIScreenElementKind kind = UIScreenElementKind::Label;
    // What it printed: a label's lines joined by "\n", a control's labels' text, "<name>", "[##--]", ...
    std::string text;
    CGRect frame = CGRectZero;  // screen points
    CGRect cells = CGRectZero;  // first column and row, columns and rows touched
    bool tappable = false;      // a touch at the frame's centre reaches a control, a cell or a recognizer
    bool selected = false;
    bool enabled = true;
    std::weak_ptr<UIView> view;

    CGPoint center() const { return CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)); }
};

// The size in points of one cell of the screen text: a column is 5 points wide, a row 22 tall.
inline constexpr double kScreenTextColumnPoints = 5;
inline constexpr double kScreenTextRowPoints = 22;

// The first and last row (counted from the screen's top) that the span [top, bottom) of screen
// points touches, as the screen text prints a box around it; last < first when it touches none.
std::pair<long, long> UIScreenTextRowsTouched(double top, double bottom);

// Cells of one row side by side with the same colours. Colours are 0xFFRRGGBB; 0 leaves the
// terminal's own.
struct UIScreenRun {
    int column = 0, width = 0;  // first cell and cells covered
    std::string text;           // UTF-8, a character for each cell (a wide one covers two)
    uint32_t foreground = 0, background = 0;
    bool operator==(const UIScreenRun&) const = default;
};

struct UIScreenText {
    int columns = 0, rows = 0;
    std::vector<std::string> lines;  // one a row, trailing blanks removed
    std::vector<std::vector<UIScreenRun>> runs;  // one list a row; blank cells without a background left out
    std::vector<UIScreenElement> elements;

    // The lines joined with "\n".
    std::string text() const;
    // The first element whose text contains `text`; nullptr when none. The pointer is into
    // `elements`, so it is refused on a temporary capture, which would leave it dangling.
    const UIScreenElement* elementWithText(const std::string& text) const&;
    const UIScreenElement* elementWithText(const std::string& text) const&& = delete;
};

// Lays out and displays every window, then prints the screen.
UIScreenText UIScreenTextCapture();
// UIScreenTextCapture().text(), made without the element list.
std::string textSnapshot();
