/*
 * Builds HTTP requests from process-wide settings, sends them through the shared URL session and
 * hands their replies back as JSON. The get and post helpers all reach JSONFromURLWithString,
 * which either sends a ready body or lets requestDataFromURLWithParams turn a params dictionary
 * into a query string (GET) or a form body (POST). Both paths end in requestDataFromURL, which
 * sets the headers and starts the data task. Each reply is checked on its request's own operation
 * queue, where non-2xx statuses become errors, and the JSON completion then runs on the main
 * queue.
 */
#include <model_mapping/MMHTTPClient.h>

#include <algorithm>
#include <vector>

#include <model_mapping/MMModelError.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSStringEncoding.h>
#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLRequest.h>
#include <platform_net/NSURLSession.h>

namespace {

// Defaults: UTF-8 text, local cache ignored, a 60-second timeout, the automatic content type and
// no extra headers.
struct Settings {
    uint64_t textEncoding = NSUTF8StringEncoding;
    uint64_t cachingPolicy = NSURLRequestReloadIgnoringLocalCacheData;
    int32_t timeout = 60;
    std::string contentType = kMMHTTPClientAutomaticContentType;
    Value::Dictionary headers;
};

Settings& settings() {
    static Settings shared;
    return shared;
}

// The marker alone, or with parameters after it ("mmmodel/automatic; charset=utf-8"); a longer
// type that merely begins with the marker's text is a real type.
bool isAutomaticMarker(const std::string& value) {
    const std::string_view marker = kMMHTTPClientAutomaticContentType;
    // rfind with position 0 only matches at the start. Example: the marker followed by ";
    // charset=utf-8" passes because the next character is ';', while the marker followed by "x"
    // fails.
    return value.rfind(marker, 0) == 0 && (value.size() == marker.size() || value[marker.size()] == ';');
}

std::string headerText(const Value& value) {
    return value.stringValue();
}

MMModelErrorPtr modelErrorFrom(const NSError& error) {
    return std::make_shared<MMModelError>(error.domain(), error.code(), error.userInfo());
}

}  // namespace

Value::Dictionary& MMHTTPClient::requestHeaders() { return settings().headers; }
void MMHTTPClient::setDefaultTextEncoding(uint64_t encoding) { settings().textEncoding = encoding; }
void MMHTTPClient::setCachingPolicy(uint64_t policy) { settings().cachingPolicy = policy; }
void MMHTTPClient::setTimeoutInSeconds(int32_t seconds) { settings().timeout = seconds; }
void MMHTTPClient::setRequestContentType(std::string contentType) { settings().contentType = std::move(contentType); }
std::string MMHTTPClient::requestContentType() { return settings().contentType; }

// Under the automatic setting only the first and last characters decide: "{"a":1}" gives
// "application/json; charset=utf-8", and "a=1&b=2" gives the form type. Surrounding whitespace
// therefore makes JSON look like a form. An empty text keeps the marker, which comes back with the
// charset suffix.
std::string MMHTTPClient::contentTypeForRequestString(const std::string& text) {
    std::string type = settings().contentType;
    if (!text.empty() && type == kMMHTTPClientAutomaticContentType) {
        std::string ends{text.front(), text.back()};
        type = (ends == "{}" || ends == "[]") ? "application/json" : "application/x-www-form-urlencoded";
    }
    return type + "; charset=utf-8";
}

// Percent-encodes every byte except letters, digits and "-._~", one byte at a time, so "a b/é" in
// UTF-8 becomes "a%20b%2F%C3%A9". A space is never turned into '+'.
std::string MMHTTPClient::urlEncode(const Value& value) {
    std::string text = value.stringValue();
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

void MMHTTPClient::requestDataFromURL(const NSURLPtr& url, const std::string& method, std::optional<Value::Data> body,
                                      const Value& headers, DataHandler handler) {
    // Each request answers on an operation queue of its own, so a handler that takes its time
    // (or waits for another request's answer) holds up no other answer.
    auto queue = NSOperationQueue::create();
    if (!url) {
        // No request can be built: report it like any transport failure, off the caller's thread.
        auto error = modelErrorFrom(*NSURLErrorWithCode(NSURLErrorBadURL, nullptr));
        queue->addOperationWithBlock([handler, error] { handler(std::nullopt, error); });
        return;
    }
    // Settings are read once here, so a setting changed after this point does not affect this
    // request.
    const Settings& s = settings();
    auto request = NSMutableURLRequest::requestWithURL(url);
    request->setCachePolicy(static_cast<NSURLRequestCachePolicy>(s.cachingPolicy));
    request->setTimeoutInterval(static_cast<double>(s.timeout));
    request->setHTTPMethod(method);

    // A fixed type is always set. Under the automatic setting a type is derived only for a request
    // with a body, so a GET gets no Content-type unless a header dictionary adds one.
    if (s.contentType != kMMHTTPClientAutomaticContentType) {
        request->setValue(s.contentType, "Content-type");
    } else if (body) {
        // The body is decoded as UTF-8, whatever the textEncoding setting says.
        auto text = NSString::initWithData(*body, NSUTF8StringEncoding);
        std::string type = contentTypeForRequestString(text.value_or(""));
        // An empty or undecodable body leaves only the marker: that is no media type, so no
        // Content-type is sent at all.
        if (!isAutomaticMarker(type)) request->setValue(type, "Content-type");
    }
    // Global headers are set first, then per-request ones, so a per-request header replaces a
    // global one of the same name, and both come after the derived Content-type.
    for (const auto& [name, value] : s.headers) request->setValue(headerText(value), headerText(name));
    if (headers.isDictionary())
        for (const auto& [name, value] : headers.asDictionary()) request->setValue(headerText(value), headerText(name));
    // Catches the marker when it arrives from a header dictionary, or from a fixed setting with
    // parameters that the exact comparison above lets through.
    if (auto sent = request->valueForHTTPHeaderField("Content-type"); sent && isAutomaticMarker(*sent))
        request->setValue(std::nullopt, "Content-type");

    if (body) {
        request->setValue(std::to_string(body->size()), "Content-Length");
        request->setHTTPBody(*body);
    }

    auto answer = [handler, url](std::optional<Value::Data> data, NSURLResponsePtr response, NSErrorPtr platformError) {
        MMModelErrorPtr error;
        if (platformError) error = modelErrorFrom(*platformError);
        // A cancelled authentication gets a made-up 401 response, so the error carries a status
        // like any other refused request.
        if (error && error->code() == NSURLErrorUserCancelledAuthentication)
            response = NSHTTPURLResponse::create(url, 401, "HTTP/1.1", {});
        if (!error) {
            auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
            // A missing or non-HTTP response counts as status 0. Anything outside 200–299, a 304
            // for example, becomes a bad-response error.
            int64_t status = http ? http->statusCode() : 0;
            if (status < 200 || status > 299) error = MMModelError::errorBadResponse();
        }
        // Every error gets the response attached, transport errors included.
        if (error) error->setHttpResponse(response);
        // An empty body is reported as no body, so a 2xx reply with nothing in it ends up as a
        // bad-response error in the JSON layer.
        if (data && data->empty()) data.reset();
        handler(std::move(data), error);
    };
    // The session's own delivery queue is serial and shared: the answer only passes through it.
    auto task = NSURLSession::sharedSession()->dataTaskWithRequest(
        request, [queue, answer](std::optional<Value::Data> data, NSURLResponsePtr response, NSErrorPtr error) {
            queue->addOperationWithBlock([answer, data = std::move(data), response = std::move(response),
                                          error = std::move(error)]() mutable {
                answer(std::move(data), std::move(response), std::move(error));
            });
        });
    task->resume();
}

void MMHTTPClient::requestDataFromURLWithParams(const NSURLPtr& url, const std::string& method, const Value& params,
                                                const Value& headers, DataHandler handler) {
    std::optional<std::string> paramText;
    if (params.isDictionary()) {
        std::vector<std::pair<std::string, Value>> entries;
        for (const auto& [key, value] : params.asDictionary()) entries.emplace_back(headerText(key), value);
        // Sorting by key text makes equal dictionaries give equal strings: {b: 2, a: "x y"} gives
        // "a=x%20y&b=2". Only values are percent-encoded; keys are not.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text;
        for (const auto& [key, value] : entries) text += key + "=" + urlEncode(value) + "&";
        // An empty dictionary leaves an empty string rather than no parameters, so a GET gets a
        // bare "?" or "&" and a POST gets an empty body.
        if (!text.empty() && text.back() == '&') text.pop_back();
        paramText = std::move(text);
    }
    NSURLPtr target = url;
    std::optional<Value::Data> body;
    // Params go into the query for GET and into the body for POST; any other method sends neither.
    if (method == "GET" && paramText && url) {
        std::string joined = url->absoluteString() + (url->query() ? "&" : "?") + *paramText;
        // If the joined text yields no URL, target is null and the request fails with a bad-URL
        // error.
        target = NSURL::URLWithString(joined);
    } else if (method == "POST" && paramText) {
        body = Value::Data(paramText->begin(), paramText->end());
    }
    requestDataFromURL(target, method, std::move(body), headers, std::move(handler));
}

void MMHTTPClient::JSONFromURLWithString(const std::string& urlString, const std::string& method, const Value& params,
                                         std::optional<Value::Data> bodyData, const Value& headers,
                                         JSONCompletion completion) {
    auto url = NSURL::URLWithString(urlString);
    DataHandler handler = [completion](std::optional<Value::Data> data, NSErrorPtr error) {
        Value json;
        // Having no body and no error, as with an empty 2xx reply, still counts as a failure.
        if (!data && !error) {
            error = MMModelError::errorBadResponse();
        } else if (data && error) {
            // A failed reply's body is parsed without an error slot, so unparseable text leaves
            // json null and the HTTP error stands. The raw body is attached when the error is an
            // MMModelError.
            json = NSJSONSerialization::JSONObjectWithData(*data);
            if (auto modelError = std::dynamic_pointer_cast<MMModelError>(error)) modelError->setResponseData(*data);
        } else if (data) {
            // On success, a parse failure becomes the reported error.
            json = NSJSONSerialization::JSONObjectWithData(*data, 0, &error);
        }
        dispatch_async(dispatch_get_main_queue(), [completion, json, error] {
            // The completion is checked only here, so a null completion still sends the request.
            if (completion) completion(json, error);
        });
    };
    // A ready body takes precedence, and params are then ignored.
    if (bodyData)
        requestDataFromURL(url, method, std::move(bodyData), headers, std::move(handler));
    else
        requestDataFromURLWithParams(url, method, params, headers, std::move(handler));
}

void MMHTTPClient::JSONFromURLWithString(const std::string& urlString, const std::string& method, const Value& params,
                                         const std::optional<std::string>& bodyString, const Value& headers,
                                         JSONCompletion completion) {
    std::optional<Value::Data> body;
    if (bodyString) body = Value::Data(bodyString->begin(), bodyString->end());
    JSONFromURLWithString(urlString, method, params, std::move(body), headers, std::move(completion));
}

void MMHTTPClient::JSONFromURLWithString(const std::string& urlString, const std::string& method, const Value& params,
                                         const std::optional<std::string>& bodyString, JSONCompletion completion) {
    JSONFromURLWithString(urlString, method, params, bodyString, Value(), std::move(completion));
}

void MMHTTPClient::getJSONFromURLWithString(const std::string& urlString, JSONCompletion completion) {
    JSONFromURLWithString(urlString, "GET", Value(), std::nullopt, std::move(completion));
}

void MMHTTPClient::getJSONFromURLWithString(const std::string& urlString, const Value& params,
                                            JSONCompletion completion) {
    JSONFromURLWithString(urlString, "GET", params, std::nullopt, std::move(completion));
}

void MMHTTPClient::postJSONFromURLWithString(const std::string& urlString, const Value& params,
                                             JSONCompletion completion) {
    JSONFromURLWithString(urlString, "POST", params, std::nullopt, std::move(completion));
}

void MMHTTPClient::postJSONFromURLWithBodyString(const std::string& urlString, const std::string& bodyString,
                                                 JSONCompletion completion) {
    JSONFromURLWithString(urlString, "POST", Value(), std::optional<std::string>(bodyString), std::move(completion));
}

void MMHTTPClient::postJSONFromURLWithBodyData(const std::string& urlString, const Value::Data& bodyData,
                                               JSONCompletion completion) {
    // Bytes that do not decode in the configured encoding leave text as nullopt, and the POST then
    // goes out with no body at all.
    auto text = NSString::initWithData(bodyData, settings().textEncoding);
    JSONFromURLWithString(urlString, "POST", Value(), text, std::move(completion));
}
