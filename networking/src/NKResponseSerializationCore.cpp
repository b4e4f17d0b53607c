/*
 * Validates responses against the acceptable content types and status codes, and decodes JSON and
 * property-list bodies. Validation errors use the response-serialization domain, carry the
 * response, its URL and its data, and are linked through NSUnderlyingErrorKey by
 * NKChainUnderlyingError. NKValidateForDecoding decides whether decoding goes on after a failed
 * validation: it does so only when the caller gave an error slot and no content-type rejection
 * (-1016) is in the chain. This lets the body of a response with a bad status still be decoded.
 * The JSON decoder can also strip null values recursively.
 */
#include <networking/NKResponseSerializationCore.h>

#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_net/NSHTTPURLResponse.h>

#include "NKLocalizedString.h"

// With no error, the result is the underlying error. With no underlying error, or when error
// already has an underlying one, error comes back unchanged and is never overwritten. Otherwise a
// new error is built with the same domain, code and user info, plus the underlying key.
NSErrorPtr NKChainUnderlyingError(const NSErrorPtr& error, const NSErrorPtr& underlying) {
    if (!error) return underlying;
    if (!underlying || error->userInfo().count(Value(NSUnderlyingErrorKey))) return error;
    Value::Dictionary userInfo = error->userInfo();
    userInfo[Value(NSUnderlyingErrorKey)] = Value(underlying);
    return NSError::errorWithDomain(error->domain(), error->code(), std::move(userInfo));
}

bool NKErrorChainHasCode(const NSErrorPtr& error) {
    // Bounded walk: a cyclic chain cannot make it spin.
    NSErrorPtr e = error;
    // The walk stops after 64 links.
    for (int depth = 0; e && depth < 64; ++depth, e = e->underlyingError()) {
        // -1016 is the code NKValidateResponse gives a content-type rejection.
        if (e->domain() == NKURLResponseSerializationErrorDomain && e->code() == -1016) return true;
    }
    return false;
}

// Bit 1 of readingOptions marks every rebuilt container as mutable. Nulls are always dropped from
// dictionaries, but from arrays only when fromArrays is set. Example: {"a":null,"b":[1,null]}
// becomes {"b":[1,null]} with fromArrays false and {"b":[1]} with it true.
Value NKRemoveNullValues(const Value& object, uint64_t readingOptions, bool fromArrays) {
    const bool mutableContainers = readingOptions & 1;
    if (object.isArray()) {
        Value::Array cleaned;
        cleaned.reserve(object.count());
        for (const auto& element : object.asArray()) {
            if (fromArrays && element.isNull()) continue;
            cleaned.push_back(NKRemoveNullValues(element, readingOptions, fromArrays));
        }
        Value result(std::move(cleaned));
        result.setMutable(mutableContainers);
        return result;
    }
    if (object.isDictionary()) {
        Value::Dictionary cleaned;
        for (const auto& [key, value] : object.asDictionary()) {
            if (value.isNull()) continue;
            // Scalars are kept as they are; only nested containers are rebuilt.
            cleaned.emplace(key, (value.isArray() || value.isDictionary())
                                     ? NKRemoveNullValues(value, readingOptions, fromArrays)
                                     : value);
        }
        Value result(std::move(cleaned));
        result.setMutable(mutableContainers);
        return result;
    }
    // Anything that is not a container comes back unchanged, including a top-level null.
    return object;
}

namespace {

// response is dereferenced, so it must not be null. The data is optional and is only attached when
// given.
NSErrorPtr responseError(int64_t code, const std::string& description, const NSURLResponsePtr& response,
                         const Value::Data* data, const NSErrorPtr& underlying) {
    Value::Dictionary userInfo;
    userInfo[Value(NSLocalizedDescriptionKey)] = Value(description);
    if (response->URL()) userInfo[Value(NSURLErrorFailingURLErrorKey)] = Value(response->URL());
    userInfo[Value(NKNetworkingOperationFailingURLResponseErrorKey)] = Value(response);
    if (data) userInfo[Value(NKNetworkingOperationFailingURLResponseDataErrorKey)] = Value(*data);
    return NKChainUnderlyingError(NSError::errorWithDomain(NKURLResponseSerializationErrorDomain, code, std::move(userInfo)),
                                  underlying);
}

}  // namespace

// Any response that is not HTTP always passes. On failure, errorOut may still be null, when only
// the content type was rejected and there were no bytes. The status error chains the content-type
// error as its underlying one. Example: a 404 with text/html, bytes present and only JSON
// acceptable gives -1011 with -1016 underneath.
bool NKValidateResponse(const NKResponseValidationSettings& settings, const NSURLResponsePtr& response,
                        const Value::Data* data, NSErrorPtr& errorOut) {
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    if (!http) return true;
    bool valid = true;
    NSErrorPtr error;
    const bool hasBytes = data && !data->empty();

    const auto& mime = http->MIMEType();
    // A response with no MIME type and no bytes passes the type check. One with no MIME type but
    // with bytes is rejected.
    if (settings.acceptableContentTypes && !(mime && settings.acceptableContentTypes->count(*mime)) &&
        !(!mime && !hasBytes)) {
        // An empty answer has nothing to misread: it is invalid without an error (a HEAD, or a
        // 204, whose server labels the empty answer text/html succeeds). With bytes the rejection
        // always carries its error, also without a URL, so that they are never decoded as if
        // their type were acceptable.
        valid = false;
        if (hasBytes)
            error = responseError(-1016,
                                  NSStringWithFormat(NKLocalizedString("Request failed: unacceptable content-type: %@"),
                                                     mime ? Value(*mime) : Value()),
                                  response, data, error);
    }

    // The status check is skipped when the response has no URL.
    if (settings.acceptableStatusCodes && !settings.acceptableStatusCodes->count(http->statusCode()) && http->URL()) {
        valid = false;
        error = responseError(-1011,
                              NSStringWithFormat(NKLocalizedString("Request failed: %@ (%ld)"),
                                                 NSHTTPURLResponse::localizedStringForStatusCode(http->statusCode()),
                                                 static_cast<long>(http->statusCode())),
                              response, data, error);
    }
    // errorOut is written only on failure, so a passing response leaves the caller's error as it
    // was.
    if (!valid) errorOut = error;
    return valid;
}

// On failure, the validation error goes to the caller. Decoding continues only if there is an
// error slot and the chain has no -1016. For example, a 500 with an acceptable JSON type still
// decodes its body, while a wrong type never does. Without an error slot, any failure stops
// decoding.
bool NKValidateForDecoding(const NKResponseValidationSettings& settings, const NSURLResponsePtr& response,
                           const Value::Data* data, NSErrorPtr* error) {
    NSErrorPtr validationError;
    if (NKValidateResponse(settings, response, data, validationError)) return true;
    if (error) *error = validationError;
    return error && !NKErrorChainHasCode(validationError);
}

Value NKDecodeJSONResponse(const NKResponseValidationSettings& validation, const NKJSONDecodingSettings& json,
                           const NSURLResponsePtr& response, const Value::Data* data, NSErrorPtr* error) {
    if (!NKValidateForDecoding(validation, response, data, error)) return Value();
    // An empty body, or one holding a single space, gives a null value without a parse error. Any
    // validation error already stored is left in place.
    if (!data || data->empty() || (data->size() == 1 && (*data)[0] == ' ')) return Value();
    NSErrorPtr parseError;
    Value object = NSJSONSerialization::JSONObjectWithData(*data, static_cast<NSJSONReadingOptions>(json.readingOptions),
                                                           &parseError);
    if (parseError) {
        // The validation error, if any, becomes the parse error's underlying error. If none was
        // stored, the parse error is returned unchanged.
        if (error) *error = NKChainUnderlyingError(parseError, *error);
        return Value();
    }
    if (json.removesKeysWithNullValues) {
        return NKRemoveNullValues(object, json.readingOptions, json.removeNullArrayElements);
    }
    return object;
}

Value NKDecodePropertyListResponse(const NKResponseValidationSettings& validation, uint64_t readOptions,
                                   const NSURLResponsePtr& response, const Value::Data* data, NSErrorPtr* error) {
    if (!NKValidateForDecoding(validation, response, data, error)) return Value();
    // Only missing data stops early here; empty data is passed to the parser.
    if (!data) return Value();
    NSErrorPtr parseError;
    Value object = NSPropertyListSerialization::propertyListWithData(
        *data, static_cast<NSPropertyListMutabilityOptions>(readOptions), nullptr, &parseError);
    if (parseError) {
        if (error) *error = NKChainUnderlyingError(parseError, *error);
        return Value();
    }
    return object;
}
