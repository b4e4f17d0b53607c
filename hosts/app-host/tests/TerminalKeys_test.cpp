// The keys the host knows, read from a terminal (a pseudo terminal under the host's terminal
// screen) in each form terminals send them: with and without the keypad mode, whatever the
// terminal's description says. A lone Esc is still Esc, and Esc followed by a key that makes no
// sequence with it is the two keys.

#include <app_host/HostKeys.h>
#include <app_host/TerminalScreen.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Written after a key's bytes: the key's codes are those read before it.
constexpr char kEndMark = 'x';

// A key's action by name, "-" for a key without a meaning here (what a failure shows).
std::string nameOf(const std::optional<HostAction>& action) {
    if (!action) return "-";
    switch (*action) {
    case HostAction::CursorUp: return "Up";
    case HostAction::CursorDown: return "Down";
    case HostAction::PageUp: return "PgUp";
    case HostAction::PageDown: return "PgDn";
    case HostAction::Home: return "Home";
    case HostAction::End: return "End";
    case HostAction::Enter: return "Enter";
    case HostAction::Back: return "Back";
    case HostAction::Type: return "Type";
    default: return "action " + std::to_string(static_cast<int>(*action));
    }
}

// A terminal screen on a pseudo terminal of the given type, and the keys its bytes make.
class TerminalOnPty {
public:
    explicit TerminalOnPty(const char* term) {
        if (const char* before = std::getenv("TERM")) savedTerm_ = before;
        setenv("TERM", term, 1);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        std::string error;
        screen_ = TerminalScreen::open(slave_, slave_, false, &error);
    }
    ~TerminalOnPty() {
        screen_.reset();
        for (int fd : {master_, slave_})
            if (fd >= 0) close(fd);
        if (savedTerm_)
            setenv("TERM", savedTerm_->c_str(), 1);
        else
            unsetenv("TERM");
    }
    bool open() const { return screen_ != nullptr; }

    // What typing `bytes` makes, one entry a key: its action's name ("-" for a key without
    // a meaning here). With `alone`, nothing follows the bytes, and the first keys they make
    // are answered.
    std::vector<std::string> keysOf(const std::string& bytes, bool alone = false) {
        const std::string typed = alone ? bytes : bytes + kEndMark;
        EXPECT_EQ(write(master_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        std::vector<std::string> keys;
        HostKeyDecoder decoder;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            drainOutput();
            for (int code : screen_->readKeys()) {
                if (code == kEndMark) return keys;
                std::optional<HostKey> key;
                if (decoder.take(code, key)) keys.push_back(nameOf(key ? std::optional(key->action) : std::nullopt));
            }
            if (alone && !keys.empty()) return keys;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "the end mark never came";
                return keys;
            }
            pollfd waiting{slave_, POLLIN, 0};
            poll(&waiting, 1, static_cast<int>(left.count()));
        }
    }

private:
    // What the screen writes is read away, so that it never waits for room.
    void drainOutput() {
        char buffer[4096];
        while (read(master_, buffer, sizeof buffer) > 0) {
        }
    }

    std::optional<std::string> savedTerm_;
    int master_ = -1, slave_ = -1;
    std::unique_ptr<TerminalScreen> screen_;
};

TEST(TerminalKeys, EachKeyTheHostKnowsInEachFormTerminalsSendIt) {
    using A = HostAction;
    struct Case {
        const char* name;
        const char* bytes;
        std::vector<std::optional<HostAction>> keys;
    };
    const Case cases[] = {
        {"Up", "\x1b[A", {A::CursorUp}},
        {"Up, keypad mode", "\x1bOA", {A::CursorUp}},
        {"Down", "\x1b[B", {A::CursorDown}},
        {"Down, keypad mode", "\x1bOB", {A::CursorDown}},
        {"Left", "\x1b[D", {A::Back}},
        {"Left, keypad mode", "\x1bOD", {A::Back}},
        // No meaning here, and not Esc either.
        {"Right", "\x1b[C", {std::nullopt}},
        {"Right, keypad mode", "\x1bOC", {std::nullopt}},
        {"PgUp", "\x1b[5~", {A::PageUp}},
        {"PgDn", "\x1b[6~", {A::PageDown}},
        {"Home", "\x1b[H", {A::Home}},
        {"Home, keypad mode", "\x1bOH", {A::Home}},
        {"Home, ~ form", "\x1b[1~", {A::Home}},
        {"End", "\x1b[F", {A::End}},
        {"End, keypad mode", "\x1bOF", {A::End}},
        {"End, ~ form", "\x1b[4~", {A::End}},
        {"Enter", "\r", {A::Enter}},
        {"Enter of the keypad, keypad mode", "\x1bOM", {A::Enter}},
        {"two keys in one read", "\x1b[B\x1bOA", {A::CursorDown, A::CursorUp}},
        // Esc followed by a key that makes no sequence with it: the two keys.
        {"Esc then j", "\x1bj", {A::Back, A::CursorDown}},
    };
    // Terminal descriptions that give the arrows in one form or the other.
    for (const char* term : {"xterm-256color", "screen", "rxvt-unicode", "linux", "vt100"}) {
        SCOPED_TRACE(term);
        TerminalOnPty terminal(term);
        if (!terminal.open()) {
            ADD_FAILURE() << "no terminal description for " << term;
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> expected;
            for (const auto& key : c.keys) expected.push_back(nameOf(key));
            EXPECT_EQ(terminal.keysOf(c.bytes), expected);
        }
        // A lone Esc is Esc once nothing follows it.
        SCOPED_TRACE("a lone Esc");
        EXPECT_EQ(terminal.keysOf("\x1b", true), std::vector<std::string>{"Back"});
    }
}

}  // namespace
