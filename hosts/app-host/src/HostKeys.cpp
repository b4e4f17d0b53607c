/*
 * Maps terminal input to HostKey values from curses key codes, single ASCII characters, tmux-style
 * key names and UTF-8 text. Each single character gets its action from meaningOf, and printable
 * ones also carry the text they type, so 'k' is both a cursor move and the letter k.
 * HostKeyDecoder collects the bytes of one UTF-8 character across calls to take and hands each
 * complete character to hostKeyFromText. hostKeyHelp returns the key list as fixed text.
 */
#include <app_host/HostKeys.h>

#include <platform_runtime/UTF16.h>

#include <curses.h>

#include <map>

namespace {

// The codes below 32 are control characters: 27 Escape, 8 and 127 backspace or delete, 3 Ctrl-C.
// Only '1' to '9' are digits, carried as their value ('3' gives Digit 3). '0' and any other
// unlisted code give nothing.
std::optional<HostKey> meaningOf(int c) {
    switch (c) {
    case 'k': return HostKey{HostAction::CursorUp};
    case 'j': return HostKey{HostAction::CursorDown};
    case '\n':
    case '\r': return HostKey{HostAction::Enter};
    case '\t': return HostKey{HostAction::NextTab};
    case 27:
    case 127:
    case 8: return HostKey{HostAction::Back};
    case '*': return HostKey{HostAction::Star};
    case 19: return HostKey{HostAction::Send};  // Ctrl-S
    case 'r': return HostKey{HostAction::Refresh};
    case 'b': return HostKey{HostAction::BackgroundToggle};
    case 'f': return HostKey{HostAction::BackgroundFetch};
    case 'a': return HostKey{HostAction::Airplane};
    case 'd': return HostKey{HostAction::Appearance};
    case 'm': return HostKey{HostAction::MemoryWarning};
    case 'q':
    case 3: return HostKey{HostAction::Quit};
    case '?': return HostKey{HostAction::Help};
    case 26: return HostKey{HostAction::Suspend};  // Ctrl-Z
    default: break;
    }
    if (c >= '1' && c <= '9') return HostKey{HostAction::Digit, c - '0'};
    return std::nullopt;
}

// The key's meaning plus what it types.
std::optional<HostKey> fromCharacter(int c) {
    auto key = meaningOf(c);
    char typed = 0;
    // Printable ASCII 0x20 to 0x7e types itself. Enter and Return both type a newline, and 127 and
    // 8 type '\b'.
    if (c >= 0x20 && c < 0x7f) typed = static_cast<char>(c);
    if (c == '\n' || c == '\r') typed = '\n';
    if (c == 127 || c == 8) typed = '\b';
    // A control key that types nothing keeps only its action: Tab gives NextTab with empty text. A
    // printable character with no action becomes Type ('x' gives Type "x"); one with an action
    // keeps it ('q' gives Quit with text "q").
    if (!typed) return key;
    if (!key) key = HostKey{HostAction::Type};
    key->text.assign(1, typed);
    return key;
}

// The bytes a UTF-8 sequence starting with `lead` takes; 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
    // Leads 0xC0 and 0xC1, and leads from 0xF5 up, would only start overlong or out-of-range
    // sequences. These leads and continuation bytes all give 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

// The table is tried first (tmux names and their aliases, with Left meaning Back). A one-byte name
// then goes through fromCharacter, so "q" is Quit and "x" is Type. Any longer name must be a
// single UTF-8 character. "Space" has a name because a space separates names in --keys.
std::optional<HostKey> hostKeyFromName(const std::string& name) {
    static const std::map<std::string, HostKey> named{
        {"Up", {HostAction::CursorUp}},       {"Down", {HostAction::CursorDown}},
        {"PageUp", {HostAction::PageUp}},     {"PPage", {HostAction::PageUp}},
        {"PgUp", {HostAction::PageUp}},       {"PageDown", {HostAction::PageDown}},
        {"NPage", {HostAction::PageDown}},    {"PgDn", {HostAction::PageDown}},
        {"Home", {HostAction::Home}},         {"End", {HostAction::End}},
        {"Enter", {HostAction::Enter, 0, "\n"}}, {"KPEnter", {HostAction::Enter, 0, "\n"}},
        {"C-m", {HostAction::Enter, 0, "\n"}},         {"Tab", {HostAction::NextTab}},
        {"C-i", {HostAction::NextTab}},       {"Escape", {HostAction::Back}},
        {"Esc", {HostAction::Back}},          {"BSpace", {HostAction::Back, 0, "\b"}},
        {"Left", {HostAction::Back}},         {"C-c", {HostAction::Quit}},
        {"C-s", {HostAction::Send}},          {"Space", {HostAction::Type, 0, " "}},
        {"C-z", {HostAction::Suspend}},
    };
    if (auto found = named.find(name); found != named.end()) return found->second;
    // Unlike hostKeyFromText, a one-byte name keeps a control meaning that types nothing, such as
    // Tab.
    if (name.size() == 1) return fromCharacter(static_cast<unsigned char>(name[0]));
    return hostKeyFromText(name);
}

std::optional<HostKey> hostKeyFromText(std::string_view utf8) {
    // A single byte is accepted only when it types text: Tab is refused here, while 'q' gives Quit
    // with text "q".
    if (utf8.size() == 1) {
        auto key = fromCharacter(static_cast<unsigned char>(utf8[0]));
        return key && !key->text.empty() ? key : std::nullopt;
    }
    if (utf8.empty() || !isValidUtf8(utf8)) return std::nullopt;
    std::size_t at = 0;
    const char32_t c = decodeUtf8(utf8, at);
    // One character, and no control character (C1 controls are not text).
    if (at != utf8.size() || c < 0xA0) return std::nullopt;
    return HostKey{HostAction::Type, 0, std::string(utf8)};
}

// Returns false while a UTF-8 character still needs bytes. Returns true once the code is finished,
// though key may still be empty. For é (0xC3 0xA9), the first call stores 0xC3 and returns false;
// the second reaches the length of 2 and yields Type "é".
bool HostKeyDecoder::take(int code, std::optional<HostKey>& key) {
    key.reset();
    if (code < 0x80 || code > 0xFF) {
        pending_.clear();  // a character cut short by another key: its bytes make none
        key = hostKeyFromCode(code);
        return true;
    }
    const auto byte = static_cast<unsigned char>(code);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (!continuation) pending_.clear();  // a new character begins (a cut one is dropped)
    // A stray continuation byte with nothing pending, or a lead that starts no sequence, is
    // swallowed: true with no key.
    if (pending_.empty() && !sequenceLength(byte)) return true;  // a byte that begins nothing
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() < sequenceLength(static_cast<unsigned char>(pending_[0]))) return false;
    // The complete bytes are still checked by hostKeyFromText, which may refuse them and leave key
    // empty.
    key = hostKeyFromText(pending_);
    pending_.clear();
    return true;
}

// Curses special keys come first, with KEY_LEFT meaning Back. Other codes 0 to 255 are read as
// characters, where bytes 0x80 and up give nothing. Any other curses code gives nothing.
std::optional<HostKey> hostKeyFromCode(int code) {
    switch (code) {
    case KEY_UP: return HostKey{HostAction::CursorUp};
    case KEY_DOWN: return HostKey{HostAction::CursorDown};
    case KEY_PPAGE: return HostKey{HostAction::PageUp};
    case KEY_NPAGE: return HostKey{HostAction::PageDown};
    case KEY_HOME: return HostKey{HostAction::Home};
    case KEY_END: return HostKey{HostAction::End};
    case KEY_ENTER: return HostKey{HostAction::Enter, 0, "\n"};
    case KEY_BACKSPACE: return HostKey{HostAction::Back, 0, "\b"};
    case KEY_LEFT: return HostKey{HostAction::Back};
    default: break;
    }
    if (code >= 0 && code < 256) return fromCharacter(code);
    return std::nullopt;
}

const char* hostKeyHelp() {
    return "Up Down (k j) PgUp PgDn Home End  move the row cursor (in an alert or a sheet: among its buttons)\n"
           "Enter            tap the row; in an alert or a sheet the button under the cursor (first its preferred)\n"
           "1 2 3, Tab       that tab / the next; in an alert or a sheet the digits pick its buttons\n"
           "Esc Backspace Left  back; a sheet's Done or Cancel; Cancel in alerts (or their only button)\n"
           "*                the right bar button (the star)\n"
           "mail composer    keys type the body, Backspace deletes a character, Ctrl-S sends,\n"
           "                 Esc or Left cancels (once typed, asks: delete the draft or keep editing)\n"
           "r                pull the table to refresh\n"
           "b / f            background <-> foreground / a background fetch\n"
           "a / d / m        airplane mode / light <-> dark / memory warning\n"
           "q, Ctrl-C        quit\n"
           "Ctrl-Z           suspend to the shell (fg comes back)\n"
           "?                this list (q quits, any other key closes it)\n";
}
