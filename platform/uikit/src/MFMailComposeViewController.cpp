#include <platform_uikit/MFMailComposeViewController.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/Base64.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_foundation/NSStringComponents.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/UTF16.h>
#include <platform_uikit/TextLayout.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIBarButtonItem.h>
#include <platform_uikit/UIColor.h>
#include <platform_uikit/UINavigationItem.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScreenText.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

// The sheet's fields: a column below the bar, each at least a line tall, with a gap between.
constexpr double kFieldsTop = 52;
constexpr double kFieldInset = 16;
constexpr double kFieldLine = 22;
constexpr double kFieldGap = 8;
constexpr double kBottomMargin = 16;
// The narrowest a field is laid out: a sheet narrower than its insets still wraps its text.
constexpr double kNarrowestField = 20;

std::string account() {
    const char* env = std::getenv(MFMailComposeViewController::kAccountEnvironmentVariable);
    return env ? env : "";
}

bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c == '\r' || c == '\n') return false;
    return true;
}

// A header value: as is when plain ASCII, else one UTF-8 encoded word.
std::string headerText(const std::string& s) {
    if (isAscii(s)) return s;
    return "=?utf-8?B?" + NSDataBase64EncodedString(s.data(), s.size()) + "?=";
}

// An address header's text on one line: a line break in an address (or the account) would end
// the header there and start whatever followed as a header of its own, or as the body.
std::string oneLine(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// Quoted-printable (RFC 2045): lines of at most 76 characters, soft breaks
// with "=", the source's line breaks kept as CRLF.
std::string quotedPrintable(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out, line;
    auto flushLine = [&](bool hard) {
        out += line;
        out += hard ? "\r\n" : "=\r\n";
        line.clear();
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string src = text.substr(start, end - start);
        if (!src.empty() && src.back() == '\r') src.pop_back();
        for (std::size_t i = 0; i < src.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(src[i]);
            const bool last = i + 1 == src.size();
            std::string piece;
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
                piece.assign(1, static_cast<char>(c));
            else
                piece = {'=', hex[c >> 4], hex[c & 15]};
            if (line.size() + piece.size() > 75) flushLine(false);
            line += piece;
        }
        if (end == text.size()) break;
        flushLine(true);
        start = end + 1;
    }
    out += line;
    return out + "\r\n";
}

// The byte offsets at which the lines of `text` begin, as a label `width` points wide lays it out
// in a font of `pointSize` (at words). A line break belongs to no line: it ends its paragraph.
std::vector<std::size_t> lineStarts(const std::string& text, double pointSize, double width) {
    const auto layout = TextLayout::layoutText(text, pointSize, width, 0, 0, NSLineBreakByWordWrapping);
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    for (const auto& line : layout.lines) {
        starts.push_back(at);
        for (std::size_t i = 0; i < line.glyphs.size() && at < text.size(); ++i) (void)decodeUtf8(text, at);
        std::size_t next = at;
        if (next >= text.size()) continue;
        const char32_t c = decodeUtf8(text, next);
        if (c == U'\r' && next < text.size() && text[next] == '\n') ++next;  // CR LF: one break
        else if (c != U'\n' && c != U'\u2028' && c != U'\u2029') continue;  // wrapped, not broken
        at = next;
    }
    if (starts.empty()) starts.push_back(0);
    return starts;
}

std::string rfc5322Date(const NSDate& date) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

MFMailComposeViewController::MFMailComposeViewController() : bar_(std::make_shared<UINavigationBar>()) {}

bool MFMailComposeViewController::canSendMail() { return !account().empty(); }

std::string MFMailComposeViewController::outboxPath() {
    return stringByAppendingPathComponent(NSSandbox::systemDirectory(), kOutboxFolder);
}

void MFMailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    to_ = std::move(recipients);
    refreshLabels();
}
void MFMailComposeViewController::setSubject(std::string subject) {
    subject_ = std::move(subject);
    refreshLabels();
}
void MFMailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    html_ = isHTML;
    refreshLabels();
}

void MFMailComposeViewController::insertText(const std::string& text) {
    typed_ += sanitizeUtf8(text);
    refreshLabels();
}

void MFMailComposeViewController::deleteBackward() {
    if (typed_.empty()) return;
    const std::size_t units = utf16Length(typed_);
    const NSRange last = NSString::rangeOfComposedCharacterSequencesForRange(typed_, NSMakeRange(units - 1, 1));
    typed_ = utf16Substring(typed_, 0, last.location);
    refreshLabels();
}

std::string MFMailComposeViewController::composedBody() const {
    if (typed_.empty()) return body_;
    if (!html_) return typed_ + "\n" + body_;
    std::string escaped;
    for (char c : typed_) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '\n': escaped += "<br>"; break;
        default: escaped += c;
        }
    }
    return escaped + "<br>" + body_;
}

std::string MFMailComposeViewController::displayText(const std::string& html) {
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] != '<') {
            out += html[i++];
            continue;
        }
        const std::size_t close = html.find('>', i);
        if (close == std::string::npos) {
            out += html.substr(i);
            break;
        }
        std::string tag;
        for (char c : html.substr(i + 1, close - i - 1))
            if (c != ' ' && c != '/') tag += NSString::lowercaseASCII(c);
        if (tag == "br") out += '\n';
        if (tag == "hr") out += "\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n";
        i = close + 1;
    }
    return out;
}

void MFMailComposeViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    const double width = view->bounds().size.width;
    bar_->setFrame(CGRectMake(0, 0, width, 44));
    view->addSubview(bar_);
    cancelButton_ = UIButton::buttonWithType(UIButtonTypeSystem);
    cancelButton_->setTitle("Cancel", UIControlStateNormal);
    sendButton_ = UIButton::buttonWithType(UIButtonTypeSystem);
    sendButton_->setTitle("Send", UIControlStateNormal);
    std::weak_ptr<NSObject> weak = weak_from_this();
    cancelButton_->addTarget(nullptr, "cancel", [weak](UIControl&, UIEvent*) {
        if (auto self = std::static_pointer_cast<MFMailComposeViewController>(weak.lock())) self->cancel();
    }, UIControlEventTouchUpInside);
    sendButton_->addTarget(nullptr, "send", [weak](UIControl&, UIEvent*) {
        if (auto self = std::static_pointer_cast<MFMailComposeViewController>(weak.lock())) self->send();
    }, UIControlEventTouchUpInside);
    // As wide as their titles, as the bar's own buttons are.
    for (const auto& button : {cancelButton_, sendButton_}) {
        button->sizeToFit();
        button->setFrame(CGRectMake(0, 0, button->frame().size.width, 44));
    }
    // Placed by the bar as its item's buttons: views added to the bar directly would lie
    // under its content view, which takes their taps.
    auto item = std::make_shared<UINavigationItem>();
    item->setLeftBarButtonItem(UIBarButtonItem::withCustomView(cancelButton_));
    item->setRightBarButtonItem(UIBarButtonItem::withCustomView(sendButton_));
    bar_->pushNavigationItem(item);
    // Opaque, as a full-screen sheet: what it covers does not show through.
    view->setBackgroundColor(UIColor::systemBackgroundColor());
    // Every field wraps: an address or a subject longer than a line shows whole.
    for (auto* label : {&fromLabel_, &toLabel_, &subjectLabel_, &bodyLabel_}) {
        *label = std::make_shared<UILabel>(CGRectMake(kFieldInset, kFieldsTop, width - 2 * kFieldInset, kFieldLine));
        (*label)->setNumberOfLines(0);
        view->addSubview(*label);
    }
    setView(view);
    refreshLabels();
}

void MFMailComposeViewController::refreshLabels() {
    if (!fromLabel_) return;
    fromLabel_->setText("From: " + account());
    toLabel_->setText("To: " + joined(to_, ", "));
    subjectLabel_->setText("Subject: " + subject_);
    layoutFields();
}

std::string MFMailComposeViewController::bodyInView(double room, double width) {
    const std::string shown = html_ ? displayText(body_) : body_;
    const std::string text = typed_ + kCaret + (typed_.empty() ? "" : "\n") + shown;
    const UIFont& font = *bodyLabel_->font();
    const auto starts = lineStarts(text, font.pointSize(), width);
    // The line the caret stands on: the last one starting at or before it.
    const std::size_t caret = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), typed_.size()) - starts.begin() - 1);
    // A line of the body takes at least a row of the screen's text, which is taller than a line
    // of text: the caret kept in the lines that fit that way stays in view on the text screen.
    const double pitch = std::max(font.lineHeight(), kScreenTextRowPoints);
    const std::size_t inView = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(room / pitch)));
    // Broken into lines at another width (the sheet narrowed or widened), the text has other
    // lines: the caret keeps its place counted from the view's bottom (at the bottom, where
    // typing leaves it), with the text before it above, and the view scrolls no further than the
    // text's last line at its bottom.
    if (width != bodyWidth_) {
        bodyWidth_ = width;
        const std::size_t through = caret + 1 + rowsBelowCaret_;
        firstBodyLine_ = through > inView ? through - inView : 0;
    }
    firstBodyLine_ = std::min(firstBodyLine_, starts.size() - std::min(starts.size(), inView));
    if (caret < firstBodyLine_) firstBodyLine_ = caret;
    if (caret >= firstBodyLine_ + inView) firstBodyLine_ = caret + 1 - inView;
    rowsBelowCaret_ = firstBodyLine_ + inView - 1 - caret;
    return text.substr(starts[firstBodyLine_]);
}

void MFMailComposeViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    layoutFields();
}

// The bar and the fields take the sheet's width (a window laid out narrower than its screen's
// too). The header fields take the lines their texts need, one below the other; the body takes
// what its text needs of the rest, down to the sheet's bottom edge.
void MFMailComposeViewController::layoutFields() {
    if (!bodyLabel_) return;
    const double sheetWidth = viewIfLoaded()->bounds().size.width;
    if (CGRect bar = bar_->frame(); bar.size.width != sheetWidth) {
        bar.size.width = sheetWidth;
        bar_->setFrame(bar);
    }
    const double width = std::max(kNarrowestField, sheetWidth - 2 * kFieldInset);
    double y = kFieldsTop;
    auto place = [&](UILabel& label, double height) {
        const CGRect frame = CGRectMake(kFieldInset, y, width, height);
        if (frame != label.frame()) label.setFrame(frame);
        y += height + kFieldGap;
    };
    for (const auto& field : {fromLabel_, toLabel_, subjectLabel_})
        place(*field, std::max(kFieldLine, std::ceil(field->sizeThatFits(CGSizeMake(width, 0)).height)));
    const double room = std::max(kFieldLine, viewIfLoaded()->bounds().size.height - y - kBottomMargin);
    if (std::string body = bodyInView(room, width); body != bodyLabel_->text()) bodyLabel_->setText(std::move(body));
    place(*bodyLabel_, std::clamp(bodyLabel_->sizeThatFits(CGSizeMake(width, room)).height, kFieldLine, room));
}

std::shared_ptr<UIButton> MFMailComposeViewController::cancelButton() {
    loadViewIfNeeded();
    return cancelButton_;
}
std::shared_ptr<UIButton> MFMailComposeViewController::sendButton() {
    loadViewIfNeeded();
    return sendButton_;
}

std::vector<std::string> MFMailComposeViewController::screenLines() {
    loadViewIfNeeded();
    return {fromLabel_->text(), toLabel_->text(), subjectLabel_->text(), bodyLabel_->text()};
}

std::string MFMailComposeViewController::messageText(const NSDate& date) const {
    std::string m;
    m += "From: " + oneLine(account()) + "\r\n";
    m += "To: " + oneLine(joined(to_, ", ")) + "\r\n";
    m += "Subject: " + headerText(subject_) + "\r\n";
    m += "Date: " + rfc5322Date(date) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += std::string("Content-Type: ") + (html_ ? "text/html" : "text/plain") + "; charset=utf-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    m += quotedPrintable(composedBody());
    return m;
}

void MFMailComposeViewController::cancel() {
    if (typed_.empty()) return finish(MFMailComposeResultCancelled, nullptr);
    askToDiscard();
}

std::shared_ptr<UIViewController> MFMailComposeViewController::discardQuestion() const {
    auto question = question_.lock();
    return question && presentedViewController() == question ? question : nullptr;
}

// As a phone's composer asks: an action sheet over the composer, where keeping on editing is
// the default (and the answer to a cancel).
void MFMailComposeViewController::askToDiscard() {
    if (presentedViewController()) return;
    auto question = UIAlertController::alertControllerWithTitle(std::nullopt, std::nullopt,
                                                                UIAlertControllerStyleActionSheet);
    std::weak_ptr<NSObject> weak = weak_from_this();
    question->addAction(UIAlertAction::actionWithTitle(kDeleteDraftTitle, UIAlertActionStyleDestructive,
                                                       [weak](UIAlertAction&) {
        auto self = std::static_pointer_cast<MFMailComposeViewController>(weak.lock());
        if (!self) return;
        self->typed_.clear();
        self->refreshLabels();
        self->finish(MFMailComposeResultCancelled, nullptr);
    }));
    auto keep = UIAlertAction::actionWithTitle(kKeepEditingTitle, UIAlertActionStyleCancel, nullptr);
    question->addAction(keep);
    question->setPreferredAction(keep);
    question_ = question;
    presentViewController(question, true);
}

void MFMailComposeViewController::send() {
    const std::string folder = outboxPath();
    (void)SandboxFile::makeFolders(folder.c_str());  // a failure shows in the write's error
    const std::string file = stringByAppendingPathComponent(folder, NSUUID::UUID()->UUIDString() + ".eml");
    const std::string text = messageText(NSDate::date());
    NSErrorPtr error;
    if (!NSDataFile::writeToFile(text.data(), text.size(), file, NSDataWritingAtomic, &error))
        return finish(MFMailComposeResultFailed, error);
    finish(MFMailComposeResultSent, nullptr);
}

void MFMailComposeViewController::finish(MFMailComposeResult result, NSErrorPtr error) {
    auto self = std::static_pointer_cast<MFMailComposeViewController>(shared_from_this());
    dispatch_async(dispatch_get_main_queue(), [self, result, error] {
        if (auto delegate = self->mailComposeDelegate()) delegate->mailComposeControllerDidFinish(*self, result, error);
    });
}
