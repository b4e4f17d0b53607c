#include <networking/NKRequestSerializationCore.h>

#include <algorithm>
#include <cctype>

#include <networking/NKQueryString.h>
#include <networking/NKURLRequestSerialization.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_net/NSURLError.h>

#include "NKLocalizedString.h"

std::string NKAcceptLanguageHeader(const std::vector<std::string>& preferredLanguages) {
    std::string header;
    for (std::size_t i = 0; i < preferredLanguages.size(); ++i) {
        // Single precision, as the quality has always been computed.
        const float q = 1.0f - 0.1f * static_cast<float>(i);
        if (!header.empty()) header += ", ";
        header += NSStringWithFormat("%@;q=%0.1g", preferredLanguages[i], static_cast<double>(q));
        if (q <= 0.5f) break;
    }
    return header;
}

bool NKMethodEncodesParametersInURI(const std::string& method, const std::set<std::string>& methods) {
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return methods.count(upper) != 0;
}

NSMutableURLRequestPtr NKRequestAddingDefaultHeaders(const NSURLRequest& request, const NKHTTPHeaderMap& headers) {
    auto copy = request.mutableCopy();
    for (const auto& [field, value] : headers) {
        if (!request.valueForHTTPHeaderField(field)) copy->setValue(value, field);
    }
    return copy;
}

namespace {

// The platform's error for text that a string encoding cannot carry (NSCocoaErrorDomain), and
// the user-info key naming that encoding.
constexpr int64_t kInapplicableStringEncodingError = 517;
constexpr char kStringEncodingErrorKey[] = "NSStringEncodingErrorKey";

// The query for the parameters: the block's, the built-in one, or none.
bool makeQuery(const NSURLRequestPtr& request, const Value& parameters, const NKRequestSerializationSettings& s,
               std::optional<std::string>& query, NSErrorPtr* error) {
    if (parameters.isNull()) return true;
    if (s.queryStringSerialization) {
        NSErrorPtr blockError;
        std::string text = s.queryStringSerialization(request, parameters, &blockError);
        if (blockError) {
            if (error) *error = blockError;
            return false;
        }
        query = std::move(text);
    } else if (s.queryStringSerializationStyle == 0) {
        query = NKQueryStringFromDictionary(parameters);
    }
    return true;
}

}  // namespace

NSMutableURLRequestPtr NKSerializeFormRequest(const NSURLRequestPtr& request, const Value& parameters,
                                              const NKRequestSerializationSettings& settings, NSErrorPtr* error) {
    if (!request) return nullptr;
    auto mutableRequest = NKRequestAddingDefaultHeaders(*request, settings.defaultHeaders);
    std::optional<std::string> query;
    if (!makeQuery(request, parameters, settings, query, error)) return nullptr;

    if (NKMethodEncodesParametersInURI(request->HTTPMethod(), settings.methodsEncodingParametersInURI)) {
        if (query && !query->empty() && mutableRequest->URL()) {
            const auto& url = mutableRequest->URL();
            std::string text = url->absoluteString();
            // The parameters join the query, which ends where a fragment begins: appended after
            // the "#" they would belong to the fragment, which is never sent.
            std::string fragment;
            if (std::size_t hash = text.find('#'); url->fragment() && hash != std::string::npos) {
                fragment = text.substr(hash);
                text.resize(hash);
            }
            text += (url->query() ? "&" : "?") + *query + fragment;
            NSURLPtr newURL = NSURL::URLWithString(text);
            if (!newURL) {
                // A query callback's text that no URL can carry: the request must not go out
                // without its parameters as if nothing had happened.
                if (error) *error = NSURLErrorWithCode(NSURLErrorBadURL, nullptr, {{NSURLErrorFailingURLStringErrorKey, text}});
                return nullptr;
            }
            mutableRequest->setURL(newURL);
        }
    } else {
        if (!query) query = std::string();
        if (!mutableRequest->valueForHTTPHeaderField("Content-Type")) {
            mutableRequest->setValue(std::string("application/x-www-form-urlencoded"), "Content-Type");
        }
        auto body = NSString::dataUsingEncoding(*query, settings.stringEncoding);
        if (!body && query->empty()) body = Value::Data();  // nothing to carry, whatever the encoding
        if (!body) {
            // A query callback's text the string encoding cannot carry: the request must not go
            // out with an empty body in place of its parameters.
            if (error) {
                *error = NSError::errorWithDomain(NSCocoaErrorDomain, kInapplicableStringEncodingError,
                                                  {{kStringEncodingErrorKey, Value(settings.stringEncoding)}});
            }
            return nullptr;
        }
        mutableRequest->setHTTPBody(std::move(*body));
    }
    return mutableRequest;
}

namespace {

// What the body serializers share: a method that carries its parameters in the URI gets the
// form serialization; any other request gets the default headers and, when there are
// parameters, `contentType` unless it names its own, then the body `encode` writes (an error
// it reports leaves no request).
template <class Encode>
NSMutableURLRequestPtr serializeBody(const NSURLRequestPtr& request, const Value& parameters,
                                     const NKRequestSerializationSettings& settings, const char* contentType,
                                     NSErrorPtr* error, Encode encode) {
    if (!request) return nullptr;
    if (NKMethodEncodesParametersInURI(request->HTTPMethod(), settings.methodsEncodingParametersInURI)) {
        return NKSerializeFormRequest(request, parameters, settings, error);
    }
    auto mutableRequest = NKRequestAddingDefaultHeaders(*request, settings.defaultHeaders);
    if (parameters.isNull()) return mutableRequest;
    if (!mutableRequest->valueForHTTPHeaderField("Content-Type")) {
        mutableRequest->setValue(std::string(contentType), "Content-Type");
    }
    NSErrorPtr encodeError;
    Value::Data body = encode(&encodeError);
    if (encodeError) {
        if (error) *error = encodeError;
        return nullptr;
    }
    mutableRequest->setHTTPBody(std::move(body));
    return mutableRequest;
}

}  // namespace

NSMutableURLRequestPtr NKSerializeJSONRequest(const NSURLRequestPtr& request, const Value& parameters,
                                              const NKRequestSerializationSettings& settings,
                                              uint64_t writingOptions, NSErrorPtr* error) {
    return serializeBody(request, parameters, settings, "application/json", error, [&](NSErrorPtr* encodeError) {
        if (!NSJSONSerialization::isValidJSONObject(parameters)) {
            *encodeError =
                NSError::errorWithDomain(NKURLRequestSerializationErrorDomain, -1016,
                                         {{NSLocalizedFailureReasonErrorKey,
                                           NKLocalizedString("The `parameters` argument is not valid JSON.")}});
            return Value::Data();
        }
        return NSJSONSerialization::dataWithJSONObject(parameters, static_cast<NSJSONWritingOptions>(writingOptions),
                                                       encodeError);
    });
}

NSMutableURLRequestPtr NKSerializePropertyListRequest(const NSURLRequestPtr& request, const Value& parameters,
                                                      const NKRequestSerializationSettings& settings,
                                                      uint64_t format, uint64_t writeOptions, NSErrorPtr* error) {
    return serializeBody(request, parameters, settings, "application/x-plist", error, [&](NSErrorPtr* encodeError) {
        return NSPropertyListSerialization::dataWithPropertyList(parameters, static_cast<NSPropertyListFormat>(format),
                                                                 static_cast<NSPropertyListWriteOptions>(writeOptions),
                                                                 encodeError);
    });
}
