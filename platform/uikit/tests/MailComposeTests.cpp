// The mail composer: what Send writes into the outbox (read back by Python's
// email package), Cancel and its question after typing, a failed write, the account
// check, typing and the screen with its caret.

#include <platform_uikit/MFMailComposeViewController.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/Sandbox.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIWindow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <sstream>
#include <fstream>

#include <unistd.h>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

class RecordingMailDelegate : public MFMailComposeViewControllerDelegate {
public:
    std::vector<MFMailComposeResult> results;
    NSErrorPtr error;
    void mailComposeControllerDidFinish(MFMailComposeViewController&, MFMailComposeResult result,
                                        NSErrorPtr e) override {
        results.push_back(result);
        error = e;
    }
};

class MailComposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("uikit-mail");
        root_ = folder_->path();
        NSSandbox::resetForTesting(root_.string());
        ::setenv(MFMailComposeViewController::kAccountEnvironmentVariable, "owner@example.org", 1);
        ManualClock::install();
        composer = std::make_shared<MFMailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
    }
    void TearDown() override {
        ManualClock::uninstall();
        ::unsetenv(MFMailComposeViewController::kAccountEnvironmentVariable);
        NSSandbox::resetForTesting();
        folder_.reset();
    }
    std::vector<std::filesystem::path> outbox() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(MFMailComposeViewController::outboxPath(), ec))
            files.push_back(e.path());
        return files;
    }
    // Presents the composer, subject "Feedback" and `body`, over the controller of a fresh key
    // window, and lets the presentation settle.
    std::shared_ptr<UIWindow> presentComposer(const std::string& body, bool isHTML) {
        UIApplication::sharedApplication()->resetForTesting();
        auto below = std::make_shared<UIViewController>();
        auto window = std::make_shared<UIWindow>();
        window->setRootViewController(below);
        window->makeKeyAndVisible();
        composer->setSubject("Feedback");
        composer->setMessageBody(body, isHTML);
        below->presentViewController(composer, false);
        ManualClock::advance(1);
        return window;
    }

    std::optional<TestTempFolder> folder_;
    std::filesystem::path root_;
    std::shared_ptr<MFMailComposeViewController> composer;
    std::shared_ptr<RecordingMailDelegate> delegate = std::make_shared<RecordingMailDelegate>();
};

TEST_F(MailComposeTest, SendWritesAMessagePythonReadsBack) {
    const std::string subject = "Feedback: Grüße aus Köln \u2713";
    const std::string body =
        "<p>Hello,</p><br>the update on my \u00e9cran stopped at 42%.<hr>"
        "A long line that goes on and on well past the seventy-six characters a quoted-printable line may hold.\n"
        "trailing space ";
    composer->setToRecipients({"support@example.com"});
    composer->setSubject(subject);
    composer->setMessageBody(body, true);
    composer->sendButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_TRUE(delegate->results.empty());  // the answer comes on the main queue
    ManualClock::advance(0);
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    auto files = outbox();
    ASSERT_EQ(files.size(), 1u);

    const auto expected = root_ / "expected.json";
    std::ofstream(expected) << NSJSONSerialization::stringWithJSONObject(
        Value::dict({{"to", "support@example.com"}, {"subject", subject}, {"body", body},
                     {"from", "owner@example.org"}}));
    const auto script = root_ / "check.py";
    std::ofstream(script) << "import email, json, sys\n"
                             "from email import policy\n"
                             "want = json.load(open(sys.argv[2], encoding='utf-8'))\n"
                             "msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
                             "assert msg['To'] == want['to'], msg['To']\n"
                             "assert msg['From'] == want['from'], msg['From']\n"
                             "assert str(msg['Subject']) == want['subject'], str(msg['Subject'])\n"
                             "assert msg.get_content_type() == 'text/html', msg.get_content_type()\n"
                             "assert msg.get_content_charset() == 'utf-8'\n"
                             "assert msg['Date'] is not None and msg['MIME-Version'] == '1.0'\n"
                             "got = msg.get_content().replace('\\r\\n', '\\n')  # the wire's CRLF\n"
                             "assert got.rstrip('\\n') == want['body'], repr(got)\n"
                             "raw = open(sys.argv[1], 'rb').read().split(b'\\r\\n')\n"
                             "assert all(len(l) <= 76 for l in raw), max(len(l) for l in raw)\n";
    const std::string command =
        "/usr/bin/python3 " + script.string() + " '" + files[0].string() + "' " + expected.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(MailComposeTest, LineBreaksInAddressesAddNoHeaders) {
    // Each field stays one header line: the message has exactly its seven headers, whatever
    // line breaks the recipients, the account or the subject carry.
    struct Case {
        const char* name;
        std::vector<std::string> to;
        const char* account;
        std::string subject;
    };
    const Case cases[] = {
        {"CRLF in a recipient", {"a@example.com\r\nBcc: everyone@example.net"}, "owner@example.org", "Hi"},
        {"LF alone in the second", {"a@example.com", "b@example.com\nX-Extra: 1"}, "owner@example.org", "Hi"},
        {"CR alone", {"a@example.com\rBcc: c@example.net"}, "owner@example.org", "Hi"},
        {"a blank line that would start the body", {"a@example.com\r\n\r\nforged body"}, "owner@example.org", "Hi"},
        {"CRLF in the account", {"a@example.com"}, "owner@example.org\r\nReply-To: x@example.net", "Hi"},
        {"CRLF in the subject", {"a@example.com"}, "owner@example.org", "Hi\r\nBcc: d@example.net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv(MFMailComposeViewController::kAccountEnvironmentVariable, c.account, 1);
        auto mail = std::make_shared<MFMailComposeViewController>();
        mail->setToRecipients(c.to);
        mail->setSubject(c.subject);
        mail->setMessageBody("body", false);
        const std::string text = mail->messageText(NSDate::date());
        const std::size_t end = text.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string head = text.substr(0, end + 2);
        std::vector<std::string> names;
        for (std::size_t at = 0; at < head.size();) {
            const std::size_t next = head.find("\r\n", at);
            ASSERT_NE(next, std::string::npos);
            const std::string line = head.substr(at, next - at);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            names.push_back(line.substr(0, line.find(':')));
            at = next + 2;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "MIME-Version", "Content-Type",
                                                   "Content-Transfer-Encoding"}));
        EXPECT_EQ(text.substr(end + 4), "body\r\n");
        EXPECT_NE(head.find("To: a@example.com"), std::string::npos);
    }
}

TEST_F(MailComposeTest, CancelWritesNothing) {
    composer->setSubject("x");
    composer->cancelButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ManualClock::advance(0);
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult>{MFMailComposeResultCancelled});
    EXPECT_TRUE(outbox().empty());
}

TEST_F(MailComposeTest, AnUnwritableOutboxFailsWithTheErrorAndNoHalfFile) {
    // A file where the outbox folder should be: nothing can be written into it.
    std::ofstream(MFMailComposeViewController::outboxPath()) << "not a folder";
    composer->setToRecipients({"support@example.com"});
    composer->setMessageBody("body", true);
    composer->send();
    ManualClock::advance(0);
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult>{MFMailComposeResultFailed});
    ASSERT_TRUE(delegate->error);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(NSSandbox::systemDirectory())) ++entries;
    EXPECT_EQ(entries, 1u);  // only the blocking file
}

TEST_F(MailComposeTest, CanSendMailOnlyWithAnAccount) {
    EXPECT_TRUE(MFMailComposeViewController::canSendMail());
    ::unsetenv(MFMailComposeViewController::kAccountEnvironmentVariable);
    EXPECT_FALSE(MFMailComposeViewController::canSendMail());
    ::setenv(MFMailComposeViewController::kAccountEnvironmentVariable, "", 1);
    EXPECT_FALSE(MFMailComposeViewController::canSendMail());
}

TEST_F(MailComposeTest, TheScreenShowsTheFieldsAndTheBodyAsText) {
    composer->setToRecipients({"a@example.com", "b@example.com"});
    composer->setSubject("Report");
    composer->setMessageBody("one<br>two<hr/>three <b>bold</b>", true);
    const auto lines = composer->screenLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "From: owner@example.org");
    EXPECT_EQ(lines[1], "To: a@example.com, b@example.com");
    EXPECT_EQ(lines[2], "Subject: Report");
    // The caret stands at the body's start: typing goes before the app's text.
    EXPECT_EQ(lines[3], "\u258Fone\ntwo\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\nthree bold");
    EXPECT_EQ(composer->cancelButton()->titleForState(UIControlStateNormal), "Cancel");
    EXPECT_EQ(composer->sendButton()->titleForState(UIControlStateNormal), "Send");
}

// Typed text goes before the app's body, escaped in an HTML body; deleting takes back whole
// characters and never the app's text.
TEST_F(MailComposeTest, TypedTextGoesBeforeTheBodyAndIsSent) {
    composer->setMessageBody("<p>Device: x</p>", true);
    composer->insertText("Hi <you> & é");
    composer->deleteBackward();  // the é, both bytes
    composer->insertText("e\nbye");
    EXPECT_EQ(composer->typedText(), "Hi <you> & e\nbye");
    EXPECT_EQ(composer->composedBody(), "Hi &lt;you&gt; &amp; e<br>bye<br><p>Device: x</p>");
    EXPECT_EQ(composer->screenLines().back(), "Hi <you> & e\nbye\u258F\nDevice: x");
    for (int i = 0; i < 40; ++i) composer->deleteBackward();
    EXPECT_EQ(composer->composedBody(), "<p>Device: x</p>");

    composer->setMessageBody("plain", false);
    composer->insertText("typed");
    EXPECT_EQ(composer->composedBody(), "typed\nplain");
    composer->sendButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ManualClock::advance(0);
    auto files = outbox();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("typed\r\nplain"), std::string::npos) << written;
}

// On screen the body has the lines its text needs, not the one line of a field; an address
// longer than a line of the sheet wraps, not cut short; the buttons are as wide as their titles.
TEST_F(MailComposeTest, ThePresentedBodyShowsEveryLineOfItsText) {
    UIApplication::sharedApplication()->resetForTesting();
    auto below = std::make_shared<UIViewController>();
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(below);
    window->makeKeyAndVisible();
    auto sheet = std::make_shared<MFMailComposeViewController>();
    sheet->setSubject("Feedback");
    sheet->setToRecipients({"feedback@firmware-browser.invalid", "second-reader@firmware-browser.invalid"});
    sheet->setMessageBody("first line<br>second line<hr>Device: phone<br>System: 15.0<br>last line", true);
    below->presentViewController(sheet, false);
    ManualClock::advance(1);

    const std::string text = UIScreenTextCapture().text();
    for (const char* line : {"[Cancel]", "[Send]", "To: feedback@firmware-browser.invalid,",
                             "second-reader@firmware-browser.invalid",
                             "Subject: Feedback", "first line", "second line", "\u2500\u2500\u2500", "Device: phone",
                             "System: 15.0", "last line"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("\u2026"), std::string::npos) << "no line is cut short:\n" << text;
    window->setHidden(true);
    UIApplication::sharedApplication()->resetForTesting();
}

// Shown over another screen, the composer covers it, and a finger on its
// buttons reaches them (not the bar they sit in).
TEST_F(MailComposeTest, FingerTapsOnThePresentedComposersButtonsSendAndCancel) {
    struct Case {
        const char* name;
        std::shared_ptr<UIButton> (MFMailComposeViewController::*button)();
        MFMailComposeResult result;
        std::size_t files;
    };
    const Case cases[] = {{"send", &MFMailComposeViewController::sendButton, MFMailComposeResultSent, 1},
                          {"cancel", &MFMailComposeViewController::cancelButton, MFMailComposeResultCancelled, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIApplication::sharedApplication()->resetForTesting();
        std::filesystem::remove_all(MFMailComposeViewController::outboxPath());
        auto below = std::make_shared<UIViewController>();
        auto words = std::make_shared<UILabel>(CGRectMake(16, 60, 300, 400));
        words->setNumberOfLines(0);
        words->setText(std::string(40, 'x') + "\nunderneath\nunderneath\nunderneath");
        below->view()->addSubview(words);
        auto window = std::make_shared<UIWindow>();
        window->setRootViewController(below);
        window->makeKeyAndVisible();
        auto sheet = std::make_shared<MFMailComposeViewController>();
        auto heard = std::make_shared<RecordingMailDelegate>();
        sheet->setMailComposeDelegate(heard);
        sheet->setSubject("Feedback");
        below->presentViewController(sheet, false);
        ManualClock::advance(1);

        UIScreenText screen = UIScreenTextCapture();
        EXPECT_EQ(screen.text().find("underneath"), std::string::npos) << screen.text();
        auto button = (*sheet.*c.button)();
        CGRect r = button->convertRectToView(button->bounds(), nullptr);
        UITouchInjection::tap(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), window.get());
        ManualClock::advance(0);
        EXPECT_EQ(heard->results, std::vector<MFMailComposeResult>{c.result});
        EXPECT_EQ(outbox().size(), c.files);
        window->setHidden(true);
    }
    UIApplication::sharedApplication()->resetForTesting();
}

// In a window area narrower than the screen (the host's narrow pane) the composer's bar and
// fields take the window's width: Send shows in it and a finger reaches it, and typed text
// wraps inside it instead of running past its edge.
TEST_F(MailComposeTest, InANarrowerWindowAreaTheBarAndFieldsTakeItsWidth) {
    auto app = UIApplication::sharedApplication();
    const auto window = presentComposer("", false);
    constexpr int kColumns = 40;
    app->resizeWindowArea(CGSizeMake(kColumns * kScreenTextColumnPoints, UIScreen::mainScreen()->bounds().size.height));
    const std::string line = "the quick brown fox jumps over the lazy dog and keeps running far away";
    composer->insertText(line);
    ManualClock::advance(1);

    const std::string text = UIScreenTextCapture().text();
    std::istringstream rows(text);
    for (std::string row; std::getline(rows, row);) {
        const auto cells = std::count_if(row.begin(), row.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        EXPECT_LE(cells, kColumns) << "past the window's edge: " << row << "\n" << text;
    }
    std::istringstream words(line);
    for (std::string word; words >> word;) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    EXPECT_NE(text.find("[Send]"), std::string::npos) << text;

    auto send = composer->sendButton();
    const CGRect r = send->convertRectToView(send->bounds(), nullptr);
    EXPECT_LE(CGRectGetMaxX(r), kColumns * kScreenTextColumnPoints);
    UITouchInjection::tap(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), window.get());
    ManualClock::advance(0);
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult>{MFMailComposeResultSent});
    window->setHidden(true);
    app->resizeWindowArea(UIScreen::mainScreen()->bounds().size);
    app->resetForTesting();
}

// Backspace takes back what the eye sees as one character, however many code points make it;
// bytes that are no UTF-8 are kept as replacement characters, never written out as they came.
TEST_F(MailComposeTest, DeletingTakesBackAWholeCharacter) {
    struct Case {
        const char* name;
        std::string typed;
    };
    const Case cases[] = {
        {"a letter of two bytes", "\u00e9"},
        {"a letter and its accent", "e\u0301"},
        {"a letter with two marks", "a\u0323\u0302"},
        {"a flag of two regional letters", "\U0001F1EB\U0001F1F7"},
        {"a family joined by zero-width joiners", "\U0001F469\u200D\U0001F469\u200D\U0001F467"},
        {"a wide character", "\u65E5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = std::make_shared<MFMailComposeViewController>();
        mail->insertText("ab");
        mail->insertText(c.typed);
        EXPECT_EQ(mail->typedText(), "ab" + c.typed);
        mail->deleteBackward();
        EXPECT_EQ(mail->typedText(), "ab");
    }
    composer->insertText("a\xff\xc3");
    EXPECT_EQ(composer->typedText(), "a\uFFFD\uFFFD");
}

// Cancel after typing asks first, as an action sheet over the composer: keeping on editing
// keeps the text and the composer, deleting the draft finishes as cancelled and writes nothing.
TEST_F(MailComposeTest, CancelAfterTypingAsksToDeleteTheDraftOrKeepEditing) {
    const auto window = presentComposer("device", false);
    composer->insertText("a draft");

    auto answer = [&](const char* title) {
        composer->cancelButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
        ManualClock::advance(1);
        auto question = std::dynamic_pointer_cast<UIAlertController>(composer->discardQuestion());
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(composer->presentedViewController(), question);
        EXPECT_EQ(question->preferredStyle(), UIAlertControllerStyleActionSheet);
        const UIScreenText screen = UIScreenTextCapture();
        EXPECT_NE(screen.elementWithText(MFMailComposeViewController::kDeleteDraftTitle), nullptr) << screen.text();
        EXPECT_NE(screen.elementWithText(MFMailComposeViewController::kKeepEditingTitle), nullptr) << screen.text();
        EXPECT_TRUE(delegate->results.empty());
        for (const auto& action : question->actions())
            if (action->title() == title) {
                auto button = question->buttonForAction(action);
                const CGRect r = button->convertRectToView(button->bounds(), nullptr);
                UITouchInjection::tap(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), window.get());
            }
        ManualClock::advance(1);
        EXPECT_EQ(composer->presentedViewController(), nullptr);
    };
    answer(MFMailComposeViewController::kKeepEditingTitle);
    EXPECT_TRUE(delegate->results.empty());
    EXPECT_EQ(composer->typedText(), "a draft");
    EXPECT_NE(UIScreenTextCapture().text().find("a draft"), std::string::npos);

    answer(MFMailComposeViewController::kDeleteDraftTitle);
    EXPECT_EQ(delegate->results, std::vector<MFMailComposeResult>{MFMailComposeResultCancelled});
    EXPECT_TRUE(outbox().empty());
    window->setHidden(true);
    UIApplication::sharedApplication()->resetForTesting();
}

// The body shows a caret after what was typed, and scrolls so that it stays on screen however
// many lines are typed, and back as they are deleted.
TEST_F(MailComposeTest, TheCaretFollowsTypingAndStaysOnScreen) {
    const auto window = presentComposer("<br><br><br><hr>Device info:<br>phone<hr>", true);
    const std::string caret = MFMailComposeViewController::kCaret;
    auto screen = [] { return UIScreenTextCapture().text(); };
    EXPECT_NE(screen().find(caret), std::string::npos) << screen();

    auto word = [](int n) { return std::string("line") + (n < 10 ? "0" : "") + std::to_string(n); };
    for (int n = 1; n <= 60; ++n) {
        composer->insertText((n > 1 ? "\n" : "") + word(n));
        const std::string text = screen();
        ASSERT_NE(text.find(word(n) + caret), std::string::npos) << "after line " << n << ":\n" << text;
    }
    std::string text = screen();
    EXPECT_EQ(text.find(word(1)), std::string::npos) << text;  // scrolled off
    EXPECT_EQ(text.find("Device info:"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: Feedback"), std::string::npos) << text;  // the fields stay

    // Deleting goes back up: the caret stays on screen, and the first lines come back.
    while (composer->typedText().size() > word(1).size()) {
        composer->deleteBackward();
        ASSERT_NE(screen().find(caret), std::string::npos) << composer->typedText().size() << "\n" << screen();
    }
    text = screen();
    EXPECT_NE(text.find(word(1) + caret), std::string::npos) << text;
    EXPECT_NE(text.find("Device info:"), std::string::npos) << text;
    window->setHidden(true);
    UIApplication::sharedApplication()->resetForTesting();
}

// A draft longer than the body keeps its lines in view when the window area narrows (each line
// wraps in more) and widens again, or only narrows less: the view scrolls no further than the
// text's end, the rows above the caret show the lines typed before it, in order, and what is
// typed next goes on below them.
TEST_F(MailComposeTest, TheDraftStaysInViewWhenTheWindowAreaNarrowsAndWidens) {
    auto app = UIApplication::sharedApplication();
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    const std::string caret = MFMailComposeViewController::kCaret;
    // A line the body wraps in two at the screen's width, in four at 40 columns.
    auto line = [](int n) {
        return std::string("line") + (n < 10 ? "0" : "") + std::to_string(n) + " of the draft that fills the body down to its end";
    };
    // The typed lines the screen shows, top to bottom, up to the caret's row.
    auto linesShown = [&](const std::string& text) {
        std::vector<int> shown;
        std::istringstream rows(text);
        for (std::string row; std::getline(rows, row);) {
            for (int n = 1; n <= 40; ++n)
                if (row.find(line(n).substr(0, 24)) != std::string::npos) shown.push_back(n);
            if (row.find(caret) != std::string::npos) break;
        }
        return shown;
    };
    const struct {
        const char* name;
        std::vector<int> columns;  // the widths the area takes one after the other
    } cases[] = {
        {"narrowed to 40 columns and widened", {40, 0}},
        {"narrowed to 60 columns and widened", {60, 0}},
        {"narrowed to 40 columns, then to 60", {40, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        composer = std::make_shared<MFMailComposeViewController>();
        const auto window = presentComposer("<br><br><br><hr>Device info:<br>phone<hr>", true);
        for (int n = 1; n <= 34; ++n) composer->insertText(line(n) + "\n");
        ManualClock::advance(1);
        const auto before = linesShown(UIScreenTextCapture().text());
        for (const int columns : c.columns) {
            app->resizeWindowArea(columns ? CGSizeMake(columns * kScreenTextColumnPoints, screen.height) : screen);
            ManualClock::advance(1);
        }
        std::string text = UIScreenTextCapture().text();
        const auto shown = linesShown(text);
        // (At 60 columns the text's end, the app's body below the caret, takes the view's lower part.)
        ASSERT_GE(shown.size(), 4u) << text;
        EXPECT_EQ(shown.back(), 34) << text;
        for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] + 1) << text;
        // Back at the width it was typed at, the view is as it was.
        if (c.columns.back() == 0) EXPECT_EQ(shown, before) << text;

        composer->insertText("next");
        text = UIScreenTextCapture().text();
        EXPECT_NE(text.find("next" + caret), std::string::npos) << text;
        EXPECT_EQ(linesShown(text).size(), shown.size()) << text;
        window->setHidden(true);
        app->resizeWindowArea(screen);
        app->resetForTesting();
    }
}

}  // namespace
