/*
 * Fetches or posts JSON through MMHTTPClient and turns the answer into a model, handing model and
 * error to the caller's completion on the main queue. getModelFromURLWithString and postModel
 * share modelAnswer, which builds a new model of the given class, while startFilling fills a model
 * the caller already owns. A process-wide atomic flag reports whether a fill is in flight.
 * startFilling sets it before the request and clears it in the callback after the completion has
 * been queued.
 */
#include <model_mapping/MMModelNetworking.h>

#include <atomic>

namespace {
// One flag for every model, read and written from any thread; no order with other memory.
std::atomic<bool> gIsLoading{false};

// Keeps a pointer to cls, so the class object must outlive the request. The model is built only
// when the transport reported no error, and a failed build may set error through the pointer. A
// null completion means the answer is dropped.
MMHTTPClient::JSONCompletion modelAnswer(ObjCClass& cls, MMModelNetworking::Completion completion) {
    ObjCClass* target = &cls;
    return [target, completion](Value json, NSErrorPtr error) {
        MMModelPtr model;
        if (!error) model = MMModel::modelWithDictionary(*target, std::move(json), &error);
        if (completion) dispatch_async(dispatch_get_main_queue(), [completion, model, error] { completion(model, error); });
    };
}
}  // namespace

bool MMModelNetworking::isLoading() { return gIsLoading.load(std::memory_order_relaxed); }
void MMModelNetworking::setIsLoading(bool loading) { gIsLoading.store(loading, std::memory_order_relaxed); }

void MMModelNetworking::startFilling(MMModelPtr model, const std::string& urlString, Completion completion) {
    setIsLoading(true);
    MMHTTPClient::getJSONFromURLWithString(urlString, [model, completion](Value json, NSErrorPtr error) {
        NSErrorPtr importError;
        // answer is the model itself when filling succeeds and null when it fails.
        MMModelPtr answer = model->initWithDictionary(std::move(json), &importError) ? model : nullptr;
        if (completion) {
            // When both are set, the transport error wins over the import error.
            NSErrorPtr reported = error ? error : importError;
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(NSEC_PER_MSEC)),
                           dispatch_get_main_queue(), [completion, answer, reported] { completion(answer, reported); });
        }
        // The completion is queued at least one millisecond ahead, so the flag is already false
        // when it runs.
        setIsLoading(false);
    });
}

void MMModelNetworking::getModelFromURLWithString(ObjCClass& cls, const std::string& urlString,
                                                  Completion completion) {
    MMHTTPClient::getJSONFromURLWithString(urlString, modelAnswer(cls, std::move(completion)));
}

void MMModelNetworking::postModel(const MMModel& model, ObjCClass& cls, const std::string& urlString,
                                  Completion completion) {
    MMHTTPClient::postJSONFromURLWithBodyString(urlString, model.toJSONString().value_or(""),
                                                modelAnswer(cls, std::move(completion)));
}
