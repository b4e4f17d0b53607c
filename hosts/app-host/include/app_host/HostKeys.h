#pragma once
// The host's keys: what each does, from a terminal key code or a tmux key
// name (as --keys and tmux send-keys spell them).

#include <optional>
#include <string>

enum class HostAction {
    CursorUp, CursorDown, PageUp, PageDown, Home, End,
    Enter,
    Digit,  // a tab; in an alert its n-th button
    NextTab,
    Back,   // back button; Cancel in alerts and the mail composer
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
    // What the key types in a text field (the mail composer's body): a printable ASCII
    // character, '\n' for Enter, '\b' for Backspace; 0 for a key that types nothing.
    char character = 0;
};

// A tmux key name ("Down", "Enter", "BSpace", "Esc" or "Escape", "Space", "C-c", "C-s", "q", "2",
// "*", ...); nothing when it does nothing here.
std::optional<HostKey> hostKeyFromName(const std::string& name);
// A key code as ncurses answers it; nothing for keys without a meaning.
std::optional<HostKey> hostKeyFromCode(int code);
// The key list the help shows, one line a key group.
const char* hostKeyHelp();
