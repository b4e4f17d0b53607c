/*
 * Holds loaded content in memory instead of fetching it. Loading data or HTML stores the bytes,
 * type, encoding name and base URL and marks the view for redisplay; loading a request only keeps
 * the request. Each load returns a fresh navigation whose delegate callbacks are posted to the
 * main queue: start, commit and finish for data, and start followed by an unsupported-URL failure
 * for a request. The document's text is decoded with the encoding WebDocumentEncoding picks, and
 * the title is cut out of that text.
 */
#include <platform_uikit/WKWebView.h>

#include <platform_uikit/WebDocumentEncoding.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_foundation/NSStringEncoding.h>
#include <platform_net/NSURL.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLRequest.h>
#include <platform_runtime/UTF16.h>

#include <algorithm>
#include <cctype>

WKNavigationPtr WKWebView::announce(bool fail) {
    auto navigation = std::make_shared<WKNavigation>();
    // A weak reference, so pending callbacks do not keep the view alive. If the view is gone or
    // has no delegate when the block runs, nothing is reported.
    std::weak_ptr<WKWebView> weak = std::static_pointer_cast<WKWebView>(shared_from_this());
    dispatch_async(dispatch_get_main_queue(), [weak, navigation, fail] {
        auto self = weak.lock();
        auto d = self ? self->navigationDelegate() : nullptr;
        if (!d) return;
        d->webViewDidStartProvisionalNavigation(*self, navigation.get());
        if (fail) {
            NSError error(NSURLErrorDomain, NSURLErrorUnsupportedURL);
            d->webViewDidFailNavigation(*self, navigation.get(), error);
            return;
        }
        d->webViewDidCommitNavigation(*self, navigation.get());
        d->webViewDidFinishNavigation(*self, navigation.get());
    });
    // Returned before any callback has run, so a caller can keep it and match it against the
    // delegate's later calls.
    return navigation;
}

WKNavigationPtr WKWebView::loadData(Value::Data data, const std::string& MIMEType,
                                    const std::string& characterEncodingName, std::shared_ptr<NSURL> baseURL) {
    data_ = std::move(data);
    mime_ = MIMEType;
    encoding_ = characterEncodingName;
    url_ = std::move(baseURL);
    ++loads_;
    setNeedsDisplay();
    return announce(false);
}

WKNavigationPtr WKWebView::loadHTMLString(const std::string& html, std::shared_ptr<NSURL> baseURL) {
    // A string is text already: read as UTF-8 whatever its <meta> says. Bytes that are not
    // UTF-8 were never text, and are read as an unlabelled page's.
    const char* encoding = isValidUtf8(html) ? "UTF-8" : "";
    // Bytes that are not valid UTF-8 get no encoding name, so WebDocumentEncoding looks for a meta
    // declaration and otherwise falls back to Windows-1252.
    return loadData(Value::Data(html.begin(), html.end()), "text/html", encoding, std::move(baseURL));
}

WKNavigationPtr WKWebView::loadRequest(std::shared_ptr<NSURLRequest> request) {
    request_ = std::move(request);
    return announce(true);
}

std::string WKWebView::documentText() const {
    const std::string_view bytes(reinterpret_cast<const char*>(data_.data()), data_.size());
    const NSStringEncoding encoding = WebDocumentEncoding(bytes, mime_, encoding_);
    // Only when decoding yields no string at all are the raw bytes sanitised as UTF-8 instead.
    if (auto text = NSString::initWithDataReplacingInvalid(data_, encoding)) return *text;
    return sanitizeUtf8(bytes);
}

// Positions found in the lowercased copy are used on the original text, since ASCII lowercasing
// keeps every byte in place. Example: "<TITLE>Hi</TITLE>" gives open 0, start 6 and end 9, so the
// title is substr(7, 2), "Hi", with its case kept.
std::string WKWebView::title() const {
    std::string text = documentText();
    // In ASCII: a locale's rules (Turkish 'I') would miss "<TITLE>".
    std::string low = NSString::lowercaseASCII(text);
    auto open = low.find("<title");
    if (open == std::string::npos) return {};
    auto start = low.find('>', open);
    // When start is npos, this search is also npos, so the single check below covers a missing '>'
    // as well.
    auto end = low.find("</title>", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return text.substr(start + 1, end - start - 1);
}
