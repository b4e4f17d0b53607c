#include <app_host/HostKeys.h>

#include <curses.h>

#include <map>

namespace {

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
    if (c >= 0x20 && c < 0x7f) typed = static_cast<char>(c);
    if (c == '\n' || c == '\r') typed = '\n';
    if (c == 127 || c == 8) typed = '\b';
    if (!typed) return key;
    if (!key) key = HostKey{HostAction::Type};
    key->character = typed;
    return key;
}

}  // namespace

std::optional<HostKey> hostKeyFromName(const std::string& name) {
    static const std::map<std::string, HostKey> named{
        {"Up", {HostAction::CursorUp}},       {"Down", {HostAction::CursorDown}},
        {"PageUp", {HostAction::PageUp}},     {"PPage", {HostAction::PageUp}},
        {"PgUp", {HostAction::PageUp}},       {"PageDown", {HostAction::PageDown}},
        {"NPage", {HostAction::PageDown}},    {"PgDn", {HostAction::PageDown}},
        {"Home", {HostAction::Home}},         {"End", {HostAction::End}},
        {"Enter", {HostAction::Enter, 0, '\n'}}, {"KPEnter", {HostAction::Enter, 0, '\n'}},
        {"C-m", {HostAction::Enter, 0, '\n'}},         {"Tab", {HostAction::NextTab}},
        {"C-i", {HostAction::NextTab}},       {"Escape", {HostAction::Back}},
        {"Esc", {HostAction::Back}},          {"BSpace", {HostAction::Back, 0, '\b'}},
        {"Left", {HostAction::Back}},         {"C-c", {HostAction::Quit}},
        {"C-s", {HostAction::Send}},          {"Space", {HostAction::Type, 0, ' '}},
        {"C-z", {HostAction::Suspend}},
    };
    if (auto found = named.find(name); found != named.end()) return found->second;
    if (name.size() == 1) return fromCharacter(static_cast<unsigned char>(name[0]));
    return std::nullopt;
}

std::optional<HostKey> hostKeyFromCode(int code) {
    switch (code) {
    case KEY_UP: return HostKey{HostAction::CursorUp};
    case KEY_DOWN: return HostKey{HostAction::CursorDown};
    case KEY_PPAGE: return HostKey{HostAction::PageUp};
    case KEY_NPAGE: return HostKey{HostAction::PageDown};
    case KEY_HOME: return HostKey{HostAction::Home};
    case KEY_END: return HostKey{HostAction::End};
    case KEY_ENTER: return HostKey{HostAction::Enter, 0, '\n'};
    case KEY_BACKSPACE: return HostKey{HostAction::Back, 0, '\b'};
    case KEY_LEFT: return HostKey{HostAction::Back};
    default: break;
    }
    if (code >= 0 && code < 256) return fromCharacter(code);
    return std::nullopt;
}

const char* hostKeyHelp() {
    return "Up Down (k j) PgUp PgDn Home End  move the row cursor (in an alert: among its buttons)\n"
           "Enter            tap the row; in an alert the button under the cursor (first its preferred)\n"
           "1 2 3, Tab       that tab / the next; in an alert the digits pick its buttons\n"
           "Esc Backspace Left  back; Cancel in alerts\n"
           "*                the right bar button (the star)\n"
           "mail composer    keys type the body, Backspace deletes, Ctrl-S sends, Esc cancels\n"
           "r                pull the table to refresh\n"
           "b / f            background <-> foreground / a background fetch\n"
           "a / d / m        airplane mode / light <-> dark / memory warning\n"
           "q, Ctrl-C        quit\n"
           "Ctrl-Z           suspend to the shell (fg comes back)\n"
           "?                this list (q quits, any other key closes it)\n";
}
