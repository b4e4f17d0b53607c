#pragma once
// The mail composer: a screen with From, To, Subject and the body, Cancel and
// Send. Send writes an RFC 5322 message (UTF-8, quoted-printable) into the
// sandbox's System/Outbox/ atomically; the delegate hears the result on the
// main queue. It never dismisses itself: the presenter does. Cancel after
// typing asks first (an action sheet: delete the draft or keep editing). The
// body shows a caret where typing goes and scrolls to keep it in view. The bar
// and the fields take the sheet's width, which follows its window's.
//
// Main thread; the delegate is held weakly.

#include <platform_uikit/UIButton.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UINavigationBar.h>
#include <platform_uikit/UIViewController.h>

#include <platform_runtime/NSError.h>

#include <memory>
#include <string>
#include <vector>

enum MFMailComposeResult : int64_t {
    MFMailComposeResultCancelled = 0,
    MFMailComposeResultSaved = 1,
    MFMailComposeResultSent = 2,
    MFMailComposeResultFailed = 3,
};

class MFMailComposeViewController;

class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    // Main queue; `error` only for Failed.
    virtual void mailComposeControllerDidFinish(MFMailComposeViewController& controller, MFMailComposeResult result,
                                                NSErrorPtr error) = 0;
};

class MFMailComposeViewController : public UIViewController {
    NS_CLASS(MFMailComposeViewController, UIViewController)
public:
    // The device's mail account (the From address): $APP_MAIL_ACCOUNT.
    static constexpr const char* kAccountEnvironmentVariable = "APP_MAIL_ACCOUNT";
    // Where sent messages go, under the sandbox's System folder.
    static constexpr const char* kOutboxFolder = "Outbox";
    // YES when a mail account is configured.
    static bool canSendMail();
    static std::string outboxPath();

    std::shared_ptr<MFMailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(const std::shared_ptr<MFMailComposeViewControllerDelegate>& d) { delegate_ = d; }

    void setToRecipients(std::vector<std::string> recipients);
    void setSubject(std::string subject);
    void setMessageBody(std::string body, bool isHTML);
    const std::vector<std::string>& toRecipients() const { return to_; }
    const std::string& subject() const { return subject_; }
    const std::string& messageBody() const { return body_; }
    bool isHTML() const { return html_; }
    // Typing into the body, as the keyboard does: the caret stands at the body's start when the
    // composer opens, so typed text goes before what the app put there. Text is kept as UTF-8
    // (malformed bytes become U+FFFD). deleteBackward removes the last character typed (a whole
    // composed character: a letter with its marks, an emoji sequence); the app's text is not
    // typed and stays.
    void insertText(const std::string& text);
    void deleteBackward();
    const std::string& typedText() const { return typed_; }
    // What Send writes as the body: the typed text (escaped, line breaks as <br> in an HTML
    // body), then the app's body on a line of its own.
    std::string composedBody() const;

    // The composer's bar (tint and bar tint are the app's to set).
    const std::shared_ptr<UINavigationBar>& navigationBar() const { return bar_; }
    // The screen's parts, made with the view.
    std::shared_ptr<UIButton> cancelButton();
    std::shared_ptr<UIButton> sendButton();
    // The body as the screen shows it: <br> a line break, <hr> a rule, other tags dropped.
    static std::string displayText(const std::string& html);
    // What the screen shows, top to bottom: "From: …", "To: …", "Subject: …", the body (from
    // its first line in view, the caret where typing goes).
    std::vector<std::string> screenLines();
    // The caret in the body's text.
    static constexpr const char* kCaret = "\u258F";
    // The question Cancel asks when text was typed, while it is presented.
    std::shared_ptr<UIViewController> discardQuestion() const;
    static constexpr const char* kDeleteDraftTitle = "Delete Draft";
    static constexpr const char* kKeepEditingTitle = "Keep Editing";

    // The buttons' actions. Cancel finishes at once when nothing was typed; else it asks, and
    // finishes only when the draft is deleted.
    void cancel();
    void send();

    // The message Send writes (CRLF lines), for a given date.
    std::string messageText(const NSDate& date) const;

    MFMailComposeViewController();
    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    void finish(MFMailComposeResult result, NSErrorPtr error);
    void askToDiscard();
    void refreshLabels();
    void layoutFields();
    // The body's text from its first line in view, which follows the caret through `room`
    // points of body `width` points wide.
    std::string bodyInView(double room, double width);

    std::weak_ptr<MFMailComposeViewControllerDelegate> delegate_;
    std::vector<std::string> to_;
    std::string subject_, body_, typed_;
    bool html_ = false;
    std::shared_ptr<UINavigationBar> bar_;
    std::shared_ptr<UIButton> cancelButton_, sendButton_;
    std::shared_ptr<UILabel> fromLabel_, toLabel_, subjectLabel_, bodyLabel_;
    std::size_t firstBodyLine_ = 0;  // the body's first line in view
    std::size_t rowsBelowCaret_ = 0;  // the lines the view shows below the caret's
    double bodyWidth_ = 0;            // the width the body's lines were last broken at
    std::weak_ptr<UIViewController> question_;
};
