#include "session/CurlRequestSetup.h"

#include <string_view>

namespace {
void addLine(CurlHeaderListPtr& list, const char* line) {
    if (curl_slist* longer = curl_slist_append(list.get(), line)) {
        (void)list.release();
        list.reset(longer);
    }
}
}  // namespace

PreparedRequest prepareRequest(NSURLRequestPtr request, const NSHTTPHeaderFields& additionalFields) {
    PreparedRequest prepared;
    prepared.url = request->URL()->absoluteString();
    if (auto hash = prepared.url.find('#'); hash != std::string::npos) prepared.url.resize(hash);

    std::string line;  // one buffer for every field's line
    auto addField = [&](const std::string& name, const std::string& value) {
        // A line break or NUL in a name or value would end the field early and start another
        // one (or a request) of the caller's text on the wire: such a field is not sent.
        constexpr std::string_view kBreaks("\r\n\0", 3);
        if (name.find_first_of(kBreaks) != std::string::npos || value.find_first_of(kBreaks) != std::string::npos) return;
        line.assign(name);
        if (value.empty()) {
            line += ';';
        } else {
            line += ": ";
            line += value;
        }
        if (!NSHTTPHeaderNameLess()(name, "Content-Length") && !NSHTTPHeaderNameLess()("Content-Length", name)) {
            prepared.contentLengthLine = line;
            return;
        }
        addLine(prepared.fields, line.c_str());
    };
    // The request's fields and the session's additional ones, in name order; a name the request
    // sets itself keeps the request's value. Both maps share the order, so one walk merges them.
    const NSHTTPHeaderFields& fields = request->allHTTPHeaderFields();
    const NSHTTPHeaderNameLess less;
    auto own = fields.begin();
    auto extra = additionalFields.begin();
    while (own != fields.end() || extra != additionalFields.end()) {
        if (extra == additionalFields.end() || (own != fields.end() && less(own->first, extra->first))) {
            addField(own->first, own->second);
            ++own;
        } else if (own == fields.end() || less(extra->first, own->first)) {
            addField(extra->first, extra->second);
            ++extra;
        } else {
            addField(own->first, own->second);
            ++own;
            ++extra;
        }
    }
    auto named = [&](std::string_view name) { return fields.count(name) || additionalFields.count(name); };
    prepared.namesContentType = named("Content-Type");
    prepared.namesAcceptEncoding = named("Accept-Encoding");
    prepared.request = std::move(request);
    return prepared;
}

CurlHeaderListPtr setUpRequest(CURL* easy, PreparedRequest prepared, const RequestBody& body) {
    const NSURLRequest& request = *prepared.request;
    curl_easy_setopt(easy, CURLOPT_URL, prepared.url.c_str());

    const std::string& method = request.HTTPMethod();
    const bool post = method != "HEAD" && (body.present() || method == "POST" || method == "PUT" || method == "PATCH");
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body.wireLength());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CurlHeaderListPtr list = std::move(prepared.fields);
    // Beside a chunked stream (no usable length) the named length would contradict the framing.
    if (prepared.contentLengthLine && body.streamed() && body.wireLength() >= 0)
        addLine(list, prepared.contentLengthLine->c_str());
    // No header fields the caller did not ask for. libcurl adds these two to posted bodies only;
    // without one the lines would only cost it a look through the list for each field it sends.
    if (post) {
        addLine(list, "Expect:");
        if (!prepared.namesContentType) addLine(list, "Content-Type:");
    }
    if (!prepared.namesAcceptEncoding) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    return list;
}
