#include "session/CurlRequestSetup.h"

#include <string_view>

CurlHeaderListPtr setUpRequest(CURL* easy, const NSURLRequest& request, const RequestBody& body,
                               const NSHTTPHeaderFields& additionalFields) {
    std::string url = request.URL()->absoluteString();
    if (auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());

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

    curl_slist* list = nullptr;
    auto addLine = [&](const char* line) {
        if (curl_slist* longer = curl_slist_append(list, line)) list = longer;
    };
    std::string line;  // one buffer for every field's line
    auto addField = [&](const std::string& name, const std::string& value) {
        line.assign(name);
        if (value.empty()) {
            line += ';';
        } else {
            line += ": ";
            line += value;
        }
        addLine(line.c_str());
    };
    // The request's fields and the session's additional ones, in name order; a name the request
    // sets itself keeps the request's value. Both maps share the order, so one walk merges them.
    const NSHTTPHeaderFields& fields = request.allHTTPHeaderFields();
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
    // No header fields the caller did not ask for. libcurl adds these two to posted bodies only;
    // without one the lines would only cost it a look through the list for each field it sends.
    if (post) {
        addLine("Expect:");
        if (!named("Content-Type")) addLine("Content-Type:");
    }
    if (!named("Accept-Encoding")) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    return CurlHeaderListPtr(list);
}
