/*
 * Sends requests to one configurable base URL: plain GET and POST by path, and JSON-RPC calls in
 * two shapes (with and without a "jsonrpc": "2.0" member) that share one request-id counter and
 * one sending path. When no base URL is set, a call is not sent and instead fails with a
 * bad-response error on the main queue. RPC replies are unwrapped: a "result" member becomes the
 * value, and otherwise an "error" object becomes an MMModelError with its code and message. HTTP
 * transport and JSON parsing are left to MMHTTPClient.
 */
#include <model_mapping/MMAPI.h>

#include <atomic>

#include <model_mapping/MMAPIRPCErrorModel.h>
#include <model_mapping/MMModelError.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSJSONSerialization.h>

namespace {
// Shared by both protocol versions; callers on several threads still get distinct ids.
std::atomic<int64_t> gLastRequestId{0};

// A call that is never sent fails on the main queue like any other failed call.
void failOnMain(NSErrorPtr error, std::function<void(NSErrorPtr)> fail) {
    // The error is known already but is still delivered asynchronously, so a completion never runs
    // before the call that triggered it returns.
    dispatch_async(dispatch_get_main_queue(), [fail, error] { fail(error); });
}

void failWithoutBaseURL(std::function<void(NSErrorPtr)> fail) {
    failOnMain(MMModelError::errorBadResponse(), std::move(fail));
}
}  // namespace

MMAPI& MMAPI::shared() {
    static MMAPI instance;
    return instance;
}

void MMAPI::setAPIBaseURLWithString(std::optional<std::string> base) { shared().setBaseURLString(std::move(base)); }
// This sets MMHTTPClient's process-wide setting, so it governs every later request from that
// client, not only the ones made here.
void MMAPI::setContentType(std::string contentType) { MMHTTPClient::setRequestContentType(std::move(contentType)); }
// fetch_add returns the previous value, so the first id is 1, the next 2, and so on; relaxed
// ordering suffices because only distinctness matters.
int64_t MMAPI::nextRequestId() { return gLastRequestId.fetch_add(1, std::memory_order_relaxed) + 1; }

void MMAPI::getWithPath(const std::string& path, const Value& params, MMHTTPClient::JSONCompletion completion) {
    const auto& base = shared().baseURLString();
    if (!base) {
        if (completion) failWithoutBaseURL([completion](NSErrorPtr error) { completion(Value(), error); });
        return;
    }
    // Base and path are joined by plain concatenation, with no slash added or removed.
    MMHTTPClient::getJSONFromURLWithString(*base + path, params, std::move(completion));
}

void MMAPI::postWithPath(const std::string& path, const Value& params, MMHTTPClient::JSONCompletion completion) {
    const auto& base = shared().baseURLString();
    if (!base) {
        if (completion) failWithoutBaseURL([completion](NSErrorPtr error) { completion(Value(), error); });
        return;
    }
    MMHTTPClient::postJSONFromURLWithString(*base + path, params, std::move(completion));
}

void MMAPI::rpcWithMethodName(const std::string& method, const Value& arguments, RPCCompletion completion) {
    // Null arguments become an empty array, so "params" is always present.
    Value request = Value::dict({{"id", nextRequestId()},
                                 {"params", arguments.isNull() ? Value::array({}) : arguments},
                                 {"method", method}});
    rpcRequestWithObject(request, std::move(completion));
}

void MMAPI::rpc2WithMethodName(const std::string& method, const Value& params, RPCCompletion completion) {
    Value request = Value::dict({{"jsonrpc", "2.0"},
                                 {"id", nextRequestId()},
                                 {"params", params.isNull() ? Value::array({}) : params},
                                 {"method", method}});
    rpcRequestWithObject(request, std::move(completion));
}

void MMAPI::rpcRequestWithObject(const Value& request, RPCCompletion completion) {
    const auto& base = shared().baseURLString();
    if (!base) {
        if (completion) failWithoutBaseURL([completion](NSErrorPtr error) { completion(std::nullopt, error); });
        return;
    }
    NSErrorPtr writeError;
    std::string body = NSJSONSerialization::stringWithJSONObject(request, 0, &writeError);
    if (writeError) {
        // Arguments JSON cannot hold (a date, NaN, an object) leave no request to send; an empty
        // POST would still reach the service.
        if (completion) failOnMain(writeError, [completion](NSErrorPtr error) { completion(std::nullopt, error); });
        return;
    }
    // RPC requests go to the base URL itself, with no path.
    MMHTTPClient::postJSONFromURLWithBodyString(*base, body, [completion](Value json, NSErrorPtr error) {
        if (!completion) return;
        // A reply with "result" is passed on together with any transport error; for other replies
        // that error is replaced by one derived from the body.
        if (json.isDictionary() && json.containsObject("result")) {
            completion(json.objectForKey("result"), error);
            return;
        }
        NSErrorPtr rpcError;
        auto model = std::make_shared<MMAPIRPCErrorModel>();
        const Value& errorObject = json.objectForKey("error");
        if (errorObject.isDictionary() && model->initWithDictionary(errorObject)) {
            const std::string& message = model->message();
            rpcError = std::make_shared<MMModelError>(MMModelErrorDomain, static_cast<int64_t>(model->code()),
                                                      Value::Dictionary{{NSLocalizedDescriptionKey, message}});
        } else {
            // Replies with neither "result" nor an importable "error" dictionary, including empty
            // ones, end here.
            rpcError = MMModelError::errorBadResponse();
        }
        completion(std::nullopt, rpcError);
    });
}
