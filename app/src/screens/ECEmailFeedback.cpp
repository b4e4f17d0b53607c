/*
 * Presents a mail composer filled with recipients, subject and an HTML body that ends in device
 * and app version details, or an alert when the device cannot send mail. showOnViewController
 * stores the completion, the presenter and a strong reference to the wrapper itself, so the
 * wrapper lives while the composer is up even after the caller drops it.
 * mailComposeControllerDidFinish dismisses the composer, takes the completion out and calls it at
 * most once, then releases that self reference. Every accessor guards its field with lock_.
 */
#include <app/screens/ECEmailFeedback.h>

#include <device_and_dates/DVDeviceInfo.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSLocalizedString.h>
#include <platform_uikit/UIAlertView.h>
#include <platform_uikit/UIDevice.h>

namespace {

// Escapes four characters; for example A&B<1> becomes A&amp;B&lt;1&gt;, and every other character
// is copied as is.
std::string escapeHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A missing Info.plist key gives the text "(null)"; a value that is not a string gives its
// description.
std::string infoText(const char* key) {
    Value v = NSBundle::mainBundle()->infoDictionary().objectForKey(Value(key));
    if (v.isNull()) return "(null)";
    return v.isString() ? v.asStdString() : v.description();
}

}  // namespace

ECEmailFeedback::Completion ECEmailFeedback::completion() const {
    std::lock_guard guard(lock_);
    return completion_;
}
void ECEmailFeedback::setCompletion(Completion completion) {
    std::lock_guard guard(lock_);
    completion_ = std::move(completion);
}
UIViewControllerPtr ECEmailFeedback::viewController() const {
    std::lock_guard guard(lock_);
    return viewController_;
}
void ECEmailFeedback::setViewController(UIViewControllerPtr controller) {
    std::lock_guard guard(lock_);
    viewController_ = std::move(controller);
}
std::shared_ptr<ECEmailFeedback> ECEmailFeedback::strongSelf() const {
    std::lock_guard guard(lock_);
    return strongSelf_;
}
void ECEmailFeedback::setStrongSelf(std::shared_ptr<ECEmailFeedback> self) {
    // `previous` may be the last handle on this object: it goes after the lock is released.
    std::shared_ptr<ECEmailFeedback> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(strongSelf_, std::move(self));
    }
}

// Lines are joined with "<br>" between them, none leading. With model M, system S, version V and
// build B the body ends in "<hr>Device info:<br>M<br>iOS S<br>App Version V (B)<br><hr>", each
// value HTML-escaped.
std::string ECEmailFeedback::messageBody(const std::string& model, const std::string& systemVersion,
                                         const std::string& shortVersion, const std::string& build) {
    const std::string lines[] = {
        "<br><br><br><br><br><br><br><br><br><br><br>",
        "<hr>Device info:",
        escapeHTML(model),
        "iOS " + escapeHTML(systemVersion),
        "App Version " + escapeHTML(shortVersion) + " (" + escapeHTML(build) + ")",
        "<hr>",
    };
    std::string body;
    for (const auto& line : lines) {
        if (!body.empty()) body += "<br>";
        body += line;
    }
    return body;
}

void ECEmailFeedback::showOnViewController(const UIViewControllerPtr& controller, Completion completion) {
    // When mail cannot be sent, only the alert is shown, on the main queue; the completion is
    // never called and nothing is stored.
    if (!MFMailComposeViewController::canSendMail()) {
        dispatch_async(dispatch_get_main_queue(), [] {
            auto alert = std::make_shared<UIAlertView>(NSLocalizedString("SendFaildTitle"),
                                                       NSLocalizedString("SendFaildContent"), nullptr, std::nullopt,
                                                       std::vector<std::string>{NSLocalizedString("SendFaildOk")});
            alert->show();
        });
        return;
    }
    // Nothing to present on: nothing is kept, as no composer could ever answer.
    if (!controller) return;
    // shared_from_this needs the wrapper to be owned by a shared_ptr already, as sendMail's
    // make_shared does.
    auto self = std::static_pointer_cast<ECEmailFeedback>(shared_from_this());
    setCompletion(std::move(completion));
    setViewController(controller);
    // This self reference is the only thing keeping the wrapper alive until the composer finishes.
    setStrongSelf(self);

    auto composer = std::make_shared<MFMailComposeViewController>();
    composer->setMailComposeDelegate(self);
    if (tintColor()) composer->navigationBar()->setTintColor(tintColor());
    composer->setToRecipients(toRecipients());
    composer->setSubject(subject());
    composer->setMessageBody(messageBody(DVDeviceInfo::deviceInfo()->modelString(),
                                         UIDevice::currentDevice()->systemVersion(),
                                         infoText("CFBundleShortVersionString"), infoText("CFBundleVersion")),
                             true);
    controller->presentViewController(composer, true);
}

void ECEmailFeedback::mailComposeControllerDidFinish(MFMailComposeViewController&, MFMailComposeResult result,
                                                     NSErrorPtr error) {
    // Keeps this wrapper alive to the end of the call, whatever the callbacks drop.
    auto keep = strongSelf();
    // Dismisses before the completion runs, so the completion sees the presenter without the
    // composer.
    if (auto presenter = viewController()) presenter->dismissViewControllerAnimated(true);
    setViewController(nullptr);
    Completion done;
    {
        std::lock_guard guard(lock_);
        // Taken out under the lock and called outside it, so a completion that touches this
        // wrapper cannot deadlock, and a second finish finds nothing to call.
        done = std::exchange(completion_, nullptr);
    }
    if (done) done(result, error);
    setStrongSelf(nullptr);
}
