#include <app_host/TerminalScreen.h>

#include <app_host/HostKeys.h>
#include <app_host/TerminalCrashRestore.h>
#include <app_host/TerminalPalette.h>

#include <curses.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>

#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The terminal library keeps what it set up for a terminal it could not open, and offers no way
// to free it: the leak checker is told that this block is the library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

TerminalScreen* gOpen = nullptr;

std::wstring widen(const std::string& s) {
    std::wstring out;
    std::mbstate_t state{};
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        wchar_t wc;
        std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out.push_back(L'?');
            state = {};
            ++p;
            continue;
        }
        if (n == 0) n = 1;
        out.push_back(wc);
        p += n;
    }
    return out;
}

// Draws `text` from column x of row y, at most `width` cells wide.
void put(int y, int x, const std::string& text, int width) {
    if (width <= 0) return;
    std::wstring w = widen(text);
    int used = 0;
    std::size_t count = 0;
    for (; count < w.size(); ++count) {
        int cw = std::max(0, wcwidth(w[count]));
        if (used + cw > width) break;
        used += cw;
    }
    mvaddnwstr(y, x, w.c_str(), static_cast<int>(count));
}

int cellsOf(const std::string& text) {
    int n = 0;
    for (wchar_t c : widen(text)) n += std::max(0, wcwidth(c));
    return n;
}

std::string narrow(const std::wstring& w) {
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t c : w) {
        std::size_t n = std::wcrtomb(buffer, c, &state);
        if (n != static_cast<std::size_t>(-1)) out.append(buffer, n);
    }
    return out;
}

// `text` on lines of at most `width` cells, broken after words; a word longer than a line is
// broken where the line ends.
std::vector<std::string> wrapWords(const std::string& text, int width) {
    std::vector<std::string> lines;
    if (width <= 0) return lines;
    const std::wstring w = widen(text);
    std::size_t start = 0;
    while (start < w.size()) {
        int used = 0;
        std::size_t end = start;
        while (end < w.size() && used + std::max(0, wcwidth(w[end])) <= width) used += std::max(0, wcwidth(w[end++]));
        if (end < w.size()) {
            const std::size_t space = w.find_last_of(L' ', end);
            if (space != std::wstring::npos && space > start && w[end] != L' ') end = space;
        }
        std::wstring piece = w.substr(start, end - start);
        while (!piece.empty() && piece.back() == L' ') piece.pop_back();
        lines.push_back(narrow(piece));
        start = end;
        while (start < w.size() && w[start] == L' ') ++start;
    }
    return lines;
}

// `line` made to fit `width` cells with "…" at its end, after a whole word when it can.
std::string endWithEllipsis(const std::string& line, int width) {
    if (width <= 0) return {};
    auto pieces = wrapWords(line, width - 1);
    return (pieces.empty() ? std::string() : pieces.front()) + "\u2026";
}

// The status line's messages on lines of `width` cells: messages joined by " · " while they
// fit, a longer one wrapped after its words; at most `most` lines, the last ending in "…" when
// more is left.
std::vector<std::string> statusLines(const std::vector<std::string>& messages, int width, int most) {
    std::vector<std::string> lines;
    if (width <= 0 || most <= 0) return lines;
    std::string line;
    for (const auto& m : messages) {
        const std::string joined = line.empty() ? m : line + " \u00b7 " + m;
        if (cellsOf(joined) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        auto wrapped = wrapWords(m, width);
        line = wrapped.empty() ? std::string() : wrapped.back();
        if (!wrapped.empty()) wrapped.pop_back();
        lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    }
    if (!line.empty()) lines.push_back(line);
    if (static_cast<int>(lines.size()) > most) {
        lines.resize(static_cast<std::size_t>(most));
        const std::string& last = lines.back();
        lines.back() = cellsOf(last) + 1 <= width ? last + "\u2026" : endWithEllipsis(last, width);
    }
    return lines;
}

// The status line of a terminal that shows the screen in part: the messages first and whole,
// then what says so ("part of 75x37"), in a shorter form ("part") when that is what fits, left
// out when neither does. At most `most` lines; the messages alone when they need them all.
std::vector<std::string> statusLinesShowingPart(const std::vector<std::string>& messages, const std::string& size,
                                                int width, int most) {
    for (const std::string& part : {"part of " + size, std::string("part")}) {
        std::vector<std::string> withPart = messages;
        withPart.push_back(part);
        auto lines = statusLines(withPart, width, most + 1);
        if (static_cast<int>(lines.size()) <= most) return lines;
    }
    return statusLines(messages, width, most);
}

// What a refusal to draw adds: the way that needs no terminal.
constexpr const char* kPrintInstead = "; --print-screen prints the screen instead";

bool canPlaceCursor() {
    const char* move = tigetstr("cup");
    return move && move != reinterpret_cast<const char*>(-1) && *move;
}

// The keys the host knows as terminals send them, whatever the terminfo entry says: with or
// without the keypad mode (a terminal that ignores it, or one the shell took it off while the
// host was stopped), and Home and End in the forms of the common terminal families. The right
// arrow has no meaning here, but read as bytes its sequence would start with Esc (back).
void addKeyVariants() {
    static const struct {
        const char* sequence;
        int code;
    } variants[] = {
        {"\033[A", KEY_UP},    {"\033OA", KEY_UP},    {"\033[B", KEY_DOWN},  {"\033OB", KEY_DOWN},
        {"\033[C", KEY_RIGHT}, {"\033OC", KEY_RIGHT}, {"\033[D", KEY_LEFT},  {"\033OD", KEY_LEFT},
        {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE}, {"\033OM", KEY_ENTER},
        {"\033[H", KEY_HOME}, {"\033OH", KEY_HOME}, {"\033[1~", KEY_HOME}, {"\033[7~", KEY_HOME},
        {"\033[F", KEY_END},  {"\033OF", KEY_END},  {"\033[4~", KEY_END},  {"\033[8~", KEY_END},
    };
    for (const auto& v : variants) define_key(v.sequence, v.code);
}

// What ending the curses mode writes, for the crash path: the drawing attributes and colours
// ended, the cursor shown, the keypad mode ended and the alternate screen left, in the open
// terminal's own sequences. A padding mark ("$<5>", a delay for slow terminals) is left out.
std::string restoringBytes() {
    std::string bytes;
    for (const char* name : {"sgr0", "op", "cnorm", "rmkx", "rmcup"}) {
        const char* sequence = tigetstr(name);
        if (!sequence || sequence == reinterpret_cast<const char*>(-1)) continue;
        for (const char* c = sequence; *c; ++c) {
            if (c[0] == '$' && c[1] == '<') {
                const char* end = std::strchr(c, '>');
                if (end && std::strspn(c + 2, "0123456789.*/") == static_cast<std::size_t>(end - c - 2)) {
                    c = end;
                    continue;
                }
            }
            bytes.push_back(*c);
        }
    }
    return bytes;
}

}  // namespace

std::unique_ptr<TerminalScreen> TerminalScreen::open(int inFd, int outFd, bool colour, std::string* error) {
    auto screen = std::unique_ptr<TerminalScreen>(new TerminalScreen());
    screen->in_ = fdopen(dup(inFd), "r");
    screen->out_ = fdopen(dup(outFd), "w");
    // The modes the terminal had, for a crash to put back.
    screen->haveModes_ = screen->in_ && tcgetattr(fileno(screen->in_), &screen->modes_) == 0;
    if (screen->in_ && screen->out_) screen->screen_ = newterm(nullptr, screen->out_, screen->in_);
    const std::string term = getenv("TERM") ? getenv("TERM") : "";
    if (!screen->screen_) {
        if (error) *error = "cannot set up the terminal (TERM=" + term + ")" + kPrintInstead;
        if (screen->in_) fclose(screen->in_);
        if (screen->out_) fclose(screen->out_);
        screen->in_ = screen->out_ = nullptr;
        screen->ended_ = true;
        return nullptr;
    }
    set_term(screen->screen_);
    // A terminal that cannot place its cursor (dumb, a printing one) would get each row's cells
    // strung together: nothing is drawn there.
    if (!canPlaceCursor()) {
        if (error) *error = "cannot draw on this terminal (TERM=" + term + " cannot place the cursor)" + kPrintInstead;
        screen->end();
        return nullptr;
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    addKeyVariants();
    curs_set(0);
    if (colour && has_colors() && start_color() == OK) {
        use_default_colors();
        const char* colourTerm = getenv("COLORTERM");
        const bool says = colourTerm && (std::string(colourTerm) == "truecolor" || std::string(colourTerm) == "24bit");
        if (says && COLORS >= 0x1000000)
            screen->colours_ = Colours::Direct;
        else if (COLORS >= 256)
            screen->colours_ = Colours::Palette;
    }
    gOpen = screen.get();
    screen->armCrashRestore();
    return screen;
}

void TerminalScreen::armCrashRestore() {
    TerminalCrashRestore::arm(fileno(in_), fileno(out_), restoringBytes(), haveModes_ ? &modes_ : nullptr);
}

TerminalScreen::~TerminalScreen() {
    end();
    if (gOpen == this) gOpen = nullptr;
}

void TerminalScreen::end() {
    if (ended_) return;
    ended_ = true;
    TerminalCrashRestore::disarm();
    endwin();
    if (screen_) delscreen(screen_);
    screen_ = nullptr;
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    in_ = out_ = nullptr;
}

void TerminalScreen::restoreAtExit() {
    if (gOpen) gOpen->end();
}

void TerminalScreen::takeSize() {
    winsize ws{};
    if (out_ && ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
}

void TerminalScreen::resize() {
    takeSize();
    draw(last_);
}

int TerminalScreen::columns() const { return ended_ ? 0 : COLS; }

std::vector<int> TerminalScreen::readKeys() {
    std::vector<int> keys;
    for (int i = 0; i < 256; ++i) {
        int c = getch();
        if (c == ERR) break;
        if (c == KEY_RESIZE) continue;
        keys.push_back(c);
    }
    return keys;
}

int TerminalScreen::colourIndex(uint32_t colour) const {
    if (!colour) return -1;
    if (colours_ == Colours::Direct) return static_cast<int>(colour & 0xFFFFFF);
    return nearest256(colour);
}

short TerminalScreen::pairFor(uint32_t foreground, uint32_t background) {
    if (colours_ == Colours::None || (!foreground && !background)) return 0;
    const int fg = colours_ == Colours::Palette && foreground && background ? foreground256(foreground, background)
                                                                             : colourIndex(foreground);
    const int bg = colourIndex(background);
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(fg)) << 32) | static_cast<uint32_t>(bg);
    for (const auto& [k, pair] : pairs_)
        if (k == key) return pair;
    // Pairs are made afresh each frame; a frame with more colour pairs than the terminal has
    // shows the rest in the terminal's own colours.
    const long most = std::min<long>(COLOR_PAIRS - 1, 32767);
    if (static_cast<long>(pairs_.size()) >= most) return 0;
    const short pair = static_cast<short>(pairs_.size() + 1);
    if (init_extended_pair(pair, fg, bg) != OK) return 0;
    pairs_.emplace_back(key, pair);
    return pair;
}

std::vector<int> TerminalScreen::shownRows(const Frame& frame, int height) {
    std::vector<int> rows;
    scrolledShown_ = 0;
    if (frame.rows <= height) {
        for (int r = 0; r < frame.rows; ++r) rows.push_back(r);
        return rows;
    }
    const int tabTop = std::clamp(frame.tabTop, 0, frame.rows);
    const int barTop = std::clamp(frame.barTop, 0, tabTop), barBottom = std::clamp(frame.barBottom, barTop, tabTop);
    int bar = barBottom - barTop, tab = frame.rows - tabTop;
    // The cursor's rows come first, then the tab bar, then the navigation bar.
    if (bar + tab + 1 > height) bar = 0;
    if (tab + 1 > height) tab = 0;
    const int middle = height - bar - tab;
    const int first = bar ? barBottom : 0, last = tab ? tabTop : frame.rows;  // the scrolled rows: [first, last)
    // The blank rows below the last that shows anything (or holds the cursor) are not scrolled
    // into view while rows above are out of it: after the terminal grew, the rows hidden above
    // come back down.
    int filled = last;
    while (filled > first && (static_cast<std::size_t>(filled - 1) >= frame.lines.size() ||
                              frame.lines[static_cast<std::size_t>(filled - 1)].empty()))
        --filled;
    for (const auto& kept : {frame.cursorRows, frame.focusRows})
        if (kept) filled = std::max(filled, std::min(last, kept->second + 1));
    const int most = std::max(first, filled - middle);
    scrolledShown_ = middle;
    scroll_ = std::clamp(scroll_, first, most);
    auto keepInView = [&](int top, int bottom) {
        if (bottom >= scroll_ + middle) scroll_ = bottom - middle + 1;
        if (top < scroll_) scroll_ = top;
    };
    if (frame.focusRows && frame.focusRows->second - frame.focusRows->first < middle) {
        keepInView(frame.focusRows->first, frame.focusRows->second);
        scroll_ = std::clamp(scroll_, first, most);
    }
    if (frame.cursorRows) {
        keepInView(frame.cursorRows->first, frame.cursorRows->second);
        scroll_ = std::clamp(scroll_, first, most);
    }
    for (int r = barTop; r < barTop + bar; ++r) rows.push_back(r);
    for (int r = scroll_; r < scroll_ + middle && r < last; ++r) rows.push_back(r);
    for (int r = tabTop; r < tabTop + tab; ++r) rows.push_back(r);
    return rows;
}

void TerminalScreen::draw(const Frame& frame) {
    if (ended_) return;
    last_ = frame;
    erase();
    pairs_.clear();
    const int width = COLS, height = LINES;
    if (width < frame.leastColumns) {
        // Cut on the right, the screen would lose its marks, its star and its tab titles.
        scrolledShown_ = 0;
        drawTooNarrow(frame.leastColumns, width);
        refresh();
        return;
    }
    constexpr int kMostStatusLines = 3;
    const int mostStatus = std::min(kMostStatusLines, std::max(1, height / 4));
    std::vector<std::string> status = statusLines(frame.status, width, mostStatus);
    int area = std::max(0, height - static_cast<int>(status.size()));
    // Saying that part of the screen is out of view may take a line more, which leaves the
    // screen fewer rows still: it shows in part either way.
    if (frame.columns > width || frame.rows > area) {
        status = statusLinesShowingPart(frame.status, std::to_string(frame.columns) + "x" + std::to_string(frame.rows),
                                        width, mostStatus);
        area = std::max(0, height - static_cast<int>(status.size()));
    }
    const std::vector<int> rows = shownRows(frame, area);
    const int x0 = frame.columns < width ? (width - frame.columns) / 2 : 0;
    const int y0 = frame.rows < area ? (area - frame.rows) / 2 : 0;
    const int shownColumns = std::min(frame.columns, width - x0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int y = y0 + static_cast<int>(i);
        const auto r = static_cast<std::size_t>(rows[i]);
        if (r < frame.lines.size()) put(y, x0, frame.lines[r], shownColumns);
        const bool cursor = frame.cursorRows && rows[i] >= frame.cursorRows->first && rows[i] <= frame.cursorRows->second;
        if (cursor) {
            mvchgat(y, x0, shownColumns, A_REVERSE, 0, nullptr);
            continue;
        }
        if (colours_ == Colours::None || r >= frame.runs.size()) continue;
        for (const auto& run : frame.runs[r]) {
            if (run.column >= shownColumns) break;
            const short pair = pairFor(run.foreground, run.background);
            if (!pair) continue;
            // Blank cells with a background are not in the text line: they are drawn here.
            put(y, x0 + run.column, run.text, shownColumns - run.column);
            mvchgat(y, x0 + run.column, std::min(run.width, shownColumns - run.column), A_NORMAL, pair, nullptr);
        }
    }
    attron(A_BOLD);
    for (std::size_t i = 0; i < status.size(); ++i) put(area + static_cast<int>(i), 0, status[i], width);
    attroff(A_BOLD);
    if (frame.help) drawHelp(frame, width, area);
    refresh();
}

void TerminalScreen::drawTooNarrow(int least, int width) {
    const std::string need = std::to_string(least), now = std::to_string(width);
    // The longest that fits; the shortest is cut to the terminal.
    const std::string sayings[] = {"Widen the pane to " + need + " columns (now " + now + ")",
                                   "Widen to " + need + " columns (now " + now + ")", "Widen to " + need + " columns",
                                   need + " columns"};
    std::string line = sayings[std::size(sayings) - 1];
    for (const auto& saying : sayings)
        if (cellsOf(saying) <= width) {
            line = saying;
            break;
        }
    // In the terminal's own colours, which read in either appearance.
    attron(A_BOLD);
    put(0, 0, line, width);
    attroff(A_BOLD);
}

void TerminalScreen::suspend() {
    if (ended_) return;
    TerminalCrashRestore::disarm();
    endwin();
}

void TerminalScreen::resume() {
    if (ended_) return;
    // The shell may have set the terminal's modes, and it may have been resized, meanwhile.
    reset_prog_mode();
    // Giving the terminal back ended the keypad mode, and taking its modes again does not
    // start it: the keypad mode is set again here (the alternate screen and the hidden cursor
    // come back with the next drawing).
    keypad(stdscr, TRUE);
    armCrashRestore();
    takeSize();
    clearok(curscr, TRUE);
    draw(last_);
}

void TerminalScreen::drawHelp(const Frame& frame, int width, int area) {
    const int boxWidth = std::min(width, 84);
    std::vector<std::string> lines;
    std::istringstream in(hostKeyHelp());
    for (std::string line; std::getline(in, line);) {
        // Wrapped at the box's inner width.
        for (const auto& piece : wrapWords(line, boxWidth - 4)) lines.push_back(piece);
    }
    const int inner = std::max(0, std::min(static_cast<int>(lines.size()), area - 2));
    const int boxHeight = inner + 2;
    const int most = std::max(0, static_cast<int>(lines.size()) - inner);
    helpScroll_ = std::clamp(frame.helpScroll, 0, most);
    const int bx = std::max(0, (width - boxWidth) / 2), by = std::max(0, (area - boxHeight) / 2);
    for (int r = 0; r < boxHeight; ++r) {
        move(by + r, bx);
        for (int c = 0; c < boxWidth; ++c) addch(' ');
    }
    for (int r = 0; r < inner; ++r)
        put(by + 1 + r, bx + 2, lines[static_cast<std::size_t>(helpScroll_ + r)], boxWidth - 4);
    if (most > 0) {
        std::string more = helpScroll_ < most ? "\u2193 more" : "\u2191";
        put(by + boxHeight - 1, bx + boxWidth - 10, more, 9);
    }
    for (int r = 0; r < boxHeight; ++r) mvchgat(by + r, bx, boxWidth, A_REVERSE, 0, nullptr);
}
