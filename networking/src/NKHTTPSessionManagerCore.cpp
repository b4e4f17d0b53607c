/*
 * Builds HTTP data tasks and multipart POST upload tasks for a session manager. Each builder
 * resolves the URL string against the base URL and has the serializer make the request. It then
 * lays the caller's headers over that request. If serialization fails, the failure block is queued
 * and the builder returns nullptr. Otherwise the manager makes the task with a completion that
 * hands that same task to either success or failure. Tasks come back suspended, and NKResumed
 * starts them.
 */
#include <networking/NKHTTPSessionManagerCore.h>

NSURLPtr NKNormalisedBaseURL(const NSURLPtr& url) {
    if (url && !url->path().empty() && !url->absoluteString().ends_with("/")) return url->URLByAppendingPathComponent("");
    return url;
}

// If the description lacks ", session: ", it is returned as it is.
std::string NKHTTPManagerDescription(const std::string& managerDescription, const NSURLPtr& baseURL) {
    std::string text = managerDescription;
    // "<Class: 0x..., session: ..." gains the base URL after the address.
    std::size_t comma = text.find(", session: ");
    if (comma != std::string::npos) {
        text.insert(comma, ", baseURL: " + (baseURL ? baseURL->absoluteString() : std::string("(null)")));
    }
    return text;
}

namespace {

// The URL string resolved against the base URL. A string that is no URL is handed on as it
// is: the serializer then fails naming what the caller gave, not an empty string.
std::string resolve(const std::string& URLString, const NSURLPtr& baseURL) {
    NSURLPtr url = NSURL::URLWithString(URLString, baseURL);
    return url ? url->absoluteString() : URLString;
}

void applyHeaders(const NSMutableURLRequestPtr& request, const NKHTTPHeaders* headers) {
    if (!request || !headers) return;
    for (const auto& [field, value] : *headers) request->setValue(value, field);
}

// Failure is always delivered asynchronously, so the builder returns nullptr before the block
// runs. There is no task to pass, so the block gets nullptr.
void failEarly(NKURLSessionManagerCore& manager, const NKHTTPFailure& failure, const NSErrorPtr& error) {
    if (!failure) return;
    dispatch_queue_t queue = manager.completionQueue();
    dispatch_async(queue ? queue : dispatch_get_main_queue(), [failure, error] { failure(nullptr, error); });
}

// The completion must exist before the task does, so it captures a shared holder that is filled
// once the manager returns the task. It reads the holder only when it runs.
NKURLSessionManagerCore::CompletionHandler completionFor(std::shared_ptr<NSURLSessionDataTaskPtr> holder,
                                                         NKHTTPSuccess success, NKHTTPFailure failure) {
    return [holder, success, failure](const NSURLResponsePtr&, const Value& responseObject, const NSErrorPtr& error) {
        // An error decides the outcome even when a response object is present. Without the
        // matching block, that outcome is dropped.
        if (error) {
            if (failure) failure(*holder, error);
        } else if (success) {
            success(*holder, responseObject);
        }
    };
}

}  // namespace

NSURLSessionDataTaskPtr NKHTTPDataTask(NKURLSessionManagerCore& manager, const NKHTTPRequestSerializerCore& serializer,
                                       const NSURLPtr& baseURL, const std::string& method,
                                       const std::string& URLString, const Value& parameters,
                                       const NKHTTPHeaders* headers, NKURLSessionManagerCore::ProgressBlock uploadProgress,
                                       NKURLSessionManagerCore::ProgressBlock downloadProgress, NKHTTPSuccess success,
                                       NKHTTPFailure failure) {
    NSErrorPtr serializationError;
    NSMutableURLRequestPtr request =
        serializer.requestWithMethod(method, resolve(URLString, baseURL), parameters, &serializationError);
    applyHeaders(request, headers);
    // A null request counts as a failure even with no error set, in which case failure receives a
    // null error.
    if (serializationError || !request) {
        failEarly(manager, failure, serializationError);
        return nullptr;
    }
    // The holder is assigned right after the manager returns the task, before the builder returns
    // it.
    auto holder = std::make_shared<NSURLSessionDataTaskPtr>();
    NSURLSessionDataTaskPtr task =
        manager.dataTaskWithRequest(request, std::move(uploadProgress), std::move(downloadProgress),
                                    completionFor(holder, std::move(success), std::move(failure)));
    *holder = task;
    return task;
}

NSURLSessionDataTaskPtr NKHTTPMultipartPOSTTask(NKURLSessionManagerCore& manager,
                                                const NKHTTPRequestSerializerCore& serializer, const NSURLPtr& baseURL,
                                                const std::string& URLString, const Value& parameters,
                                                const NKHTTPHeaders* headers,
                                                const NKHTTPRequestSerializerCore::ConstructingBodyBlock& block,
                                                NKURLSessionManagerCore::ProgressBlock uploadProgress,
                                                NKHTTPSuccess success, NKHTTPFailure failure) {
    NSErrorPtr serializationError;
    NSMutableURLRequestPtr request = serializer.multipartFormRequestWithMethod(
        "POST", resolve(URLString, baseURL), parameters, block, &serializationError);
    applyHeaders(request, headers);
    if (serializationError || !request) {
        failEarly(manager, failure, serializationError);
        return nullptr;
    }
    auto holder = std::make_shared<NSURLSessionDataTaskPtr>();
    // The multipart body goes out as the request's body stream. The upload task is stored and
    // returned as a data task pointer.
    NSURLSessionUploadTaskPtr task = manager.uploadTaskWithStreamedRequest(
        request, std::move(uploadProgress), completionFor(holder, std::move(success), std::move(failure)));
    *holder = task;
    return task;
}

// Null passes through untouched, so a builder's result can be wrapped directly.
NSURLSessionDataTaskPtr NKResumed(NSURLSessionDataTaskPtr task) {
    if (task) task->resume();
    return task;
}

// Adapts a HEAD success block to the general success signature by discarding the response object.
NKHTTPSuccess NKHeadSuccess(NKHTTPHeadSuccess success) {
    return [success](const NSURLSessionDataTaskPtr& task, const Value&) {
        if (success) success(task);
    };
}
