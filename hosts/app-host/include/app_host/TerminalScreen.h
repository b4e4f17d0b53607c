#pragma once
// The app's screen in the terminal (ncursesw): the rendering keeps its own
// size, centred in a bigger terminal. In a shorter one the navigation bar
// (or the bar a presented screen carries itself) and the tab bar stay in
// view and the rows between scroll with the row cursor (the status bar's
// rows go first), never leaving rows hidden above
// while blank ones show below; in a narrower one the left part shows (the
// host first lays the app's windows out at the terminal's width, down to a
// narrowest one), and below the narrowest one line says how wide the
// terminal must be. A terminal that cannot place its cursor is refused. The
// row cursor shows in reverse; the last lines (up to three, a quarter of the
// terminal) are the status line, wrapped between its messages, which come
// whole before "part of 75x37" (shortened, or left out, when the lines are
// full) where the screen shows in part; "?" lays the key list over it
// (scrolled when it does not fit).
// Cells take the colours of the screen text: direct colour when COLORTERM
// says the terminal has it and its terminfo takes it, else the nearest of
// 256 (a glyph's that still reads on its background's, TerminalPalette.h),
// else none (and none when asked for none). Leaves the alternate screen
// and restores the terminal when destroyed, on an uncaught exception
// through restoreAtExit(), and when a fatal signal ends the process
// (TerminalCrashRestore, armed while the screen is open and not suspended).
//
// Main thread.

#include <platform_uikit/UIScreenText.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <termios.h>

struct screen;

class TerminalScreen {
public:
    // Draws on outFd, reads keys from inFd, in colour unless `colour` is false. Nothing (and
    // `*error`) when the terminal cannot be set up.
    static std::unique_ptr<TerminalScreen> open(int inFd, int outFd, bool colour, std::string* error);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    struct Frame {
        std::vector<std::string> lines;  // UTF-8, one a text row
        std::vector<std::vector<UIScreenRun>> runs;  // the rows' colours
        int columns = 0, rows = 0;       // the rendering's own size
        std::optional<std::pair<int, int>> cursorRows;  // first and last text row
        // Rows kept in view whole while they fit, the cursor's first (an alert's panels).
        std::optional<std::pair<int, int>> focusRows;
        // The rows that stay in view in a shorter terminal: the navigation bar's [barTop,
        // barBottom) and the tab bar's from tabTop on (rows when there is none).
        int barTop = 0, barBottom = 0, tabTop = 0;
        // A pane narrower than this shows one line saying how wide it must be, not a cut screen.
        int leastColumns = 0;
        std::vector<std::string> status;  // the status line's messages
        bool help = false;
        int helpScroll = 0;  // the key list's first line shown
        bool operator==(const Frame&) const = default;
    };
    void draw(const Frame& frame);
    // After SIGWINCH: takes the terminal's new size and draws the last frame again.
    void resize();
    // The terminal's width in columns.
    int columns() const;
    // The rendering's rows the last draw showed between the bars kept in view: what a page of the
    // row cursor may cover. 0 when the whole rendering showed (or nothing did).
    int scrolledRowsShown() const { return scrolledShown_; }
    // Gives the terminal back as it was (Ctrl-Z, before the process stops), and takes it again
    // (once continued): the app's terminal mode, the terminal's size now, the last frame whole.
    void suspend();
    void resume();
    // Every key waiting (ncurses codes); empty when none.
    std::vector<int> readKeys();

    // Ends the curses mode of the open screen, if any (safe to call twice).
    static void restoreAtExit();

private:
    TerminalScreen() = default;
    void end();
    // Takes the terminal's size now.
    void takeSize();
    // From now on a crash puts the terminal back as it was before open().
    void armCrashRestore();

    enum class Colours { None, Palette, Direct };
    short pairFor(uint32_t foreground, uint32_t background);
    int colourIndex(uint32_t colour) const;
    // The rendering's rows shown, top to bottom, in `height` terminal rows.
    std::vector<int> shownRows(const Frame& frame, int height);
    void drawHelp(const Frame& frame, int width, int area);
    // The one line a terminal narrower than `least` columns shows.
    void drawTooNarrow(int least, int width);

    ::screen* screen_ = nullptr;
    Colours colours_ = Colours::None;
    std::vector<std::pair<uint64_t, short>> pairs_;  // colour pairs made this frame
    int scroll_ = 0;  // the first scrolled row shown in a shorter terminal
    int scrolledShown_ = 0;
    int helpScroll_ = 0;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    termios modes_{};  // the terminal's modes before open()
    bool haveModes_ = false;
    Frame last_;
    bool ended_ = false;
};
