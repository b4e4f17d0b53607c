/*
 * Counts review requests in an atomic, writes one record per request, and hands the prompt to the
 * installed presenter on the main queue. The presenter is kept behind a mutex as a shared pointer,
 * so each request takes a snapshot of it. A later setPromptPresenter, or its removal, does not
 * affect a prompt already queued.
 */
#include <platform_system/SKStoreReviewController.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_runtime/NSDate.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_runtime/ObjCAvailability.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {
std::atomic<uint64_t> requests{0};
std::mutex presenterMutex;
std::shared_ptr<const std::function<void()>> presenter;
}  // namespace

void SKStoreReviewController::setPromptPresenter(std::function<void()> show) {
    // An empty function is stored as no presenter, so requestReview can test the pointer alone.
    auto shared = show ? std::make_shared<const std::function<void()>>(std::move(show)) : nullptr;
    std::lock_guard lock(presenterMutex);
    presenter = std::move(shared);
}

void SKStoreReviewController::requestReview() {
    requests.fetch_add(1);
    std::shared_ptr<const std::function<void()>> show;
    {
        std::lock_guard lock(presenterMutex);
        show = presenter;
    }
    Value record = Value::mutableDictionary();
    record.setObject(NSDate::date().timeIntervalSince1970(), "asked");
    // True only when a presenter was installed at the moment of the request, whether or not its
    // prompt has run yet.
    record.setObject(static_cast<bool>(show), "shown");
    (void)SystemRecords::append(kRecordsFile, record);  // a record that cannot be written still shows
    if (show) dispatch_async(dispatch_get_main_queue(), [show] { (*show)(); });
}
uint64_t SKStoreReviewController::requestCount() { return requests.load(); }
void SKStoreReviewController::resetRequestCountForTesting() { requests.store(0); }

bool SKStoreReviewController::isAvailable() {
    return NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({10, 3, 0});
}

NS_CLASS_LOAD(SKStoreReviewController) {
    cls.addClassOperation("requestReview", [](ObjCClass&, const Value::Array&) {
        SKStoreReviewController::requestReview();
        return Value();
    });
    objc_setClassAvailability(cls, [] { return SKStoreReviewController::isAvailable(); });
}
