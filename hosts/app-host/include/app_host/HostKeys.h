#pragma once
// The host's keys: what each does, from a terminal key code or a tmux key
// name (as --keys and tmux send-keys spell them).

#include <optional>
#include <string>
#include <string_view>

enum class HostAction {
    CursorUp, CursorDown, PageUp, PageDown, Home, End,
    Enter,
    Digit,  // a tab; in an alert its n-th button
    NextTab,
    Back,   // back button; a presented sheet's Done or Cancel (the mail composer's too); Cancel in alerts
    Star,   // the right bar button
    Send,   // Send in the mail composer (Ctrl-S: "s" is text there)
    Type,   // only types (a character without a meaning of its own)
    Refresh,
    BackgroundToggle, BackgroundFetch,
    Airplane, Appearance, MemoryWarning,
    Quit, Help,
    Suspend,  // Ctrl-Z: give the terminal back to the shell until `fg`
};

struct HostKey {
    HostAction action;
    int digit = 0;  // for Digit: 1...9
    // What the key types in a text field (the mail composer's body): one printable character
    // as UTF-8, "\n" for Enter, "\b" for Backspace; empty for a key that types nothing.
    std::string text{};
};

// A tmux key name ("Down", "Enter", "BSpace", "Esc" or "Escape", "Space", "C-c", "C-s", "q", "2",
// "*", "é", ...); nothing when it does nothing here.
std::optional<HostKey> hostKeyFromName(const std::string& name);
// A key code as ncurses answers it; nothing for keys without a meaning.
std::optional<HostKey> hostKeyFromCode(int code);
// The key that types one character (UTF-8); nothing for anything else (more than one
// character, malformed bytes, a control character).
std::optional<HostKey> hostKeyFromText(std::string_view utf8);

// Turns the codes a terminal's reader answers (ncurses: one a byte) into keys: the bytes of a
// character beyond ASCII make one key that types it. A character's first bytes wait for its
// last, also across reads.
//
// One per terminal; main thread.
class HostKeyDecoder {
public:
    // False while `code` is one of a character's first bytes: no key yet. Else true, with the
    // key in `key`: nothing for a code without a meaning, or bytes that make no character.
    bool take(int code, std::optional<HostKey>& key);

private:
    std::string pending_;  // the bytes of a character begun
};
// The key list the help shows, one line a key group.
const char* hostKeyHelp();
